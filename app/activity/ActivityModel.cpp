/*
 * Keeps a live snapshot of the server's sessions for the activity monitor, read over a side
 * session of its own from the workspace. refresh opens that session on first use, runs the
 * sessions query, marks blocked rows, and emits changed only when the columns or rows differ.
 * While auto-refresh is on, refreshAndSchedule rearms a single-shot timer after each refresh;
 * pausing keeps the timer waking but skips the query. The selection is kept both as row indices
 * and as pids, so after a refresh it is found again by pid. closeSideSession marks the model
 * closed, and from then on no refresh opens a session.
 */
#include "app/activity/ActivityModel.h"

#include "app/workspace/WorkspaceModel.h"
#include "data/activity/ActivitySQL.h"
#include "postgres/PostgresSession.h"
#include "ssh/SSHTunnel.h"

#include <algorithm>
#include <limits>

namespace vorn {

namespace {

// Passed as the row cap of every query in this file: the largest qint64.
constexpr qint64 allRows = std::numeric_limits<qint64>::max();

// Linear search by exact name, returning -1 when the column is absent; every caller checks for
// this before indexing.
int columnIndex(const QList<ResultColumn>& columns, const QString& name) {
    for (int j = 0; j < columns.size(); ++j)
        if (columns[j].name == name)
            return j;
    return -1;
}

// The pid is sent as a text parameter rather than spliced into the SQL.
SQLParameters pidParameter(qint64 pid) {
    return {QString::number(pid)};
}

QString pidList(const QList<qint64>& pids) {
    QStringList numbers;
    for (const qint64 pid : pids)
        numbers << QString::number(pid);
    return numbers.join(QStringLiteral(", "));
}

// "The server declined to <verb> pid 12." or "... pids 12, 34."
QString declinedMessage(const QString& verb, const QList<qint64>& declined) {
    return QStringLiteral("The server declined to ") + verb +
           (declined.size() == 1 ? QStringLiteral(" pid ") : QStringLiteral(" pids ")) +
           pidList(declined) + u'.';
}

// "The session of pid 12 has already ended." or "The sessions of pids 12, 34 have ..."
QString endedMessage(const QList<qint64>& ended) {
    return (ended.size() == 1 ? QStringLiteral("The session of pid ")
                              : QStringLiteral("The sessions of pids ")) +
           pidList(ended) +
           (ended.size() == 1 ? QStringLiteral(" has already ended.")
                              : QStringLiteral(" have already ended."));
}

// True only when the first cell of the first row equals boolean true; an empty result or any other
// value counts as false.
bool isTrue(const QueryResult& answer) {
    return !answer.rows.isEmpty() && !answer.rows[0].values.isEmpty() &&
           answer.rows[0].values[0] == PGValue::boolean(true);
}

} // namespace

// A warning sign rather than the lock emoji, which most desktop fonts lack.
const QString ActivityModel::blockedMark = QStringLiteral("\u26A0 ");

ActivityModel::ActivityModel(WorkspaceModel* workspace, QObject* parent)
    : QObject(parent), workspace_(workspace) {
    // Single-shot, so the next wait starts only when refreshAndSchedule or the paused branch
    // rearms it; a slow query never has a second timed refresh queued behind it.
    nextRefresh_.setSingleShot(true);
    nextRefresh_.setTimerType(Qt::PreciseTimer);
    connect(&nextRefresh_, &QTimer::timeout, this, [this] {
        // A timeout that fires after suspendAutoRefresh does nothing.
        if (!autoRefresh_)
            return;
        if (isPaused_)
            nextRefresh_.start(refreshInterval); // wakes, refreshes nothing
        else
            tasks_.start(refreshAndSchedule());
    });
}

ActivityModel::~ActivityModel() {
    // Nothing to close when no side session and no tunnel is held.
    if (!side_ && !sideTunnel_)
        return;
    // Both handles are moved out, so the object holds neither once the close coroutine starts, and
    // that coroutine outlives the destructor.
    auto closing = vorn::closeSideSession(std::exchange(side_, {}), std::exchange(sideTunnel_, {}));
    if (workspace_)
        workspace_->keepTask(std::move(closing));
    // Without a workspace the task runs on alone: it holds only the session and the tunnel.
}

void ActivityModel::setPaused(bool paused) {
    if (isPaused_ == paused)
        return;
    isPaused_ = paused;
    emit changed();
}

void ActivityModel::setSelectedRowIndices(const QSet<int>& rows) {
    // Sorted so that selectedPids_ follows row order: rows {5, 2} give the pid of row 2, then the
    // pid of row 5.
    QList<int> ordered(rows.begin(), rows.end());
    std::sort(ordered.begin(), ordered.end());
    const QList<qint64> chosen = pids(ordered);
    // The pids are compared too, because the same indices can point at other sessions once the
    // rows have changed.
    if (rows == selectedRowIndices_ && chosen == selectedPids_)
        return;
    selectedRowIndices_ = rows;
    selectedPids_ = chosen;
    emit changed();
}

void ActivityModel::selectPids(QList<qint64> wanted) {
    // Finds the wanted sessions in the current rows; those that are gone leave the selection.
    QSet<int> rows;
    QList<qint64> kept;
    // A missing pid column leaves the selection empty.
    const int pidColumn = columnIndex(columns_, QStringLiteral("pid"));
    for (int i = 0; pidColumn >= 0 && i < rows_.size(); ++i) {
        if (pidColumn >= rows_[i].values.size())
            continue;
        const std::optional<qint64> pid = rows_[i].values[pidColumn].toInt();
        // A pid that appears in two rows selects only the first of them.
        if (pid && wanted.contains(*pid) && !kept.contains(*pid)) {
            rows.insert(i);
            kept << *pid;
        }
    }
    // Emits nothing; refresh, its caller, emits changed right after it.
    selectedRowIndices_ = std::move(rows);
    selectedPids_ = std::move(kept);
}

void ActivityModel::setMessage(std::optional<QString> message) {
    // An equal message emits nothing, so a refresh that repeats the same error causes no redraw.
    if (message_ == message)
        return;
    message_ = std::move(message);
    emit changed();
}

void ActivityModel::startAutoRefresh() {
    // Calling this twice has no further effect, and a closed model never restarts.
    if (autoRefresh_ || isClosed_)
        return;
    autoRefresh_ = true;
    // While paused only the timer starts; otherwise a refresh runs at once.
    if (isPaused_)
        nextRefresh_.start(refreshInterval);
    else
        tasks_.start(refreshAndSchedule());
}

void ActivityModel::suspendAutoRefresh() {
    // Leaves the side session open and isClosed_ unset, unlike stopAutoRefresh, so a later
    // startAutoRefresh reuses the session.
    autoRefresh_ = false;
    nextRefresh_.stop();
}

QCoro::Task<void> ActivityModel::stopAutoRefresh() {
    suspendAutoRefresh();
    co_await closeSideSession();
}

void ActivityModel::startRefresh() {
    // Started through tasks_ so that finishTasks can await it.
    tasks_.start(refresh());
}

QCoro::Task<void> ActivityModel::refreshAndSchedule() {
    // self guards each step after an await, because the model may be destroyed while suspended.
    QPointer<ActivityModel> self(this);
    co_await refresh();
    if (self && autoRefresh_)
        nextRefresh_.start(refreshInterval); // counted from the end of this refresh
}

QCoro::Task<void> ActivityModel::refresh() {
    QPointer<ActivityModel> self(this);
    if (!workspace_ || isClosed_)
        co_return;
    if (!side_) {
        // A workspace that is not connected (or is reconnecting) opens no second connection.
        if (!workspace_->status().isConnected()) {
            setMessage(WorkspaceModel::describe(DatabaseError(SessionError::notConnected())));
            co_return;
        }
        auto opened = co_await workspace_->makeSideSession();
        // If the model is gone once the connect finishes, the new session has no owner and is
        // closed here.
        if (!self) {
            if (opened)
                co_await vorn::closeSideSession(opened.value().session, opened.value().tunnel);
            co_return;
        }
        if (!opened) {
            setMessage(WorkspaceModel::describe(opened.error()));
            co_return;
        }
        EstablishedSession made = std::move(opened).value();
        if (side_ || isClosed_) {
            // Another refresh opened one meanwhile, or the monitor closed: one side session only.
            co_await vorn::closeSideSession(std::move(made.session), std::move(made.tunnel));
            co_return;
        }
        side_ = std::move(made.session);
        sideTunnel_ = std::move(made.tunnel);
    }
    if (!self || isClosed_ || !side_)
        co_return;

    // The local copy keeps the session alive across the await even if closeSideSession clears
    // side_ meanwhile.
    const std::shared_ptr<PostgresSession> session = side_;
    const SQLParameters none;
    auto result = co_await session->execute(ActivitySQL::sessions, none, allRows);
    if (!self)
        co_return;
    // On failure the error becomes the message, and the previous rows stay as they are.
    if (!result) {
        setMessage(WorkspaceModel::describe(result.error()));
        co_return;
    }
    QueryResult& sessions = result.value();
    QList<ResultRow> rows;
    rows.reserve(sessions.rows.size());
    for (ResultRow& row : sessions.rows)
        rows << annotateBlocked(std::move(row), sessions.columns);
    if (columns_ == sessions.columns && rows_ == rows)
        co_return; // nothing changed: no redraw
    columns_ = std::move(sessions.columns);
    rows_ = std::move(rows);
    // Finds the selected pids again among the new rows, so the selection follows its sessions when
    // their positions move and drops those that have ended.
    selectPids(selectedPids_);
    emit changed();
}

QCoro::Task<void> ActivityModel::closeSideSession() {
    // Emits changed only on the first call; later calls close whatever handles are still held.
    const bool wasClosed = isClosed_;
    isClosed_ = true;
    auto session = std::exchange(side_, {});
    auto tunnel = std::exchange(sideTunnel_, {});
    if (!wasClosed)
        emit changed();
    co_await vorn::closeSideSession(std::move(session), std::move(tunnel));
}

void ActivityModel::kill(const QString& sql, const QString& verb, QList<qint64> pids) {
    // Does nothing for an empty list or while no side session is open.
    if (pids.isEmpty() || !side_)
        return;
    // The session is passed by value, so the whole kill uses one connection even if side_ is
    // cleared meanwhile.
    tasks_.start(runKill(side_, sql, verb, std::move(pids)));
}

QCoro::Task<void> ActivityModel::runKill(std::shared_ptr<PostgresSession> session, QString sql,
                                         QString verb, QList<qint64> pids) {
    QPointer<ActivityModel> self(this);
    QList<qint64> declined;
    QList<qint64> ended;
    // Pids are signalled one at a time in list order. The first query error stops the loop, shows
    // that error and refreshes, and no summary is built.
    for (const qint64 pid : pids) {
        const SQLParameters parameters = pidParameter(pid);
        auto result = co_await session->execute(sql, parameters, allRows);
        if (!self)
            co_return;
        if (!result) {
            setMessage(WorkspaceModel::describe(result.error()));
            co_await refresh();
            co_return;
        }
        if (isTrue(result.value()))
            continue;
        // The server answers false, with a warning, as well for a pid that is no backend (any
        // more): only one that still is declined the signal.
        auto alive = co_await session->execute(ActivitySQL::isBackend, parameters, allRows);
        if (!self)
            co_return;
        // A failed liveness check counts the pid as declined, not as ended.
        if (alive && !isTrue(alive.value()))
            ended << pid;
        else
            declined << pid;
    }
    // With verb "cancel", pid 12 declined and pid 34 ended, the message reads "The server declined
    // to cancel pid 12. The session of pid 34 has already ended." When every signal succeeds, the
    // message is cleared.
    QStringList sentences;
    if (!declined.isEmpty())
        sentences << declinedMessage(verb, declined);
    if (!ended.isEmpty())
        sentences << endedMessage(ended);
    if (sentences.isEmpty())
        setMessage(std::nullopt);
    else
        setMessage(sentences.join(u' '));
    // Refreshes so that the rows show the new state of the signalled sessions.
    co_await refresh();
}

QCoro::Task<void> ActivityModel::finishTasks() {
    co_await tasks_.finishAll();
}

// Null for an unknown column, a row out of range, or a row too short to hold the column.
std::optional<PGValue> ActivityModel::value(const QString& column, int row) const {
    const int j = columnIndex(columns_, column);
    if (j < 0 || row < 0 || row >= rows_.size() || j >= rows_[row].values.size())
        return std::nullopt;
    return rows_[row].values[j];
}

// Rows with no pid, or a pid that is not an integer, are skipped, so the result can be shorter
// than rows.
QList<qint64> ActivityModel::pids(const QList<int>& rows) const {
    QList<qint64> result;
    for (const int row : rows)
        if (const std::optional<PGValue> cell = value(QStringLiteral("pid"), row))
            if (const std::optional<qint64> pid = cell->toInt())
                result << *pid;
    return result;
}

// Builds the sentence from this row's pid, user and wait, and from the first pid in its "blocked
// by" cell.
std::optional<QString> ActivityModel::blockingSentence(int row) const {
    const std::optional<PGValue> pidCell = value(QStringLiteral("pid"), row);
    const std::optional<qint64> pid = pidCell ? pidCell->toInt() : std::nullopt;
    if (!pid)
        return std::nullopt;
    const std::optional<PGValue> blockedBy = value(QStringLiteral("blocked by"), row);
    if (!blockedBy)
        return std::nullopt;
    // The cell is split on commas: "34, 56" gives the pieces "34" and " 56", so the blocker is 34.
    const QStringList pieces = blockedBy->displayText().split(u',', Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    QString first = pieces.first();
    // Blanks and tabs only: a line break inside the cell is not padding.
    while (!first.isEmpty() && (first.front() == u' ' || first.front() == u'\t'))
        first.remove(0, 1);
    while (!first.isEmpty() && (first.back() == u' ' || first.back() == u'\t'))
        first.chop(1);
    bool ok = false;
    // If the first piece is not a decimal integer, no sentence is built.
    const qint64 blockerPid = first.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;

    const std::optional<PGValue> userCell = value(QStringLiteral("user"), row);
    // A missing user shows as "?"; a missing or non-integer duration counts as 0 seconds.
    const QString user = userCell ? userCell->displayText() : QStringLiteral("?");
    const std::optional<PGValue> durationCell = value(QStringLiteral("duration (s)"), row);
    const qint64 waited = durationCell ? durationCell->toInt().value_or(0) : 0;

    std::optional<QString> blockerUser;
    std::optional<QString> blockerQuery;
    // The blocker's user and query come from its own row when that row is among the current rows;
    // otherwise both are passed as none.
    for (int i = 0; i < rows_.size(); ++i) {
        const std::optional<PGValue> candidate = value(QStringLiteral("pid"), i);
        if (candidate && candidate->toInt() == blockerPid) {
            if (const std::optional<PGValue> cell = value(QStringLiteral("user"), i))
                blockerUser = cell->displayText();
            if (const std::optional<PGValue> cell = value(QStringLiteral("query"), i))
                blockerQuery = cell->displayText();
            break;
        }
    }
    return ActivitySQL::blockingSentence(*pid, user, waited, blockerPid, blockerUser, blockerQuery);
}

std::optional<QString> ActivityModel::blockingDetail() const {
    // Picks a selected blocked row if there is one, otherwise the first blocked row; null when no
    // row is blocked.
    std::optional<int> chosen;
    for (int i = 0; i < rows_.size(); ++i) {
        const std::optional<PGValue> cell = value(QStringLiteral("blocked by"), i);
        if (!cell || cell->displayText().isEmpty())
            continue;
        if (!chosen)
            chosen = i;
        if (selectedRowIndices_.contains(i)) {
            chosen = i;
            break;
        }
    }
    if (!chosen)
        return std::nullopt;
    return blockingSentence(*chosen);
}

ResultRow ActivityModel::annotateBlocked(ResultRow row, const QList<ResultColumn>& columns) {
    const int blockedBy = columnIndex(columns, QStringLiteral("blocked by"));
    const int state = columnIndex(columns, QStringLiteral("state"));
    // The row is returned unchanged when either column is missing, the row is too short, or the
    // row is not blocked.
    if (blockedBy < 0 || state < 0)
        return row;
    if (blockedBy >= row.values.size() || state >= row.values.size())
        return row;
    if (row.values[blockedBy].displayText().isEmpty())
        return row;
    // The state cell becomes text with the mark in front, so the rows compared in refresh already
    // include the mark.
    row.values[state] = PGValue::string(blockedMark + row.values[state].displayText());
    return row;
}

} // namespace vorn
