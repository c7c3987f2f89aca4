/*
 * Renders a diagram graph as DBML or Mermaid text. Tables are sorted by key and edges by
 * referencing table then constraint name, so the output does not depend on graph order. Each edge
 * is matched to catalog foreign-key info by referencing table and constraint name; the match picks
 * the cardinality and, for DBML, the referential actions. Names pass through format-specific
 * quoting: DBML escapes with backslashes, while Mermaid gets look-alike characters because it has
 * no escapes.
 */
#include "data/diagram/ERDTextExport.h"

#include "data/diagram/ERDText.h"

#include <QStringList>
#include <algorithm>
#include <optional>

namespace vorn::ERDTextExport {

namespace {

const QString newline = QStringLiteral("\n");

bool isAsciiLetter(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Not empty, an ASCII letter or "_" first, then ASCII letters, digits or "_".
bool isBareWord(const QString& text) {
    if (text.isEmpty())
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        // Digits are refused only in the first position, so "t1" is bare but "1t" is quoted.
        const bool ok = isAsciiLetter(c) || c == u'_' || (i > 0 && c >= u'0' && c <= u'9');
        if (!ok)
            return false;
    }
    return true;
}

// ---- DBML ----

// A quoted DBML string: backslash escapes keep a name intact whatever it holds.
QString dbmlString(const QString& text) {
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : text) {
        // Only these five characters are escaped; every other character, other control characters
        // included, passes through.
        switch (c.unicode()) {
        case u'"':
            out += QLatin1String("\\\"");
            break;
        case u'\\':
            out += QLatin1String("\\\\");
            break;
        case u'\n':
            out += QLatin1String("\\n");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        case u'\t':
            out += QLatin1String("\\t");
            break;
        default:
            out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

QString dbmlName(const QString& name) {
    return isBareWord(name) ? name : dbmlString(name);
}

// A type is written as the server formats it, quoted when it holds a space, or a double quote or
// backslash (which only a quoted identifier inside the type brings, and DBML cannot read bare).
QString dbmlType(const QString& type) {
    // Example: "character varying(20)" holds a space and is quoted; "integer" stays bare.
    const bool quote = type.contains(QLatin1Char(' ')) || type.contains(QLatin1Char('"')) ||
                       type.contains(QLatin1Char('\\'));
    return quote ? dbmlString(type) : type;
}

QString dbmlTableName(const ERDTableKey& key) {
    return dbmlName(key.schema()) + QLatin1Char('.') + dbmlName(key.name());
}

QString actionWord(ForeignKeyAction action) {
    return label(action).toLower();
}

// ---- Mermaid ----

// Mermaid has no escapes: characters it cannot carry in a position become look-alikes.
QString mermaidSubstitute(const QString& text, bool inEntityName, bool inBackticks) {
    // Each rule depends on where the text goes. Double quotes become apostrophes outside
    // backticks, and backticks become apostrophes inside them. Percent and backslash change only
    // in entity names.
    QString out = text;
    for (QChar& c : out) {
        switch (c.unicode()) {
        case u'"':
            if (!inBackticks) // a backtick-quoted word may hold double quotes
                c = QLatin1Char('\'');
            break;
        case u'`':
            if (inBackticks)
                c = QLatin1Char('\'');
            break;
        case u'%':
            if (inEntityName)
                c = QChar(0xFF05); // FULLWIDTH PERCENT SIGN
            break;
        case u'\\':
            if (inEntityName)
                c = QChar(0xFF3C); // FULLWIDTH REVERSE SOLIDUS
            break;
        default:
            // This applies in every position.
            if (c.unicode() < 0x20)
                c = QLatin1Char(' '); // line breaks and tabs would end the line
        }
    }
    return out;
}

// Schema and name are joined before substitution and always double quoted, e.g. (public, users)
// gives "public.users".
QString mermaidEntityName(const ERDTableKey& key) {
    const QString joined = key.schema() + QLatin1Char('.') + key.name();
    return QLatin1Char('"') + mermaidSubstitute(joined, true, false) + QLatin1Char('"');
}

// Inside an entity block a bare word that reads as a key marker is no name to Mermaid.
bool isAttributeKeyWord(const QString& word) {
    // The match ignores case, so "pk" or "Fk" are quoted too.
    return word.compare(QLatin1String("PK"), Qt::CaseInsensitive) == 0 ||
           word.compare(QLatin1String("FK"), Qt::CaseInsensitive) == 0 ||
           word.compare(QLatin1String("UK"), Qt::CaseInsensitive) == 0;
}

// Attribute types and names: bare words as they are, anything else in backticks, the only
// quoting Mermaid accepts there.
QString mermaidAttributeWord(const QString& word) {
    // Example: "id" stays bare, while "order id", "9lives" and "PK" go in backticks.
    if (isBareWord(word) && !isAttributeKeyWord(word))
        return word;
    return QLatin1Char('`') + mermaidSubstitute(word, false, true) + QLatin1Char('`');
}

// Words that Mermaid reads as syntax where a relationship label stands.
bool isLabelKeyWord(const QString& word) {
    // Matched ignoring case, so "End" is quoted as well.
    static const char* const words[] = {"erDiagram", "style", "classDef", "class", "subgraph",
                                        "end",       "one",   "many",     "to"};
    return std::any_of(std::begin(words), std::end(words), [&word](const char* w) {
        return word.compare(QLatin1String(w), Qt::CaseInsensitive) == 0;
    });
}

QString mermaidLabel(const QString& name) {
    // Constraint names that are not bare words, or that are syntax words, are double quoted after
    // substitution.
    if (isBareWord(name) && !isLabelKeyWord(name))
        return name;
    return QLatin1Char('"') + mermaidSubstitute(name, false, false) + QLatin1Char('"');
}

// ---- Shared ----

QList<ERDGraph::Node> sortedNodes(const ERDGraph& graph) {
    // Stable sort keeps graph order among nodes with equal keys.
    QList<ERDGraph::Node> nodes = graph.nodes;
    std::stable_sort(
        nodes.begin(), nodes.end(),
        [](const ERDGraph::Node& a, const ERDGraph::Node& b) { return a.key < b.key; });
    return nodes;
}

QList<ERDGraph::Edge> sortedEdges(const ERDGraph& graph) {
    QList<ERDGraph::Edge> edges = graph.edges;
    // Only the referencing side and the constraint name are compared, in canonical order; edges
    // alike in all three keep graph order.
    std::stable_sort(edges.begin(), edges.end(),
                     [](const ERDGraph::Edge& a, const ERDGraph::Edge& b) {
                         int c = ERDText::compare(a.from.schema(), b.from.schema());
                         if (c == 0)
                             c = ERDText::compare(a.from.name(), b.from.name());
                         if (c == 0)
                             c = ERDText::compare(a.constraintName, b.constraintName);
                         return c < 0;
                     });
    return edges;
}

const ForeignKeyInfo* matchFK(const ERDGraph::Edge& edge,
                              const QList<ForeignKeyInfo>& foreignKeys) {
    // Linear search for the first entry canonically equal in referencing schema, table and
    // constraint name. Null means no match, and callers then fall back to defaults.
    for (const ForeignKeyInfo& fk : foreignKeys) {
        if (ERDText::equal(fk.fromSchema, edge.from.schema()) &&
            ERDText::equal(fk.fromTable, edge.from.name()) &&
            ERDText::equal(fk.constraintName, edge.constraintName))
            return &fk;
    }
    return nullptr;
}

QStringList edgeColumnNames(const ERDGraph::Edge& edge, const ERDGraph& graph, Side side) {
    // Yields nothing when the graph lacks the node on that side. Indexes outside the node's
    // columns are skipped, so the list can be shorter than columnPairs.
    const ERDGraph::Node* node = graph.node(side == Side::from ? edge.from : edge.to);
    QStringList names;
    if (!node)
        return names;
    for (const ERDGraph::Edge::ColumnPair& pair : edge.columnPairs) {
        const int index = side == Side::from ? pair.fromIndex : pair.toIndex;
        if (index >= 0 && index < node->columns.size())
            names.append(node->columns[index].name);
    }
    return names;
}

QString dbmlTable(const ERDGraph::Node& node) {
    // The primary key is gathered first because its size decides the form. One column gets an
    // inline [pk], two or more get an indexes block, and none gets neither.
    QStringList primaryKey;
    for (const ERDGraph::Column& column : node.columns) {
        if (column.isPrimaryKey)
            primaryKey.append(column.name);
    }
    QStringList lines{QStringLiteral("Table ") + dbmlTableName(node.key) + QStringLiteral(" {")};
    for (const ERDGraph::Column& column : node.columns) {
        const bool inlinePk = primaryKey.size() == 1 && column.isPrimaryKey;
        lines.append(QStringLiteral("  ") + dbmlName(column.name) + QLatin1Char(' ') +
                     dbmlType(column.typeName) + (inlinePk ? QStringLiteral(" [pk]") : QString()));
    }
    if (primaryKey.size() >= 2) {
        QStringList quoted;
        for (const QString& name : primaryKey)
            quoted.append(dbmlName(name));
        lines.append(QStringLiteral("  indexes {"));
        lines.append(QStringLiteral("    (") + quoted.join(QStringLiteral(", ")) +
                     QStringLiteral(") [pk]"));
        lines.append(QStringLiteral("  }"));
    }
    lines.append(QStringLiteral("}"));
    return lines.join(newline);
}

QString dbmlColumnRef(const ERDGraph::Edge& edge, const ERDGraph& graph, Side side) {
    QStringList names;
    for (const QString& name : edgeColumnNames(edge, graph, side))
        names.append(dbmlName(name));
    // A single column is written bare and any other count in parentheses, so zero names give "()".
    const QString columns =
        names.size() == 1 ? names.first()
                          : QLatin1Char('(') + names.join(QStringLiteral(", ")) + QLatin1Char(')');
    return dbmlTableName(side == Side::from ? edge.from : edge.to) + QLatin1Char('.') + columns;
}

std::optional<QString> dbmlActionSettings(const ForeignKeyInfo* fk) {
    // Yields no settings when the edge has no catalog match or both actions are noAction;
    // otherwise it lists only the actions that differ from noAction.
    if (!fk)
        return std::nullopt;
    QStringList parts;
    if (fk->onDelete != ForeignKeyAction::noAction)
        parts.append(QStringLiteral("delete: ") + actionWord(fk->onDelete));
    if (fk->onUpdate != ForeignKeyAction::noAction)
        parts.append(QStringLiteral("update: ") + actionWord(fk->onUpdate));
    if (parts.isEmpty())
        return std::nullopt;
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString mermaidEntity(const ERDGraph::Node& node) {
    QStringList lines{QStringLiteral("    ") + mermaidEntityName(node.key) + QStringLiteral(" {")};
    for (const ERDGraph::Column& column : node.columns) {
        QStringList markers;
        // Markers follow the column name, PK before FK, joined by ", ".
        if (column.isPrimaryKey)
            markers.append(QStringLiteral("PK"));
        if (column.isForeignKey)
            markers.append(QStringLiteral("FK"));
        QString line = QStringLiteral("        ") + mermaidAttributeWord(column.typeName) +
                       QLatin1Char(' ') + mermaidAttributeWord(column.name);
        if (!markers.isEmpty())
            line += QLatin1Char(' ') + markers.join(QStringLiteral(", "));
        lines.append(line);
    }
    lines.append(QStringLiteral("    }"));
    return lines.join(newline);
}

QString mermaidRelationship(const ERDGraph::Edge& edge, const QList<ForeignKeyInfo>& foreignKeys) {
    const ForeignKeyInfo* fk = matchFK(edge, foreignKeys);
    // With no match the referenced side is exactly one and the referencing side zero or more. A
    // nullable reference makes the referenced side zero or one; unique coverage makes the
    // referencing side zero or one.
    QString left = QStringLiteral("||");
    QString right = QStringLiteral("o{");
    if (fk) {
        left = fk->referencingNotNull ? QStringLiteral("||") : QStringLiteral("|o");
        right = fk->uniqueCovered ? QStringLiteral("o|") : QStringLiteral("o{");
    }
    // The referenced table stands left, so the markers read from referenced to referencing.
    return mermaidEntityName(edge.to) + QLatin1Char(' ') + left + QStringLiteral("--") + right +
           QLatin1Char(' ') + mermaidEntityName(edge.from) + QStringLiteral(" : ") +
           mermaidLabel(edge.constraintName);
}

} // namespace

QString dbml(const ERDGraph& graph, const QList<ForeignKeyInfo>& foreignKeys) {
    // An empty graph gives empty text with no trailing newline, unlike mermaid, which always
    // writes its header.
    if (graph.nodes.isEmpty())
        return QString();
    QStringList blocks;
    for (const ERDGraph::Node& node : sortedNodes(graph))
        blocks.append(dbmlTable(node));
    if (!graph.edges.isEmpty()) {
        QStringList refs;
        for (const ERDGraph::Edge& edge : sortedEdges(graph)) {
            const ForeignKeyInfo* fk = matchFK(edge, foreignKeys);
            // A uniquely covered key is written one-to-one "-"; any other, unmatched ones
            // included, is many-to-one ">".
            const QString op = fk && fk->uniqueCovered ? QStringLiteral("-") : QStringLiteral(">");
            QString line = QStringLiteral("Ref: ") + dbmlColumnRef(edge, graph, Side::from) +
                           QLatin1Char(' ') + op + QLatin1Char(' ') +
                           dbmlColumnRef(edge, graph, Side::to);
            if (const auto settings = dbmlActionSettings(fk))
                line += QLatin1Char(' ') + *settings;
            refs.append(line);
        }
        // All Ref lines form one block, set off from the tables by a blank line.
        blocks.append(refs.join(newline));
    }
    // Blocks are separated by blank lines, and the text ends with a single newline.
    return blocks.join(QStringLiteral("\n\n")) + newline;
}

QString mermaid(const ERDGraph& graph, const QList<ForeignKeyInfo>& foreignKeys) {
    // Unlike dbml, an empty graph still yields the "erDiagram" line and a newline.
    QStringList lines{QStringLiteral("erDiagram")};
    for (const ERDGraph::Node& node : sortedNodes(graph))
        lines.append(mermaidEntity(node));
    for (const ERDGraph::Edge& edge : sortedEdges(graph))
        lines.append(QStringLiteral("    ") + mermaidRelationship(edge, foreignKeys));
    return lines.join(newline) + newline;
}

} // namespace vorn::ERDTextExport
