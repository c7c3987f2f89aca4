#pragma once

#include "core/QueryResult.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace vorn {

// Screens the SQL of an agent's "query" tool call: exactly one plain read, no Unicode escapes, no
// function with effects beyond the statement. The text is lexed as the server lexes it, so what
// the guard checks is what the server would run. Pure.
struct MCPQueryGuard {
    struct Rejection {
        enum class Kind {
            deniedFunction,     // the statement calls a refused function (functionName)
            unsupportedSyntax,  // the Unicode-escape form of a string or identifier
            notSingleStatement, // no statement, or more than one
            notReadOnly,        // not a query, or the server plans it as more than a read
            nonStandardStrings, // the server reads backslashes in plain literals
            tooLong,            // more text than the session accepts
            nestedComments,     // comments nested deeper than the session accepts
            longOperatorRun,    // a run of operator characters longer than the session accepts
            planTooLarge,       // the plan the server check reads is larger than it keeps
        };

        Kind kind = Kind::notReadOnly;
        QString functionName; // deniedFunction only: the name as found, lower-cased

        static Rejection denied(QString name) { return {Kind::deniedFunction, std::move(name)}; }
        static Rejection of(Kind kind) { return {kind, {}}; }

        bool operator==(const Rejection&) const = default;
    };

    // The server's lexer spends time quadratic in the length of a run of operator characters
    // (nested comment openers among them) without checking for interrupts, so such text is
    // refused before it is sent, as is any text longer than the session accepts.
    static constexpr qsizetype maxStatementLength = 100000;
    static constexpr int maxCommentDepth = 16;
    static constexpr qsizetype maxOperatorRun = 256;

    // The first rejection that applies to the text, or nothing when it may run.
    static std::optional<Rejection> validate(const QString& sql);

    // Whether the text holds a U&' or U&" opener anywhere, quoting and comments ignored.
    static bool hasUnicodeEscapeSyntax(const QString& sql);

    // The first refused function the statement calls (by name followed by "(", or in attribute
    // notation after "."), lower-cased; nothing when it calls none.
    static std::optional<QString> deniedFunction(const QString& sql);

    // The text shown to the agent for a rejection.
    static QString userDescription(const Rejection& rejection);

    // Statements to run inside the read-only transaction before a validated statement, and the
    // verdict on the results of the first n of them: the server must read plain literals as the
    // guard does; every function the statement may call, by name or through the views (and their
    // views, and the row security policies of the tables they read) it may read, must be a
    // built-in that is not refused, or a function of an installed extension that is not
    // VOLATILE; and the server must plan the statement as a plain query (no ModifyTable, no
    // LockRows). The functions are checked before the statement is planned, because planning
    // evaluates STABLE functions. An EXPLAIN that fails is a server error, reported as such.
    static QStringList serverCheckStatements(const QString& sql);
    static std::optional<Rejection> serverCheck(const QList<QueryResult>& results);

    // The names in a statement that the function check looks up in the catalogs. Over-inclusive
    // on purpose: names are matched in every schema, without regard to argument types.
    struct CatalogNames {
        QStringList called;    // lower-cased names before "(" or after "." (attribute notation)
        QStringList named;     // every lower-cased name: relations and cast target types
        QStringList operators; // runs of operator characters, as written
    };
    static CatalogNames catalogNames(const QString& sql);
    // The catalog statement for these names: rows of kind "function" (schema, name, whether the
    // session may call it; refused ones first), then "policy" and "view" (schema, table or view
    // name, definition) for the row policies and views reached.
    static QString functionCheckStatement(const CatalogNames& names);

    // The verdict on one EXPLAIN (FORMAT JSON) document alone.
    static bool isPlainReadPlan(const QString& explainJSON);

    // Whether one lower-case built-in function name is refused.
    static bool isDenied(const QString& name);

private:
    static std::optional<Rejection> lexerHazard(const QString& sql);
};

} // namespace vorn
