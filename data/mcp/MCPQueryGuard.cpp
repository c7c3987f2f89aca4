#include "data/mcp/MCPQueryGuard.h"

#include "data/sql/ExplainSQL.h"
#include "data/sql/SQLStripper.h"
#include "data/sql/StatementSplitter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <iterator>

namespace vorn {
namespace {

using namespace Qt::StringLiterals;

// Functions with effects that a read-only, rolled-back transaction does not undo (signals, files,
// session locks, WAL, replication state, settings), or that run SQL given as text where no name
// check can see it.
constexpr QLatin1StringView deniedNames[] = {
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
    "pg_advisory"_L1,   "pg_try_advisory"_L1, "lo_"_L1,         "dblink"_L1,
    "pg_read_"_L1,      "pg_ls_"_L1,          "pg_file_"_L1,    "pg_replication_origin"_L1,
    "pg_create_"_L1,    "pg_copy_"_L1,        "pg_logical_"_L1, "pg_wal_replay_"_L1,
    "pg_stat_reset"_L1, "pg_background"_L1,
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
    case Rejection::Kind::nonStandardStrings:
        return u"The server reads backslashes in plain string literals "
               u"(standard_conforming_strings is off); queries are not run on the MCP session."_s;
    }
    return {};
}

QStringList MCPQueryGuard::serverCheckStatements(const QString& sql) {
    return {u"SHOW standard_conforming_strings"_s, u"EXPLAIN (FORMAT JSON) "_s + sql};
}

std::optional<MCPQueryGuard::Rejection>
MCPQueryGuard::serverCheck(const QList<QueryResult>& results) {
    const auto firstCell = [&](qsizetype index) -> QString {
        if (index >= results.size() || results[index].rows.isEmpty() ||
            results[index].rows.front().values.isEmpty())
            return {};
        return results[index].rows.front().values.front().displayText();
    };
    if (firstCell(0) != "on"_L1)
        return Rejection::of(Rejection::Kind::nonStandardStrings);
    if (results.size() < 2)
        return std::nullopt; // the plan is still to come
    QString plan;
    for (const ResultRow& row : results[1].rows)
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
