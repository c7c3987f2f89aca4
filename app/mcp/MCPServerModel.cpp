/*
 * Runs one workspace's agent endpoint as a chain of coroutines. enable() opens a side session,
 * makes it read-only by default, mints a token and starts the HTTP listener; only when every step
 * succeeds does it publish the session, tunnel, listener, token and port. A failing step hands
 * what it built to release() and shows the error through fail(). A step that finds the model gone
 * or isTornDown_ set hands it to abandon(), which publishes nothing. teardown() works from a copy
 * of the published pointers and clears them only if no newer enable has replaced them; a lost
 * connection reaches it through sideSessionLost() on the GUI thread.
 */
#include "app/mcp/MCPServerModel.h"

#include "app/mcp/MCPHTTPServer.h"
#include "app/workspace/AppSettings.h"
#include "app/workspace/WorkspaceModel.h"
#include "core/AwaitFuture.h"
#include "core/RunOn.h"
#include "mcp/MCPServer.h"
#include "postgres/PostgresSession.h"
#include "ssh/SSHTunnel.h"

#include <QCoreApplication>

#include <array>
#include <cerrno>
#include <sys/random.h>

namespace vorn {

using namespace Qt::StringLiterals;

MCPServerModel::MCPServerModel(WorkspaceModel* workspace, QObject* parent)
    : QObject(parent), workspace_(workspace) {}

// Dropping the shared pointers closes what is still open: the listener stops, the side session
// and its tunnel close.
MCPServerModel::~MCPServerModel() = default;

// getrandom may fill fewer bytes than asked, so this loops until the whole span is filled. EINTR
// retries the call and any other error gives false. An empty span returns true without a call.
bool MCPServerModel::systemRandom(std::span<unsigned char> bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        filled += std::size_t(got);
    }
    return true;
}

// An empty source gives none instead of being called, since calling an empty std::function throws.
// 32 bytes are 256 bits; base64 writes them as 44 characters ending in one '=', and dropping the
// padding leaves 43.
std::optional<QString> MCPServerModel::makeToken(const RandomSource& source) {
    std::array<unsigned char, 32> bytes{};
    if (!source || !source(bytes))
        return std::nullopt;
    const QByteArray raw(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    return QString::fromLatin1(
        raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

void MCPServerModel::turnOn() {
    // The coroutine is held by tasks_, so it keeps running after the sheet that started it closes.
    tasks_.start(enable());
}

void MCPServerModel::turnOff() {
    // The flag is set before teardown starts, so an enable still between awaits sees abandoned()
    // at its next check.
    setTornDown(true);
    tasks_.start(teardown());
}

QCoro::Task<void> MCPServerModel::enable() {
    // A second turn-on while on or already enabling does nothing, as does one with no workspace
    // left.
    if (isEnabled_ || isEnabling_ || !workspace_)
        co_return;
    // Refused before isEnabling_ is set, so the model never shows as enabling.
    if (!AppSettings::mcpMasterEnabled()) {
        setLastError(masterSwitchOffText);
        co_return;
    }
    // The model can be destroyed during any co_await below; self is checked after each one before
    // members are touched.
    QPointer<MCPServerModel> self(this);
    isEnabling_ = true;
    // Clears the flag a previous turn-off left, otherwise this enable would abandon itself at its
    // first check.
    isTornDown_ = false;
    emit changed();

    auto making = workspace_->makeSideSession();
    auto made = co_await std::move(making);
    if (!made) {
        // The workspace has already stopped the tunnel it made.
        if (self)
            co_await fail(WorkspaceModel::describe(made.error()));
        co_return;
    }
    const std::shared_ptr<PostgresSession> session = made->session;
    const std::shared_ptr<SSHTunnel> tunnel = made->tunnel;
    // Captures self by reference, so each call sees the model's state at that moment, after the
    // latest await.
    const auto abandoned = [&self] { return !self || self->isTornDown_; };
    if (abandoned()) {
        co_await abandon(self, nullptr, session, tunnel);
        co_return;
    }

    // Every agent statement on this session then starts from a read-only default.
    auto switching = session->enableReadOnlyDefault();
    const SessionResult<Done> readOnly = co_await std::move(switching);
    if (!readOnly) {
        co_await release(nullptr, session, tunnel);
        if (self)
            co_await fail(WorkspaceModel::describe(readOnly.error()));
        co_return;
    }
    if (abandoned()) {
        co_await abandon(self, nullptr, session, tunnel);
        co_return;
    }

    const std::optional<QString> token = makeToken(randomSource_);
    if (!token) {
        co_await release(nullptr, session, tunnel);
        if (self)
            co_await fail(tr("The MCP server needs a secure random token, and this system's secure "
                             "random source is not available."));
        co_return;
    }
    auto http = std::make_shared<MCPHTTPServer>(
        *token, MCPServer(serverName, serverVersion, makeDispatcher(session)));

    auto starting = http->start();
    const Result<quint16, MCPHTTPServerError> port = co_await std::move(starting);
    if (!port) {
        // The listener is passed too, so the half-started server is stopped along with the session
        // and tunnel.
        co_await release(http, session, tunnel);
        if (self)
            co_await fail(port.error().userDescription());
        co_return;
    }
    if (abandoned()) {
        co_await abandon(self, http, session, tunnel);
        co_return;
    }

    // Published only now, so a teardown that ran earlier had nothing of this enable to release.
    session_ = session;
    tunnel_ = tunnel;
    http_ = http;
    // The callback holds the session weakly and does not keep it alive. Posting to the application
    // object moves the work to the GUI thread, where sideSessionLost compares the session to the
    // published one.
    session->setOnConnectionLost([self, weakSession = std::weak_ptr<PostgresSession>(session)] {
        // On the session's thread: the model is looked at on the GUI thread only.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, weakSession] {
            if (const auto lost = weakSession.lock(); self && lost)
                self->tasks_.start(self->sideSessionLost(lost));
        });
    });
    token_ = token;
    port_ = *port;
    isEnabled_ = true;
    isEnabling_ = false;
    // A successful enable clears the error left by an earlier failed one.
    lastError_.reset();
    emit changed();
}

QCoro::Task<void> MCPServerModel::sideSessionLost(std::shared_ptr<PostgresSession> session) {
    // A late callback from a session that an off-and-on cycle has replaced finds session_
    // different and is ignored.
    if (!isEnabled_ || session_ != session)
        co_return; // already off, or a later endpoint's session
    QPointer<MCPServerModel> self(this);
    // Set as in turnOff, so an enable started meanwhile abandons rather than publishes.
    setTornDown(true);
    co_await teardown();
    if (self)
        setLastError(sessionLostText);
}

QCoro::Task<void> MCPServerModel::fail(QString text) {
    QPointer<MCPServerModel> self(this);
    // Releases whatever is still published and resets the counters; the objects the failing enable
    // built were already released.
    co_await teardown();
    if (!self)
        co_return;
    isEnabling_ = false;
    lastError_ = std::move(text);
    emit changed();
}

QCoro::Task<void> MCPServerModel::abandon(QPointer<MCPServerModel> self,
                                          std::shared_ptr<MCPHTTPServer> http,
                                          std::shared_ptr<PostgresSession> session,
                                          std::shared_ptr<SSHTunnel> tunnel) {
    // Static with an explicit self because the model may be gone; the release runs either way.
    co_await release(std::move(http), std::move(session), std::move(tunnel));
    if (!self)
        co_return;
    self->isEnabling_ = false; // the published state stays as the turn-off left it
    emit self->changed();
}

QCoro::Task<void> MCPServerModel::release(std::shared_ptr<MCPHTTPServer> http,
                                          std::shared_ptr<PostgresSession> session,
                                          std::shared_ptr<SSHTunnel> tunnel) {
    if (http)
        co_await http->stop();
    // Closing the link alone leaves a running statement to run on in its backend until its
    // timeout; the protocol's cancel request ends it now.
    if (session)
        co_await session->cancelCurrentQuery();
    co_await closeSideSession(std::move(session), std::move(tunnel));
}

QCoro::Task<void> MCPServerModel::teardown() {
    QPointer<MCPServerModel> self(this);
    // Taken before the first await: the model may go away while these close. The listener is
    // stopped first so no new call reaches the session being closed.
    const std::shared_ptr<MCPHTTPServer> http = http_;
    const std::shared_ptr<PostgresSession> session = session_;
    const std::shared_ptr<SSHTunnel> tunnel = tunnel_;
    co_await release(http, session, tunnel);
    if (!self)
        co_return;
    // Only what this teardown released is forgotten: an enable may have finished meanwhile.
    if (http_ == http) {
        http_.reset();
        session_.reset();
        tunnel_.reset();
        token_.reset();
        port_.reset();
        isEnabled_ = false;
    }
    // The counters reset in both cases, so a restarted endpoint counts from zero.
    requestCount_ = 0;
    lastActivityAt_.reset();
    emit changed();
}

std::shared_ptr<MCPToolDispatcherLive>
MCPServerModel::makeDispatcher(std::shared_ptr<PostgresSession> session) {
    // Both closures run on the listener's thread and hold the workspace and the model weakly:
    // an endpoint that outlives them does not keep them alive. Each reads them on the GUI thread.
    const QPointer<WorkspaceModel> workspace = workspace_;
    const QPointer<MCPServerModel> model(this);
    auto schemaSnapshot = [workspace]() {
        return awaitFuture(runOn<std::optional<CompletionSchema>>(
            QCoreApplication::instance(),
            [workspace]() -> std::optional<CompletionSchema> {
                return workspace ? workspace->completionSchema() : std::nullopt;
            },
            std::nullopt));
    };
    auto record = [workspace, model](QString statement, std::optional<qint64> backendPID,
                                     std::optional<qint64> affectedRows,
                                     std::optional<QString> error) {
        return awaitFuture(runOn(QCoreApplication::instance(), [workspace, model, statement,
                                                                backendPID, affectedRows, error] {
            if (workspace)
                workspace->recordSessionLog(
                    SessionLogEntry(QDateTime::currentDateTimeUtc(), statement, QString(),
                                    affectedRows, error, SessionLogEntry::Source::mcp, backendPID));
            if (model)
                model->noteActivity();
        }));
    };
    // Each dispatcher gets a fresh gate, and the constructor takes the limits by value. A later
    // setToolLimits therefore reaches only the next enable.
    return std::make_shared<MCPToolDispatcherLive>(std::move(session), schemaSnapshot, record,
                                                   AsyncSerialGate(), toolLimits_);
}

// Runs from the record closure after every recorded tool call, refused or failed calls included.
void MCPServerModel::noteActivity() {
    ++requestCount_;
    lastActivityAt_ = QDateTime::currentDateTime();
    emit changed();
}

void MCPServerModel::setLastError(std::optional<QString> text) {
    // Skipping an unchanged error avoids a changed signal and a needless refresh of every view.
    if (text == lastError_)
        return;
    lastError_ = std::move(text);
    emit changed();
}

MCPServerModel* MCPServerModel::of(WorkspaceModel& workspace) {
    // qobject_cast gives null when the registered feature model is not an MCPServerModel.
    return qobject_cast<MCPServerModel*>(workspace.featureModel(featureName()));
}

MCPServerModel* MCPServerModel::existing(const WorkspaceModel& workspace) {
    return qobject_cast<MCPServerModel*>(workspace.madeFeatureModel(featureName()));
}

} // namespace vorn
