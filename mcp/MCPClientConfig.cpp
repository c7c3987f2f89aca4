#include "mcp/MCPClientConfig.h"

#include <QStringList>

namespace vorn {

const QList<MCPClientTarget>& MCPClientTargets::allCases() {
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
    QStringList lines{QStringLiteral("{"), QStringLiteral("  \"mcpServers\": {"),
                      QStringLiteral("    ") + quoted(serverKey) + QStringLiteral(": {")};
    switch (target) {
    case MCPClientTarget::claudeCode:
        lines << QStringLiteral("      \"type\": ") + quoted(QStringLiteral("http")) + u',';
        break;
    case MCPClientTarget::generic:
        lines << QStringLiteral("      \"type\": ") + quoted(QStringLiteral("streamable-http")) +
                     u',';
        break;
    case MCPClientTarget::cursor:
        break; // Cursor infers the transport from the URL.
    }
    lines << QStringLiteral("      \"url\": ") + quoted(endpointURL(host, port)) + u','
          << QStringLiteral("      \"headers\": {")
          << QStringLiteral("        \"Authorization\": ") +
                 quoted(QStringLiteral("Bearer ") + token)
          << QStringLiteral("      }") << QStringLiteral("    }") << QStringLiteral("  }")
          << QStringLiteral("}");
    return lines.join(u'\n');
}

QString MCPClientConfig::quoted(const QString& text) {
    QString out;
    out.reserve(text.size() + 2);
    out += u'"';
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'\t':
            out += QLatin1String("\\t");
            break;
        case u'\n':
            out += QLatin1String("\\n");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        case u'"':
            out += QLatin1String("\\\"");
            break;
        case u'\\':
            out += QLatin1String("\\\\");
            break;
        default:
            if (c.unicode() < 0x20)
                out += QString::asprintf("\\u%04x", unsigned(c.unicode()));
            else
                out += c; // UTF-16 units pass through, so surrogate pairs stay whole
        }
    }
    out += u'"';
    return out;
}

} // namespace vorn
