#include "data/sql/ExplainSQL.h"

#include "data/sql/SQLStripper.h"

#include <QStringList>

#include <algorithm>
#include <iterator>
#include <utility>

namespace vorn {
namespace {

// A quoted identifier becomes one blank; an unterminated one takes the rest of the text.
QString strippingDoubleQuoted(const QString& text) {
    QString out;
    out.reserve(text.size());
    bool inside = false;
    for (const QChar c : text) {
        if (c == u'"') {
            if (inside)
                out += u' ';
            inside = !inside;
        } else if (!inside) {
            out += c;
        }
    }
    return out;
}

// True when something other than blanks and semicolons follows the first semicolon.
bool holdsSecondStatement(const QString& code) {
    const qsizetype semicolon = code.indexOf(u';');
    if (semicolon < 0)
        return false;
    for (qsizetype i = semicolon + 1; i < code.size(); ++i) {
        const QChar c = code[i];
        if (c != u';' && !c.isSpace())
            return true;
    }
    return false;
}

bool isWordCharacter(char32_t c) {
    return c == U'_' || QChar::isLetterOrNumber(c);
}

// Maximal runs of letters, digits and underscores, by code point.
QStringList words(const QString& text) {
    QStringList result;
    QString current;
    const auto flush = [&] {
        if (!current.isEmpty())
            result.append(std::exchange(current, QString()));
    };
    for (qsizetype i = 0; i < text.size();) {
        char32_t c = text[i].unicode();
        qsizetype width = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            width = 2;
        }
        if (isWordCharacter(c))
            current += text.mid(i, width);
        else
            flush();
        i += width;
    }
    flush();
    return result;
}

using namespace Qt::StringLiterals;

constexpr QLatin1StringView modifyingCommands[] = {"insert"_L1, "update"_L1, "delete"_L1,
                                                   "merge"_L1};
constexpr QLatin1StringView readingCommands[] = {"select"_L1, "values"_L1, "table"_L1, "with"_L1};

// Words that make a statement of the reading kind change data: the four data-modifying commands
// (in a WITH query they make its CTEs write), INTO (SELECT INTO creates a table) and UPDATE of
// SELECT ... FOR UPDATE, which locks rows.
constexpr QLatin1StringView writingWords[] = {"insert"_L1, "update"_L1, "delete"_L1, "merge"_L1,
                                              "into"_L1};

template <class Words> bool isOneOf(const QString& word, const Words& set) {
    return std::find(std::begin(set), std::end(set), word) != std::end(set);
}

} // namespace

QString ExplainSQL::userDescription(ExplainError) {
    return QStringLiteral("Only a single SELECT, VALUES, TABLE, WITH, INSERT, UPDATE, DELETE or "
                          "MERGE statement can be explained.");
}

ExplainSQL::StatementClass ExplainSQL::classify(const QString& sql) {
    const QString code = strippingDoubleQuoted(SQLStripper::strippingLiteralsAndComments(sql));
    if (holdsSecondStatement(code))
        return StatementClass::notExplainable;
    const QStringList all = words(code.toLower());
    if (all.isEmpty())
        return StatementClass::notExplainable;
    const QString& first = all.front();
    if (isOneOf(first, modifyingCommands))
        return StatementClass::dataModifying;
    if (!isOneOf(first, readingCommands))
        return StatementClass::notExplainable;
    for (qsizetype i = 1; i < all.size(); ++i)
        if (isOneOf(all[i], writingWords))
            return StatementClass::dataModifying;
    return StatementClass::select;
}

Result<ExplainSQL::Statement, ExplainSQL::ExplainError>
ExplainSQL::statement(const QString& sql, int serverMajorVersion, bool analyze) {
    const StatementClass kind = classify(sql);
    if (kind == StatementClass::notExplainable)
        return ExplainError::notExplainable;
    const int v = serverMajorVersion;
    QStringList options;
    if (analyze)
        options << QStringLiteral("ANALYZE");
    if (analyze || v >= 13)
        options << QStringLiteral("BUFFERS");
    options << QStringLiteral("VERBOSE");
    if (v >= 12)
        options << QStringLiteral("SETTINGS");
    if (analyze && v >= 13)
        options << QStringLiteral("WAL");
    if (analyze && v >= 17)
        options << QStringLiteral("SERIALIZE") << QStringLiteral("MEMORY");
    options << QStringLiteral("FORMAT JSON");
    // Anything but a plain read changes data when ANALYZE runs it, so it is rolled back.
    return Statement{QStringLiteral("EXPLAIN (") + options.join(QStringLiteral(", ")) +
                         QStringLiteral(") ") + sql,
                     analyze && kind != StatementClass::select};
}

} // namespace vorn
