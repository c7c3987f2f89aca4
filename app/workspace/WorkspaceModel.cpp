/*
 * Joins one connected database's collaborators behind a single object. The constructor makes the
 * connection, sidebar catalog, query tabs and completion-schema builder as children and re-emits
 * their signals as its own, and most members simply forward to them. connectAndLoad opens the
 * completion builder, then connects; the connection calls back into loadAfterConnect, which
 * reloads the sidebar, rebuilds the completion schema and, after a reconnect, reloads the
 * selection. disconnect closes the builder, stops feature work and builds before the main session
 * closes, then drains tasks_, the owner of detached work. Each coroutine holds a QPointer to
 * itself and checks it after every await, because the workspace can be deleted while it waits.
 */
#include "app/workspace/WorkspaceModel.h"

#include "app/workspace/AppModel.h"
#include "app/workspace/CompletionSchemaBuilder.h"
#include "app/workspace/QueryTabModel.h"
#include "app/workspace/QueryTabs.h"
#include "app/workspace/SidebarCatalog.h"
#include "core/FileBufferState.h"

#include <algorithm>

namespace vorn {

// Extensions items hash with tag 1 and relation items with tag 0, so the two kinds stay apart. A
// missing comment and an empty comment are told apart by adding has_value(). A missing
// totalSizeBytes hashes as -1.
size_t qHash(const SidebarItem& item, size_t seed) {
    const RelationInfo* relation = item.relationInfo();
    if (!relation)
        return qHashMulti(seed, 1);
    return qHashMulti(seed, 0, relation->oid, relation->schema, relation->name,
                      static_cast<int>(relation->kind), relation->owner,
                      relation->comment.value_or(QString()), relation->comment.has_value(),
                      relation->estimatedRowCount, relation->totalSizeBytes.value_or(-1),
                      relation->isPartition, relation->hasRowLevelSecurity);
}

// The connection gets loadAfterConnect as the step it runs after each connect or reconnect. The
// completion builder gets makeSideSession as its source of sessions, so builds run off the main
// session.
WorkspaceModel::WorkspaceModel(ConnectionConfig config, std::optional<QString> password,
                               AppModel* appModel, QObject* parent)
    : QObject(parent), config_(std::move(config)), password_(std::move(password)),
      appModel_(appModel),
      connection_(new WorkspaceConnection(
          *this, [this](bool reconnect) { return loadAfterConnect(reconnect); })),
      catalog_(new SidebarCatalog(*this)), tabs_(new QueryTabs(*this)),
      completion_(new CompletionSchemaBuilder([this] { return makeSideSession(); }, this)) {
    // Views connect only to the workspace, so each collaborator signal is relayed one-to-one and
    // keeps its meaning.
    connect(connection_, &WorkspaceConnection::statusChanged, this, &WorkspaceModel::statusChanged);
    connect(connection_, &WorkspaceConnection::autoReconnectingChanged, this,
            &WorkspaceModel::autoReconnectingChanged);
    connect(connection_, &WorkspaceConnection::reconnectProgressChanged, this,
            &WorkspaceModel::reconnectProgressChanged);
    connect(connection_, &WorkspaceConnection::transactionStateChanged, this,
            &WorkspaceModel::transactionStateChanged);
    connect(connection_, &WorkspaceConnection::capabilitiesChanged, this,
            &WorkspaceModel::capabilitiesChanged);
    connect(catalog_, &SidebarCatalog::catalogChanged, this, &WorkspaceModel::catalogChanged);
    connect(catalog_, &SidebarCatalog::expandedSchemasChanged, this,
            &WorkspaceModel::expandedSchemasChanged);
    connect(catalog_, &SidebarCatalog::selectionChanged, this, &WorkspaceModel::selectionChanged);
    connect(tabs_, &QueryTabs::changed, this, &WorkspaceModel::queryTabsChanged);
    connect(completion_, &CompletionSchemaBuilder::schemaChanged, this,
            &WorkspaceModel::completionSchemaChanged);
}

AppModel* WorkspaceModel::appModel() const {
    return appModel_.data();
}

const WorkspaceExtensions& WorkspaceModel::extensions() const {
    // The static empty value keeps the returned reference valid when there is no app model or it
    // has been deleted. std::as_const selects AppModel's const extensions() overload.
    static const WorkspaceExtensions none;
    return appModel_ ? std::as_const(*appModel_).extensions() : none;
}

const std::optional<CompletionSchema>& WorkspaceModel::completionSchema() const {
    return completion_->schema();
}

int WorkspaceModel::completionSchemaRevision() const {
    return completion_->revision();
}

bool WorkspaceModel::isBuildingCompletionSchema() const {
    return completion_->isBuilding();
}

WorkspaceModel::~WorkspaceModel() = default;

// ---- Plain state ----

void WorkspaceModel::setLastError(std::optional<QString> text) {
    // Equal text returns early, so lastErrorChanged fires only on a real change, including a
    // change to or from none.
    if (text == lastError_)
        return;
    lastError_ = std::move(text);
    emit lastErrorChanged();
}

// Re-selecting the shown screen does nothing. Otherwise the screen changes first, then the
// catalog's per-screen load runs as a detached task in tasks_.
void WorkspaceModel::setSelectedScreen(const WorkspaceScreenID& screen) {
    if (screen == selectedScreen_)
        return;
    switchScreen(screen);
    // A model that waits for its screen reads when the screen is first shown, not before.
    tasks_.start(catalog_->loadForScreen(screen));
}

void WorkspaceModel::switchScreen(const WorkspaceScreenID& screen) {
    if (screen == selectedScreen_)
        return;
    selectedScreen_ = screen;
    emit selectedScreenChanged();
}

// ---- Errors ----

QString WorkspaceModel::describe(const DatabaseError& error) {
    return error.userDescription();
}

QString WorkspaceModel::describe(const SSHError& error) {
    return error.userDescription();
}

QString WorkspaceModel::describe(const ConnectError& error) {
    // std::visit calls the describe overload for whichever alternative the ConnectError holds.
    return std::visit([](const auto& e) { return describe(e); }, error);
}

// ---- Connection ----

void WorkspaceModel::setKnownHostsFile(std::optional<QString> path) {
    connection_->setKnownHostsFile(std::move(path));
}

void WorkspaceModel::setReconnectTimer(ReconnectTimer timer) {
    connection_->setReconnectTimer(std::move(timer));
}

const std::shared_ptr<PostgresSession>& WorkspaceModel::session() const {
    return connection_->session();
}

const ConnectionStatus& WorkspaceModel::status() const {
    return connection_->status();
}

bool WorkspaceModel::isAutoReconnecting() const {
    return connection_->isAutoReconnecting();
}

const ReconnectProgress& WorkspaceModel::reconnectProgress() const {
    return connection_->reconnectProgress();
}

TransactionState WorkspaceModel::transactionState() const {
    return connection_->transactionState();
}

const QString& WorkspaceModel::serverVersion() const {
    return connection_->serverVersion();
}

const std::optional<ServerCapabilities>& WorkspaceModel::capabilities() const {
    return connection_->capabilities();
}

QCoro::Task<Result<EstablishedSession, ConnectError>>
WorkspaceModel::establishSession(ConnectionConfig config, std::optional<QString> password,
                                 std::optional<QString> sshSecret,
                                 std::optional<QString> knownHostsFile) {
    return WorkspaceConnection::establishSession(std::move(config), std::move(password),
                                                 std::move(sshSecret), std::move(knownHostsFile));
}

std::optional<QString> WorkspaceModel::sshSecret() const {
    return connection_->sshSecret();
}

QCoro::Task<Result<EstablishedSession, ConnectError>> WorkspaceModel::makeSideSession() {
    return connection_->makeSideSession();
}

// The builder is opened before connecting, because the load that the connection runs rebuilds the
// completion schema.
QCoro::Task<void> WorkspaceModel::connectAndLoad() {
    QPointer<WorkspaceModel> self(this);
    completion_->open();
    const bool loaded = co_await connection_->connectAndLoad();
    // A first tab opens only if the load succeeded, the workspace still exists and no tab is open.
    // Calling connectAndLoad again on a workspace that already has tabs adds none.
    if (self && loaded && tabs_->ids().isEmpty())
        newQueryTab();
}

// This runs through the lambda given to the connection in the constructor. The sidebar failure, if
// any, is handed back to the connection.
QCoro::Task<std::optional<ConnectError>> WorkspaceModel::loadAfterConnect(bool reconnect) {
    QPointer<WorkspaceModel> self(this);
    const std::optional<ConnectError> failure = co_await reloadSidebar();
    // The selection is reloaded only after a successful reconnect, and only while the workspace
    // still exists.
    if (self && !failure && reconnect)
        co_await catalog_->reloadSelection(); // the selection is read again in place
    co_return failure;
}

void WorkspaceModel::beginAutoReconnect(std::chrono::milliseconds firstDelay) {
    connection_->beginAutoReconnect(firstDelay);
}

namespace {

// What must end while the main session is still open: the feature models' work (the agent
// endpoint's among it), then the builds.
QCoro::Task<void> closeSideWork(std::vector<QCoro::Task<void>> features, QCoro::Task<void> builds) {
    // Features are awaited one after another in registration order, and builds only after all of
    // them have ended.
    for (QCoro::Task<void>& feature : features)
        co_await feature;
    co_await builds;
}

} // namespace

QCoro::Task<void> WorkspaceModel::disconnect() {
    QPointer<WorkspaceModel> self(this);
    // Closing first stops the builder accepting new builds, and finishBuilds then gives one task
    // for those already running.
    completion_->close();
    // Cancelled builds stop at their next relation and close their own sessions before the
    // main session closes.
    QCoro::Task<void> builds = completion_->finishBuilds();
    // Each feature stops its model's work at once (the diagram drops its running foreign-key
    // load; the agent endpoint is torn down, so an enable still under way releases what it
    // builds); the models themselves stay.
    std::vector<QCoro::Task<void>> features;
    // Only features whose model was already made and that provide a disconnect hook take part. An
    // unmade model is not created here.
    for (const WorkspaceFeatureModel& feature : extensions().featureModels)
        if (QObject* model = madeFeatureModel(feature.name); model && feature.disconnect)
            features.push_back(feature.disconnect(model));
    // The connection receives this combined task and awaits it before closing the main session, as
    // the comment above this block requires.
    QCoro::Task<void> sideWork = closeSideWork(std::move(features), std::move(builds));
    QCoro::Task<void> closing = connection_->disconnect(std::move(sideWork));
    // The loop repeats because tasks may start while finishAll is awaited. It also stops if the
    // workspace is deleted in the meantime.
    co_await closing;
    // The selection's loads, the commands and the features' kept tasks end once the sessions
    // they wait on are closed; tasks started meanwhile (a closing screen's) are awaited too.
    while (self && self->tasks_.running() > 0)
        co_await self->tasks_.finishAll();
}

// A made model is returned from the cache. featureModels_ holds QPointers, so a model deleted
// elsewhere reads as null and is made again here.
QObject* WorkspaceModel::featureModel(const QString& name) {
    if (QObject* made = madeFeatureModel(name))
        return made;
    for (const WorkspaceFeatureModel& feature : extensions().featureModels) {
        if (feature.name != name)
            continue;
        // A factory that returns null caches nothing, so the next call asks the factory again. An
        // unknown name returns null.
        QObject* model = feature.make(*this);
        if (!model)
            return nullptr;
        // Parenting ties the model's lifetime to the workspace; disconnect does not delete it.
        model->setParent(this);
        featureModels_.insert(name, model);
        emit featureModelMade(name);
        return model;
    }
    return nullptr;
}

QObject* WorkspaceModel::madeFeatureModel(const QString& name) const {
    return featureModels_.value(name);
}

// ---- Commands ----

void WorkspaceModel::runTransactionCommand(const QString& sql) {
    connection_->runTransactionCommand(sql);
}

QCoro::Task<void> WorkspaceModel::refreshTransactionState() {
    return connection_->refreshTransactionState();
}

void WorkspaceModel::cancelActiveQuery() {
    connection_->cancelActiveQuery();
}

// Expired entries are pruned on each call. The returned shared_ptr is the only strong reference,
// so the entry stops counting once the caller drops every copy. The vector keeps call order, so
// runningWork lists oldest first.
std::shared_ptr<const QString> WorkspaceModel::noteRunningWork(QString what) {
    std::erase_if(runningWork_, [](const auto& work) { return work.expired(); });
    auto handle = std::make_shared<const QString>(std::move(what));
    runningWork_.push_back(handle);
    return handle;
}

QStringList WorkspaceModel::runningWork() const {
    QStringList names;
    for (const std::weak_ptr<const QString>& work : runningWork_)
        if (const std::shared_ptr<const QString> name = work.lock())
            names.append(*name);
    return names;
}

// The transaction flag is true only for TransactionState::inTransaction.
std::optional<DiscardWarning> WorkspaceModel::discardWarning(const QString& action) const {
    return DiscardWarning::build(action, dirtyFileTitles(),
                                 transactionState() == TransactionState::inTransaction,
                                 runningWork());
}

QCoro::Task<bool> WorkspaceModel::confirmDiscardUnsavedWork(QString action) {
    // With nothing to lose, the action proceeds without asking anyone.
    const auto warning = discardWarning(action);
    if (!warning)
        co_return true;
    WorkspacePrompts* prompts = this->prompts();
    // With no one to ask, nothing is thrown away.
    if (!prompts)
        co_return false;
    co_return co_await prompts->confirmDiscard(action, *warning);
}

WorkspacePrompts* WorkspaceModel::prompts() const {
    return appModel_ ? appModel_->prompts() : nullptr;
}

// The call is a no-op for the current database, without an app model, or while a switch is under
// way. The flag is set before the task starts, so repeated calls in the meantime do nothing.
void WorkspaceModel::switchDatabase(const QString& database) {
    if (database == config_.database || !appModel_ || databaseSwitch_)
        return;
    databaseSwitch_ = true;
    tasks_.start(switchDatabaseTask(database));
}

QCoro::Task<void> WorkspaceModel::switchDatabaseTask(QString database) {
    QPointer<WorkspaceModel> self(this);
    const bool proceed = co_await confirmDiscardUnsavedWork(tr("Switch Database"));
    // If the workspace was deleted during the prompt, the coroutine returns without touching any
    // member.
    if (!self)
        co_return;
    // Declining, or losing the app model, clears the flag so another switch can be tried.
    if (!proceed || !appModel_) {
        databaseSwitch_ = false;
        co_return;
    }
    ConnectionConfig next = config_;
    next.database = database; // only the database changes: same host, login and tunnel
    // The setup lambda captures the current known-hosts file and reconnect timer by value and
    // applies them to the new workspace.
    appModel_->openWorkspace(
        next, password_,
        [hosts = connection_->knownHostsFile(),
         timer = connection_->reconnectTimer()](WorkspaceModel& workspace) {
            workspace.setKnownHostsFile(hosts);
            workspace.setReconnectTimer(timer);
        },
        [self, database](bool connected, std::optional<QString> error) {
            // Connected: the app model closes this workspace, now replaced.
            if (!self)
                return;
            // The flag clears on both outcomes. On failure the given error is shown, or a fallback
            // naming the database.
            self->databaseSwitch_ = false;
            if (!connected)
                self->setLastError(error.value_or(tr("Could not connect to %1.").arg(database)));
        });
}

void WorkspaceModel::logMutation(const QString& sql,
                                 const QList<std::optional<QString>>& parameters,
                                 std::optional<qint64> affectedRows,
                                 std::optional<QString> errorText) {
    // Entries are stamped with the current UTC time and marked as coming from the app, not the
    // user's editor.
    recordSessionLog(SessionLogEntry(
        QDateTime::currentDateTimeUtc(), sql, parameterSummary(parameters), affectedRows,
        std::move(errorText), SessionLogEntry::Source::app, std::nullopt));
}

void WorkspaceModel::recordSessionLog(SessionLogEntry entry) {
    sessionLog_.record(std::move(entry));
    emit sessionLogChanged();
}

// Numbering is 1-based to match $n placeholders. For example {"a", none} gives "$1 = 'a', $2 =
// NULL", and an empty list gives an empty string.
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

// ---- Catalog ----

QCoro::Task<Result<CatalogLease, ConnectError>> WorkspaceModel::leaseCatalogSession() {
    return connection_->leaseCatalogSession();
}

QCoro::Task<void> WorkspaceModel::releaseCatalogSession(CatalogLease lease) {
    return WorkspaceConnection::releaseCatalogSession(std::move(lease));
}

// If the workspace was deleted, the coroutine reports no failure rather than touching members. A
// failed read skips the rebuild.
QCoro::Task<std::optional<ConnectError>> WorkspaceModel::reloadSidebar() {
    QPointer<WorkspaceModel> self(this);
    const std::optional<ConnectError> failure = co_await catalog_->reload();
    if (!self)
        co_return std::nullopt;
    if (!failure)
        rebuildCompletionSchema();
    co_return failure;
}

const QList<DatabaseInfo>& WorkspaceModel::databases() const {
    return catalog_->databases();
}

const QList<SchemaInfo>& WorkspaceModel::schemas() const {
    return catalog_->schemas();
}

const QHash<QString, QList<RelationInfo>>& WorkspaceModel::relationsBySchema() const {
    return catalog_->relationsBySchema();
}

const QSet<QString>& WorkspaceModel::expandedSchemas() const {
    return catalog_->expandedSchemas();
}

void WorkspaceModel::setExpandedSchemas(QSet<QString> schemas) {
    catalog_->setExpandedSchemas(std::move(schemas));
}

bool WorkspaceModel::showSystemSchemas() const {
    return catalog_->showSystemSchemas();
}

void WorkspaceModel::setShowSystemSchemas(bool show) {
    catalog_->setShowSystemSchemas(show);
}

const QString& WorkspaceModel::sidebarFilter() const {
    return catalog_->filter();
}

void WorkspaceModel::setSidebarFilter(const QString& filter) {
    catalog_->setFilter(filter);
}

const std::optional<SidebarItem>& WorkspaceModel::selectedSidebarItem() const {
    return catalog_->selectedItem();
}

void WorkspaceModel::setSelectedSidebarItem(std::optional<SidebarItem> item) {
    catalog_->setSelectedItem(std::move(item));
}

// Leaving the Query screen uses switchScreen rather than setSelectedScreen, so no per-screen load
// starts here. The only load started is the one loadSelection returns.
void WorkspaceModel::select(const RelationInfo& relation) {
    catalog_->select(relation);
    if (selectedScreen_ == WorkspaceScreenID::query())
        switchScreen(WorkspaceScreenID::data());
    tasks_.start(catalog_->loadSelection());
}

QObject* WorkspaceModel::selectionModel(const QString& name) const {
    return catalog_->selectionModel(name);
}

quint64 WorkspaceModel::relationSelections() const {
    return catalog_->relationSelections();
}

std::optional<RelationInfo> WorkspaceModel::relation(const RelationID& id) const {
    return catalog_->relation(id);
}

// ---- Completion schema ----

void WorkspaceModel::rebuildCompletionSchema() {
    // Without a session there is nothing to read from, so no build starts. The build covers only
    // the catalog's user relations.
    if (session())
        completion_->rebuild(catalog_->userRelations());
}

QCoro::Task<std::optional<CompletionSchema>>
WorkspaceModel::buildCompletionSchema(DatabaseSession& session, QList<RelationInfo> relations,
                                      std::function<bool()> isCancelled) {
    return CompletionSchemaBuilder::build(session, std::move(relations), std::move(isCancelled));
}

// ---- Query tabs ----

const QList<QUuid>& WorkspaceModel::queryTabs() const {
    return tabs_->ids();
}

std::optional<QUuid> WorkspaceModel::activeQueryTabID() const {
    return tabs_->activeID();
}

std::optional<QUuid> WorkspaceModel::activeQueryTab() const {
    return tabs_->active();
}

void WorkspaceModel::setActiveQueryTabID(std::optional<QUuid> id) {
    tabs_->setActiveID(id);
}

QueryTabModel* WorkspaceModel::queryTab(const QUuid& id) const {
    return tabs_->tab(id);
}

QueryTabModel* WorkspaceModel::activeQueryTabModel() const {
    return tabs_->activeModel();
}

// The screen switch to Query happens only when there is more than one tab.
void WorkspaceModel::newQueryTab() {
    tabs_->add();
    // The first tab, opened by the connect, leaves the workspace on its Data screen.
    if (tabs_->ids().size() > 1)
        setSelectedScreen(WorkspaceScreenID::query());
}

void WorkspaceModel::closeQueryTab(const QUuid& tab) {
    tabs_->close(tab);
}

void WorkspaceModel::cycleQueryTab(bool forward) {
    tabs_->cycle(forward);
}

QStringList WorkspaceModel::dirtyFileTitles() const {
    return tabs_->dirtyFileTitles();
}

void WorkspaceModel::openQueryFile() {
    tasks_.start(chooseAndOpenQueryFile());
}

QCoro::Task<void> WorkspaceModel::chooseAndOpenQueryFile() {
    // Without prompts there is no way to choose a file, so nothing happens.
    WorkspacePrompts* prompts = this->prompts();
    if (!prompts)
        co_return;
    QPointer<WorkspaceModel> self(this);
    const std::optional<QString> path = co_await prompts->chooseQueryFileToOpen();
    // A cancelled dialog (none) or an empty path opens nothing. The workspace is re-checked after
    // the dialog.
    if (self && path && !path->isEmpty())
        co_await openQueryFile(*path);
}

QCoro::Task<QueryTabModel*> WorkspaceModel::openQueryFile(QString path) {
    QPointer<WorkspaceModel> self(this);
    // The screen switches to Query only when a tab was actually made. A null result is returned to
    // the caller unchanged.
    QueryTabModel* opened = co_await tabs_->openFile(std::move(path));
    if (self && opened)
        setSelectedScreen(WorkspaceScreenID::query());
    co_return opened;
}

} // namespace vorn
