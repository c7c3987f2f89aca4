/*
 * Disconnects the database session before stopping the tunnel it goes through, skipping either
 * when its pointer is null.
 */
#include "app/workspace/WorkspaceSession.h"

namespace vorn {

QCoro::Task<void> closeSideSession(std::shared_ptr<PostgresSession> session,
                                   std::shared_ptr<SSHTunnel> tunnel) {
    if (session)
        co_await session->disconnect();
    if (tunnel)
        co_await tunnel->stop();
}

} // namespace vorn
