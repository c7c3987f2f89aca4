#pragma once

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

namespace vorn {

struct MCPToolSchema {
    QString name;
    QString description;
    QJsonObject inputSchema; // a JSON Schema object

    bool operator==(const MCPToolSchema&) const = default;
};

// The tools the agent endpoint offers.
struct MCPTools {
    // The tools in the order "tools/list" advertises them: schema, query, explain.
    static const QList<MCPToolSchema>& all();
    // {"schema", "query", "explain"}
    static const QSet<QString>& names();

private:
    static MCPToolSchema schema();
    static MCPToolSchema query();
    static MCPToolSchema explain();
};

} // namespace vorn
