/*
 * Sorts session-operation failures into the classes that decide whether a reconnect retries: a
 * DatabaseError is split into its server or session part, server errors are judged by SQLSTATE and
 * severity, and session errors by their kind.
 */
#include "postgres/ConnectionFailureClass.h"

namespace vorn {

namespace {

// These three SQLSTATEs count as transport failures, but only when the error is also FATAL (see
// classify below).
bool isTransportShutdown(const QString& sqlState) {
    return sqlState == QLatin1String("57P01") || sqlState == QLatin1String("57P02") ||
           sqlState == QLatin1String("57P03");
}

} // namespace

ConnectionFailureClass classify(const PGServerError& error) {
    // Class 28 is tested before severity, so an authentication error is auth whatever its
    // severity.
    if (error.sqlState.startsWith(QLatin1String("28")))
        return ConnectionFailureClass::auth;
    // Only FATAL errors can be transport, so an ERROR carrying 08006 or 57P01 is classed as sql.
    if (error.severity.toUpper() != QLatin1String("FATAL"))
        return ConnectionFailureClass::sql;
    if (error.sqlState.startsWith(QLatin1String("08")) || isTransportShutdown(error.sqlState))
        return ConnectionFailureClass::transport;
    return ConnectionFailureClass::sql;
}

ConnectionFailureClass classify(const SessionError& error) {
    switch (error.kind()) {
    case SessionError::Kind::transportFailure:
    case SessionError::Kind::notConnected:
        return ConnectionFailureClass::transport;
    // These kinds fall through to configuration, so they are never retried.
    case SessionError::Kind::connectFailed:
    case SessionError::Kind::invalidCertificate:
    case SessionError::Kind::queryLimitExceeded:
        break;
    }
    return ConnectionFailureClass::configuration;
}

ConnectionFailureClass classify(const DatabaseError& error) {
    if (const PGServerError* server = error.serverError())
        return classify(*server);
    return classify(*error.sessionError());
}

} // namespace vorn
