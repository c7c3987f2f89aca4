/*
 * Collects raw bytes and returns each completed line, decoded as UTF-8 with a trailing CR removed.
 * The unfinished tail waits in the buffer for the next append() or for flush().
 */
#include "data/text/LineBuffer.h"

namespace vorn {

QStringList LineBuffer::append(QByteArrayView bytes) {
    QStringList lines;
    if (bytes.isEmpty())
        return lines;
    buffer_.append(bytes);
    qsizetype start = 0;
    // Bytes before scanned_ were already searched, so the search for a line feed resumes there.
    qsizetype from = scanned_;
    for (;;) {
        const qsizetype feed = buffer_.indexOf('\n', from);
        if (feed < 0)
            break;
        lines.append(strip(QByteArrayView(buffer_).sliced(start, feed - start)));
        start = feed + 1;
        from = start;
    }
    // Drop the finished lines once per call instead of once per line.
    if (start > 0)
        buffer_.remove(0, start);
    // What remains holds no line feed, so the next call begins its search at this end.
    scanned_ = buffer_.size();
    return lines;
}

std::optional<QString> LineBuffer::flush() {
    if (buffer_.isEmpty())
        return std::nullopt;
    QString rest = strip(buffer_);
    buffer_.clear();
    scanned_ = 0;
    return rest;
}

QString LineBuffer::strip(QByteArrayView line) {
    // Only one CR right before the cut is dropped, so CR LF and LF endings give the same line;
    // flush() drops a final CR too.
    if (line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

} // namespace vorn
