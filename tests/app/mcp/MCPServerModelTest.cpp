/*
 * Tests MCPServerModel, which owns a workspace's MCP endpoint: a read-only side session, a random
 * bearer token and a loopback listener. They run against a real PostgreSQL test server and, when
 * configured, an SSH server. Each test gives its endpoint's backends a unique application name, so
 * pg_stat_activity counts only its own side session. Listening ports are compared before and after
 * to show that no listener or tunnel is left. enable and teardown are coroutines awaited on the
 * test thread, and turnOff always sets the torn-down flag before awaiting teardown.
 */
#include "app/mcp/MCPServerModel.h"
#include "app/workspace/AppSettings.h"
#include "support/BackendWait.h"
#include "support/SSHTestServer.h"
#include "support/WorkspaceTestSupport.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>

#include <algorithm>

using namespace vorn;
using namespace vorn::test;

namespace {

class MCPServerModelTest : public WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        // The name set next is a fresh UUID in its 32-hex-digit form, so backend counts are never
        // mixed with other tests' or earlier runs' backends.
        VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
        // The backends of this test, told apart from every other test's by the name.
        config.applicationName =
            QStringLiteral("vorn-mcp-") + QUuid::createUuid().toString(QUuid::Id128);
    }

    // Tests that need the endpoint set this to true; MasterSwitchOffOpensNothing never sets it and
    // expects enable to refuse.
    static void setMaster(bool on) { QSettings().setValue(AppSettings::mcpMasterEnabledKey, on); }

    // The server's backends for this test's profile.
    int backends() {
        // Counted through the separate admin session, so the count does not include the session
        // doing the counting.
        return firstText(run(*admin,
                             QStringLiteral("SELECT count(*) FROM pg_stat_activity "
                                            "WHERE application_name = $1"),
                             {config.applicationName}))
            .toInt();
    }
    // Polls, because backends can stay listed for a moment after teardown has returned.
    bool backendsEnd(int expected = 0) {
        return waitUntil([&] { return backends() == expected; });
    }

    // TurningOffDuringAnEnableLeavesNothingOpen calls this while an enable is still pending.
    static void turnOff(MCPServerModel& server) {
        server.setTornDown(true);
        await(server.teardown());
    }

    ConnectionConfig config = postgresTestConfig();
    // The admin session only observes and creates or drops tables; it never goes through the
    // endpoint.
    std::unique_ptr<PostgresSession> admin = adminSession();
};

ConnectionConfig overSSH(ConnectionConfig config) {
    config.host = QStringLiteral("127.0.0.1"); // as the SSH server reaches the database
    config.ssh = sshConfig(SSHAuthMethod::privateKey, "VORN_TEST_SSH_KEY_ED25519");
    return config;
}

} // namespace

TEST_F(MCPServerModelTest, MasterSwitchOffOpensNothing) {
    MCPServerModel* server = MCPServerModel::of(*workspace(config));
    // Snapshots of the Postgres session count and the listening ports: with the master switch off,
    // enable must open neither.
    const qint64 sessions = PostgresSession::connectionCount();
    const QSet<quint16> ports = listeningPorts();
    await(server->enable());
    EXPECT_EQ(server->lastError(), MCPServerModel::masterSwitchOffText);
    EXPECT_FALSE(server->isEnabled());
    EXPECT_FALSE(server->isEnabling());
    EXPECT_EQ(PostgresSession::connectionCount(), sessions);
    EXPECT_EQ(listeningPorts(), ports);

    // A failure stays visible across a teardown.
    turnOff(*server);
    // turnOff does not clear lastError.
    EXPECT_EQ(server->lastError(), MCPServerModel::masterSwitchOffText);
}

TEST_F(MCPServerModelTest, EachEnableListensWithAFreshTokenUntilTornDown) {
    setMaster(true);
    WorkspaceModel* ws = workspace(config);
    // existing only looks the model up and never creates it; of creates it once and returns the
    // same object afterwards.
    EXPECT_FALSE(MCPServerModel::existing(*ws));
    MCPServerModel* server = MCPServerModel::of(*ws);
    EXPECT_EQ(MCPServerModel::existing(*ws), server);
    EXPECT_EQ(MCPServerModel::of(*ws), server);
    const QSet<quint16> ports = listeningPorts();
    // 43 URL-safe base64 characters without padding: 32 bytes are 256 bits, which need 43 six-bit
    // digits.
    const QRegularExpression tokenForm(QStringLiteral("^[A-Za-z0-9_-]{43}$"));

    QStringList tokens;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        await(server->enable());
        ASSERT_TRUE(server->isEnabled()) << qPrintable(server->lastError().value_or(""));
        ASSERT_TRUE(server->token() && server->port());
        EXPECT_TRUE(tokenForm.match(*server->token()).hasMatch()) << qPrintable(*server->token());
        tokens << *server->token();
        // Exactly one new listening port, and it is the one the model reports.
        EXPECT_EQ(listeningPorts() - ports, QSet<quint16>{*server->port()});
        // Exactly one backend, the side session; the workspace itself never connected in this
        // test.
        EXPECT_EQ(backends(), 1);
        // The side session reads but cannot write.
        EXPECT_EQ(firstText(run(*server->session(), QStringLiteral("SHOW transaction_read_only"))),
                  QStringLiteral("on"));

        turnOff(*server);
        EXPECT_FALSE(server->isEnabled());
        EXPECT_FALSE(server->token());
        EXPECT_FALSE(server->port());
        EXPECT_FALSE(server->session());
        // Teardown also resets the request count and the last activity time, so each enable starts
        // from zero.
        EXPECT_EQ(server->requestCount(), 0);
        EXPECT_FALSE(server->lastActivityAt());
        EXPECT_EQ(listeningPorts(), ports);
        EXPECT_TRUE(backendsEnd());
    }
    // Each enable draws a new token, so a token from an earlier round no longer applies.
    EXPECT_NE(tokens[0], tokens[1]);
}

TEST_F(MCPServerModelTest, TwoEnablesAtOnceOpenOneEndpoint) {
    setMaster(true);
    MCPServerModel* server = MCPServerModel::of(*workspace(config));
    const QSet<quint16> ports = listeningPorts();
    // The second enable starts before the first has finished, and they are awaited in reverse
    // order.
    auto first = server->enable();
    auto second = server->enable();
    await(std::move(second));
    await(std::move(first));
    ASSERT_TRUE(server->isEnabled());
    // One backend and one new port: the second enable opened nothing of its own.
    EXPECT_EQ(backends(), 1);
    EXPECT_EQ((listeningPorts() - ports).size(), 1);
}

TEST_F(MCPServerModelTest, TurningOffDuringAnEnableLeavesNothingOpen) {
    setMaster(true);
    struct Case {
        const char* name;
        bool ssh;
    };
    for (const Case c : {Case{"direct", false}, Case{"over SSH", true}}) {
        SCOPED_TRACE(c.name);
        // Without an SSH server the case is skipped, but the expectation fails when servers are
        // required.
        if (c.ssh && !env("VORN_TEST_SSH_PORT")) {
            EXPECT_FALSE(serversRequired()) << "the test sshd is needed";
            continue;
        }
        WorkspaceModel* ws = workspace(c.ssh ? overSSH(config) : config);
        ws->setKnownHostsFile(env("VORN_TEST_SSH_KNOWN_HOSTS"));
        MCPServerModel* server = MCPServerModel::of(*ws);
        const QSet<quint16> ports = listeningPorts();
        // Off while the side session connects, and once its backend is there (the enable has
        // then reached the read-only switch or the listener, or finished).
        for (const bool backendSeen : {false, true}) {
            SCOPED_TRACE(backendSeen);
            auto enabling = server->enable();
            ASSERT_TRUE(server->isEnabling());
            if (backendSeen) {
                // Waits until the side session's backend exists before turning off.
                ASSERT_TRUE(waitUntil([&] { return backends() == 1; }));
            }
            turnOff(*server);
            await(std::move(enabling));
            EXPECT_FALSE(server->isEnabled());
            EXPECT_FALSE(server->isEnabling());
            EXPECT_FALSE(server->session());
            // An enable stopped by a turn-off leaves no error text.
            EXPECT_FALSE(server->lastError());
            EXPECT_TRUE(backendsEnd());
            EXPECT_EQ(listeningPorts(), ports) << "a tunnel or a listener is still open";
        }
        // And it can be turned on again afterwards.
        await(server->enable());
        // After being interrupted twice, the model still enables normally.
        EXPECT_TRUE(server->isEnabled()) << qPrintable(server->lastError().value_or(""));
        turnOff(*server);
        EXPECT_EQ(listeningPorts(), ports);
    }
}

TEST_F(MCPServerModelTest, FailedSideSessionShowsTheWorkspacesText) {
    setMaster(true);
    struct Case {
        const char* name;
        bool ssh;
    };
    for (const Case c : {Case{"direct", false}, Case{"over SSH", true}}) {
        SCOPED_TRACE(c.name);
        if (c.ssh && !env("VORN_TEST_SSH_PORT")) {
            EXPECT_FALSE(serversRequired()) << "the test sshd is needed";
            continue;
        }
        // The workspace is made with the extra argument "wrong", so its side session fails, as the
        // next assertion checks.
        WorkspaceModel* ws = workspace(c.ssh ? overSSH(config) : config, QStringLiteral("wrong"));
        ws->setKnownHostsFile(env("VORN_TEST_SSH_KNOWN_HOSTS"));
        const QSet<quint16> ports = listeningPorts();
        // Makes a side session directly to get the exact error that enable should report.
        auto side = await(ws->makeSideSession());
        ASSERT_FALSE(side.ok());
        MCPServerModel* server = MCPServerModel::of(*ws);
        await(server->enable());
        EXPECT_FALSE(server->isEnabled());
        // enable shows exactly the workspace's description of that error.
        EXPECT_EQ(server->lastError(), WorkspaceModel::describe(side.error()));
        EXPECT_EQ(listeningPorts(), ports);
    }
}

TEST_F(MCPServerModelTest, NoSecureRandomBytesNoEndpoint) {
    setMaster(true);
    MCPServerModel* server = MCPServerModel::of(*workspace(config));
    // A random source that always fails, so no token can be made.
    server->setRandomSource([](std::span<unsigned char>) { return false; });
    const QSet<quint16> ports = listeningPorts();
    await(server->enable());
    EXPECT_FALSE(server->isEnabled());
    ASSERT_TRUE(server->lastError());
    EXPECT_TRUE(server->lastError()->contains(QLatin1String("secure random")));
    // Any side session opened before the failure is closed too.
    EXPECT_TRUE(backendsEnd());
    EXPECT_EQ(listeningPorts(), ports);
}

TEST(MCPServerModel, TokenIsURLSafeBase64WithoutPadding) {
    // 32 bytes of a repeated pattern: 42 characters of its digit, then the last 2 bits padded.
    const struct {
        // Each pattern is repeated over the 32 requested bytes. The 43 characters carry 258 bits,
        // so the last one holds the final 2 data bits and 4 zero bits, and no '=' is appended.
        QByteArray pattern;
        QString token;
    } cases[] = {
        {QByteArray("\xff"), QString(42, u'_') + u'8'},
        {QByteArray("\xfb\xef\xbe"), QString(42, u'-') + u'8'},
        {QByteArray(1, '\0'), QString(43, u'A')},
    };
    for (const auto& c : cases) {
        const auto token = MCPServerModel::makeToken([&](std::span<unsigned char> bytes) {
            // Fills cyclically: with a three-byte pattern, bytes 0, 3, 6 and so on get the
            // pattern's first byte.
            for (std::size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = static_cast<unsigned char>(c.pattern[qsizetype(i) % c.pattern.size()]);
            return true;
        });
        EXPECT_EQ(token, c.token);
    }
    // A failing source yields no token at all, not a partial one.
    EXPECT_FALSE(MCPServerModel::makeToken([](std::span<unsigned char>) { return false; }));
    // Two draws from the system source differ.
    EXPECT_NE(MCPServerModel::makeToken(MCPServerModel::systemRandom),
              MCPServerModel::makeToken(MCPServerModel::systemRandom));
}

TEST_F(MCPServerModelTest, DisconnectTearsTheEndpointDownWhileTheSessionIsStillOpen) {
    setMaster(true);
    WorkspaceModel* ws = workspace(config);
    await(ws->connectAndLoad());
    ASSERT_TRUE(ws->status().isConnected()) << qPrintable(ws->lastError().value_or(""));
    MCPServerModel* server = MCPServerModel::of(*ws);
    await(server->enable());
    ASSERT_TRUE(server->isEnabled());
    const quint16 port = *server->port();
    // The workspace's own session and the endpoint's side session.
    EXPECT_TRUE(waitUntil([&] { return backends() == 2; })) << "the workspace's and the endpoint's";

    std::optional<bool> mainSessionOpenAtTeardown;
    const auto watching = QObject::connect(server, &MCPServerModel::changed, [&] {
        // Records the main session's state at the first change that shows the endpoint off. true
        // therefore means the endpoint went down before the main session closed.
        if (!server->isEnabled() && !mainSessionOpenAtTeardown)
            mainSessionOpenAtTeardown = ws->session()->status().isConnected();
    });
    await(ws->disconnect());
    // The watcher is removed so that later changes cannot touch the locals it captured.
    QObject::disconnect(watching);
    EXPECT_EQ(mainSessionOpenAtTeardown, true);
    EXPECT_TRUE(server->isTornDown());
    EXPECT_FALSE(listeningPorts().contains(port));
    EXPECT_TRUE(backendsEnd());
}

// Needs node on PATH and the MCP SDK under tests/node_modules. It fails when servers are required
// and otherwise skips the test.
#define REQUIRE_SDK_CLIENT(node, tests)                                                            \
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));                   \
    const QString tests = QStringLiteral(VORN_SOURCE_DIR "/tests");                                \
    if (node.isEmpty() ||                                                                          \
        !QDir(tests).exists(QStringLiteral("node_modules/@modelcontextprotocol/sdk"))) {           \
        if (serversRequired())                                                                     \
            FAIL()                                                                                 \
                << "node and tests/node_modules are needed (scripts/setup --test installs them)";  \
        GTEST_SKIP() << "needs node and tests/node_modules: run scripts/setup --test";             \
    }

// An agent built on the official MCP TypeScript SDK lists the tools and calls each one.
TEST_F(MCPServerModelTest, OfficialSDKClientCallsEveryTool) {
    REQUIRE_SDK_CLIENT(node, tests);
    setMaster(true);
    // A random 8-character suffix keeps the table name apart from other runs; the schema tool's
    // output is expected to name it.
    const QString table =
        QStringLiteral("mcp_sdk_%1").arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
    run(*admin, QStringLiteral("CREATE TABLE %1 (id int PRIMARY KEY, label text)").arg(table));
    WorkspaceModel* ws = workspace(config);
    await(ws->connectAndLoad());
    // Waits up to 30 s for the workspace's completion schema before the endpoint is enabled.
    ASSERT_TRUE(waitUntil([&] { return ws->completionSchema().has_value(); }, 30000));
    MCPServerModel* server = MCPServerModel::of(*ws);
    await(server->enable());
    ASSERT_TRUE(server->isEnabled()) << qPrintable(server->lastError().value_or(""));
    // The side backend's PID, which every session log entry below must carry.
    const qint64 sidePID = *server->session()->backendPID();

    const QString select = QStringLiteral("SELECT label FROM %1").arg(table);
    // The query asks for 1500 rows, which the checks below expect cut to 1000 and marked
    // truncated.
    const QJsonArray calls{
        QJsonObject{{"name", "schema"}, {"arguments", QJsonObject{{"schema", "public"}}}},
        QJsonObject{
            {"name", "query"},
            {"arguments", QJsonObject{{"sql", "SELECT g FROM generate_series(1, 1500) g"}}}},
        QJsonObject{{"name", "explain"}, {"arguments", QJsonObject{{"sql", select}}}},
    };
    QProcess client;
    // The script gets the port, the token and the calls as compact JSON; it writes server info,
    // tool names and call results as one JSON object to stdout.
    client.start(node, {tests + QStringLiteral("/mcp/sdk-client.mjs"),
                        QString::number(*server->port()), *server->token(),
                        QString::fromUtf8(QJsonDocument(calls).toJson(QJsonDocument::Compact))});
    // The event loop keeps running: every call is recorded on this thread.
    ASSERT_TRUE(waitUntil([&] { return client.state() == QProcess::NotRunning; }, 60000));
    ASSERT_EQ(client.exitCode(), 0) << client.readAllStandardError().toStdString();
    const QJsonObject out = QJsonDocument::fromJson(client.readAllStandardOutput()).object();
    // The table is dropped before the checks below, so failing expectations do not leave it
    // behind.
    run(*admin, QStringLiteral("DROP TABLE %1").arg(table));

    const QJsonObject serverInfo = out["server"].toObject();
    EXPECT_EQ(serverInfo["name"].toString(), MCPServerModel::serverName);
    EXPECT_EQ(serverInfo["version"].toString(), MCPServerModel::serverVersion);
    EXPECT_EQ(out["tools"].toArray(), (QJsonArray{"schema", "query", "explain"}));
    const QJsonArray results = out["calls"].toArray();
    ASSERT_EQ(results.size(), 3);
    const auto text = [&](int i) { return results[i].toObject()["text"].toString(); };
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(results[i].toObject()["isError"].toBool()) << qPrintable(text(i));
    EXPECT_TRUE(text(0).contains(table));
    const QJsonObject rows = QJsonDocument::fromJson(text(1).toUtf8()).object();
    EXPECT_EQ(rows["rows"].toArray().size(), 1000);
    EXPECT_TRUE(rows["truncated"].toBool());
    const QJsonArray plans = QJsonDocument::fromJson(text(2).toUtf8()).array();
    ASSERT_FALSE(plans.isEmpty()) << qPrintable(text(2));
    // The explain tool returns the JSON plan array; a plain scan of the new table has Seq Scan as
    // its root node.
    EXPECT_EQ(plans[0].toObject()["Plan"].toObject()["Node Type"].toString(),
              QStringLiteral("Seq Scan"));

    // Every call is in the session log, from the side backend, and counted.
    const QList<SessionLogEntry>& log = ws->sessionLog().entries();
    // Exactly three entries: only the three tool calls are logged.
    ASSERT_EQ(log.size(), 3);
    for (const SessionLogEntry& entry : log) {
        EXPECT_EQ(entry.source, SessionLogEntry::Source::mcp);
        EXPECT_EQ(entry.backendPID, sidePID);
        EXPECT_TRUE(entry.parameterSummary.isEmpty());
        EXPECT_FALSE(entry.error);
    }
    // The schema tool logs a descriptive SQL comment instead of the statements it runs.
    EXPECT_EQ(log[0].statement, QStringLiteral("-- MCP schema tool (schema: public)"));
    // affectedRows records the 1000 rows returned, not the 1500 the query produced.
    EXPECT_EQ(log[1].affectedRows, 1000);
    EXPECT_TRUE(log[2].statement.startsWith(QLatin1String("EXPLAIN (")));
    // The count covers tool calls only, so it is 3.
    EXPECT_EQ(server->requestCount(), 3);
    EXPECT_TRUE(server->lastActivityAt());
}

// Many agents at once, each an SDK client with its own transport (one node process runs them
// all, so the machine's cores go to the endpoint, not to starting node a hundred times):
// connections are not the limit, every one gets its answer (tool calls themselves run one after
// the other).
TEST_F(MCPServerModelTest, HundredParallelSDKClientsAllGetTheirAnswer) {
    REQUIRE_SDK_CLIENT(node, tests);
    setMaster(true);
    WorkspaceModel* ws = workspace(config);
    await(ws->connectAndLoad());
    MCPServerModel* server = MCPServerModel::of(*ws);
    await(server->enable());
    ASSERT_TRUE(server->isEnabled()) << qPrintable(server->lastError().value_or(""));

    // One node process runs all 100 clients, each with its own transport.
    constexpr int clients = 100;
    QProcess agents;
    agents.start(node,
                 {tests + QStringLiteral("/mcp/sdk-clients.mjs"), QString::number(*server->port()),
                  *server->token(), QString::number(clients)});
    // Up to 300 s, because the tool calls themselves run one after another.
    ASSERT_TRUE(waitUntil([&] { return agents.state() == QProcess::NotRunning; }, 300000));
    ASSERT_EQ(agents.exitCode(), 0) << agents.readAllStandardError().toStdString();
    const QJsonArray answers =
        QJsonDocument::fromJson(agents.readAllStandardOutput()).object()["answers"].toArray();
    ASSERT_EQ(answers.size(), clients);
    int answered = 0;
    for (int i = 0; i < clients; ++i) {
        const QJsonObject answer = answers[i].toObject();
        // An answer counts only if it has no error flag and contains "[[i]]" for its own index i,
        // so answers that reach the wrong client are caught.
        if (!answer["isError"].toBool() &&
            answer["text"].toString().contains(QStringLiteral("[[%1]]").arg(i)))
            ++answered;
        else
            ADD_FAILURE() << i << ": " << answer["text"].toString().toStdString();
    }
    EXPECT_EQ(answered, clients);
    // One counted request per client.
    EXPECT_EQ(server->requestCount(), clients);
}

// The side session's link is lost (here its backend is terminated): the endpoint does not stay
// on answering "Not connected." to every call, it goes off and says why.
TEST_F(MCPServerModelTest, LostSideSessionTurnsTheEndpointOffAndSaysSo) {
    setMaster(true);
    WorkspaceModel* ws = workspace(config);
    await(ws->connectAndLoad());
    MCPServerModel* server = MCPServerModel::of(*ws);
    await(server->enable());
    ASSERT_TRUE(server->isEnabled()) << qPrintable(server->lastError().value_or(""));
    const qint64 side = *server->session()->backendPID();
    // Ends the side backend from outside, as a lost link would.
    run(*admin, QStringLiteral("SELECT pg_terminate_backend(%1)").arg(side));
    ASSERT_TRUE(waitUntil([&] { return !server->isEnabled(); }));
    // The model turns itself off with the session-lost text and drops its port.
    EXPECT_EQ(server->lastError(), MCPServerModel::sessionLostText);
    EXPECT_FALSE(server->port());

    // It can be turned on again, with a new side session.
    await(server->enable());
    ASSERT_TRUE(server->isEnabled()) << qPrintable(server->lastError().value_or(""));
    // The new enable gets a new side backend.
    EXPECT_NE(server->session()->backendPID(), side);
    EXPECT_FALSE(server->lastError());
}

// Turning the endpoint off (as the workspace's disconnect does) cancels the statement its side
// backend is running, instead of leaving it to run until its timeout.
TEST_F(MCPServerModelTest, TurningOffCancelsTheRunningStatement) {
    setMaster(true);
    WorkspaceModel* ws = workspace(config);
    await(ws->connectAndLoad());
    MCPServerModel* server = MCPServerModel::of(*ws);
    // The first limit, 60000, keeps the statement timeout from ending the 60 s sleep before the 30
    // s bound below.
    server->setToolLimits({60000, 1000});
    await(server->enable());
    ASSERT_TRUE(server->isEnabled()) << qPrintable(server->lastError().value_or(""));
    const qint64 side = *server->session()->backendPID();

    QTcpSocket agent;
    agent.connectToHost(QStringLiteral("127.0.0.1"), *server->port());
    ASSERT_TRUE(agent.waitForConnected(3000));
    // A tools/call that sleeps 60 s. It is sent over a bare socket, and its answer is never read.
    const QByteArray body =
        R"x({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"query",)x"
        R"x("arguments":{"sql":"SELECT pg_sleep(60)"}}})x";
    agent.write("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(*server->port()) +
                "\r\nAuthorization: Bearer " + server->token()->toUtf8() +
                "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    agent.flush();
    // Waits until the side backend is running pg_sleep, so the turn-off lands in the middle of the
    // statement.
    ASSERT_TRUE(waitUntilBackendRunsStatement(*admin, side, QStringLiteral("pg_sleep")));

    QElapsedTimer clock;
    clock.start();
    turnOff(*server);
    // The number of active statements for the side PID as text; it becomes "0" once the statement
    // ends or the backend is gone.
    const auto sleeping = [&] {
        return firstText(run(*admin, QStringLiteral("SELECT count(*) FROM pg_stat_activity "
                                                    "WHERE pid = %1 AND state = 'active'")
                                         .arg(side)));
    };
    // Half the sleep and the statement timeout: only the cancel ends it this soon, however busy
    // the machine.
    EXPECT_TRUE(waitUntil([&] { return sleeping() == QStringLiteral("0"); }, 30000));
    // Ending well under 30 s means the statement was cancelled rather than left to finish.
    EXPECT_LT(clock.elapsed(), 30000);
}
