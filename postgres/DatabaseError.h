#pragma once

#include "core/PGServerError.h"
#include "core/Result.h"
#include "postgres/SessionError.h"

#include <variant>

namespace vorn {

// Every failure a session operation reports: what the server said, or what the session itself
// found.
class DatabaseError {
public:
    DatabaseError(PGServerError error) : m_error(std::move(error)) {}
    DatabaseError(SessionError error) : m_error(std::move(error)) {}

    const PGServerError* serverError() const { return std::get_if<PGServerError>(&m_error); }
    const SessionError* sessionError() const { return std::get_if<SessionError>(&m_error); }

    // The SQLSTATE of a server error, empty otherwise.
    QString sqlState() const;
    bool isSessionError(SessionError::Kind kind) const;

    QString userDescription() const;

private:
    std::variant<PGServerError, SessionError> m_error;
};

// The outcome of a session operation.
template <class T> using SessionResult = Result<T, DatabaseError>;

// The value of an operation that returns nothing but can fail.
struct Done {
    bool operator==(const Done&) const = default;
};

} // namespace vorn
