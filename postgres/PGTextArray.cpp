/*
 * Turns one array value in PostgreSQL's text form into the texts of its top-level elements. It
 * trims surrounding tabs and Unicode space separators, drops any dimension prefix up to "=",
 * strips the outer braces and splits the rest on commas outside quotes and nested braces. Inside
 * double quotes a backslash keeps the next character literally, and the quotes themselves are
 * removed.
 */
#include "postgres/PGTextArray.h"

namespace vorn::PGTextArray {

namespace {

// Only tab and the space-separator category count, so newlines and carriage returns around the
// text are kept and make the brace checks fail.
bool isHorizontalSpace(QChar c) {
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

} // namespace

QStringList parse(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isHorizontalSpace(text[begin]))
        ++begin;
    while (end > begin && isHorizontalSpace(text[end - 1]))
        --end;
    QStringView body = QStringView(text).sliced(begin, end - begin);
    // A dimension prefix such as "[0:1]={a,b}" is cut at its first "=", leaving "{a,b}" to parse.
    if (body.startsWith(QLatin1Char('['))) {
        if (const qsizetype equals = body.indexOf(QLatin1Char('=')); equals >= 0)
            body = body.sliced(equals + 1);
    }
    // Text without an opening and a closing brace gives an empty list, and so does "{}" once its
    // braces are stripped.
    if (!body.startsWith(QLatin1Char('{')) || !body.endsWith(QLatin1Char('}')) || body.size() < 2)
        return {};
    body = body.sliced(1, body.size() - 2);
    if (body.isEmpty())
        return {};

    QStringList elements;
    QString element;
    bool quoted = false;
    // Counts braces seen outside quotes, so the comma in "{{1,2},3}" after 1 stays inside the
    // first element "{1,2}".
    int depth = 0;
    for (qsizetype i = 0; i < body.size(); ++i) {
        const QChar c = body[i];
        if (quoted) {
            if (c == QLatin1Char('\\')) {
                if (i + 1 < body.size())
                    element += body[++i];
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                element += c;
            }
            continue;
        }
        if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',') && depth == 0) {
            elements.append(element);
            element.clear();
        } else {
            if (c == QLatin1Char('{'))
                ++depth;
            else if (c == QLatin1Char('}'))
                --depth;
            element += c;
        }
    }
    // The last element is always appended, so "{a,}" yields "a" and an empty text.
    elements.append(element);
    return elements;
}

} // namespace vorn::PGTextArray
