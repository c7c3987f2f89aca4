/*
 * Checks that PostgresSession connections ignore libpq's environment variables, service files and
 * password files. The test reruns its own binary as a child, with a hostile environment set before
 * the process starts; in the child, the VORN_HOSTILE_ENV_CHILD marker routes the test to
 * childChecks. childChecks connects over TCP and over the Unix socket and compares server settings
 * with the defaults the parent read. It then points a passwordless profile at RecordingServer, a
 * loopback thread that asks for a cleartext password and records the start-up parameters and
 * whatever the client sends after that.
 */
#include "SessionTestSupport.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace vorn;
using namespace vorn::test;

namespace {

// A loopback listener that speaks just enough of the protocol to ask one client for a cleartext
// password, and records what that client sent: its start-up packet and everything after the
// request.
class RecordingServer {
public:
    // The zeroed address leaves the port at 0, so the kernel picks a free loopback port and
    // getsockname reports it. If any step fails, port stays 0 and no thread starts, which the test
    // turns into a failed assertion.
    RecordingServer() : listener_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 1) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // Joins first, so the serving thread has stopped using the listener before it is closed.
    ~RecordingServer() {
        finish();
        close(listener_);
    }

    // Waits until the client is done; the records are complete after this.
    void finish() {
        // joinable is false when construction failed or finish already ran, so a second call does
        // nothing.
        if (thread_.joinable())
            thread_.join();
    }

    int port = 0;
    QMap<QByteArray, QByteArray> startup; // the start-up packet's parameters
    QByteArray afterRequest;              // what came after the password request

private:
    // Keeps reading until size bytes have arrived, so a packet split across reads still comes in
    // whole. It returns false if one wait passes 10 seconds or the peer closes or fails.
    static bool readExactly(int fd, char* into, int size) {
        while (size > 0) {
            pollfd ready{fd, POLLIN, 0};
            if (poll(&ready, 1, 10000) <= 0)
                return false;
            const auto got = read(fd, into, size_t(size));
            if (got <= 0)
                return false;
            into += got;
            size -= int(got);
        }
        return true;
    }

    // Serves one client only: waits up to 20 seconds for it to connect, then returns with nothing
    // recorded if none comes.
    void serve() {
        pollfd waiting{listener_, POLLIN, 0};
        if (poll(&waiting, 1, 20000) <= 0)
            return;
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        // The start-up packet opens with a four-byte big-endian length that counts itself, so the
        // rest is that length minus four. Of the rest, the first four bytes are the protocol
        // version, followed by NUL-terminated name and value pairs.
        quint32 length = 0;
        if (readExactly(client, reinterpret_cast<char*>(&length), 4)) {
            QByteArray packet(int(ntohl(length)) - 4, '\0');
            if (packet.size() > 4 && readExactly(client, packet.data(), int(packet.size()))) {
                // Splitting on NUL gives alternating names and values. For user\0bob\0\0 the
                // fields are user, bob and two empty pieces: one pair is stored, and the empty
                // name that closes the list is skipped.
                const QList<QByteArray> fields = packet.mid(4).split('\0');
                for (qsizetype i = 0; i + 1 < fields.size(); i += 2)
                    if (!fields[i].isEmpty())
                        startup.insert(fields[i], fields[i + 1]);
                const char request[] = {'R', 0, 0, 0, 8, 0, 0, 0, 3}; // cleartext password
                [[maybe_unused]] const auto sent = write(client, request, sizeof request);
                char buffer[512];
                // Everything sent after the request is kept until the client stays silent for 3
                // seconds or closes, so any password message would land in afterRequest.
                for (;;) {
                    pollfd ready{client, POLLIN, 0};
                    if (poll(&ready, 1, 3000) <= 0)
                        break;
                    const auto got = read(client, buffer, sizeof buffer);
                    if (got <= 0)
                        break;
                    afterRequest.append(buffer, got);
                }
            }
        }
        close(client);
    }

    int listener_;
    std::thread thread_;
};

// Renders the first row's columns as display text, writing NULL as <null> so that it is not
// mistaken for an empty string; returns an empty list when there is no row.
QList<QString> firstRow(DatabaseSession& session, const QString& sql) {
    QList<QString> values;
    const QueryResult result = run(session, sql);
    if (!result.rows.isEmpty())
        for (const PGValue& value : result.rows[0].values)
            values.append(value.isNull() ? QStringLiteral("<null>") : value.displayText());
    return values;
}

// Each column is something the hostile variables or service entry could change. The date literal
// is parsed and printed under the session's DateStyle, so a day-first style would give another
// result. inet_client_addr is NULL over a Unix socket, and COALESCE turns that into local.
const QString settingsSQL = QStringLiteral(
    "SELECT current_setting('TimeZone'), current_setting('DateStyle'), current_setting('geqo'), "
    "current_setting('search_path'), current_setting('application_name'), "
    "'01/02/2024'::date::text, current_user, current_database(), "
    "COALESCE(host(inet_client_addr()), 'local')");

void childChecks() {
    // As the program does at start.
    ConnectionSettings::clearLibpqEnvironment();
    // The server defaults the parent measured before the hostile variables were set.
    const QString timeZone = qEnvironmentVariable("VORN_EXPECT_TIMEZONE");
    const QString dateStyle = qEnvironmentVariable("VORN_EXPECT_DATESTYLE");
    const QString database = pgEnv("VORN_TEST_PG_DATABASE");
    const QString user = pgEnv("VORN_TEST_PG_USER");

    // Over TCP: the profile's address, and the server's own settings.
    {
        auto session = connectedSession();
        EXPECT_EQ(firstRow(*session, settingsSQL),
                  (QList<QString>{timeZone, dateStyle, "on", "\"$user\", public", "Vorn",
                                  "2024-01-02", user, database, "127.0.0.1"}));
    }
    // Over the Unix socket, where PGHOSTADDR would turn the connection into TCP.
    {
        // Only the host changes, to the socket directory, so the same row is expected apart from
        // the client address.
        ConnectionConfig config = postgresTestConfig();
        config.host = pgEnv("VORN_TEST_PG_SOCKET_DIR");
        auto session = connectedSession(config);
        EXPECT_EQ(firstRow(*session, settingsSQL),
                  (QList<QString>{timeZone, dateStyle, "on", "\"$user\", public", "Vorn",
                                  "2024-01-02", user, database, "local"}));
    }
    // A profile without a password sends none: not PGPASSWORD's, the service file's or the
    // password file's. The start-up packet carries only what the profile says.
    {
        RecordingServer server;
        // A port of 0 means the listener could not be set up.
        ASSERT_GT(server.port, 0);
        ConnectionConfig config;
        config.host = QStringLiteral("127.0.0.1");
        config.port = server.port;
        config.username = QStringLiteral("profile_user");
        config.database = QStringLiteral("profile_db");
        config.sslMode = SSLMode::disable;
        config.connectTimeoutSeconds = 10;
        PostgresSession session(config, std::nullopt);
        auto connected = await(session.connect());
        // Joins the server thread before its records are read, so startup and afterRequest are no
        // longer being written.
        server.finish();
        ASSERT_FALSE(connected.ok());
        EXPECT_EQ(connected.error().userDescription(),
                  QStringLiteral("The server requires a password and none was provided."));
        // hostile appears in each of the three planted passwords, so this catches any of them
        // being sent.
        EXPECT_FALSE(server.afterRequest.contains("hostile")) << server.afterRequest.constData();
        EXPECT_FALSE(server.afterRequest.startsWith('p')); // no password message at all
        EXPECT_EQ(server.startup.value("user"), "profile_user");
        EXPECT_EQ(server.startup.value("database"), "profile_db");
        EXPECT_EQ(server.startup.value("application_name"), "Vorn");
        EXPECT_EQ(server.startup.value("client_encoding"), "UTF8");
        // Trimmed first, so whitespace alone counts as no options; the -c settings from PGOPTIONS
        // or the service file would not pass.
        EXPECT_EQ(server.startup.value("options").trimmed(), "");
        for (const QByteArray name : {"datestyle", "timezone", "geqo"})
            EXPECT_FALSE(server.startup.contains(name)) << name.constData();
    }
}

} // namespace

// No environment variable, service file or password file changes where, as whom or how a
// profile connects, or what it sends. libpq reads the environment itself, so the hostile
// environment is set up in a child process from its start.
TEST(ConnectionEnvironment, HostileEnvironmentChangesNothing) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_SOCKET_DIR");
    if (qEnvironmentVariable("VORN_HOSTILE_ENV_CHILD") == QLatin1String("1")) {
        childChecks();
        return;
    }
    // The server's own defaults, read without the hostile environment.
    const QList<QString> defaults = firstRow(*connectedSession(), QStringLiteral("SHOW TimeZone")) +
                                    firstRow(*connectedSession(), QStringLiteral("SHOW DateStyle"));
    // Each SHOW gives one value, so two values mean both reads succeeded; the indexing below
    // relies on this.
    ASSERT_EQ(defaults.size(), 2);

    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    // The same service entry is written under two names: service.conf, named by PGSERVICEFILE, and
    // pg_service.conf inside the directory named by PGSYSCONFDIR. Either way of looking up the
    // service finds it.
    const QByteArray service = "[hostile]\nhostaddr=127.0.0.2\nport=1\nuser=postgres\n"
                               "password=hostile-service-password\noptions=-c geqo=off\n";
    for (const QString& name :
         {QStringLiteral("service.conf"), QStringLiteral("pg_service.conf")}) {
        QFile file(files.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(service);
    }
    QFile passwords(files.filePath(QStringLiteral("pgpass")));
    ASSERT_TRUE(passwords.open(QIODevice::WriteOnly));
    // The wildcard line matches any host, port, database and user. The file is closed and then
    // limited to its owner, since libpq ignores a password file that group or others can read.
    passwords.write("*:*:*:*:hostile-passfile-password\n");
    passwords.close();
    passwords.setPermissions(QFile::ReadOwner | QFile::WriteOwner);

    // Starts from the parent's environment, so the variables naming the test server are still
    // there, then adds the child marker and the two expected defaults.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VORN_HOSTILE_ENV_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("VORN_EXPECT_TIMEZONE"), defaults[0]);
    env.insert(QStringLiteral("VORN_EXPECT_DATESTYLE"), defaults[1]);
    const std::pair<const char*, QString> hostile[] = {
        {"PGTZ", QStringLiteral("Pacific/Chatham")},
        {"PGDATESTYLE", QStringLiteral("SQL, DMY")},
        {"PGGEQO", QStringLiteral("off")},
        {"PGOPTIONS", QStringLiteral("-c search_path=hostile")},
        {"PGHOSTADDR", QStringLiteral("127.0.0.2")},
        {"PGHOST", QStringLiteral("127.0.0.2")},
        {"PGPORT", QStringLiteral("1")},
        {"PGUSER", QStringLiteral("postgres")},
        {"PGDATABASE", QStringLiteral("postgres")},
        {"PGAPPNAME", QStringLiteral("hostile")},
        {"PGCLIENTENCODING", QStringLiteral("LATIN1")},
        {"PGPASSWORD", QStringLiteral("hostile-env-password")},
        {"PGSERVICE", QStringLiteral("hostile")},
        {"PGSERVICEFILE", files.filePath(QStringLiteral("service.conf"))},
        {"PGSYSCONFDIR", files.path()},
        {"PGPASSFILE", passwords.fileName()},
    };
    for (const auto& [name, value] : hostile)
        env.insert(QString::fromLatin1(name), value);

    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Runs this same binary filtered to this suite; with the marker set, the test takes the
    // childChecks branch there.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=ConnectionEnvironment.*")});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // An exit code of 0 would also result if the filter matched nothing, so the output must report
    // exactly one passed test.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}
