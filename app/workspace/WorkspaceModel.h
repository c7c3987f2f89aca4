#pragma once

#include "app/workspace/WorkspaceConnection.h"
#include "app/workspace/WorkspaceExtensions.h"
#include "app/workspace/WorkspaceScreenID.h"
#include "app/workspace/WorkspaceSession.h"
#include "core/CatalogRecords.h"
#include "core/ConnectionConfig.h"
#include "core/FileBufferState.h"
#include "core/Result.h"
#include "core/ServerCapabilities.h"
#include "core/SessionLog.h"
#include "core/TaskOwner.h"
#include "data/schema/CompletionSchema.h"
#include "postgres/DatabaseError.h"
#include "postgres/PostgresSession.h"
#include "ssh/SSHTunnel.h"
#include "ssh/SSHTunnelError.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <variant>
#include <vector>

namespace vorn {

class AppModel;
class CompletionSchemaBuilder;
class QueryTabs;
class SidebarCatalog;
class QueryTabModel;
class WorkspacePrompts;

// What the sidebar selection points at: one relation, or the list of extensions.
class SidebarItem {
public:
    static SidebarItem relation(RelationInfo info) { return SidebarItem(std::move(info)); }
    static SidebarItem extensions() { return SidebarItem(std::nullopt); }

    bool isExtensions() const { return !relation_; }
    // The relation, or null for the extensions item.
    const RelationInfo* relationInfo() const { return relation_ ? &*relation_ : nullptr; }

    bool operator==(const SidebarItem&) const = default;

private:
    explicit SidebarItem(std::optional<RelationInfo> relation) : relation_(std::move(relation)) {}
    std::optional<RelationInfo> relation_;
};

size_t qHash(const SidebarItem& item, size_t seed = 0);

// One connected database: its session and tunnel, status, sidebar catalog, selection, query
// tabs and the background work around them. Lives on the GUI thread; asynchronous operations
// are coroutines that re-check the workspace after every await, so a workspace may go away while
// one of them waits.
//
// The workspace is the hub its screens see: each job lives in a collaborator it owns and wires
// (WorkspaceConnection, SidebarCatalog, QueryTabs, CompletionSchemaBuilder); its members forward
// to them. Questions for the user go through WorkspacePrompts.
class WorkspaceModel : public QObject {
    Q_OBJECT
public:
    // Schedules `fire` after `delay` unless `context` goes away first. The default uses QTimer
    // (a monotonic clock); tests put their own in to see the delays without waiting for them.
    using ReconnectTimer = WorkspaceConnection::ReconnectTimer;

    static constexpr std::chrono::milliseconds lossReconnectDelay =
        WorkspaceConnection::lossReconnectDelay;
    static constexpr std::chrono::milliseconds maxReconnectDelay =
        WorkspaceConnection::maxReconnectDelay;

    WorkspaceModel(ConnectionConfig config, std::optional<QString> password, AppModel* appModel,
                   QObject* parent = nullptr);
    ~WorkspaceModel() override;

    // Where the tunnel checks host keys (none: ~/.ssh/known_hosts).
    void setKnownHostsFile(std::optional<QString> path);
    void setReconnectTimer(ReconnectTimer timer);

    const QUuid& id() const { return id_; }
    const ConnectionConfig& config() const { return config_; }
    const std::optional<QString>& password() const { return password_; }
    AppModel* appModel() const;
    // The places features registered into (none without an application model).
    const WorkspaceExtensions& extensions() const;
    const std::shared_ptr<PostgresSession>& session() const;

    const ConnectionStatus& status() const;
    bool isAutoReconnecting() const;
    const ReconnectProgress& reconnectProgress() const;
    TransactionState transactionState() const;
    const QString& serverVersion() const;
    const std::optional<ServerCapabilities>& capabilities() const;
    const std::optional<QString>& lastError() const { return lastError_; }
    void setLastError(std::optional<QString> text);
    const SessionLog& sessionLog() const { return sessionLog_; }

    // The user-facing text of an error.
    static QString describe(const DatabaseError& error);
    static QString describe(const SSHError& error);
    static QString describe(const ConnectError& error);

    // Starts the tunnel first when the profile asks for SSH and aims an unconnected session at
    // its local end (TLS still checks the profile's host); otherwise a session for the profile.
    [[nodiscard]] static QCoro::Task<Result<EstablishedSession, ConnectError>>
    establishSession(ConnectionConfig config, std::optional<QString> password,
                     std::optional<QString> sshSecret,
                     std::optional<QString> knownHostsFile = std::nullopt);

    // The profile's SSH password or key passphrase from the keyring; none when SSH is off.
    std::optional<QString> sshSecret() const;

    // Connects the main session and loads the workspace. Never fails: a failure ends
    // disconnected with its text in lastError.
    QCoro::Task<void> connectAndLoad();
    // A second connected session (with its own tunnel) for a background feature; the caller
    // closes both. A tunnel started for a session that then fails to connect is stopped.
    [[nodiscard]] QCoro::Task<Result<EstablishedSession, ConnectError>> makeSideSession();
    // Keeps a feature's task running to its end when the view or model that started it goes away
    // (an import run, a screen's model closing its side session); an exception it throws is
    // logged.
    void keepTask(QCoro::Task<void> task) { tasks_.start(std::move(task)); }

    // Replaces a running reconnect loop by a new one whose first wait is `firstDelay`.
    void beginAutoReconnect(std::chrono::milliseconds firstDelay);
    // Stops the background work, tears the agent endpoint down, then closes the session and the
    // tunnel; status ends disconnected. The task ends once nothing the workspace started still
    // runs: what waited on a session, a side session or a tunnel's start has ended with it.
    QCoro::Task<void> disconnect();

    // A feature's model of this workspace, by the name the feature registered it under: made by
    // the feature's factory on the first featureModel(), then kept for the workspace's life,
    // across disconnects. madeFeatureModel gives none until then.
    QObject* featureModel(const QString& name);
    QObject* madeFeatureModel(const QString& name) const;

    // Commands.
    void runTransactionCommand(const QString& sql);
    QCoro::Task<void> refreshTransactionState();
    void cancelActiveQuery();
    // Connects a second workspace to `database` on the same server and makes it the active one
    // once connected; this one is then disconnected.
    void switchDatabase(const QString& database);
    bool isSwitchingDatabase() const { return databaseSwitch_; }
    // Notes work of a feature that closing the workspace would roll back while it runs (an
    // import in a transaction of its own, which goes on when its sheet closes), as the question
    // before a quit, a disconnect or a database switch names it ("the import into orders"). It
    // counts while the handle is kept.
    [[nodiscard]] std::shared_ptr<const QString> noteRunningWork(QString what);
    // The work noted that still runs, oldest first.
    QStringList runningWork() const;
    // What `action` would lose now (unsaved file edits, an open transaction, running work);
    // none: nothing.
    std::optional<DiscardWarning> discardWarning(const QString& action) const;
    // Asks before an action would lose unsaved file edits, roll back an open transaction or
    // running work; true to go on. The question goes to the application's prompts; with none,
    // false.
    [[nodiscard]] QCoro::Task<bool> confirmDiscardUnsavedWork(QString action);
    // Who answers this workspace's questions: the application's prompts, if any.
    WorkspacePrompts* prompts() const;
    // The file names of the file-backed query tabs with unsaved edits, in tab order.
    QStringList dirtyFileTitles() const;
    // Records a data-editor statement in the session log.
    void logMutation(const QString& sql, const QList<std::optional<QString>>& parameters,
                     std::optional<qint64> affectedRows, std::optional<QString> errorText);
    static QString parameterSummary(const QList<std::optional<QString>>& parameters);
    // Appends to the session log (a data-editor change or an agent's tool call).
    void recordSessionLog(SessionLogEntry entry);

    // Query tabs, by id in tab order; queryTab() gives the model of one.
    const QList<QUuid>& queryTabs() const;
    QueryTabModel* queryTab(const QUuid& id) const;
    QueryTabModel* activeQueryTabModel() const;
    std::optional<QUuid> activeQueryTabID() const;
    std::optional<QUuid> activeQueryTab() const;
    void newQueryTab();
    void closeQueryTab(const QUuid& tab);
    void cycleQueryTab(bool forward);
    void setActiveQueryTabID(std::optional<QUuid> id);
    // Asks for an SQL file (through the prompts) and opens it in a new tab.
    void openQueryFile();
    // Reads the file off the GUI thread into a new, watched tab; a file that cannot be read or is
    // not UTF-8 sets lastError and makes no tab. The new tab, or null.
    QCoro::Task<QueryTabModel*> openQueryFile(QString path);

    // The shown screen. Choosing one loads the selection's models that wait for it.
    const WorkspaceScreenID& selectedScreen() const { return selectedScreen_; }
    void setSelectedScreen(const WorkspaceScreenID& screen);

    // Sidebar catalog: databases one may switch to, every schema, and the relations of each
    // visible schema (system schemas only while they are shown).
    const QList<DatabaseInfo>& databases() const;
    const QList<SchemaInfo>& schemas() const;
    const QHash<QString, QList<RelationInfo>>& relationsBySchema() const;
    const QSet<QString>& expandedSchemas() const;
    void setExpandedSchemas(QSet<QString> schemas);
    bool showSystemSchemas() const;
    void setShowSystemSchemas(bool show);
    const QString& sidebarFilter() const;
    void setSidebarFilter(const QString& filter);
    // Reads the catalog again and starts a completion-schema build; a failed read is returned
    // and leaves what was read before it.
    QCoro::Task<std::optional<ConnectError>> reloadSidebar();

    const std::optional<SidebarItem>& selectedSidebarItem() const;
    void setSelectedSidebarItem(std::optional<SidebarItem> item);
    // Makes the relation the selection with fresh selection models, and loads those that load at
    // once or wait for the shown screen.
    void select(const RelationInfo& relation);
    // A selection model of the selected relation by the name its feature registered it under;
    // null before a relation is selected. Replaced on each selection.
    QObject* selectionModel(const QString& name) const;
    // Counts the relations selected so far: changes whenever the selection models are made anew.
    quint64 relationSelections() const;
    // The catalog record of a relation, none when the sidebar does not hold it.
    std::optional<RelationInfo> relation(const RelationID& id) const;

    // Catalog reads never run inside the user's transaction: they get the main session while it
    // is idle, a side session of their own otherwise.
    [[nodiscard]] QCoro::Task<Result<CatalogLease, ConnectError>> leaseCatalogSession();
    static QCoro::Task<void> releaseCatalogSession(CatalogLease lease);

    // The completion schema: published on the GUI thread after each successful build.
    const std::optional<CompletionSchema>& completionSchema() const;
    int completionSchemaRevision() const;
    bool isBuildingCompletionSchema() const;
    // Supersedes a running build by a new one over the non-system relations of the sidebar.
    void rebuildCompletionSchema();
    // Reads the relations' columns, keys, indexes and enum labels; none when a required read
    // fails or isCancelled says so (looked at before each relation).
    [[nodiscard]] static QCoro::Task<std::optional<CompletionSchema>>
    buildCompletionSchema(DatabaseSession& session, QList<RelationInfo> relations,
                          std::function<bool()> isCancelled = {});

signals:
    void statusChanged();
    void autoReconnectingChanged();
    void reconnectProgressChanged();
    void transactionStateChanged();
    void capabilitiesChanged();
    void lastErrorChanged();
    void sessionLogChanged();
    void queryTabsChanged();
    void selectedScreenChanged();
    void catalogChanged();
    void expandedSchemasChanged();
    void selectionChanged();
    void completionSchemaChanged();
    void featureModelMade(const QString& name);

private:
    QCoro::Task<void> chooseAndOpenQueryFile();
    QCoro::Task<void> switchDatabaseTask(QString database);
    // The catalog a (re)connected workspace shows; after a reconnect the selection too.
    QCoro::Task<std::optional<ConnectError>> loadAfterConnect(bool reconnect);
    // Switches the screen without loading the models that wait for it.
    void switchScreen(const WorkspaceScreenID& screen);

    const QUuid id_ = QUuid::createUuid();
    const ConnectionConfig config_;
    const std::optional<QString> password_;
    QPointer<AppModel> appModel_;
    bool databaseSwitch_ = false;
    WorkspaceScreenID selectedScreen_ = WorkspaceScreenID::data();
    SessionLog sessionLog_;
    std::optional<QString> lastError_;
    std::vector<std::weak_ptr<const QString>> runningWork_; // the handles' names

    WorkspaceConnection* connection_;                 // child
    SidebarCatalog* catalog_;                         // child
    QueryTabs* tabs_;                                 // child
    CompletionSchemaBuilder* completion_;             // child
    QHash<QString, QPointer<QObject>> featureModels_; // children, made on first use
    // The workspace's other detached work (commands, file opening, selection loads).
    TaskOwner tasks_;
};

} // namespace vorn
