#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace vorn {

// One field as read: its text with the quoting removed, and whether a quote opened a quoted
// section anywhere in it.
struct CSVField {
    QString text;
    bool quoted = false;

    bool operator==(const CSVField&) const = default;
};

using CSVRecord = QList<CSVField>;
using CSVRow = QList<std::optional<QString>>;

// Delimited text (the whole decoded file) read into column names and rows. Characters are
// user-perceived characters; only the quote, the delimiter, CR and LF mean anything. Never fails:
// malformed quoting is read by the same rules as any other text.
class CSVReader {
public:
    struct Options {
        QString delimiter; // one character
        bool hasHeader = false;
        QString nullToken; // empty: an unquoted empty field is NULL
    };

    CSVReader(QStringView text, const Options& options);

    const QStringList& header() const { return header_; }
    // Rows keep their own lengths; an absent value is NULL.
    const QList<CSVRow>& rows() const { return rows_; }
    // The 1-based line on which a quote opened that the text never closes: the rest of the text
    // after it was read as one field. Lines end at LF, CR LF or a CR alone, inside quotes too.
    std::optional<qsizetype> unclosedQuoteLine() const { return unclosedQuoteLine_; }

    // Whether the first record looks like column names: all present, distinct and not numbers.
    // Reads at most the first 4096 characters.
    static bool looksLikeHeader(QStringView text, QStringView delimiter);

    // The records of the text. A line ends at LF, CR LF or a CR alone (files from old Mac
    // programs); one byte-order mark at the very start is not part of the first field.
    static QList<CSVRecord> parse(QStringView text, QStringView delimiter);

    // Whether a name reads whole as a double in the C locale (2024, -1.5, 1e3, 0x1A, inf, nan).
    static bool isNumericName(const QString& name);

private:
    QStringList header_;
    QList<CSVRow> rows_;
    std::optional<qsizetype> unclosedQuoteLine_;
};

} // namespace vorn
