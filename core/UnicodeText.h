#pragma once

#include <QString>

namespace vorn {

// Text equality as users see it: canonically equivalent strings (a precomposed "é" and "e" with a
// combining accent) are equal.
bool canonicallyEqual(const QString& a, const QString& b);

} // namespace vorn
