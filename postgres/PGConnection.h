#pragma once

#include "postgres/ClientError.h"
#include "postgres/ConnectionSettings.h"
#include "postgres/PreparedStatementCache.h"

#include <QByteArray>
#include <QList>
#include <QSet>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <libpq-fe.h>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vorn {

// Ends a thread's wait on the server early: each call to interrupt() moves the generation on and
// wakes the waiting thread, so operations begun in an older generation give up.
class Interrupter {
public:
    Interrupter();
    ~Interrupter();
    Interrupter(const Interrupter&) = delete;
    Interrupter& operator=(const Interrupter&) = delete;

    quint64 generation() const { return generation_.load(); }
    void interrupt();

    // For the waiting thread: the descriptor that becomes readable on interrupt, and its reset.
    int fd() const { return fd_; }
    void drain() const;

private:
    int fd_ = -1;
    std::atomic<quint64> generation_{0};
};

// An operation's view of an Interrupter: requested once the generation moved past its own.
struct InterruptToken {
    const Interrupter* interrupter = nullptr;
    quint64 generation = 0;

    static InterruptToken current(const Interrupter& interrupter) {
        return {&interrupter, interrupter.generation()};
    }
    bool requested() const { return interrupter && interrupter->generation() != generation; }
};

// Runs a blocking call that may hang (a name lookup, a cancel request over a dead link) on a
// thread nobody joins, so whoever needs its answer can stop waiting for it; the thread ends by
// itself once the call returns. Whatever the call uses it must own.
void runDetached(std::function<void()> call);

// The key that asks the server to cancel whatever statement one connection is running, over the
// protocol's own cancel request: no login, and only that connection's backend is named. Usable
// from any thread, also after the connection closed (the server then ignores it).
class CancelKey {
public:
    // Sends the request on a detached thread and hands its outcome (empty: sent) to `done` there.
    void send(std::function<void(std::optional<QString> error)> done = {}) const;

private:
    friend class PGConnection;
    std::shared_ptr<PGcancel> cancel_;
};

// The cancels asked of one connection, and the requests for them still on their way. A server
// drops a request that reaches the backend while it waits for the client (as between a
// statement's Describe and its Execute), so a cancel cannot be left to one request: a statement
// in flight when a cancel is asked is not executed if it has not been yet, and while it runs the
// request is sent again until it ends. A cancel asked while nothing is in flight is sent and
// forgotten. Usable from any thread.
class CancelRequests {
public:
    CancelRequests();

    // Work that may run statements was handed to the connection, or is over: a cancel is meant
    // for statements in flight. Ending work also ends the cancels asked so far.
    void beginWork();
    void endWork();
    // Counts a cancel (while work is in flight) and sends its request; `done` gets the send's
    // outcome (empty: sent) on another thread.
    void ask(const CancelKey& key, std::function<void(std::optional<QString> error)> done = {});

    // The number of cancels asked so far; one asked since `handled` is for the statement now, or
    // for the next one of the same work when its request came after the statement before ended.
    quint64 asked() const;
    // Every cancel asked so far has been taken care of (the statement that just ended failed on
    // it, or was not run).
    quint64 handled() const;
    void markHandled();
    // Sends the request once more, unless one is still on its way.
    void resend(const CancelKey& key);
    // Waits until no request is on its way, at most `ms`: a late request must not reach the
    // statement that comes next.
    void awaitDelivered(int ms) const;

private:
    struct State;
    static void send(const std::shared_ptr<State>& state, const CancelKey& key,
                     std::function<void(std::optional<QString> error)> done);
    std::shared_ptr<State> state_;
};

// What a statement knows of the cancels asked: those up to `handled` were for earlier ones.
struct CancelWatch {
    CancelRequests* requests = nullptr;
    quint64 handled = 0;

    bool asked() const { return requests && requests->asked() > handled; }
};

// A column of a statement's row description.
struct ColumnDescription {
    QByteArray name;
    quint32 typeOID = 0;
    int format = 0; // 0 text, 1 binary
};

// How one statement ended on the wire.
struct StatementOutcome {
    std::optional<ClientError> error;
    QList<ColumnDescription> columns;     // from the row description, also when no row came
    std::optional<QByteArray> commandTag; // absent when the server sent none (an empty query)
    bool interrupted = false;
    bool timedOut = false;     // no answer even after a cancel request: the link cannot be trusted
    bool stoppedEarly = false; // the row handler asked to stop; the rest was cancelled
    // Result column types the unknown-type check flagged; when not empty the statement was
    // described but not run.
    QList<quint32> unknownTypes;
};

// One libpq connection in non-blocking mode, driven from one thread at a time. Waits select on
// the socket and an Interrupter, so a disconnect never waits behind the server.
class PGConnection {
public:
    using NoticeHandler = std::function<void(const PGresult*)>;
    // Takes one row; false asks for the rest of the statement's rows to be cancelled and dropped.
    using RowHandler = std::function<bool(const PGresult*)>;
    // Takes one row of a COPY … TO STDOUT as the server wrote it, line end included; false asks
    // for the rest to be cancelled and dropped.
    using CopyRowHandler = std::function<bool(const char* data, int length)>;
    // Whether values of a result column's type can come in binary form.
    using BinaryCheck = std::function<bool(quint32 typeOID)>;
    // Whether a result column's type is one the caller must look up before reading values of it.
    using UnknownTypeCheck = std::function<bool(quint32 typeOID)>;
    struct Parameter {
        std::optional<QByteArray> text; // absent is NULL
        quint32 typeOID = 0;            // 0 lets the server infer the type
    };

    ~PGConnection();
    PGConnection(const PGConnection&) = delete;
    PGConnection& operator=(const PGConnection&) = delete;

    // Connects with the settings; the notice handler sees every notice of the connection.
    static Result<std::unique_ptr<PGConnection>, ClientError>
    open(const ConnectionSettings& settings, InterruptToken interrupt, NoticeHandler onNotice = {});

    // Runs one statement of the extended protocol with text parameters, handing rows one at a
    // time to onRow as they arrive. When onRow asks to stop, the statement is cancelled, further
    // rows are dropped and the cancellation is no error. Results come in binary form; with a binary
    // check installed the statement is described first and comes in text form when any column's
    // type fails the check (libpq takes one format for all columns); a statement described so
    // before (or one that returned no columns) skips the description and comes in text form. The
    // caller looks up unknown types of such a result itself. With a deadline (a
    // steady-clock time in milliseconds), a statement still running then is cancelled, and given up
    // once the grace period after that passes too.
    // A cancel asked (per `cancels`) before the Execute is sent keeps the statement from running
    // (the server's cancel error); one asked while it runs is sent again until it ends.
    StatementOutcome run(const QByteArray& sql, const QList<Parameter>& parameters,
                         const RowHandler& onRow, InterruptToken interrupt, qint64 deadlineMs = -1,
                         int graceMs = 2000, CancelWatch cancels = {},
                         const CopyRowHandler& onCopyRow = {});

    void setBinaryCheck(BinaryCheck check) { binaryCheck_ = std::move(check); }
    // With a binary check installed too: a statement whose description names a type this check
    // flags is not run; its outcome lists those types, so the caller can look them up and run
    // it again (nothing of it has taken effect).
    void setUnknownTypeCheck(UnknownTypeCheck check) { unknownTypeCheck_ = std::move(check); }

    // One statement of a pipeline, and its source: statement `index`, or none once there are no
    // more (also to stop sending early).
    struct PipelineStatement {
        QByteArray sql;
        QList<Parameter> parameters;
    };
    using PipelineSource = std::function<std::optional<PipelineStatement>(qint64 index)>;
    // Told of each statement that succeeded, in order, with its result.
    using PipelineDone = std::function<void(qint64 index, const PGresult* result)>;
    struct PipelineOutcome {
        std::optional<ClientError> error; // the first failing statement's, or the link's
        qint64 failedIndex = -1;          // that statement; -1 when the link failed
        bool interrupted = false;
        bool timedOut = false; // no answer came for the grace period after a cancel: given up
    };
    // At most this many statements are sent ahead of their answers.
    static constexpr qint64 pipelineWindow = 500;

    // Sends the source's statements in libpq's pipeline mode, text results, at most
    // `pipelineWindow` ahead of their answers, with a sync after every hundred. Each statement
    // text (with its parameter types) is parsed once into a named prepared statement that the
    // connection keeps for later pipelines too (PreparedStatementCache). Meant for a
    // transaction the caller opened: a sync outside one would commit what came before it. After
    // the first failure nothing more is sent; the statements after it did not take effect.
    // A cancel asked (per `cancels`) stops the sending and is sent again now and then until the
    // statements in flight are answered, as for run(). When no answer at all comes for `graceMs`
    // after it (a server process that hangs cannot even take the cancel), the pipeline is given
    // up: the outcome is timed out and the caller must close the connection.
    PipelineOutcome runPipeline(const PipelineSource& next, const PipelineDone& done,
                                InterruptToken interrupt, CancelWatch cancels = {},
                                int graceMs = 5000);

    // Reads what the server sent while no statement runs; false once the connection is gone.
    bool consumeWhileIdle();

    int socket() const;
    int backendPID() const;
    CancelKey cancelKey() const;
    PGTransactionStatusType transactionStatus() const;

private:
    // Asks the server to cancel what runs now. Counted with the cancels `cancels` watches when it
    // watches any, so the next statement waits until the server has the request: sent untracked,
    // it could land in whatever runs next.
    void cancelOwn(const CancelWatch& cancels) const;
    explicit PGConnection(PGconn* connection) : connection_(connection) {}

    enum class Wait { ready, interrupted, timedOut, failed };
    // The numeric addresses of a host name, in resolver order; gives up at the deadline or an
    // interrupt.
    static Result<QList<QByteArray>, ClientError>
    lookUp(const QString& host, InterruptToken interrupt, qint64 deadlineMs);
    Wait wait(bool forRead, bool forWrite, InterruptToken interrupt, qint64 deadlineMs) const;
    // Waits for `events` on a descriptor, an interrupt or the deadline (-1: none).
    static Wait waitFor(int fd, short events, InterruptToken interrupt, qint64 deadlineMs);
    ClientError clientError(const PGresult* result) const;
    // Prepares the statement unnamed and describes it: the result format its columns allow.
    std::optional<int> describedFormat(const QByteArray& sql, const std::vector<Oid>& types,
                                       const std::function<bool()>& flushAll,
                                       const std::function<bool()>& awaitResult,
                                       StatementOutcome& outcome);

    PGconn* connection_ = nullptr;
    NoticeHandler onNotice_;
    // Statements (text and parameter types) whose description asked for text results, or that
    // return no rows: run again, they go out in one round trip, without the description first.
    // Text results are the server's own rendering whatever the types turn out to be now.
    QSet<QByteArray> textStatements_;
    BinaryCheck binaryCheck_;
    UnknownTypeCheck unknownTypeCheck_;
    PreparedStatementCache prepared_; // the pipelines' statements
};

// The error fields of a libpq result.
ServerErrorFields serverErrorFields(const PGresult* result);

} // namespace vorn
