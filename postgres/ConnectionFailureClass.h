#pragma once

#include "core/PGServerError.h"
#include "postgres/DatabaseError.h"
#include "postgres/SessionError.h"

namespace vorn {

// How the workspace's reconnect treats a failure: only transport failures are retried.
enum class ConnectionFailureClass { transport, auth, sql, configuration };

constexpr bool isRetryable(ConnectionFailureClass failureClass) {
    return failureClass == ConnectionFailureClass::transport;
}

ConnectionFailureClass classify(const PGServerError& error);
ConnectionFailureClass classify(const SessionError& error);
ConnectionFailureClass classify(const DatabaseError& error);

// Errors of any other kind (an SSH tunnel's, a TLS layer's) are configuration problems.
template <class Error> ConnectionFailureClass classify(const Error&) {
    return ConnectionFailureClass::configuration;
}

} // namespace vorn
