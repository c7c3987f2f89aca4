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
struct InterruptToken;

// A read-only agent query's result, cut to its row cap.
struct ReadOnlyQueryResult {
    QueryResult result;
    bool truncated = false; // more rows than the cap arrived
    // Set when the precheck refused the query, which then did not run: the refusal's text.
    std::optional<QString> refusal;
};

// How much of a read-only query's result is kept: past `bytes` of kept values the rest of the
// statement is cancelled and the result marked truncated; a value longer than `cellBytes` is
// kept only up to there. Negative: no bound.
struct ResultBudget {
    qint64 bytes = -1;
    qint64 cellBytes = -1;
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
// loop await the results. Cancelling goes around that queue, as the protocol's cancel request for
// this connection.
class PostgresSession final : public DatabaseSession {
    class Worker;

public:
    // overrideEndpoint: where to dial instead of the profile's host and port (an SSH tunnel's
    // local end); certificates are still checked against the profile's host.
    PostgresSession(ConnectionConfig config, std::optional<QString> password,
                    std::optional<Endpoint> overrideEndpoint = std::nullopt);
    // Stops what runs and closes the connection.
    ~PostgresSession() override;
    PostgresSession(const PostgresSession&) = delete;
    PostgresSession& operator=(const PostgresSession&) = delete;

    const ConnectionConfig& config() const { return config_; }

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
    // For a link carried by something the session cannot see into, such as an SSH tunnel:
    // asked, on the session's thread, when the link drops. A text (a sentence without its
    // period) says what closed it; the lost status and the failed statement then give it
    // instead of blaming the server. Must return quickly.
    void setLinkLossReason(std::function<std::optional<QString>()> reason);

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
    // the same transaction first; an error of one of its statements is the call's error. The
    // budget bounds what is kept of every statement's result (a cut result is marked truncated).
    QCoro::Task<SessionResult<ReadOnlyQueryResult>>
    runReadOnlyQuery(QString sql, qint64 statementTimeoutMs, qint64 rowCap,
                     std::optional<ReadOnlyPrecheck> precheck = std::nullopt,
                     ResultBudget budget = {});

    // The statements of an exclusive unit's body (runExclusive). Used only inside the body, on
    // the session's thread; none of them opens or ends a transaction of its own.
    class ExclusiveUnit {
    public:
        // The unit runs under a savepoint inside the caller's open transaction (not in a
        // transaction of its own): a failure takes back only the unit's work.
        bool insideTransaction() const { return insideTransaction_; }

        SessionResult<QueryResult> execute(const QString& sql, const SQLParameters& parameters = {},
                                           qint64 rowLimit = DatabaseSession::noRowLimit);
        // A statement that must affect exactly `affectedRows` rows (a tag without a count
        // passes); otherwise the "VORN0" error, as executeExpecting gives it.
        SessionResult<Done> executeExpecting(const QString& sql, const SQLParameters& parameters,
                                             qint64 affectedRows);

        // Runs a COPY … TO STDOUT and hands `onRow` each row as the server wrote it (COPY's text
        // form, line end included). False from `onRow` stops the copy: the rest is cancelled and
        // dropped, and the statement counts as done. The result's affectedRows is the count the
        // server copied.
        using CopyRow = std::function<bool(QByteArrayView row)>;
        SessionResult<QueryResult> copyOut(const QString& sql, const CopyRow& onRow);

        struct Statement {
            QString sql;
            SQLParameters parameters;
        };
        // Gives statement `index` (from 0), or none once there are no more.
        using StatementSource = std::function<std::optional<Statement>(qint64 index)>;
        // Hears of each statement that succeeded, in order, with the row count of its tag.
        using StatementDone = std::function<void(qint64 index, std::optional<qint64> rows)>;
        // Runs the source's statements through libpq's pipeline: up to
        // PGConnection::pipelineWindow of them go out ahead of their answers, so the source is
        // asked that far ahead. Returns the first failing statement's error; nothing after it
        // is sent, and what was sent after it did not take effect.
        SessionResult<Done> executePipelined(const StatementSource& next,
                                             const StatementDone& done);

    private:
        friend class Worker;
        ExclusiveUnit(Worker& worker, const InterruptToken& token, bool insideTransaction)
            : worker_(worker), token_(token), insideTransaction_(insideTransaction) {}
        Worker& worker_;
        const InterruptToken& token_;
        bool insideTransaction_;
    };
    using ExclusiveBody = std::function<SessionResult<Done>(ExclusiveUnit&)>;

    // Runs `body` as one exclusive unit: from the unit's first statement to its last, no
    // statement of any other caller of this session runs. The body runs on the session's thread,
    // so it must not touch objects of other threads; it hands its outputs back through state it
    // shares with the caller, which may read them once the returned task is done.
    //  - Idle session: BEGIN, the body, COMMIT. A failing body is followed by ROLLBACK; a failing
    //    COMMIT (also a deferred constraint) by ROLLBACK, and its error is returned.
    //  - Inside the user's transaction: SAVEPOINT, the body, RELEASE. A failing body is rolled
    //    back to the savepoint, so the user's earlier work stays and the transaction stays
    //    usable; nothing is committed, the user's COMMIT or ROLLBACK decides.
    //  - In a failed transaction: refused with SQLSTATE 25P02 before anything is sent; the body
    //    does not run.
    // The unit never ends a transaction it did not open. The body must not run BEGIN, COMMIT,
    // ROLLBACK or savepoint statements itself. Returns the body's error, or the error of the
    // statement that opened or closed the unit: a body that recorded nothing never ran, one that
    // succeeded and still got an error saw its unit fail to close (nothing of it was kept).
    QCoro::Task<SessionResult<Done>> runExclusive(ExclusiveBody body);

    // Asks the server to cancel this connection's running statement, with the protocol's cancel
    // request (no second login, so no other client's backend can be named).
    QCoro::Task<SessionResult<Done>> cancelCurrentQuery() override;

    // The number of connections opened by this process so far (each gets the next number).
    static qint64 connectionCount();
    // The sessions of this process that exist now, each with its thread running: a session's
    // thread ends only when the session is destroyed.
    static qint64 liveSessions();
    // The type map once it holds these types and those they are built on: the map read at
    // connect leaves out row types, read when a result (or this) names one. Never fails: types
    // that cannot be read stay unknown.
    QCoro::Task<PGTypeMap> typeMapCovering(QList<quint32> typeOIDs);

    // The statement that reads the type map from a server of this version number: every type but
    // the row types (and their arrays). Servers before 14 have no multiranges, and their pg_range
    // has no column for them.
    static QByteArray typeMapSQL(qint64 serverVersionNumber);

private:
    struct Shared;
    class Worker;

    ConnectionConfig config_;
    std::optional<QString> password_;
    std::optional<Endpoint> overrideEndpoint_;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<Worker> worker_;

    QMutex connectLock_;
    std::optional<QFuture<SessionResult<Done>>> connectInFlight_;
};

} // namespace vorn
