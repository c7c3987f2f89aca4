#include "app/workspace/SideConnections.h"

#include <algorithm>

namespace vorn {

namespace {

// The disconnects run side by side; each session is held until its own is done.
QCoro::Task<void> disconnectAll(std::vector<std::shared_ptr<PostgresSession>> sessions) {
    std::vector<QCoro::Task<void>> disconnects;
    disconnects.reserve(sessions.size());
    for (const std::shared_ptr<PostgresSession>& session : sessions)
        disconnects.push_back(session->disconnect());
    for (QCoro::Task<void>& disconnect : disconnects)
        co_await disconnect;
}

} // namespace

void SideConnections::holdStarting(std::shared_ptr<SSHTunnel> tunnel) {
    starting_.push_back(std::move(tunnel));
}

std::shared_ptr<SSHTunnel> SideConnections::takeStarted(const std::weak_ptr<SSHTunnel>& tunnel) {
    const std::shared_ptr<SSHTunnel> wanted = tunnel.lock();
    const auto held = std::find(starting_.begin(), starting_.end(), wanted);
    if (!wanted || held == starting_.end())
        return nullptr;
    starting_.erase(held);
    return wanted;
}

void SideConnections::watch(const std::shared_ptr<PostgresSession>& session) {
    std::erase_if(sessions_, [](const auto& watched) { return watched.expired(); });
    sessions_.push_back(session);
}

void SideConnections::unwatch(const std::shared_ptr<PostgresSession>& session) {
    std::erase_if(sessions_, [&](const auto& watched) {
        return watched.expired() || watched.lock() == session;
    });
}

QCoro::Task<void> SideConnections::close() {
    closed_ = true;
    // Destroying a tunnel that is starting interrupts its start and waits only for a worker
    // already giving up.
    starting_.clear();
    std::vector<std::shared_ptr<PostgresSession>> alive;
    for (const std::weak_ptr<PostgresSession>& watched : std::exchange(sessions_, {}))
        if (std::shared_ptr<PostgresSession> session = watched.lock())
            alive.push_back(std::move(session));
    return disconnectAll(std::move(alive));
}

} // namespace vorn
