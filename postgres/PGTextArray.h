#pragma once

#include <QString>
#include <QStringList>

namespace vorn {

// Reads PostgreSQL's text form of an array ("{a,\"b c\"}") into the texts of its top-level
// elements. Nested arrays come back as their text with braces; NULL is not told apart from "NULL".
namespace PGTextArray {

QStringList parse(const QString& text);

} // namespace PGTextArray

} // namespace vorn
