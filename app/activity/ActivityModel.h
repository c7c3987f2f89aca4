#pragma once

#include "core/QueryResult.h"
#include "core/TaskOwner.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace vorn {

class PostgresSession;
class SSHTunnel;
class WorkspaceModel;

// The state behind the Activity screen: the server's client sessions, read on a private side
// session (so the monitor never queues behind the user's own statements), with the sessions that
// wait on a lock marked; the user's selection, kept by pid so that a refresh that drops or moves
// a session never turns the selection onto another backend; and cancel and terminate of chosen
// backends. Lives on the GUI thread; persists nothing.
class ActivityModel : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds refreshInterval{5000};
    // The mark put in front of the state of a session that waits on a lock.
    static const QString blockedMark;

    explicit ActivityModel(WorkspaceModel* workspace, QObject* parent = nullptr);
    // Hands a still open side session to a closing task of the workspace.
    ~ActivityModel() override;

    WorkspaceModel* workspace() const { return workspace_; }
    const QList<ResultColumn>& columns() const { return columns_; }
    const QList<ResultRow>& rows() const { return rows_; }
    bool isPaused() const { return isPaused_; }
    void setPaused(bool paused);
    // The rows of the selected sessions in the current rows.
    const QSet<int>& selectedRowIndices() const { return selectedRowIndices_; }
    // Selects the sessions of these rows; they stay selected across refreshes while they last.
    void setSelectedRowIndices(const QSet<int>& rows);
    // The pids of the selected sessions, in row order.
    const QList<qint64>& selectedPids() const { return selectedPids_; }
    const std::optional<QString>& message() const { return message_; }
    const std::shared_ptr<PostgresSession>& side() const { return side_; }
    const std::shared_ptr<SSHTunnel>& sideTunnel() const { return sideTunnel_; }
    bool isClosed() const { return isClosed_; }

    // The refresh loop: a refresh now, then one 5 s after the end of each, skipped while paused.
    void startAutoRefresh();
    // Stops the loop without closing the side session (the screen is hidden for a while).
    void suspendAutoRefresh();
    bool isAutoRefreshing() const { return autoRefresh_; }
    // Ends the loop and closes the side session for good.
    QCoro::Task<void> stopAutoRefresh();

    // One refresh; errors go to message(). Opens the side session when there is none.
    QCoro::Task<void> refresh();
    // A refresh in a task of the model (the Refresh button's).
    void startRefresh();
    // Closes the monitor: the side session and its tunnel, never opened again.
    QCoro::Task<void> closeSideSession();
    // Sends `sql` (cancel or terminate) for each pid in order, in a task of the model; stops at
    // the first failing statement. Declined pids are named in message() with `verb`, and pids
    // whose session had already ended as such.
    void kill(const QString& sql, const QString& verb, QList<qint64> pids);
    // Waits for the cancel, terminate and refresh tasks started so far.
    QCoro::Task<void> finishTasks();

    // The cell of the first column named `column` in `row`; none outside the rows or the row.
    std::optional<PGValue> value(const QString& column, int row) const;
    // The integer pids of the rows, in the given order; rows without one are skipped.
    QList<qint64> pids(const QList<int>& rows) const;
    // The sentence about the selected blocked session, else the first blocked one.
    std::optional<QString> blockingDetail() const;
    std::optional<QString> blockingSentence(int row) const;
    // The row with blockedMark in front of its state when something blocks it.
    static ResultRow annotateBlocked(ResultRow row, const QList<ResultColumn>& columns);

signals:
    void changed();

private:
    QCoro::Task<void> refreshAndSchedule();
    QCoro::Task<void> runKill(std::shared_ptr<PostgresSession> session, QString sql, QString verb,
                              QList<qint64> pids);
    void setMessage(std::optional<QString> message);
    void selectPids(QList<qint64> pids);

    QPointer<WorkspaceModel> workspace_;
    QList<ResultColumn> columns_;
    QList<ResultRow> rows_;
    bool isPaused_ = false;
    QSet<int> selectedRowIndices_;
    QList<qint64> selectedPids_;
    std::optional<QString> message_;
    std::shared_ptr<PostgresSession> side_;
    std::shared_ptr<SSHTunnel> sideTunnel_;
    bool isClosed_ = false;

    bool autoRefresh_ = false;
    QTimer nextRefresh_;
    TaskOwner tasks_;
};

} // namespace vorn
