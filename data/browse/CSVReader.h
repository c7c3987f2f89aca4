#pragma once

#include "data/browse/CSVText.h"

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
// One row's values; an absent value is NULL.
using CSVRow = QList<std::optional<QString>>;

// The rows of a reader. Only the text and where each row starts are kept: a row's fields are
// read again from the text when the row is asked for (a row of undecoded bytes is decoded then),
// so a large file costs little more than its text. Copies share the text; any thread may read
// them.
class CSVRows {
public:
    CSVRows() = default;

    qsizetype size() const { return starts_.size(); }
    bool isEmpty() const { return starts_.isEmpty(); }
    // The row's values, rows keeping their own lengths.
    CSVRow operator[](qsizetype index) const { return at(index); }
    CSVRow at(qsizetype index) const;
    // The row's first `fieldLimit` values (fewer when it has fewer): the fields after them are
    // passed over, not kept.
    CSVRow at(qsizetype index, qsizetype fieldLimit) const;
    QList<CSVRow> toList() const;

    // The first values of a row, read from at most `limit` characters of its text: bounded work
    // however long the row. When the limit cut the row, `cut` is set and the last value is the
    // text read of the field it fell in (never NULL); the fields after it are not read.
    struct Head {
        CSVRow values;
        bool cut = false;
    };
    Head head(qsizetype index, qsizetype limit) const;

    // The 1-based lines of the text the row starts and ends on (a quoted line end makes a row
    // span lines). Lines end at LF, CR LF or a CR alone, as the reader ends records.
    struct Lines {
        qsizetype first = 0;
        qsizetype last = 0;
    };
    Lines lines(qsizetype index) const;

    friend bool operator==(const CSVRows& rows, const QList<CSVRow>& list);

private:
    friend class CSVReader;
    // Where row `index` ends: the next row's start, or the text's end.
    qsizetype rowEnd(qsizetype index) const;
    // A field's value: its text, or NULL by the NULL token's rule.
    template <class Field>
    std::optional<QString> value(const Field& field, QStringView source) const;

    CSVText text_;
    QString delimiter_;
    QString nullToken_; // composed
    QList<qsizetype> starts_;
};

// Delimited text (the whole decoded file) read into column names and rows. Characters are
// user-perceived characters; only the quote, the delimiter, CR and LF mean anything. Never fails:
// malformed quoting is read by the same rules as any other text.
class CSVReader {
public:
    struct Options {
        QString delimiter; // one character
        bool hasHeader = false;
        // The text of an unquoted field that is NULL; empty: an unquoted empty field is. A quoted
        // field is never NULL.
        QString nullToken;
    };

    // The reader keeps the text (shared, not copied) to read its rows from.
    CSVReader(QString text, const Options& options);
    // The same over undecoded bytes: they are decoded a piece at a time, so reading them takes
    // little memory beyond the bytes and the rows' starts.
    CSVReader(CSVText text, const Options& options);

    // At most this many names are kept in the header: a table has at most 1600 columns, and a
    // line of more fields is rather read with the wrong delimiter (or is no CSV at all).
    static constexpr qsizetype headerFieldLimit = 100000;

    // The first headerFieldLimit names.
    const QStringList& header() const { return header_; }
    // How many fields the text's first record has (the header's, or the first row's).
    qsizetype firstRecordFields() const { return firstRecordFields_; }
    // Rows keep their own lengths; an absent value is NULL.
    const CSVRows& rows() const { return rows_; }
    // The 1-based line on which a quote opened that the text never closes: the rest of the text
    // after it was read as one field. Lines end at LF, CR LF or a CR alone, inside quotes too.
    std::optional<qsizetype> unclosedQuoteLine() const { return unclosedQuoteLine_; }

    // Whether the first record looks like column names: all present, distinct and not numbers.
    // Reads at most the first 4096 characters.
    static bool looksLikeHeader(QStringView text, QStringView delimiter);
    static bool looksLikeHeader(const CSVText& text, QStringView delimiter);

    // The records of the text. A line ends at LF, CR LF or a CR alone (files from old Mac
    // programs); one byte-order mark at the very start is not part of the first field.
    static QList<CSVRecord> parse(QStringView text, QStringView delimiter);

    // Whether a name reads whole as a double in the C locale (2024, -1.5, 1e3, 0x1A, inf, nan).
    static bool isNumericName(const QString& name);

private:
    // Finds where the records of undecoded bytes start, a piece at a time.
    void findRecordsInBytes(const Options& options);

    QStringList header_;
    CSVRows rows_;
    qsizetype firstRecordFields_ = 0;
    std::optional<qsizetype> unclosedQuoteLine_;
};

} // namespace vorn
