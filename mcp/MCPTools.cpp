/*
 * Builds the fixed catalogue of agent tools. Each private factory returns a name, a description
 * shown to the agent and a JSON Schema for its arguments. all() builds the list once, in a
 * function-local static. names() derives its lookup set from that same list, so the advertised
 * tools and the callable names cannot disagree.
 */
#include "mcp/MCPTools.h"

#include <QJsonArray>

namespace vorn {

namespace {

// The shared shape of a described string argument in the input schemas below.
QJsonObject stringProperty(const QString& description) {
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("string")},
                       {QStringLiteral("description"), description}};
}

} // namespace

// The schema argument is optional here: no required array is given.
MCPToolSchema MCPTools::schema() {
    return {QStringLiteral("schema"),
            QStringLiteral("List tables, columns, types, keys and indexes for the connected "
                           "database, optionally filtered to one schema. Read from cached "
                           "introspection; runs no query."),
            QJsonObject{
                {QStringLiteral("type"), QStringLiteral("object")},
                {QStringLiteral("properties"),
                 QJsonObject{{QStringLiteral("schema"),
                              stringProperty(QStringLiteral(
                                  "Only return relations in this schema (e.g. \"public\"). "
                                  "Omit for all."))}}},
            }};
}

// sql is listed as required, which tells clients to send it; MCPServer's handler itself checks
// only the tool name before dispatch.
MCPToolSchema MCPTools::query() {
    return {QStringLiteral("query"),
            QStringLiteral("Run a single read-only SELECT-like statement and return the rows as "
                           "JSON. Writes, multiple statements, and side-effecting functions are "
                           "refused; the query runs on a dedicated read-only session and cannot "
                           "touch your editor transaction."),
            QJsonObject{
                {QStringLiteral("type"), QStringLiteral("object")},
                {QStringLiteral("properties"),
                 QJsonObject{{QStringLiteral("sql"),
                              stringProperty(QStringLiteral(
                                  "A single SELECT (or WITH \u2026 SELECT) statement."))}}},
                {QStringLiteral("required"), QJsonArray{QStringLiteral("sql")}},
            }};
}

// Like query, this tool takes a single required sql string.
MCPToolSchema MCPTools::explain() {
    return {QStringLiteral("explain"),
            QStringLiteral("Return the query plan for a statement using plain EXPLAIN (never "
                           "ANALYZE, so nothing executes)."),
            QJsonObject{
                {QStringLiteral("type"), QStringLiteral("object")},
                {QStringLiteral("properties"),
                 QJsonObject{{QStringLiteral("sql"),
                              stringProperty(QStringLiteral("The statement to explain."))}}},
                {QStringLiteral("required"), QJsonArray{QStringLiteral("sql")}},
            }};
}

const QList<MCPToolSchema>& MCPTools::all() {
    // Built once, on the first call, even if several threads call at the same time, as C++
    // guarantees for function-local statics.
    static const QList<MCPToolSchema> tools{schema(), query(), explain()};
    return tools;
}

const QSet<QString>& MCPTools::names() {
    // Derived from all() rather than listed again, so a tool added to all() also becomes callable.
    static const QSet<QString> names = [] {
        QSet<QString> set;
        for (const MCPToolSchema& tool : all())
            set.insert(tool.name);
        return set;
    }();
    return names;
}

} // namespace vorn
