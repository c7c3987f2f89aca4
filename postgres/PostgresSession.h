#pragma once

#include "postgres/ConnectionSettings.h"
#include "postgres/DatabaseSession.h"

#include <QFuture>
#include <QMutex>

#include <functional>
#include <memory>
#include <optional>

namespace vorn {

class NoticeCollector;
class PGConnection;

// A read-only agent query's result, cut to its row cap.
struct ReadOnlyQueryResult {
    QueryResult result;
    bool truncated = false; // more rows than the cap arrived
    // Set when the precheck refused the query, which then did not run: the refusal's text.
    std::optional<QString> refusal;
};

// Statements run inside a read-only query's transaction before the query itself (after its
// timeout is set), and the verdict, asked after each of them with the results so far: a refusal
// text stops there and keeps the query from running.
struct ReadOnlyPrecheck {
    QStringList statements;
    std::function<std::optional<QString>(const QList<QueryResult>&)> verdict;
};

// One connection to one PostgreSQL database over libpq. Its work runs one operation at a time on
// its own thread, in the order the operations were called; callers on any thread with an event
// loop await the results. Cancelling goes around that queue, over a connection of its own.
class PostgresSession final : public DatabaseSession {
public:
    // overrideEndpoint: where to dial instead of the profile's host and port (an SSH tunnel's
    // local end); certificates are still checked against the profile's host.
    PostgresSession(ConnectionConfig config, std::optional<QString> password,
                    std::optional<Endpoint> overrideEndpoint = std::nullopt);
    // Stops what runs and closes the connection.
    ~PostgresSession() override;
    PostgresSession(const PostgresSession&) = delete;
    PostgresSession& operator=(const PostgresSession&) = delete;

    const ConnectionConfig& config() const { return m_config; }

    ConnectionStatus status() const override;
    TransactionState transactionState() const override;
    PGTypeMap typeMap() const override;
    std::optional<ServerCapabilities> capabilities() const override;
    std::optional<qint64> backendPID() const;

    // A second connect while one is under way awaits that one and shares its outcome; a connect
    // overtaken by disconnect ends disconnected and fails.
    QCoro::Task<SessionResult<Done>> connect() override;
    // Ends whatever runs or waits to run, then closes the connection. Never fails.
    QCoro::Task<void> disconnect() override;
    // Called, on the session's thread, once per loss of a connected link; must return quickly.
    void setOnConnectionLost(std::function<void()> callback);

    using DatabaseSession::execute;
    QCoro::Task<SessionResult<QueryResult>> execute(QString sql, SQLParameters parameters,
                                                    qint64 rowLimit) override;

    // Guarded operations. Each runs its statements as one unit: no other caller's statement runs
    // between them.

    // A row edit that must affect exactly `affectedRows` rows (a tag without a count passes).
    // Idle: BEGIN, the edit, COMMIT, or ROLLBACK and the "VORN0" error. Inside the user's
    // transaction the edit runs under a savepoint that a wrong count rolls back.
    QCoro::Task<SessionResult<Done>> executeExpecting(QString sql, SQLParameters parameters,
                                                      qint64 affectedRows);
    // Runs an EXPLAIN and returns its plan text; wrapped, inside a transaction or savepoint that
    // is always rolled back, so EXPLAIN ANALYZE of a change leaves nothing behind.
    QCoro::Task<SessionResult<QString>> explain(QString sql, bool wrapInTransaction);
    // Makes every later transaction of this connection read-only.
    QCoro::Task<SessionResult<Done>> enableReadOnlyDefault();
    // An agent's query: READ ONLY transaction, server statement timeout, at most rowCap rows,
    // always rolled back. Any of its statements still running a little after the timeout is
    // cancelled from here, and the link given up if even that gets no answer. A precheck runs in
    // the same transaction first; an error of one of its statements is the call's error.
    QCoro::Task<SessionResult<ReadOnlyQueryResult>>
    runReadOnlyQuery(QString sql, qint64 statementTimeoutMs, qint64 rowCap,
                     std::optional<ReadOnlyPrecheck> precheck = std::nullopt);

    // Asks the server, over a short-lived second connection, to cancel the running statement.
    QCoro::Task<SessionResult<Done>> cancelCurrentQuery() override;

    // The number of connections opened by this process so far (each gets the next number).
    static qint64 connectionCount();
    // The statement that reads the type map from a server of this version number. Servers before
    // 14 have no multiranges, and their pg_range has no column for them.
    static QByteArray typeMapSQL(qint64 serverVersionNumber);

private:
    struct Shared;
    class Worker;

    ConnectionConfig m_config;
    std::optional<QString> m_password;
    std::optional<Endpoint> m_overrideEndpoint;
    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<Worker> m_worker;

    QMutex m_connectLock;
    std::optional<QFuture<SessionResult<Done>>> m_connectInFlight;
};

} // namespace vorn
