#pragma once

#include "postgres/ClientError.h"
#include "postgres/ConnectionSettings.h"

#include <QByteArray>
#include <QList>

#include <atomic>
#include <functional>
#include <libpq-fe.h>
#include <memory>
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

    quint64 generation() const { return m_generation.load(); }
    void interrupt();

    // For the waiting thread: the descriptor that becomes readable on interrupt, and its reset.
    int fd() const { return m_fd; }
    void drain() const;

private:
    int m_fd = -1;
    std::atomic<quint64> m_generation{0};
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
    std::shared_ptr<PGcancel> m_cancel;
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
    bool timedOut = false; // no answer even after a cancel request: the link cannot be trusted
    // Result column types the unknown-type check flagged; when not empty the statement was
    // described but not run.
    QList<quint32> unknownTypes;
};

// One libpq connection in non-blocking mode, driven from one thread at a time. Waits select on
// the socket and an Interrupter, so a disconnect never waits behind the server.
class PGConnection {
public:
    using NoticeHandler = std::function<void(const PGresult*)>;
    using RowHandler = std::function<void(const PGresult*)>;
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
    // time to onRow as they arrive. Results come in binary form; with a binary check installed
    // the statement is described first and comes in text form when any column's type fails the
    // check (libpq takes one format for all columns). With a deadline (a steady-clock time
    // in milliseconds), a statement still running then is cancelled, and given up once the
    // grace period after that passes too.
    StatementOutcome run(const QByteArray& sql, const QList<Parameter>& parameters,
                         const RowHandler& onRow, InterruptToken interrupt, qint64 deadlineMs = -1,
                         int graceMs = 2000);

    void setBinaryCheck(BinaryCheck check) { m_binaryCheck = std::move(check); }
    // With a binary check installed too: a statement whose description names a type this check
    // flags is not run; its outcome lists those types, so the caller can look them up and run
    // it again (nothing of it has taken effect).
    void setUnknownTypeCheck(UnknownTypeCheck check) { m_unknownTypeCheck = std::move(check); }

    // Reads what the server sent while no statement runs; false once the connection is gone.
    bool consumeWhileIdle();

    int socket() const;
    int backendPID() const;
    CancelKey cancelKey() const;
    PGTransactionStatusType transactionStatus() const;

private:
    explicit PGConnection(PGconn* connection) : m_connection(connection) {}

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

    PGconn* m_connection = nullptr;
    NoticeHandler m_onNotice;
    BinaryCheck m_binaryCheck;
    UnknownTypeCheck m_unknownTypeCheck;
};

// The error fields of a libpq result.
ServerErrorFields serverErrorFields(const PGresult* result);

} // namespace vorn
