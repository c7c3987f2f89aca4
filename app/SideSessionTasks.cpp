/*
 * Runs the side session's teardown and statement cancel as coroutines that the tasks_ and cancels_
 * members keep running. close() drops the remembered session before it starts the teardown, so a
 * later cancelStatement, including the one in the destructor, finds no session and starts nothing.
 */
#include "app/SideSessionTasks.h"

#include "postgres/PostgresSession.h"
#include "ssh/SSHTunnel.h"

namespace vorn {

namespace {

QCoro::Task<void> cancelRunningStatement(std::shared_ptr<PostgresSession> session) {
    auto cancelled = co_await session->cancelCurrentQuery();
    // The cancel's result is dropped on purpose: either outcome leaves nothing more to do.
    Q_UNUSED(cancelled);
}

} // namespace

QCoro::Task<void> closeSideSession(std::shared_ptr<PostgresSession> session,
                                   std::shared_ptr<SSHTunnel> tunnel) {
    // The disconnect finishes before the tunnel is stopped. A null pointer skips its step.
    if (session)
        co_await session->disconnect();
    if (tunnel)
        co_await tunnel->stop();
}

SideSessionTasks::~SideSessionTasks() {
    // Destruction asks the server to cancel a statement that may still be running, unless close()
    // has already dropped the session.
    cancelStatement();
}

void SideSessionTasks::close(std::shared_ptr<PostgresSession> session,
                             std::shared_ptr<SSHTunnel> tunnel) {
    session_.reset();
    tasks_.start(closeSideSession(std::move(session), std::move(tunnel)));
}

void SideSessionTasks::cancelStatement() {
    if (session_)
        cancels_.start(cancelRunningStatement(session_));
}

QCoro::Task<void> SideSessionTasks::finishAll() {
    co_await tasks_.finishAll();
}

} // namespace vorn
