#pragma once

#include "app/mcp/MCPToolDispatcherLive.h"
#include "core/Result.h"
#include "core/TaskOwner.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <span>

namespace vorn {

class MCPHTTPServer;
class PostgresSession;
class SSHTunnel;
class WorkspaceModel;

// The agent endpoint of one workspace: whether it is on, where it listens, its bearer token, how
// many tool calls it served and the last failure to turn it on. Enabling opens a read-only side
// session of its own, mints a fresh token and starts the loopback listener; teardown releases
// all three. Nothing of it is stored: token, port and enablement live as long as the model.
//
// Lives on the GUI thread. Turning the endpoint off is always two steps: setTornDown(true), then
// await teardown(); an enable still under way notices the flag and releases what it built.
class MCPServerModel : public QObject {
    Q_OBJECT
public:
    static inline const QString serverName = QStringLiteral("VornDB");
    static inline const QString serverVersion = QStringLiteral("0.5.0");
    static inline const QString masterSwitchOffText =
        QStringLiteral("Turn on the global MCP switch in Preferences ▸ MCP Server first.");
    static inline const QString sessionLostText =
        QStringLiteral("The endpoint's database session was lost, so the endpoint was turned "
                       "off. Turn it on again to reconnect.");

    // Fills the bytes from a cryptographically secure source; false when it cannot.
    using RandomSource = std::function<bool(std::span<unsigned char> bytes)>;

    explicit MCPServerModel(WorkspaceModel* workspace, QObject* parent = nullptr);
    ~MCPServerModel() override;

    // The agent endpoint of a workspace.
    // Made on first use by the feature's registration; existing() gives none until then.
    static QString featureName() { return QStringLiteral("mcp"); }
    static MCPServerModel* of(WorkspaceModel& workspace);
    static MCPServerModel* existing(const WorkspaceModel& workspace);

    bool isEnabled() const { return isEnabled_; }
    bool isEnabling() const { return isEnabling_; }
    const std::optional<quint16>& port() const { return port_; }
    const std::optional<QString>& token() const { return token_; }
    int requestCount() const { return requestCount_; }
    const std::optional<QDateTime>& lastActivityAt() const { return lastActivityAt_; }
    const std::optional<QString>& lastError() const { return lastError_; }
    bool isTornDown() const { return isTornDown_; }
    void setTornDown(bool tornDown) { isTornDown_ = tornDown; }
    // The endpoint's own side session while it is on.
    const std::shared_ptr<PostgresSession>& session() const { return session_; }

    // Turns the endpoint on. Never fails: a failure ends in lastError with nothing left open.
    QCoro::Task<void> enable();
    // Stops the listener, cancels the side session's running statement, closes the session and
    // its tunnel, resets the published state; lastError stays.
    QCoro::Task<void> teardown();

    // The switch's two actions, as tasks this model keeps (closing the sheet abandons nothing).
    void turnOn();
    void turnOff();

    // For tests: how far each agent statement may go, and where the token's bytes come from.
    void setToolLimits(MCPToolDispatcherLive::Limits limits) { toolLimits_ = limits; }
    void setRandomSource(RandomSource source) { randomSource_ = std::move(source); }

    // 32 bytes from `source` as 43 characters of URL-safe base64 without padding; none when the
    // source fails (no weaker generator stands in).
    static std::optional<QString> makeToken(const RandomSource& source);
    // The system's secure random bytes (getrandom).
    static bool systemRandom(std::span<unsigned char> bytes);

signals:
    void changed();

private:
    // Releases what an enable built when it was turned off (or the model went) meanwhile.
    static QCoro::Task<void> release(std::shared_ptr<MCPHTTPServer> http,
                                     std::shared_ptr<PostgresSession> session,
                                     std::shared_ptr<SSHTunnel> tunnel);
    // Ends an enable that was turned off: releases what it built, publishes nothing.
    static QCoro::Task<void> abandon(QPointer<MCPServerModel> self,
                                     std::shared_ptr<MCPHTTPServer> http,
                                     std::shared_ptr<PostgresSession> session,
                                     std::shared_ptr<SSHTunnel> tunnel);
    // Called once an enable has failed: everything is released, then the error is shown.
    QCoro::Task<void> fail(QString text);
    std::shared_ptr<MCPToolDispatcherLive> makeDispatcher(std::shared_ptr<PostgresSession> session);
    void noteActivity();
    // The side session of the running endpoint lost its link: the endpoint goes off and says so,
    // rather than staying on and answering every call with an error.
    QCoro::Task<void> sideSessionLost(std::shared_ptr<PostgresSession> session);
    void setLastError(std::optional<QString> text);

    QPointer<WorkspaceModel> workspace_;
    bool isEnabled_ = false;
    std::optional<quint16> port_;
    std::optional<QString> token_;
    int requestCount_ = 0;
    std::optional<QDateTime> lastActivityAt_;
    std::optional<QString> lastError_;
    std::shared_ptr<MCPHTTPServer> http_;
    std::shared_ptr<PostgresSession> session_;
    std::shared_ptr<SSHTunnel> tunnel_;
    bool isEnabling_ = false;
    bool isTornDown_ = false;

    MCPToolDispatcherLive::Limits toolLimits_;
    RandomSource randomSource_ = systemRandom;
    TaskOwner tasks_;
};

} // namespace vorn
