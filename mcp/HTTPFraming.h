#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

namespace vorn {

// One complete HTTP/1.1 request as the agent endpoint sees it.
struct ParsedHTTPRequest {
    QString method;                 // first word of the request line, upper-cased
    QString target;                 // second word of the request line, as sent
    QMap<QString, QString> headers; // lower-cased, trimmed names to trimmed values; last one wins
    QStringList repeatedHeaders;    // lower-cased names that came more than once
    qsizetype size = 0;             // bytes of the buffer this request took, head and body
    QByteArray body;                // exactly content-length bytes
    bool keepAlive = false;         // read the next request on this connection afterwards

    // The value stored under exactly this key; stored keys are lower-case.
    std::optional<QString> header(const QString& key) const;

    bool operator==(const ParsedHTTPRequest&) const = default;
};

struct HTTPParseResult {
    enum class Kind { request, incomplete, invalid };

    Kind kind = Kind::incomplete;
    std::optional<ParsedHTTPRequest> request; // present exactly when kind is request

    static HTTPParseResult complete(ParsedHTTPRequest request);
    static HTTPParseResult needMore() { return {Kind::incomplete, std::nullopt}; }
    static HTTPParseResult rejected() { return {Kind::invalid, std::nullopt}; }

    bool operator==(const HTTPParseResult&) const = default;
};

// Decides whether the bytes received so far on one connection hold a complete request.
// Stateless: every call looks at the whole buffer from its first byte.
struct HTTPFraming {
    static constexpr qint64 defaultMaxRequestSize = 1048576;

    static HTTPParseResult parse(const QByteArray& data, qint64 maxRequestSize);
};

} // namespace vorn
