#pragma once

#include <QString>
#include <optional>

namespace vorn {

// The statements of the activity monitor and its sentence about lock waits.
namespace ActivitySQL {

// One row per client backend, ordered by pid, with the columns "pid", "user", "database",
// "state", "wait event", "duration (s)", "client", "blocked by" and "query".
extern const QString sessions;
// $1: the pid in decimal. One boolean: true when the server sent the signal.
extern const QString cancel;
extern const QString terminate;
// $1: the pid in decimal. One boolean: true while the pid is a process of the server. Tells a
// signal the server declined from one sent to a session that had already ended.
extern const QString isBackend;

// "pid P (user) has waited Ns on a lock held by pid B (blocker user): blocker query", the query
// trimmed and cut to its first 80 user-perceived characters; parts without a value left out.
QString blockingSentence(qint64 pid, const QString& user, qint64 waitedSeconds, qint64 blockerPid,
                         const std::optional<QString>& blockerUser,
                         const std::optional<QString>& blockerQuery);

} // namespace ActivitySQL

} // namespace vorn
