/*
 * Holds the fixed PostgreSQL statements of the activity monitor and builds a one-line description
 * of a lock wait. The cancel, terminate and existence checks take the target pid as $1 and cast it
 * to int. blockingSentence only formats values the caller already read, cutting the blocker's
 * query by grapheme clusters so that a character made of several units is never split.
 */
#include "data/activity/ActivitySQL.h"

#include <QTextBoundaryFinder>

namespace vorn::ActivitySQL {

// coalesce fills gaps: a missing wait event becomes empty text, a missing start time becomes 0
// seconds, and a null client_addr (a local socket connection) becomes 'local'. "blocked by" is
// empty when nothing blocks.
const QString sessions = QStringLiteral(
    "SELECT pid,\n"
    "       usename AS \"user\",\n"
    "       datname AS database,\n"
    "       state,\n"
    "       coalesce(wait_event_type || ': ' || wait_event, '') AS \"wait event\",\n"
    "       coalesce(extract(epoch FROM now() - query_start)::bigint, 0) AS \"duration (s)\",\n"
    "       coalesce(client_addr::text, 'local') AS client,\n"
    "       array_to_string(pg_blocking_pids(pid), ', ') AS \"blocked by\",\n"
    "       query\n"
    "FROM pg_stat_activity\n"
    "WHERE backend_type = 'client backend'\n"
    "ORDER BY pid");

const QString cancel = QStringLiteral("SELECT pg_cancel_backend($1::int)");
const QString terminate = QStringLiteral("SELECT pg_terminate_backend($1::int)");
const QString isBackend =
    QStringLiteral("SELECT EXISTS (SELECT FROM pg_stat_activity WHERE pid = $1::int)");

namespace {

constexpr int queryCharacters = 80;

// The first `count` grapheme clusters of `text`, never cutting inside one.
QString firstCharacters(const QString& text, int count) {
    // The walk goes boundary by boundary from the start. When the text has no more than count
    // clusters, it is returned whole; e.g. count 80 on a 10-cluster string returns that string
    // unchanged.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int taken = 0;
    qsizetype end = 0;
    while (taken < count) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return text;
        end = next;
        ++taken;
    }
    return text.left(end);
}

} // namespace

QString blockingSentence(qint64 pid, const QString& user, qint64 waitedSeconds, qint64 blockerPid,
                         const std::optional<QString>& blockerUser,
                         const std::optional<QString>& blockerQuery) {
    QString sentence = QStringLiteral("pid %1 (%2) has waited %3s on a lock held by pid %4")
                           .arg(QString::number(pid), user, QString::number(waitedSeconds),
                                QString::number(blockerPid));
    // A missing blocker user, or a query that is blank after trimming, leaves its part out, so the
    // sentence may end right after the blocker pid.
    if (blockerUser)
        sentence += QStringLiteral(" (") + *blockerUser + u')';
    if (blockerQuery) {
        const QString trimmed = blockerQuery->trimmed();
        if (!trimmed.isEmpty())
            sentence += QStringLiteral(": ") + firstCharacters(trimmed, queryCharacters);
    }
    return sentence;
}

} // namespace vorn::ActivitySQL
