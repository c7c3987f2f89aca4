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
        };

        Kind kind = Kind::notReadOnly;
        QString functionName; // deniedFunction only: the name as found, lower-cased

        static Rejection denied(QString name) { return {Kind::deniedFunction, std::move(name)}; }
        static Rejection of(Kind kind) { return {kind, {}}; }

        bool operator==(const Rejection&) const = default;
    };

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
    // guard does, and must plan the statement as a plain query (no ModifyTable, no LockRows). An
    // EXPLAIN that fails is a server error, reported as such.
    static QStringList serverCheckStatements(const QString& sql);
    static std::optional<Rejection> serverCheck(const QList<QueryResult>& results);

    // The verdict on one EXPLAIN (FORMAT JSON) document alone.
    static bool isPlainReadPlan(const QString& explainJSON);

private:
    static bool isDenied(const QString& name);
};

} // namespace vorn
