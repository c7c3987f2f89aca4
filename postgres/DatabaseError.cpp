/*
 * Answers questions about the variant by testing which alternative it holds, and userDescription
 * forwards to whichever error is held.
 */
#include "postgres/DatabaseError.h"

namespace vorn {

QString DatabaseError::sqlState() const {
    const PGServerError* server = serverError();
    return server ? server->sqlState : QString();
}

bool DatabaseError::isSessionError(SessionError::Kind kind) const {
    const SessionError* session = sessionError();
    return session && session->kind() == kind;
}

QString DatabaseError::userDescription() const {
    return std::visit([](const auto& error) { return error.userDescription(); }, error_);
}

} // namespace vorn
