#pragma once

#include "core/ConnectionConfig.h"
#include "postgres/DatabaseError.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace vorn {

// Where to dial instead of the profile's host and port (an SSH tunnel's local end).
struct Endpoint {
    QString host;
    int port = 0;
    bool operator==(const Endpoint&) const = default;
};

// The libpq connection parameters of a profile. Every parameter is given explicitly, so no
// PG* environment variable, ~/.pgpass or ~/.postgresql file changes what the profile says.
// libpq still reads a few variables no parameter overrides (PGDATESTYLE, PGTZ and PGGEQO go into
// the start-up packet; PGHOSTADDR, PGPASSWORD and PGSERVICE fill parameters given empty or not at
// all): a program that connects calls clearLibpqEnvironment() first.
class ConnectionSettings {
public:
    using Parameter = QPair<QByteArray, QByteArray>;

    // Removes every PG* variable from this process's environment, so only a profile decides
    // where, as whom and how a connection goes. Call it at start, before any other thread runs:
    // changing the environment races with every reader of it.
    static void clearLibpqEnvironment();

    // Reads the profile's certificate files first; an unreadable one fails with invalidCertificate.
    static SessionResult<ConnectionSettings> make(const ConnectionConfig& config,
                                                  const std::optional<QString>& password,
                                                  const std::optional<Endpoint>& overrideEndpoint);

    // Keyword/value pairs for PQconnectStartParams, without the host address (see dialHost).
    const QList<Parameter>& parameters() const { return parameters_; }
    // The value given for a keyword, empty when none is given.
    QByteArray value(const char* keyword) const;

    // Where the socket goes: the override endpoint's host, or the profile's host. The "host"
    // parameter stays the profile's host so TLS checks the certificate against it.
    const QString& dialHost() const { return dialHost_; }
    int connectTimeoutSeconds() const { return connectTimeoutSeconds_; }
    bool hasPassword() const { return hasPassword_; }

private:
    QList<Parameter> parameters_;
    QString dialHost_;
    int connectTimeoutSeconds_ = 0;
    bool hasPassword_ = false;
};

} // namespace vorn
