#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

namespace vorn {

// The text a CSV reader reads: decoded already, or the bytes of a file in UTF-8 or ISO Latin 1,
// decoded a piece at a time as they are read. The bytes of a large file take half the memory of
// its decoded text, so a reader keeps them and decodes a row when the row is asked for. Copies
// share the text.
class CSVText {
public:
    enum class Encoding { utf16, utf8, latin1 };

    CSVText() = default;
    explicit CSVText(QString text);
    // None when the bytes are not UTF-8 throughout. One byte-order mark at the start is dropped,
    // as decoding the whole file would drop it.
    static std::optional<CSVText> fromUtf8(QByteArray bytes);
    // The same for bytes already found to be UTF-8 throughout (firstInvalidUtf8Byte), which are
    // not looked at again.
    static CSVText fromCheckedUtf8(QByteArray bytes);
    static CSVText fromLatin1(QByteArray bytes);

    Encoding encoding() const { return encoding_; }
    // The decoded text (of a text made from a QString), else empty.
    const QString& decoded() const { return text_; }
    // The length in its units: UTF-16 units of a decoded text, else bytes.
    qsizetype size() const;

    // For bytes: the text of [from, to), both on character boundaries.
    QString decode(qsizetype from, qsizetype to) const;
    // For bytes: how many bytes `text` was decoded from.
    qsizetype encodedSize(QStringView text) const;
    // For bytes: the end of a piece starting at `from` that holds at least `minimum` bytes and
    // ends after a LF (or at the end). A LF is a character of its own in both encodings, and
    // ends a user-perceived character, so a piece can be decoded and read on its own.
    qsizetype pieceEnd(qsizetype from, qsizetype minimum) const;

    // The largest offset at or before `offset` that splits no encoded character (no UTF-8
    // sequence, no surrogate pair) and no CR LF pair.
    qsizetype boundaryAtOrBefore(qsizetype offset) const;
    // How many lines end in [from, to): at each LF, CR LF or CR alone.
    qsizetype lineEnds(qsizetype from, qsizetype to) const;
    // Whether [from, to) is exactly one line end: LF, CR LF or CR.
    bool isLineEnd(qsizetype from, qsizetype to) const;

private:
    CSVText(QByteArray bytes, Encoding encoding);

    Encoding encoding_ = Encoding::utf16;
    QString text_;
    QByteArray bytes_;
};

} // namespace vorn
