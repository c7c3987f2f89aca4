/*
 * Holds the state of one connection's workspace: the PostgreSQL session and its optional SSH
 * tunnel, the connection and transaction status, the sidebar catalog, the selected relation's
 * structure and data models, the query tabs and the completion schema. connectAndLoad makes and
 * connects the session, loads the sidebar and opens the first query tab; a lost connection is
 * posted from the session's thread to the GUI thread and starts a timed reconnect loop. Counters
 * (reconnectLoop_, completionBuild_, disconnects_) let coroutines still in flight find out that
 * they were cancelled or superseded. Every coroutine holds a QPointer to the model and checks it
 * after each await, because the model can be deleted meanwhile. Catalog reads use the main session
 * when it is idle and a side session while a transaction is open.
 */
#include "app/WorkspaceModel.h"

#include "app/AppModel.h"
#include "app/DataBrowseModel.h"
#include "app/FileWatcher.h"
#include "app/QueryTabModel.h"
#include "app/StructureModel.h"
#include "app/Telemetry.h"
#include "core/FileBufferState.h"
#include "core/LogCategory.h"
#include "postgres/ConnectionFailureClass.h"
#include "postgres/Introspector.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

namespace vorn {

namespace {

// The tabs in display order; workspaceTabFromRawValue searches this list and allWorkspaceTabs
// returns it.
const QList<WorkspaceTab> workspaceTabs = {
    WorkspaceTab::structure, WorkspaceTab::data,     WorkspaceTab::relations, WorkspaceTab::info,
    WorkspaceTab::query,     WorkspaceTab::activity, WorkspaceTab::diagram,
};

// Two absent capability sets are equal and one absent against one present differ; otherwise only
// the version number, the version string and the extensions are compared, so setCapabilities emits
// only when one of them changes.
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
    // Database errors use the shared classification; every other error is an SSHError.
    if (const auto* database = std::get_if<DatabaseError>(&error))
        return classify(*database);
    const SSHError& ssh = std::get<SSHError>(error);
    // An SSH client error of kind connectionFailed counts as transport; any other client error
    // counts as auth.
    if (const auto* client = ssh.clientError())
        return client->kind == SSHClientError::Kind::connectionFailed
                   ? ConnectionFailureClass::transport
                   : ConnectionFailureClass::auth;
    // An SSH error that carries no client error, such as a failure to set up the tunnel, counts as
    // configuration.
    return ConnectionFailureClass::configuration;
}

// The default reconnectTimer_. Because the timer is bound to the context object, Qt drops the
// callback if that object is destroyed before the timer fires.
void defaultReconnectTimer(std::chrono::milliseconds delay, QObject* context,
                           std::function<void()> fire) {
    QTimer::singleShot(delay, Qt::PreciseTimer, context, std::move(fire));
}

} // namespace

// These names serve as the stored raw values. workspaceTabFromRawValue reverses them by
// comparison, so each string must stay unique.
QString rawValue(WorkspaceTab tab) {
    switch (tab) {
    case WorkspaceTab::structure:
        return QStringLiteral("Structure");
    case WorkspaceTab::data:
        return QStringLiteral("Data");
    case WorkspaceTab::relations:
        return QStringLiteral("Relations");
    case WorkspaceTab::info:
        return QStringLiteral("Info");
    case WorkspaceTab::query:
        return QStringLiteral("Query");
    case WorkspaceTab::activity:
        return QStringLiteral("Activity");
    case WorkspaceTab::diagram:
        return QStringLiteral("Diagram");
    }
    // Only reached for a value outside the enum. The empty string it returns matches no tab on the
    // way back.
    return {};
}

// Linear search over the tabs. For example, "Query" gives WorkspaceTab::query, while "query" or ""
// gives nullopt, because the comparison is case-sensitive.
std::optional<WorkspaceTab> workspaceTabFromRawValue(const QString& raw) {
    for (WorkspaceTab tab : workspaceTabs)
        if (rawValue(tab) == raw)
            return tab;
    return std::nullopt;
}

const QList<WorkspaceTab>& allWorkspaceTabs() {
    return workspaceTabs;
}

// Every non-relation item gets the same hash (tag 1), and equality tells them apart. A relation
// item mixes tag 0 with the relation's fields; the presence of a comment is hashed apart from its
// text, so an absent comment and an empty one hash differently.
size_t qHash(const SidebarItem& item, size_t seed) {
    const RelationInfo* relation = item.relationInfo();
    if (!relation)
        return qHashMulti(seed, 1);
    return qHashMulti(seed, 0, relation->oid, relation->schema, relation->name,
                      static_cast<int>(relation->kind), relation->owner,
                      relation->comment.value_or(QString()), relation->comment.has_value(),
                      relation->estimatedRowCount, relation->totalSizeBytes, relation->isPartition,
                      relation->hasRowLevelSecurity);
}

// The model starts with the default single-shot timer for reconnects; switchDatabase passes its
// own timer on to the new workspace.
WorkspaceModel::WorkspaceModel(ConnectionConfig config, std::optional<QString> password,
                               AppModel* appModel, QObject* parent)
    : QObject(parent), config_(std::move(config)), password_(std::move(password)),
      appModel_(appModel), reconnectTimer_(defaultReconnectTimer) {}

AppModel* WorkspaceModel::appModel() const {
    return appModel_.data();
}

StructureModel* WorkspaceModel::structure() const {
    return structure_.data();
}

DataBrowseModel* WorkspaceModel::dataBrowse() const {
    return dataBrowse_.data();
}

// The session is shared through a shared_ptr and can outlive the model. Clearing the handler stops
// any further posts to a model that is gone.
WorkspaceModel::~WorkspaceModel() {
    if (session_)
        session_->setOnConnectionLost(nullptr);
}

// MARK: - Plain state

void WorkspaceModel::setLastError(std::optional<QString> text) {
    // The setters below all follow this pattern: an unchanged value emits nothing.
    if (text == lastError_)
        return;
    lastError_ = std::move(text);
    emit lastErrorChanged();
}

void WorkspaceModel::setStatus(ConnectionStatus status) {
    if (status == status_)
        return;
    status_ = std::move(status);
    emit statusChanged();
}

// serverVersion_ is only updated from a connected status. A disconnected or connecting status
// keeps the last known version.
void WorkspaceModel::setConnectedStatus(ConnectionStatus status) {
    // The version is in place before observers of the status look at it.
    if (status.isConnected())
        serverVersion_ = status.serverVersion();
    setStatus(std::move(status));
}

void WorkspaceModel::setTransactionState(TransactionState state) {
    if (state == transactionState_)
        return;
    transactionState_ = state;
    emit transactionStateChanged();
}

void WorkspaceModel::setAutoReconnecting(bool on) {
    if (on == isAutoReconnecting_)
        return;
    isAutoReconnecting_ = on;
    emit autoReconnectingChanged();
}

void WorkspaceModel::setCapabilities(std::optional<ServerCapabilities> capabilities) {
    if (sameCapabilities(capabilities, capabilities_))
        return;
    capabilities_ = std::move(capabilities);
    emit capabilitiesChanged();
}

// Unlike switchTab, this also starts the lazy first-page load. The load runs when the Data screen
// is shown, its rows are empty and nothing is loading. A table read earlier with zero rows is
// therefore read again each time the user returns to Data.
void WorkspaceModel::setSelectedTab(WorkspaceTab tab) {
    if (tab == selectedTab_)
        return;
    switchTab(tab);
    // The Data screen reads its first page when it is first shown, not before.
    if (tab == WorkspaceTab::data && dataBrowse_ && dataBrowse_->rows().isEmpty() &&
        !dataBrowse_->isLoading())
        dataBrowse_->loadFirstPage();
}

// Sets the tab without the Data load; select uses it so that the first page comes only from
// loadSelection.
void WorkspaceModel::switchTab(WorkspaceTab tab) {
    if (tab == selectedTab_)
        return;
    selectedTab_ = tab;
    emit selectedTabChanged();
}

// MARK: - Errors

QString WorkspaceModel::describe(const DatabaseError& error) {
    return error.userDescription();
}

QString WorkspaceModel::describe(const SSHError& error) {
    return error.userDescription();
}

// Picks the describe overload for whichever alternative the ConnectError holds.
QString WorkspaceModel::describe(const ConnectError& error) {
    return std::visit([](const auto& e) { return describe(e); }, error);
}

// MARK: - Sessions

QCoro::Task<Result<EstablishedSession, ConnectError>>
WorkspaceModel::establishSession(ConnectionConfig config, std::optional<QString> password,
                                 std::optional<QString> sshSecret,
                                 std::optional<QString> knownHostsFile) {
    // Without SSH the session dials the configured host directly and the tunnel is null. In both
    // branches the session is returned unconnected; the caller calls connect().
    if (!config.ssh.enabled) {
        co_return EstablishedSession{std::make_shared<PostgresSession>(config, password), nullptr};
    }
    // The tunnel forwards to the configured host and port. Once it has started, it reports the
    // local endpoint that the session dials instead.
    auto tunnel = std::make_shared<SSHTunnel>(config.ssh, sshSecret, config.host, config.port,
                                              knownHostsFile);
    auto started = co_await tunnel->start();
    // When the tunnel cannot start, no session is made and the tunnel's error is returned.
    if (!started)
        co_return ConnectError(started.error());
    const Endpoint local{started->host, started->port};
    co_return EstablishedSession{std::make_shared<PostgresSession>(config, password, local),
                                 std::move(tunnel)};
}

// Reads the keychain entry that matches the SSH auth method: the password for password auth, the
// key passphrase otherwise. Returns nullopt when SSH is off or the AppModel is gone.
std::optional<QString> WorkspaceModel::sshSecret() const {
    if (!config_.ssh.enabled || !appModel_)
        return std::nullopt;
    const auto role = config_.ssh.authMethod == SSHAuthMethod::password
                          ? KeychainStore::Role::sshPassword
                          : KeychainStore::Role::sshKeyPassphrase;
    return appModel_->keychain().read(config_.id, role).secret;
}

// Opens a second, already connected session with the same configuration and its own tunnel.
// Catalog leases during a transaction and completion builds use it. The caller must disconnect the
// session and stop the tunnel when done.
QCoro::Task<Result<EstablishedSession, ConnectError>> WorkspaceModel::makeSideSession() {
    auto made = co_await establishSession(config_, password_, sshSecret(), knownHostsFile_);
    if (!made)
        co_return made.error();
    EstablishedSession side = std::move(made).value();
    auto connected = co_await side.session->connect();
    // On a failed connect the new tunnel is stopped here, so a failed side session leaves nothing
    // open.
    if (!connected) {
        if (side.tunnel)
            co_await side.tunnel->stop();
        co_return ConnectError(connected.error());
    }
    co_return side;
}

// MARK: - Connecting

QCoro::Task<void> WorkspaceModel::connectAndLoad() {
    // Guards against a second connectAndLoad, or an attemptReconnect, running at the same time; a
    // second call returns at once.
    if (isConnecting_)
        co_return;
    isConnecting_ = true;
    // Checked after every await: switchDatabaseTask, for one, can delete a workspace while it
    // connects.
    QPointer<WorkspaceModel> self(this);
    setStatus(ConnectionStatus::connecting());

    std::optional<ConnectError> failure;
    // The session and tunnel are made once. A later connectAndLoad, after a disconnect, reconnects
    // the existing session_.
    if (!session_) {
        auto made = co_await establishSession(config_, password_, sshSecret(), knownHostsFile_);
        if (!self)
            co_return;
        if (made) {
            session_ = made->session;
            tunnel_ = made->tunnel;
        } else {
            failure = made.error();
        }
    }
    if (!failure) {
        // The local copy keeps the session alive through the await, even if session_ is replaced
        // meanwhile.
        const std::shared_ptr<PostgresSession> session = session_;
        auto connected = co_await session->connect();
        if (!self)
            co_return;
        if (!connected)
            failure = ConnectError(connected.error());
    }
    // Order matters: the loss handler is installed and any reconnect loop is cancelled before the
    // status turns connected, and the version is set before observers see that status.
    if (!failure) {
        installLostHandler();
        cancelAutoReconnect();
        setConnectedStatus(session_->status());
        setCapabilities(session_->capabilities());
        if (appModel_) {
            // The major version is versionNumber / 10000 in integer division, so 160004 gives 16;
            // it is 0 when the capabilities are unknown.
            const int major = capabilities_ ? int(capabilities_->versionNumber / 10000) : 0;
            appModel_->telemetry().gate().record(TelemetryEvent::connectionEstablished(
                config_.sslMode != SSLMode::disable, tunnel_ != nullptr, major));
        }
        // A failed sidebar load counts as a failed connect, so the workspace disconnects again.
        failure = co_await loadAfterConnect();
        if (!self)
            co_return;
    }
    // disconnect also cancels any reconnect loop and completion build and sets the status to
    // disconnected. isConnecting_ is cleared only after that finishes.
    if (failure) {
        recordConnectionFailed(*failure);
        setLastError(describe(*failure));
        co_await disconnect();
        if (!self)
            co_return;
        isConnecting_ = false;
        co_return;
    }
    // Only the first successful connect opens a tab; a later connectAndLoad keeps the tabs already
    // open.
    if (queryTabs_.isEmpty())
        newQueryTab();
    isConnecting_ = false;
}

// The catalog a connected workspace shows; reloaded after every (re)connect.
QCoro::Task<std::optional<ConnectError>> WorkspaceModel::loadAfterConnect() {
    // The same load runs after connectAndLoad and after each successful attemptReconnect.
    co_return co_await reloadSidebar();
}

// The failure goes to telemetry as a category chosen per error alternative, not as its text.
void WorkspaceModel::recordConnectionFailed(const ConnectError& error) {
    if (!appModel_)
        return;
    appModel_->telemetry().gate().record(TelemetryEvent::connectionFailed(
        std::visit([](const auto& e) { return Telemetry::connectionFailure(e); }, error)));
}

// MARK: - Loss and reconnect

void WorkspaceModel::installLostHandler() {
    if (!session_)
        return;
    // The session calls this on its own thread; everything else happens on the GUI thread.
    QPointer<WorkspaceModel> self(this);
    // Replaces any earlier handler on this session. The QPointer is captured by value, so a post
    // that arrives after the model is deleted does nothing.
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

// An open or failed transaction is noted so the reconnect can tell the user it was rolled back.
// Status and transaction state are copied from the lost session, then the retry loop starts after
// lossReconnectDelay.
void WorkspaceModel::connectionLost() {
    if (!session_)
        return;
    if (transactionState_ != TransactionState::idle)
        transactionLostOnReconnect_ = true;
    setStatus(session_->status());
    setTransactionState(session_->transactionState());
    beginAutoReconnect(lossReconnectDelay);
}

void WorkspaceModel::beginAutoReconnect(std::chrono::milliseconds firstDelay) {
    // Raising the counter starts a new loop and makes every pending timer and running attempt from
    // older loops stale.
    const quint64 loop = ++reconnectLoop_; // any older loop sees it is no longer current
    setAutoReconnecting(true);
    scheduleReconnect(loop, firstDelay);
}

void WorkspaceModel::cancelAutoReconnect() {
    // Pending timers then skip their attempt, and an attempt already running drops its outcome in
    // runReconnectAttempt.
    ++reconnectLoop_;
    setAutoReconnecting(false);
}

void WorkspaceModel::scheduleReconnect(quint64 loop, std::chrono::milliseconds delay) {
    // The raw this is safe to capture only because the timer is bound to this as its context; the
    // loop check drops stale timers.
    reconnectTimer_(delay, this, [this, loop, delay] {
        if (loop == reconnectLoop_)
            runReconnectAttempt(loop, delay);
    });
}

QCoro::Task<void> WorkspaceModel::runReconnectAttempt(quint64 loop,
                                                      std::chrono::milliseconds delay) {
    QPointer<WorkspaceModel> self(this);
    const ReconnectOutcome outcome = co_await attemptReconnect();
    if (!self || loop != reconnectLoop_)
        co_return; // cancelled: whoever cancelled owns isAutoReconnecting
    if (outcome == ReconnectOutcome::retry) {
        // Exponential backoff: the delay doubles, never below lossReconnectDelay and never above
        // maxReconnectDelay. With a loss delay d the waits run d, 2d, 4d and so on until the cap,
        // then stay at the cap.
        const auto next = std::min(maxReconnectDelay, std::max(lossReconnectDelay, 2 * delay));
        scheduleReconnect(loop, next);
        co_return;
    }
    // Both connected and giveUp end the loop.
    setAutoReconnecting(false);
}

// Returns connected when already connected or after reconnecting, and retry while another connect
// is busy or after a retryable failure. Returns giveUp when the model is gone, a disconnect
// happened meanwhile, or the failure is not retryable; only that last case sets lastError.
QCoro::Task<WorkspaceModel::ReconnectOutcome> WorkspaceModel::attemptReconnect() {
    if (status_.isConnected())
        co_return ReconnectOutcome::connected;
    // A connect already in progress would overlap, so the next timer tick tries again.
    if (isConnecting_ || !session_)
        co_return ReconnectOutcome::retry;
    isConnecting_ = true;
    QPointer<WorkspaceModel> self(this);
    // A disconnect() during the awaits below raises disconnects_, and comparing against this
    // snapshot detects it.
    const quint64 disconnectsAtStart = disconnects_;

    std::optional<ConnectError> failure;
    if (config_.ssh.enabled) {
        // A tunnel does not survive the loss of its connection: every attempt makes a new one.
        auto made = co_await establishSession(config_, password_, sshSecret(), knownHostsFile_);
        if (!self)
            co_return ReconnectOutcome::giveUp;
        if (!made) {
            failure = made.error();
        } else {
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
                // The new session and tunnel go into place before the old tunnel is stopped. The
                // old session's loss handler is cleared so that its death cannot start another
                // loop.
                const std::shared_ptr<SSHTunnel> old = std::exchange(tunnel_, fresh.tunnel);
                session_->setOnConnectionLost(nullptr);
                session_ = fresh.session;
                if (old)
                    co_await old->stop();
                if (!self)
                    co_return ReconnectOutcome::giveUp;
            }
        }
    } else {
        // Without SSH the same session object is reconnected in place.
        const std::shared_ptr<PostgresSession> session = session_;
        auto connected = co_await session->connect();
        if (!self)
            co_return ReconnectOutcome::giveUp;
        if (!connected)
            failure = ConnectError(connected.error());
    }

    // The handler goes onto the new or the reconnected session, and the status, capabilities and
    // transaction state are read from it before the catalog reload.
    if (!failure) {
        installLostHandler();
        setConnectedStatus(session_->status());
        setCapabilities(session_->capabilities());
        setTransactionState(session_->transactionState());
        // The exchange clears the flag, so the rollback notice appears once per lost transaction.
        if (std::exchange(transactionLostOnReconnect_, false))
            setLastError(tr("The connection was lost while a transaction was open. The server "
                            "rolled the transaction back; none of its changes were saved."));
        failure = co_await loadAfterConnect();
        if (!self)
            co_return ReconnectOutcome::giveUp;
        // The structure and data reloads only run after a good sidebar reload; a failure there
        // skips them and is classified below.
        if (!failure && structure_) {
            // The selection is read again in place.
            co_await structure_->load();
            if (!self)
                co_return ReconnectOutcome::giveUp;
        }
        if (!failure && dataBrowse_) {
            // The data keeps its page.
            co_await QPointer<DataBrowseModel>(dataBrowse_)->load();
            if (!self)
                co_return ReconnectOutcome::giveUp;
        }
    }
    // Every path that reaches here clears the flag; the early giveUp returns skip it only where
    // the model is gone or already cleared it.
    isConnecting_ = false;
    if (!failure)
        co_return ReconnectOutcome::connected;
    // A retryable class goes back to the loop without any message; any other class shows its error
    // once and ends the loop.
    if (isRetryable(classifyFailure(*failure)))
        co_return ReconnectOutcome::retry;
    setLastError(describe(*failure));
    co_return ReconnectOutcome::giveUp;
}

// The counters are raised before the first await, so reconnect attempts, timers and completion
// builds started earlier see the cancellation. Builds are awaited before the main session closes.
QCoro::Task<void> WorkspaceModel::disconnect() {
    QPointer<WorkspaceModel> self(this);
    ++disconnects_;
    cancelAutoReconnect();
    cancelCompletionBuild();
    transactionLostOnReconnect_ = false;
    // Taken before the first await: the workspace may be released while these close.
    const std::shared_ptr<PostgresSession> session = session_;
    const std::shared_ptr<SSHTunnel> tunnel = tunnel_;
    // Cancelled builds stop at their next relation and close their own sessions.
    std::vector<QCoro::Task<void>> builds = std::exchange(completionTasks_, {});
    for (QCoro::Task<void>& build : builds)
        co_await std::move(build);
    if (session)
        co_await session->disconnect();
    if (tunnel)
        co_await tunnel->stop();
    if (!self)
        co_return;
    // A tunnel that a reconnect installed while these awaits ran is kept. session_ stays set, so a
    // later connectAndLoad reconnects it.
    if (tunnel_ == tunnel)
        tunnel_.reset();
    setStatus(ConnectionStatus::disconnected());
}

// MARK: - Commands

void WorkspaceModel::runTransactionCommand(const QString& sql) {
    // Not awaited: the task runs to its first await now and finishes on its own.
    runTransactionCommandTask(sql);
}

// The transaction state and status are refreshed whether the command succeeded or failed.
QCoro::Task<void> WorkspaceModel::runTransactionCommandTask(QString sql) {
    if (!session_) {
        setLastError(tr("Not connected."));
        co_return;
    }
    QPointer<WorkspaceModel> self(this);
    const std::shared_ptr<PostgresSession> session = session_;
    auto result = co_await session->execute(sql);
    if (!self)
        co_return;
    if (!result) {
        setLastError(describe(result.error()));
    } else if (sql.trimmed().compare(QLatin1String("COMMIT"), Qt::CaseInsensitive) == 0 &&
               result->command == QLatin1String("ROLLBACK")) {
        // The server answers COMMIT of a failed transaction with ROLLBACK and no error.
        setLastError(tr("The transaction had failed and was rolled back; nothing was committed."));
    }
    co_await refreshTransactionState();
}

QCoro::Task<void> WorkspaceModel::refreshTransactionState() {
    if (!session_)
        co_return;
    setTransactionState(session_->transactionState());
    setStatus(session_->status());
}

// Not awaited; with no session the cancel does nothing.
void WorkspaceModel::cancelActiveQuery() {
    cancelTask();
}

QCoro::Task<void> WorkspaceModel::cancelTask() {
    if (!session_)
        co_return;
    const std::shared_ptr<PostgresSession> session = session_;
    co_await session->cancelCurrentQuery(); // a failed cancel changes nothing worth telling
}

// Titles of file-backed tabs with unsaved changes, in tab order; a file without a title adds an
// empty string.
QStringList WorkspaceModel::dirtyFileTitles() const {
    QStringList titles;
    for (const QUuid& id : queryTabs_) {
        const QueryTabModel* tab = queryTab(id);
        if (tab && tab->isFileBacked() && tab->hasUnsavedChanges())
            titles.append(tab->file().title().value_or(QString()));
    }
    return titles;
}

// Returns true without asking when DiscardWarning::build finds nothing at risk. Otherwise it
// returns true only if the user clicks the action's button; Cancel or closing the box returns
// false.
bool WorkspaceModel::confirmDiscardUnsavedWork(const QString& action) {
    const auto warning = DiscardWarning::build(
        action, dirtyFileTitles(), transactionState_ == TransactionState::inTransaction);
    if (!warning)
        return true;
    QMessageBox box;
    box.setIcon(QMessageBox::Warning);
    box.setTextFormat(Qt::PlainText); // file names are never markup
    box.setText(warning->message);
    box.setInformativeText(warning->informative);
    QPushButton* proceed = box.addButton(action, QMessageBox::DestructiveRole);
    box.addButton(QMessageBox::Cancel);
    box.exec();
    return box.clickedButton() == proceed;
}

void WorkspaceModel::switchDatabase(const QString& database) {
    // Ignored for the current database, without an AppModel, or while a switch is already running.
    // databaseSwitch_ blocks further switches until the task ends.
    if (database == config_.database || !appModel_ || databaseSwitch_)
        return;
    if (!confirmDiscardUnsavedWork(tr("Switch Database")))
        return;
    ConnectionConfig next = config_;
    next.database = database; // only the database changes: same host, login and tunnel
    // The new workspace has no parent and connects on its own; this one stays active until the new
    // one has connected.
    auto* workspace = new WorkspaceModel(next, password_, appModel_);
    workspace->setKnownHostsFile(knownHostsFile_);
    workspace->setReconnectTimer(reconnectTimer_);
    databaseSwitch_ = true;
    switchDatabaseTask(workspace, database);
}

// On success the new workspace becomes active and this one disconnects. On failure the new one is
// deleted and its error, or a generic message, shows here. If this model goes meanwhile, the new
// one is deleted too.
QCoro::Task<void> WorkspaceModel::switchDatabaseTask(QPointer<WorkspaceModel> next,
                                                     QString database) {
    QPointer<WorkspaceModel> self(this);
    co_await next->connectAndLoad();
    if (!self || !next) {
        delete next.data();
        co_return;
    }
    // A connect that failed leaves next disconnected. An AppModel that is gone also counts as a
    // failure, and next is deleted.
    if (next->status().isConnected() && appModel_) {
        appModel_->setActiveWorkspace(next.data());
        co_await disconnect();
        if (self)
            databaseSwitch_ = false;
        co_return;
    }
    setLastError(next->lastError().value_or(tr("Could not connect to %1.").arg(database)));
    delete next.data();
    databaseSwitch_ = false;
}

// Logs SQL that the app itself ran, tagged with Source::app and stamped in UTC.
void WorkspaceModel::logMutation(const QString& sql,
                                 const QList<std::optional<QString>>& parameters,
                                 std::optional<qint64> affectedRows,
                                 std::optional<QString> errorText) {
    recordSessionLog(SessionLogEntry(
        QDateTime::currentDateTimeUtc(), sql, parameterSummary(parameters), affectedRows,
        std::move(errorText), SessionLogEntry::Source::app, std::nullopt));
}

void WorkspaceModel::recordSessionLog(SessionLogEntry entry) {
    sessionLog_.record(std::move(entry));
    emit sessionLogChanged();
}

// Parameters are numbered from $1, text values in single quotes and missing ones as NULL. For
// example, ["5", nullopt] gives "$1 = '5', $2 = NULL".
QString WorkspaceModel::parameterSummary(const QList<std::optional<QString>>& parameters) {
    QStringList items;
    for (qsizetype i = 0; i < parameters.size(); ++i) {
        const auto& value = parameters[i];
        items << QStringLiteral("$%1 = %2")
                     .arg(QString::number(i + 1),
                          value ? QLatin1Char('\'') + *value + QLatin1Char('\'')
                                : QStringLiteral("NULL"));
    }
    return items.join(QStringLiteral(", "));
}

// MARK: - Catalog

QCoro::Task<Result<CatalogLease, ConnectError>> WorkspaceModel::leaseCatalogSession() {
    // When idle, the lease shares the main session with isSide false, so releasing it closes
    // nothing. Inside a transaction it opens a side session instead.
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

// Only side leases own their session and tunnel; the main session is never closed here.
QCoro::Task<void> WorkspaceModel::releaseCatalogSession(CatalogLease lease) {
    if (!lease.isSide)
        co_return;
    co_await lease.session->disconnect();
    if (lease.tunnel)
        co_await lease.tunnel->stop();
}

QCoro::Task<std::optional<ConnectError>> WorkspaceModel::reloadSidebar() {
    QPointer<WorkspaceModel> self(this);
    // The lease is released on every path after it is obtained, even when the model is deleted
    // during the read.
    auto lease = co_await leaseCatalogSession();
    if (!lease)
        co_return lease.error();
    const CatalogLease reading = std::move(lease).value();
    std::optional<DatabaseError> failure;
    if (self) {
        const Introspector introspector(*reading.session);
        failure = co_await readSidebar(introspector);
    }
    co_await releaseCatalogSession(reading);
    // A model deleted during the read reports no error, since no one remains to show it.
    if (!self)
        co_return std::nullopt;
    if (failure)
        co_return ConnectError(*failure);
    // Only when nothing is expanded yet, such as on the first load: every non-system schema that
    // has relations opens. A user's later choice of expanded schemas is kept.
    if (expandedSchemas_.isEmpty()) {
        QSet<QString> open;
        for (const SchemaInfo& schema : schemas_)
            if (!schema.isSystem && !relationsBySchema_.value(schema.name).isEmpty())
                open.insert(schema.name);
        setExpandedSchemas(open);
    }
    // After each good sidebar load a new completion build starts, superseding any build still
    // running.
    rebuildCompletionSchema();
    co_return std::nullopt;
}

QCoro::Task<std::optional<DatabaseError>>
WorkspaceModel::readSidebar(const Introspector& introspector) {
    // Results are stored as each read finishes. A failure part-way leaves the databases and
    // schemas read so far, with relationsBySchema_ only partly refilled.
    QPointer<WorkspaceModel> self(this);
    auto databases = co_await introspector.databases();
    if (!self || !databases)
        co_return databases ? std::nullopt : std::optional<DatabaseError>(databases.error());
    QList<DatabaseInfo> reachable;
    // Template databases and databases that do not allow connections are left out of the list.
    for (const DatabaseInfo& database : databases.value())
        if (database.canConnect && !database.isTemplate)
            reachable.append(database);
    databases_ = reachable;

    auto schemas = co_await introspector.schemas();
    if (!self || !schemas)
        co_return schemas ? std::nullopt : std::optional<DatabaseError>(schemas.error());
    schemas_ = std::move(schemas).value();
    relationsBySchema_.clear();
    emit catalogChanged();

    const QList<SchemaInfo> visible = schemas_;
    for (const SchemaInfo& schema : visible) {
        // Hidden system schemas get no relation read, so they have no entry in relationsBySchema_.
        if (schema.isSystem && !showSystemSchemas_)
            continue;
        auto relations = co_await introspector.relations(schema.name);
        if (!self || !relations)
            co_return relations ? std::nullopt : std::optional<DatabaseError>(relations.error());
        relationsBySchema_.insert(schema.name, std::move(relations).value());
        emit catalogChanged(); // the sidebar fills folder by folder
    }
    co_return std::nullopt;
}

void WorkspaceModel::setExpandedSchemas(QSet<QString> schemas) {
    if (schemas == expandedSchemas_)
        return;
    expandedSchemas_ = std::move(schemas);
    emit expandedSchemasChanged();
}

void WorkspaceModel::setShowSystemSchemas(bool show) {
    if (show == showSystemSchemas_)
        return;
    showSystemSchemas_ = show;
    emit catalogChanged();
}

void WorkspaceModel::setSidebarFilter(const QString& filter) {
    if (filter == sidebarFilter_)
        return;
    sidebarFilter_ = filter;
    emit catalogChanged();
}

void WorkspaceModel::setSelectedSidebarItem(std::optional<SidebarItem> item) {
    if (item == selectedSidebarItem_)
        return;
    selectedSidebarItem_ = std::move(item);
    emit selectionChanged();
}

void WorkspaceModel::select(const RelationInfo& relation) {
    // The relation's model is in place before the selection is announced: a screen built for
    // the new selection never gets the previous relation's model, which is about to go.
    if (structure_)
        structure_->deleteLater();
    structure_ = new StructureModel(this, relation, this);
    if (dataBrowse_)
        dataBrowse_->deleteLater();
    dataBrowse_ = new DataBrowseModel(this, relation, this);
    selectedSidebarItem_ = SidebarItem::relation(relation);
    emit selectionChanged();
    // Selecting a relation while on Query moves to Data so the relation shows. switchTab is used
    // so that the first page comes from loadSelection alone.
    if (selectedTab_ == WorkspaceTab::query)
        switchTab(WorkspaceTab::data);
    // Not awaited; the structure starts loading at once.
    loadSelection();
}

QCoro::Task<void> WorkspaceModel::loadSelection() {
    QPointer<WorkspaceModel> self(this);
    // Loads what is selected when this runs, not what was selected when it started.
    if (QPointer<StructureModel> structure = structure_.data())
        co_await structure->load();
    // The data is read only if Data is still the tab after the structure load. Otherwise
    // setSelectedTab reads it when Data is first shown.
    if (!self || selectedTab_ != WorkspaceTab::data)
        co_return;
    if (QPointer<DataBrowseModel> data = dataBrowse_.data())
        co_await data->loadFirstPage();
}

// Finds the schema, then scans its relations by name. Returns nullopt when the schema has no
// relations read, such as a hidden system schema, or when the name is absent.
std::optional<RelationInfo> WorkspaceModel::relation(const ERDTableKey& key) const {
    const auto found = relationsBySchema_.constFind(key.schema());
    if (found == relationsBySchema_.constEnd())
        return std::nullopt;
    for (const RelationInfo& relation : *found)
        if (relation.name == key.name())
            return relation;
    return std::nullopt;
}

// MARK: - Completion schema

void WorkspaceModel::cancelCompletionBuild() {
    // A running build sees a different counter at its next relation and never publishes. The flag
    // clears now because that build will not clear it.
    ++completionBuild_;
    isBuildingCompletionSchema_ = false;
}

void WorkspaceModel::rebuildCompletionSchema() {
    if (!session_)
        return;
    // Only non-system schemas count, and sequences are left out of the completion schema.
    const quint64 build = ++completionBuild_; // an older build sees it is superseded
    QSet<QString> userSchemas;
    for (const SchemaInfo& schema : schemas_)
        if (!schema.isSystem)
            userSchemas.insert(schema.name);
    QList<RelationInfo> relations;
    for (auto it = relationsBySchema_.cbegin(); it != relationsBySchema_.cend(); ++it) {
        if (!userSchemas.contains(it.key()))
            continue;
        for (const RelationInfo& relation : it.value())
            if (relation.kind != RelationKind::sequence)
                relations.append(relation);
    }
    isBuildingCompletionSchema_ = true;
    // Finished tasks are pruned so the list holds only builds that disconnect may still need to
    // await.
    std::erase_if(completionTasks_, [](const QCoro::Task<void>& task) { return task.isReady(); });
    completionTasks_.push_back(runCompletionBuild(build, std::move(relations)));
}

QCoro::Task<void> WorkspaceModel::runCompletionBuild(quint64 build, QList<RelationInfo> relations) {
    QPointer<WorkspaceModel> self(this);
    // The build reads on a session of its own, so it never runs inside (or aborts) a
    // transaction the user opens on the main session meanwhile.
    auto side = co_await makeSideSession();
    std::optional<CompletionSchema> schema;
    if (side) {
        const EstablishedSession reading = std::move(side).value();
        // True once the model is gone or a newer build or a cancel has raised completionBuild_.
        const auto isCancelled = [self, build] { return !self || self->completionBuild_ != build; };
        if (!isCancelled())
            schema = co_await buildCompletionSchema(*reading.session, relations, isCancelled);
        co_await reading.session->disconnect();
        if (reading.tunnel)
            co_await reading.tunnel->stop();
    }
    // Only the current build clears the busy flag, so a superseded build leaves it set for the one
    // that replaced it.
    if (!self || completionBuild_ != build)
        co_return; // superseded or cancelled: never publishes
    isBuildingCompletionSchema_ = false;
    if (!schema)
        co_return; // failures keep the schema published before
    completionSchema_ = std::move(*schema);
    ++completionSchemaRevision_;
    emit completionSchemaChanged();
}

QCoro::Task<std::optional<CompletionSchema>>
WorkspaceModel::buildCompletionSchema(DatabaseSession& session, QList<RelationInfo> relations,
                                      std::function<bool()> isCancelled) {
    // The type map comes from the session the build reads on, and is used below to spot enum
    // columns.
    const PGTypeMap types = session.typeMap();
    const Introspector introspector(session);

    auto foreignKeys = co_await introspector.foreignKeys();
    if (!foreignKeys)
        co_return std::nullopt;
    // "schema.table.column" of a referencing column to the column it references; a composite
    // key pairs its columns by position, and a later constraint name wins.
    QHash<QString, CompletionSchema::ForeignKey> targets;
    for (const ForeignKeyInfo& key : foreignKeys.value()) {
        // Columns are paired by position up to the shorter list. For example, foreign key (a, b)
        // referencing (x, y) from s.t maps "s.t.a" to x and "s.t.b" to y.
        const qsizetype pairs = std::min(key.fromColumns.size(), key.toColumns.size());
        for (qsizetype i = 0; i < pairs; ++i)
            targets.insert(key.fromSchema + u'.' + key.fromTable + u'.' + key.fromColumns[i],
                           {key.toSchema, key.toTable, key.toColumns[i]});
    }

    QHash<quint32, QStringList> enumLabels;
    QList<CompletionSchema::Table> tables;
    for (const RelationInfo& relation : relations) {
        // Cancellation is checked once per relation, before that relation's reads.
        if (isCancelled && isCancelled())
            co_return std::nullopt;
        auto columns = co_await introspector.columns(relation.oid);
        if (!columns)
            co_return std::nullopt;
        auto constraints = co_await introspector.constraints(relation.oid);
        if (!constraints)
            co_return std::nullopt;
        // A failed index read does not fail the build; that table just gets no indexes.
        auto indexes = co_await introspector.indexes(relation.oid); // optional detail

        // The first primary-key constraint decides; in a table without one, no column is marked as
        // key.
        QStringList primaryKey;
        for (const ConstraintInfo& constraint : constraints.value()) {
            if (constraint.kind == ConstraintKind::primaryKey) {
                primaryKey = constraint.columns;
                break;
            }
        }
        CompletionSchema::Table table{relation.schema, relation.name, {}, {}};
        for (const ColumnInfo& column : columns.value()) {
            std::optional<QStringList> labels;
            // Enum labels are cached per type across all tables. A failed read is cached as empty,
            // so it is not retried and those columns get no labels.
            if (types.kind(column.typeOID) == PGTypeKind::enumerated) {
                if (!enumLabels.contains(column.typeOID)) {
                    auto read = co_await introspector.enumLabels(column.typeOID);
                    enumLabels.insert(column.typeOID, read ? read.value() : QStringList());
                }
                if (!enumLabels.value(column.typeOID).isEmpty())
                    labels = enumLabels.value(column.typeOID);
            }
            // Each column carries its name, type name, primary-key flag, any enum labels and its
            // foreign-key target if it has one.
            table.columns.append(
                {column.name, column.typeName, primaryKey.contains(column.name), labels,
                 targets.contains(relation.schema + u'.' + relation.name + u'.' + column.name)
                     ? std::optional(targets.value(relation.schema + u'.' + relation.name + u'.' +
                                                   column.name))
                     : std::nullopt});
        }
        if (indexes)
            for (const IndexInfo& index : indexes.value())
                table.indexes.append(
                    {index.name, index.method, index.isUnique, index.isPrimary, index.columns});
        tables.append(std::move(table));
    }
    co_return CompletionSchema(std::move(tables));
}

// MARK: - Query tabs

std::optional<QUuid> WorkspaceModel::activeQueryTab() const {
    // Falls back to the last tab when no tab is stored as active or the stored tab was closed.
    if (queryTabs_.isEmpty())
        return std::nullopt;
    if (activeQueryTabID_ && queryTabs_.contains(*activeQueryTabID_))
        return activeQueryTabID_;
    return queryTabs_.last();
}

void WorkspaceModel::setActiveQueryTabID(std::optional<QUuid> id) {
    if (id == activeQueryTabID_)
        return;
    activeQueryTabID_ = id;
    emit queryTabsChanged();
}

QueryTabModel* WorkspaceModel::queryTab(const QUuid& id) const {
    return queryTabModels_.value(id);
}

QueryTabModel* WorkspaceModel::activeQueryTabModel() const {
    const auto active = activeQueryTab();
    return active ? queryTab(*active) : nullptr;
}

// The new tab becomes active. Only tabs after the first switch to the Query screen, and that
// switch goes through setSelectedTab.
void WorkspaceModel::newQueryTab() {
    auto* model = new QueryTabModel(this, this);
    const QUuid tab = model->id();
    queryTabModels_.insert(tab, model);
    queryTabs_.append(tab);
    activeQueryTabID_ = tab;
    emit queryTabsChanged();
    // The first tab, opened by the connect, leaves the workspace on its Data screen.
    if (queryTabs_.size() > 1)
        setSelectedTab(WorkspaceTab::query);
}

void WorkspaceModel::closeQueryTab(const QUuid& tab) {
    // An unknown id removes nothing but still emits queryTabsChanged.
    if (QueryTabModel* model = queryTabModels_.take(tab)) {
        model->stopWatcher();
        // Later: the caller may be one of the tab's own signal handlers. A run still under way
        // sees the tab gone and records nothing into it.
        model->deleteLater();
    }
    queryTabs_.removeAll(tab);
    // Closing the active tab makes the last remaining tab active, or none if no tab is left.
    if (activeQueryTabID_ == tab)
        activeQueryTabID_ =
            queryTabs_.isEmpty() ? std::nullopt : std::optional<QUuid>(queryTabs_.last());
    emit queryTabsChanged();
}

void WorkspaceModel::cycleQueryTab(bool forward) {
    const auto active = activeQueryTab();
    if (!active)
        return;
    // EditorTabs::cycled gets the active tab's index and the tab count. When it returns nothing,
    // the active tab stays.
    const auto next =
        EditorTabs::cycled(int(queryTabs_.indexOf(*active)), int(queryTabs_.size()), forward);
    if (next)
        setActiveQueryTabID(queryTabs_[*next]);
}

// A cancelled dialog returns an empty path, and nothing opens.
void WorkspaceModel::openQueryFile() {
    const QString path = QFileDialog::getOpenFileName(nullptr, tr("Open Query"), QString(),
                                                      QueryTabModel::sqlContentType());
    if (!path.isEmpty())
        openQueryFile(path);
}

// A file that cannot be read or is not valid UTF-8 sets an error naming the file and returns
// nullptr. Otherwise a new tab bound to the file becomes active on the Query screen. It also
// returns nullptr when the model is deleted during the read.
QCoro::Task<QueryTabModel*> WorkspaceModel::openQueryFile(QString path) {
    QPointer<WorkspaceModel> self(this);
    const std::optional<QByteArray> bytes = co_await FileWatcher::read(path);
    if (!self)
        co_return nullptr;
    const std::optional<QString> text = bytes ? FileBufferState::decode(*bytes) : std::nullopt;
    if (!text) {
        setLastError(tr("Could not open ") + QFileInfo(path).fileName() +
                     tr(" — not a readable UTF-8 file."));
        co_return nullptr;
    }
    auto* model = new QueryTabModel(this, this);
    model->bindFile(path, *text);
    queryTabModels_.insert(model->id(), model);
    queryTabs_.append(model->id());
    activeQueryTabID_ = model->id();
    emit queryTabsChanged();
    setSelectedTab(WorkspaceTab::query);
    co_return model;
}

} // namespace vorn
