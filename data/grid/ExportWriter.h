#pragma once

#include "core/CatalogRecords.h"
#include "core/PGValue.h"
#include "core/QueryResult.h"

#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

namespace vorn {

// The file formats rows can be exported to, in the order the export sheet lists them.
enum class ExportFormat { csv, tsv, json, sqlInsert };

namespace ExportFormats {
inline constexpr ExportFormat allCases[] = {ExportFormat::csv, ExportFormat::tsv,
                                            ExportFormat::json, ExportFormat::sqlInsert};
// "CSV", "TSV", "JSON", "SQL INSERT": the format's id and label.
QString rawValue(ExportFormat format);
std::optional<ExportFormat> fromRawValue(const QString& text);
QString fileExtension(ExportFormat format);
} // namespace ExportFormats

// What a relation's catalog says of its columns for an INSERT that can be replayed: generated
// columns are left out (the server refuses values for them), and identity columns that are
// always generated are written with OVERRIDING SYSTEM VALUE, as pg_dump does. Empty where the
// columns are not a relation's (a query result).
struct InsertColumnRules {
    QSet<QString> generated;
    QSet<QString> identityAlways;
    bool operator==(const InsertColumnRules&) const = default;

    static InsertColumnRules of(const QList<ColumnInfo>& columns);
    // " (names) OVERRIDING SYSTEM VALUE VALUES (" and the indexes of the columns written; the
    // caller writes the values of those columns, in order.
    QString columnList(const QList<ResultColumn>& columns, QList<qsizetype>& written) const;
};

struct ExportOptions {
    bool includeHeader = true;
    QString nullToken; // written verbatim for NULL in CSV and TSV
    InsertColumnRules insertRules;
    bool operator==(const ExportOptions&) const = default;
};

// Turns result rows into export text chunk by chunk (opening, one per row, closing) and hands
// each chunk to the sink at once, so a streamed export holds no rows.
class ExportWriter {
public:
    using Sink = std::function<void(const QString&)>;

    // tableName is written verbatim after INSERT INTO: the caller quotes it.
    ExportWriter(ExportFormat format, QList<ResultColumn> columns, ExportOptions options,
                 QString tableName, Sink sink);

    const ExportOptions& options() const { return options_; }

    // Opens the output; a SQL INSERT file first turns standard_conforming_strings on, so a
    // backslash in a value is an ordinary character whatever the replaying server's setting.
    void begin();
    void appendRow(const ResultRow& row);
    // The same chunk, appended to `out` as UTF-8 instead of handed to the sink: CSV and TSV
    // fields are escaped straight into the bytes, with no text built per row.
    void appendRow(const ResultRow& row, QByteArray& out);
    // The same for CSV and TSV one field at a time: a value, or a text value given as its UTF-8
    // bytes; the separator before every field but the first, and the line end after the last.
    void appendField(const PGValue& value, QByteArray& out) const;
    void appendTextField(QByteArrayView utf8, QByteArray& out) const;
    void appendSeparator(QByteArray& out) const;
    void appendLineEnd(QByteArray& out);
    void end();

    // Why `token` cannot stand for NULL in `format`, or none. A token holding the delimiter, the
    // CSV quote or a line end would give every row with a NULL other fields or lines (COPY
    // refuses such a token too); quoting it instead would make it read back as text.
    static std::optional<QString> nullTokenProblem(ExportFormat format, const QString& token);

    // CSV field: quoted (inner quotes doubled) when empty or holding a comma, quote, CR or LF.
    static QString csvEscape(const QString& text);
    // TSV field: backslash doubled, then TAB, LF and CR as \t, \n, \r.
    static QString tsvEscape(const QString& text);
    // The value as an SQL literal: NULL, TRUE/FALSE, bare numbers, '\x..' bytea, quoted text.
    static QString sqlLiteral(const PGValue& value);
    // One INSERT statement (without its ";") of the row into `table`, written verbatim.
    static QString insertStatement(const QString& table, const QList<ResultColumn>& columns,
                                   const ResultRow& row, const InsertColumnRules& rules = {});
    // The value as JSON text; a json cell that is valid JSON is embedded as its own text, so its
    // numbers keep every digit (12345678901234567890, 1.10); other json cells become strings.
    static QString jsonText(const PGValue& value);
    // One JSON object pairing column names with values, stopping at the shorter list; keys
    // sorted, a repeated name keeps its last value. indent < 0: on one line, json cells without
    // the blanks between their tokens; otherwise members on their own lines, indented by 4
    // spaces more than `indent`.
    static QString jsonObjectText(const QList<ResultColumn>& columns, const ResultRow& row,
                                  int indent = -1);

private:
    QString fieldText(const PGValue& value) const;
    bool quotesCsvField(QStringView text) const;
    QString rowChunk(const ResultRow& row) const;

    ExportFormat format_;
    QList<ResultColumn> columns_;
    ExportOptions options_;
    QString tableName_;
    Sink sink_;
    QByteArray nullTokenUtf8_;
    bool firstRow_ = true;
};

} // namespace vorn
