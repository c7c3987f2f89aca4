#include "postgres/PGConnection.h"

#include <QDeadlineTimer>
#include <QSet>

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cctype>
#include <cerrno>
#include <deque>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <string_view>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace vorn {

namespace {

// How often a cancel asked for a running statement is sent again while the statement runs.
constexpr qint64 cancelResendMs = 250;
// How many statement texts the one-round-trip memory holds before it starts over.
constexpr qsizetype textStatementsKept = 1000;
// A pipeline's statements go out in groups of this many, each ended by a sync.
constexpr qint64 pipelineGroup = 100;

// Whether a statement's first keyword makes it a query that may read many rows (SELECT, WITH,
// TABLE, VALUES, FETCH, EXECUTE, also in parentheses). Such a statement is described first, so
// its values can come in binary form; any other statement's results come as text in one round
// trip, since it returns no rows or a few (RETURNING, SHOW, EXPLAIN, CALL).
bool mayReadManyRows(const QByteArray& sql) {
    qsizetype i = 0;
    const qsizetype n = sql.size();
    while (i < n) {
        const char c = sql[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '(') {
            ++i;
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            while (i < n && sql[i] != '\n')
                ++i;
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            // Block comments nest.
            int depth = 0;
            while (i < n) {
                if (sql[i] == '/' && i + 1 < n && sql[i + 1] == '*') {
                    ++depth;
                    i += 2;
                } else if (sql[i] == '*' && i + 1 < n && sql[i + 1] == '/') {
                    i += 2;
                    if (--depth == 0)
                        break;
                } else {
                    ++i;
                }
            }
        } else {
            break;
        }
    }
    qsizetype end = i;
    while (end < n && (std::isalpha(static_cast<unsigned char>(sql[end])) || sql[end] == '_'))
        ++end;
    const QByteArray keyword = sql.mid(i, end - i).toLower();
    // A statement that starts with anything else (an empty text, a quoted name) is described.
    if (keyword.isEmpty())
        return true;
    static constexpr std::array<std::string_view, 6> reads = {"select", "with",  "table",
                                                              "values", "fetch", "execute"};
    return std::find(reads.begin(), reads.end(), std::string_view(keyword.constData())) !=
           reads.end();
}

} // namespace

Interrupter::Interrupter() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Interrupter::~Interrupter() {
    if (fd_ >= 0)
        close(fd_);
}

void Interrupter::interrupt() {
    ++generation_;
    const quint64 one = 1;
    [[maybe_unused]] const auto written = write(fd_, &one, sizeof one);
}

void Interrupter::drain() const {
    quint64 value = 0;
    [[maybe_unused]] const auto read = ::read(fd_, &value, sizeof value);
}

namespace {

struct ResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

QString libpqMessage(const PGconn* connection) {
    return QString::fromUtf8(PQerrorMessage(connection)).trimmed();
}

// Numeric addresses of a host name, in resolver order without repeats. With `numericOnly` no
// lookup happens: a name that is not an address fails with EAI_NONAME in *status.
std::optional<QList<QByteArray>> resolve(const QString& host, bool numericOnly, int* status,
                                         QString* error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = numericOnly ? AI_NUMERICHOST : 0;
    addrinfo* found = nullptr;
    const QByteArray name = host.toUtf8();
    *status = getaddrinfo(name.constData(), nullptr, &hints, &found);
    if (*status != 0) {
        *error = QStringLiteral("could not translate host name \"%1\" to address: %2")
                     .arg(host, QString::fromUtf8(gai_strerror(*status)));
        return std::nullopt;
    }
    QList<QByteArray> addresses;
    QSet<QByteArray> seen;
    for (addrinfo* entry = found; entry; entry = entry->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* address = nullptr;
        if (entry->ai_family == AF_INET)
            address = &reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr;
        else if (entry->ai_family == AF_INET6)
            address = &reinterpret_cast<sockaddr_in6*>(entry->ai_addr)->sin6_addr;
        if (!address || !inet_ntop(entry->ai_family, address, text, sizeof text))
            continue;
        const QByteArray numeric(text);
        if (!seen.contains(numeric)) {
            seen.insert(numeric);
            addresses.append(numeric);
        }
    }
    freeaddrinfo(found);
    if (addresses.isEmpty()) {
        *error = QStringLiteral("could not translate host name \"%1\" to address").arg(host);
        return std::nullopt;
    }
    return addresses;
}

// A name lookup handed to another thread: what it found, and a descriptor that becomes readable
// once it is done. Whichever side lets go last closes it.
struct Lookup {
    Lookup() : fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~Lookup() {
        if (fd >= 0)
            close(fd);
    }
    Lookup(const Lookup&) = delete;
    Lookup& operator=(const Lookup&) = delete;

    const int fd;
    std::mutex lock;
    std::optional<QList<QByteArray>> addresses;
    QString error;
};

ClientError timedOut() {
    return {ClientError::Code::connectionError, std::nullopt, QStringLiteral("timeout expired")};
}

void noticeReceiver(void* argument, const PGresult* result) {
    const auto* handler = static_cast<const PGConnection::NoticeHandler*>(argument);
    if (handler && *handler)
        (*handler)(result);
}

} // namespace

void runDetached(std::function<void()> call) {
    try {
        std::thread(call).detach();
    } catch (const std::system_error&) {
        call(); // no thread to be had: the caller waits for the call instead
    }
}

void CancelKey::send(std::function<void(std::optional<QString> error)> done) const {
    if (!cancel_) {
        if (done)
            done(QStringLiteral("The connection cannot be cancelled."));
        return;
    }
    runDetached([cancel = cancel_, done = std::move(done)] {
        char message[256] = {};
        const bool sent = PQcancel(cancel.get(), message, sizeof message);
        if (done)
            done(sent ? std::nullopt : std::optional(QString::fromUtf8(message).trimmed()));
    });
}

struct CancelRequests::State {
    mutable std::mutex lock;
    mutable std::condition_variable delivered;
    int working = 0;   // units of work in flight
    quint64 asked = 0; // cancels asked while work was in flight
    quint64 handled = 0;
    int onTheWay = 0; // requests sent and not yet answered by the server
};

CancelRequests::CancelRequests() : state_(std::make_shared<State>()) {}

void CancelRequests::beginWork() {
    std::lock_guard locker(state_->lock);
    ++state_->working;
}

void CancelRequests::endWork() {
    std::lock_guard locker(state_->lock);
    --state_->working;
    state_->handled = state_->asked;
}

void CancelRequests::ask(const CancelKey& key,
                         std::function<void(std::optional<QString> error)> done) {
    {
        std::lock_guard locker(state_->lock);
        if (state_->working > 0)
            ++state_->asked;
    }
    send(state_, key, std::move(done));
}

quint64 CancelRequests::asked() const {
    std::lock_guard locker(state_->lock);
    return state_->asked;
}

quint64 CancelRequests::handled() const {
    std::lock_guard locker(state_->lock);
    return state_->handled;
}

void CancelRequests::markHandled() {
    std::lock_guard locker(state_->lock);
    state_->handled = state_->asked;
}

void CancelRequests::resend(const CancelKey& key) {
    {
        std::lock_guard locker(state_->lock);
        if (state_->onTheWay > 0)
            return;
    }
    send(state_, key, {});
}

void CancelRequests::awaitDelivered(int ms) const {
    std::unique_lock locker(state_->lock);
    state_->delivered.wait_for(locker, std::chrono::milliseconds(ms),
                               [&] { return state_->onTheWay == 0; });
}

void CancelRequests::send(const std::shared_ptr<State>& state, const CancelKey& key,
                          std::function<void(std::optional<QString> error)> done) {
    {
        std::lock_guard locker(state->lock);
        ++state->onTheWay;
    }
    // The request returns once the server has passed it on to the backend.
    key.send([state, done = std::move(done)](std::optional<QString> error) {
        {
            std::lock_guard locker(state->lock);
            --state->onTheWay;
        }
        state->delivered.notify_all();
        if (done)
            done(std::move(error));
    });
}

ServerErrorFields serverErrorFields(const PGresult* result) {
    ServerErrorFields fields;
    const std::pair<char, int> codes[] = {
        {'S', PG_DIAG_SEVERITY},           {'V', PG_DIAG_SEVERITY_NONLOCALIZED},
        {'C', PG_DIAG_SQLSTATE},           {'M', PG_DIAG_MESSAGE_PRIMARY},
        {'D', PG_DIAG_MESSAGE_DETAIL},     {'H', PG_DIAG_MESSAGE_HINT},
        {'P', PG_DIAG_STATEMENT_POSITION},
    };
    for (const auto& [code, field] : codes)
        if (const char* value = PQresultErrorField(result, field))
            fields.insert(code, QString::fromUtf8(value));
    return fields;
}

PGConnection::~PGConnection() {
    if (connection_)
        PQfinish(connection_);
}

Result<QList<QByteArray>, ClientError>
PGConnection::lookUp(const QString& host, InterruptToken interrupt, qint64 deadlineMs) {
    using Code = ClientError::Code;
    QString error;
    int status = 0;
    if (auto addresses = resolve(host, true, &status, &error))
        return *addresses;
    if (status != EAI_NONAME)
        return ClientError{Code::connectionError, std::nullopt, error};

    // getaddrinfo cannot be interrupted: it runs on a thread of its own, and a disconnect or the
    // deadline ends the wait for it, not the lookup.
    auto lookup = std::make_shared<Lookup>();
    if (lookup->fd < 0)
        return ClientError{Code::other, std::nullopt,
                           QStringLiteral("could not start the host name lookup")};
    runDetached([lookup, host] {
        QString error;
        int status = 0;
        auto found = resolve(host, false, &status, &error);
        {
            std::lock_guard locker(lookup->lock);
            lookup->addresses = std::move(found);
            lookup->error = error;
        }
        const quint64 one = 1;
        [[maybe_unused]] const auto written = write(lookup->fd, &one, sizeof one);
    });
    switch (waitFor(lookup->fd, POLLIN, interrupt, deadlineMs)) {
    case Wait::ready:
        break;
    case Wait::interrupted:
        return ClientError{Code::clientClosedConnection, std::nullopt, {}};
    case Wait::timedOut:
        return timedOut();
    case Wait::failed:
        return ClientError{Code::other, std::nullopt,
                           QStringLiteral("the host name lookup failed")};
    }
    std::lock_guard locker(lookup->lock);
    if (!lookup->addresses)
        return ClientError{Code::connectionError, std::nullopt, lookup->error};
    return *lookup->addresses;
}

Result<std::unique_ptr<PGConnection>, ClientError>
PGConnection::open(const ConnectionSettings& settings, InterruptToken interrupt,
                   NoticeHandler onNotice) {
    using Code = ClientError::Code;

    // The dial address is resolved here and handed over as hostaddr, so PGHOSTADDR cannot
    // redirect the connection and the "host" keyword stays the name TLS verifies.
    QList<QByteArray> keywords;
    QList<QByteArray> values;
    // The connect timeout covers the name lookup too.
    const int timeout = settings.connectTimeoutSeconds();
    const qint64 deadline = timeout > 0 ? QDeadlineTimer(qint64(timeout) * 1000).deadline() : -1;
    QByteArray hostList = settings.value("host");
    QByteArray addressList;
    if (!settings.dialHost().startsWith(QLatin1Char('/'))) {
        auto addresses = lookUp(settings.dialHost(), interrupt, deadline);
        if (!addresses)
            return addresses.error();
        addressList = addresses->join(',');
        QList<QByteArray> hosts(addresses->size(), hostList);
        hostList = hosts.join(',');
    }
    for (const auto& [keyword, value] : settings.parameters()) {
        keywords.append(keyword);
        values.append(keyword == "host" ? hostList : value);
    }
    if (!addressList.isEmpty()) {
        keywords.append("hostaddr");
        values.append(addressList);
    }
    std::vector<const char*> keywordPointers;
    std::vector<const char*> valuePointers;
    for (qsizetype i = 0; i < keywords.size(); ++i) {
        keywordPointers.push_back(keywords[i].constData());
        valuePointers.push_back(values[i].constData());
    }
    keywordPointers.push_back(nullptr);
    valuePointers.push_back(nullptr);

    PGconn* raw = PQconnectStartParams(keywordPointers.data(), valuePointers.data(), 0);
    if (!raw)
        return ClientError{Code::other, std::nullopt, QStringLiteral("out of memory")};
    std::unique_ptr<PGConnection> connection(new PGConnection(raw));
    connection->onNotice_ = std::move(onNotice);
    // Verbose messages carry the SQLSTATE of a failure during start-up.
    PQsetErrorVerbosity(raw, PQERRORS_VERBOSE);
    PQsetNoticeReceiver(raw, noticeReceiver, &connection->onNotice_);

    auto failure = [&]() {
        return clientErrorFromConnectionMessage(libpqMessage(raw), PQconnectionNeedsPassword(raw));
    };
    if (PQstatus(raw) == CONNECTION_BAD)
        return failure();

    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (state != PGRES_POLLING_OK) {
        if (state == PGRES_POLLING_FAILED)
            return failure();
        switch (connection->wait(state == PGRES_POLLING_READING, state == PGRES_POLLING_WRITING,
                                 interrupt, deadline)) {
        case Wait::ready:
            break;
        case Wait::interrupted:
            return ClientError{Code::clientClosedConnection, std::nullopt, {}};
        case Wait::timedOut:
            return timedOut();
        case Wait::failed:
            return failure();
        }
        state = PQconnectPoll(raw);
    }
    // A password the profile did not give came from elsewhere (PGPASSWORD): refuse the login.
    if (!settings.hasPassword() && PQconnectionUsedPassword(raw))
        return ClientError{Code::passwordRequired, std::nullopt, {}};
    PQsetErrorVerbosity(raw, PQERRORS_DEFAULT);
    if (PQsetnonblocking(raw, 1) != 0)
        return failure();
    return connection;
}

int PGConnection::socket() const {
    return PQsocket(connection_);
}

int PGConnection::backendPID() const {
    return PQbackendPID(connection_);
}

CancelKey PGConnection::cancelKey() const {
    CancelKey key;
    if (PGcancel* cancel = PQgetCancel(connection_))
        key.cancel_ = std::shared_ptr<PGcancel>(cancel, PQfreeCancel);
    return key;
}

void PGConnection::cancelOwn(const CancelWatch& cancels) const {
    if (cancels.requests)
        cancels.requests->resend(cancelKey());
    else
        cancelKey().send();
}

PGTransactionStatusType PGConnection::transactionStatus() const {
    return PQtransactionStatus(connection_);
}

PGConnection::Wait PGConnection::wait(bool forRead, bool forWrite, InterruptToken interrupt,
                                      qint64 deadlineMs) const {
    return waitFor(PQsocket(connection_), short((forRead ? POLLIN : 0) | (forWrite ? POLLOUT : 0)),
                   interrupt, deadlineMs);
}

PGConnection::Wait PGConnection::waitFor(int fd, short events, InterruptToken interrupt,
                                         qint64 deadlineMs) {
    if (fd < 0)
        return Wait::failed;
    for (;;) {
        if (interrupt.requested())
            return Wait::interrupted;
        pollfd fds[2] = {};
        fds[0].fd = fd;
        fds[0].events = events;
        fds[1].fd = interrupt.interrupter ? interrupt.interrupter->fd() : -1;
        fds[1].events = POLLIN;
        int timeoutMs = -1;
        if (deadlineMs >= 0) {
            const qint64 left = deadlineMs - QDeadlineTimer::current().deadline();
            if (left <= 0)
                return Wait::timedOut;
            timeoutMs = int(std::min<qint64>(left, 1 << 30));
        }
        const int ready = poll(fds, 2, timeoutMs);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return Wait::failed;
        }
        if (ready == 0)
            return Wait::timedOut;
        if (fds[1].revents & POLLIN) {
            interrupt.interrupter->drain();
            if (interrupt.requested())
                return Wait::interrupted;
        }
        if (fds[0].revents)
            return Wait::ready;
    }
}

ClientError PGConnection::clientError(const PGresult* result) const {
    using Code = ClientError::Code;
    if (result && PQresultErrorField(result, PG_DIAG_SQLSTATE))
        return ClientError::fromServer(serverErrorFields(result));
    QString message =
        result ? QString::fromUtf8(PQresultErrorMessage(result)).trimmed() : QString();
    if (message.isEmpty())
        message = libpqMessage(connection_);
    if (PQstatus(connection_) == CONNECTION_BAD)
        return {Code::serverClosedConnection, std::nullopt, {}};
    return {Code::other, std::nullopt, message};
}

StatementOutcome PGConnection::run(const QByteArray& sql, const QList<Parameter>& parameters,
                                   const RowHandler& onRow, InterruptToken interrupt,
                                   qint64 deadlineMs, int graceMs, CancelWatch cancels,
                                   const CopyRowHandler& onCopyRow) {
    StatementOutcome outcome;
    // A request meant for the statement before must not reach this one.
    if (cancels.requests)
        cancels.requests->awaitDelivered(graceMs);
    std::vector<Oid> types;
    std::vector<const char*> values;
    for (const Parameter& parameter : parameters) {
        types.push_back(parameter.typeOID);
        values.push_back(parameter.text ? parameter.text->constData() : nullptr);
    }

    // The link is about to be closed on purpose. The server would run the statement on to its
    // end (holding its locks) before it noticed, so it is asked to stop it first.
    auto interrupted = [&]() {
        cancelOwn(cancels);
        outcome.interrupted = true;
        outcome.error = ClientError{ClientError::Code::clientClosedConnection, std::nullopt, {}};
        return outcome;
    };

    // Sends everything, reading meanwhile so a server that answers early never blocks us.
    auto flushAll = [&]() -> bool {
        for (;;) {
            const int flushed = PQflush(connection_);
            if (flushed == 0)
                return true;
            if (flushed < 0) {
                outcome.error = clientError(nullptr);
                return false;
            }
            const Wait waited = wait(true, true, interrupt, -1);
            if (waited == Wait::interrupted) {
                interrupted();
                return false;
            }
            if (waited == Wait::ready && !PQconsumeInput(connection_))
                return true;
        }
    };

    // Waits until a result can be taken without blocking; false when the statement must be given
    // up as the outcome says.
    bool cancelSent = false;
    auto awaitResult = [&]() -> bool {
        while (PQisBusy(connection_)) {
            // Woken now and then to send a cancel again that the server may have dropped.
            qint64 until = QDeadlineTimer::current().deadline() + cancelResendMs;
            if (!cancels.requests || (deadlineMs >= 0 && deadlineMs < until))
                until = deadlineMs;
            const Wait waited = wait(true, false, interrupt, until);
            if (waited == Wait::interrupted) {
                interrupted();
                return false;
            }
            if (waited == Wait::timedOut && until != deadlineMs) {
                if (cancels.asked())
                    cancels.requests->resend(cancelKey());
                continue;
            }
            if (waited == Wait::timedOut) {
                if (cancelSent) {
                    outcome.timedOut = true;
                    outcome.error =
                        ClientError{ClientError::Code::clientClosedConnection, std::nullopt, {}};
                    return false;
                }
                // The server's own timeout did not end the statement: ask it to cancel, then wait
                // a little longer before giving the link up.
                cancelSent = true;
                cancelOwn(cancels);
                deadlineMs = QDeadlineTimer::current().deadline() + graceMs;
                continue;
            }
            if (waited != Wait::ready || !PQconsumeInput(connection_))
                break; // PQgetResult below reports the broken link
        }
        return true;
    };

    int resultFormat = 1;
    bool prepared = false;
    if (binaryCheck_) {
        QByteArray key = sql;
        key.append('\0');
        for (const Oid type : types)
            key.append(reinterpret_cast<const char*>(&type), sizeof type);
        if (textStatements_.contains(key) || !mayReadManyRows(sql)) {
            resultFormat = 0;
        } else {
            const auto format = describedFormat(sql, types, flushAll, awaitResult, outcome);
            if (!format || !outcome.unknownTypes.isEmpty())
                return outcome;
            resultFormat = *format;
            prepared = true;
            if (resultFormat == 0) {
                if (textStatements_.size() >= textStatementsKept)
                    textStatements_.clear();
                textStatements_.insert(key);
            }
        }
    }
    if (cancels.asked()) {
        // Asked before the statement ran: it is not run, as the server would have ended it.
        outcome.error = ClientError::fromServer(
            {{'S', QStringLiteral("ERROR")},
             {'V', QStringLiteral("ERROR")},
             {'C', QStringLiteral("57014")},
             {'M', QStringLiteral("canceling statement due to user request")}});
        return outcome;
    }

    const int sent =
        prepared ? PQsendQueryPrepared(connection_, "", int(parameters.size()), values.data(),
                                       nullptr, nullptr, resultFormat)
                 : PQsendQueryParams(connection_, sql.constData(), int(parameters.size()),
                                     types.data(), values.data(), nullptr, nullptr, resultFormat);
    if (!sent) {
        outcome.error = clientError(nullptr);
        return outcome;
    }
    PQsetSingleRowMode(connection_);
    if (!flushAll())
        return outcome;

    auto describe = [&](const PGresult* result) {
        if (!outcome.columns.isEmpty() || PQnfields(result) == 0)
            return;
        for (int i = 0; i < PQnfields(result); ++i)
            outcome.columns.append(
                {QByteArray(PQfname(result, i)), PQftype(result, i), PQfformat(result, i)});
    };

    for (;;) {
        if (!awaitResult())
            return outcome;
        ResultPtr result(PQgetResult(connection_));
        if (!result)
            break;
        switch (PQresultStatus(result.get())) {
        case PGRES_SINGLE_TUPLE:
            describe(result.get());
            if (!outcome.error && !outcome.stoppedEarly && onRow && !onRow(result.get())) {
                // The rest is not wanted: the server stops producing it, and what is already
                // on its way is read and dropped.
                outcome.stoppedEarly = true;
                cancelOwn(cancels);
            }
            break;
        case PGRES_TUPLES_OK:
        case PGRES_COMMAND_OK:
            describe(result.get());
            outcome.commandTag = QByteArray(PQcmdStatus(result.get()));
            break;
        case PGRES_EMPTY_QUERY:
            break;
        case PGRES_COPY_OUT: {
            // Rows copied out are not a result set: they go to the copy handler, or are dropped.
            for (;;) {
                char* buffer = nullptr;
                const int got = PQgetCopyData(connection_, &buffer, 1);
                if (got > 0 && onCopyRow && !outcome.stoppedEarly && !onCopyRow(buffer, got)) {
                    outcome.stoppedEarly = true;
                    cancelOwn(cancels);
                }
                if (buffer)
                    PQfreemem(buffer);
                if (got > 0)
                    continue;
                if (got < 0)
                    break;
                const Wait waited = wait(true, false, interrupt, -1);
                if (waited == Wait::interrupted)
                    return interrupted();
                if (waited != Wait::ready || !PQconsumeInput(connection_))
                    break;
            }
            break;
        }
        case PGRES_COPY_IN:
            PQputCopyEnd(connection_, "COPY FROM STDIN is not supported here");
            while (PQflush(connection_) == 1)
                if (wait(true, true, interrupt, -1) == Wait::interrupted)
                    return interrupted();
            break;
        default:
            if (outcome.stoppedEarly && PQstatus(connection_) != CONNECTION_BAD &&
                QByteArrayView(PQresultErrorField(result.get(), PG_DIAG_SQLSTATE)) == "57014")
                break; // the cancel asked for above
            if (!outcome.error)
                outcome.error = clientError(result.get());
            if (PQstatus(connection_) == CONNECTION_BAD) {
                // Nothing more will come; drain what libpq still holds without waiting.
                while (ResultPtr rest{PQgetResult(connection_)}) {
                }
                return outcome;
            }
            break;
        }
    }
    if (!outcome.error && PQstatus(connection_) == CONNECTION_BAD)
        outcome.error = clientError(nullptr);
    return outcome;
}

std::optional<int> PGConnection::describedFormat(const QByteArray& sql,
                                                 const std::vector<Oid>& types,
                                                 const std::function<bool()>& flushAll,
                                                 const std::function<bool()>& awaitResult,
                                                 StatementOutcome& outcome) {
    // Parse and Describe go out together, so the description costs one round trip.
    if (!PQenterPipelineMode(connection_) ||
        !PQsendPrepare(connection_, "", sql.constData(), int(types.size()), types.data()) ||
        !PQsendDescribePrepared(connection_, "") || !PQpipelineSync(connection_)) {
        outcome.error = clientError(nullptr);
        return std::nullopt;
    }
    if (!flushAll())
        return std::nullopt;
    int format = 1;
    int answers = 0;
    for (bool synced = false; !synced;) {
        if (!awaitResult())
            return std::nullopt;
        ResultPtr result(PQgetResult(connection_));
        if (!result) {
            if (PQstatus(connection_) == CONNECTION_BAD) {
                if (!outcome.error)
                    outcome.error = clientError(nullptr);
                return std::nullopt;
            }
            continue; // the end of one answer in the pipeline
        }
        switch (PQresultStatus(result.get())) {
        case PGRES_PIPELINE_SYNC:
            synced = true;
            break;
        case PGRES_COMMAND_OK:
            // The Parse's answer comes first, then the description's. A description without
            // columns: nothing is read as values, so the format is free (text).
            if (++answers == 2 && PQnfields(result.get()) == 0)
                format = 0;
            for (int i = 0; i < PQnfields(result.get()); ++i) {
                const quint32 type = PQftype(result.get(), i);
                if (!binaryCheck_(type))
                    format = 0;
                if (unknownTypeCheck_ && unknownTypeCheck_(type) &&
                    !outcome.unknownTypes.contains(type))
                    outcome.unknownTypes.append(type);
            }
            break;
        case PGRES_PIPELINE_ABORTED:
            break;
        default:
            if (!outcome.error)
                outcome.error = clientError(result.get());
            if (PQstatus(connection_) == CONNECTION_BAD)
                return std::nullopt;
            break;
        }
    }
    if (!PQexitPipelineMode(connection_) && !outcome.error)
        outcome.error = clientError(nullptr);
    if (outcome.error)
        return std::nullopt;
    return format;
}

PGConnection::PipelineOutcome PGConnection::runPipeline(const PipelineSource& next,
                                                        const PipelineDone& done,
                                                        InterruptToken interrupt,
                                                        CancelWatch cancels, int graceMs) {
    PipelineOutcome outcome;
    if (!PQenterPipelineMode(connection_)) {
        outcome.error = clientError(nullptr);
        return outcome;
    }
    qint64 sent = 0;     // statements queued
    qint64 answered = 0; // statements whose result came
    int syncsPending = 0;
    bool exhausted = false;
    bool failed = false;
    bool progressed = true; // the last look at the answers found some
    // Once a cancel is asked: when the pipeline is given up unless an answer comes first.
    qint64 giveUpAt = -1;
    std::vector<Oid> types;
    std::vector<const char*> values;
    // Statements are bound to named prepared statements kept on the connection, so a text that
    // comes back (rows whose NULLs move between columns) is not parsed again. With the cache full
    // of this run's statements, a new text goes to the unnamed statement, parsed when it changes.
    prepared_.beginRun();
    // While set, the server is asked which kept statements it still holds: no row is sent yet.
    bool checking = false;
    QList<QByteArray> closes; // statements to deallocate, sent ahead of the next group
    std::optional<QByteArray> lastSQL;
    std::vector<Oid> lastTypes;
    QByteArray lastName;
    std::optional<QByteArray> unnamedSQL;
    std::vector<Oid> unnamedTypes;
    // What each answer still to come belongs to, in order.
    enum class Kind { statement, parse, check, close };
    struct Answer {
        Kind kind;
        QByteArray name; // of a parse or a close
    };
    std::deque<Answer> answers;
    QHash<QByteArray, QByteArray> onServer; // what the check found: name, then text
    // Answers left unread leave the kept statements unknown.
    struct TrackGuard {
        PreparedStatementCache& cache;
        bool complete = false;
        ~TrackGuard() {
            if (!complete)
                cache.lostTrack();
        }
    } track{prepared_};

    const auto sendClose = [&](const QByteArray& name) -> bool {
        const QByteArray sql = QByteArrayLiteral("DEALLOCATE ") + name;
        if (!PQsendQueryParams(connection_, sql.constData(), 0, nullptr, nullptr, nullptr, nullptr,
                               0))
            return false;
        answers.push_back({Kind::close, name});
        return true;
    };
    // The prepared statement the statement binds to, parsing it first where needed.
    const auto prepare = [&](const QByteArray& sql) -> bool {
        if (lastSQL && *lastSQL == sql && lastTypes == types)
            return true;
        const QByteArray key = PreparedStatementCache::keyOf(sql, types);
        if (const QByteArray* name = prepared_.find(key)) {
            lastName = *name;
        } else if (const auto slot = prepared_.add(key, sql)) {
            if (slot->evicted && !sendClose(*slot->evicted))
                return false;
            if (!PQsendPrepare(connection_, slot->name.constData(), sql.constData(),
                               int(types.size()), types.data()))
                return false;
            answers.push_back({Kind::parse, slot->name});
            lastName = slot->name;
        } else {
            if (!unnamedSQL || *unnamedSQL != sql || unnamedTypes != types) {
                if (!PQsendPrepare(connection_, "", sql.constData(), int(types.size()),
                                   types.data()))
                    return false;
                answers.push_back({Kind::parse, {}});
                unnamedSQL = sql;
                unnamedTypes = types;
            }
            lastName.clear();
        }
        lastSQL = sql;
        lastTypes = types;
        return true;
    };

    // Queues up to a group of statements and the sync that ends it.
    const auto queueGroup = [&]() -> bool {
        qint64 queued = 0;
        for (const QByteArray& name : std::as_const(closes))
            if (!sendClose(name))
                return false;
        const bool closing = !closes.isEmpty();
        closes.clear();
        while (queued < pipelineGroup) {
            const std::optional<PipelineStatement> statement = next(sent);
            if (!statement) {
                exhausted = true;
                break;
            }
            types.clear();
            values.clear();
            for (const Parameter& parameter : statement->parameters) {
                types.push_back(parameter.typeOID);
                values.push_back(parameter.text ? parameter.text->constData() : nullptr);
            }
            if (!prepare(statement->sql))
                return false;
            // libpq copies the values into its output buffer here.
            if (!PQsendQueryPrepared(connection_, lastName.constData(), int(values.size()),
                                     values.data(), nullptr, nullptr, 0))
                return false;
            answers.push_back({Kind::statement, {}});
            ++sent;
            ++queued;
        }
        if (queued == 0 && !closing)
            return true;
        if (!PQpipelineSync(connection_))
            return false;
        ++syncsPending;
        return true;
    };
    // Asks the server which of the kept statements it still holds, before any is bound.
    if (prepared_.needsCheck()) {
        const QByteArray sql = PreparedStatementCache::checkSQL();
        if (!PQsendQueryParams(connection_, sql.constData(), 0, nullptr, nullptr, nullptr, nullptr,
                               0) ||
            !PQpipelineSync(connection_)) {
            outcome.error = clientError(nullptr);
            return outcome;
        }
        answers.push_back({Kind::check, {}});
        ++syncsPending;
        checking = true;
    }
    const auto linkFailed = [&]() {
        if (!outcome.error)
            outcome.error = clientError(nullptr);
        return outcome;
    };

    for (;;) {
        while (!failed && !exhausted && !checking && !cancels.asked() &&
               sent - answered + pipelineGroup <= pipelineWindow)
            if (!queueGroup())
                return linkFailed();
        if (syncsPending == 0)
            break;
        const int flushed = PQflush(connection_);
        if (flushed < 0)
            return linkFailed();
        // Sending may have read answers already: those are taken before waiting for more.
        if (flushed == 1 || PQisBusy(connection_) || !progressed) {
            const qint64 now = QDeadlineTimer::current().deadline();
            if (cancels.asked() && giveUpAt < 0)
                giveUpAt = now + graceMs;
            if (giveUpAt >= 0 && now >= giveUpAt) {
                outcome.timedOut = true;
                outcome.error =
                    ClientError{ClientError::Code::clientClosedConnection, std::nullopt, {}};
                return outcome;
            }
            // Woken now and then to send a cancel again that the server may have dropped.
            qint64 until = cancels.requests ? now + cancelResendMs : -1;
            if (giveUpAt >= 0)
                until = std::min(until, giveUpAt);
            const Wait waited = wait(true, flushed == 1, interrupt, until);
            if (waited == Wait::timedOut) {
                if (cancels.asked())
                    cancels.requests->resend(cancelKey());
                continue;
            }
            if (waited == Wait::interrupted) {
                // Closed on purpose: the statements queued on the server are asked to stop first.
                cancelOwn(cancels);
                outcome.interrupted = true;
                outcome.error =
                    ClientError{ClientError::Code::clientClosedConnection, std::nullopt, {}};
                return outcome;
            }
            if (waited != Wait::ready || !PQconsumeInput(connection_))
                return linkFailed();
        }
        // Each statement's result is followed by an empty one; a sync's is not.
        bool endOfResult = false;
        progressed = false;
        while (syncsPending > 0 && !PQisBusy(connection_)) {
            ResultPtr result(PQgetResult(connection_));
            progressed = progressed || result;
            if (result && giveUpAt >= 0) // the server answers: it is not hung
                giveUpAt = QDeadlineTimer::current().deadline() + graceMs;
            if (!result) {
                if (PQstatus(connection_) == CONNECTION_BAD)
                    return linkFailed();
                if (endOfResult)
                    break; // nothing more yet
                endOfResult = true;
                continue;
            }
            endOfResult = false;
            const ExecStatusType status = PQresultStatus(result.get());
            if (status == PGRES_PIPELINE_SYNC) {
                --syncsPending;
                continue;
            }
            if (status == PGRES_SINGLE_TUPLE) {
                // The check's rows one at a time: the single-row mode of the statement run
                // before the pipeline holds for the pipeline's first query.
                if (!answers.empty() && answers.front().kind == Kind::check)
                    onServer.insert(QByteArray(PQgetvalue(result.get(), 0, 0)),
                                    QByteArray(PQgetvalue(result.get(), 0, 1)));
                continue;
            }
            const Answer answer =
                answers.empty() ? Answer{Kind::statement, {}} : std::move(answers.front());
            if (!answers.empty())
                answers.pop_front();
            switch (status) {
            case PGRES_COMMAND_OK:
            case PGRES_TUPLES_OK:
                if (answer.kind == Kind::check) {
                    for (int row = 0; row < PQntuples(result.get()); ++row)
                        onServer.insert(QByteArray(PQgetvalue(result.get(), row, 0)),
                                        QByteArray(PQgetvalue(result.get(), row, 1)));
                    closes = prepared_.applyCheck(onServer);
                    checking = false;
                }
                if (answer.kind != Kind::statement)
                    break;
                if (!failed)
                    done(answered, result.get());
                ++answered;
                break;
            case PGRES_PIPELINE_ABORTED:
                // Skipped after a failure: a parse made nothing, a close left its statement.
                if (answer.kind == Kind::parse)
                    prepared_.forget(answer.name);
                else if (answer.kind == Kind::close)
                    prepared_.markUnsure();
                else if (answer.kind == Kind::statement)
                    ++answered;
                break;
            default:
                // A parse that fails is the failure of the statement that follows it; a failed
                // check or close, of the first statement not yet answered.
                if (!failed) {
                    failed = true;
                    outcome.error = clientError(result.get());
                    outcome.failedIndex = answered;
                }
                if (answer.kind == Kind::parse)
                    prepared_.forget(answer.name);
                else if (answer.kind == Kind::check)
                    checking = false;
                else if (answer.kind == Kind::close)
                    prepared_.markUnsure();
                else
                    ++answered;
                if (PQstatus(connection_) == CONNECTION_BAD)
                    return outcome;
                break;
            }
        }
    }
    if (!closes.isEmpty()) // stopped before they went out
        prepared_.markUnsure();
    track.complete = true;
    if (!PQexitPipelineMode(connection_) && !outcome.error)
        outcome.error = clientError(nullptr);
    return outcome;
}

bool PGConnection::consumeWhileIdle() {
    if (!PQconsumeInput(connection_) || PQstatus(connection_) == CONNECTION_BAD)
        return false;
    while (PGnotify* notification = PQnotifies(connection_))
        PQfreemem(notification);
    return true;
}

} // namespace vorn
