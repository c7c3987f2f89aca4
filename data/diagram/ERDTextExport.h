#pragma once

#include "core/CatalogRecords.h"
#include "data/diagram/ERDGraph.h"

#include <QList>
#include <QString>

namespace vorn {

// The diagram on screen as text in two published languages. Only the graph's tables and edges
// are written; the foreign-key list supplies actions and cardinality for the edges.
// Lines end in a single line feed.
namespace ERDTextExport {

enum class Side { from, to };

// DBML: one Table block per node (sorted by key), then one block of Ref lines (edges sorted by
// referencing schema, table and constraint name). An empty graph gives the empty text.
QString dbml(const ERDGraph& graph, const QList<ForeignKeyInfo>& foreignKeys);

// Mermaid erDiagram: one entity per node, then one relationship line per edge, same orders.
QString mermaid(const ERDGraph& graph, const QList<ForeignKeyInfo>& foreignKeys);

} // namespace ERDTextExport
} // namespace vorn
