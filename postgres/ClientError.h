#pragma once

#include "core/PGServerError.h"
#include "postgres/DatabaseError.h"

#include <QHash>
#include <QString>

#include <optional>

namespace vorn {

// The fields of a server ErrorResponse, by protocol field code ('S', 'V', 'C', 'M', 'D', 'H', 'P').
using ServerErrorFields = QHash<char, QString>;

// A failure as libpq reports it, before the session turns it into what callers see.
struct ClientError {
    enum class Code {
        connectionError,           // the server was unreachable or the socket failed
        tlsUnsupported,            // the server declined TLS while the mode requires it
        tlsFailed,                 // the TLS handshake or certificate check failed
        passwordRequired,          // the server asked for a password and none was given
        unsupportedAuthentication, // an authentication method libpq cannot do
        serverClosedConnection,
        clientClosedConnection, // the session closed the link under a running operation
        uncleanShutdown,
        queryCancelled,
        other,
    };

    Code code = Code::other;
    // Present when the server itself reported the failure.
    std::optional<ServerErrorFields> serverFields;
    // libpq's own description, shown after the fixed sentence where it helps.
    QString underlying;

    static ClientError fromServer(ServerErrorFields fields) {
        return {Code::other, std::move(fields), {}};
    }
};

// The sentence of a connection the server closed without saying why (a transport failure).
QString connectionClosedSentence();

// libpq's short name for a code, as shown in "Connection failed (name).".
QString shortName(ClientError::Code code);

// A PGServerError from ErrorResponse fields: the localised severity first, defaults for what is
// missing.
PGServerError serverErrorFromFields(const ServerErrorFields& fields);

// What the server said becomes a PGServerError, every connection-level failure a SessionError.
DatabaseError normalize(const ClientError& error);

// Whether a failed statement means the link to the server is gone.
bool isConnectionLoss(const ClientError& original, const DatabaseError& normalized);

// Reads a libpq connection failure text written with verbose error fields
// ("... failed: FATAL:  28P01: password authentication failed ...\nDETAIL:  ...") back into fields.
std::optional<ServerErrorFields> serverFieldsFromConnectionMessage(const QString& message);

// Sorts a libpq connection failure by its text; `needsPassword` is PQconnectionNeedsPassword.
ClientError clientErrorFromConnectionMessage(const QString& message, bool needsPassword);

} // namespace vorn
