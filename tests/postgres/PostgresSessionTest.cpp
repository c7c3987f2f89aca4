#include "SessionTestSupport.h"

#include "postgres/ConnectionFailureClass.h"
#include "support/BackendWait.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>

#include <cstdlib>
#include <dlfcn.h>
#include <libpq-fe.h>
#include <thread>

using namespace vorn;
using namespace vorn::test;

namespace {

#define REQUIRE_SERVER() VORN_REQUIRE_ENV("VORN_TEST_PG_PORT")

QString describe(const SessionResult<Done>& result) {
    return result.ok() ? QStringLiteral("ok") : result.error().userDescription();
}

} // namespace

TEST(PostgresSession, ConnectReportsServerAndLoadsCatalogs) {
    REQUIRE_SERVER();
    PostgresSession session(postgresNoTLSConfig(), postgresTestPassword());
    EXPECT_EQ(session.status(), ConnectionStatus::disconnected());
    EXPECT_FALSE(session.capabilities());

    ASSERT_TRUE(await(session.connect()).ok());
    const ConnectionStatus status = session.status();
    ASSERT_TRUE(status.isConnected());
    const int major = postgresTestMajorVersion();
    ASSERT_GT(major, 0) << "VORN_TEST_PG_MAJOR is not set";
    const QString product = QStringLiteral("PostgreSQL %1").arg(major);
    EXPECT_TRUE(status.serverVersion().startsWith(product + QLatin1Char('.')))
        << qPrintable(status.serverVersion());
    ASSERT_TRUE(session.capabilities());
    EXPECT_EQ(session.capabilities()->majorVersion(), major);
    EXPECT_TRUE(session.capabilities()->versionString.startsWith(product));
    EXPECT_TRUE(session.capabilities()->hasExtension(QStringLiteral("plpgsql")));
    EXPECT_EQ(session.typeMap().name(23), QStringLiteral("int4"));
    EXPECT_EQ(session.typeMap().kind(1007), PGTypeKind::array);
    EXPECT_EQ(session.transactionState(), TransactionState::idle);

    const QueryResult pid = run(session, QStringLiteral("SELECT pg_backend_pid()"));
    EXPECT_EQ(pid.rows[0].values[0].toInt(), session.backendPID());

    // Connecting again while connected neither reconnects nor opens anything.
    const qint64 opened = PostgresSession::connectionCount();
    ASSERT_TRUE(await(session.connect()).ok());
    EXPECT_EQ(PostgresSession::connectionCount(), opened);

    await(session.disconnect());
    EXPECT_EQ(session.status(), ConnectionStatus::disconnected());
    EXPECT_FALSE(session.backendPID());
    auto after = await(session.execute(QStringLiteral("SELECT 1")));
    ASSERT_FALSE(after.ok());
    EXPECT_TRUE(after.error().isSessionError(SessionError::Kind::notConnected));

    // The same object connects again after a disconnect.
    ASSERT_TRUE(await(session.connect()).ok());
    EXPECT_TRUE(session.status().isConnected());
}

// Servers before 14 have no multiranges: the type map is read without them, so such a server can
// still be connected to. Both forms read the same types; only the multiranges lose their subtype.
TEST(PostgresSession, TypeMapStatementFollowsTheServerVersion) {
    REQUIRE_SERVER();
    EXPECT_FALSE(PostgresSession::typeMapSQL(130000).contains("rngmultitypid"));
    EXPECT_TRUE(PostgresSession::typeMapSQL(140000).contains("rngmultitypid"));
    auto session = connectedSession();
    const QString subtypes = QStringLiteral(
        "SELECT t.typname, t.typtype, s.coalesce FROM (%1) s(oid, typname, nspname, typcategory, "
        "typelem, typbasetype, typtype, coalesce) JOIN pg_type t ON t.oid = s.oid "
        "WHERE t.typname IN ('int4range', 'int4multirange') ORDER BY 1");
    const QueryResult before =
        run(*session, subtypes.arg(QString::fromUtf8(PostgresSession::typeMapSQL(130000))));
    const QueryResult since =
        run(*session, subtypes.arg(QString::fromUtf8(PostgresSession::typeMapSQL(150000))));
    ASSERT_EQ(before.rows.size(), 2);
    ASSERT_EQ(since.rows.size(), 2);
    EXPECT_EQ(before.rows[0].values[2].toInt(), 0);  // int4multirange: no subtype before 14
    EXPECT_EQ(since.rows[0].values[2].toInt(), 23);  // int4 since 14
    EXPECT_EQ(before.rows[1].values[2].toInt(), 23); // int4range either way
    EXPECT_EQ(since.rows[1].values[2].toInt(), 23);
    const auto count = [&](qint64 version) {
        return run(*session, QString::fromUtf8("SELECT count(*) FROM (" +
                                               PostgresSession::typeMapSQL(version) + ") s"))
            .rows[0]
            .values[0]
            .toInt();
    };
    EXPECT_EQ(count(130000), count(150000));
}

TEST(PostgresSession, LoginFailuresAreClassified) {
    REQUIRE_SERVER();
    PostgresSession wrongPassword(postgresTestConfig(), QStringLiteral("not the password"));
    auto result = await(wrongPassword.connect());
    ASSERT_FALSE(result.ok());
    ASSERT_TRUE(result.error().serverError()) << qPrintable(describe(result));
    EXPECT_EQ(result.error().sqlState(), QStringLiteral("28P01"));
    EXPECT_EQ(result.error().serverError()->severity, QStringLiteral("FATAL"));
    EXPECT_EQ(classify(result.error()), ConnectionFailureClass::auth);
    EXPECT_EQ(wrongPassword.status(), ConnectionStatus::disconnected());

    PostgresSession noPassword(postgresTestConfig(), std::nullopt);
    result = await(noPassword.connect());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().userDescription(),
              QStringLiteral("The server requires a password and none was provided."));
    EXPECT_EQ(classify(result.error()), ConnectionFailureClass::configuration);

    ConnectionConfig missingDatabase = postgresTestConfig();
    missingDatabase.database = QStringLiteral("no_such_database");
    PostgresSession wrongDatabase(missingDatabase, postgresTestPassword());
    result = await(wrongDatabase.connect());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().sqlState(), QStringLiteral("3D000"));
    EXPECT_EQ(classify(result.error()), ConnectionFailureClass::sql);

    ConnectionConfig closedPort = postgresTestConfig();
    closedPort.port = 1; // nothing listens there
    PostgresSession unreachable(closedPort, postgresTestPassword());
    result = await(unreachable.connect());
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().isSessionError(SessionError::Kind::transportFailure));
    EXPECT_TRUE(result.error().userDescription().startsWith(
        QStringLiteral("Could not reach the server. Check host, port, and network. \u2014 ")))
        << qPrintable(describe(result));
    EXPECT_TRUE(isRetryable(classify(result.error())));
}

// A refused connection says where it was refused: libpq's own line, which names the host and
// the port (libpq asked directly is the oracle), follows the sentence.
TEST(PostgresSession, ARefusedConnectionNamesHostAndPort) {
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    ConnectionConfig config;
    config.host = QStringLiteral("127.0.0.1");
    config.port = port;
    config.database = QStringLiteral("postgres");
    config.username = QStringLiteral("vorn");
    config.sslMode = SSLMode::disable;
    config.connectTimeoutSeconds = 10;
    PostgresSession session(config, QStringLiteral("secret"));
    const SessionResult<Done> result = await(session.connect());
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().isSessionError(SessionError::Kind::transportFailure));

    const QByteArray portText = QByteArray::number(port);
    const char* const keywords[] = {"host", "hostaddr", "port", "dbname",
                                    "user", "sslmode",  nullptr};
    const char* const values[] = {
        "127.0.0.1", "127.0.0.1", portText.constData(), "postgres", "vorn", "disable", nullptr};
    PGconn* direct = PQconnectdbParams(keywords, values, 0);
    const QString libpq = QString::fromUtf8(PQerrorMessage(direct)).section(u'\n', 0, 0);
    PQfinish(direct);
    ASSERT_TRUE(libpq.contains(QStringLiteral("\"127.0.0.1\", port %1").arg(port)))
        << qPrintable(libpq);
    EXPECT_EQ(result.error().userDescription(),
              QStringLiteral("Could not reach the server. Check host, port, and network. \u2014 ") +
                  libpq);
}

// Every TLS mode against every kind of server: the outcome is the mode's promise.
TEST(PostgresSession, TLSModesAgainstServers) {
    REQUIRE_SERVER();
    const QString missingRoot = QStringLiteral("/nonexistent/vorn-root.crt");
    struct Server {
        const char* name;
        QString host;
        int port;
        QString root;
    };
    const Server servers[] = {
        {"tls", pgEnv("VORN_TEST_PG_HOST"), pgEnv("VORN_TEST_PG_PORT").toInt(),
         pgEnv("VORN_TEST_PG_CA")},
        {"nossl", pgEnv("VORN_TEST_PG_HOST"), pgEnv("VORN_TEST_PG_NOSSL_PORT").toInt(),
         pgEnv("VORN_TEST_PG_CA")},
        // The address is not in the certificate: only a host check can notice.
        {"wrong-name", pgEnv("VORN_TEST_PG_UNLISTED_HOST"), pgEnv("VORN_TEST_PG_PORT").toInt(),
         pgEnv("VORN_TEST_PG_CA")},
        {"untrusted-ca", pgEnv("VORN_TEST_PG_HOST"), pgEnv("VORN_TEST_PG_PORT").toInt(),
         pgEnv("VORN_TEST_PG_OTHER_CA")},
        {"unreadable-root", pgEnv("VORN_TEST_PG_HOST"), pgEnv("VORN_TEST_PG_PORT").toInt(),
         missingRoot},
    };
    // Expected per server and mode (disable, allow, prefer, require, verify-ca, verify-full):
    // "plain" and "tls" connect (without and with encryption); other texts start the error.
    const QString noTLS =
        QStringLiteral("The server does not support TLS, but the SSL mode requires it.");
    const QString handshake = QStringLiteral("TLS negotiation failed.");
    const QString badRoot = QStringLiteral("Cannot read root certificate: ") + missingRoot;
    const QStringList expected[] = {
        {"plain", "tls", "tls", "tls", "tls", "tls"},
        {"plain", "plain", "plain", noTLS, noTLS, noTLS},
        {"plain", "tls", "tls", "tls", "tls", handshake},
        {"plain", "tls", "tls", "tls", handshake, handshake},
        {"plain", badRoot, badRoot, badRoot, badRoot, badRoot},
    };
    for (int s = 0; s < 5; ++s) {
        for (int m = 0; m < 6; ++m) {
            const SSLMode mode = allSSLModes()[m];
            ConnectionConfig config = postgresTestConfig();
            config.host = servers[s].host;
            config.port = servers[s].port;
            config.sslMode = mode;
            config.rootCertificatePath = servers[s].root;
            SCOPED_TRACE(qPrintable(
                QStringLiteral("%1 %2").arg(QLatin1String(servers[s].name), rawValue(mode))));
            PostgresSession session(config, postgresTestPassword());
            auto result = await(session.connect());
            const QString& want = expected[s][m];
            if (want == QLatin1String("plain") || want == QLatin1String("tls")) {
                ASSERT_TRUE(result.ok()) << qPrintable(describe(result));
                const QueryResult ssl =
                    run(session,
                        QStringLiteral("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()"));
                EXPECT_EQ(firstText(ssl), want == QLatin1String("tls") ? "true" : "false");
            } else {
                ASSERT_FALSE(result.ok());
                EXPECT_TRUE(result.error().userDescription().startsWith(want))
                    << qPrintable(describe(result));
                EXPECT_EQ(classify(result.error()), ConnectionFailureClass::configuration);
                EXPECT_EQ(session.status(), ConnectionStatus::disconnected());
            }
        }
    }
}

TEST(PostgresSession, ClientCertificateLogin) {
    REQUIRE_SERVER();
    ConnectionConfig config = postgresTestConfig();
    config.username = pgEnv("VORN_TEST_PG_CERT_USER");
    config.sslMode = SSLMode::verifyFull;
    config.rootCertificatePath = pgEnv("VORN_TEST_PG_CA");
    config.clientCertificatePath = pgEnv("VORN_TEST_PG_CLIENT_CERT");
    config.clientKeyPath = pgEnv("VORN_TEST_PG_CLIENT_KEY");
    {
        PostgresSession session(config, std::nullopt);
        ASSERT_TRUE(await(session.connect()).ok());
        EXPECT_EQ(firstText(run(session, QStringLiteral("SELECT current_user"))), "vorn_cert");
    }
    {
        // Certificate and key in one file: the key is read from the certificate's file.
        ConnectionConfig combined = config;
        combined.clientCertificatePath = pgEnv("VORN_TEST_PG_CLIENT_COMBINED");
        combined.clientKeyPath.clear();
        PostgresSession session(combined, std::nullopt);
        auto result = await(session.connect());
        EXPECT_TRUE(result.ok()) << qPrintable(describe(result));
    }
    {
        ConnectionConfig broken = config;
        broken.clientKeyPath = pgEnv("VORN_TEST_PG_CA"); // a certificate, not a key
        PostgresSession session(broken, std::nullopt);
        auto result = await(session.connect());
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.error().isSessionError(SessionError::Kind::invalidCertificate));
        EXPECT_EQ(result.error().userDescription(),
                  QStringLiteral("Cannot read client certificate/key"));
    }
    {
        // Without its certificate the role has no way in.
        ConnectionConfig without = config;
        without.clientCertificatePath.clear();
        without.clientKeyPath.clear();
        PostgresSession session(without, std::nullopt);
        EXPECT_FALSE(await(session.connect()).ok());
    }
}

// Through a tunnel the socket goes to the local end while the certificate is checked against
// the profile's host name.
TEST(PostgresSession, OverrideEndpointKeepsHostForCertificateCheck) {
    REQUIRE_SERVER();
    const Endpoint local{QStringLiteral("127.0.0.1"), pgEnv("VORN_TEST_PG_PORT").toInt()};
    ConnectionConfig config = postgresTestConfig();
    config.sslMode = SSLMode::verifyFull;
    config.rootCertificatePath = pgEnv("VORN_TEST_PG_CA");
    config.port = 1; // the profile's own port is not dialled
    config.host = QStringLiteral("localhost");
    {
        PostgresSession session(config, postgresTestPassword(), local);
        auto result = await(session.connect());
        EXPECT_TRUE(result.ok()) << qPrintable(describe(result));
    }
    config.host = QStringLiteral("db.internal.invalid");
    {
        PostgresSession session(config, postgresTestPassword(), local);
        auto result = await(session.connect());
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(
            result.error().userDescription().startsWith(QStringLiteral("TLS negotiation failed.")))
            << qPrintable(describe(result));
    }
}

TEST(PostgresSession, EnvironmentNeverChangesTheProfile) {
    REQUIRE_SERVER();
    const std::pair<const char*, const char*> hostile[] = {
        {"PGHOSTADDR", "127.0.0.9"},
        {"PGSSLMODE", "require"},
        {"PGDATABASE", "postgres"},
        {"PGAPPNAME", "hijacked"},
        {"PGOPTIONS", "-c search_path=nowhere"},
        {"PGCLIENTENCODING", "LATIN1"},
        {"PGCONNECT_TIMEOUT", "1"},
        {"PGTARGETSESSIONATTRS", "read-only"},
    };
    for (const auto& [name, value] : hostile)
        setenv(name, value, 1);
    ConnectionConfig config = postgresNoTLSConfig();
    config.applicationName = QStringLiteral("vorn-env-test");
    PostgresSession session(config, postgresTestPassword());
    auto result = await(session.connect());
    EXPECT_TRUE(result.ok()) << qPrintable(describe(result));
    if (result.ok()) {
        const QueryResult settings =
            run(session, QStringLiteral(
                             "SELECT current_database(), current_setting('application_name'), "
                             "current_setting('client_encoding'), current_setting('search_path')"));
        ASSERT_EQ(settings.rows.size(), 1);
        const QList<PGValue>& v = settings.rows[0].values;
        EXPECT_EQ(v[0].displayText(), pgEnv("VORN_TEST_PG_DATABASE"));
        EXPECT_EQ(v[1].displayText(), QStringLiteral("vorn-env-test"));
        EXPECT_EQ(v[2].displayText(), QStringLiteral("UTF8"));
        EXPECT_EQ(v[3].displayText(), QStringLiteral("\"$user\", public"));
    }

    // A password the profile does not hold is never taken from the environment.
    setenv("PGPASSWORD", qPrintable(postgresTestPassword()), 1);
    PostgresSession withoutPassword(postgresNoTLSConfig(), std::nullopt);
    auto refused = await(withoutPassword.connect());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().userDescription(),
              QStringLiteral("The server requires a password and none was provided."));

    for (const auto& [name, value] : hostile)
        unsetenv(name);
    unsetenv("PGPASSWORD");
}

TEST(PostgresSession, ConcurrentConnectsShareOneAttempt) {
    REQUIRE_SERVER();
    PostgresSession session(postgresTestConfig(), postgresTestPassword());
    const qint64 before = PostgresSession::connectionCount();
    auto first = session.connect();
    auto second = session.connect();
    auto secondResult = await(std::move(second));
    // The second caller waited for the first attempt instead of returning early.
    EXPECT_TRUE(secondResult.ok()) << qPrintable(describe(secondResult));
    EXPECT_TRUE(session.status().isConnected());
    EXPECT_TRUE(await(std::move(first)).ok());
    EXPECT_EQ(PostgresSession::connectionCount(), before + 1);

    // A failing attempt is shared too: both callers see its error.
    PostgresSession wrong(postgresTestConfig(), QStringLiteral("wrong"));
    auto a = wrong.connect();
    auto b = wrong.connect();
    EXPECT_EQ(await(std::move(b)).error().sqlState(), QStringLiteral("28P01"));
    EXPECT_EQ(await(std::move(a)).error().sqlState(), QStringLiteral("28P01"));
}

TEST(PostgresSession, DisconnectOvertakesConnectAndStatements) {
    REQUIRE_SERVER();
    PostgresSession session(postgresTestConfig(), postgresTestPassword());
    auto connecting = session.connect();
    auto disconnecting = session.disconnect();
    auto connected = await(std::move(connecting));
    await(std::move(disconnecting));
    ASSERT_FALSE(connected.ok());
    EXPECT_EQ(connected.error().userDescription(),
              QStringLiteral("The connection attempt was cancelled."));
    EXPECT_EQ(session.status(), ConnectionStatus::disconnected());
    EXPECT_FALSE(await(session.execute(QStringLiteral("SELECT 1"))).ok());

    // A statement under way ends as soon as the session disconnects.
    ASSERT_TRUE(await(session.connect()).ok());
    auto observer = connectedSession();
    QElapsedTimer timer;
    timer.start();
    auto sleeping = session.execute(QStringLiteral("SELECT pg_sleep(30)"));
    ASSERT_TRUE(waitUntilBackendRunsStatement(*observer, *session.backendPID(), "pg_sleep"));
    await(session.disconnect());
    auto slept = await(std::move(sleeping));
    EXPECT_LT(timer.elapsed(), 15000); // half the sleep
    ASSERT_FALSE(slept.ok());
    EXPECT_TRUE(slept.error().isSessionError(SessionError::Kind::notConnected));
    EXPECT_EQ(session.status(), ConnectionStatus::disconnected());
}

TEST(PostgresSession, TerminatedBackendMarksSessionLostOnce) {
    REQUIRE_SERVER();
    auto session = connectedSession();
    std::atomic<int> callbacks{0};
    session->setOnConnectionLost([&] { ++callbacks; });
    const qint64 pid = *session->backendPID();

    auto admin = connectedSession();
    run(*admin, QStringLiteral("SELECT pg_terminate_backend($1::int)"), {QString::number(pid)});
    ASSERT_TRUE(
        waitUntil([&] { return session->status().kind() == ConnectionStatus::Kind::lost; }));
    EXPECT_EQ(session->status(),
              ConnectionStatus::lost(QStringLiteral("Server closed the connection")));
    EXPECT_FALSE(session->backendPID());
    EXPECT_EQ(session->transactionState(), TransactionState::idle);

    // Later statements say what the server said when it ended the connection, as a statement
    // running at that moment would.
    for (int i = 0; i < 2; ++i) {
        auto result = await(session->execute(QStringLiteral("SELECT 1")));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().sqlState(), QStringLiteral("57P01"));
        EXPECT_TRUE(result.error().userDescription().contains(
            QStringLiteral("terminating connection due to administrator command")))
            << qPrintable(result.error().userDescription());
        EXPECT_EQ(classify(result.error()), ConnectionFailureClass::transport);
    }
    EXPECT_EQ(callbacks.load(), 1);

    // A statement that finds the link gone marks the loss as well, with one callback.
    ASSERT_TRUE(await(session->connect()).ok());
    callbacks = 0;
    const qint64 secondPID = *session->backendPID();
    auto running = session->execute(QStringLiteral("SELECT pg_sleep(20)"));
    ASSERT_TRUE(waitUntilBackendRunsStatement(*admin, secondPID, "pg_sleep"));
    run(*admin, QStringLiteral("SELECT pg_terminate_backend($1::int)"),
        {QString::number(secondPID)});
    auto ended = await(std::move(running));
    ASSERT_FALSE(ended.ok());
    EXPECT_EQ(ended.error().sqlState(), QStringLiteral("57P01"));
    EXPECT_EQ(classify(ended.error()), ConnectionFailureClass::transport);
    EXPECT_EQ(session->status().kind(), ConnectionStatus::Kind::lost);
    EXPECT_EQ(callbacks.load(), 1);
}

TEST(PostgresSession, RowLimitKeepsTheFirstRowsAndReportsTheTruth) {
    REQUIRE_SERVER();
    auto session = connectedSession();
    const QString sql =
        QStringLiteral("SELECT g AS n, 'row ' || g AS label FROM generate_series(1, 25000) g");

    const QueryResult limited = run(*session, sql, {}, 10000);
    EXPECT_EQ(limited.rows.size(), 10000);
    EXPECT_EQ(limited.command, QStringLiteral("SELECT"));
    EXPECT_EQ(limited.affectedRows, 25000);
    EXPECT_TRUE(limited.truncated);
    EXPECT_EQ(limited.rows.last().values[0], PGValue::integer(10000));
    EXPECT_EQ(limited.rows.last().values[1], PGValue::string(QStringLiteral("row 10000")));

    const QueryResult exact = run(*session, sql, {}, 25000);
    EXPECT_EQ(exact.rows.size(), 25000);
    EXPECT_FALSE(exact.truncated);

    // No row kept, yet the columns come from the row description.
    const QueryResult none = run(*session, sql, {}, 0);
    EXPECT_TRUE(none.rows.isEmpty());
    EXPECT_EQ(none.affectedRows, 25000);
    ASSERT_EQ(none.columns.size(), 2);
    EXPECT_EQ(none.columns[0],
              (ResultColumn{QStringLiteral("n"), 23, QStringLiteral("int4"), PGTypeKind::integer}));
    EXPECT_EQ(none.columns[1].typeName, QStringLiteral("text"));

    const QueryResult empty =
        run(*session, QStringLiteral("SELECT 1 AS a, now() AS b WHERE false"));
    EXPECT_TRUE(empty.rows.isEmpty());
    EXPECT_FALSE(empty.truncated);
    ASSERT_EQ(empty.columns.size(), 2);
    EXPECT_EQ(empty.columns[1].name, QStringLiteral("b"));
    EXPECT_EQ(empty.columns[1].kind, PGTypeKind::timestamp);
}

TEST(PostgresSession, StatementsTagsParametersAndErrors) {
    REQUIRE_SERVER();
    auto session = connectedSession();
    const QString table = uniqueName(QStringLiteral("exec"));

    QueryResult created =
        run(*session, QStringLiteral("CREATE TABLE %1 (id int PRIMARY KEY, note text)").arg(table));
    EXPECT_EQ(created.command, QStringLiteral("CREATE TABLE"));
    EXPECT_FALSE(created.affectedRows);
    EXPECT_TRUE(created.columns.isEmpty());

    QueryResult inserted =
        run(*session,
            QStringLiteral("INSERT INTO %1 VALUES ($1::int, $2), (2, NULL), (3, 'c')").arg(table),
            {QStringLiteral("1"), std::nullopt});
    EXPECT_EQ(inserted.command, QStringLiteral("INSERT"));
    EXPECT_EQ(inserted.affectedRows, 3);

    QueryResult updated =
        run(*session, QStringLiteral("UPDATE %1 SET note = $1 WHERE id > 1").arg(table),
            {QStringLiteral("x")});
    EXPECT_EQ(updated.command, QStringLiteral("UPDATE"));
    EXPECT_EQ(updated.affectedRows, 2);

    const QueryResult selected =
        run(*session, QStringLiteral("SELECT id, note FROM %1 ORDER BY id").arg(table));
    ASSERT_EQ(selected.rows.size(), 3);
    EXPECT_TRUE(selected.rows[0].values[1].isNull());
    EXPECT_EQ(selected.rows[2].values[1], PGValue::string(QStringLiteral("x")));

    // Parameters are text: comparing one with an integer column without a cast is refused.
    auto untyped = await(session->execute(
        QStringLiteral("SELECT 1 FROM %1 WHERE id = $1").arg(table), {QStringLiteral("1")}));
    ASSERT_FALSE(untyped.ok());
    EXPECT_EQ(untyped.error().sqlState(), QStringLiteral("42883"));

    // One statement per call: the extended protocol refuses a second one.
    auto two = await(session->execute(QStringLiteral("SELECT 1; SELECT 2")));
    ASSERT_FALSE(two.ok());
    EXPECT_EQ(two.error().sqlState(), QStringLiteral("42601"));

    auto syntax = await(session->execute(QStringLiteral("SELEC 1")));
    ASSERT_FALSE(syntax.ok());
    const PGServerError* error = syntax.error().serverError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->severity, QStringLiteral("ERROR"));
    EXPECT_EQ(error->position, 1);
    EXPECT_EQ(classify(syntax.error()), ConnectionFailureClass::sql);

    const QueryResult blank = run(*session, QStringLiteral("  -- nothing\n"));
    EXPECT_EQ(blank.command, QString());
    EXPECT_FALSE(blank.affectedRows);

    run(*session, QStringLiteral("DROP TABLE %1").arg(table));
}

TEST(PostgresSession, NoticesAreCollectedPerStatement) {
    REQUIRE_SERVER();
    auto session = connectedSession();
    const QueryResult result =
        run(*session,
            QStringLiteral(
                "DO $$ BEGIN RAISE NOTICE 'first'; "
                "RAISE WARNING 'second' USING DETAIL = 'some detail', HINT = 'a hint'; END $$"));
    EXPECT_EQ(result.notices,
              (QStringList{QStringLiteral("NOTICE: first"),
                           QStringLiteral("WARNING: second\nDetail: some detail\nHint: a hint")}));
    EXPECT_TRUE(run(*session, QStringLiteral("SELECT 1")).notices.isEmpty());

    auto failed = await(session->execute(
        QStringLiteral("DO $$ BEGIN RAISE NOTICE 'lost'; RAISE EXCEPTION 'boom'; END $$")));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().serverError()->message, QStringLiteral("boom"));
    EXPECT_TRUE(run(*session, QStringLiteral("SELECT 1")).notices.isEmpty());
}

TEST(PostgresSession, TransactionStateFollowsTheServer) {
    REQUIRE_SERVER();
    auto session = connectedSession();
    struct Step {
        const char* sql;
        TransactionState after;
    };
    const Step steps[] = {
        {"BEGIN", TransactionState::inTransaction},
        {"SAVEPOINT s1", TransactionState::inTransaction},
        {"SELECT 1/0", TransactionState::failed},
        {"SELECT 1", TransactionState::failed},
        {"ROLLBACK TO SAVEPOINT s1", TransactionState::inTransaction},
        {"COMMIT AND CHAIN", TransactionState::inTransaction},
        {"SELECT 1/0", TransactionState::failed},
        {"COMMIT", TransactionState::idle}, // answered ROLLBACK
        {"START TRANSACTION", TransactionState::inTransaction},
        // Words in a comment do not fool the state: the server ended the transaction.
        {"COMMIT /* AND CHAIN */", TransactionState::idle},
        {"SELECT 1/0", TransactionState::idle},
        {"BEGIN", TransactionState::inTransaction},
        {"END", TransactionState::idle},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.sql);
        (void)await(session->execute(QString::fromUtf8(step.sql)));
        EXPECT_EQ(session->transactionState(), step.after);
    }
}

namespace {

// How many logins of one application name the server logged (log_connections).
qsizetype loginsLogged(const QString& application) {
    QFile log(pgEnv("VORN_TEST_PG_LOG"));
    if (!log.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray marker = "connection authorized: user=" + pgEnv("VORN_TEST_PG_USER").toUtf8() +
                              " database=" + pgEnv("VORN_TEST_PG_DATABASE").toUtf8() +
                              " application_name=" + application.toUtf8();
    return log.readAll().count(marker);
}

} // namespace

// Cancel is the protocol's cancel request for this connection: no second login, so no other
// backend can be named (behind a pooler a pid read at connect may belong to another client).
TEST(PostgresSession, CancelEndsTheRunningStatement) {
    REQUIRE_SERVER();
    VORN_REQUIRE_ENV("VORN_TEST_PG_LOG");
    PostgresSession never(postgresTestConfig(), postgresTestPassword());
    EXPECT_TRUE(await(never.cancelCurrentQuery()).ok()); // nothing to cancel, nothing opened

    ConnectionConfig config = postgresTestConfig();
    config.applicationName = uniqueName(QStringLiteral("cancel"));
    auto session = connectedSession(config);
    auto observer = connectedSession();
    const qint64 opened = PostgresSession::connectionCount();
    QElapsedTimer timer;
    timer.start();
    auto sleeping = session->execute(QStringLiteral("SELECT pg_sleep(30)"));
    ASSERT_TRUE(waitUntilBackendRunsStatement(*observer, *session->backendPID(), "pg_sleep"));
    auto cancelled = await(session->cancelCurrentQuery());
    EXPECT_TRUE(cancelled.ok()) << qPrintable(describe(cancelled));
    auto result = await(std::move(sleeping));
    EXPECT_LT(timer.elapsed(), 15000); // half the sleep
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().sqlState(), QStringLiteral("57014"));
    EXPECT_TRUE(session->status().isConnected());
    EXPECT_EQ(firstText(run(*session, QStringLiteral("SELECT 2"))), "2");

    EXPECT_EQ(PostgresSession::connectionCount(), opened);
    EXPECT_EQ(loginsLogged(config.applicationName), 1); // the session's own login only

    // After the session closed, its key names nothing: a cancel is a no-op.
    await(session->disconnect());
    EXPECT_TRUE(await(session->cancelCurrentQuery()).ok());
}

// A result naming a type the session has not read yet (a table's row type) makes it read that
// type first. Inside the user's transaction a failed reading (here: a lock timeout the user set)
// leaves that transaction and its work as they were.
TEST(PostgresSession, ATypeReadingNeverBreaksTheUsersTransaction) {
    REQUIRE_SERVER();
    auto admin = connectedSession();
    const QString schema = uniqueName(QStringLiteral("types"));
    run(*admin, QStringLiteral("CREATE SCHEMA %1").arg(schema));
    run(*admin, QStringLiteral("CREATE TABLE %1.kept (id int)").arg(schema));
    run(*admin, QStringLiteral("CREATE TABLE %1.shaped (a int)").arg(schema));
    run(*admin, QStringLiteral("INSERT INTO %1.shaped VALUES (1)").arg(schema));
    auto session = connectedSession();
    run(*session, QStringLiteral("BEGIN"));
    run(*session, QStringLiteral("INSERT INTO %1.kept VALUES (7)").arg(schema));
    run(*session, QStringLiteral("SET LOCAL lock_timeout = '100ms'"));
    // The type reading joins pg_range: held by another session, it cannot be read in time.
    auto locker = connectedSession();
    run(*locker, QStringLiteral("BEGIN"));
    run(*locker, QStringLiteral("LOCK TABLE pg_catalog.pg_range IN ACCESS EXCLUSIVE MODE"));
    const auto shaped =
        await(session->execute(QStringLiteral("SELECT s FROM %1.shaped s").arg(schema)));
    run(*locker, QStringLiteral("ROLLBACK"));
    EXPECT_TRUE(shaped.ok()) << qPrintable(shaped.ok() ? QString()
                                                       : shaped.error().userDescription());
    EXPECT_EQ(session->transactionState(), TransactionState::inTransaction);
    run(*session, QStringLiteral("COMMIT"));
    EXPECT_EQ(firstText(run(*admin, QStringLiteral("SELECT count(*) FROM %1.kept").arg(schema))),
              QStringLiteral("1"));
    run(*admin, QStringLiteral("DROP SCHEMA %1 CASCADE").arg(schema));
}

// A statement whose result names a type not read yet is described, waits for the type's reading,
// then runs. A cancel that lands on the reading is the statement's: it does not run after it.
TEST(PostgresSession, ACancelDuringATypeReadingEndsTheStatement) {
    REQUIRE_SERVER();
    auto admin = connectedSession();
    const QString schema = uniqueName(QStringLiteral("cancel"));
    run(*admin, QStringLiteral("CREATE SCHEMA %1").arg(schema));
    run(*admin, QStringLiteral("CREATE TABLE %1.shaped (a int)").arg(schema));
    run(*admin, QStringLiteral("INSERT INTO %1.shaped VALUES (1)").arg(schema));
    auto session = connectedSession();
    // The type reading joins pg_range: held by another session, the reading waits.
    auto locker = connectedSession();
    run(*locker, QStringLiteral("BEGIN"));
    run(*locker, QStringLiteral("LOCK TABLE pg_catalog.pg_range IN ACCESS EXCLUSIVE MODE"));
    auto sleeping =
        session->execute(QStringLiteral("SELECT s, pg_sleep(10) FROM %1.shaped s").arg(schema));
    EXPECT_TRUE(waitUntilBackendRunsStatement(*admin, *session->backendPID(), "pg_range"));
    EXPECT_TRUE(await(session->cancelCurrentQuery()).ok());
    run(*locker, QStringLiteral("ROLLBACK"));
    const auto result = await(std::move(sleeping));
    ASSERT_FALSE(result.ok()) << "the statement ran after its cancel";
    EXPECT_EQ(result.error().sqlState(), QStringLiteral("57014"));
    EXPECT_EQ(firstText(run(*session, QStringLiteral("SELECT 3"))), "3");
    run(*admin, QStringLiteral("DROP SCHEMA %1 CASCADE").arg(schema));
}

// A cancel whose request comes only after a statement finished stays for the job's next statement,
// also when reading the types the finished statement's result names (a table's row type, not read
// at connect) comes in between: the reading neither spends the cancel nor is lost to it. The job
// ends at once with the cancel, and the type is known afterwards.
TEST(PostgresSession, ALateCancelIsNotSpentOnReadingTypes) {
    REQUIRE_SERVER();
    auto admin = connectedSession();
    const QString schema = uniqueName(QStringLiteral("late"));
    constexpr int tries = 60;
    run(*admin, QStringLiteral("CREATE SCHEMA %1").arg(schema));
    run(*admin,
        QStringLiteral("DO $$BEGIN FOR i IN 0..%2 LOOP "
                       "EXECUTE format('CREATE TABLE %1.t%s (a int)', i); "
                       "EXECUTE format('INSERT INTO %1.t%s VALUES (1)', i); END LOOP; END$$")
            .arg(schema)
            .arg(tries - 1));
    auto session = connectedSession();
    for (int i = 0; i < tries; ++i) {
        const QString table = QStringLiteral("%1.t%2").arg(schema).arg(i);
        QElapsedTimer timer;
        timer.start();
        // The update skips its description (it is not a read), so its row type is read after it.
        auto job = session->runExclusive([table](PostgresSession::ExclusiveUnit& unit) {
            auto updated =
                unit.execute(QStringLiteral("UPDATE %1 t SET a = a RETURNING t").arg(table));
            if (!updated)
                return SessionResult<Done>(updated.error());
            auto slept = unit.execute(QStringLiteral("SELECT pg_sleep(10)"));
            if (!slept)
                return SessionResult<Done>(slept.error());
            return SessionResult<Done>(Done{});
        });
        std::this_thread::sleep_for(std::chrono::microseconds((i % 20) * 50));
        EXPECT_TRUE(await(session->cancelCurrentQuery()).ok());
        const auto result = await(std::move(job));
        ASSERT_FALSE(result.ok()) << "try " << i << ": the job ran on after its cancel";
        ASSERT_EQ(result.error().sqlState(), QStringLiteral("57014"))
            << qPrintable(result.error().userDescription());
        ASSERT_LT(timer.elapsed(), 5000) << "try " << i;
        const QueryResult read = run(*session, QStringLiteral("SELECT t FROM %1 t").arg(table));
        ASSERT_EQ(read.columns.size(), 1);
        EXPECT_EQ(read.columns[0].kind, PGTypeKind::composite)
            << "try " << i << ": the row type stayed unread";
        ASSERT_EQ(session->transactionState(), TransactionState::idle);
    }
    run(*admin, QStringLiteral("DROP SCHEMA %1 CASCADE").arg(schema));
}

// Disconnecting or destroying a session while its statement runs asks the server to stop it
// before the link closes: the backend does not run it on to its end (holding its locks), and the
// request has gone out by the time the session is closed.
TEST(PostgresSession, ClosingWhileAStatementRunsStopsItOnTheServer) {
    REQUIRE_SERVER();
    auto observer = connectedSession();
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "disconnected");
        auto session = connectedSession();
        const qint64 pid = session->backendPID().value_or(0);
        auto sleeping = session->execute(QStringLiteral("SELECT pg_sleep(30)"));
        ASSERT_TRUE(waitUntilBackendRunsStatement(*observer, pid, "pg_sleep"));
        if (destroy)
            session.reset();
        else
            await(session->disconnect());
        EXPECT_FALSE(await(std::move(sleeping)).ok());
        const auto backendGone = [&] {
            return run(*observer,
                       QStringLiteral("SELECT 1 FROM pg_stat_activity WHERE pid = $1::int"),
                       {QString::number(pid)})
                .rows.isEmpty();
        };
        EXPECT_TRUE(waitUntil(backendGone, 5000)) << "the backend still runs the statement";
    }
}

// The server drops a cancel request that reaches the backend while it waits for the client: before
// the statement arrived, or between its Describe and its Execute. Asked at any moment while a
// statement is in flight, the cancel still ends it; asked while nothing runs, it ends nothing
// later.
TEST(PostgresSession, ACancelAskedWhileAStatementIsInFlightIsNeverLost) {
    REQUIRE_SERVER();
    auto session = connectedSession();
    for (int i = 0; i < 100; ++i) {
        auto sleeping = session->execute(QStringLiteral("SELECT pg_sleep(10)"));
        std::this_thread::sleep_for(std::chrono::microseconds((i % 25) * 40));
        EXPECT_TRUE(await(session->cancelCurrentQuery()).ok());
        const auto result = await(std::move(sleeping));
        ASSERT_FALSE(result.ok()) << "the cancel of try " << i << " was lost";
        ASSERT_EQ(result.error().sqlState(), QStringLiteral("57014"))
            << qPrintable(result.error().userDescription());
        if (i % 10 == 0) {
            EXPECT_TRUE(await(session->cancelCurrentQuery()).ok()); // nothing runs
            EXPECT_EQ(firstText(run(*session, QStringLiteral("SELECT %1").arg(i))),
                      QString::number(i));
        }
    }
    EXPECT_TRUE(session->status().isConnected());
}

// getaddrinfo cannot be interrupted. With a lookup that stalls for twenty seconds (preloaded into
// a child process), disconnecting or destroying the session must still return well before the
// lookup ends, and the connect timeout (two seconds) covers the lookup.
TEST(PostgresSession, StalledNameLookupHoldsNothing) {
    const QByteArray stalledHost = "db.stalled.test";
    if (qEnvironmentVariable("VORN_STALLED_LOOKUP_CHILD") == QLatin1String("1")) {
        ASSERT_TRUE(dlsym(RTLD_DEFAULT, "vornStallingResolverLoaded"))
            << "the stalling resolver is not preloaded";
        ConnectionConfig config;
        config.host = QString::fromLatin1(stalledHost);
        config.port = 5432;
        config.username = QStringLiteral("vorn");
        config.sslMode = SSLMode::disable;
        config.connectTimeoutSeconds = 2;
        QElapsedTimer timer;

        // Disconnect overtakes the lookup.
        PostgresSession session(config, QStringLiteral("secret"));
        auto connecting = session.connect();
        ASSERT_TRUE(waitUntil([&] { return session.status() == ConnectionStatus::connecting(); }));
        QThread::msleep(50); // the lookup is under way
        timer.start();
        await(session.disconnect());
        EXPECT_LT(timer.elapsed(), 2000);
        auto connected = await(std::move(connecting));
        ASSERT_FALSE(connected.ok());
        EXPECT_EQ(connected.error().userDescription(),
                  QStringLiteral("The connection attempt was cancelled."));
        EXPECT_EQ(session.status(), ConnectionStatus::disconnected());

        // So does destruction.
        auto doomed = std::make_unique<PostgresSession>(config, QStringLiteral("secret"));
        auto abandoned = doomed->connect();
        ASSERT_TRUE(waitUntil([&] { return doomed->status() == ConnectionStatus::connecting(); }));
        QThread::msleep(50);
        timer.restart();
        doomed.reset();
        EXPECT_LT(timer.elapsed(), 2000);
        EXPECT_FALSE(await(std::move(abandoned)).ok());

        // Left alone, the attempt ends at the connect timeout, not when the lookup gives up.
        PostgresSession patient(config, QStringLiteral("secret"));
        timer.restart();
        auto timedOut = await(patient.connect());
        EXPECT_LT(timer.elapsed(), 10000);
        EXPECT_GE(timer.elapsed(), 1900);
        ASSERT_FALSE(timedOut.ok());
        EXPECT_TRUE(timedOut.error().userDescription().contains(QStringLiteral("timeout expired")))
            << qPrintable(timedOut.error().userDescription());
        return;
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VORN_STALLED_LOOKUP_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("VORN_STALL_RESOLVER_HOST"), QString::fromLatin1(stalledHost));
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(VORN_STALLING_RESOLVER));
    // A sanitizer runtime wants to come first; the preloaded resolver does not mind.
    env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) +
                                                   QStringLiteral(":verify_asan_link_order=0"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=PostgresSession.StalledNameLookupHoldsNothing")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

// Connect leaves out row types (every table has one, and an array of it); a result that names
// one, directly, as an array element or under a domain, reads it first and shows it as if the
// type map had always held it: its name as the catalog gives it and its kind.
TEST(PostgresSession, RowTypesAreReadWhenAResultNamesThem) {
    REQUIRE_SERVER();
    auto admin = connectedSession();
    const QString schema = uniqueName(QStringLiteral("rt")) + QStringLiteral(" \"ü\"");
    const QString s = QLatin1Char('"') + QString(schema).replace("\"", "\"\"") + QLatin1Char('"');
    for (const QString& sql : {
             QStringLiteral("CREATE SCHEMA %1"),
             QStringLiteral("CREATE TABLE %1.tt (a int, b text)"),
             QStringLiteral("CREATE TYPE %1.pair AS (x int, y int)"),
             QStringLiteral("CREATE DOMAIN %1.d AS %1.tt"),
             QStringLiteral("CREATE TABLE %1.holder (p %1.pair, rows %1.tt[], v %1.d)"),
             QStringLiteral("INSERT INTO %1.holder VALUES (ROW(1, 2), "
                            "ARRAY[ROW(1, 'x')::%1.tt], ROW(2, 'y'))"),
         })
        run(*admin, sql.arg(s));

    const QString select =
        QStringLiteral("SELECT h.p, h.rows, h.v, h, h.rows[1] FROM %1.holder h").arg(s);
    // The server's own names and texts of those columns; a domain's values are described as of
    // its base type, the domain is what the catalog gives a table's column.
    const QueryResult expected = run(
        *admin, QStringLiteral("SELECT t.typname::text, n.nspname::text, r.shown, r.type::int8 "
                               "FROM %1.holder h, unnest(ARRAY[pg_typeof(h.p), "
                               "pg_typeof(h.rows), pg_typeof(h.v), pg_typeof(h), "
                               "pg_typeof(h.rows[1])]::oid[], ARRAY[h.p::text, h.rows::text, "
                               "h.v::text, h::text, h.rows[1]::text]) "
                               "WITH ORDINALITY AS r(type, shown, n) "
                               "JOIN pg_type t ON t.oid = (SELECT CASE d.typtype WHEN 'd' THEN "
                               "d.typbasetype ELSE d.oid END FROM pg_type d WHERE d.oid = r.type) "
                               "JOIN pg_namespace n ON n.oid = t.typnamespace ORDER BY r.n")
                    .arg(s));
    ASSERT_EQ(expected.rows.size(), 5);
    const PGTypeKind kinds[] = {PGTypeKind::composite, PGTypeKind::array, PGTypeKind::composite,
                                PGTypeKind::composite, PGTypeKind::composite};

    auto session = connectedSession();
    const QueryResult result = run(*session, select);
    ASSERT_EQ(result.columns.size(), 5);
    ASSERT_EQ(result.rows.size(), 1);
    EXPECT_NE(session->typeMap().find(result.columns[4].typeOID), nullptr);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const QList<PGValue>& e = expected.rows[i].values;
        EXPECT_EQ(result.columns[i].typeName, e[1].displayText() + u'.' + e[0].displayText());
        EXPECT_EQ(result.columns[i].kind, kinds[i]);
        EXPECT_EQ(result.rows[0].values[i].displayText(), e[2].displayText());
    }

    // Asked for by OID (a table's columns), a fresh session's map holds them just the same.
    auto other = connectedSession();
    const quint32 rowType = result.columns[4].typeOID;
    EXPECT_EQ(other->typeMap().find(rowType), nullptr);
    QList<quint32> oids;
    for (const ResultRow& row : expected.rows)
        oids << quint32(row.values[3].toInt().value_or(0));
    const PGTypeMap covering = await(other->typeMapCovering(oids));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(covering.kind(oids[i]), kinds[i]) << i;
    EXPECT_EQ(other->typeMap().name(rowType), result.columns[4].typeName);

    run(*admin, QStringLiteral("DROP SCHEMA %1 CASCADE").arg(s));
}
