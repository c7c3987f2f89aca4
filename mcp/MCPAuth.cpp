/*
 * Applies the endpoint's checks in a fixed order. The origin is checked against the allowed set
 * first, then the presence and scheme of the authorization header, then the token. The token
 * comparison's work depends only on the longer of the two lengths. Any failure after the origin
 * step reads as unauthorized.
 */
#include "mcp/MCPAuth.h"

#include <QByteArray>
#include <algorithm>

namespace vorn {

MCPAuthDecision MCPAuth::authorize(const QString& expectedToken,
                                   const std::optional<QString>& authorizationHeader,
                                   const std::optional<QString>& origin,
                                   const QSet<QString>& allowedOrigins) {
    // A foreign web page is refused before its credentials are even looked at.
    if (origin && !allowedOrigins.contains(*origin))
        return MCPAuthDecision::forbiddenOrigin;
    if (!authorizationHeader)
        return MCPAuthDecision::unauthorized;
    const std::optional<QString> token = bearerToken(*authorizationHeader);
    if (!token)
        return MCPAuthDecision::unauthorized;
    return constantTimeEquals(*token, expectedToken) ? MCPAuthDecision::authorized
                                                     : MCPAuthDecision::unauthorized;
}

std::optional<QString> MCPAuth::bearerToken(const QString& value) {
    qsizetype start = 0;
    // Only plain spaces may precede the scheme; a leading tab makes the header fail.
    while (start < value.size() && value[start] == u' ')
        ++start;
    const qsizetype space = value.indexOf(u' ', start);
    // A scheme with no space after it, such as "Bearer" alone, carries no token.
    if (start == value.size() || space < 0)
        return std::nullopt;
    if (value.sliced(start, space - start).toLower() != QLatin1String("bearer"))
        return std::nullopt;

    const auto isSpaceOrTab = [](QChar c) {
        return c == u'\t' || c.category() == QChar::Separator_Space;
    };
    // The token is trimmed of spaces and tabs at both ends but keeps inner spaces, so "Bearer  a b
    // " gives "a b".
    qsizetype begin = space + 1;
    qsizetype end = value.size();
    while (begin < end && isSpaceOrTab(value[begin]))
        ++begin;
    while (end > begin && isSpaceOrTab(value[end - 1]))
        --end;
    // A header holding only the scheme and whitespace gives no token.
    if (begin == end)
        return std::nullopt;
    return value.sliced(begin, end - begin);
}

bool MCPAuth::constantTimeEquals(const QString& a, const QString& b) {
    // Compares UTF-8 bytes, so equal strings give equal byte arrays.
    const QByteArray left = a.toUtf8();
    const QByteArray right = b.toUtf8();
    // Word-wide on purpose: a narrower accumulator would drop high bits of the length
    // difference, so the token followed by 256 NULs would compare equal.
    size_t difference = size_t(left.size()) ^ size_t(right.size());
    const qsizetype longer = std::max(left.size(), right.size());
    // The loop always runs to the longer length, padding the shorter side with zero bytes, and
    // never stops early at a mismatch.
    for (qsizetype i = 0; i < longer; ++i) {
        const unsigned char x = i < left.size() ? static_cast<unsigned char>(left[i]) : 0;
        const unsigned char y = i < right.size() ? static_cast<unsigned char>(right[i]) : 0;
        difference |= size_t(x ^ y);
    }
    return difference == 0;
}

} // namespace vorn
