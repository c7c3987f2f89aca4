#pragma once

#include "app/workspace/WorkspaceSession.h"
#include "core/TaskOwner.h"
#include "postgres/DatabaseSession.h"

#include <QStringList>

#include <memory>
#include <qcoro/qcorotask.h>

namespace vorn {

class PostgresSession;
class SSHTunnel;

// One query of a measuring tool inside its own transaction: BEGIN, `setup` (SET LOCAL lines), the
// query with `parameter` as $1, COMMIT. A failure after BEGIN is followed by ROLLBACK (whose own
// failure is ignored) and is the answer.
QCoro::Task<SessionResult<QueryResult>>
queryInOwnTransaction(std::shared_ptr<PostgresSession> session, QStringList setup, QString query,
                      QString parameter);

// The display text of the first value of every row (row addresses of a top-k answer, sampled
// vectors); rows without values are skipped.
QStringList firstValues(const QueryResult& result);

// The side session of a tool that measures on a connection of its own, one run at a time, with
// the tasks around it: the runs, the closes and the cancel requests. A tool's model holds one.
class SideSessionTasks {
public:
    SideSessionTasks() = default;
    // A run still waiting on a statement finds its model gone when it resumes and closes its
    // session itself; the cancel sent here lets it resume soon.
    ~SideSessionTasks();
    SideSessionTasks(const SideSessionTasks&) = delete;
    SideSessionTasks& operator=(const SideSessionTasks&) = delete;

    // The session of the run in progress; none while idle.
    const std::shared_ptr<PostgresSession>& session() const { return session_; }
    void setSession(std::shared_ptr<PostgresSession> session) { session_ = std::move(session); }
    // Forgets the run's session and closes it in the background: the run's final state does not
    // wait for the connection to close.
    void close(std::shared_ptr<PostgresSession> session, std::shared_ptr<SSHTunnel> tunnel);
    // Asks the server to cancel the running statement of the current session, if any; failures
    // are ignored, since the statement may have ended meanwhile.
    void cancelStatement();
    // Keeps a run going to its end.
    void start(QCoro::Task<void> run) { tasks_.start(std::move(run)); }
    // Waits for the runs and closes started so far. Cancel requests are not waited for: a server
    // that never answers one must not hold anything up.
    QCoro::Task<void> finishAll();

private:
    std::shared_ptr<PostgresSession> session_;
    TaskOwner tasks_;
    TaskOwner cancels_;
};

} // namespace vorn
