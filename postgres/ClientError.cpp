/*
 * Turns libpq failures into the errors callers see. clientErrorFromConnectionMessage() first tries
 * to read server ErrorResponse fields back out of a connection failure text, and otherwise sorts
 * the text into a Code by the phrases it contains. normalize() maps a ClientError that has server
 * fields to a PGServerError, a cancellation to a server-style error, and every other code to a
 * SessionError. isConnectionLoss() checks both the original code and the normalized result.
 */
#include "postgres/ClientError.h"

#include <QRegularExpression>

namespace vorn {

QString connectionClosedSentence() {
    return QStringLiteral("The connection was closed unexpectedly.");
}

QString shortName(ClientError::Code code) {
    switch (code) {
    case ClientError::Code::connectionError:
        return QStringLiteral("connectionError");
    case ClientError::Code::tlsUnsupported:
        return QStringLiteral("sslUnsupported");
    case ClientError::Code::tlsFailed:
        return QStringLiteral("sslFailed");
    case ClientError::Code::passwordRequired:
        return QStringLiteral("authMechanismRequiresPassword");
    case ClientError::Code::unsupportedAuthentication:
        return QStringLiteral("unsupportedAuthMechanism");
    case ClientError::Code::serverClosedConnection:
        return QStringLiteral("serverClosedConnection");
    case ClientError::Code::clientClosedConnection:
        return QStringLiteral("clientClosedConnection");
    case ClientError::Code::uncleanShutdown:
        return QStringLiteral("uncleanShutdown");
    case ClientError::Code::queryCancelled:
        return QStringLiteral("queryCancelled");
    case ClientError::Code::other:
        break;
    }
    // Code::other leaves the switch and is shown as "libpq". So is any value the switch does not
    // name.
    return QStringLiteral("libpq");
}

PGServerError serverErrorFromFields(const ServerErrorFields& fields) {
    auto field = [&](char code) -> std::optional<QString> {
        auto it = fields.constFind(code);
        if (it == fields.constEnd())
            return std::nullopt;
        return *it;
    };
    std::optional<int> position;
    if (auto text = field('P')) {
        bool ok = false;
        const int value = text->toInt(&ok);
        if (ok)
            position = value;
    }
    // 'S' is preferred over 'V', and each missing field gets a fixed default. The position is kept
    // only when 'P' parses as an integer: "12" gives 12, while "x" leaves it empty.
    return PGServerError{
        field('S').value_or(field('V').value_or(QStringLiteral("ERROR"))),
        field('C').value_or(QStringLiteral("XX000")),
        field('M').value_or(QStringLiteral("Unknown server error")),
        field('D'),
        field('H'),
        position,
    };
}

DatabaseError normalize(const ClientError& error) {
    // Server fields take precedence over the code, whatever it is.
    if (error.serverFields)
        return serverErrorFromFields(*error.serverFields);

    using Code = ClientError::Code;
    auto withUnderlying = [&](QString message) {
        // The underlying text follows after a dash only when there is one, so no dangling
        // separator appears.
        if (!error.underlying.isEmpty())
            message += QStringLiteral(" \u2014 ") + error.underlying;
        return message;
    };
    const QString closed = connectionClosedSentence();
    switch (error.code) {
    case Code::queryCancelled:
        // A cancellation is reported as a server error with SQLSTATE 57014, not as a SessionError.
        return PGServerError{QStringLiteral("ERROR"),
                             QStringLiteral("57014"),
                             QStringLiteral("Query cancelled on user request"),
                             std::nullopt,
                             std::nullopt,
                             std::nullopt};
    case Code::connectionError:
        return SessionError::transportFailure(withUnderlying(
            QStringLiteral("Could not reach the server. Check host, port, and network.")));
    case Code::tlsUnsupported:
        return SessionError::connectFailed(withUnderlying(
            QStringLiteral("The server does not support TLS, but the SSL mode requires it.")));
    case Code::tlsFailed:
        return SessionError::connectFailed(
            withUnderlying(QStringLiteral("TLS negotiation failed.")));
    case Code::passwordRequired:
        return SessionError::connectFailed(withUnderlying(
            QStringLiteral("The server requires a password and none was provided.")));
    case Code::unsupportedAuthentication:
        return SessionError::connectFailed(withUnderlying(
            QStringLiteral("The server requested an unsupported authentication mechanism.")));
    case Code::serverClosedConnection:
    case Code::clientClosedConnection:
    case Code::uncleanShutdown:
        return SessionError::transportFailure(withUnderlying(closed));
    case Code::other:
        break;
    }
    // Only Code::other reaches this point, so the sentence reads "Connection failed (libpq)."
    // followed by any underlying text.
    return SessionError::connectFailed(
        withUnderlying(QStringLiteral("Connection failed (%1).").arg(shortName(error.code))));
}

bool isConnectionLoss(const ClientError& original, const DatabaseError& normalized) {
    using Code = ClientError::Code;
    if (!original.serverFields) {
        switch (original.code) {
        case Code::serverClosedConnection:
        case Code::clientClosedConnection:
        case Code::connectionError:
        case Code::uncleanShutdown:
            return true;
        default:
            break;
        }
    }
    const PGServerError* server = normalized.serverError();
    // With server fields, only a FATAL severity (compared case-insensitively) counts. A FATAL
    // 57P01 is a loss, while an ERROR with SQLSTATE 08006 is not.
    if (!server || server->severity.toUpper() != QLatin1String("FATAL"))
        return false;
    const QString& state = server->sqlState;
    return state.startsWith(QLatin1String("08")) || state == QLatin1String("57P01") ||
           state == QLatin1String("57P02") || state == QLatin1String("57P03");
}

std::optional<ServerErrorFields> serverFieldsFromConnectionMessage(const QString& message) {
    // libpq prefixes each attempt with "connection to server ... failed: "; the last attempt
    // counts.
    static const QRegularExpression head(
        QStringLiteral(R"((?:^|failed: )([^\s:]+):  ([0-9A-Z]{5}): ([^\n]*))"),
        QRegularExpression::MultilineOption);
    QRegularExpressionMatch last;
    // MultilineOption lets ^ match at each line start. The last match wins: "... failed: FATAL:
    // 28P01: password authentication failed" gives S "FATAL", C "28P01" and the rest as M.
    for (auto it = head.globalMatch(message); it.hasNext();)
        last = it.next();
    if (!last.hasMatch())
        return std::nullopt;

    ServerErrorFields fields;
    fields.insert('S', last.captured(1));
    fields.insert('C', last.captured(2));
    fields.insert('M', last.captured(3));
    const QStringList following =
        message.mid(last.capturedEnd()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : following) {
        if (line.startsWith(QLatin1String("DETAIL:  ")))
            fields.insert('D', line.mid(9));
        else if (line.startsWith(QLatin1String("HINT:  ")))
            fields.insert('H', line.mid(7));
        else if (line.startsWith(QLatin1String("connection to server")))
            break;
    }
    return fields;
}

ClientError clientErrorFromConnectionMessage(const QString& message, bool needsPassword) {
    const QString text = message.trimmed();
    if (auto fields = serverFieldsFromConnectionMessage(text))
        return ClientError::fromServer(std::move(*fields));

    using Code = ClientError::Code;
    // libpq repeats "connection to server at ... failed:" before its reason; keep only the reason.
    QString reason = text;
    if (const int cut = reason.lastIndexOf(QLatin1String("failed: ")); cut >= 0)
        reason = reason.mid(cut + 8).trimmed();

    // The order of these checks decides the code. A password need wins over everything else, and
    // "does not support SSL" is checked before any mention of SSL, which would otherwise mark it
    // as tlsFailed.
    if (needsPassword || text.contains(QLatin1String("no password supplied")))
        return {Code::passwordRequired, std::nullopt, {}};
    if (text.contains(QLatin1String("does not support SSL")))
        return {Code::tlsUnsupported, std::nullopt, {}};
    if (text.contains(QLatin1String("authentication method")) &&
        text.contains(QLatin1String("not supported")))
        return {Code::unsupportedAuthentication, std::nullopt, reason};
    if (text.contains(QLatin1String("SSL")) || text.contains(QLatin1String("certificate")))
        return {Code::tlsFailed, std::nullopt, reason};
    if (text.contains(QLatin1String("server closed the connection unexpectedly")))
        return {Code::serverClosedConnection, std::nullopt, {}};
    // Where it could not connect is said in libpq's lines, one per address it tried ("connection
    // to server at "h" (127.0.0.1), port 5432 failed: Connection refused"); the hints it indents
    // under them say what the fixed sentence says already.
    QStringList attempts;
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (!line.isEmpty() && !line.front().isSpace())
            attempts.append(line.trimmed());
    return {Code::connectionError, std::nullopt, attempts.join(QLatin1Char('\n'))};
}

} // namespace vorn
