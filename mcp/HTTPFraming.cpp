/*
 * Decides whether the bytes received so far hold a complete request. It checks the size limit
 * first, splits the buffer at the first blank line and decodes the head as UTF-8. It then reads
 * the request line and headers, and lets content-length say how many body bytes must follow. The
 * result is incomplete while bytes are missing, invalid when a rule fails, and otherwise a request
 * whose size counts the head, the blank line and the body.
 */
#include "mcp/HTTPFraming.h"

#include <QStringDecoder>
#include <limits>

namespace vorn {

namespace {

bool isSpaceOrTab(QChar c) {
    // Separator_Space covers the ordinary space and other Unicode space separators such as
    // no-break space, but not CR or LF.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimmedSpacesAndTabs(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpaceOrTab(text[begin]))
        ++begin;
    while (end > begin && isSpaceOrTab(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin).toString();
}

// A plain decimal signed 64-bit integer: optional sign, ASCII digits only, no overflow.
std::optional<qint64> parseContentLength(QStringView text) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    // An empty value or a lone sign has no digits and is refused.
    if (i == text.size())
        return std::nullopt;
    // A negative number may reach one further, so that -9223372036854775808 still parses.
    const quint64 limit = quint64(std::numeric_limits<qint64>::max()) + (negative ? 1 : 0);
    quint64 magnitude = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const quint64 digit = c - u'0';
        // Checks before multiplying. With the positive limit 9223372036854775807 and magnitude
        // 922337203685477580, digit 7 passes and lands exactly on the limit, while digit 8 is
        // refused.
        if (magnitude > (limit - digit) / 10)
            return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    if (!negative)
        return qint64(magnitude);
    // Negating via magnitude minus one keeps 2^63 from overflowing: it becomes -(2^63 - 1) - 1.
    return magnitude == 0 ? 0 : -qint64(magnitude - 1) - 1;
}

} // namespace

std::optional<QString> ParsedHTTPRequest::header(const QString& key) const {
    const auto it = headers.constFind(key);
    if (it == headers.constEnd())
        return std::nullopt;
    return *it;
}

HTTPParseResult HTTPParseResult::complete(ParsedHTTPRequest request) {
    return {Kind::request, std::move(request)};
}

HTTPParseResult HTTPFraming::parse(const QByteArray& data, qint64 maxRequestSize) {
    // The limit comes before any searching or decoding, so work per call stays bounded.
    if (data.size() > maxRequestSize)
        return HTTPParseResult::rejected();

    const qsizetype headEnd = data.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return HTTPParseResult::needMore();

    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom |
                                                     QStringConverter::Flag::Stateless);
    const QString head = decoder.decode(QByteArrayView(data).first(headEnd));
    // Invalid UTF-8 anywhere in the head rejects the whole request.
    if (decoder.hasError())
        return HTTPParseResult::rejected();

    const QStringList lines = head.split(QStringLiteral("\r\n"));
    // Runs of spaces between words are tolerated; a request line with a single word is refused
    // below.
    const QStringList requestLine = lines.first().split(u' ', Qt::SkipEmptyParts);
    if (requestLine.size() < 2)
        return HTTPParseResult::rejected();

    ParsedHTTPRequest request;
    request.method = requestLine[0].toUpper();
    request.target = requestLine[1];
    // A request line without a version counts as HTTP/1.1 for the keep-alive decision below.
    const QString version = requestLine.size() >= 3 ? requestLine[2] : QStringLiteral("HTTP/1.1");

    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString& line = lines[i];
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            continue;
        const QString name = trimmedSpacesAndTabs(QStringView(line).first(colon)).toLower();
        // Each name is recorded once, however often it recurs.
        if (request.headers.contains(name) && !request.repeatedHeaders.contains(name))
            request.repeatedHeaders.append(name);
        request.headers.insert(name, trimmedSpacesAndTabs(QStringView(line).sliced(colon + 1)));
    }

    qint64 length = 0;
    if (const auto value = request.header(QStringLiteral("content-length"))) {
        const std::optional<qint64> parsed = parseContentLength(*value);
        if (!parsed || *parsed < 0 || *parsed > maxRequestSize)
            return HTTPParseResult::rejected();
        length = *parsed;
    }

    const qsizetype bodyStart = headEnd + 4;
    // Example: a blank line found at 40 puts the body at 44. With content-length 10, a buffer of
    // 50 bytes holds only 6 body bytes, so more are awaited.
    if (data.size() - bodyStart < length)
        return HTTPParseResult::needMore();
    // Bytes after the body are left out of this request; size tells where the next one begins.
    request.body = data.sliced(bodyStart, length);
    request.size = bodyStart + length;

    const auto connection = request.header(QStringLiteral("connection"));
    // "close" matches in any case. Otherwise only a version of exactly "HTTP/1.1" keeps the
    // connection, so HTTP/1.0 closes even with a keep-alive header.
    if (connection && connection->toLower() == QLatin1String("close"))
        request.keepAlive = false;
    else
        request.keepAlive = version == QLatin1String("HTTP/1.1");

    return HTTPParseResult::complete(std::move(request));
}

} // namespace vorn
