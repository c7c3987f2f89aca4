#include "data/mcp/MCPQueryGuard.h"

#include "data/sql/ExplainSQL.h"
#include "data/sql/SQLScanning.h"
#include "data/sql/SQLStripper.h"
#include "data/sql/StatementSplitter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <iterator>
#include <utility>

namespace vorn {
namespace {

using namespace Qt::StringLiterals;

// Functions with effects that a read-only, rolled-back transaction does not undo (signals, files,
// session locks, WAL, replication state, settings, transaction ids, the OID counter, index pages,
// statistics), or that run SQL given as text where no name check can see it.
//
// Source: the functions of pg_catalog on PostgreSQL 15,
//   SELECT proname, provolatile FROM pg_proc
//    WHERE pronamespace = 'pg_catalog'::regnamespace AND provolatile <> 'i' ORDER BY 1;
// read one by one for those that write pages, WAL, counters or files, or signal processes, and
// that the server does not already refuse inside a READ ONLY transaction (txid_current and
// pg_current_xact_id are STABLE, yet assign a transaction id); and the functions of that kind
// that PostgreSQL 16, 17 and 18 added, from their release notes (pg_log_standby_snapshot,
// pg_sync_replication_slots, the statistics import and clear functions).
constexpr QLatin1StringView deniedNames[] = {
    "txid_current"_L1,              // assigns (burns) a transaction id
    "pg_current_xact_id"_L1,        // the same
    "pg_nextoid"_L1,                // advances the OID counter
    "brin_summarize_new_values"_L1, // writes index pages
    "brin_summarize_range"_L1,
    "brin_desummarize_range"_L1,
    "gin_clean_pending_list"_L1, // flushes the pending list into the index
    "pg_export_snapshot"_L1,     // writes a snapshot file
    "pg_stat_force_next_flush"_L1,
    "pg_rotate_logfile_old"_L1,
    "pg_stop_making_pinned_objects"_L1,
    "pg_extension_config_dump"_L1, // writes pg_extension
    "pg_sync_replication_slots"_L1,
    "pg_terminate_backend"_L1,
    "pg_cancel_backend"_L1,
    "set_config"_L1,
    "pg_notify"_L1,
    "pg_reload_conf"_L1,
    "pg_rotate_logfile"_L1,
    "pg_switch_wal"_L1,
    "pg_switch_xlog"_L1,
    "pg_promote"_L1,
    "pg_stat_file"_L1,
    "pg_log_backend_memory_contexts"_L1,
    "pg_import_system_collations"_L1,
    "pg_start_backup"_L1,
    "pg_stop_backup"_L1,
    "pg_backup_start"_L1,
    "pg_backup_stop"_L1,
    "pg_drop_replication_slot"_L1,
    "pg_replication_slot_advance"_L1,
    "pg_logdir_ls"_L1,
    "pg_logfile_rotate"_L1,
    "pg_stat_statements_reset"_L1,
    "loread"_L1,
    "lowrite"_L1,
    "ts_stat"_L1,
    "ts_rewrite"_L1,
};

constexpr QLatin1StringView deniedPrefixes[] = {
    "pg_advisory"_L1,     "pg_try_advisory"_L1, "lo_"_L1,         "dblink"_L1,
    "pg_read_"_L1,        "pg_ls_"_L1,          "pg_file_"_L1,    "pg_replication_origin"_L1,
    "pg_create_"_L1,      "pg_copy_"_L1,        "pg_logical_"_L1, "pg_wal_replay_"_L1,
    "pg_stat_reset"_L1,   "pg_background"_L1,
    "pg_log_"_L1, // pg_log_backend_memory_contexts signals, pg_log_standby_snapshot writes WAL
    "binary_upgrade_"_L1, // set the next OIDs and the like
    "pg_restore_"_L1, // pg_restore_relation_stats and pg_restore_attribute_stats write statistics
    "pg_clear_"_L1,   // pg_clear_relation_stats, pg_clear_attribute_stats
    "pg_set_"_L1,     // pg_set_relation_stats, pg_set_attribute_stats
};

// query_to_xml, table_to_xmlschema, cursor_to_xml and the rest run queries of their own.
constexpr QLatin1StringView deniedInfix = "_to_xml"_L1;

bool isWordCharacter(char32_t c) {
    return c == U'_' || QChar::isLetterOrNumber(c);
}

bool isDigit(char32_t c) {
    return c >= U'0' && c <= U'9';
}

char32_t codePointAt(const QString& text, qsizetype i, qsizetype& width) {
    const QChar c = text[i];
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        width = 2;
        return QChar::surrogateToUcs4(c, text[i + 1]);
    }
    width = 1;
    return c.unicode();
}

QList<char32_t> codePoints(const QString& text) {
    QList<char32_t> out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        qsizetype width = 1;
        out.append(codePointAt(text, i, width));
        i += width;
    }
    return out;
}

// Every quoted identifier of stripped code dropped; a semicolon inside one is no boundary.
QString withoutQuotedIdentifiers(const QString& code) {
    QString out;
    out.reserve(code.size());
    bool inside = false;
    for (const QChar c : code) {
        if (c == u'"') {
            inside = !inside;
            out += u' ';
        } else if (!inside) {
            out += c;
        }
    }
    return out;
}

// The server ends a statement at every semicolon outside literals, comments and quoted
// identifiers, whatever parentheses surround it: only blanks may follow the first one.
bool holdsMoreThanOneStatement(const QString& sql) {
    const QString code = withoutQuotedIdentifiers(SQLStripper::strippingLiteralsAndComments(sql));
    const qsizetype semicolon = code.indexOf(u';');
    if (semicolon < 0)
        return false;
    for (qsizetype i = semicolon + 1; i < code.size(); ++i)
        if (!code[i].isSpace() && code[i] != u';')
            return true;
    return false;
}

bool anyNodeIs(const QJsonObject& plan, const QStringList& nodeTypes) {
    if (nodeTypes.contains(plan.value("Node Type"_L1).toString()))
        return true;
    const QJsonArray children = plan.value("Plans"_L1).toArray();
    return std::any_of(children.begin(), children.end(), [&](const QJsonValue& child) {
        return anyNodeIs(child.toObject(), nodeTypes);
    });
}

} // namespace

std::optional<MCPQueryGuard::Rejection> MCPQueryGuard::validate(const QString& sql) {
    using Kind = Rejection::Kind;
    if (sql.size() > maxStatementLength)
        return Rejection::of(Kind::tooLong);
    if (auto hazard = lexerHazard(sql))
        return hazard;
    if (hasUnicodeEscapeSyntax(sql))
        return Rejection::of(Kind::unsupportedSyntax);
    if (StatementSplitter::split(sql).size() != 1 || holdsMoreThanOneStatement(sql))
        return Rejection::of(Kind::notSingleStatement);
    if (ExplainSQL::classify(sql) != ExplainSQL::StatementClass::select)
        return Rejection::of(Kind::notReadOnly);
    if (auto name = deniedFunction(sql))
        return Rejection::denied(*name);
    return std::nullopt;
}

std::optional<MCPQueryGuard::Rejection> MCPQueryGuard::lexerHazard(const QString& sql) {
    // Runs are counted in the raw text, literals included: a long run inside a literal is rare,
    // and the count then never depends on where this reading and the server's disagree.
    static constexpr QStringView operatorCharacters = u"~!@#^&|`?+-*/%<>=";
    qsizetype run = 0;
    for (const QChar c : sql) {
        run = operatorCharacters.contains(c) ? run + 1 : 0;
        if (run > maxOperatorRun)
            return Rejection::of(Rejection::Kind::longOperatorRun);
    }
    using SQLScanning::Token;
    SQLScanning::ServerScanner scanner(sql);
    Token token;
    while (scanner.next(token)) {
        if (token.kind != Token::Kind::blockComment)
            continue;
        int depth = 0;
        for (qsizetype i = token.begin; i + 1 < token.end; ++i) {
            if (sql[i] == u'/' && sql[i + 1] == u'*') {
                if (++depth > maxCommentDepth)
                    return Rejection::of(Rejection::Kind::nestedComments);
                ++i;
            } else if (sql[i] == u'*' && sql[i + 1] == u'/') {
                --depth;
                ++i;
            }
        }
    }
    return std::nullopt;
}

bool MCPQueryGuard::hasUnicodeEscapeSyntax(const QString& sql) {
    // Code points, not grapheme clusters: a quote carrying a combining mark still opens a literal
    // for the server.
    const QList<char32_t> c = codePoints(sql);
    for (qsizetype i = 1; i + 1 < c.size(); ++i) {
        if (c[i] != U'&' || (c[i - 1] != U'u' && c[i - 1] != U'U'))
            continue;
        if (c[i + 1] != U'\'' && c[i + 1] != U'"')
            continue;
        // The "u" is no opener when it ends a name; a run that starts with a digit is a number
        // followed by the opener as far as the server's lexer is concerned.
        qsizetype start = i - 1;
        while (start > 0 && isWordCharacter(c[start - 1]))
            --start;
        if (start == i - 1 || isDigit(c[start]))
            return true;
    }
    return false;
}

std::optional<QString> MCPQueryGuard::deniedFunction(const QString& sql) {
    QString code = SQLStripper::strippingLiteralsAndComments(sql);
    code.replace(u'"', u' ');
    code = code.toLower();

    const auto previousNonSpace = [&](qsizetype i) -> QChar {
        while (i > 0 && code[i - 1].isSpace())
            --i;
        return i > 0 ? code[i - 1] : QChar();
    };
    const auto nextNonSpace = [&](qsizetype i) -> QChar {
        while (i < code.size() && code[i].isSpace())
            ++i;
        return i < code.size() ? code[i] : QChar();
    };

    for (qsizetype i = 0; i < code.size();) {
        qsizetype width = 1;
        if (!isWordCharacter(codePointAt(code, i, width))) {
            i += width;
            continue;
        }
        const qsizetype start = i;
        // Where a digit is followed by a letter, the server may read a number and then a name.
        QList<qsizetype> nameStarts{start};
        char32_t previous = 0;
        while (i < code.size()) {
            const char32_t c = codePointAt(code, i, width);
            if (!isWordCharacter(c))
                break;
            if (isDigit(previous) && !isDigit(c))
                nameStarts.append(i);
            previous = c;
            i += width;
        }
        const bool called = nextNonSpace(i) == u'(' || previousNonSpace(start) == u'.';
        if (!called)
            continue;
        for (const qsizetype nameStart : nameStarts) {
            const QString word = code.mid(nameStart, i - nameStart);
            if (isDenied(word))
                return word;
        }
    }
    return std::nullopt;
}

bool MCPQueryGuard::isDenied(const QString& name) {
    const auto equal = [&](QLatin1StringView denied) { return name == denied; };
    const auto prefix = [&](QLatin1StringView denied) { return name.startsWith(denied); };
    return std::any_of(std::begin(deniedNames), std::end(deniedNames), equal) ||
           std::any_of(std::begin(deniedPrefixes), std::end(deniedPrefixes), prefix) ||
           name.contains(deniedInfix);
}

QString MCPQueryGuard::userDescription(const Rejection& rejection) {
    switch (rejection.kind) {
    case Rejection::Kind::deniedFunction:
        return u"The function "_s + rejection.functionName +
               u"(\u2026) is not permitted on the read-only MCP session."_s;
    case Rejection::Kind::unsupportedSyntax:
        return u"Unicode-escaped identifiers or strings (U&\"\u2026\") are not supported on the "
               u"MCP session."_s;
    case Rejection::Kind::notSingleStatement:
        return u"Only a single statement may be run; multiple statements were provided."_s;
    case Rejection::Kind::notReadOnly:
        return u"Only read-only SELECT-like statements are allowed."_s;
    case Rejection::Kind::tooLong:
        return u"The statement is longer than %1 characters, the most the MCP session accepts."_s
            .arg(maxStatementLength);
    case Rejection::Kind::nestedComments:
        return u"Comments nested more than %1 deep are not supported on the MCP session."_s.arg(
            maxCommentDepth);
    case Rejection::Kind::longOperatorRun:
        return u"Runs of more than %1 operator characters (such as + - * / < > =) are not "
               u"supported on the MCP session."_s.arg(maxOperatorRun);
    case Rejection::Kind::planTooLarge:
        return u"The statement's plan is too large to be checked on the MCP session."_s;
    case Rejection::Kind::nonStandardStrings:
        return u"The server reads backslashes in plain string literals "
               u"(standard_conforming_strings is off); queries are not run on the MCP session."_s;
    }
    return {};
}

QStringList MCPQueryGuard::serverCheckStatements(const QString& sql) {
    return {u"SHOW standard_conforming_strings"_s, functionCheckStatement(catalogNames(sql)),
            u"EXPLAIN (FORMAT JSON) "_s + sql};
}

MCPQueryGuard::CatalogNames MCPQueryGuard::catalogNames(const QString& sql) {
    using SQLScanning::Token;
    struct Word {
        QString name;
        qsizetype previous; // the index of the token before, -1 at the start
    };
    QList<Token> tokens;
    SQLScanning::ServerScanner scanner(sql);
    Token token;
    while (scanner.next(token))
        if (token.kind != Token::Kind::space && token.kind != Token::Kind::lineComment &&
            token.kind != Token::Kind::blockComment)
            tokens.append(token);

    static constexpr QStringView operatorCharacters = u"~!@#^&|`?+-*/%<>=";
    const auto text = [&](const Token& t) { return sql.mid(t.begin, t.end - t.begin); };
    const auto isSymbol = [&](qsizetype i, QChar c) {
        return i >= 0 && i < tokens.size() && tokens[i].kind == Token::Kind::symbol &&
               sql[tokens[i].begin] == c;
    };
    CatalogNames names;
    QString run;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (t.kind == Token::Kind::symbol && operatorCharacters.contains(sql[t.begin])) {
            run += sql[t.begin];
            continue;
        }
        if (!run.isEmpty())
            names.operators.append(std::exchange(run, {}));
        QString name;
        if (t.kind == Token::Kind::identifier)
            name = text(t).toLower();
        else if (t.kind == Token::Kind::quotedIdentifier && t.terminated)
            name = text(t).mid(1, t.end - t.begin - 2).replace(u"\"\""_s, u"\""_s).toLower();
        else
            continue;
        if (name.isEmpty() || name.contains(QChar(0)))
            continue;
        if (!names.named.contains(name))
            names.named.append(name);
        if ((isSymbol(i + 1, u'(') || isSymbol(i - 1, u'.')) && !names.called.contains(name))
            names.called.append(name);
    }
    if (!run.isEmpty())
        names.operators.append(run);
    names.operators.removeDuplicates();
    return names;
}

namespace {

// An array of text literals; run only after the server confirmed standard_conforming_strings,
// so a doubled quote is the only escape.
QString textArray(const QStringList& values) {
    QString out = u"ARRAY["_s;
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i > 0)
            out += u',';
        out += u'\'' + QString(values[i]).replace(u'\'', u"''"_s) + u'\'';
    }
    return out + u"]::text[]"_s;
}

} // namespace

QString MCPQueryGuard::functionCheckStatement(const CatalogNames& names) {
    // Views read the relations and call the functions and operators their rewrite rule depends
    // on; a table's row security policies do the same for every read of it. Materialized views
    // are read, not run, so their rules are not followed. The server records no dependency on a
    // built-in function, so the definitions of the views and policies reached come back too, for
    // the refused built-ins to be looked for in their text.
    return uR"(WITH RECURSIVE
uses(rel, classid, objid) AS (
  SELECT w.ev_class, 'pg_rewrite'::regclass::oid, w.oid
    FROM pg_rewrite w JOIN pg_class v ON v.oid = w.ev_class WHERE v.relkind = 'v'
  UNION ALL
  SELECT p.polrelid, 'pg_policy'::regclass::oid, p.oid FROM pg_policy p
),
rels(oid) AS (
  SELECT c.oid FROM pg_class c WHERE lower(c.relname) = ANY(%1)
  UNION
  SELECT d.refobjid FROM rels r JOIN uses u ON u.rel = r.oid
    JOIN pg_depend d ON d.classid = u.classid AND d.objid = u.objid
   WHERE d.refclassid = 'pg_class'::regclass
),
reached(classid, objid) AS (SELECT u.classid, u.objid FROM uses u JOIN rels r ON r.oid = u.rel),
funcs(oid) AS (
  SELECT p.oid FROM pg_proc p WHERE lower(p.proname) = ANY(%2)
  UNION
  SELECT o.oprcode::oid FROM pg_operator o
   WHERE EXISTS (SELECT 1 FROM unnest(%3) AS run(text) WHERE strpos(run.text, o.oprname) > 0)
  UNION
  SELECT c.castfunc FROM pg_cast c JOIN pg_type t ON t.oid = c.casttarget
   WHERE c.castfunc <> 0 AND lower(t.typname) = ANY(%1)
  UNION
  SELECT d.refobjid FROM reached x
    JOIN pg_depend d ON d.classid = x.classid AND d.objid = x.objid
   WHERE d.refclassid = 'pg_proc'::regclass
  UNION
  SELECT o.oprcode::oid FROM reached x
    JOIN pg_depend d ON d.classid = x.classid AND d.objid = x.objid
    JOIN pg_operator o ON o.oid = d.refobjid
   WHERE d.refclassid = 'pg_operator'::regclass
)
SELECT 'function', n.nspname::text, p.proname::text,
       (n.nspname = 'pg_catalog' OR (p.provolatile <> 'v' AND (n.nspname = 'information_schema'
         OR EXISTS (SELECT 1 FROM pg_depend e
                     WHERE e.classid = 'pg_proc'::regclass AND e.objid = p.oid
                       AND e.refclassid = 'pg_extension'::regclass AND e.deptype = 'e'))))::text
  FROM funcs f JOIN pg_proc p ON p.oid = f.oid JOIN pg_namespace n ON n.oid = p.pronamespace
UNION ALL
SELECT 'view', n.nspname::text, c.relname::text, pg_get_viewdef(c.oid)
  FROM rels r JOIN pg_class c ON c.oid = r.oid JOIN pg_namespace n ON n.oid = c.relnamespace
 WHERE c.relkind = 'v'
UNION ALL
SELECT 'policy', n.nspname::text, c.relname::text,
       concat_ws(' ', pg_get_expr(p.polqual, p.polrelid), pg_get_expr(p.polwithcheck, p.polrelid))
  FROM rels r JOIN pg_policy p ON p.polrelid = r.oid JOIN pg_class c ON c.oid = r.oid
  JOIN pg_namespace n ON n.oid = c.relnamespace
 ORDER BY 1, 4, 2, 3)"_s.arg(textArray(names.named), textArray(names.called),
                             textArray(names.operators));
}

std::optional<MCPQueryGuard::Rejection>
MCPQueryGuard::serverCheck(const QList<QueryResult>& results) {
    const auto cell = [&](qsizetype index, qsizetype row, qsizetype column) -> QString {
        if (index >= results.size() || row >= results[index].rows.size() ||
            column >= results[index].rows[row].values.size())
            return {};
        return results[index].rows[row].values[column].displayText();
    };
    if (cell(0, 0, 0) != "on"_L1)
        return Rejection::of(Rejection::Kind::nonStandardStrings);
    if (results.size() < 2)
        return std::nullopt; // the functions are still to come
    for (qsizetype row = 0; row < results[1].rows.size(); ++row) {
        const QString kind = cell(1, row, 0);
        const QString schema = cell(1, row, 1);
        const QString name = cell(1, row, 2);
        if (kind == "function"_L1) {
            if (cell(1, row, 3) != "true"_L1 || isDenied(name.toLower()))
                return Rejection::denied(schema == "pg_catalog"_L1 ? name : schema + u'.' + name);
        } else if (auto denied = deniedFunction(cell(1, row, 3))) {
            return Rejection::denied(*denied); // a view's or a policy's definition calls it
        }
    }
    if (results.size() < 3)
        return std::nullopt; // the plan is still to come
    if (results[2].truncated)
        return Rejection::of(Rejection::Kind::planTooLarge);
    QString plan;
    for (const ResultRow& row : results[2].rows)
        for (const PGValue& value : row.values)
            plan += value.displayText();
    if (!isPlainReadPlan(plan))
        return Rejection::of(Rejection::Kind::notReadOnly);
    return std::nullopt;
}

bool MCPQueryGuard::isPlainReadPlan(const QString& explainJSON) {
    const QJsonDocument document = QJsonDocument::fromJson(explainJSON.toUtf8());
    QJsonArray statements;
    if (document.isArray())
        statements = document.array();
    else if (document.isObject())
        statements.append(document.object());
    if (statements.isEmpty())
        return false;
    static const QStringList writing{u"ModifyTable"_s, u"LockRows"_s};
    for (const QJsonValue& statement : statements) {
        const QJsonValue plan = statement.toObject().value("Plan"_L1);
        if (!plan.isObject() || anyNodeIs(plan.toObject(), writing))
            return false;
    }
    return true;
}

} // namespace vorn
