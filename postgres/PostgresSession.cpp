#include "postgres/PostgresSession.h"

#include "core/AwaitFuture.h"
#include "core/LogCategory.h"
#include "postgres/ClientError.h"
#include "postgres/NoticeCollector.h"
#include "postgres/PGConnection.h"
#include "postgres/PGValueDecoder.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QPromise>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <variant>

namespace vorn {

namespace {

// The session's lines go to the application's own postgres channel, so they reach the
// diagnostic export.
const QLoggingCategory& postgresLog() {
    return VornLog::logger(LogCategory::postgres);
}

std::atomic<qint64> connectionCounter{0};
// Sessions whose thread has started and not yet been joined.
std::atomic<qint64> liveSessionCounter{0};

const QString lostReason = QStringLiteral("Server closed the connection");

const char* probeSQL =
    "SELECT pg_backend_pid()::int8, current_setting('server_version_num')::int8, version()";

// %1 is the range subtype: of a range, or (from version 14) of a multirange's range. Two joins,
// not one on either column: the planner can only loop over pg_range for the OR.
const char* typesSQLText =
    "SELECT t.oid::int8, t.typname, n.nspname, t.typcategory, t.typelem::int8,\n"
    "       t.typbasetype::int8, t.typtype, %1::int8,\n"
    "       t.typsend::oid <> 0\n"
    "FROM pg_type t\n"
    "JOIN pg_namespace n ON n.oid = t.typnamespace\n"
    "LEFT JOIN pg_range r ON r.rngtypid = t.oid\n";
const char* multirangeJoin = "LEFT JOIN pg_range m ON m.rngmultitypid = t.oid\n";
constexpr qint64 firstMultirangeVersion = 140000;

// Every table, view and catalog has a row type and an array of it: on a large database these
// are nearly all of pg_type. They (and the few stand-alone composite types) are read when a
// result names one.
const char* atConnectFilter = "WHERE t.typtype <> 'c'\n"
                              "  AND NOT EXISTS (SELECT 1 FROM pg_type e\n"
                              "                  WHERE e.oid = t.typelem AND e.typtype = 'c')";
const char* typesSavepoint = "SAVEPOINT vorn_types";
const char* typesRollback = "ROLLBACK TO SAVEPOINT vorn_types";
const char* typesRelease = "RELEASE SAVEPOINT vorn_types";

// The statements transactions and savepoints are ended with. A cancel stops the work they end,
// never the ending itself: refused, they would leave a transaction open. The session's own units
// keep their work with a statement run as any other instead (see `keep`).
bool endsTransactionOrSavepoint(const QByteArray& sql) {
    return sql == "COMMIT" || sql == "ROLLBACK" || sql.startsWith("ROLLBACK TO SAVEPOINT ") ||
           sql.startsWith("RELEASE SAVEPOINT ");
}

// How long a closing session waits for its cancel requests to reach the server: a statement it
// stopped waiting for must not run on there after the program has gone.
constexpr int closingCancelDeliveryMs = 1000;

// Types by OID, with the element types of those that are arrays.
const char* byOIDFilter = "WHERE t.oid = ANY ($1::oid[])\n"
                          "   OR t.oid IN (SELECT e.typelem FROM pg_type e\n"
                          "                WHERE e.oid = ANY ($1::oid[]) AND e.typelem <> 0)";

QByteArray typesSQL(qint64 serverVersionNumber, const char* filter) {
    const bool multiranges = serverVersionNumber >= firstMultirangeVersion;
    QByteArray sql(typesSQLText);
    sql.replace("%1", multiranges ? "COALESCE(r.rngsubtype, m.rngsubtype, 0)"
                                  : "COALESCE(r.rngsubtype, 0)");
    if (multiranges)
        sql += multirangeJoin;
    return sql + filter;
}

// The rows of a types statement; a row with a value that cannot be read is left out.
QList<PGTypeInfo> typeInfos(const QueryResult& types) {
    QList<PGTypeInfo> infos;
    infos.reserve(types.rows.size());
    for (const ResultRow& row : types.rows) {
        const QList<PGValue>& v = row.values;
        if (v.size() < 9)
            continue;
        auto oid = v[0].toInt();
        auto name = v[1].toText();
        auto nspname = v[2].toText();
        auto category = v[3].toText();
        auto element = v[4].toInt();
        auto base = v[5].toInt();
        auto typeType = v[6].toText();
        auto subtype = v[7].toInt();
        if (!oid || !name || !nspname || !category || !element || !base || !typeType || !subtype)
            continue;
        infos.append({quint32(*oid), *name, *nspname,
                      category->isEmpty() ? QLatin1Char('X') : category->at(0), quint32(*element),
                      quint32(*base), typeType->isEmpty() ? QLatin1Char('b') : typeType->at(0),
                      quint32(*subtype), v[8].toBool().value_or(true)});
    }
    return infos;
}

const char* extensionsSQL =
    "SELECT e.extname, e.extversion, n.nspname, obj_description(e.oid, 'pg_extension')\n"
    "FROM pg_extension e JOIN pg_namespace n ON n.oid = e.extnamespace\n"
    "ORDER BY e.extname";

// One received row, undecoded: the cells' bytes back to back and each cell's length (-1: NULL).
struct RawRow {
    QByteArray data;
    QVarLengthArray<qint32, 8> lengths;
};

// A statement's rows as they arrived, at most `limit` of them, and how many arrived in all.
struct RawResult {
    QList<ColumnDescription> columns;
    QList<RawRow> rows;
    qint64 received = 0;
    bool cut = false; // a value was kept only in part, or the statement was stopped early
    std::optional<QByteArray> commandTag;
    double duration = 0;
};

// A statement's answer as it came, with what decoding it needs: decoded on the session's thread,
// or for a large result elsewhere, so the session can send its next statement meanwhile.
struct ReceivedResult {
    RawResult raw;
    PGTypeMap typeMap;
    QStringList notices;
};

// Rows from which a result handed to a caller is decoded off the session's thread.
constexpr qsizetype decodeElsewhereRows = 2000;

struct CompletionTag {
    QString command;
    std::optional<qint64> count;
};

std::optional<qint64> parseCount(const QString& text) {
    const QByteArray latin = text.toLatin1();
    qint64 value = 0;
    const auto result = std::from_chars(latin.constData(), latin.constData() + latin.size(), value);
    if (result.ec != std::errc() || result.ptr != latin.constData() + latin.size() ||
        latin.isEmpty())
        return std::nullopt;
    return value;
}

CompletionTag parseCompletionTag(const QByteArray& tag) {
    const QString text = QString::fromUtf8(tag);
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.size() == 3 && words[0] == QLatin1String("INSERT"))
        return {words[0], parseCount(words[2])};
    static const QStringList counted = {QStringLiteral("SELECT"), QStringLiteral("DELETE"),
                                        QStringLiteral("UPDATE"), QStringLiteral("MOVE"),
                                        QStringLiteral("FETCH"),  QStringLiteral("COPY")};
    if (words.size() == 1 && words[0] == QLatin1String("SELECT"))
        return {words[0], std::nullopt};
    if (words.size() == 2 && counted.contains(words[0]) && parseCount(words[1]))
        return {words[0], parseCount(words[1])};
    return {text, std::nullopt};
}

TransactionState fromServer(PGTransactionStatusType status, TransactionState fallback) {
    switch (status) {
    case PQTRANS_IDLE:
        return TransactionState::idle;
    case PQTRANS_INTRANS:
        return TransactionState::inTransaction;
    case PQTRANS_INERROR:
        return TransactionState::failed;
    case PQTRANS_ACTIVE:
    case PQTRANS_UNKNOWN:
        break;
    }
    return fallback;
}

QString shortVersion(const QString& versionText, qint64 number) {
    const QStringList words = versionText.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.size() >= 2)
        return words[0] + QLatin1Char(' ') + words[1];
    return QStringLiteral("PostgreSQL ") + QString::number(number / 10000);
}

template <class T> QCoro::Task<T> ready(T value) {
    co_return value;
}

SessionError cancelledConnect() {
    return SessionError::connectFailed(QStringLiteral("The connection attempt was cancelled."));
}

} // namespace

// What other threads read and the session's thread writes.
struct PostgresSession::Shared {
    mutable QMutex lock;
    ConnectionStatus status = ConnectionStatus::disconnected();
    TransactionState transactionState = TransactionState::idle;
    PGTypeMap typeMap;
    std::optional<ServerCapabilities> capabilities;
    std::optional<qint64> backendPID;
    std::optional<CancelKey> cancelKey; // while connected
    std::function<void()> onConnectionLost;
    std::function<std::optional<QString>()> linkLossReason;
    // The server's FATAL that ended the connection while it was idle, said by the statements that
    // find it gone; cleared by the next connect or a disconnect.
    std::optional<ClientError> closingError;

    Interrupter interrupter;
    NoticeCollector notices;
    CancelRequests cancels;
};

namespace {

QueryResult decodeRaw(RawResult raw, const PGTypeMap& typeMap) {
    QueryResult result;
    const PGValueDecoder decoder(typeMap);
    for (const ColumnDescription& column : raw.columns)
        result.columns.append({QString::fromUtf8(column.name), column.typeOID,
                               typeMap.name(column.typeOID), typeMap.kind(column.typeOID)});
    result.rows.reserve(raw.rows.size());
    for (const RawRow& row : raw.rows) {
        ResultRow decoded;
        decoded.values.reserve(row.lengths.size());
        qsizetype offset = 0;
        for (qsizetype i = 0; i < row.lengths.size(); ++i) {
            const qint32 length = row.lengths[i];
            const ColumnDescription* column = i < raw.columns.size() ? &raw.columns[i] : nullptr;
            const quint32 oid = column ? column->typeOID : 0;
            const auto format = column && column->format == 0 ? PGValueDecoder::Format::text
                                                              : PGValueDecoder::Format::binary;
            if (length < 0) {
                decoded.values.append(PGValue::null());
                continue;
            }
            decoded.values.append(
                decoder.decode(QByteArrayView(row.data).sliced(offset, length), oid, format));
            offset += length;
        }
        result.rows.append(std::move(decoded));
    }
    if (raw.commandTag) {
        const CompletionTag tag = parseCompletionTag(*raw.commandTag);
        result.command = tag.command;
        result.affectedRows = tag.count;
    }
    result.duration = raw.duration;
    result.truncated = raw.received > raw.rows.size() || raw.cut;
    return result;
}

QueryResult decodeReceived(ReceivedResult received) {
    QueryResult result = decodeRaw(std::move(received.raw), received.typeMap);
    result.notices = std::move(received.notices);
    return result;
}

// A statement's answer as the session's thread hands it over: decoded there, or, for a large
// result, left for the caller to decode elsewhere.
using Answer = std::variant<QueryResult, ReceivedResult>;

} // namespace

// The session's thread: runs posted jobs in order and, between them, watches the idle
// connection so a server that drops it is noticed at once.
class PostgresSession::Worker {
public:
    // What a statement does with the cancels asked of its job.
    enum class CancelRule {
        // Stopped by a cancel asked since the last statement that failed on one; failing, it has
        // taken care of them. Ends of transactions and savepoints run whatever was asked.
        bySQL,
        // Stopped as any statement, whatever its text: the end that keeps a unit's work.
        stoppable,
        // The session's own reading (of types): not stopped by what was asked before it, and
        // never taking care of a cancel, which stays for the job's own statements.
        ownReading,
    };

    Worker(const PostgresSession& session)
        : config_(session.config_), password_(session.password_),
          overrideEndpoint_(session.overrideEndpoint_), shared_(session.shared_),
          wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
        ++liveSessionCounter;
        thread_ = std::thread([this] { loop(); });
        // Named, so a session's thread can be told apart (in a debugger, in top, and by the tests
        // that check none runs on after its session should have gone).
        pthread_setname_np(thread_.native_handle(), "vorn-session");
    }

    ~Worker() {
        {
            std::lock_guard locker(queueLock_);
            stopping_ = true;
        }
        wake();
        thread_.join();
        --liveSessionCounter;
        close(wakeFd_);
    }

    // Queues a job; it sees whether a later disconnect asked everything before it to stop.
    template <class T>
    QFuture<T> post(std::function<T(InterruptToken)> job, bool interruptEarlier = false) {
        auto promise = std::make_shared<QPromise<T>>();
        QFuture<T> future = promise->future();
        promise->start();
        {
            std::lock_guard locker(queueLock_);
            if (interruptEarlier)
                shared_->interrupter.interrupt();
            const InterruptToken token = InterruptToken::current(shared_->interrupter);
            // From here the job is in flight for a cancel, even before it starts.
            shared_->cancels.beginWork();
            queue_.push_back([promise, job = std::move(job), token, shared = shared_] {
                T result = job(token);
                shared->cancels.endWork();
                promise->addResult(std::move(result));
                promise->finish();
            });
        }
        wake();
        return future;
    }

    SessionResult<Done> connect(InterruptToken token);
    Done disconnect();
    SessionResult<QueryResult> execute(const QString& sql, const SQLParameters& parameters,
                                       qint64 rowLimit, InterruptToken token,
                                       qint64 deadlineMs = -1, ResultBudget budget = {},
                                       const PGConnection::CopyRowHandler& onCopyRow = {},
                                       CancelRule cancelRule = CancelRule::bySQL);
    // The same, not decoded yet.
    SessionResult<ReceivedResult> receive(const QString& sql, const SQLParameters& parameters,
                                          qint64 rowLimit, InterruptToken token,
                                          qint64 deadlineMs = -1, ResultBudget budget = {},
                                          const PGConnection::CopyRowHandler& onCopyRow = {},
                                          CancelRule cancelRule = CancelRule::bySQL);
    // A job that runs the statement and decodes its result unless it is large.
    static std::function<SessionResult<Answer>(InterruptToken)>
    answerJob(Worker* worker, QString sql, SQLParameters parameters, qint64 rowLimit) {
        return [worker, sql = std::move(sql), parameters = std::move(parameters),
                rowLimit](InterruptToken token) -> SessionResult<Answer> {
            auto received = worker->receive(sql, parameters, rowLimit, token);
            if (!received)
                return received.error();
            if (received->raw.rows.size() < decodeElsewhereRows)
                return Answer(decodeReceived(std::move(received).value()));
            return Answer(std::move(received).value());
        };
    }
    SessionResult<Done> executeExpecting(const QString& sql, const SQLParameters& parameters,
                                         qint64 expected, InterruptToken token);
    SessionResult<QString> explain(const QString& sql, bool wrap, InterruptToken token);
    SessionResult<Done> enableReadOnlyDefault(InterruptToken token);
    SessionResult<ReadOnlyQueryResult>
    runReadOnlyQuery(const QString& sql, qint64 timeoutMs, qint64 rowCap,
                     const std::optional<ReadOnlyPrecheck>& precheck, ResultBudget budget,
                     InterruptToken token);
    SessionResult<Done> runExclusive(const ExclusiveBody& body, InterruptToken token);
    SessionResult<Done> executePipelined(const ExclusiveUnit::StatementSource& next,
                                         const ExclusiveUnit::StatementDone& done,
                                         InterruptToken token);
    PGTypeMap typeMapCovering(const QList<quint32>& typeOIDs, InterruptToken token) {
        if (connection_ && !token.requested())
            (void)learnTypes(typeOIDs, token);
        return typeMap_;
    }

private:
    void loop();
    void wake() {
        const quint64 one = 1;
        [[maybe_unused]] const auto written = write(wakeFd_, &one, sizeof one);
    }
    Result<RawResult, ClientError>
    run(const QByteArray& sql, const QList<PGConnection::Parameter>& parameters, qint64 rowLimit,
        InterruptToken token, qint64 deadlineMs = -1, bool* timedOut = nullptr,
        ResultBudget budget = {}, const PGConnection::CopyRowHandler& onCopyRow = {},
        CancelRule cancelRule = CancelRule::bySQL);
    SessionResult<QueryResult> statement(const char* sql, InterruptToken token) {
        return execute(QString::fromLatin1(sql), {}, DatabaseSession::noRowLimit, token);
    }
    // Ends a unit by keeping its work (COMMIT, or RELEASE of its savepoint in the user's
    // transaction). A cancel asked for the job before it is sent stops it, so nothing the user
    // stopped is kept: the caller then takes the unit back.
    SessionResult<QueryResult> keep(const char* sql, InterruptToken token) {
        return execute(QString::fromLatin1(sql), {}, DatabaseSession::noRowLimit, token, -1, {}, {},
                       CancelRule::stoppable);
    }
    TransactionState currentTransactionState() const {
        QMutexLocker locker(&shared_->lock);
        return shared_->transactionState;
    }
    QueryResult decode(RawResult raw) const;
    // The types among these (and those they are built on) that the map lacks and that were not
    // asked for since the connect.
    QList<quint32> missingTypes(const QList<quint32>& typeOIDs) const;
    // Reads the types missing for these into the map. A type counts as asked for once a reading
    // of it succeeded (one the server no longer has stays unknown); a reading that failed (a
    // cancel, a lock timeout) is tried again the next time the type is needed. The failure, if
    // any.
    std::optional<ClientError> learnTypes(const QList<quint32>& typeOIDs, InterruptToken token);
    void noteTransactionState();
    void markLost();
    // A statement's failure that ended the link: the session is marked lost, and a link that
    // something between here and the server closed says so instead of blaming the server.
    DatabaseError lost(const ClientError& error, DatabaseError normalized);
    std::optional<QString> linkLossReason();
    // Why a statement finds no connection: the server's own words when it ended an idle one.
    DatabaseError connectionGone();

    template <class F> void update(F&& change) {
        QMutexLocker locker(&shared_->lock);
        change(*shared_);
    }

    const ConnectionConfig config_;
    const std::optional<QString> password_;
    const std::optional<Endpoint> overrideEndpoint_;
    const std::shared_ptr<Shared> shared_;

    std::mutex queueLock_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    int wakeFd_ = -1;

    // Touched only on this thread.
    std::unique_ptr<PGConnection> connection_;
    PGTypeMap typeMap_;
    QSet<quint32> askedTypes_;
    qint64 serverVersionNumber_ = 0;

    std::thread thread_;
};

void PostgresSession::Worker::loop() {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard locker(queueLock_);
            if (!queue_.empty()) {
                job = std::move(queue_.front());
                queue_.pop_front();
            } else if (stopping_) {
                break;
            }
        }
        if (job) {
            job();
            continue;
        }
        pollfd fds[2] = {};
        fds[0].fd = wakeFd_;
        fds[0].events = POLLIN;
        fds[1].fd = connection_ ? connection_->socket() : -1;
        fds[1].events = POLLIN;
        if (poll(fds, 2, -1) < 0)
            continue;
        if (fds[0].revents & POLLIN) {
            quint64 value = 0;
            [[maybe_unused]] const auto read = ::read(wakeFd_, &value, sizeof value);
        }
        if (connection_ && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) &&
            !connection_->consumeWhileIdle()) {
            bool wasConnected = false;
            update([&](Shared& shared) { wasConnected = shared.status.isConnected(); });
            if (wasConnected)
                markLost();
            else
                connection_.reset();
        }
    }
    connection_.reset();
    shared_->cancels.awaitDelivered(closingCancelDeliveryMs);
}

DatabaseError PostgresSession::Worker::connectionGone() {
    std::optional<ClientError> closing;
    update([&](Shared& shared) { closing = shared.closingError; });
    return closing ? normalize(*closing) : DatabaseError(SessionError::notConnected());
}

std::optional<QString> PostgresSession::Worker::linkLossReason() {
    std::function<std::optional<QString>()> reason;
    update([&](Shared& shared) { reason = shared.linkLossReason; });
    return reason ? reason() : std::nullopt;
}

DatabaseError PostgresSession::Worker::lost(const ClientError& error, DatabaseError normalized) {
    if (!isConnectionLoss(error, normalized))
        return normalized;
    markLost();
    if (error.serverFields)
        return normalized; // the server said why
    if (auto reason = linkLossReason())
        return DatabaseError(SessionError::transportFailure(*reason + u'.'));
    return normalized;
}

void PostgresSession::Worker::markLost() {
    connection_.reset();
    const QString reason = linkLossReason().value_or(lostReason);
    bool wasLost = false;
    std::function<void()> callback;
    update([&](Shared& shared) {
        wasLost = shared.status.kind() == ConnectionStatus::Kind::lost;
        shared.status = ConnectionStatus::lost(reason);
        shared.backendPID.reset();
        shared.cancelKey.reset();
        shared.transactionState = TransactionState::idle;
        callback = shared.onConnectionLost;
    });
    qCWarning(postgresLog, "connection lost");
    if (!wasLost && callback)
        callback();
}

void PostgresSession::Worker::noteTransactionState() {
    if (!connection_)
        return;
    const PGTransactionStatusType status = connection_->transactionStatus();
    update([&](Shared& shared) {
        shared.transactionState = fromServer(status, shared.transactionState);
    });
}

Result<RawResult, ClientError> PostgresSession::Worker::run(
    const QByteArray& sql, const QList<PGConnection::Parameter>& parameters, qint64 rowLimit,
    InterruptToken token, qint64 deadlineMs, bool* timedOut, ResultBudget budget,
    const PGConnection::CopyRowHandler& onCopyRow, CancelRule cancelRule) {
    RawResult raw;
    QElapsedTimer timer;
    timer.start();
    qint64 kept = 0;
    // A value's first `cellBytes` bytes, ending on a whole UTF-8 sequence (text values come as
    // UTF-8 in either format; other values cut short fail to decode and show as unknown).
    const auto keptLength = [&](const char* value, int length) -> int {
        if (budget.cellBytes < 0 || length <= budget.cellBytes)
            return length;
        raw.cut = true;
        int cut = int(budget.cellBytes);
        while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80)
            --cut;
        return cut;
    };
    const auto onRow = [&](const PGresult* result) -> bool {
        ++raw.received;
        if (raw.rows.size() >= rowLimit || (budget.bytes >= 0 && kept >= budget.bytes))
            // Dropped as it arrives, so memory stays bounded by the limit; with a budget the
            // rest is not even read.
            return budget.bytes < 0;
        RawRow row;
        const int fields = PQnfields(result);
        qsizetype size = 0;
        for (int i = 0; i < fields; ++i)
            size += keptLength(PQgetvalue(result, 0, i), PQgetlength(result, 0, i));
        row.data.reserve(size);
        for (int i = 0; i < fields; ++i) {
            if (PQgetisnull(result, 0, i)) {
                row.lengths.append(-1);
                continue;
            }
            const char* value = PQgetvalue(result, 0, i);
            const int length = keptLength(value, PQgetlength(result, 0, i));
            row.lengths.append(length);
            row.data.append(value, length);
        }
        kept += size;
        raw.rows.append(std::move(row));
        return true;
    };
    // A cancel asked from now on, also while its types are read, is this statement's; so is one
    // asked since the last statement that failed, whose request came after that statement ended.
    const bool stoppedByEarlierCancels =
        cancelRule == CancelRule::stoppable ||
        (cancelRule == CancelRule::bySQL && !endsTransactionOrSavepoint(sql));
    const CancelWatch cancels{&shared_->cancels, stoppedByEarlierCancels
                                                     ? shared_->cancels.handled()
                                                     : shared_->cancels.asked()};
    constexpr int graceMs = 2000;
    StatementOutcome outcome =
        connection_->run(sql, parameters, onRow, token, deadlineMs, graceMs, cancels, onCopyRow);
    if (!outcome.error && !outcome.unknownTypes.isEmpty()) {
        // Described but not run: read its types, then run it. Types whose reading failed are
        // passed over for this run (their values show as unknown), not for good: the next
        // statement that needs them reads them again. A cancel that landed on the reading is
        // the statement's, which then does not run.
        const QList<quint32> described = outcome.unknownTypes;
        std::optional<ClientError> readingFailure = learnTypes(described, token);
        const QList<quint32> unread = readingFailure ? missingTypes(described) : QList<quint32>{};
        for (const quint32 oid : unread)
            askedTypes_.insert(oid);
        if (connection_)
            outcome = connection_->run(sql, parameters, onRow, token, deadlineMs, graceMs, cancels,
                                       onCopyRow);
        else // the reading lost the link: the statement never ran
            outcome.error = readingFailure.value_or(
                ClientError{ClientError::Code::clientClosedConnection, std::nullopt, {}});
        for (const quint32 oid : unread)
            askedTypes_.remove(oid);
    }
    // A statement that succeeded leaves a cancel that came too late for it to the next statement
    // of the same work (the server dropped its request between the two), which is then not run.
    // The session's own reading leaves every cancel to the job's statements.
    if (outcome.error && cancelRule != CancelRule::ownReading)
        shared_->cancels.markHandled();
    if (!outcome.error) {
        // A text result that skipped its description may name types not read yet: they are
        // read before its values are decoded.
        QList<quint32> textTypes;
        for (const ColumnDescription& column : std::as_const(outcome.columns))
            if (column.format == 0)
                textTypes.append(column.typeOID);
        if (!missingTypes(textTypes).isEmpty())
            (void)learnTypes(textTypes, token);
    }
    raw.duration = double(timer.nsecsElapsed()) / 1e9;
    raw.cut = raw.cut || outcome.stoppedEarly;
    if (timedOut)
        *timedOut = outcome.timedOut;
    if (outcome.error)
        return *outcome.error;
    raw.columns = outcome.columns;
    raw.commandTag = outcome.commandTag;
    return raw;
}

QueryResult PostgresSession::Worker::decode(RawResult raw) const {
    return decodeRaw(std::move(raw), typeMap_);
}

QList<quint32> PostgresSession::Worker::missingTypes(const QList<quint32>& typeOIDs) const {
    QList<quint32> missing;
    // Arrays, domains and ranges refer to other types; a short walk covers any real nesting.
    const std::function<void(quint32, int)> visit = [&](quint32 oid, int depth) {
        if (oid == 0 || depth > 10 || askedTypes_.contains(oid) || missing.contains(oid))
            return;
        const PGTypeInfo* row = typeMap_.find(oid);
        if (!row) {
            missing.append(oid);
            return;
        }
        visit(row->elementOID, depth + 1);
        visit(row->baseOID, depth + 1);
        visit(row->rangeSubtypeOID, depth + 1);
    };
    for (const quint32 oid : typeOIDs)
        visit(oid, 0);
    return missing;
}

std::optional<ClientError> PostgresSession::Worker::learnTypes(const QList<quint32>& typeOIDs,
                                                               InterruptToken token) {
    QList<quint32> wanted = missingTypes(typeOIDs);
    if (wanted.isEmpty() || !connection_)
        return std::nullopt;
    const auto read = [&](const QByteArray& sql, const QList<PGConnection::Parameter>& parameters) {
        return run(sql, parameters, DatabaseSession::noRowLimit, token, -1, nullptr, {}, {},
                   CancelRule::ownReading);
    };
    // Inside the user's transaction the reading gets a savepoint of its own: a reading that fails
    // or is cancelled is taken back alone and leaves that transaction as it was. A failed
    // transaction cannot read anything, so the types stay unknown for now.
    const PGTransactionStatusType status = connection_->transactionStatus();
    const bool guarded = status == PQTRANS_INTRANS;
    if (status == PQTRANS_INERROR)
        return ClientError{ClientError::Code::other, std::nullopt,
                           QStringLiteral("the open transaction has failed")};
    if (guarded) {
        auto saved = read(QByteArray(typesSavepoint), {});
        if (!saved)
            return saved.error();
    }
    std::optional<ClientError> failure;
    const QByteArray sql = typesSQL(serverVersionNumber_, byOIDFilter);
    while (!wanted.isEmpty() && connection_) {
        QStringList texts;
        for (const quint32 oid : std::as_const(wanted))
            texts.append(QString::number(oid));
        const QByteArray array = '{' + texts.join(u',').toLatin1() + '}';
        auto raw = read(sql, {{array, 0}});
        if (!raw) {
            failure = raw.error();
            break;
        }
        for (const quint32 oid : std::as_const(wanted))
            askedTypes_.insert(oid);
        const QList<PGTypeInfo> learned = typeInfos(decode(std::move(raw).value()));
        typeMap_ = typeMap_.adding(learned);
        QList<quint32> next;
        for (const PGTypeInfo& info : learned)
            next << info.oid;
        wanted = missingTypes(next);
    }
    if (guarded && connection_) {
        if (failure)
            (void)read(QByteArray(typesRollback), {});
        (void)read(QByteArray(typesRelease), {});
    }
    update([&](Shared& shared) { shared.typeMap = typeMap_; });
    if (!failure && !connection_)
        failure = ClientError{ClientError::Code::clientClosedConnection, std::nullopt, {}};
    return failure;
}

SessionResult<Done> PostgresSession::Worker::connect(InterruptToken token) {
    if (connection_)
        return Done{};
    const auto fail = [&](DatabaseError error) -> SessionResult<Done> {
        connection_.reset();
        update([](Shared& shared) {
            shared.status = ConnectionStatus::disconnected();
            shared.backendPID.reset();
            shared.cancelKey.reset();
            shared.transactionState = TransactionState::idle;
        });
        const QString sqlState = error.serverError() ? error.sqlState() : QStringLiteral("none");
        qCCritical(postgresLog, "connect failed sqlState=%s", qUtf8Printable(sqlState));
        return error;
    };
    if (token.requested())
        return fail(cancelledConnect());
    update([](Shared& shared) {
        shared.status = ConnectionStatus::connecting();
        shared.closingError.reset();
    });

    auto settings = ConnectionSettings::make(config_, password_, overrideEndpoint_);
    if (!settings)
        return fail(settings.error());

    const qint64 connectionID = ++connectionCounter;
    const std::shared_ptr<Shared> shared = shared_;
    auto opened = PGConnection::open(*settings, token, [shared](const PGresult* notice) {
        auto field = [&](int code) -> std::optional<QString> {
            const char* value = PQresultErrorField(notice, code);
            return value ? std::optional(QString::fromUtf8(value)) : std::nullopt;
        };
        // A server that ends an idle connection says why in an error that arrives as a notice.
        const std::optional<QString> severity = field(PG_DIAG_SEVERITY_NONLOCALIZED);
        if (severity == QLatin1String("FATAL") || severity == QLatin1String("PANIC")) {
            QMutexLocker locker(&shared->lock);
            shared->closingError = ClientError::fromServer(serverErrorFields(notice));
        }
        shared->notices.append(field(PG_DIAG_SEVERITY).value_or(QStringLiteral("NOTICE")),
                               field(PG_DIAG_MESSAGE_PRIMARY).value_or(QString()),
                               field(PG_DIAG_MESSAGE_DETAIL), field(PG_DIAG_MESSAGE_HINT));
    });
    if (!opened)
        return fail(token.requested() ? DatabaseError(cancelledConnect())
                                      : normalize(opened.error()));
    connection_ = std::move(opened).value();

    // The start-up statements run undecorated: their failure is the connect's failure.
    std::optional<ClientError> lastError;
    auto statement = [&](const char* sql) -> std::optional<QueryResult> {
        auto raw = run(QByteArray(sql), {}, DatabaseSession::noRowLimit, token);
        if (!raw) {
            lastError = raw.error();
            return std::nullopt;
        }
        return decode(std::move(raw).value());
    };
    auto failure = [&]() {
        if (token.requested() || !lastError)
            return fail(cancelledConnect());
        return fail(normalize(*lastError));
    };

    auto probe = statement(probeSQL);
    if (!probe)
        return failure();
    std::optional<qint64> backendPID;
    qint64 versionNumber = 0;
    QString versionText = QStringLiteral("PostgreSQL");
    if (!probe->rows.isEmpty() && probe->rows[0].values.size() >= 3) {
        const QList<PGValue>& values = probe->rows[0].values;
        backendPID = values[0].toInt();
        versionNumber = values[1].toInt().value_or(0);
        if (auto text = values[2].toText())
            versionText = *text;
    }

    auto types = statement(typeMapSQL(versionNumber).constData());
    if (!types)
        return failure();
    serverVersionNumber_ = versionNumber;
    askedTypes_.clear();
    typeMap_ = PGTypeMap(typeInfos(*types));
    update([&](Shared& shared) { shared.typeMap = typeMap_; });
    // From here on each statement is described first: values of types the decoder cannot read
    // from their binary form (or that have none) come as the server's text, and a statement
    // whose result names a type not read yet waits until it has been.
    connection_->setBinaryCheck(
        [this](quint32 typeOID) { return PGValueDecoder::readsBinary(typeMap_, typeOID); });
    connection_->setUnknownTypeCheck(
        [this](quint32 typeOID) { return !missingTypes({typeOID}).isEmpty(); });

    auto extensionRows = statement(extensionsSQL);
    if (!extensionRows)
        return failure();
    QList<ExtensionInfo> extensions;
    for (const ResultRow& row : extensionRows->rows) {
        const QList<PGValue>& v = row.values;
        if (v.size() < 4)
            continue;
        auto name = v[0].toText();
        auto version = v[1].toText();
        auto schema = v[2].toText();
        if (!name || !version || !schema)
            continue;
        extensions.append({*name, *version, *schema, v[3].toText()});
    }

    // A disconnect that came while the last exchange finished still wins.
    if (token.requested())
        return fail(cancelledConnect());

    update([&](Shared& shared) {
        shared.capabilities = ServerCapabilities{versionNumber, versionText, extensions};
        shared.backendPID = backendPID;
        shared.cancelKey = connection_->cancelKey();
        shared.status = ConnectionStatus::connected(shortVersion(versionText, versionNumber));
        shared.transactionState = TransactionState::idle;
    });
    qCInfo(postgresLog,
           "connection established sslMode=%s sshTunnel=%d pgVersionMajor=%lld connection=%lld",
           qUtf8Printable(rawValue(config_.sslMode)), overrideEndpoint_.has_value(),
           versionNumber / 10000, connectionID);
    return Done{};
}

namespace {

PGServerError rowCountError(qint64 actual, qint64 expected, const QString& sql) {
    return PGServerError{QStringLiteral("ERROR"),
                         QString(unexpectedRowCountSQLState),
                         QStringLiteral("Mutation affected %1 rows (expected %2). Statement: %3")
                             .arg(actual)
                             .arg(expected)
                             .arg(sql),
                         std::nullopt,
                         QStringLiteral("The table's key may not be unique. Reload the page."),
                         std::nullopt};
}

// A COMMIT the server answered with another tag (ROLLBACK: the transaction had failed) did not
// commit. One whose answer never came may have: the link went after it was sent.
std::optional<DatabaseError> commitFailure(const SessionResult<QueryResult>& commit) {
    if (!commit.ok()) {
        if (commit.error().serverError())
            return commit.error();
        return DatabaseError(PGServerError{
            QStringLiteral("ERROR"), QString(commitOutcomeUnknownSQLState),
            QStringLiteral("The connection was lost after COMMIT was sent, so whether the "
                           "changes were committed is unknown (%1)")
                .arg(commit.error().userDescription()),
            std::nullopt,
            QStringLiteral("Look at the table before trying again: the changes may be there."),
            std::nullopt});
    }
    if (commit->command == QLatin1String("COMMIT"))
        return std::nullopt;
    return DatabaseError(
        PGServerError{QStringLiteral("ERROR"), QStringLiteral("40000"),
                      QStringLiteral("The transaction was rolled back, not committed (the "
                                     "server answered %1).")
                          .arg(commit->command),
                      std::nullopt, std::nullopt, std::nullopt});
}

const char* editSavepoint = "SAVEPOINT vorn_edit";
const char* editRollback = "ROLLBACK TO SAVEPOINT vorn_edit";
const char* editRelease = "RELEASE SAVEPOINT vorn_edit";

} // namespace

SessionResult<Done> PostgresSession::Worker::executeExpecting(const QString& sql,
                                                              const SQLParameters& parameters,
                                                              qint64 expected,
                                                              InterruptToken token) {
    const bool began = currentTransactionState() == TransactionState::idle;
    // Inside the user's transaction the edit gets a savepoint of its own, so a wrong count can be
    // taken back without touching the rest of that transaction.
    auto opened = statement(began ? "BEGIN" : editSavepoint, token);
    if (!opened)
        return opened.error();

    auto edit = execute(sql, parameters, DatabaseSession::noRowLimit, token);
    if (!edit) {
        // Inside the user's transaction only the edit is taken back; the transaction stays usable.
        if (began) {
            (void)statement("ROLLBACK", token);
        } else {
            (void)statement(editRollback, token);
            (void)statement(editRelease, token);
        }
        return edit.error();
    }
    if (edit->affectedRows && *edit->affectedRows != expected) {
        if (began) {
            (void)statement("ROLLBACK", token);
        } else {
            (void)statement(editRollback, token);
            (void)statement(editRelease, token);
        }
        return DatabaseError(rowCountError(*edit->affectedRows, expected, sql));
    }
    if (!began) {
        auto released = keep(editRelease, token);
        if (!released) {
            (void)statement(editRollback, token);
            (void)statement(editRelease, token);
            return released.error();
        }
        return Done{};
    }
    if (auto failed = commitFailure(keep("COMMIT", token))) {
        (void)statement("ROLLBACK", token);
        return *failed;
    }
    return Done{};
}

namespace {

const char* unitSavepoint = "SAVEPOINT vorn_unit";
// How long pipelined statements wait for any answer after a cancel before the link is given up.
constexpr int pipelineCancelGraceMs = 5000;
const char* unitRollback = "ROLLBACK TO SAVEPOINT vorn_unit";
const char* unitRelease = "RELEASE SAVEPOINT vorn_unit";

PGServerError failedTransactionRefusal() {
    return PGServerError{QStringLiteral("ERROR"),
                         QStringLiteral("25P02"),
                         QStringLiteral("The open transaction has failed, so this change was not "
                                        "run."),
                         std::nullopt,
                         QStringLiteral("Roll the transaction back, then try again."),
                         std::nullopt};
}

} // namespace

SessionResult<QueryResult> PostgresSession::ExclusiveUnit::execute(const QString& sql,
                                                                   const SQLParameters& parameters,
                                                                   qint64 rowLimit) {
    return worker_.execute(sql, parameters, rowLimit, token_);
}

SessionResult<Done> PostgresSession::ExclusiveUnit::executeExpecting(
    const QString& sql, const SQLParameters& parameters, qint64 affectedRows) {
    auto result = worker_.execute(sql, parameters, DatabaseSession::noRowLimit, token_);
    if (!result)
        return result.error();
    if (result->affectedRows && *result->affectedRows != affectedRows)
        return DatabaseError(rowCountError(*result->affectedRows, affectedRows, sql));
    return Done{};
}

SessionResult<QueryResult> PostgresSession::ExclusiveUnit::copyOut(const QString& sql,
                                                                   const CopyRow& onRow) {
    return worker_.execute(
        sql, {}, DatabaseSession::noRowLimit, token_, -1, {},
        [&onRow](const char* data, int length) { return onRow(QByteArrayView(data, length)); });
}

SessionResult<Done> PostgresSession::ExclusiveUnit::executePipelined(const StatementSource& next,
                                                                     const StatementDone& done) {
    return worker_.executePipelined(next, done, token_);
}

SessionResult<Done>
PostgresSession::Worker::executePipelined(const ExclusiveUnit::StatementSource& next,
                                          const ExclusiveUnit::StatementDone& done,
                                          InterruptToken token) {
    if (token.requested())
        return DatabaseError(SessionError::notConnected());
    if (!connection_)
        return connectionGone();
    // A request meant for the statement before must not reach these.
    shared_->cancels.awaitDelivered(2000);
    // A cancel asked from now on is for these statements.
    const CancelWatch cancels{&shared_->cancels, shared_->cancels.handled()};
    // Rows of one shape share their text: it is encoded once while it stays the same.
    QString lastSQL;
    QByteArray lastUtf8;
    const auto source = [&](qint64 index) -> std::optional<PGConnection::PipelineStatement> {
        std::optional<ExclusiveUnit::Statement> statement = next(index);
        if (!statement)
            return std::nullopt;
        if (statement->sql != lastSQL || lastUtf8.isNull()) {
            lastSQL = statement->sql;
            lastUtf8 = lastSQL.toUtf8();
        }
        PGConnection::PipelineStatement bound{lastUtf8, {}};
        bound.parameters.reserve(statement->parameters.size());
        for (const std::optional<QString>& parameter : statement->parameters) {
            if (parameter)
                bound.parameters.append({parameter->toUtf8(), 25}); // text
            else
                bound.parameters.append({std::nullopt, 0}); // untyped NULL
        }
        return bound;
    };
    const auto answered = [&](qint64 index, const PGresult* result) {
        // libpq takes the result as mutable, but only reads the tag.
        done(index,
             parseCompletionTag(QByteArray(PQcmdStatus(const_cast<PGresult*>(result)))).count);
    };
    shared_->notices.begin();
    const PGConnection::PipelineOutcome outcome =
        connection_->runPipeline(source, answered, token, cancels, pipelineCancelGraceMs);
    (void)shared_->notices.end();
    if (outcome.error)
        shared_->cancels.markHandled();
    if (outcome.timedOut) {
        // The server process cannot even take the cancel (stopped, or hung): the link is closed,
        // which ends the transaction on the server once it gets to it, and later calls do not
        // wait behind it.
        markLost();
        return DatabaseError(SessionError::transportFailure(
            QStringLiteral("The server did not answer the cancel within %1 seconds, so the "
                           "connection was closed.")
                .arg(pipelineCancelGraceMs / 1000)));
    }
    if (outcome.error) {
        if (token.requested()) {
            connection_.reset();
            return DatabaseError(SessionError::notConnected());
        }
        const DatabaseError normalized = normalize(*outcome.error);
        noteTransactionState();
        return lost(*outcome.error, normalized);
    }
    noteTransactionState();
    return Done{};
}

// One job of the worker's queue from the unit's first statement to its last: nothing posted by
// another caller can run in between.
SessionResult<Done> PostgresSession::Worker::runExclusive(const ExclusiveBody& body,
                                                          InterruptToken token) {
    const TransactionState state = currentTransactionState();
    if (state == TransactionState::failed)
        return DatabaseError(failedTransactionRefusal());
    const bool began = state == TransactionState::idle;
    auto opened = statement(began ? "BEGIN" : unitSavepoint, token);
    if (!opened)
        return opened.error();

    ExclusiveUnit unit(*this, token, !began);
    auto outcome = body(unit);
    if (!outcome) {
        if (began) {
            (void)statement("ROLLBACK", token);
        } else {
            (void)statement(unitRollback, token);
            (void)statement(unitRelease, token);
        }
        return outcome.error();
    }
    if (!began) {
        auto released = keep(unitRelease, token);
        if (!released) {
            (void)statement(unitRollback, token);
            (void)statement(unitRelease, token);
            return released.error();
        }
        return Done{};
    }
    if (auto failed = commitFailure(keep("COMMIT", token))) {
        (void)statement("ROLLBACK", token);
        return *failed;
    }
    return Done{};
}

SessionResult<QString> PostgresSession::Worker::explain(const QString& sql, bool wrap,
                                                        InterruptToken token) {
    auto planText = [&]() -> SessionResult<QString> {
        auto result = execute(sql, {}, DatabaseSession::noRowLimit, token);
        if (!result)
            return result.error();
        QString text;
        for (const ResultRow& row : result->rows)
            for (const PGValue& value : row.values)
                text += value.displayText();
        return text;
    };
    if (!wrap)
        return planText();
    if (currentTransactionState() == TransactionState::idle) {
        auto begun = statement("BEGIN", token);
        if (!begun)
            return begun.error();
        auto plan = planText();
        if (!plan) {
            (void)statement("ROLLBACK", token);
            return plan.error();
        }
        auto rolledBack = statement("ROLLBACK", token);
        if (!rolledBack) {
            (void)statement("ROLLBACK", token);
            return rolledBack.error();
        }
        return plan;
    }
    auto saved = statement("SAVEPOINT vorn_explain", token);
    if (!saved)
        return saved.error();
    auto plan = planText();
    if (!plan) {
        (void)statement("ROLLBACK TO SAVEPOINT vorn_explain", token);
        (void)statement("RELEASE SAVEPOINT vorn_explain", token);
        return plan.error();
    }
    auto undone = statement("ROLLBACK TO SAVEPOINT vorn_explain", token);
    if (!undone) {
        (void)statement("ROLLBACK TO SAVEPOINT vorn_explain", token);
        (void)statement("RELEASE SAVEPOINT vorn_explain", token);
        return undone.error();
    }
    (void)statement("RELEASE SAVEPOINT vorn_explain", token);
    return plan;
}

SessionResult<Done> PostgresSession::Worker::enableReadOnlyDefault(InterruptToken token) {
    auto set = statement("SET default_transaction_read_only = on", token);
    if (!set)
        return set.error();
    return Done{};
}

SessionResult<ReadOnlyQueryResult>
PostgresSession::Worker::runReadOnlyQuery(const QString& sql, qint64 timeoutMs, qint64 rowCap,
                                          const std::optional<ReadOnlyPrecheck>& precheck,
                                          ResultBudget budget, InterruptToken token) {
    rowCap = std::max<qint64>(rowCap, 0);
    timeoutMs = std::max<qint64>(timeoutMs, 0);
    // The server's timeout cannot help when the link itself is stuck: past it (and a second more)
    // a statement is cancelled from here, then given up. That holds for every statement of the
    // protocol, so a link that died while idle cannot hold the session at its BEGIN either.
    const auto send = [&](const QString& text, qint64 rowLimit, ResultBudget kept = {}) {
        const qint64 deadline =
            timeoutMs > 0 ? QDeadlineTimer::current().deadline() + timeoutMs + 1000 : -1;
        return execute(text, {}, rowLimit, token, deadline, kept);
    };
    const auto rollBack = [&] {
        return send(QStringLiteral("ROLLBACK"), DatabaseSession::noRowLimit);
    };
    auto begun = send(QStringLiteral("BEGIN READ ONLY"), DatabaseSession::noRowLimit);
    if (!begun)
        return begun.error();
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, timeoutMs);
    const QString setTimeout = QStringLiteral("SET LOCAL statement_timeout = ") +
                               QString::fromLatin1(digits, written.ptr - digits);
    auto set = send(setTimeout, DatabaseSession::noRowLimit);
    if (!set) {
        (void)rollBack();
        return set.error();
    }
    if (precheck) {
        QList<QueryResult> checked;
        for (const QString& statement : precheck->statements) {
            auto done = send(statement, DatabaseSession::noRowLimit, budget);
            if (!done) {
                (void)rollBack();
                return done.error();
            }
            checked.append(std::move(done).value());
            if (auto refusal = precheck->verdict ? precheck->verdict(checked) : std::nullopt) {
                auto rolledBack = rollBack();
                if (!rolledBack)
                    return rolledBack.error();
                return ReadOnlyQueryResult{{}, false, std::move(refusal)};
            }
        }
    }
    const qint64 limit = rowCap == DatabaseSession::noRowLimit ? rowCap : rowCap + 1;
    auto query = send(sql, limit, budget);
    if (!query) {
        (void)rollBack();
        return query.error();
    }
    auto rolledBack = rollBack();
    if (!rolledBack) {
        (void)rollBack();
        return rolledBack.error();
    }
    ReadOnlyQueryResult outcome{std::move(query).value(), false, std::nullopt};
    outcome.truncated = outcome.result.truncated;
    if (outcome.result.rows.size() > rowCap) {
        outcome.truncated = true;
        outcome.result.rows.resize(rowCap);
    }
    return outcome;
}

Done PostgresSession::Worker::disconnect() {
    connection_.reset();
    // A statement the disconnect interrupted was asked to stop; the request goes out before the
    // disconnect is done (and before a tunnel it goes through may close).
    shared_->cancels.awaitDelivered(closingCancelDeliveryMs);
    update([](Shared& shared) {
        shared.closingError.reset();
        shared.status = ConnectionStatus::disconnected();
        shared.transactionState = TransactionState::idle;
        shared.backendPID.reset();
        shared.cancelKey.reset();
    });
    return Done{};
}

SessionResult<ReceivedResult>
PostgresSession::Worker::receive(const QString& sql, const SQLParameters& parameters,
                                 qint64 rowLimit, InterruptToken token, qint64 deadlineMs,
                                 ResultBudget budget, const PGConnection::CopyRowHandler& onCopyRow,
                                 CancelRule cancelRule) {
    if (token.requested())
        return DatabaseError(SessionError::notConnected());
    if (!connection_)
        return connectionGone();
    QList<PGConnection::Parameter> bound;
    bound.reserve(parameters.size());
    for (const std::optional<QString>& parameter : parameters) {
        if (parameter)
            bound.append({parameter->toUtf8(), 25}); // text
        else
            bound.append({std::nullopt, 0}); // untyped NULL
    }

    shared_->notices.begin();
    bool timedOut = false;
    auto raw = run(sql.toUtf8(), bound, std::max<qint64>(rowLimit, 0), token, deadlineMs, &timedOut,
                   budget, onCopyRow, cancelRule);
    const QStringList notices = shared_->notices.end();
    if (!raw) {
        const ClientError& error = raw.error();
        if (timedOut) {
            // Not even a cancel got an answer: the link is given up so later calls do not wait.
            markLost();
            return DatabaseError(SessionError::transportFailure(
                QStringLiteral("The server did not answer within the time limit.")));
        }
        if (token.requested()) {
            // A disconnect came while the statement ran: the link is being closed on purpose.
            connection_.reset();
            return DatabaseError(SessionError::notConnected());
        }
        const DatabaseError normalized = normalize(error);
        noteTransactionState();
        return lost(error, normalized);
    }
    noteTransactionState();
    return ReceivedResult{std::move(raw).value(), typeMap_, notices};
}

SessionResult<QueryResult>
PostgresSession::Worker::execute(const QString& sql, const SQLParameters& parameters,
                                 qint64 rowLimit, InterruptToken token, qint64 deadlineMs,
                                 ResultBudget budget, const PGConnection::CopyRowHandler& onCopyRow,
                                 CancelRule cancelRule) {
    auto received =
        receive(sql, parameters, rowLimit, token, deadlineMs, budget, onCopyRow, cancelRule);
    if (!received)
        return received.error();
    return decodeReceived(std::move(received).value());
}

PostgresSession::PostgresSession(ConnectionConfig config, std::optional<QString> password,
                                 std::optional<Endpoint> overrideEndpoint)
    : config_(std::move(config)), password_(std::move(password)),
      overrideEndpoint_(std::move(overrideEndpoint)), shared_(std::make_shared<Shared>()) {
    worker_ = std::make_unique<Worker>(*this);
}

PostgresSession::~PostgresSession() {
    shared_->interrupter.interrupt();
    worker_.reset();
}

ConnectionStatus PostgresSession::status() const {
    QMutexLocker locker(&shared_->lock);
    return shared_->status;
}

TransactionState PostgresSession::transactionState() const {
    QMutexLocker locker(&shared_->lock);
    return shared_->transactionState;
}

PGTypeMap PostgresSession::typeMap() const {
    QMutexLocker locker(&shared_->lock);
    return shared_->typeMap;
}

std::optional<ServerCapabilities> PostgresSession::capabilities() const {
    QMutexLocker locker(&shared_->lock);
    return shared_->capabilities;
}

std::optional<qint64> PostgresSession::backendPID() const {
    QMutexLocker locker(&shared_->lock);
    return shared_->backendPID;
}

void PostgresSession::setOnConnectionLost(std::function<void()> callback) {
    QMutexLocker locker(&shared_->lock);
    shared_->onConnectionLost = std::move(callback);
}

void PostgresSession::setLinkLossReason(std::function<std::optional<QString>()> reason) {
    QMutexLocker locker(&shared_->lock);
    shared_->linkLossReason = std::move(reason);
}

QByteArray PostgresSession::typeMapSQL(qint64 serverVersionNumber) {
    return typesSQL(serverVersionNumber, atConnectFilter);
}

QCoro::Task<PGTypeMap> PostgresSession::typeMapCovering(QList<quint32> typeOIDs) {
    Worker* worker = worker_.get();
    return awaitFuture(
        worker->post<PGTypeMap>([worker, typeOIDs = std::move(typeOIDs)](InterruptToken token) {
            return worker->typeMapCovering(typeOIDs, token);
        }));
}

qint64 PostgresSession::connectionCount() {
    return connectionCounter.load();
}

qint64 PostgresSession::liveSessions() {
    return liveSessionCounter.load();
}

QCoro::Task<SessionResult<Done>> PostgresSession::connect() {
    QFuture<SessionResult<Done>> future;
    {
        QMutexLocker locker(&connectLock_);
        if (connectInFlight_ && !connectInFlight_->isFinished()) {
            future = *connectInFlight_;
        } else {
            Worker* worker = worker_.get();
            future = worker->post<SessionResult<Done>>(
                [worker](InterruptToken token) { return worker->connect(token); });
            connectInFlight_ = future;
        }
    }
    co_return co_await future;
}

QCoro::Task<void> PostgresSession::disconnect() {
    Worker* worker = worker_.get();
    QFuture<Done> done =
        worker->post<Done>([worker](InterruptToken) { return worker->disconnect(); }, true);
    co_await done;
}

QCoro::Task<SessionResult<QueryResult>>
PostgresSession::execute(QString sql, SQLParameters parameters, qint64 rowLimit) {
    Worker* worker = worker_.get();
    auto answer = co_await worker->post<SessionResult<Answer>>(
        Worker::answerJob(worker, std::move(sql), std::move(parameters), rowLimit));
    if (!answer)
        co_return answer.error();
    if (QueryResult* decoded = std::get_if<QueryResult>(&answer.value()))
        co_return std::move(*decoded);
    co_return co_await QtConcurrent::run(decodeReceived,
                                         std::get<ReceivedResult>(std::move(answer).value()));
}

QCoro::Task<SessionResult<Done>>
PostgresSession::executeExpecting(QString sql, SQLParameters parameters, qint64 affectedRows) {
    Worker* worker = worker_.get();
    return awaitFuture(worker->post<SessionResult<Done>>([worker, sql = std::move(sql),
                                                          parameters = std::move(parameters),
                                                          affectedRows](InterruptToken token) {
        return worker->executeExpecting(sql, parameters, affectedRows, token);
    }));
}

QCoro::Task<SessionResult<QString>> PostgresSession::explain(QString sql, bool wrapInTransaction) {
    Worker* worker = worker_.get();
    return awaitFuture(worker->post<SessionResult<QString>>(
        [worker, sql = std::move(sql), wrapInTransaction](InterruptToken token) {
            return worker->explain(sql, wrapInTransaction, token);
        }));
}

QCoro::Task<SessionResult<Done>> PostgresSession::enableReadOnlyDefault() {
    Worker* worker = worker_.get();
    return awaitFuture(worker->post<SessionResult<Done>>(
        [worker](InterruptToken token) { return worker->enableReadOnlyDefault(token); }));
}

QCoro::Task<SessionResult<ReadOnlyQueryResult>>
PostgresSession::runReadOnlyQuery(QString sql, qint64 statementTimeoutMs, qint64 rowCap,
                                  std::optional<ReadOnlyPrecheck> precheck, ResultBudget budget) {
    Worker* worker = worker_.get();
    return awaitFuture(worker->post<SessionResult<ReadOnlyQueryResult>>(
        [worker, sql = std::move(sql), statementTimeoutMs, rowCap, precheck = std::move(precheck),
         budget](InterruptToken token) {
            return worker->runReadOnlyQuery(sql, statementTimeoutMs, rowCap, precheck, budget,
                                            token);
        }));
}

QCoro::Task<SessionResult<Done>> PostgresSession::runExclusive(ExclusiveBody body) {
    Worker* worker = worker_.get();
    return awaitFuture(
        worker->post<SessionResult<Done>>([worker, body = std::move(body)](InterruptToken token) {
            return worker->runExclusive(body, token);
        }));
}

QCoro::Task<SessionResult<Done>> PostgresSession::cancelCurrentQuery() {
    std::optional<CancelKey> key;
    {
        QMutexLocker locker(&shared_->lock);
        key = shared_->cancelKey;
    }
    if (!key)
        return ready(SessionResult<Done>(Done{}));
    // Off the session's queue: the statement to cancel is what keeps that queue busy.
    auto promise = std::make_shared<QPromise<SessionResult<Done>>>();
    QFuture<SessionResult<Done>> future = promise->future();
    promise->start();
    shared_->cancels.ask(*key, [promise](std::optional<QString> error) {
        if (error)
            promise->addResult(DatabaseError(SessionError::transportFailure(*error)));
        else
            promise->addResult(Done{});
        promise->finish();
    });
    return awaitFuture(std::move(future));
}

} // namespace vorn
