#include "app/browse/ImportFile.h"

#include "data/text/Utf8Validation.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace vorn {

namespace {

constexpr qint64 chunkSize = 1024 * 1024;

ImportFile refused(QString why) {
    return ImportFile{std::nullopt, std::move(why)};
}

QString tooLarge() {
    return QStringLiteral("The file is too large to import (the limit is %1 MB).")
        .arg(ImportFile::sizeLimit / (1024 * 1024));
}

QString unreadable(const QFile& file) {
    return QStringLiteral("The file cannot be read: %1.").arg(file.errorString());
}

// The 1-based line that holds byte `offset`, lines ending where the reader ends them: at LF,
// CR LF or a CR alone.
qsizetype lineOfByte(QByteArrayView bytes, qsizetype offset) {
    qsizetype line = 1;
    for (qsizetype i = 0; i < offset; ++i) {
        if (bytes[i] == '\n' ||
            (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')))
            ++line;
    }
    return line;
}

// The whole file into one array of its size (more when it grew meanwhile, up to one byte past
// the limit), without the second copy a growing read would make.
std::optional<QByteArray> readBytes(QFile& file, qint64 expected) {
    QByteArray bytes(qsizetype(expected), Qt::Uninitialized);
    qint64 got = 0;
    while (got < expected) {
        const qint64 n = file.read(bytes.data() + got, expected - got);
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break; // it shrank
        got += n;
    }
    bytes.truncate(qsizetype(got));
    // It may have grown after it was looked at.
    while (got == expected && bytes.size() <= ImportFile::sizeLimit) {
        const QByteArray more = file.read(chunkSize);
        if (file.error() != QFileDevice::NoError)
            return std::nullopt;
        if (more.isEmpty())
            break;
        bytes += more;
    }
    return bytes;
}

// The file decoded as UTF-16 a chunk at a time into a text reserved for all of it.
ImportFile readUtf16(QFile& file, qint64 expected) {
    QStringDecoder decoder(QStringConverter::Utf16);
    QString text;
    text.reserve(qsizetype(expected / 2));
    QByteArray chunk(chunkSize, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 n = file.read(chunk.data(), chunkSize);
        if (n < 0)
            return refused(unreadable(file));
        if (n == 0)
            break;
        total += n;
        if (total > ImportFile::sizeLimit) // it grew after it was looked at
            return refused(tooLarge());
        text += decoder.decode(QByteArrayView(chunk.constData(), n));
    }
    if (decoder.hasError())
        return refused(QStringLiteral("The file is not valid UTF-16 — choose another encoding."));
    return ImportFile{CSVText(std::move(text)), {}};
}

} // namespace

ImportFile ImportFile::read(const QString& path, CSVText::Encoding encoding) {
    // Devices, FIFOs and sockets could block the read or never end.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        return refused(QStringLiteral("The file cannot be imported: it is not a regular file."));
    if (info.size() > sizeLimit)
        return refused(tooLarge());
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refused(unreadable(file));
    if (encoding == CSVText::Encoding::utf16)
        return readUtf16(file, info.size());
    std::optional<QByteArray> bytes = readBytes(file, info.size());
    if (!bytes)
        return refused(unreadable(file));
    if (bytes->size() > sizeLimit) // it grew after it was looked at
        return refused(tooLarge());
    if (encoding == CSVText::Encoding::latin1)
        return ImportFile{CSVText::fromLatin1(std::move(*bytes)), {}};
    if (const auto offset = firstInvalidUtf8Byte(*bytes))
        return refused(QStringLiteral("The file is not valid UTF-8 on line %1, at byte %2 — "
                                      "choose another encoding.")
                           .arg(lineOfByte(*bytes, *offset))
                           .arg(*offset + 1));
    return ImportFile{CSVText::fromCheckedUtf8(std::move(*bytes)), {}};
}

} // namespace vorn
