/*
 * Builds the message shown when a vector tool's second connection fails, in one of three shapes. A
 * server refusal shows its message, detail, hint and SQLSTATE. A transport failure that begins
 * with the connection-closed sentence reads as a refusal given without a reason. Any other error
 * gets the workspace's general description.
 */
#include "app/vector/SideSessionFailure.h"

#include "app/workspace/WorkspaceModel.h"
#include "postgres/ClientError.h"

namespace vorn {

QString sideSessionFailure(const QString& tool, const ConnectError& error) {
    const QString lead = tool + QStringLiteral(" opens a second connection to the database");
    if (const auto* database = std::get_if<DatabaseError>(&error)) {
        // The server's answer to the start-up: too many clients, the role's connection limit, a
        // login it does not allow.
        if (const PGServerError* server = database->serverError()) {
            QString text = lead + QStringLiteral(", and the server refused it: ") + server->message;
            // Server messages may lack a final period, so one is added before the detail and hint
            // lines are appended; the SQLSTATE always goes last, in brackets on its own line.
            if (!text.endsWith(QLatin1Char('.')))
                text += QLatin1Char('.');
            if (server->detail)
                text += QStringLiteral("\nDetail: ") + *server->detail;
            if (server->hint)
                text += QStringLiteral("\nHint: ") + *server->hint;
            return text + QStringLiteral("\n[") + server->sqlState + QLatin1Char(']');
        }
        const SessionError* session = database->sessionError();
        // A transport failure whose message starts with connectionClosedSentence() is the server
        // hanging up during start-up. Other session errors fall through to the general wording
        // below.
        if (session && session->kind() == SessionError::Kind::transportFailure &&
            session->message().startsWith(connectionClosedSentence()))
            return lead + QStringLiteral(", and the server refused it: it closed the connection "
                                         "without giving a reason.");
    }
    return lead + QStringLiteral(", and it could not be opened: ") +
           WorkspaceModel::describe(error);
}

} // namespace vorn
