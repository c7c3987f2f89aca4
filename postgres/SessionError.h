#pragma once

#include <QString>

namespace vorn {

// Errors the session raises itself, as opposed to errors the server reports (PGServerError).
// The first three carry a complete sentence for the user.
class SessionError {
public:
    enum class Kind {
        connectFailed,
        transportFailure,
        invalidCertificate,
        notConnected,
        queryLimitExceeded
    };

    static SessionError connectFailed(QString message) {
        return {Kind::connectFailed, std::move(message)};
    }
    static SessionError transportFailure(QString message) {
        return {Kind::transportFailure, std::move(message)};
    }
    static SessionError invalidCertificate(QString message) {
        return {Kind::invalidCertificate, std::move(message)};
    }
    static SessionError notConnected() { return {Kind::notConnected, {}}; }
    static SessionError queryLimitExceeded() { return {Kind::queryLimitExceeded, {}}; }

    Kind kind() const { return kind_; }
    // The payload of the first three kinds; empty for the others.
    const QString& message() const { return message_; }

    // The payload sentence, or "Not connected." / "Row limit exceeded." for the kinds without one.
    QString userDescription() const;

    bool operator==(const SessionError&) const = default;

private:
    SessionError(Kind kind, QString message) : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    QString message_;
};

} // namespace vorn
