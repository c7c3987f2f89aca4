/*
 * Builds the two-message chat prompts for the assistant's three actions: fixing a failed
 * statement, explaining a plan and drafting SQL. Each action gathers its own sections from the
 * AIContext, then prompt() appends the shared schema section and any result excerpt, and joins
 * everything with blank lines under the action's system text. The schema section lists first the
 * tables the statement names, then their foreign-key neighbours, then all other tables. Tables
 * beyond the first group are kept only while the character budget allows.
 */
#include "data/assistant/AIPrompts.h"

#include "data/plan/ExplainTextRendering.h"
#include "data/sql/SQLCompletionLexer.h"

#include <QSet>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace vorn {

namespace {

const QString lineFeed = QStringLiteral("\n");
const QString blankLine = QStringLiteral("\n\n");

const QString fixErrorSystem = QStringLiteral(
    "You are a PostgreSQL assistant inside Vorn, a Linux desktop PostgreSQL client. A statement "
    "failed. Explain the error briefly and propose a corrected statement in a ```sql block. "
    "Reference only tables and columns from the provided schema. The corrected SQL is a draft the "
    "user will review; it is never executed automatically.");
const QString explainPlanSystem = QStringLiteral(
    "You are a PostgreSQL assistant inside Vorn, a Linux desktop PostgreSQL client. Explain this "
    "query plan in plain language, grounded in the plan text and verdict findings provided. Do not "
    "invent numbers; use only quantities present in the plan. Suggest improvements only when the "
    "findings support them.");
const QString draftSQLSystem = QStringLiteral(
    "You are a PostgreSQL assistant inside Vorn, a Linux desktop PostgreSQL client. Draft a "
    "PostgreSQL statement for the user's request in a ```sql block, using only tables and columns "
    "from the provided schema. The SQL is a draft the user will review; it is never executed "
    "automatically.");

QString fenced(const QString& title, const QString& sql) {
    return title + QStringLiteral("\n```sql\n") + sql + QStringLiteral("\n```");
}

// User-perceived characters; plain text (the usual case) is counted without segmentation.
qsizetype perceivedLength(const QString& text) {
    // Below U+0300 and without a carriage return, each UTF-16 unit is its own grapheme cluster, so
    // the size is the count. A combining mark, a surrogate or a \r\n pair (one cluster of two
    // units) forces real segmentation; e.g. "e" followed by U+0301 counts 1, and "a\r\nb" counts
    // 3.
    bool simple = true;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x300 || u == u'\r') {
            simple = false;
            break;
        }
    }
    if (simple)
        return text.size();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

// Orders by Unicode code point (UTF-16 order differs above U+D7FF).
bool codePointLess(const QString& a, const QString& b) {
    // fix maps U+E000..U+FFFF down to D800..F7FF and lifts surrogates to F800..FFFF, so a
    // supplementary character sorts after every BMP one. E.g. U+FFFD becomes F7FD, while an
    // emoji's lead unit D83D becomes F83D, so the emoji sorts later. With equal prefixes the
    // shorter string comes first.
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        if (x == y)
            continue;
        // Surrogates (supplementary planes) sort after U+E000..U+FFFF.
        auto fix = [](char16_t u) -> char16_t {
            if (u >= 0xD800)
                return u >= 0xE000 ? char16_t(u - 0x800) : char16_t(u + 0x2000);
            return u;
        };
        return fix(x) < fix(y);
    }
    return a.size() < b.size();
}

// Same key form as AIContext::indexDefinitions, so the lookup in schemaSection matches.
QString tableKey(const CompletionSchema::Table& table) {
    return table.schema.toLower() + u'.' + table.name.toLower();
}

// NFC only for non-ASCII keys: it makes precomposed and decomposed spellings of a name sort alike,
// while ASCII text is unchanged by it.
QString sortKey(const CompletionSchema::Table& table) {
    QString key = tableKey(table);
    const bool ascii =
        std::all_of(key.cbegin(), key.cend(), [](QChar c) { return c.unicode() < 0x80; });
    return ascii ? key : key.normalized(QString::NormalizationForm_C);
}

// Drops the opening quote, and also the closing one when the lexer marked the token terminated,
// then turns each "" into ". E.g. the token "My""T" gives My"T.
QString quotedName(const SQLToken& token) {
    QStringView inner = token.text.sliced(1);
    if (token.terminated && !inner.isEmpty())
        inner.chop(1);
    return inner.toString().replace(QStringLiteral("\"\""), QStringLiteral("\""));
}

bool isIdentifier(const SQLToken& token) {
    return token.kind == SQLToken::Kind::identifier;
}
bool isName(const SQLToken& token) {
    return token.kind == SQLToken::Kind::identifier ||
           token.kind == SQLToken::Kind::quotedIdentifier;
}
bool isSymbol(const SQLToken& token, char16_t c) {
    return token.kind == SQLToken::Kind::symbol && token.text.size() == 1 && token.text[0] == c;
}
QString nameOf(const SQLToken& token) {
    return token.kind == SQLToken::Kind::quotedIdentifier ? quotedName(token)
                                                          : token.text.toString();
}
// Only unquoted identifiers match keywords, so a double-quoted "from" is a name.
bool isWord(const SQLToken& token, QLatin1StringView word) {
    return isIdentifier(token) && token.text.compare(word, Qt::CaseInsensitive) == 0;
}

void appendSchema(QStringList& sections, const AIContext& context, int budget) {
    if (std::optional<QString> section = AIPrompts::schemaSection(context, budget))
        sections.append(*section);
}

// A header line of tab-joined column names comes first, then one tab-joined line per row, with
// cell text as given.
void appendExcerpt(QStringList& sections, const AIContext& context) {
    if (!context.resultExcerpt)
        return;
    QStringList lines{context.resultExcerpt->columns.join(u'\t')};
    for (const QStringList& row : context.resultExcerpt->rows)
        lines.append(row.join(u'\t'));
    sections.append(QStringLiteral("Attached result excerpt (user-approved):\n") +
                    lines.join(lineFeed));
}

// positive falls through to "note".
QString severityLabel(Finding::Severity severity) {
    switch (severity) {
    case Finding::Severity::high:
        return QStringLiteral("high");
    case Finding::Severity::medium:
        return QStringLiteral("medium");
    case Finding::Severity::low:
        return QStringLiteral("low");
    case Finding::Severity::positive:
        break;
    }
    return QStringLiteral("note");
}

// sections is taken by value, so the schema and excerpt can be appended after the action's own
// sections without touching the caller's list.
QList<AIMessage> prompt(const QString& system, QStringList sections, const AIContext& context,
                        int budget) {
    appendSchema(sections, context, budget);
    appendExcerpt(sections, context);
    return {{AIMessage::Role::system, system}, {AIMessage::Role::user, sections.join(blankLine)}};
}

} // namespace

// The server error becomes one section: "severity: message", optional Detail and Hint lines, then
// SQLSTATE.
QList<AIMessage> AIPrompts::fixError(const AIContext& context, int schemaBudget) {
    QStringList sections;
    if (context.statement)
        sections.append(fenced(QStringLiteral("Failed statement:"), *context.statement));
    if (const auto& error = context.serverError) {
        QStringList lines{error->severity + QStringLiteral(": ") + error->message};
        if (error->detail)
            lines.append(QStringLiteral("Detail: ") + *error->detail);
        if (error->hint)
            lines.append(QStringLiteral("Hint: ") + *error->hint);
        lines.append(QStringLiteral("SQLSTATE: ") + error->sqlState);
        sections.append(lines.join(lineFeed));
    }
    return prompt(fixErrorSystem, sections, context, schemaBudget);
}

// The plan is sent as text rendered by ExplainTextRendering, not as JSON; each finding becomes a
// bullet tagged with its severity label.
QList<AIMessage> AIPrompts::explainPlan(const AIContext& context, int schemaBudget) {
    QStringList sections;
    if (context.statement)
        sections.append(fenced(QStringLiteral("Statement:"), *context.statement));
    if (context.plan)
        sections.append(QStringLiteral("Plan:\n") + ExplainTextRendering::render(*context.plan));
    if (const auto& verdict = context.verdict) {
        QStringList lines{QStringLiteral("Verdict: ") + verdict->headline};
        for (const Finding& finding : verdict->findings)
            lines.append(QStringLiteral("- [") + severityLabel(finding.severity) +
                         QStringLiteral("] ") + finding.sentence);
        sections.append(lines.join(lineFeed));
    }
    return prompt(explainPlanSystem, sections, context, schemaBudget);
}

QList<AIMessage> AIPrompts::draftSQL(const AIContext& context, int schemaBudget) {
    QStringList sections;
    if (context.request)
        sections.append(QStringLiteral("Request: ") + *context.request);
    return prompt(draftSQLSystem, sections, context, schemaBudget);
}

// Each message becomes a "[role]" line followed by its content, with messages separated by a blank
// line.
QString AIPrompts::serialized(const QList<AIMessage>& messages) {
    QStringList blocks;
    for (const AIMessage& message : messages)
        blocks.append(u'[' + AIMessage::rawValue(message.role) + QStringLiteral("]\n") +
                      message.content);
    return blocks.join(blankLine);
}

// Returns positions in schema.tables() of the tables the statement names, each at most once, in
// order of first mention. After each of from, join, into, update and truncate it reads one
// reference; after FROM it also follows a comma list. A schema-qualified name must match its
// lower-cased key exactly. A name that matches no table is left out but still advances the walk.
QList<int> AIPrompts::referencedTableIndices(const CompletionSchema& schema,
                                             const std::optional<QString>& statement) {
    QList<int> found;
    if (!statement)
        return found;
    const QList<SQLToken> tokens = SQLCompletionLexer::tokens(*statement);
    const qsizetype count = tokens.size();
    QSet<int> taken;

    // Reads one table reference at j; returns the position after it, or nothing when the
    // reference ends without a name (the walk resumes at the returned position then).
    struct Read {
        qsizetype next;
        bool named;
    };
    // ONLY and LATERAL are skipped. A "(" or any non-name gives named = false at the same
    // position, so the caller rescans from there; a subquery in FROM is then walked token by token
    // and its own FROM is found. Running out of tokens gives nullopt, which ends the whole walk.
    auto readReference = [&](qsizetype j) -> std::optional<Read> {
        while (j < count && (isWord(tokens[j], QLatin1StringView("only")) ||
                             isWord(tokens[j], QLatin1StringView("lateral"))))
            ++j;
        if (j >= count)
            return std::nullopt;
        const SQLToken& first = tokens[j];
        if (isSymbol(first, u'(') || !isName(first))
            return Read{j, false};
        const QString name = nameOf(first);
        std::optional<int> position;
        qsizetype next = j + 1;
        // A name, ".", name sequence is read as schema.table; a dot followed by anything else
        // leaves the first token to the bare-name lookup.
        if (j + 2 < count && isSymbol(tokens[j + 1], u'.') && isName(tokens[j + 2])) {
            const QString key = name.toLower() + u'.' + nameOf(tokens[j + 2]).toLower();
            if (auto it = schema.tableIndexByKey().find(key); it != schema.tableIndexByKey().end())
                position = *it;
            next = j + 3;
        } else if (auto it = schema.tableIndexesByName().find(name.toLower());
                   it != schema.tableIndexesByName().end() && !it->isEmpty()) {
            position = it->first();
            for (int candidate : *it)
                if (schema.tables()[candidate].schema == u"public") {
                    position = candidate;
                    break;
                }
        }
        if (position && !taken.contains(*position)) {
            taken.insert(*position);
            found.append(*position);
        }
        return Read{next, true};
    };

    static const QLatin1StringView intro[] = {
        QLatin1StringView("from"), QLatin1StringView("join"), QLatin1StringView("into"),
        QLatin1StringView("update"), QLatin1StringView("truncate")};
    qsizetype i = 0;
    while (i < count) {
        const SQLToken& token = tokens[i];
        const bool keyword = isIdentifier(token) &&
                             std::any_of(std::begin(intro), std::end(intro),
                                         [&](QLatin1StringView w) { return isWord(token, w); });
        if (!keyword) {
            ++i;
            continue;
        }
        const bool isFrom = isWord(token, QLatin1StringView("from"));
        std::optional<Read> read = readReference(i + 1);
        if (!read)
            break;
        // For JOIN, INTO, UPDATE and TRUNCATE, and for a FROM whose first item is unnamed, the
        // walk resumes right after that reference.
        if (!isFrom || !read->named) {
            i = read->next;
            continue;
        }
        // A FROM list: more references after commas, each perhaps with an alias.
        qsizetype p = read->next;
        bool ended = false;
        for (;;) {
            if (p < count && isWord(tokens[p], QLatin1StringView("as")))
                ++p;
            qsizetype nextReference = -1;
            if (p < count && isSymbol(tokens[p], u','))
                nextReference = p + 1;
            else if (p + 1 < count && isName(tokens[p]) && isSymbol(tokens[p + 1], u','))
                nextReference = p + 2;
            if (nextReference < 0)
                break;
            // A trailing comma at the end, or a reference that runs out of tokens, ends the whole
            // walk because nothing follows.
            if (nextReference >= count) {
                ended = true;
                break;
            }
            std::optional<Read> more = readReference(nextReference);
            if (!more) {
                ended = true;
                break;
            }
            p = more->next;
            // An unnamed item such as a subquery ends the list, and the outer walk rescans from
            // its "(".
            if (!more->named)
                break;
        }
        if (ended)
            break;
        i = p;
    }
    return found;
}

// indexes is taken by value so it can be sorted, case-sensitively, without changing the caller's
// list. Each column gets its own indented line with PRIMARY KEY, REFERENCES and enum labels
// appended, and index lines follow the closing parenthesis.
QString AIPrompts::renderTable(const CompletionSchema::Table& table, QStringList indexes) {
    QString text = table.schema + u'.' + table.name + QStringLiteral(" (");
    for (const CompletionSchema::Column& column : table.columns) {
        text += QStringLiteral("\n  ") + column.name + u' ' + column.typeName;
        if (column.isPrimaryKey)
            text += QStringLiteral(" PRIMARY KEY");
        if (const auto& fk = column.foreignKey)
            text += QStringLiteral(" REFERENCES ") + fk->schema + u'.' + fk->table + u'(' +
                    fk->column + u')';
        if (column.enumLabels)
            text += QStringLiteral(" -- enum: ") + column.enumLabels->join(QStringLiteral(", "));
    }
    text += QStringLiteral("\n)");
    indexes.sort();
    for (const QString& index : indexes)
        text += QStringLiteral("\n  index: ") + index;
    return text;
}

// Nothing is returned without a schema or with no tables. Referenced tables are always rendered,
// even past the budget. Foreign-key neighbours in both directions, then the rest, are added in
// code-point order of their keys until the first one that does not fit. The budget counts
// perceived characters of table text only, not the header or separators. E.g. with budget 1000 and
// referenced tables of 1200 characters, only the referenced tables appear.
std::optional<QString> AIPrompts::schemaSection(const AIContext& context, int budget) {
    if (!context.schema || context.schema->tables().isEmpty())
        return std::nullopt;
    const CompletionSchema& schema = *context.schema;
    const QList<CompletionSchema::Table>& tables = schema.tables();
    const QList<int> referenced = referencedTableIndices(schema, context.statement);

    // Seeding placed with the referenced tables keeps neighbours and rest from repeating them; a
    // table linked to two referenced tables is added once.
    QSet<int> placed(referenced.begin(), referenced.end());
    QList<int> neighbours;
    for (int r : referenced) {
        for (const CompletionSchema::FKEdge& edge : schema.fkEdgesFrom().value(r))
            if (!placed.contains(edge.toTable)) {
                placed.insert(edge.toTable);
                neighbours.append(edge.toTable);
            }
        for (const CompletionSchema::FKEdge& edge : schema.fkEdgesTo().value(r))
            if (!placed.contains(edge.fromTable)) {
                placed.insert(edge.fromTable);
                neighbours.append(edge.fromTable);
            }
    }
    // Keys are built once per table, so the comparator does no lower-casing or normalisation per
    // comparison.
    std::vector<QString> keys(tables.size());
    for (qsizetype i = 0; i < tables.size(); ++i)
        keys[i] = sortKey(tables[i]);
    auto byKey = [&](int a, int b) { return codePointLess(keys[a], keys[b]); };
    // A stable sort keeps equal keys in discovery order.
    std::stable_sort(neighbours.begin(), neighbours.end(), byKey);
    QList<int> rest;
    for (int i = 0; i < tables.size(); ++i)
        if (!placed.contains(i))
            rest.append(i);
    std::stable_sort(rest.begin(), rest.end(), byKey);

    auto render = [&](int position) {
        const CompletionSchema::Table& table = tables[position];
        return renderTable(table, context.indexDefinitions.value(tableKey(table)));
    };
    QStringList lines;
    qsizetype used = 0;
    for (int position : referenced) {
        lines.append(render(position));
        used += perceivedLength(lines.last());
    }
    bool full = false;
    for (const QList<int>* group : {&neighbours, &rest}) {
        for (int position : *group) {
            QString text = render(position);
            const qsizetype length = perceivedLength(text);
            // Stopping here leaves out every later table of both groups, even shorter ones that
            // would still fit.
            if (used + length > budget) {
                full = true;
                break;
            }
            used += length;
            lines.append(std::move(text));
        }
        if (full)
            break;
    }
    const QString header = context.databaseName ? QStringLiteral("Schema (database ") +
                                                      *context.databaseName + QStringLiteral("):")
                                                : QStringLiteral("Schema:");
    return header + lineFeed + lines.join(lineFeed);
}

} // namespace vorn
