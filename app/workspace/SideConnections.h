#pragma once

#include "postgres/PostgresSession.h"
#include "ssh/SSHTunnel.h"

#include <memory>
#include <qcoro/qcorotask.h>
#include <vector>

namespace vorn {

// What a workspace opens beside its main session, so that closing the workspace ends it: the SSH
// tunnels still starting and the side sessions handed out to its background work.
//
// A tunnel is held here while it starts, not by the coroutine that awaits the start: releasing it
// ends the start at once (the tunnel lets go of a server that has not answered), where a stop
// would wait behind the start for the connect time-out. Side sessions stay their owners'; this
// only looks at them, and disconnecting one ends whatever runs or waits on it.
class SideConnections {
public:
    SideConnections() = default;
    SideConnections(const SideConnections&) = delete;
    SideConnections& operator=(const SideConnections&) = delete;

    // Holds the tunnel while it starts.
    void holdStarting(std::shared_ptr<SSHTunnel> tunnel);
    // The tunnel back once its start has ended; none when it was released meanwhile.
    std::shared_ptr<SSHTunnel> takeStarted(const std::weak_ptr<SSHTunnel>& tunnel);
    // Watches a side session until it is destroyed, or until unwatch (a session that became the
    // main one).
    void watch(const std::shared_ptr<PostgresSession>& session);
    void unwatch(const std::shared_ptr<PostgresSession>& session);

    // Closed: no side session is handed out (the workspace is disconnecting or disconnected).
    bool isClosed() const { return closed_; }
    // A connect starts again on the same workspace.
    void reopen() { closed_ = false; }
    // Closes: releases the tunnels still starting, which ends their starts, and disconnects every
    // watched session still alive; the task ends once those disconnects are done.
    [[nodiscard]] QCoro::Task<void> close();

private:
    std::vector<std::shared_ptr<SSHTunnel>> starting_;
    std::vector<std::weak_ptr<PostgresSession>> sessions_;
    bool closed_ = false;
};

} // namespace vorn
