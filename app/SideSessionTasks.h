#pragma once

#include <memory>
#include <qcoro/qcorotask.h>

namespace vorn {

class PostgresSession;
class SSHTunnel;

// The two background steps of a tool that measures on a side session of its own.

// Disconnects the side session, then stops its tunnel (either may be absent).
QCoro::Task<void> closeSideSession(std::shared_ptr<PostgresSession> session,
                                   std::shared_ptr<SSHTunnel> tunnel);
// Asks the server to cancel the side session's running statement; a failure is ignored, since
// the statement may have ended meanwhile.
QCoro::Task<void> cancelSideStatement(std::shared_ptr<PostgresSession> session);

} // namespace vorn
