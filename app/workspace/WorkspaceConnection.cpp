#include "app/workspace/WorkspaceConnection.h"

#include "app/workspace/AppModel.h"
#include "app/workspace/Telemetry.h"
#include "app/workspace/WorkspaceModel.h"
#include "postgres/ConnectionFailureClass.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace vorn {

namespace {

bool sameCapabilities(const std::optional<ServerCapabilities>& a,
                      const std::optional<ServerCapabilities>& b) {
    if (!a || !b)
        return a.has_value() == b.has_value();
    return a->versionNumber == b->versionNumber && a->versionString == b->versionString &&
           a->extensions == b->extensions;
}

// An SSH server that cannot be reached is network trouble like an unreachable database; a
// refused login or a tunnel that cannot be set up is not.
ConnectionFailureClass classifyFailure(const ConnectError& error) {
    if (const auto* database = std::get_if<DatabaseError>(&error))
        return classify(*database);
    const SSHError& ssh = std::get<SSHError>(error);
    if (const auto* client = ssh.clientError())
        return client->kind == SSHClientError::Kind::connectionFailed
                   ? ConnectionFailureClass::transport
                   : ConnectionFailureClass::auth;
    return ConnectionFailureClass::configuration;
}

// A connect that a disconnect overtook, as the session words it.
QString cancelledText() {
    return QStringLiteral("The connection attempt was cancelled.");
}

// Hands a new side session to the workspace's watch; false when the workspace has closed (or is
// gone) meanwhile.
bool watchSideSession(const std::weak_ptr<SideConnections>& sides,
                      const std::shared_ptr<PostgresSession>& session) {
    const std::shared_ptr<SideConnections> watching = sides.lock();
    if (!watching || watching->isClosed())
        return false;
    watching->watch(session);
    return true;
}

void defaultReconnectTimer(std::chrono::milliseconds delay, QObject* context,
                           std::function<void()> fire) {
    QTimer::singleShot(delay, Qt::PreciseTimer, context, std::move(fire));
}

} // namespace

WorkspaceConnection::WorkspaceConnection(WorkspaceModel& workspace, Loader load)
    : QObject(&workspace), workspace_(workspace), load_(std::move(load)),
      reconnectTimer_(defaultReconnectTimer) {}

WorkspaceConnection::~WorkspaceConnection() {
    if (session_)
        session_->setOnConnectionLost(nullptr);
}

void WorkspaceConnection::setStatus(ConnectionStatus status) {
    if (status == status_)
        return;
    status_ = std::move(status);
    emit statusChanged();
}

void WorkspaceConnection::setConnectedStatus(ConnectionStatus status) {
    // The version is in place before observers of the status look at it.
    if (status.isConnected())
        serverVersion_ = status.serverVersion();
    setStatus(std::move(status));
}

void WorkspaceConnection::setTransactionState(TransactionState state) {
    if (state == transactionState_)
        return;
    transactionState_ = state;
    emit transactionStateChanged();
}

void WorkspaceConnection::setAutoReconnecting(bool on) {
    if (!on)
        setReconnectProgress({});
    if (on == isAutoReconnecting_)
        return;
    isAutoReconnecting_ = on;
    emit autoReconnectingChanged();
}

void WorkspaceConnection::setReconnectProgress(ReconnectProgress progress) {
    if (progress == reconnectProgress_)
        return;
    reconnectProgress_ = std::move(progress);
    emit reconnectProgressChanged();
}

void WorkspaceConnection::setCapabilities(std::optional<ServerCapabilities> capabilities) {
    if (sameCapabilities(capabilities, capabilities_))
        return;
    capabilities_ = std::move(capabilities);
    emit capabilitiesChanged();
}

QCoro::Task<Result<EstablishedSession, ConnectError>> WorkspaceConnection::establishSession(
    ConnectionConfig config, std::optional<QString> password, std::optional<QString> sshSecret,
    std::optional<QString> knownHostsFile, std::weak_ptr<SideConnections> holder) {
    if (!config.ssh.enabled) {
        co_return EstablishedSession{std::make_shared<PostgresSession>(config, password), nullptr};
    }
    auto tunnel = std::make_shared<SSHTunnel>(config.ssh, sshSecret, config.host, config.port,
                                              knownHostsFile);
    QCoro::Task<Result<TunnelEndpoint, SSHError>> starting = tunnel->start();
    const std::weak_ptr<SSHTunnel> startingTunnel = tunnel;
    if (const std::shared_ptr<SideConnections> held = holder.lock())
        held->holdStarting(std::exchange(tunnel, nullptr)); // its holder may release it now
    auto started = co_await std::move(starting);
    if (!tunnel) {
        if (const std::shared_ptr<SideConnections> held = holder.lock())
            tunnel = held->takeStarted(startingTunnel);
    }
    if (!started)
        co_return ConnectError(started.error());
    if (!tunnel) // released once started: closed with the workspace
        co_return ConnectError(DatabaseError(SessionError::connectFailed(cancelledText())));
    const Endpoint local{started->host, started->port};
    auto session = std::make_shared<PostgresSession>(config, password, local);
    // A link cut by the tunnel's end is said to be the tunnel's, not the database server's.
    session->setLinkLossReason([weak = std::weak_ptr<SSHTunnel>(tunnel)] {
        const auto alive = weak.lock();
        return alive ? alive->closedReason() : std::nullopt;
    });
    co_return EstablishedSession{std::move(session), std::move(tunnel)};
}

QCoro::Task<std::optional<QString>> WorkspaceConnection::readSSHSecret() const {
    const ConnectionConfig& config = workspace_.config();
    AppModel* app = workspace_.appModel();
    if (!config.ssh.enabled || !app)
        co_return std::nullopt;
    const auto role = config.ssh.authMethod == SSHAuthMethod::password
                          ? KeychainStore::Role::sshPassword
                          : KeychainStore::Role::sshKeyPassphrase;
    // A refused keyring leaves the tunnel to try without a secret; it says what failed.
    const KeychainStore::ReadResult read = co_await app->readSecret(config.id, role);
    co_return read.secret;
}

QCoro::Task<Result<EstablishedSession, ConnectError>> WorkspaceConnection::makeSideSession() {
    if (sides_->isClosed())
        co_return ConnectError(DatabaseError(SessionError::notConnected()));
    const std::weak_ptr<SideConnections> sides = sides_;
    auto made = co_await establishSession(workspace_.config(), workspace_.password(), sshSecret_,
                                          knownHostsFile_, sides);
    if (!made)
        co_return made.error();
    EstablishedSession side = std::move(made).value();
    // Watched from here on, so that a disconnect ends its connect too.
    if (!watchSideSession(sides, side.session)) {
        co_await closeSideSession(std::move(side.session), std::move(side.tunnel));
        co_return ConnectError(DatabaseError(SessionError::notConnected()));
    }
    auto connected = co_await side.session->connect();
    if (!connected) {
        if (side.tunnel)
            co_await side.tunnel->stop();
        co_return ConnectError(connected.error());
    }
    co_return side;
}

QCoro::Task<bool> WorkspaceConnection::connectAndLoad() {
    if (isConnecting_)
        co_return false;
    isConnecting_ = true;
    QPointer<WorkspaceConnection> self(this);
    sides_->reopen();
    // A disconnect while this runs ends it: what it opened is closed on the failure path.
    const quint64 disconnectsAtStart = disconnects_;
    const ConnectError cancelled = DatabaseError(SessionError::connectFailed(cancelledText()));
    setStatus(ConnectionStatus::connecting());

    std::optional<ConnectError> failure;
    if (!session_) {
        std::optional<QString> secret = co_await readSSHSecret();
        if (!self)
            co_return false; // the window closed while the keyring was asking
        sshSecret_ = std::move(secret);
        if (disconnects_ != disconnectsAtStart) {
            failure = cancelled;
        } else {
            auto made = co_await establishSession(workspace_.config(), workspace_.password(),
                                                  sshSecret_, knownHostsFile_, sides_);
            if (!self)
                co_return false;
            if (made) {
                session_ = made->session;
                tunnel_ = made->tunnel;
            } else {
                failure = made.error();
            }
        }
    }
    if (!failure && disconnects_ != disconnectsAtStart)
        failure = cancelled;
    if (!failure) {
        const std::shared_ptr<PostgresSession> session = session_;
        auto connected = co_await session->connect();
        if (!self)
            co_return false;
        if (!connected)
            failure = ConnectError(connected.error());
        else if (disconnects_ != disconnectsAtStart)
            failure = cancelled;
    }
    if (!failure) {
        installLostHandler();
        cancelAutoReconnect();
        setConnectedStatus(session_->status());
        setCapabilities(session_->capabilities());
        if (AppModel* app = workspace_.appModel()) {
            const int major = capabilities_ ? int(capabilities_->versionNumber / 10000) : 0;
            app->telemetry().gate().record(TelemetryEvent::connectionEstablished(
                workspace_.config().sslMode != SSLMode::disable, tunnel_ != nullptr, major));
        }
        failure = co_await load_(false);
        if (!self)
            co_return false;
        if (!failure && disconnects_ != disconnectsAtStart)
            failure = cancelled;
    }
    if (failure) {
        if (disconnects_ == disconnectsAtStart) // closing the workspace is no failure to connect
            recordConnectionFailed(*failure);
        workspace_.setLastError(WorkspaceModel::describe(*failure));
        co_await workspace_.disconnect();
        if (!self)
            co_return false;
        isConnecting_ = false;
        co_return false;
    }
    isConnecting_ = false;
    co_return true;
}

void WorkspaceConnection::recordConnectionFailed(const ConnectError& error) {
    AppModel* app = workspace_.appModel();
    if (!app)
        return;
    app->telemetry().gate().record(TelemetryEvent::connectionFailed(
        std::visit([](const auto& e) { return Telemetry::connectionFailure(e); }, error)));
}

// ---- Loss and reconnect ----

void WorkspaceConnection::installLostHandler() {
    if (!session_)
        return;
    // The session calls this on its own thread; everything else happens on the GUI thread.
    QPointer<WorkspaceConnection> self(this);
    session_->setOnConnectionLost([self] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self] {
                if (self)
                    self->connectionLost();
            },
            Qt::QueuedConnection);
    });
}

void WorkspaceConnection::connectionLost() {
    if (!session_)
        return;
    if (transactionState_ != TransactionState::idle)
        transactionLostOnReconnect_ = true;
    setStatus(session_->status());
    setTransactionState(session_->transactionState());
    // A new loss is told by its own reason, not by an earlier loop's last failure.
    setReconnectProgress({});
    beginAutoReconnect(lossReconnectDelay);
}

void WorkspaceConnection::beginAutoReconnect(std::chrono::milliseconds firstDelay) {
    const quint64 loop = ++reconnectLoop_; // any older loop sees it is no longer current
    setAutoReconnecting(true);
    scheduleReconnect(loop, firstDelay);
}

void WorkspaceConnection::cancelAutoReconnect() {
    ++reconnectLoop_;
    setAutoReconnecting(false);
}

void WorkspaceConnection::scheduleReconnect(quint64 loop, std::chrono::milliseconds delay) {
    setReconnectProgress(
        {reconnectProgress_.lastFailure, false, std::chrono::steady_clock::now() + delay});
    reconnectTimer_(delay, this, [this, loop, delay] {
        if (loop == reconnectLoop_)
            tasks_.start(runReconnectAttempt(loop, delay));
    });
}

QCoro::Task<void> WorkspaceConnection::runReconnectAttempt(quint64 loop,
                                                           std::chrono::milliseconds delay) {
    QPointer<WorkspaceConnection> self(this);
    setReconnectProgress({reconnectProgress_.lastFailure, true, std::nullopt});
    ReconnectAttempt attempt = co_await attemptReconnect();
    if (!self || loop != reconnectLoop_)
        co_return; // cancelled: whoever cancelled owns isAutoReconnecting
    if (attempt.outcome == ReconnectOutcome::retry) {
        // An attempt that found another under way has nothing new to tell.
        if (attempt.failure)
            setReconnectProgress({std::move(attempt.failure), false, std::nullopt});
        const auto next = std::min(maxReconnectDelay, std::max(lossReconnectDelay, 2 * delay));
        scheduleReconnect(loop, next);
        co_return;
    }
    setAutoReconnecting(false);
}

QCoro::Task<WorkspaceConnection::ReconnectAttempt> WorkspaceConnection::attemptReconnect() {
    if (status_.isConnected())
        co_return ReconnectOutcome::connected;
    if (isConnecting_ || !session_)
        co_return ReconnectOutcome::retry;
    isConnecting_ = true;
    QPointer<WorkspaceConnection> self(this);
    const quint64 disconnectsAtStart = disconnects_;

    std::optional<ConnectError> failure;
    if (workspace_.config().ssh.enabled) {
        // A tunnel does not survive the loss of its connection: every attempt makes a new one.
        auto made = co_await establishSession(workspace_.config(), workspace_.password(),
                                              sshSecret_, knownHostsFile_, sides_);
        if (!self)
            co_return ReconnectOutcome::giveUp;
        if (!made) {
            failure = made.error();
        } else if (!watchSideSession(sides_, made->session)) {
            // Disconnected meanwhile: what this attempt opened must not outlive it.
            co_await closeSideSession(made->session, made->tunnel);
            if (self)
                isConnecting_ = false;
            co_return ReconnectOutcome::giveUp;
        } else {
            // Watched while it connects, so a disconnect ends the connect too.
            EstablishedSession fresh = std::move(made).value();
            auto connected = co_await fresh.session->connect();
            if (!self) {
                co_await fresh.tunnel->stop();
                co_return ReconnectOutcome::giveUp;
            }
            if (!connected) {
                co_await fresh.tunnel->stop();
                if (!self)
                    co_return ReconnectOutcome::giveUp;
                failure = ConnectError(connected.error());
            } else if (disconnects_ != disconnectsAtStart) {
                // Disconnected meanwhile: what this attempt opened must not outlive it.
                co_await fresh.session->disconnect();
                co_await fresh.tunnel->stop();
                if (self)
                    isConnecting_ = false;
                co_return ReconnectOutcome::giveUp;
            } else {
                const std::shared_ptr<SSHTunnel> old = std::exchange(tunnel_, fresh.tunnel);
                session_->setOnConnectionLost(nullptr);
                session_ = fresh.session;
                sides_->unwatch(session_); // the main session closes after the side work
                if (old)
                    co_await old->stop();
                if (!self)
                    co_return ReconnectOutcome::giveUp;
            }
        }
    } else {
        const std::shared_ptr<PostgresSession> session = session_;
        auto connected = co_await session->connect();
        if (!self)
            co_return ReconnectOutcome::giveUp;
        if (!connected)
            failure = ConnectError(connected.error());
    }
    if (disconnects_ != disconnectsAtStart) {
        isConnecting_ = false; // the disconnect has closed the session: nothing to tell
        co_return ReconnectOutcome::giveUp;
    }

    if (!failure) {
        installLostHandler();
        setConnectedStatus(session_->status());
        setCapabilities(session_->capabilities());
        setTransactionState(session_->transactionState());
        if (std::exchange(transactionLostOnReconnect_, false))
            workspace_.setLastError(
                tr("The connection was lost while a transaction was open. The server "
                   "rolled the transaction back; none of its changes were saved."));
        failure = co_await load_(true);
        if (!self)
            co_return ReconnectOutcome::giveUp;
    }
    isConnecting_ = false;
    if (disconnects_ != disconnectsAtStart)
        co_return ReconnectOutcome::giveUp;
    if (!failure)
        co_return ReconnectOutcome::connected;
    if (isRetryable(classifyFailure(*failure)))
        co_return ReconnectAttempt(ReconnectOutcome::retry, WorkspaceModel::describe(*failure));
    workspace_.setLastError(WorkspaceModel::describe(*failure));
    co_return ReconnectOutcome::giveUp;
}

QCoro::Task<void> WorkspaceConnection::disconnect(QCoro::Task<void> before) {
    QPointer<WorkspaceConnection> self(this);
    ++disconnects_;
    cancelAutoReconnect();
    transactionLostOnReconnect_ = false;
    // Taken before the first await: the workspace may be released while these close.
    const std::shared_ptr<PostgresSession> session = session_;
    const std::shared_ptr<SSHTunnel> tunnel = tunnel_;
    // What runs on a side session, or waits for a tunnel to start, ends now rather than when
    // the server answers; no new side session is handed out.
    QCoro::Task<void> sidesClosed = sides_->close();
    co_await before;
    co_await sidesClosed;
    if (session)
        co_await session->disconnect();
    if (tunnel)
        co_await tunnel->stop();
    // The commands and reconnect attempts under way end once their sessions are closed.
    while (self && self->tasks_.running() > 0)
        co_await self->tasks_.finishAll();
    if (!self)
        co_return;
    if (tunnel_ == tunnel)
        tunnel_.reset();
    setStatus(ConnectionStatus::disconnected());
}

void WorkspaceConnection::runTransactionCommand(const QString& sql) {
    tasks_.start(runTransactionCommandTask(sql));
}

QCoro::Task<void> WorkspaceConnection::runTransactionCommandTask(QString sql) {
    if (!session_) {
        workspace_.setLastError(tr("Not connected."));
        co_return;
    }
    QPointer<WorkspaceConnection> self(this);
    const std::shared_ptr<PostgresSession> session = session_;
    auto result = co_await session->execute(sql);
    if (!self)
        co_return;
    if (!result) {
        workspace_.setLastError(WorkspaceModel::describe(result.error()));
    } else if (sql.trimmed().compare(QLatin1String("COMMIT"), Qt::CaseInsensitive) == 0 &&
               result->command == QLatin1String("ROLLBACK")) {
        // The server answers COMMIT of a failed transaction with ROLLBACK and no error.
        workspace_.setLastError(
            tr("The transaction had failed and was rolled back; nothing was committed."));
    }
    co_await refreshTransactionState();
}

QCoro::Task<void> WorkspaceConnection::refreshTransactionState() {
    if (!session_)
        co_return;
    setTransactionState(session_->transactionState());
    setStatus(session_->status());
}

void WorkspaceConnection::cancelActiveQuery() {
    tasks_.start(cancelTask());
}

QCoro::Task<void> WorkspaceConnection::cancelTask() {
    if (!session_)
        co_return;
    const std::shared_ptr<PostgresSession> session = session_;
    co_await session->cancelCurrentQuery(); // a failed cancel changes nothing worth telling
}

QCoro::Task<Result<CatalogLease, ConnectError>> WorkspaceConnection::leaseCatalogSession() {
    if (!session_)
        co_return ConnectError(DatabaseError(SessionError::notConnected()));
    // Inside the user's transaction a catalog read could see its uncommitted state or, failing,
    // abort it; a session of its own keeps the reads out of it.
    if (session_->transactionState() == TransactionState::idle)
        co_return CatalogLease{session_, nullptr, false};
    auto side = co_await makeSideSession();
    if (!side)
        co_return side.error();
    co_return CatalogLease{side->session, side->tunnel, true};
}

QCoro::Task<void> WorkspaceConnection::releaseCatalogSession(CatalogLease lease) {
    if (!lease.isSide)
        co_return;
    co_await closeSideSession(std::move(lease.session), std::move(lease.tunnel));
}

} // namespace vorn
