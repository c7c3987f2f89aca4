#pragma once

#include "postgres/DatabaseError.h"
#include "postgres/PostgresSession.h"
#include "ssh/SSHTunnel.h"
#include "ssh/SSHTunnelError.h"

#include <memory>
#include <qcoro/qcorotask.h>
#include <variant>

namespace vorn {

// Anything that can stop a session from being set up: the database's or the tunnel's failure.
using ConnectError = std::variant<DatabaseError, SSHError>;

// A session with the tunnel it goes through (none without SSH). Whoever holds it closes both.
struct EstablishedSession {
    std::shared_ptr<PostgresSession> session;
    std::shared_ptr<SSHTunnel> tunnel;
};

// Disconnects a session, then stops the tunnel it went through (either may be absent).
QCoro::Task<void> closeSideSession(std::shared_ptr<PostgresSession> session,
                                   std::shared_ptr<SSHTunnel> tunnel);

// A session for catalog reads; a side session when isSide, which releaseCatalogSession closes.
struct CatalogLease {
    std::shared_ptr<PostgresSession> session;
    std::shared_ptr<SSHTunnel> tunnel;
    bool isSide = false;
};

} // namespace vorn
