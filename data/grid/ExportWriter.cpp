/*
 * Writes result rows as CSV, TSV, JSON or INSERT statements, and maps each format to a display
 * name and a file extension. A writer is built with its format, columns, options, table name and
 * sink; calls go begin, then rows, then end, and begin and end always write through the sink. Rows
 * go either as text to the sink or as UTF-8 bytes appended to a caller's buffer, and firstRow_ is
 * shared by both paths so JSON separators land right. The static escaping and literal helpers are
 * also used by clipboard copy.
 */
#include "data/grid/ExportWriter.h"

#include "core/JSONString.h"
#include "core/SQLIdentifier.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QStringList>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <string_view>

namespace vorn {

namespace ExportFormats {

QString rawValue(ExportFormat format) {
    switch (format) {
    case ExportFormat::csv:
        return QStringLiteral("CSV");
    case ExportFormat::tsv:
        return QStringLiteral("TSV");
    case ExportFormat::json:
        return QStringLiteral("JSON");
    case ExportFormat::sqlInsert:
        return QStringLiteral("SQL INSERT");
    }
    return {};
}

// Reverses rawValue by trying each case; an unknown name gives absent.
std::optional<ExportFormat> fromRawValue(const QString& text) {
    for (ExportFormat format : allCases) {
        if (rawValue(format) == text)
            return format;
    }
    return std::nullopt;
}

QString fileExtension(ExportFormat format) {
    switch (format) {
    case ExportFormat::csv:
        return QStringLiteral("csv");
    case ExportFormat::tsv:
        return QStringLiteral("tsv");
    case ExportFormat::json:
        return QStringLiteral("json");
    case ExportFormat::sqlInsert:
        return QStringLiteral("sql");
    }
    return {};
}

} // namespace ExportFormats

namespace {

QString quotedLiteral(const QString& text) {
    QString escaped = text;
    // Only single quotes are doubled; backslashes stay as they are, which is read literally
    // because the INSERT export first sets standard_conforming_strings on.
    escaped.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

// A decimal is written bare only when it reads completely as a finite double in the C locale,
// so NaN, Infinity and out-of-range texts stay quoted.
bool isFiniteNumberText(const QString& text) {
    if (text.isEmpty())
        return false;
    const QChar first = text.front();
    // strtod would skip leading whitespace, so a blank or NUL first character is rejected here,
    // keeping " 1" quoted.
    if (first == QLatin1Char(' ') || (first.unicode() >= 0x09 && first.unicode() <= 0x0D) ||
        first.unicode() == 0)
        return false;
    const QByteArray bytes = text.toUtf8();
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    char* end = nullptr;
    const double number = strtod_l(bytes.constData(), &end, cLocale);
    // "1e999" reads fully but overflows to infinity, so it fails the finiteness test and stays
    // quoted.
    return end == bytes.constData() + bytes.size() && std::isfinite(number);
}

// Whether the text is one JSON value of any kind, scalars included: it is read as the only
// element of an array. Only checked, never re-serialised, so its numbers keep their digits.
bool isValidJSON(const QString& text) {
    if (text.trimmed().isEmpty())
        return false;
    QJsonParseError error{};
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray("[") + text.toUtf8() + QByteArray("]"), &error);
    return error.error == QJsonParseError::NoError && doc.isArray() && doc.array().size() == 1;
}

// JSON text without the blanks between its tokens; every token, strings included, stays as
// written. Text that is not JSON (a json cell written as a string) has no blanks outside its
// quotes, so it passes unchanged.
QString compactJSON(const QString& text) {
    QString out;
    out.reserve(text.size());
    bool inString = false;
    bool escaped = false;
    // e.g. {"a": "x y"} becomes {"a":"x y"}: blanks outside strings go, and an escaped quote
    // inside a string does not end it.
    for (const QChar c : text) {
        if (inString) {
            out += c;
            if (escaped)
                escaped = false;
            else if (c == QLatin1Char('\\'))
                escaped = true;
            else if (c == QLatin1Char('"'))
                inString = false;
            continue;
        }
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') ||
            c == QLatin1Char('\r'))
            continue;
        if (c == QLatin1Char('"'))
            inString = true;
        out += c;
    }
    return out;
}

bool hasAnyOf(QStringView text, char16_t a, char16_t b, char16_t c, char16_t d) {
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u == a || u == b || u == c || u == d)
            return true;
    }
    return false;
}

// A CSV field that is empty or holds a separator, a quote or a line break is quoted.
bool csvNeedsQuotes(QStringView text) {
    // An empty field is quoted so an empty string reads back unlike an empty NULL field.
    return text.isEmpty() || hasAnyOf(text, u',', u'"', u'\r', u'\n');
}

} // namespace

ExportWriter::ExportWriter(ExportFormat format, QList<ResultColumn> columns, ExportOptions options,
                           QString tableName, Sink sink)
    : format_(format), columns_(std::move(columns)), options_(std::move(options)),
      tableName_(std::move(tableName)), sink_(std::move(sink)),
      nullTokenUtf8_(options_.nullToken.toUtf8()) {}

void ExportWriter::begin() {
    switch (format_) {
    case ExportFormat::csv:
    case ExportFormat::tsv: {
        // Without a header, CSV and TSV output starts straight with the rows.
        if (!options_.includeHeader)
            return;
        const bool csv = format_ == ExportFormat::csv;
        QStringList names;
        names.reserve(columns_.size());
        for (const ResultColumn& column : columns_)
            names << (csv ? csvEscape(column.name) : tsvEscape(column.name));
        sink_(names.join(csv ? QStringLiteral(",") : QStringLiteral("\t")) +
              (csv ? QStringLiteral("\r\n") : QStringLiteral("\n")));
        return;
    }
    case ExportFormat::json:
        sink_(QStringLiteral("["));
        return;
    case ExportFormat::sqlInsert:
        // Makes the server read backslashes in the quoted literals below as plain characters, so a
        // text's own backslashes survive.
        sink_(QStringLiteral("SET standard_conforming_strings = on;\n"));
        return;
    }
}

QString ExportWriter::fieldText(const PGValue& value) const {
    // NULL is written as the token itself, unescaped; nullTokenProblem guards the token's
    // characters.
    if (value.isNull())
        return options_.nullToken;
    if (format_ != ExportFormat::csv)
        return tsvEscape(value.displayText());
    const QString text = value.displayText();
    if (!quotesCsvField(text))
        return text;
    // e.g. say "hi" becomes "say ""hi""" by doubling each quote inside the quotes.
    return QLatin1Char('"') + QString(text).replace(QLatin1Char('"'), QLatin1String("\"\"")) +
           QLatin1Char('"');
}

bool ExportWriter::quotesCsvField(QStringView text) const {
    // Unquoted, a text equal to the NULL token reads back as NULL, and a lone \. is the end of
    // the data for COPY: quoted, both read back as themselves.
    return csvNeedsQuotes(text) || (!options_.nullToken.isEmpty() && text == options_.nullToken) ||
           text == QLatin1String("\\.");
}

QString ExportWriter::rowChunk(const ResultRow& row) const {
    switch (format_) {
    case ExportFormat::csv:
    case ExportFormat::tsv: {
        const bool csv = format_ == ExportFormat::csv;
        QStringList fields;
        fields.reserve(row.values.size());
        for (const PGValue& value : row.values)
            fields << fieldText(value);
        return fields.join(csv ? QStringLiteral(",") : QStringLiteral("\t")) +
               (csv ? QStringLiteral("\r\n") : QStringLiteral("\n"));
    }
    case ExportFormat::json: {
        const QString text = jsonObjectText(columns_, row);
        // The first row gets only a line break after the opening bracket; later ones are preceded
        // by a comma.
        return (firstRow_ ? QStringLiteral("\n") : QStringLiteral(",\n")) + text;
    }
    case ExportFormat::sqlInsert:
        return insertStatement(tableName_, columns_, row, options_.insertRules) +
               QStringLiteral(";\n");
    }
    return {};
}

void ExportWriter::appendRow(const ResultRow& row) {
    sink_(rowChunk(row));
    // Cleared after the chunk is built, since rowChunk reads it to choose its JSON prefix.
    firstRow_ = false;
}

namespace {

// Appends the text as UTF-8: runs of ASCII unit by unit, other runs through Qt's encoder, so the
// bytes are those of toUtf8().
void appendUtf8(QByteArray& out, QStringView text) {
    // ASCII runs are copied unit by unit; a surrogate pair lies in one non-ASCII run, so toUtf8
    // never sees half a pair.
    const char16_t* units = text.utf16();
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size) {
        qsizetype j = i;
        while (j < size && units[j] < 0x80)
            ++j;
        if (j > i) {
            const qsizetype at = out.size();
            out.resize(at + (j - i));
            char* d = out.data() + at;
            for (qsizetype k = i; k < j; ++k)
                *d++ = char(units[k]);
            i = j;
        }
        while (j < size && units[j] >= 0x80)
            ++j;
        if (j > i) {
            out.append(text.sliced(i, j - i).toUtf8());
            i = j;
        }
    }
}

// The text between double quotes, its own double quotes doubled.
void appendQuotedUtf8(QByteArray& out, QStringView text) {
    out.append('"');
    qsizetype from = 0;
    // e.g. a"b: the slice a" is written, then a second quote, then b, giving "a""b".
    for (qsizetype quote = text.indexOf(u'"'); quote >= 0; quote = text.indexOf(u'"', from)) {
        appendUtf8(out, text.sliced(from, quote + 1 - from));
        out.append('"');
        from = quote + 1;
    }
    appendUtf8(out, text.sliced(from));
    out.append('"');
}

} // namespace

// The bytes of fieldText(value), escaped as they are appended.
void ExportWriter::appendField(const PGValue& value, QByteArray& out) const {
    if (value.isNull()) {
        appendUtf8(out, options_.nullToken);
        return;
    }
    const QString text = value.displayText();
    // TSV text is copied through tsvEscape only when it holds a character to escape; otherwise it
    // is appended directly.
    if (format_ != ExportFormat::csv) {
        if (hasAnyOf(text, u'\\', u'\t', u'\n', u'\r'))
            appendUtf8(out, tsvEscape(text));
        else
            appendUtf8(out, text);
        return;
    }
    if (quotesCsvField(text))
        appendQuotedUtf8(out, text);
    else
        appendUtf8(out, text);
}

void ExportWriter::appendTextField(QByteArrayView text, QByteArray& out) const {
    // Most fields are written as they stand. One holding a character that escaping looks at (all
    // ASCII, so the bytes are scanned as they are), or in CSV one that is empty or as long as the
    // NULL token, takes the way of the text, so one rule decides.
    const bool csv = format_ == ExportFormat::csv;
    const std::string_view special = csv ? std::string_view(",\"\r\n\\") : "\\\t\n\r";
    const bool plain =
        std::none_of(text.begin(), text.end(),
                     [special](char c) { return special.find(c) != std::string_view::npos; }) &&
        (!csv || (!text.isEmpty() && text.size() != nullTokenUtf8_.size()));
    if (plain)
        out.append(text);
    else
        appendField(PGValue::string(QString::fromUtf8(text)), out);
}

void ExportWriter::appendSeparator(QByteArray& out) const {
    out.append(format_ == ExportFormat::csv ? ',' : '\t');
}

void ExportWriter::appendLineEnd(QByteArray& out) {
    out.append(format_ == ExportFormat::csv ? "\r\n" : "\n");
    // Clears firstRow_ just as the text path does, so mixing both paths keeps JSON commas right.
    firstRow_ = false;
}

void ExportWriter::appendRow(const ResultRow& row, QByteArray& out) {
    if (format_ == ExportFormat::csv || format_ == ExportFormat::tsv) {
        for (qsizetype i = 0; i < row.values.size(); ++i) {
            if (i > 0)
                appendSeparator(out);
            appendField(row.values[i], out);
        }
        appendLineEnd(out);
    } else {
        // JSON and INSERT have no byte-level writer and take the text chunk encoded as UTF-8.
        out.append(rowChunk(row).toUtf8());
        firstRow_ = false;
    }
}

void ExportWriter::end() {
    if (format_ == ExportFormat::json)
        sink_(QStringLiteral("\n]\n"));
}

std::optional<QString> ExportWriter::nullTokenProblem(ExportFormat format, const QString& token) {
    // Other formats never write the token, so any token is accepted for them.
    if (format != ExportFormat::csv && format != ExportFormat::tsv)
        return std::nullopt;
    const bool csv = format == ExportFormat::csv;
    if (csv && token.contains(u','))
        return QStringLiteral("The NULL token must not contain a comma: in CSV it separates the "
                              "fields.");
    if (csv && token.contains(u'"'))
        return QStringLiteral("The NULL token must not contain a double quote: in CSV it quotes "
                              "the fields.");
    if (!csv && token.contains(u'\t'))
        return QStringLiteral("The NULL token must not contain a tab: in TSV it separates the "
                              "fields.");
    // Checked in both formats: a line break in the token would split a row in two.
    if (token.contains(u'\n') || token.contains(u'\r'))
        return QStringLiteral("The NULL token must not contain a line break: it ends the rows.");
    return std::nullopt;
}

QString ExportWriter::csvEscape(const QString& text) {
    // Unlike quotesCsvField, this considers neither the NULL token nor a lone \. line.
    if (!csvNeedsQuotes(text))
        return text;
    QString escaped = text;
    escaped.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString ExportWriter::tsvEscape(const QString& text) {
    // Each character maps alone, so a tab becomes backslash and t, and an existing backslash is
    // doubled first-hand, never re-escaped.
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        default:
            out += c;
        }
    }
    return out;
}

QString ExportWriter::sqlLiteral(const PGValue& value) {
    switch (value.valueCase()) {
    case PGValue::Case::null:
        return QStringLiteral("NULL");
    case PGValue::Case::boolean:
        return *value.toBool() ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case PGValue::Case::integer:
        return value.displayText();
    case PGValue::Case::floating: {
        const double number = *value.toDouble();
        // A non-finite double cannot be a bare SQL number, so its text goes inside quotes for the
        // server to cast.
        return std::isfinite(number) ? pgText(number) : quotedLiteral(pgText(number));
    }
    case PGValue::Case::decimal: {
        const QString text = *value.toText();
        return isFiniteNumberText(text) ? text : quotedLiteral(text);
    }
    case PGValue::Case::bytea:
        // Bytes become a hex bytea literal; with standard_conforming_strings on, the backslash is
        // kept.
        return QStringLiteral("'\\x") + hexString(*value.toBytes()) + QLatin1Char('\'');
    case PGValue::Case::string:
    case PGValue::Case::uuid:
    case PGValue::Case::json:
    case PGValue::Case::typedText:
    case PGValue::Case::unknownBinary:
        return quotedLiteral(value.displayText());
    }
    return QStringLiteral("NULL");
}

InsertColumnRules InsertColumnRules::of(const QList<ColumnInfo>& columns) {
    InsertColumnRules rules;
    for (const ColumnInfo& column : columns) {
        // A generated column is never listed in the INSERT, even when it is also an identity
        // column.
        if (column.isGenerated)
            rules.generated.insert(column.name);
        else if (column.isIdentity && column.identityKind == QLatin1String("a"))
            rules.identityAlways.insert(column.name);
    }
    return rules;
}

QString InsertColumnRules::columnList(const QList<ResultColumn>& columns,
                                      QList<qsizetype>& written) const {
    QStringList names;
    bool overriding = false;
    written.clear();
    for (qsizetype i = 0; i < columns.size(); ++i) {
        if (generated.contains(columns[i].name))
            continue;
        // One identity-always column among the written ones is enough to need OVERRIDING SYSTEM
        // VALUE for the whole statement.
        overriding = overriding || identityAlways.contains(columns[i].name);
        names << SQLIdentifier::quote(columns[i].name);
        written << i;
    }
    // The text ends inside the open VALUES parenthesis; insertStatement adds the literals and
    // closes it.
    return QStringLiteral(" (") + names.join(QStringLiteral(", ")) +
           (overriding ? QStringLiteral(") OVERRIDING SYSTEM VALUE VALUES (")
                       : QStringLiteral(") VALUES ("));
}

QString ExportWriter::insertStatement(const QString& table, const QList<ResultColumn>& columns,
                                      const ResultRow& row, const InsertColumnRules& rules) {
    QList<qsizetype> written;
    const QString head = rules.columnList(columns, written);
    // When every column is generated, nothing is listed, and the statement falls back to DEFAULT
    // VALUES.
    if (written.isEmpty())
        return QStringLiteral("INSERT INTO ") + table + QStringLiteral(" DEFAULT VALUES");
    QStringList literals;
    literals.reserve(written.size());
    for (const qsizetype i : std::as_const(written))
        literals << (i < row.values.size() ? sqlLiteral(row.values[i]) : QStringLiteral("NULL"));
    return QStringLiteral("INSERT INTO ") + table + head + literals.join(QStringLiteral(", ")) +
           QLatin1Char(')');
}

QString ExportWriter::jsonText(const PGValue& value) {
    switch (value.valueCase()) {
    case PGValue::Case::null:
        return QStringLiteral("null");
    case PGValue::Case::boolean:
        return *value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case PGValue::Case::integer:
        return value.displayText();
    case PGValue::Case::floating: {
        const double number = *value.toDouble();
        return std::isfinite(number) ? pgText(number) : jsonString(pgText(number));
    }
    case PGValue::Case::json: {
        const QString text = *value.toText();
        // A valid json cell is inlined as its own text, so its numbers keep their digits; anything
        // else becomes a JSON string.
        return isValidJSON(text) ? text.trimmed() : jsonString(text);
    }
    case PGValue::Case::decimal:
    case PGValue::Case::string:
    case PGValue::Case::uuid:
    case PGValue::Case::bytea:
    case PGValue::Case::typedText:
    case PGValue::Case::unknownBinary:
        // Decimals are written as strings, so their digits are not rounded through a double.
        return jsonString(value.displayText());
    }
    return QStringLiteral("null");
}

QString ExportWriter::jsonObjectText(const QList<ResultColumn>& columns, const ResultRow& row,
                                     int indent) {
    QMap<QString, QString> members;
    const qsizetype count = std::min(columns.size(), row.values.size());
    const bool pretty = indent >= 0;
    for (qsizetype i = 0; i < count; ++i) {
        QString text = jsonText(row.values[i]);
        // On one line, a json cell's own blanks and line breaks would break the line.
        if (!pretty && row.values[i].valueCase() == PGValue::Case::json)
            text = compactJSON(text);
        // QMap sorts members by column name; a repeated name keeps only the last cell.
        members.insert(columns[i].name, text);
    }
    if (members.isEmpty())
        return QStringLiteral("{}");
    // A negative indent writes one line; otherwise members sit four spaces past indent and the
    // closing brace at indent, e.g. eight and four for indent 4.
    const QString inner = pretty ? QString(indent + 4, QLatin1Char(' ')) : QString();
    QString out = pretty ? QStringLiteral("{\n") : QStringLiteral("{");
    bool first = true;
    for (auto it = members.cbegin(); it != members.cend(); ++it) {
        if (!first)
            out += pretty ? QStringLiteral(",\n") : QStringLiteral(",");
        first = false;
        out += inner + jsonString(it.key()) +
               (pretty ? QStringLiteral(": ") : QStringLiteral(":")) + it.value();
    }
    if (pretty)
        out += QLatin1Char('\n') + QString(indent, QLatin1Char(' '));
    out += QLatin1Char('}');
    return out;
}

} // namespace vorn
