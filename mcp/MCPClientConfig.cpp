/*
 * Produces the client configuration text for reaching the agent endpoint. MCPClientTargets maps
 * each target to a stored raw value and a display label, and maps raw values back. snippet
 * assembles a JSON object line by line, holding the endpoint URL and the bearer token.
 */
#include "mcp/MCPClientConfig.h"

#include "core/JSONString.h"

#include <QStringList>

namespace vorn {

const QList<MCPClientTarget>& MCPClientTargets::allCases() {
    // fromRawValue searches the targets in this order.
    static const QList<MCPClientTarget> cases{MCPClientTarget::claudeCode, MCPClientTarget::cursor,
                                              MCPClientTarget::generic};
    return cases;
}

QString MCPClientTargets::rawValue(MCPClientTarget target) {
    switch (target) {
    case MCPClientTarget::claudeCode:
        return QStringLiteral("claudeCode");
    case MCPClientTarget::cursor:
        return QStringLiteral("cursor");
    case MCPClientTarget::generic:
        return QStringLiteral("generic");
    }
    // Reached only for a value outside the three enumerators, giving an empty string.
    return {};
}

QString MCPClientTargets::label(MCPClientTarget target) {
    switch (target) {
    case MCPClientTarget::claudeCode:
        return QStringLiteral("Claude Code");
    case MCPClientTarget::cursor:
        return QStringLiteral("Cursor");
    case MCPClientTarget::generic:
        return QStringLiteral("Generic (streamable-http)");
    }
    return {};
}

// Exact, case-sensitive match against rawValue, so "Cursor" with a capital gives nothing.
std::optional<MCPClientTarget> MCPClientTargets::fromRawValue(const QString& rawValue) {
    for (MCPClientTarget target : allCases()) {
        if (MCPClientTargets::rawValue(target) == rawValue)
            return target;
    }
    return std::nullopt;
}

QString MCPClientConfig::endpointURL(const QString& host, quint16 port) {
    return QStringLiteral("http://") + host + u':' + QString::number(port) + QStringLiteral("/mcp");
}

QString MCPClientConfig::snippet(MCPClientTarget target, quint16 port, const QString& token,
                                 const QString& host) {
    // Values pass through jsonString, while the fixed keys and indentation are written literally.
    QStringList lines{QStringLiteral("{"), QStringLiteral("  \"mcpServers\": {"),
                      QStringLiteral("    ") + jsonString(serverKey) + QStringLiteral(": {")};
    // Two targets get a type line naming their transport; the cursor target gets none.
    switch (target) {
    case MCPClientTarget::claudeCode:
        lines << QStringLiteral("      \"type\": ") + jsonString(QStringLiteral("http")) + u',';
        break;
    case MCPClientTarget::generic:
        lines << QStringLiteral("      \"type\": ") +
                     jsonString(QStringLiteral("streamable-http")) + u',';
        break;
    case MCPClientTarget::cursor:
        break; // Cursor infers the transport from the URL.
    }
    // The token is placed after "Bearer " inside the one header value.
    lines << QStringLiteral("      \"url\": ") + jsonString(endpointURL(host, port)) + u','
          << QStringLiteral("      \"headers\": {")
          << QStringLiteral("        \"Authorization\": ") +
                 jsonString(QStringLiteral("Bearer ") + token)
          << QStringLiteral("      }") << QStringLiteral("    }") << QStringLiteral("  }")
          << QStringLiteral("}");
    // Lines are joined with newlines, with no trailing newline.
    return lines.join(u'\n');
}

} // namespace vorn
