/*
 * Builds the "query" tool's answer as UTF-8 bytes by hand: the column names and types, the count
 * of every row, then rows appended one at a time while the text stays within the byte budget, and
 * the truncated flag last. Each cell is written by its kind: null, booleans and integers as JSON
 * literals, finite doubles in shortest form, and everything else as a JSON string, with text cells
 * cut to perCellCharLimit grapheme clusters.
 */
#include "data/mcp/MCPResultJSON.h"

#include "core/JSONString.h"

#include <QByteArray>
#include <QLocale>
#include <QTextBoundaryFinder>

#include <cmath>

namespace vorn {
namespace {

using namespace Qt::StringLiterals;

void appendString(QByteArray& out, const QString& text) {
    out += jsonString(text).toUtf8();
}

// At most the limit in user-perceived characters, then the mark.
QString cut(QString text) {
    // A UTF-16 length within the limit holds no more characters than that.
    if (text.size() <= MCPResultJSON::perCellCharLimit)
        return text;
    // Each step to the next grapheme boundary ends one user-perceived character, so the limit-th
    // boundary is where the cut goes. With a limit of 3, "abcde" stops at position 3 and becomes
    // "abc…[truncated]".
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() >= 0) {
        if (++count == MCPResultJSON::perCellCharLimit) {
            const qsizetype end = finder.position();
            // Exactly the limit of characters: returned whole, without the mark.
            if (end >= text.size())
                return text;
            text.truncate(end);
            return text + u"\u2026[truncated]"_s;
        }
    }
    // A long UTF-16 text of fewer characters, such as one built mostly of combining marks, is not
    // cut.
    return text;
}

void appendCell(QByteArray& out, const PGValue& value) {
    switch (value.valueCase()) {
    case PGValue::Case::null:
        out += "null";
        return;
    case PGValue::Case::boolean:
        out += *value.toBool() ? "true" : "false";
        return;
    case PGValue::Case::integer:
        out += QByteArray::number(*value.toInt());
        return;
    case PGValue::Case::floating: {
        const double d = *value.toDouble();
        // JSON has no NaN or infinity, so these become the value's display text as a string.
        if (std::isfinite(d))
            out += QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
        else
            appendString(out, value.displayText());
        return;
    }
    default:
        appendString(out, cut(value.displayText()));
    }
}

} // namespace

// A caller that already cut the result passes truncated as true; it is also set here when a row
// does not fit.
QString MCPResultJSON::json(const QueryResult& result, bool truncated, qsizetype byteBudget) {
    QByteArray out = "{\"columns\":[";
    for (qsizetype i = 0; i < result.columns.size(); ++i) {
        if (i > 0)
            out += ',';
        out += "{\"name\":";
        appendString(out, result.columns[i].name);
        out += ",\"type\":";
        appendString(out, result.columns[i].typeName);
        out += '}';
    }
    out += "],\"rowCount\":";
    out += QByteArray::number(result.rows.size());
    out += ",\"rows\":[";

    // Room for the closing members, so the finished text stays within the budget.
    constexpr qsizetype tail = sizeof("],\"truncated\":false}");
    QByteArray row;
    bool first = true;
    for (const ResultRow& r : result.rows) {
        row.clear();
        // The comma is part of the row, so a row that does not fit leaves no dangling comma
        // behind.
        if (!first)
            row += ',';
        row += '[';
        for (qsizetype i = 0; i < r.values.size(); ++i) {
            if (i > 0)
                row += ',';
            appendCell(row, r.values[i]);
        }
        row += ']';
        // Rows stop at the first one that does not fit; later, smaller rows are not tried, so the
        // answer holds a prefix of the result.
        if (out.size() + row.size() + tail > byteBudget) {
            truncated = true;
            break;
        }
        out += row;
        first = false;
    }
    out += "],\"truncated\":";
    out += truncated ? "true" : "false";
    out += '}';
    return QString::fromUtf8(out);
}

} // namespace vorn
