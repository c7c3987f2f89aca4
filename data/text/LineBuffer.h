#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace vorn {

// Splits a byte stream into lines at line feeds. Bytes are decoded only once a line is complete,
// so a multi-byte character split across appends decodes correctly.
class LineBuffer {
public:
    // Appends bytes and returns the lines they complete, in order.
    QStringList append(QByteArrayView bytes);
    // The unterminated rest as one line, or nothing when no bytes are pending; empties the buffer.
    std::optional<QString> flush();

    const QByteArray& pending() const { return buffer_; }

private:
    static QString strip(QByteArrayView line);

    QByteArray buffer_;
    // Bytes before this offset hold no line feed: a byte-at-a-time feed stays linear.
    qsizetype scanned_ = 0;
};

} // namespace vorn
