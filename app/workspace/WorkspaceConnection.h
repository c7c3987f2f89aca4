#pragma once

#include "app/workspace/SideConnections.h"
#include "app/workspace/WorkspaceSession.h"
#include "core/ConnectionConfig.h"
#include "core/Result.h"
#include "core/ServerCapabilities.h"
#include "core/TaskOwner.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace vorn {

class WorkspaceModel;

// Where a running reconnect loop is.
struct ReconnectProgress {
    std::optional<QString> lastFailure; // why the last attempt failed; none before one has
    bool attemptRunning = false;
    std::optional<std::chrono::steady_clock::time_point> nextAttempt; // while the loop waits

    bool operator==(const ReconnectProgress&) const = default;
};

// A workspace's connection: its main session and SSH tunnel, the status they report, the
// reconnect loop after a loss with its back-off, side sessions for background readers, the
// transaction commands, and the order things close in on disconnect.
class WorkspaceConnection : public QObject {
    Q_OBJECT
public:
    // Schedules `fire` after `delay` unless `context` goes away first.
    using ReconnectTimer = std::function<void(std::chrono::milliseconds delay, QObject* context,
                                              std::function<void()> fire)>;
    // What a (re)connected workspace loads; a failure ends the connect.
    using Loader = std::function<QCoro::Task<std::optional<ConnectError>>(bool reconnect)>;

    static constexpr std::chrono::milliseconds lossReconnectDelay{1000};
    static constexpr std::chrono::milliseconds maxReconnectDelay{30000};

    WorkspaceConnection(WorkspaceModel& workspace, Loader load);
    ~WorkspaceConnection() override;

    void setKnownHostsFile(std::optional<QString> path) { knownHostsFile_ = std::move(path); }
    const std::optional<QString>& knownHostsFile() const { return knownHostsFile_; }
    void setReconnectTimer(ReconnectTimer timer) { reconnectTimer_ = std::move(timer); }
    const ReconnectTimer& reconnectTimer() const { return reconnectTimer_; }

    const std::shared_ptr<PostgresSession>& session() const { return session_; }
    const ConnectionStatus& status() const { return status_; }
    bool isAutoReconnecting() const { return isAutoReconnecting_; }
    // Empty while no reconnect loop runs.
    const ReconnectProgress& reconnectProgress() const { return reconnectProgress_; }
    TransactionState transactionState() const { return transactionState_; }
    const QString& serverVersion() const { return serverVersion_; }
    const std::optional<ServerCapabilities>& capabilities() const { return capabilities_; }

    // `holder`, when given, holds the tunnel while it starts, so that releasing it ends the start
    // (the start then fails).
    [[nodiscard]] static QCoro::Task<Result<EstablishedSession, ConnectError>>
    establishSession(ConnectionConfig config, std::optional<QString> password,
                     std::optional<QString> sshSecret, std::optional<QString> knownHostsFile,
                     std::weak_ptr<SideConnections> holder = {});
    // The SSH password or key passphrase, read from the keyring once per connect and kept with
    // the session's password for side sessions and reconnects.
    const std::optional<QString>& sshSecret() const { return sshSecret_; }
    // A connected side session, until the workspace disconnects: a disconnect ends its connect
    // and whatever then runs on it, and none is made while disconnected.
    [[nodiscard]] QCoro::Task<Result<EstablishedSession, ConnectError>> makeSideSession();

    // Connects the main session and loads the workspace; true when both succeeded. A failure
    // ends disconnected with its text in the workspace's lastError. A connect already under way
    // makes this return false at once.
    [[nodiscard]] QCoro::Task<bool> connectAndLoad();
    void beginAutoReconnect(std::chrono::milliseconds firstDelay);
    // Stops the reconnect loop and ends what runs on side sessions and tunnels still starting,
    // awaits `before` (background work that must end while the session is still open), then
    // closes the session and the tunnel and awaits the commands and reconnect attempts under way;
    // status ends disconnected. A connect under way then fails.
    [[nodiscard]] QCoro::Task<void> disconnect(QCoro::Task<void> before);

    void runTransactionCommand(const QString& sql);
    [[nodiscard]] QCoro::Task<void> refreshTransactionState();
    void cancelActiveQuery();

    [[nodiscard]] QCoro::Task<Result<CatalogLease, ConnectError>> leaseCatalogSession();
    [[nodiscard]] static QCoro::Task<void> releaseCatalogSession(CatalogLease lease);

signals:
    void statusChanged();
    void autoReconnectingChanged();
    void reconnectProgressChanged();
    void transactionStateChanged();
    void capabilitiesChanged();

private:
    enum class ReconnectOutcome { connected, retry, giveUp };
    // One attempt's outcome; a retry after a failure carries the failure's text.
    struct ReconnectAttempt {
        ReconnectAttempt(ReconnectOutcome outcome, std::optional<QString> failure = std::nullopt)
            : outcome(outcome), failure(std::move(failure)) {}
        ReconnectOutcome outcome;
        std::optional<QString> failure;
    };

    void installLostHandler();
    void connectionLost();
    void cancelAutoReconnect();
    void scheduleReconnect(quint64 loop, std::chrono::milliseconds delay);
    QCoro::Task<void> runReconnectAttempt(quint64 loop, std::chrono::milliseconds delay);
    QCoro::Task<ReconnectAttempt> attemptReconnect();
    QCoro::Task<void> runTransactionCommandTask(QString sql);
    QCoro::Task<void> cancelTask();
    [[nodiscard]] QCoro::Task<std::optional<QString>> readSSHSecret() const;
    void recordConnectionFailed(const ConnectError& error);

    void setStatus(ConnectionStatus status);
    // The status after a (re)connect, keeping the server version it reports.
    void setConnectedStatus(ConnectionStatus status);
    void setTransactionState(TransactionState state);
    void setAutoReconnecting(bool on);
    void setReconnectProgress(ReconnectProgress progress);
    void setCapabilities(std::optional<ServerCapabilities> capabilities);

    WorkspaceModel& workspace_;
    Loader load_;
    std::optional<QString> knownHostsFile_;
    std::optional<QString> sshSecret_;
    ReconnectTimer reconnectTimer_;

    std::shared_ptr<PostgresSession> session_;
    std::shared_ptr<SSHTunnel> tunnel_;
    // The side sessions and the tunnels still starting; coroutines hold it only weakly, so it
    // goes, ending the starts, with this object.
    const std::shared_ptr<SideConnections> sides_ = std::make_shared<SideConnections>();
    bool isConnecting_ = false;
    // Each reconnect loop has its number; a loop whose number is no longer current stops.
    quint64 reconnectLoop_ = 0;
    // Counts disconnects, so an attempt that was under way when one happened drops its result.
    quint64 disconnects_ = 0;
    // A transaction was open when the connection went; the server has rolled it back.
    bool transactionLostOnReconnect_ = false;

    ConnectionStatus status_ = ConnectionStatus::connecting();
    bool isAutoReconnecting_ = false;
    ReconnectProgress reconnectProgress_;
    TransactionState transactionState_ = TransactionState::idle;
    QString serverVersion_;
    std::optional<ServerCapabilities> capabilities_;
    TaskOwner tasks_;
};

} // namespace vorn
