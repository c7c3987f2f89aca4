#pragma once

#include <QSet>
#include <QString>
#include <optional>

namespace vorn {

enum class MCPAuthDecision { authorized, unauthorized, forbiddenOrigin };

// The origin and bearer-token checks of the agent endpoint.
struct MCPAuth {
    // Header values as the request framing stored them (absent when the request has none).
    // A present origin must be one of allowedOrigins exactly; then the authorization header
    // must carry "Bearer" (any case) and the expected token.
    static MCPAuthDecision authorize(const QString& expectedToken,
                                     const std::optional<QString>& authorizationHeader,
                                     const std::optional<QString>& origin,
                                     const QSet<QString>& allowedOrigins);

private:
    static std::optional<QString> bearerToken(const QString& value);
    static bool constantTimeEquals(const QString& a, const QString& b);
};

} // namespace vorn
