#pragma once

#include <QString>

namespace vorn {

// How the diagram compares names: two texts are equal when they are canonically equivalent
// (a precomposed letter equals its decomposed form), and texts are ordered by the code points
// of their composed (NFC) forms, so plain ASCII orders byte by byte and upper-case comes first.
namespace ERDText {

// The composed form; cheap for text that is already composed (plain ASCII above all).
QString canonical(const QString& text);

// Code-point order of two texts taken as they are (no normalisation): <0, 0 or >0.
int compareCodePoints(const QString& a, const QString& b);

// Canonical equivalence and canonical order.
bool equal(const QString& a, const QString& b);
int compare(const QString& a, const QString& b);
inline bool less(const QString& a, const QString& b) {
    return compare(a, b) < 0;
}

} // namespace ERDText
} // namespace vorn
