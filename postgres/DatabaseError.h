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
    DatabaseError(PGServerError error) : error_(std::move(error)) {}
    DatabaseError(SessionError error) : error_(std::move(error)) {}

    const PGServerError* serverError() const { return std::get_if<PGServerError>(&error_); }
    const SessionError* sessionError() const { return std::get_if<SessionError>(&error_); }

    // The SQLSTATE of a server error, empty otherwise.
    QString sqlState() const;
    bool isSessionError(SessionError::Kind kind) const;

    QString userDescription() const;

private:
    std::variant<PGServerError, SessionError> error_;
};

// The outcome of a session operation.
template <class T> using SessionResult = Result<T, DatabaseError>;

// The value of an operation that returns nothing but can fail.
struct Done {
    bool operator==(const Done&) const = default;
};

} // namespace vorn
