/*
 * Answers questions about the connected server from its version number and extension list. The
 * pgvector check splits the extension's version at the dots and reads each piece with a strict
 * integer parser.
 */
#include "core/ServerCapabilities.h"

#include <charconv>

namespace vorn {

namespace {

// A whole piece read as a base-10 signed 64-bit integer ("+" or "-" allowed), else nothing.
std::optional<qint64> wholeInteger(QStringView piece) {
    // toLatin1 maps other characters to '?', which from_chars never accepts.
    const QByteArray latin = piece.toLatin1();
    const char* begin = latin.constData();
    const char* end = begin + latin.size();
    // from_chars does not accept a leading '+', so one is skipped here; a second sign right after
    // it is refused, or "+-5" would read as -5.
    if (begin != end && *begin == '+') {
        ++begin;
        if (begin != end && (*begin == '+' || *begin == '-'))
            return std::nullopt;
    }
    qint64 value = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    // ptr != end refuses trailing text such as "5beta", and a value out of the qint64 range fails
    // through ec.
    if (ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

} // namespace

int ServerCapabilities::majorVersion() const {
    return static_cast<int>(versionNumber / 10000);
}

bool ServerCapabilities::hasExtension(const QString& name) const {
    for (const ExtensionInfo& extension : extensions) {
        if (extension.name == name)
            return true;
    }
    return false;
}

std::optional<QString> ServerCapabilities::pgvectorVersion() const {
    for (const ExtensionInfo& extension : extensions) {
        if (extension.name == QLatin1String("vector"))
            return extension.version;
    }
    return std::nullopt;
}

bool ServerCapabilities::pgvectorSupportsExtendedTypes() const {
    const auto version = pgvectorVersion();
    if (!version)
        return false;
    QList<qint64> numbers;
    // Pieces that do not parse are skipped. Example: "0.7.4" gives 0, 7, 4 and passes; "0.6.2"
    // fails; "0.7beta" yields only 0, so it has fewer than two numbers and fails.
    for (QStringView piece : QStringView(*version).split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        if (const auto number = wholeInteger(piece))
            numbers.append(*number);
    }
    if (numbers.size() < 2)
        return false;
    // Any major number above 0 counts; with a major of 0, the minor must be at least 7.
    return numbers[0] > 0 || numbers[1] >= 7;
}

} // namespace vorn
