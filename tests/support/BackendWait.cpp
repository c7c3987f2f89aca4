/*
 * Implements the polling wait declared in the header, with one pg_stat_activity query every 10 ms.
 */
#include "support/BackendWait.h"

#include "support/AwaitTask.h"

#include <QElapsedTimer>
#include <QThread>

namespace vorn::test {

bool waitUntilBackendRunsStatement(DatabaseSession& observer, qint64 pid, const QString& containing,
                                   int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        auto found = await(observer.execute(
            QStringLiteral("SELECT 1 FROM pg_stat_activity WHERE pid = $1::int AND state = "
                           "'active' AND strpos(query, $2) > 0"),
            {QString::number(pid), containing}));
        // A failed query does not end the wait; the loop keeps polling until the deadline.
        if (found.ok() && !found->rows.isEmpty())
            return true;
        // The deadline is checked only after a query returns, so the wait can run past it by one
        // query's duration.
        if (timer.elapsed() > milliseconds)
            return false;
        QThread::msleep(10);
    }
}

} // namespace vorn::test
