/*
 * Turns a session error into text for the user: fixed sentences for the two kinds without a
 * payload, otherwise the stored message.
 */
#include "postgres/SessionError.h"

namespace vorn {

QString SessionError::userDescription() const {
    switch (kind_) {
    case Kind::notConnected:
        return QStringLiteral("Not connected.");
    case Kind::queryLimitExceeded:
        return QStringLiteral("Row limit exceeded.");
    case Kind::connectFailed:
    case Kind::transportFailure:
    case Kind::invalidCertificate:
        break;
    }
    return message_;
}

} // namespace vorn
