#pragma once

#include "core/CatalogRecords.h"
#include "core/ConnectionConfig.h"
#include "core/Result.h"
#include "core/ServerCapabilities.h"
#include "core/SessionLog.h"
#include "data/CompletionSchema.h"
#include "data/ERDTableKey.h"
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
class DataBrowseModel;
class QueryTabModel;
class StructureModel;
class Introspector;

// The screens of a workspace, in picker order.
enum class WorkspaceTab { structure, data, relations, info, query, activity, diagram };

QString rawValue(WorkspaceTab tab); // "Structure", "Data", ...
std::optional<WorkspaceTab> workspaceTabFromRawValue(const QString& raw);
const QList<WorkspaceTab>& allWorkspaceTabs();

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

// Anything that can stop a session from being set up: the database's or the tunnel's failure.
using ConnectError = std::variant<DatabaseError, SSHError>;

// A session with the tunnel it goes through (none without SSH). Whoever holds it closes both.
struct EstablishedSession {
    std::shared_ptr<PostgresSession> session;
    std::shared_ptr<SSHTunnel> tunnel;
};

// A session for catalog reads; a side session when isSide, which releaseCatalogSession closes.
struct CatalogLease {
    std::shared_ptr<PostgresSession> session;
    std::shared_ptr<SSHTunnel> tunnel;
    bool isSide = false;
};

// One connected database: its session and tunnel, status, sidebar catalog, selection, query
// tabs and the background work around them. Lives on the GUI thread; asynchronous operations
// are coroutines that re-check the workspace after every await, so a workspace may go away while
// one of them waits.
class WorkspaceModel : public QObject {
    Q_OBJECT
public:
    // Schedules `fire` after `delay` unless `context` goes away first. The default uses QTimer
    // (a monotonic clock); tests put their own in to see the delays without waiting for them.
    using ReconnectTimer = std::function<void(std::chrono::milliseconds delay, QObject* context,
                                              std::function<void()> fire)>;

    static constexpr std::chrono::milliseconds lossReconnectDelay{1000};
    static constexpr std::chrono::milliseconds maxReconnectDelay{30000};

    WorkspaceModel(ConnectionConfig config, std::optional<QString> password, AppModel* appModel,
                   QObject* parent = nullptr);
    ~WorkspaceModel() override;

    // Where the tunnel checks host keys (none: ~/.ssh/known_hosts).
    void setKnownHostsFile(std::optional<QString> path) { knownHostsFile_ = std::move(path); }
    void setReconnectTimer(ReconnectTimer timer) { reconnectTimer_ = std::move(timer); }

    const QUuid& id() const { return id_; }
    const ConnectionConfig& config() const { return config_; }
    const std::optional<QString>& password() const { return password_; }
    AppModel* appModel() const;
    const std::shared_ptr<PostgresSession>& session() const { return session_; }

    const ConnectionStatus& status() const { return status_; }
    bool isAutoReconnecting() const { return isAutoReconnecting_; }
    TransactionState transactionState() const { return transactionState_; }
    const QString& serverVersion() const { return serverVersion_; }
    const std::optional<ServerCapabilities>& capabilities() const { return capabilities_; }
    const std::optional<QString>& lastError() const { return lastError_; }
    void setLastError(std::optional<QString> text);
    const SessionLog& sessionLog() const { return sessionLog_; }

    // The user-facing text of an error.
    static QString describe(const DatabaseError& error);
    static QString describe(const SSHError& error);
    static QString describe(const ConnectError& error);

    // Starts the tunnel first when the profile asks for SSH and aims an unconnected session at
    // its local end (TLS still checks the profile's host); otherwise a session for the profile.
    static QCoro::Task<Result<EstablishedSession, ConnectError>>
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
    QCoro::Task<Result<EstablishedSession, ConnectError>> makeSideSession();

    // Replaces a running reconnect loop by a new one whose first wait is `firstDelay`.
    void beginAutoReconnect(std::chrono::milliseconds firstDelay);
    // Stops the background work, closes the session and the tunnel; status ends disconnected.
    QCoro::Task<void> disconnect();

    // Commands.
    void runTransactionCommand(const QString& sql);
    QCoro::Task<void> refreshTransactionState();
    void cancelActiveQuery();
    // Connects a second workspace to `database` on the same server and makes it the active one
    // once connected; this one is then disconnected.
    void switchDatabase(const QString& database);
    bool isSwitchingDatabase() const { return databaseSwitch_; }
    // Asks before an action would lose unsaved file edits or roll back an open transaction; true
    // to go on.
    bool confirmDiscardUnsavedWork(const QString& action);
    // The file names of the file-backed query tabs with unsaved edits, in tab order.
    QStringList dirtyFileTitles() const;
    // Records a data-editor statement in the session log.
    void logMutation(const QString& sql, const QList<std::optional<QString>>& parameters,
                     std::optional<qint64> affectedRows, std::optional<QString> errorText);
    static QString parameterSummary(const QList<std::optional<QString>>& parameters);
    // Appends to the session log (a data-editor change or an agent's tool call).
    void recordSessionLog(SessionLogEntry entry);

    // Query tabs, by id in tab order; queryTab() gives the model of one.
    const QList<QUuid>& queryTabs() const { return queryTabs_; }
    QueryTabModel* queryTab(const QUuid& id) const;
    QueryTabModel* activeQueryTabModel() const;
    std::optional<QUuid> activeQueryTabID() const { return activeQueryTabID_; }
    std::optional<QUuid> activeQueryTab() const;
    void newQueryTab();
    void closeQueryTab(const QUuid& tab);
    void cycleQueryTab(bool forward);
    void setActiveQueryTabID(std::optional<QUuid> id);
    // Asks for an SQL file and opens it in a new tab.
    void openQueryFile();
    // Reads the file off the GUI thread into a new, watched tab; a file that cannot be read or is
    // not UTF-8 sets lastError and makes no tab. The new tab, or null.
    QCoro::Task<QueryTabModel*> openQueryFile(QString path);

    WorkspaceTab selectedTab() const { return selectedTab_; }
    void setSelectedTab(WorkspaceTab tab);

    // Sidebar catalog: databases one may switch to, every schema, and the relations of each
    // visible schema (system schemas only while they are shown).
    const QList<DatabaseInfo>& databases() const { return databases_; }
    const QList<SchemaInfo>& schemas() const { return schemas_; }
    const QHash<QString, QList<RelationInfo>>& relationsBySchema() const {
        return relationsBySchema_;
    }
    const QSet<QString>& expandedSchemas() const { return expandedSchemas_; }
    void setExpandedSchemas(QSet<QString> schemas);
    bool showSystemSchemas() const { return showSystemSchemas_; }
    void setShowSystemSchemas(bool show);
    const QString& sidebarFilter() const { return sidebarFilter_; }
    void setSidebarFilter(const QString& filter);
    // Reads the catalog again and starts a completion-schema build; a failed read is returned
    // and leaves what was read before it.
    QCoro::Task<std::optional<ConnectError>> reloadSidebar();

    const std::optional<SidebarItem>& selectedSidebarItem() const { return selectedSidebarItem_; }
    void setSelectedSidebarItem(std::optional<SidebarItem> item);
    // Makes the relation the selection with a fresh structure model, and loads it.
    void select(const RelationInfo& relation);
    StructureModel* structure() const;
    // The table data of the selected relation, replaced on each selection.
    DataBrowseModel* dataBrowse() const;
    // The catalog record of a diagram table, none when the sidebar does not hold it.
    std::optional<RelationInfo> relation(const ERDTableKey& key) const;

    // Catalog reads never run inside the user's transaction: they get the main session while it
    // is idle, a side session of their own otherwise.
    QCoro::Task<Result<CatalogLease, ConnectError>> leaseCatalogSession();
    static QCoro::Task<void> releaseCatalogSession(CatalogLease lease);

    // The completion schema: published on the GUI thread after each successful build.
    const std::optional<CompletionSchema>& completionSchema() const { return completionSchema_; }
    int completionSchemaRevision() const { return completionSchemaRevision_; }
    bool isBuildingCompletionSchema() const { return isBuildingCompletionSchema_; }
    // Supersedes a running build by a new one over the non-system relations of the sidebar.
    void rebuildCompletionSchema();
    // Reads the relations' columns, keys, indexes and enum labels; none when a required read
    // fails or isCancelled says so (looked at before each relation).
    static QCoro::Task<std::optional<CompletionSchema>>
    buildCompletionSchema(DatabaseSession& session, QList<RelationInfo> relations,
                          std::function<bool()> isCancelled = {});

signals:
    void statusChanged();
    void autoReconnectingChanged();
    void transactionStateChanged();
    void capabilitiesChanged();
    void lastErrorChanged();
    void sessionLogChanged();
    void queryTabsChanged();
    void selectedTabChanged();
    void catalogChanged();
    void expandedSchemasChanged();
    void selectionChanged();
    void completionSchemaChanged();

private:
    enum class ReconnectOutcome { connected, retry, giveUp };

    void installLostHandler();
    void connectionLost();
    void scheduleReconnect(quint64 loop, std::chrono::milliseconds delay);
    QCoro::Task<void> runReconnectAttempt(quint64 loop, std::chrono::milliseconds delay);
    QCoro::Task<ReconnectOutcome> attemptReconnect();
    QCoro::Task<void> switchDatabaseTask(QPointer<WorkspaceModel> next, QString database);
    QCoro::Task<void> runTransactionCommandTask(QString sql);
    QCoro::Task<void> cancelTask();
    QCoro::Task<std::optional<ConnectError>> loadAfterConnect();
    void recordConnectionFailed(const ConnectError& error);
    QCoro::Task<std::optional<DatabaseError>> readSidebar(const Introspector& reader);
    QCoro::Task<void> loadSelection();
    QCoro::Task<void> runCompletionBuild(quint64 build, QList<RelationInfo> relations);
    void cancelCompletionBuild();
    void cancelAutoReconnect();

    void setStatus(ConnectionStatus status);
    // The status after a (re)connect, keeping the server version it reports.
    void setConnectedStatus(ConnectionStatus status);
    void setTransactionState(TransactionState state);
    void setAutoReconnecting(bool on);
    void setCapabilities(std::optional<ServerCapabilities> capabilities);
    // Switches the screen without the lazy first-page load a user's choice of Data starts.
    void switchTab(WorkspaceTab tab);

    const QUuid id_ = QUuid::createUuid();
    const ConnectionConfig config_;
    const std::optional<QString> password_;
    QPointer<AppModel> appModel_;
    std::optional<QString> knownHostsFile_;
    ReconnectTimer reconnectTimer_;

    std::shared_ptr<PostgresSession> session_;
    std::shared_ptr<SSHTunnel> tunnel_;
    bool isConnecting_ = false;
    bool databaseSwitch_ = false;
    // Each reconnect loop has its number; a loop whose number is no longer current stops.
    quint64 reconnectLoop_ = 0;
    // Counts disconnects, so an attempt that was under way when one happened drops its result.
    quint64 disconnects_ = 0;
    // A transaction was open when the connection went; the server has rolled it back.
    bool transactionLostOnReconnect_ = false;

    ConnectionStatus status_ = ConnectionStatus::connecting();
    bool isAutoReconnecting_ = false;
    TransactionState transactionState_ = TransactionState::idle;
    QString serverVersion_;
    std::optional<ServerCapabilities> capabilities_;
    WorkspaceTab selectedTab_ = WorkspaceTab::data;
    SessionLog sessionLog_;
    QList<QUuid> queryTabs_;
    QHash<QUuid, QueryTabModel*> queryTabModels_; // children of the workspace
    std::optional<QUuid> activeQueryTabID_;
    std::optional<QString> lastError_;

    QList<DatabaseInfo> databases_;
    QList<SchemaInfo> schemas_;
    QHash<QString, QList<RelationInfo>> relationsBySchema_;
    QSet<QString> expandedSchemas_;
    bool showSystemSchemas_ = false;
    QString sidebarFilter_;
    std::optional<SidebarItem> selectedSidebarItem_;
    QPointer<StructureModel> structure_;
    QPointer<DataBrowseModel> dataBrowse_;

    std::optional<CompletionSchema> completionSchema_;
    int completionSchemaRevision_ = 0;
    quint64 completionBuild_ = 0; // the current build's number; older builds never publish
    bool isBuildingCompletionSchema_ = false;
    // Builds still winding down (closing their sessions); disconnect waits for them.
    std::vector<QCoro::Task<void>> completionTasks_;
};

} // namespace vorn
