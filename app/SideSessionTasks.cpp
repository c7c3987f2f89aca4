#include "app/SideSessionTasks.h"

#include "postgres/PostgresSession.h"
#include "ssh/SSHTunnel.h"

namespace vorn {

QCoro::Task<void> closeSideSession(std::shared_ptr<PostgresSession> session,
                                   std::shared_ptr<SSHTunnel> tunnel) {
    if (session)
        co_await session->disconnect();
    if (tunnel)
        co_await tunnel->stop();
}

QCoro::Task<void> cancelSideStatement(std::shared_ptr<PostgresSession> session) {
    if (session)
        co_await session->cancelCurrentQuery();
}

} // namespace vorn
