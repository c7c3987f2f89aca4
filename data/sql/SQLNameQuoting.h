#pragma once

#include <QSet>
#include <QString>
#include <QStringView>

#include <optional>

namespace vorn {

// When a name written into SQL text needs double quotes: the rule completion and the schema
// snapshot share, and the server's own rule, by which its EXPLAIN writes names.
namespace SQLNameQuoting {

// How PostgreSQL 15's grammar takes a keyword that is not unreserved: one that may still name a
// column or a table but no function or type, one that may name a function or a type but no column
// or table, or one that names nothing unquoted.
enum class KeywordCategory { columnName, typeFunctionName, reserved };

// The category of a lower-case word that is one of those keywords; absent for any other word,
// unreserved keywords included.
std::optional<KeywordCategory> keywordCategory(QStringView lowerCaseWord);

// The words completion never leaves bare as a name nor proposes as an alias: its own reserved
// list and every keyword that cannot stand unquoted as a column or table name.
const QSet<QString>& reservedWords();
// True for a name the server would not read back unchanged without quotes: empty, upper case,
// a reserved word, or a character an unquoted identifier cannot hold.
bool needsQuoting(QStringView name);
// The name, double-quoted when it needs it.
QString quoteIfNeeded(const QString& name);

// True when the server's quote_identifier quotes the name: unless it is lower-case ASCII letters,
// digits and underscores, not starting with a digit, and no keyword but an unreserved one.
bool serverQuotes(QStringView name);
// The name as the server writes it in its own texts (EXPLAIN, view definitions).
QString serverQuoted(const QString& name);

} // namespace SQLNameQuoting

} // namespace vorn
