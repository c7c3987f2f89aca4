/*
 * PrintTo overloads that googletest finds by argument lookup, so failed assertions show these
 * values as text; the StatementRef and Completion ones sit in namespace vorn beside their types so
 * that lookup reaches them.
 */
#pragma once

#include "data/completion/SQLCompletionEngine.h"

#include <QString>
#include <QStringList>
#include <ostream>

// Readable failure messages for the text engine's values.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
// Items are joined unquoted with ", ", so an item holding a comma reads as two.
inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '[' << list.join(", ").toStdString() << ']';
}

namespace vorn {

// A missing table index prints as "-".
inline void PrintTo(const StatementRef& r, std::ostream* os) {
    *os << "{key " << r.key.toStdString() << ", raw " << r.raw.toStdString() << ", table "
        << (r.tableIndex ? std::to_string(*r.tableIndex) : "-") << ", start " << r.start << "}";
}

// The kind shows as its raw value and a missing detail as "-".
inline void PrintTo(const Completion& c, std::ostream* os) {
    *os << "{" << Completion::rawValue(c.kind).toStdString() << " " << c.label.toStdString()
        << " -> " << c.insertText.toStdString() << " (" << c.detail.value_or("-").toStdString()
        << ")}";
}

} // namespace vorn
