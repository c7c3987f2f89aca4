#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace vorn {

// The kinds of agent clients a configuration snippet is shaped for, in picker order.
enum class MCPClientTarget { claudeCode, cursor, generic };

struct MCPClientTargets {
    static const QList<MCPClientTarget>& allCases();
    static QString rawValue(MCPClientTarget target); // also the target's id
    static QString label(MCPClientTarget target);
    // Case-sensitive: "Cursor" gives nothing.
    static std::optional<MCPClientTarget> fromRawValue(const QString& rawValue);
};

// The JSON a user pastes into an agent's settings to reach the running endpoint.
struct MCPClientConfig {
    static inline const QString serverKey = QStringLiteral("vorn");

    // "http://" + host (unchanged) + ":" + port + "/mcp"
    static QString endpointURL(const QString& host, quint16 port);
    // Lines joined by "\n", two spaces per level, no trailing newline.
    static QString snippet(MCPClientTarget target, quint16 port, const QString& token,
                           const QString& host);
};

} // namespace vorn
