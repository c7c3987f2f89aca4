/*
 * Checks how failures are sorted and worded. classify maps server errors (by SQLSTATE and
 * severity) and session errors to a failure class. serverErrorFromFields builds a PGServerError
 * from protocol field codes, filling in fallbacks for missing ones. normalize turns a client error
 * code into a DatabaseError with user text, and clientErrorFromConnectionMessage parses
 * connection-failure text into a code and, where present, server fields. It also checks that
 * ConnectionSettings derives connection parameters from the profile alone and rejects unreadable
 * certificates, and that NoticeCollector keeps notices only between begin and end.
 */
#include "postgres/ClientError.h"
#include "postgres/ConnectionFailureClass.h"
#include "postgres/ConnectionSettings.h"
#include "postgres/NoticeCollector.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vorn;

namespace {

// Only severity and SQLSTATE vary; the message is a fixed one-letter text and the three trailing
// optional fields are left empty.
PGServerError serverError(const char* severity, const char* sqlState) {
    return {QString::fromLatin1(severity),
            QString::fromLatin1(sqlState),
            QStringLiteral("m"),
            std::nullopt,
            std::nullopt,
            std::nullopt};
}

} // namespace

// The table shows where severity matters. 08006 is transport only under FATAL, and the lowercase
// "fatal" row shows severity is matched regardless of case. 57P01 and 57P03 are transport while
// 57P04 and 53300 stay sql. The auth states are auth under either severity.
TEST(ConnectionFailureClass, ServerErrorsBySQLStateAndSeverity) {
    struct Case {
        const char* severity;
        const char* sqlState;
        ConnectionFailureClass expected;
    };
    const Case cases[] = {
        {"FATAL", "28P01", ConnectionFailureClass::auth},
        {"ERROR", "28000", ConnectionFailureClass::auth},
        {"fatal", "08006", ConnectionFailureClass::transport},
        {"ERROR", "08006", ConnectionFailureClass::sql},
        {"FATAL", "57P01", ConnectionFailureClass::transport},
        {"FATAL", "57P03", ConnectionFailureClass::transport},
        {"FATAL", "57P04", ConnectionFailureClass::sql},
        {"FATAL", "53300", ConnectionFailureClass::sql},
        {"ERROR", "42601", ConnectionFailureClass::sql},
    };
    for (const Case& c : cases) {
        // Tags each failing expectation with its SQLSTATE so the failing row is identifiable.
        SCOPED_TRACE(c.sqlState);
        EXPECT_EQ(classify(serverError(c.severity, c.sqlState)), c.expected);
    }
    // Not-connected and transport failures are retryable; connect failures and certificate
    // failures are not.
    EXPECT_TRUE(isRetryable(classify(SessionError::notConnected())));
    EXPECT_TRUE(isRetryable(classify(SessionError::transportFailure(QStringLiteral("x")))));
    EXPECT_FALSE(isRetryable(classify(SessionError::connectFailed(QStringLiteral("x")))));
    EXPECT_FALSE(isRetryable(classify(SessionError::invalidCertificate(QStringLiteral("x")))));
    EXPECT_EQ(classify(SessionError::queryLimitExceeded()), ConnectionFailureClass::configuration);
    // A type defined only here still classifies, falling back to configuration.
    struct TunnelError {};
    EXPECT_EQ(classify(TunnelError{}), ConnectionFailureClass::configuration);
    EXPECT_EQ(SessionError::notConnected().userDescription(), QStringLiteral("Not connected."));
    EXPECT_EQ(SessionError::queryLimitExceeded().userDescription(),
              QStringLiteral("Row limit exceeded."));
}

TEST(ClientError, ServerFieldsBecomeServerErrors) {
    // Keys are the wire field codes: S localised severity, V non-localised severity, C SQLSTATE, M
    // message, H hint, P position.
    ServerErrorFields fields{
        {'S', QStringLiteral("FEHLER")}, {'V', QStringLiteral("ERROR")},
        {'C', QStringLiteral("22012")},  {'M', QStringLiteral("division by zero")},
        {'H', QStringLiteral("h")},      {'P', QStringLiteral("12")}};
    PGServerError error = serverErrorFromFields(fields);
    EXPECT_EQ(error.severity, QStringLiteral("FEHLER")); // the localised severity wins
    EXPECT_EQ(error.sqlState, QStringLiteral("22012"));
    EXPECT_EQ(error.hint, QStringLiteral("h"));
    // No D field was given, so detail stays empty.
    EXPECT_FALSE(error.detail);
    // The text "12" parses to the integer position 12.
    EXPECT_EQ(error.position, 12);

    // Without S, severity comes from V. Without C and M, the SQLSTATE defaults to XX000 and the
    // message to a fixed text. A non-numeric P leaves position empty.
    fields = {{'V', QStringLiteral("FATAL")}, {'P', QStringLiteral("twelve")}};
    error = serverErrorFromFields(fields);
    EXPECT_EQ(error.severity, QStringLiteral("FATAL"));
    EXPECT_EQ(error.sqlState, QStringLiteral("XX000"));
    EXPECT_EQ(error.message, QStringLiteral("Unknown server error"));
    EXPECT_FALSE(error.position);
    // With no fields at all, severity defaults to ERROR.
    EXPECT_EQ(serverErrorFromFields({}).severity, QStringLiteral("ERROR"));
}

// Each client code maps to a session error kind, a user text and whether it counts as losing the
// connection. Where an underlying text is given, it follows the user text after an em dash, as in
// the refused and other rows. The three closed-connection codes share one text and are all losses.
TEST(ClientError, NormalizationAndConnectionLoss) {
    using Code = ClientError::Code;
    struct Case {
        Code code;
        QString underlying;
        SessionError::Kind kind;
        QString text;
        bool loss;
    };
    const QString closed = QStringLiteral("The connection was closed unexpectedly.");
    const Case cases[] = {
        {Code::connectionError, QStringLiteral("Connection refused"),
         SessionError::Kind::transportFailure,
         QStringLiteral("Could not reach the server. Check host, port, and network. \u2014 "
                        "Connection refused"),
         true},
        {Code::tlsUnsupported,
         {},
         SessionError::Kind::connectFailed,
         QStringLiteral("The server does not support TLS, but the SSL mode requires it."),
         false},
        {Code::tlsFailed,
         {},
         SessionError::Kind::connectFailed,
         QStringLiteral("TLS negotiation failed."),
         false},
        {Code::passwordRequired,
         {},
         SessionError::Kind::connectFailed,
         QStringLiteral("The server requires a password and none was provided."),
         false},
        {Code::unsupportedAuthentication,
         {},
         SessionError::Kind::connectFailed,
         QStringLiteral("The server requested an unsupported authentication mechanism."),
         false},
        {Code::serverClosedConnection, {}, SessionError::Kind::transportFailure, closed, true},
        {Code::clientClosedConnection, {}, SessionError::Kind::transportFailure, closed, true},
        {Code::uncleanShutdown, {}, SessionError::Kind::transportFailure, closed, true},
        {Code::other, QStringLiteral("odd"), SessionError::Kind::connectFailed,
         QStringLiteral("Connection failed (libpq). \u2014 odd"), false},
    };
    for (const Case& c : cases) {
        const ClientError error{c.code, std::nullopt, c.underlying};
        // normalize must always yield a session error for these codes; the assertion stops the row
        // before dereferencing it.
        const DatabaseError normalized = normalize(error);
        ASSERT_TRUE(normalized.sessionError());
        EXPECT_EQ(normalized.sessionError()->kind(), c.kind);
        EXPECT_EQ(normalized.userDescription(), c.text);
        // isConnectionLoss looks at both the raw client error and its normalized form.
        EXPECT_EQ(isConnectionLoss(error, normalized), c.loss) << qPrintable(c.text);
    }

    // A cancelled query becomes a server error with SQLSTATE 57014, not a session error.
    const DatabaseError cancelled = normalize({Code::queryCancelled, std::nullopt, {}});
    ASSERT_TRUE(cancelled.serverError());
    EXPECT_EQ(cancelled.sqlState(), QStringLiteral("57014"));
    EXPECT_EQ(cancelled.serverError()->message, QStringLiteral("Query cancelled on user request"));

    // Builds a client error from just S and C fields, then asks whether it is a connection loss
    // once normalized.
    auto server = [](const char* severity, const char* state) {
        const ClientError error = ClientError::fromServer(
            {{'S', QString::fromLatin1(severity)}, {'C', QString::fromLatin1(state)}});
        return isConnectionLoss(error, normalize(error));
    };
    // FATAL with 57P01 or 08006 is a loss; a FATAL auth failure and an ERROR 08006 are not,
    // matching the transport cases of classify above.
    EXPECT_TRUE(server("FATAL", "57P01"));
    EXPECT_TRUE(server("FATAL", "08006"));
    EXPECT_FALSE(server("FATAL", "28P01"));
    EXPECT_FALSE(server("ERROR", "08006"));
}

TEST(ClientError, ConnectionMessagesAreSorted) {
    // The "FATAL:  28P01: message" part after "failed: " becomes server fields, and the DETAIL
    // line becomes the detail. The address prefix is not part of the message.
    const ClientError auth = clientErrorFromConnectionMessage(
        QStringLiteral(
            "connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  28P01: password "
            "authentication failed for user \"vorn\"\nDETAIL:  some detail\nLOCATION:  auth.c:1"),
        false);
    ASSERT_TRUE(auth.serverFields);
    const PGServerError error = serverErrorFromFields(*auth.serverFields);
    EXPECT_EQ(error.severity, QStringLiteral("FATAL"));
    EXPECT_EQ(error.sqlState, QStringLiteral("28P01"));
    EXPECT_EQ(error.message, QStringLiteral("password authentication failed for user \"vorn\""));
    EXPECT_EQ(error.detail, QStringLiteral("some detail"));

    using Code = ClientError::Code;
    // Texts without a server part are sorted into client codes by their wording alone.
    const std::pair<const char*, Code> texts[] = {
        {"connection to server at \"h\" (127.0.0.1), port 1 failed: Connection refused\n\tIs the "
         "server "
         "running on that host and accepting TCP/IP connections?",
         Code::connectionError},
        {"connection to server at \"h\", port 1 failed: server does not support SSL, but SSL was "
         "required",
         Code::tlsUnsupported},
        {"connection to server at \"h\", port 1 failed: server certificate for \"localhost\" does "
         "not match "
         "host name \"h\"",
         Code::tlsFailed},
        {"connection to server at \"h\", port 1 failed: fe_sendauth: no password supplied",
         Code::passwordRequired},
        {"server closed the connection unexpectedly", Code::serverClosedConnection},
    };
    for (const auto& [text, code] : texts)
        EXPECT_EQ(clientErrorFromConnectionMessage(QString::fromUtf8(text), false).code, code)
            << text;
    // With the second argument true, the code is passwordRequired even for text that names no
    // cause.
    EXPECT_EQ(clientErrorFromConnectionMessage(QStringLiteral("x"), true).code,
              Code::passwordRequired);

    // A refusal keeps libpq's lines naming each address tried, without the hints under them.
    const QString hint =
        QStringLiteral("\n\tIs the server running on that host and accepting TCP/IP connections?");
    const QString first = QStringLiteral(
        "connection to server at \"localhost\" (::1), port 5999 failed: Connection refused");
    const QString second = QStringLiteral(
        "connection to server at \"localhost\" (127.0.0.1), port 5999 failed: Connection refused");
    // Two refused addresses, each followed by its hint, and a trailing newline as libpq writes
    // them.
    const ClientError refused =
        clientErrorFromConnectionMessage(first + hint + u'\n' + second + hint + u'\n', false);
    EXPECT_EQ(refused.code, Code::connectionError);
    // Both address lines survive, joined by one newline, with no trailing newline.
    EXPECT_EQ(refused.underlying, first + u'\n' + second);
}

TEST(ConnectionSettings, ParametersFollowTheProfileOnly) {
    ConnectionConfig config;
    config.host = QStringLiteral("db.example.com");
    config.port = 6543;
    config.database = QStringLiteral("app");
    config.username = QStringLiteral("alice");
    // The application name is cleared, yet the parameter reads "Vorn", so an empty name falls back
    // to that default.
    config.applicationName.clear();
    config.sslMode = SSLMode::require;

    auto settings = ConnectionSettings::make(config, QStringLiteral("pw"), std::nullopt);
    ASSERT_TRUE(settings.ok());
    EXPECT_EQ(settings->value("host"), "db.example.com");
    // value("host") is the host parameter handed over; dialHost is the address actually dialled;
    // without a tunnel they are the same.
    EXPECT_EQ(settings->dialHost(), QStringLiteral("db.example.com"));
    EXPECT_EQ(settings->value("port"), "6543");
    EXPECT_EQ(settings->value("dbname"), "app");
    EXPECT_EQ(settings->value("application_name"), "Vorn");
    EXPECT_EQ(settings->value("password"), "pw");
    EXPECT_EQ(settings->value("sslmode"), "require");
    // Files that libpq would otherwise find in ~/.postgresql or ~/.pgpass are pointed nowhere.
    for (const char* keyword : {"sslrootcert", "sslcert", "sslkey", "sslcrl", "passfile"})
        EXPECT_TRUE(settings->value(keyword).startsWith("/dev/null/")) << keyword;

    // Through a tunnel: dial the local end, keep the profile's host for the certificate check.
    config.sslMode = SSLMode::allow;
    // With a tunnel endpoint, host keeps the profile's name while dialHost and port come from the
    // endpoint. allow is sent as prefer. Passing no password leaves hasPassword false and the
    // parameter empty.
    settings = ConnectionSettings::make(config, std::nullopt,
                                        Endpoint{QStringLiteral("127.0.0.1"), 40001});
    ASSERT_TRUE(settings.ok());
    EXPECT_EQ(settings->value("host"), "db.example.com");
    EXPECT_EQ(settings->dialHost(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(settings->value("port"), "40001");
    EXPECT_EQ(settings->value("sslmode"), "prefer");
    EXPECT_FALSE(settings->hasPassword());
    EXPECT_TRUE(settings->value("password").isEmpty());
}

TEST(ConnectionSettings, UnreadableCertificateFiles) {
    QTemporaryDir dir;
    // A file that exists but holds no certificate, so reading it as one fails.
    const QString garbage = dir.filePath(QStringLiteral("garbage.pem"));
    QFile file(garbage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a certificate\n");
    file.close();

    ConnectionConfig config;
    config.rootCertificatePath = garbage;
    config.sslMode = SSLMode::disable; // disable never reads the files
    EXPECT_TRUE(ConnectionSettings::make(config, std::nullopt, std::nullopt).ok());

    // Under require and verify-full the root certificate is read, and the error names its path.
    for (SSLMode mode : {SSLMode::require, SSLMode::verifyFull}) {
        config.sslMode = mode;
        auto settings = ConnectionSettings::make(config, std::nullopt, std::nullopt);
        ASSERT_FALSE(settings.ok());
        EXPECT_EQ(settings.error().userDescription(),
                  QStringLiteral("Cannot read root certificate: ") + garbage);
    }
    // The root path is cleared while sslMode is still verifyFull, so only the client certificate
    // fails. That yields an invalidCertificate session error whose text names no path.
    config.rootCertificatePath.clear();
    config.clientCertificatePath = garbage;
    auto settings = ConnectionSettings::make(config, std::nullopt, std::nullopt);
    ASSERT_FALSE(settings.ok());
    EXPECT_TRUE(settings.error().isSessionError(SessionError::Kind::invalidCertificate));
    EXPECT_EQ(settings.error().userDescription(),
              QStringLiteral("Cannot read client certificate/key"));
}

TEST(NoticeCollector, FormatsAndKeepsNoticesPerStatement) {
    NoticeCollector collector;
    // Appended before any begin, so it is dropped.
    collector.append(QStringLiteral("notice"), QStringLiteral("dropped"), std::nullopt,
                     std::nullopt);
    collector.begin();
    collector.append(QStringLiteral("notice"), QStringLiteral("m"), std::nullopt,
                     QStringLiteral("h"));
    // A second begin without an end keeps the notice already collected.
    collector.begin();
    collector.append(QStringLiteral("WARNING"), QStringLiteral("w"), QStringLiteral("d"),
                     std::nullopt);
    // end returns the notices in order, with severity upper-cased and Hint or Detail on a line of
    // its own, then clears them, so later ends give empty lists.
    EXPECT_EQ(collector.end(), (QStringList{QStringLiteral("NOTICE: m\nHint: h"),
                                            QStringLiteral("WARNING: w\nDetail: d")}));
    EXPECT_TRUE(collector.end().isEmpty());
    EXPECT_TRUE(collector.end().isEmpty());
}
