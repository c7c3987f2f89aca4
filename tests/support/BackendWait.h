#pragma once

#include "postgres/DatabaseSession.h"

#include <QString>

namespace vorn::test {

// Polls pg_stat_activity, over `observer` (another session to the same server), until the backend
// `pid` is running a statement (state "active") whose text contains `containing`, or the time
// is up. Use it instead of sleeping before cancelling, stopping or terminating that statement.
bool waitUntilBackendRunsStatement(DatabaseSession& observer, qint64 pid,
                                   const QString& containing = {}, int milliseconds = 10000);

} // namespace vorn::test
