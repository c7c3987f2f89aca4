/*
 * Runs SSHTunnel against a live sshd whose port, users, keys and known_hosts files come from
 * VORN_TEST_SSH_* environment variables, relaying to a local EchoServer target. Where the result
 * is a verdict or a message, ssh or ssh-keygen is run on the same files, and the tunnel must match
 * what OpenSSH says. The helpers start and stop block on the tunnel's coroutines through
 * QCoro::waitFor, so every test runs straight through. Other tests check that each failure path
 * closes its socket only once and leaves no descriptor, listener or sshd process behind.
 * FailingPeers and SilentPeer supply the servers that fail in controlled ways.
 */
#include "ssh/SSHTunnel.h"

#include "TestSockets.h"
#include "ssh/KnownHosts.h"
#include "ssh/SSHPublicKey.h"
#include "support/QtPrinters.h"
#include "support/SSHTestServer.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <arpa/inet.h>
#include <csignal>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace vorn;
using namespace vorn::test;

namespace {

// Gives the path named by the variable, or an empty string when it is unset. The default variable
// names the known_hosts file that trusts the test server.
QString knownHosts(const char* variable = "VORN_TEST_SSH_KNOWN_HOSTS") {
    return env(variable).value_or(QString());
}

// Gives 0 when the variable is unset or is not a number, because toUInt returns 0 on failure.
quint16 sshdPort() {
    return quint16(env("VORN_TEST_SSH_PORT").value_or("0").toUInt());
}

// Awaits start() in a coroutine of its own and returns the result wrapped in an optional. start
// below dereferences it, which works because every path of this coroutine co_returns a value.
QCoro::Task<std::optional<Result<TunnelEndpoint, SSHError>>> started(SSHTunnel& tunnel) {
    auto result = co_await tunnel.start();
    co_return result;
}

// Blocks until the tunnel has started or failed.
Result<TunnelEndpoint, SSHError> start(SSHTunnel& tunnel) {
    return *QCoro::waitFor(started(tunnel));
}

// Blocks until stop completes. Tests call it on a tunnel that never started and more than once on
// the same tunnel.
void stop(SSHTunnel& tunnel) {
    QCoro::waitFor(tunnel.stop());
}

// The fingerprint of the server's Ed25519 host key, from the file sshd.sh wrote.
QString hostFingerprint() {
    // Reads host_ed25519.pub from the folder of the default known_hosts file. The first two
    // space-separated fields are the key type and the base64 key.
    QFile file(QFileInfo(knownHosts()).absolutePath() + "/host_ed25519.pub");
    // An unreadable file or an unparseable key gives an empty string, which the callers assert
    // against.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QStringList fields = QString::fromLatin1(file.readAll()).split(u' ');
    const auto key = SSHPublicKey::fromOpenSSH(fields.value(0), fields.value(1));
    return key ? key->fingerprint() : QString();
}

// Sends a line through the tunnel to the echo server and reads it back.
bool roundTrip(quint16 port, const QByteArray& text = "ping") {
    // connectLoopback reports failure with a negative descriptor.
    const int fd = connectLoopback(port);
    if (fd < 0)
        return false;
    // Succeeds only if every byte was sent and exactly text.size() bytes come back equal to it.
    // The socket is closed either way.
    const bool echoed = sendAll(fd, text) && receive(fd, text.size()) == text;
    close(fd);
    return echoed;
}

// Gives notStarted both when the start succeeded and when the error is not a tunnel error. An
// ASSERT_EQ against any other kind therefore fails in either case.
SSHTunnelError::Kind tunnelErrorKind(const Result<TunnelEndpoint, SSHError>& result) {
    const auto* error = result ? nullptr : result.error().tunnelError();
    return error ? error->kind : SSHTunnelError::Kind::notStarted;
}

// One login case. keyVariable is null for password login, and a null secretVariable means no
// password or passphrase is given. knownHostsVariable picks which known_hosts file the tunnel
// checks the host key against.
struct Login {
    const char* name;
    SSHAuthMethod method;
    const char* keyVariable;
    const char* secretVariable;
    const char* knownHostsVariable;
};

} // namespace

TEST(SSHTunnel, AuthenticatesEachWayAndRelays) {
    VORN_REQUIRE_ENV("VORN_TEST_SSH_PORT");
    EchoServer echo;
    // The ed25519 case checks against the hashed known_hosts file, so hashed host names are
    // matched too.
    const QList<Login> logins{
        {"password", SSHAuthMethod::password, nullptr, "VORN_TEST_SSH_PASSWORD",
         "VORN_TEST_SSH_KNOWN_HOSTS"},
        {"ed25519", SSHAuthMethod::privateKey, "VORN_TEST_SSH_KEY_ED25519", nullptr,
         "VORN_TEST_SSH_KNOWN_HOSTS_HASHED"},
        {"rsa with passphrase", SSHAuthMethod::privateKey, "VORN_TEST_SSH_KEY_RSA",
         "VORN_TEST_SSH_KEY_PASSPHRASE", "VORN_TEST_SSH_KNOWN_HOSTS"},
        {"rsa in PEM format", SSHAuthMethod::privateKey, "VORN_TEST_SSH_KEY_RSA_PEM",
         "VORN_TEST_SSH_KEY_PASSPHRASE", "VORN_TEST_SSH_KNOWN_HOSTS"},
        {"encrypted ed25519", SSHAuthMethod::privateKey, "VORN_TEST_SSH_KEY_ED25519_ENCRYPTED",
         "VORN_TEST_SSH_KEY_PASSPHRASE", "VORN_TEST_SSH_KNOWN_HOSTS"},
        // The server also has an Ed25519 host key; only its ECDSA key is trusted here.
        {"ecdsa, ecdsa host key", SSHAuthMethod::privateKey, "VORN_TEST_SSH_KEY_ECDSA", nullptr,
         "VORN_TEST_SSH_KNOWN_HOSTS_ECDSA"},
    };
    for (const auto& login : logins) {
        SCOPED_TRACE(login.name);
        // The secret stays std::nullopt when the case has no secret variable, as for an
        // unencrypted key.
        std::optional<QString> secret;
        if (login.secretVariable)
            secret = env(login.secretVariable);
        // The target is the echo server, so a working tunnel carries its bytes back unchanged.
        SSHTunnel tunnel(sshConfig(login.method, login.keyVariable), secret, "127.0.0.1",
                         echo.port(), knownHosts(login.knownHostsVariable));
        const auto result = start(tunnel);
        ASSERT_TRUE(result) << result.error().userDescription().toStdString();
        EXPECT_EQ(result->host, "127.0.0.1");
        // The endpoint is the local listener the tunnel opened, and localPort must report the same
        // port until stop clears it.
        EXPECT_GT(result->port, 0);
        EXPECT_EQ(tunnel.localPort(), result->port);
        EXPECT_TRUE(roundTrip(result->port));
        stop(tunnel);
        EXPECT_EQ(tunnel.localPort(), std::nullopt);
    }
}

TEST(SSHTunnel, UntrustedHostKeyFailsAndLeavesNothingOpen) {
    VORN_REQUIRE_ENV("VORN_TEST_SSH_PORT");
    const QString expectedHost = "[127.0.0.1]:" + QString::number(sshdPort());
    const QString fingerprint = hostFingerprint();
    ASSERT_FALSE(fingerprint.isEmpty());
    const struct {
        QString file;
        SSHTunnelError::Kind kind;
        int line;
    } cases[] = {
        {knownHosts("VORN_TEST_SSH_KNOWN_HOSTS_EMPTY"), SSHTunnelError::Kind::hostKeyNotTrusted, 0},
        {knownHosts() + ".missing", SSHTunnelError::Kind::hostKeyNotTrusted, 0},
        {knownHosts("VORN_TEST_SSH_KNOWN_HOSTS_CHANGED"), SSHTunnelError::Kind::hostKeyChanged, 1},
        {knownHosts("VORN_TEST_SSH_KNOWN_HOSTS_REVOKED"), SSHTunnelError::Kind::hostKeyRevoked, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        // Port 5432 is never reached, because the host key check fails before any forwarding is
        // set up.
        SSHTunnel tunnel(sshConfig(SSHAuthMethod::password), env("VORN_TEST_SSH_PASSWORD"),
                         "127.0.0.1", 5432, c.file);
        const auto result = start(tunnel);
        ASSERT_FALSE(result);
        const auto* error = result.error().tunnelError();
        ASSERT_NE(error, nullptr) << result.error().userDescription().toStdString();
        EXPECT_EQ(error->kind, c.kind);
        // detail is the known_hosts name the key was looked up under, and fingerprint is the key
        // the server offered.
        EXPECT_EQ(error->detail, expectedHost);
        EXPECT_EQ(error->fingerprint, fingerprint);
        EXPECT_EQ(error->file, c.file);
        EXPECT_EQ(error->line, c.line);
        if (c.kind == SSHTunnelError::Kind::hostKeyNotTrusted) {
            EXPECT_EQ(error->userDescription(),
                      "The SSH host key for " + expectedHost + " is not in " + c.file + " (" +
                          fingerprint +
                          "). Connect to the host once with ssh to trust it — Vorn never accepts "
                          "unknown host keys silently.");
        }
        if (c.kind == SSHTunnelError::Kind::hostKeyRevoked) {
            EXPECT_TRUE(
                error->userDescription().contains(" is marked as revoked in " + c.file + ":2. "))
                << error->userDescription().toStdString();
        }
        // No listener may remain from a failed start, and localPort stays empty.
        EXPECT_TRUE(listeningPorts().isEmpty());
        EXPECT_EQ(tunnel.localPort(), std::nullopt);
    }

    // A known-hosts file that cannot be read is said to be so, before anything connects.
    QTemporaryDir folder;
    // A directory path is given as the known_hosts file, so it exists but cannot be read as a
    // file.
    SSHTunnel tunnel(sshConfig(SSHAuthMethod::password), env("VORN_TEST_SSH_PASSWORD"), "127.0.0.1",
                     5432, folder.path());
    const auto result = start(tunnel);
    ASSERT_EQ(tunnelErrorKind(result), SSHTunnelError::Kind::knownHostsUnreadable);
    EXPECT_TRUE(result.error().userDescription().startsWith("Cannot read " + folder.path() +
                                                            " for SSH host verification ("))
        << result.error().userDescription().toStdString();
}

namespace {

// What OpenSSH says on its error output when it connects with the given known_hosts file.
QString openSSHSays(const QString& knownHostsFile, const QString& user, quint16 port) {
    // -F /dev/null ignores every ssh config file. BatchMode stops ssh from prompting, and
    // StrictHostKeyChecking=yes makes it refuse keys it does not know. Only the given known_hosts
    // file is consulted, and "true" is the remote command.
    QProcess ssh;
    ssh.start("ssh",
              {"-F", "/dev/null", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=yes", "-o",
               "UserKnownHostsFile=" + knownHostsFile, "-o", "GlobalKnownHostsFile=/dev/null", "-o",
               "ConnectTimeout=10", "-p", QString::number(port), user + "@127.0.0.1", "true"});
    // Gives an empty string when ssh does not start or does not finish within 30 s. Callers then
    // fail on their pattern match.
    if (!ssh.waitForStarted() || !ssh.waitForFinished(30'000))
        return {};
    // The output is normalised to LF so the regular expressions below can match "\n".
    return QString::fromUtf8(ssh.readAllStandardError()).replace("\r\n", "\n"); // ends in CR LF
}

// Gives the login name the test server accepts, or an empty string when the variable is unset.
QString testUser() {
    return env("VORN_TEST_SSH_USER").value_or(QString());
}

} // namespace

TEST(SSHTunnel, ChangedHostKeyIsRefusedAsOpenSSHRefusesIt) {
    VORN_REQUIRE_ENV("VORN_TEST_SSH_PORT");
    EchoServer echo;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The old key on the second line, after a comment.
    const QString path = dir.filePath("known_hosts");
    QFile changed(knownHosts("VORN_TEST_SSH_KNOWN_HOSTS_CHANGED"));
    ASSERT_TRUE(changed.open(QIODevice::ReadOnly));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("# hosts reached before\n" + changed.readAll());
    file.close();

    // OpenSSH, run on the same file, supplies the wording, file, line and fingerprint the tunnel
    // must reproduce.
    const QString ssh = openSSHSays(path, testUser(), sshdPort());
    ASSERT_TRUE(ssh.contains("REMOTE HOST IDENTIFICATION HAS CHANGED")) << ssh.toStdString();
    // The captures are the file and line of the offending entry, the fingerprint the server
    // offered, and the ssh-keygen command ssh suggests for removing the old entry.
    const auto offending = QRegularExpression("Offending \\S+ key in (.+):(\\d+)\\n").match(ssh);
    const auto offered =
        QRegularExpression("sent by the remote host is\\n(SHA256:\\S+)\\.\\n").match(ssh);
    const auto removal = QRegularExpression("\\n\\s*(ssh-keygen -f .*)\\n").match(ssh);
    ASSERT_TRUE(offending.hasMatch() && offered.hasMatch() && removal.hasMatch())
        << ssh.toStdString();

    // The target is the echo server, so the same file can later prove the tunnel goes through.
    SSHTunnel refused(sshConfig(SSHAuthMethod::password), env("VORN_TEST_SSH_PASSWORD"),
                      "127.0.0.1", echo.port(), path);
    const auto result = start(refused);
    ASSERT_EQ(tunnelErrorKind(result), SSHTunnelError::Kind::hostKeyChanged);
    // tunnelErrorKind already proved the error is a tunnel error, so the pointer is not null.
    const SSHTunnelError& error = *result.error().tunnelError();
    EXPECT_EQ(error.file, offending.captured(1));
    EXPECT_EQ(error.line, offending.captured(2).toInt());
    EXPECT_EQ(error.fingerprint, offered.captured(1));
    const QString text = error.userDescription();
    EXPECT_TRUE(text.startsWith("The SSH host key for [127.0.0.1]:" + QString::number(sshdPort()) +
                                " has changed."))
        << text.toStdString();
    EXPECT_TRUE(text.contains("intercepting the connection"));
    EXPECT_TRUE(text.contains("\nOffered by the server: " + error.fingerprint + "\nListed in " +
                              path + ":2: " + error.knownFingerprint + "\n"))
        << text.toStdString();
    // knownFingerprint is the key listed in the file, which must differ from the one the server
    // now offers.
    EXPECT_NE(error.knownFingerprint, error.fingerprint);
    // The removal the text advises is ssh's own, and doing it and then trusting the new key
    // with ssh lets the tunnel through.
    EXPECT_TRUE(text.contains("\n" + removal.captured(1) + "\n")) << text.toStdString();
    // The removal command is run through sh exactly as ssh printed it, quoting included.
    QProcess shell;
    shell.start("sh", {"-c", removal.captured(1)});
    ASSERT_TRUE(shell.waitForFinished(30'000) && shell.exitCode() == 0);
    // accept-new lets ssh add the now-unknown key to the file. Its exit code is not checked,
    // because in batch mode it has no password and the login itself is refused after the key is
    // recorded.
    QProcess trust;
    trust.start("ssh",
                {"-F", "/dev/null", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=accept-new",
                 "-o", "UserKnownHostsFile=" + path, "-o", "GlobalKnownHostsFile=/dev/null", "-p",
                 QString::number(sshdPort()), testUser() + "@127.0.0.1", "true"});
    ASSERT_TRUE(trust.waitForFinished(30'000));
    // With the old entry removed and the new one recorded by ssh, the tunnel must trust the server
    // and relay.
    SSHTunnel trusted(sshConfig(SSHAuthMethod::password), env("VORN_TEST_SSH_PASSWORD"),
                      "127.0.0.1", echo.port(), path);
    const auto through = start(trusted);
    ASSERT_TRUE(through) << through.error().userDescription().toStdString();
    EXPECT_TRUE(roundTrip(through->port));
}

namespace {

// OpenSSH's verdict on the server's Ed25519 host key with the given known_hosts file: ssh
// gets as far as authentication (refused: no password in batch mode) only when it trusts it.
// When nothing is listed for "[host]:port", ssh also tries the bare host name; the tunnel
// does not, so the files below never list the bare name.
std::optional<QString> openSSHVerdict(const QString& file) {
    // HostKeyAlgorithms=ssh-ed25519 makes the server offer its Ed25519 key, the one the files
    // below list or contradict.
    QProcess ssh;
    ssh.start("ssh", {"-F", "/dev/null", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=yes",
                      "-o", "UserKnownHostsFile=" + file, "-o", "GlobalKnownHostsFile=/dev/null",
                      "-o", "HostKeyAlgorithms=ssh-ed25519", "-o", "ConnectTimeout=10", "-p",
                      QString::number(sshdPort()), testUser() + "@127.0.0.1", "true"});
    if (!ssh.waitForStarted() || !ssh.waitForFinished(30'000))
        return std::nullopt;
    const QString errors = QString::fromUtf8(ssh.readAllStandardError());
    // The checks run in this order because "Permission denied" means ssh got past the host key.
    // Each later phrase is what ssh prints when it stops at the key.
    if (errors.contains("Permission denied"))
        return "trusted";
    if (errors.contains("REVOKED"))
        return "revoked";
    if (errors.contains("REMOTE HOST IDENTIFICATION HAS CHANGED"))
        return "changed";
    if (errors.contains("host key is known"))
        return "unknown";
    // Any other output, such as a timeout, gives no verdict, and the caller asserts on that.
    return std::nullopt;
}

// Maps the tunnel's result to the same words as openSSHVerdict. Any other error gives its own
// description, so a mismatch shows in the failure message.
QString verdict(const Result<TunnelEndpoint, SSHError>& result) {
    if (result)
        return "trusted";
    switch (tunnelErrorKind(result)) {
    case SSHTunnelError::Kind::hostKeyRevoked:
        return "revoked";
    case SSHTunnelError::Kind::hostKeyChanged:
        return "changed";
    case SSHTunnelError::Kind::hostKeyNotTrusted:
        return "unknown";
    default:
        // For example, a client error such as a refused login gives its user description, which
        // cannot equal any of the four verdicts.
        return result.error().userDescription();
    }
}

} // namespace

TEST(SSHTunnel, KnownHostsDecideAsOpenSSHDoes) {
    VORN_REQUIRE_ENV("VORN_TEST_SSH_PORT");
    EchoServer echo;
    // The server's own Ed25519 key, read from the same folder as the default known_hosts file.
    QFile pub(QFileInfo(knownHosts()).absolutePath() + "/host_ed25519.pub");
    ASSERT_TRUE(pub.open(QIODevice::ReadOnly));
    const QList<QByteArray> fields = pub.readAll().trimmed().split(' ');
    const QByteArray type = fields.value(0);
    // key is "type base64", the form that follows the host names on a known_hosts line.
    const QByteArray key = type + " " + fields.value(1);
    const QByteArray name = "[127.0.0.1]:" + QByteArray::number(sshdPort());
    // A different key, listed where the entry must not match the server's key.
    const QByteArray other = "AAAAC3NzaC1lZDI1NTE5AAAAIICyRNTe+LTYBHU5t4bt3QLo55rcjxLmPJbrnACEOR6E";
    // Each file varies one detail of the known_hosts syntax: separators, line ends, @revoked
    // markers, negated and wildcard patterns, non-UTF-8 bytes, and a changed key. The expected
    // verdict is not written here; ssh decides it on the same file.
    const QList<std::pair<const char*, QByteArray>> files{
        {"tabs", name + "\t" + type + "\t" + fields.value(1) + "\tcomment\n"},
        {"CR LF", "# first\r\n" + name + " " + key + "\r\nother ssh-ed25519 " + other + "\r\n"},
        {"revoked on a tabbed line",
         name + " " + key + "\n@revoked\t*\t" + type + "\t" + fields.value(1) + "\n"},
        {"revoked after CR LF", name + " " + key + "\r\n@revoked * " + key + "\r\n"},
        {"negated", "[127.0.0.1]:*,!" + name + " " + key + "\n"},
        {"negated first", "!" + name + ",[*]:* " + key + "\n"},
        {"wildcards", "[127.0.0.?]:* " + key + "\n"},
        // Bytes that are not UTF-8 spoil only their own line.
        {"Latin-1 comment", "# caf\xe9 au lait\n" + name + " " + key + "\n"},
        {"Latin-1 host and key comment",
         "caf\xe9 " + key + "\n" + name + " " + key + " \xe9t\xe9\n"},
        {"changed", "# caf\xe9\n" + name + " ssh-ed25519 " + other + "\n"},
        {"changed, listed under a pattern", "[127.0.0.1]:* ssh-ed25519 " + other + "\n"},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const auto& [label, text] : files) {
        SCOPED_TRACE(label);
        // Each case gets its own file, named after its label with spaces turned into dashes.
        const QString path = dir.filePath(QString::fromLatin1(label).replace(u' ', u'-'));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        const auto expected = openSSHVerdict(path);
        // Without a verdict from ssh the case cannot be judged, so the test stops here.
        ASSERT_TRUE(expected.has_value()) << "ssh gave no verdict";

        SSHTunnel tunnel(sshConfig(SSHAuthMethod::password), env("VORN_TEST_SSH_PASSWORD"),
                         "127.0.0.1", echo.port(), path);
        const auto result = start(tunnel);
        EXPECT_EQ(verdict(result), *expected);
        // Only a trusted result opened a tunnel, so only then is it relayed through and stopped.
        if (result) {
            EXPECT_TRUE(roundTrip(result->port));
            stop(tunnel);
        }
    }
}

TEST(SSHTunnelError, HostKeyRefusalNamesTheFileRead) {
    // hostKeyNotTrusted is built directly, so this test needs no server.
    const auto text = [](const QString& file) {
        return SSHTunnelError::hostKeyNotTrusted("gateway", "SHA256:x", file).userDescription();
    };
    // The default file is written with ~ for the home directory, while any other path appears
    // exactly as given.
    EXPECT_TRUE(text(KnownHosts::defaultFile()).contains(" is not in ~/.ssh/known_hosts ("));
    EXPECT_TRUE(text("/etc/ssh/ssh_known_hosts").contains(" is not in /etc/ssh/ssh_known_hosts ("));
}

TEST(SSHTunnel, RefusedLoginsNameTheUserAsOpenSSHDoes) {
    VORN_REQUIRE_ENV("VORN_TEST_SSH_PORT");
    // ssh: "nosuchuser@127.0.0.1: Permission denied (publickey,password)."
    const QString ssh = openSSHSays(knownHosts(), "nosuchuser", sshdPort());
    const auto denied = QRegularExpression("Permission denied \\(([^)]+)\\)").match(ssh);
    ASSERT_TRUE(denied.hasMatch()) << ssh.toStdString();
    // ssh writes "publickey,password"; the tunnel's text separates them with ", ".
    const QString methods = denied.captured(1).replace(",", ", ");

    // The cases are a wrong password, no password at all, a real password for an unknown user, and
    // a valid key for an unknown user. Each must end in the same authenticationFailed client
    // error.
    const struct {
        QString user;
        std::optional<QString> password;
        const char* key;
        QString refused;
    } cases[] = {
        {testUser(), "not the password", nullptr, "the password"},
        {testUser(), std::nullopt, nullptr, "the password"},
        {"nosuchuser", env("VORN_TEST_SSH_PASSWORD"), nullptr, "the password"},
        {"nosuchuser", std::nullopt, "VORN_TEST_SSH_KEY_ED25519", "the key at "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user.toStdString());
        SSHConfig config =
            sshConfig(c.key ? SSHAuthMethod::privateKey : SSHAuthMethod::password, c.key);
        config.username = c.user;
        // The host key is trusted, so each failure comes from authentication and not from the key
        // check.
        SSHTunnel tunnel(config, c.password, "127.0.0.1", 5432, knownHosts());
        const auto result = start(tunnel);
        ASSERT_FALSE(result);
        const auto* error = result.error().clientError();
        ASSERT_NE(error, nullptr) << result.error().userDescription().toStdString();
        EXPECT_EQ(error->kind, SSHClientError::Kind::authenticationFailed);
        // For a key login the description names the key path as configured.
        const QString refused = c.key ? c.refused + config.privateKeyPath : c.refused;
        EXPECT_EQ(error->userDescription(),
                  QString("SSH user " + c.user + "@127.0.0.1: permission denied (" + methods +
                          "). The server refused " + refused + "."));
        // A refused login must leave no local listener behind.
        EXPECT_TRUE(listeningPorts().isEmpty());
    }

    // Nothing listens on the SSH port: ssh says "connect to host 127.0.0.1 port N: Connection
    // refused".
    SSHConfig closed = sshConfig(SSHAuthMethod::password);
    // The temporary EchoServer is destroyed at the end of the statement, freeing its port, so
    // nothing should listen there now.
    closed.port = EchoServer().port(); // a port that was free a moment ago
    // ssh's reason after "port N: " is lowercased and must match the tunnel's wording after the
    // server name.
    const auto reason = QRegularExpression("port \\d+: (.+)\\n")
                            .match(openSSHSays(knownHosts(), testUser(), quint16(closed.port)));
    ASSERT_TRUE(reason.hasMatch());
    SSHTunnel tunnel(closed, env("VORN_TEST_SSH_PASSWORD"), "127.0.0.1", 5432, knownHosts());
    const auto result = start(tunnel);
    ASSERT_FALSE(result);
    ASSERT_NE(result.error().clientError(), nullptr);
    EXPECT_EQ(result.error().clientError()->kind, SSHClientError::Kind::connectionFailed);
    EXPECT_EQ(result.error().userDescription(),
              QString("SSH server 127.0.0.1:" + QString::number(closed.port) + ": " +
                      reason.captured(1).toLower()));
}

// Checks, without a server, how connectionFailed turns a library message into text. Known messages
// are reworded, an unknown one is passed through after the server name, and an empty one becomes
// "could not connect".
TEST(SSHClientError, NamesTheServerWithTheLibrarysReason) {
    const struct {
        QString message;
        QString text;
    } cases[] = {
        {"Connection refused", "SSH server db.example.com:22: connection refused"},
        {"No route to host", "SSH server db.example.com:22: no route to host"},
        {"Timeout connecting to db.example.com",
         "SSH server db.example.com:22: connection timed out"},
        {"Failed to resolve hostname db.example.com (Name or service not known)",
         "SSH server db.example.com:22: could not resolve the host name (Name or service not "
         "known)"},
        {"Socket error: disconnected",
         "SSH server db.example.com:22: connection closed by the server before SSH could start"},
        {"kex error : no match for method server host key algo",
         "SSH server db.example.com:22: kex error : no match for method server host key algo"},
        {"", "SSH server db.example.com:22: could not connect"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SSHClientError::connectionFailed(sshServerName("db.example.com", 22), c.message)
                      .userDescription(),
                  c.text);
    // An IPv6 literal is bracketed before the port, so its colons do not run into the port
    // separator.
    EXPECT_EQ(sshServerName("::1", 2222), "[::1]:2222");
}

TEST(SSHTunnel, KeyProblemsShowBeforeAnyConnection) {
    VORN_REQUIRE_ENV("VORN_TEST_SSH_KEY_RSA");
    struct Case {
        const char* name;
        QString path;
        std::optional<QString> secret;
        SSHTunnelError::Kind kind;
        QString text;
    };
    // These variables are dereferenced without a check, so all of them must be set whenever
    // VORN_TEST_SSH_KEY_RSA is.
    const QString rsa = *env("VORN_TEST_SSH_KEY_RSA");
    const QString encrypted = *env("VORN_TEST_SSH_KEY_ED25519_ENCRYPTED");
    const QString corrupt = *env("VORN_TEST_SSH_KEY_CORRUPT");
    const QString dsa = *env("VORN_TEST_SSH_KEY_DSA");
    auto unreadable = [](const QString& path) {
        return "Cannot read or decrypt the SSH private key at " + path +
               ". Check the path and passphrase.";
    };
    // The missing key keeps its "~" in the message, the path as written in the configuration. An
    // empty passphrase is handled like none at all, and an empty path counts as unreadable.
    QList<Case> cases{
        {"missing, named as configured",
         "~/.ssh/vorn-no-such-key",
         {},
         SSHTunnelError::Kind::privateKeyUnreadable,
         unreadable("~/.ssh/vorn-no-such-key")},
        {"wrong passphrase", rsa, "wrong", SSHTunnelError::Kind::privateKeyPassphraseIncorrect,
         "Incorrect passphrase for the SSH private key at " + rsa + "."},
        {"encrypted, empty passphrase", encrypted, "", SSHTunnelError::Kind::privateKeyUnreadable,
         unreadable(encrypted)},
        {"encrypted, no passphrase",
         encrypted,
         {},
         SSHTunnelError::Kind::privateKeyUnreadable,
         unreadable(encrypted)},
        {"corrupt", corrupt, {}, SSHTunnelError::Kind::privateKeyUnreadable, unreadable(corrupt)},
        {"empty path", "", {}, SSHTunnelError::Kind::privateKeyUnreadable, unreadable("")},
    };
    // The DSA case runs only when the environment provides such a key file.
    if (QFile::exists(dsa))
        cases.append({"DSA",
                      dsa,
                      {},
                      SSHTunnelError::Kind::unsupportedKeyType,
                      "Unsupported SSH key type: DSA. Supported: ed25519, RSA, ECDSA (OpenSSH "
                      "format)."});
    // The SSH server is a port where nothing listens: a key error must come first.
    SSHConfig config = sshConfig(SSHAuthMethod::privateKey);
    // A freed port, as above. Had the tunnel connected before loading the key, the error would be
    // a connection failure and not the key error expected.
    config.port = EchoServer().port();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        config.privateKeyPath = c.path;
        SSHTunnel tunnel(config, c.secret, "127.0.0.1", 5432, knownHosts());
        const auto result = start(tunnel);
        ASSERT_FALSE(result);
        // Each key problem must be a tunnel error; a client error here would mean a connection was
        // attempted.
        ASSERT_NE(result.error().tunnelError(), nullptr)
            << result.error().userDescription().toStdString();
        EXPECT_EQ(result.error().tunnelError()->kind, c.kind);
        EXPECT_EQ(result.error().userDescription(), c.text);
    }
}

TEST(SSHTunnel, KeyPathUnderHomeIsExpanded) {
    VORN_REQUIRE_ENV("VORN_TEST_SSH_KEY_ED25519");
    QTemporaryDir home;
    ASSERT_TRUE(QDir(home.path()).mkpath(".ssh"));
    ASSERT_TRUE(QFile::copy(*env("VORN_TEST_SSH_KEY_ED25519"), home.path() + "/.ssh/id_ed25519"));
    // HOME points at a temporary folder holding a copy of the key, so "~/.ssh/id_ed25519" can only
    // be found by expanding "~" against it.
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());
    EchoServer echo;
    SSHConfig config = sshConfig(SSHAuthMethod::privateKey);
    config.privateKeyPath = "~/.ssh/id_ed25519";
    SSHTunnel tunnel(config, std::nullopt, "127.0.0.1", echo.port(), knownHosts());
    const auto result = start(tunnel);
    // HOME is restored before the assertions, because a failing ASSERT returns at once and would
    // leave HOME pointing at a folder that is about to be deleted.
    qputenv("HOME", savedHome);
    ASSERT_TRUE(result) << result.error().userDescription().toStdString();
    EXPECT_TRUE(roundTrip(result->port));
}

// A key file of this user that others may read is refused in ssh's own words, before any
// connection; ssh itself, run on the same file, is the judge of those words.
TEST(SSHTunnel, KeyOthersCanReadIsRefusedAsSSHRefusesIt) {
    VORN_REQUIRE_ENV("VORN_TEST_SSH_KEY_ED25519");
    QTemporaryDir folder;
    const QString key = folder.filePath("id_ed25519");
    ASSERT_TRUE(QFile::copy(*env("VORN_TEST_SSH_KEY_ED25519"), key));
    EchoServer echo;
    const SSHConfig base = sshConfig(SSHAuthMethod::privateKey);
    // The modes are 0644 and 0640, readable by others and by the group. ssh refuses both, and so
    // must the tunnel.
    for (const QFile::Permissions mode :
         {QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther,
          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup}) {
        ASSERT_TRUE(QFile::setPermissions(key, mode));
        // The octal text depends only on the ReadOther bit, because these are the only two modes
        // tried.
        const QString octal = (mode & QFile::ReadOther) ? "0644" : "0640";
        SCOPED_TRACE(octal.toStdString());
        SSHConfig config = base;
        config.privateKeyPath = key;
        SSHTunnel tunnel(config, std::nullopt, "127.0.0.1", echo.port(), knownHosts());
        const auto result = start(tunnel);
        // The key is refused before any connection, so the echo target is never reached.
        ASSERT_EQ(tunnelErrorKind(result), SSHTunnelError::Kind::privateKeyTooOpen);
        const QString text = result.error().userDescription();
        EXPECT_EQ(text, "Permissions " + octal + " for '" + key +
                            "' are too open. It is required that your private key files are "
                            "NOT accessible by others. This private key will be ignored.");

        QProcess ssh;
        // IdentitiesOnly and IdentityAgent=none make ssh try this key file alone, so its complaint
        // is about this file and these permissions.
        ssh.start("ssh", {"-i", key, "-o", "IdentitiesOnly=yes", "-o", "BatchMode=yes", "-o",
                          "UserKnownHostsFile=" + knownHosts(), "-o", "IdentityAgent=none", "-p",
                          QString::number(base.port), base.username + "@" + base.host, "true"});
        ASSERT_TRUE(ssh.waitForFinished(30000));
        const QString said = QString::fromUtf8(ssh.readAllStandardError());
        // The text is split after each period that is followed by a space, and each sentence must
        // appear in ssh's error output.
        for (const QString& sentence :
             text.split(QRegularExpression("(?<=\\.) "), Qt::SkipEmptyParts))
            EXPECT_TRUE(said.contains(sentence)) << sentence.toStdString() << " not in\n"
                                                 << said.toStdString();
    }
    // Private again, the same key logs in.
    ASSERT_TRUE(QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner));
    SSHConfig config = base;
    config.privateKeyPath = key;
    SSHTunnel tunnel(config, std::nullopt, "127.0.0.1", echo.port(), knownHosts());
    const auto result = start(tunnel);
    ASSERT_TRUE(result) << result.error().userDescription().toStdString();
    EXPECT_TRUE(roundTrip(result->port));
}

TEST(SSHTunnel, TargetPortOutsideTheRangeIsRefused) {
    // 70000 is above 65535, the largest TCP port. The port is refused before anything else, so a
    // default SSHConfig and no server are enough.
    SSHTunnel tunnel(SSHConfig{}, std::nullopt, "127.0.0.1", 70000);
    const auto result = start(tunnel);
    EXPECT_EQ(tunnelErrorKind(result), SSHTunnelError::Kind::targetPortInvalid);
}

TEST(SSHTunnel, CarriesAMegabyteSentAtOnceIntact) {
    VORN_REQUIRE_ENV("VORN_TEST_SSH_PORT");
    EchoServer echo;
    SSHTunnel tunnel(sshConfig(SSHAuthMethod::privateKey, "VORN_TEST_SSH_KEY_ED25519"),
                     std::nullopt, "127.0.0.1", echo.port(), knownHosts());
    const auto result = start(tunnel);
    ASSERT_TRUE(result) << result.error().userDescription().toStdString();

    // The bytes come from (i * 7919) >> 3 truncated to char, so they vary along the buffer and a
    // lost, repeated or reordered chunk changes the result.
    QByteArray payload(1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < payload.size(); ++i)
        payload[i] = char((i * 7919) >> 3);
    // Two connections at once, each writing everything right after connecting, before its
    // channel can be open; the echo comes back while the rest is still being written.
    const int first = connectLoopback(result->port);
    // The second connection carries the payload without its first byte, so its stream differs from
    // the first's.
    const int second = connectLoopback(result->port);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    // Writing on another thread lets this thread read the echo at the same time. A single thread
    // writing a whole megabyte before reading could block once the socket buffers filled.
    std::thread writer([&] {
        sendAll(first, payload);
        sendAll(second, payload.sliced(1));
    });
    const QByteArray firstEcho = receive(first, payload.size());
    // receive is asked for exactly the bytes sent on each connection.
    const QByteArray secondEcho = receive(second, payload.size() - 1);
    writer.join();
    EXPECT_TRUE(firstEcho == payload);
    EXPECT_TRUE(secondEcho == payload.sliced(1));
    close(first);
    close(second);
}

TEST(SSHTunnel, ACloseOnEitherSideEndsThePair) {
    VORN_REQUIRE_ENV("VORN_TEST_SSH_PORT");
    // The database side closes: the local connection closes.
    {
        // EchoServer(true) closes its side after reading, so the tunnel must pass that close on to
        // the local connection.
        EchoServer closer(true);
        SSHTunnel tunnel(sshConfig(SSHAuthMethod::privateKey, "VORN_TEST_SSH_KEY_ED25519"),
                         std::nullopt, "127.0.0.1", closer.port(), knownHosts());
        const auto result = start(tunnel);
        ASSERT_TRUE(result) << result.error().userDescription().toStdString();
        const int fd = connectLoopback(result->port);
        ASSERT_TRUE(sendAll(fd, "bye"));
        EXPECT_TRUE(closedByPeer(fd));
        close(fd);
    }
    // The local side closes: the database side sees the close.
    EchoServer echo;
    SSHTunnel tunnel(sshConfig(SSHAuthMethod::privateKey, "VORN_TEST_SSH_KEY_ED25519"),
                     std::nullopt, "127.0.0.1", echo.port(), knownHosts());
    const auto result = start(tunnel);
    ASSERT_TRUE(result);
    const int fd = connectLoopback(result->port);
    ASSERT_TRUE(sendAll(fd, "hello") && receive(fd, 5) == "hello");
    close(fd);
    // Waits up to 100 × 50 ms = 5 s for the echo server to see the close.
    for (int i = 0; i < 100 && echo.peerClosed() == 0; ++i)
        QThread::msleep(50);
    EXPECT_EQ(echo.peerClosed(), 1);
    // A client that sends and closes at once (as a cancel request does) still delivers its
    // bytes, and its channel is closed once open.
    const qint64 before = echo.receivedBytes();
    const int early = connectLoopback(result->port);
    ASSERT_TRUE(sendAll(early, "cancel"));
    close(early);
    for (int i = 0; i < 100 && (echo.peerClosed() < 2 || echo.receivedBytes() < before + 6); ++i)
        QThread::msleep(50);
    // Two connections in all, "hello" and "cancel", each accepted and closed once.
    EXPECT_EQ(echo.accepted(), 2);
    EXPECT_EQ(echo.peerClosed(), 2);
    EXPECT_EQ(echo.receivedBytes(), before + 6);
}

TEST(SSHTunnel, StopClosesEverythingAndMayRepeat) {
    VORN_REQUIRE_ENV("VORN_TEST_SSH_PORT");
    EchoServer echo;
    SSHTunnel first(sshConfig(SSHAuthMethod::privateKey, "VORN_TEST_SSH_KEY_ED25519"), std::nullopt,
                    "127.0.0.1", echo.port(), knownHosts());
    SSHTunnel second(sshConfig(SSHAuthMethod::password), env("VORN_TEST_SSH_PASSWORD"), "127.0.0.1",
                     echo.port(), knownHosts());
    // Stopping a tunnel that never started must complete.
    stop(first); // never started
    const auto a = start(first);
    const auto b = start(second);
    ASSERT_TRUE(a && b);
    // Two tunnels running at once each have their own local listener.
    EXPECT_NE(a->port, b->port);
    // Every listening port except the echo server's belongs to one of the two tunnels.
    auto tunnelListeners = [&] { return listeningPorts() - QSet<quint16>{echo.port()}; };
    EXPECT_EQ(tunnelListeners(), (QSet<quint16>{a->port, b->port}));

    const int fd = connectLoopback(a->port);
    ASSERT_TRUE(sendAll(fd, "x") && receive(fd, 1) == "x");
    // The sshd processes serving this test's connections, taken while the tunnels are up so their
    // ending can be checked after stop.
    const QSet<int> serving = sshdProcessesServingUs(sshdPort());
    EXPECT_FALSE(serving.isEmpty());

    stop(first);
    // A second stop of the same tunnel must complete, and stop closes the relayed connection too.
    stop(first);
    stop(second);
    EXPECT_TRUE(closedByPeer(fd));
    EXPECT_EQ(first.closedReason(), std::nullopt); // stopped, not lost
    close(fd);
    EXPECT_TRUE(tunnelListeners().isEmpty());
    // The second argument to connectLoopback is presumably a short limit on the attempt; -1 shows
    // nothing listens on the old port.
    EXPECT_EQ(connectLoopback(a->port, 2), -1);
    EXPECT_TRUE(processesGone(serving));
}

// A server given by name is looked up and reached: its host key is asked for under that name.
TEST(SSHTunnel, ReachesAServerByName) {
    VORN_REQUIRE_ENV("VORN_TEST_SSH_PORT");
    SSHConfig config = sshConfig(SSHAuthMethod::password);
    config.host = "localhost";
    SSHTunnel tunnel(config, env("VORN_TEST_SSH_PASSWORD"), "127.0.0.1", 5432, knownHosts());
    const auto result = start(tunnel);
    ASSERT_FALSE(result);
    const auto* error = result.error().tunnelError();
    ASSERT_NE(error, nullptr) << result.error().userDescription().toStdString();
    EXPECT_EQ(error->kind, SSHTunnelError::Kind::hostKeyNotTrusted);
    EXPECT_EQ(error->detail, "[localhost]:" + QString::number(sshdPort()));
}

// A tunnel released while its SSH server has not answered yet (here a peer that accepts the
// connection and never speaks) is let go at once, not after the 30 s connect time-out: the
// workspace releases its tunnels on the GUI thread.
TEST(SSHTunnel, ReleasedWhileConnectingReturnsAtOnce) {
    // Binding loopback with port 0 lets the kernel choose a free port, which getsockname then
    // reads back into address.
    const int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The socket listens but never answers, so the tunnel connects and then waits for an SSH
    // greeting that never comes.
    ASSERT_EQ(listen(silent, 8), 0);
    ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);

    SSHConfig config = sshConfig(SSHAuthMethod::password);
    config.host = "127.0.0.1";
    config.port = ntohs(address.sin_port);
    QTemporaryDir home;
    auto tunnel = std::make_unique<SSHTunnel>(config, "secret", "127.0.0.1", 5432,
                                              home.filePath("known_hosts")); // none trusted
    // The task is held in a unique_ptr so it can be destroyed before the tunnel, the order checked
    // below.
    auto starting =
        std::make_unique<QCoro::Task<Result<TunnelEndpoint, SSHError>>>(tunnel->start());
    // The connection is made, and the tunnel waits for the server's greeting.
    pollfd pending{silent, POLLIN, 0};
    // Waits up to 20 s for the tunnel's connection to arrive.
    ASSERT_EQ(poll(&pending, 1, 20000), 1);
    const int accepted = accept(silent, nullptr, nullptr);
    ASSERT_GE(accepted, 0);

    QElapsedTimer clock;
    clock.start();
    starting.reset(); // the awaiting side goes away first, as a closed workspace's task does
    tunnel.reset();
    // The limit is well under the 30 s connect time-out, so a release that waited for the time-out
    // fails here.
    EXPECT_LT(clock.elapsed(), 10000) << "the release waited for the connect time-out";
    // The tunnel's end of the connection is closed: past its greeting, nothing more comes.
    const timeval wait{10, 0};
    setsockopt(accepted, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buffer[256];
    ssize_t got;
    while ((got = recv(accepted, buffer, sizeof buffer, 0)) > 0) {
    }
    EXPECT_EQ(got, 0) << "the connection is still open";
    close(accepted);
    close(silent);
}

namespace {

// A peer that accepts connections and never speaks; the test takes each connection itself.
class SilentPeer {
public:
    // port_ is declared before listener_, so it is already initialized when listenLoopback
    // receives it. Reordering the two fields would pass an uninitialized port.
    SilentPeer() : listener_(listenLoopback(port_)) {}
    ~SilentPeer() { close(listener_); }
    // Copies are deleted so the listening descriptor is closed only once, by the one destructor.
    SilentPeer(const SilentPeer&) = delete;
    SilentPeer& operator=(const SilentPeer&) = delete;

    quint16 port() const { return port_; }
    // The next connection, once one comes within 20 s; -1 otherwise.
    int next() const {
        pollfd pending{listener_, POLLIN, 0};
        // accept is called only once poll reports a pending connection, so next never blocks past
        // 20 s.
        return poll(&pending, 1, 20000) == 1 ? accept(listener_, nullptr, nullptr) : -1;
    }

private:
    quint16 port_ = 0;
    int listener_;
};

// The peers a tunnel can fail against, and one way of failing for each.
struct FailingPeers {
    EchoServer target;
    EchoServer dropping{true}; // reads the client's greeting, then closes
    SilentPeer silent;
    // A temporary EchoServer frees its port as soon as the statement ends, so connecting there is
    // refused.
    quint16 closedPort = EchoServer().port(); // a port that was free a moment ago
    // The folder stays empty, so the known_hosts path in it names no file and trusts no key.
    QTemporaryDir folder;

    // A password config aimed at the given port, for the peers that fail before authentication.
    SSHConfig at(quint16 port) const {
        SSHConfig config = sshConfig(SSHAuthMethod::password);
        config.port = port;
        return config;
    }
    QString untrusting() const { return folder.filePath("known_hosts"); }

    void refused() const {
        SSHTunnel tunnel(at(closedPort), "secret", "127.0.0.1", 5432, untrusting());
        // A refused connection fails the start before any SSH traffic.
        EXPECT_FALSE(start(tunnel));
    }
    void closedInHandshake() const {
        // The dropping peer closes the connection in the middle of the handshake.
        SSHTunnel tunnel(at(dropping.port()), "secret", "127.0.0.1", 5432, untrusting());
        EXPECT_FALSE(start(tunnel));
    }
    // Released while waiting for the server's greeting, as a closed workspace releases it.
    void releasedWhileSilent() const {
        // The tunnel waits on a peer that accepts but never speaks; the task is released first,
        // then the tunnel, before any greeting arrives.
        auto tunnel = std::make_unique<SSHTunnel>(at(silent.port()), "secret", "127.0.0.1", 5432,
                                                  untrusting());
        auto starting =
            std::make_unique<QCoro::Task<Result<TunnelEndpoint, SSHError>>>(tunnel->start());
        const int accepted = silent.next();
        // EXPECT, not ASSERT, so the task and tunnel are still released when no connection
        // arrived.
        EXPECT_GE(accepted, 0);
        starting.reset();
        tunnel.reset();
        if (accepted >= 0)
            close(accepted);
    }
    void hostKeyRefused() const {
        // The real server with the right password, but checked against the empty known_hosts path,
        // so only the host key check can fail.
        SSHTunnel tunnel(sshConfig(SSHAuthMethod::password), env("VORN_TEST_SSH_PASSWORD"),
                         "127.0.0.1", 5432, untrusting());
        EXPECT_EQ(tunnelErrorKind(start(tunnel)), SSHTunnelError::Kind::hostKeyNotTrusted);
    }
    void loginRefused() const {
        // The known_hosts file is trusted and the password is wrong, so the start fails at
        // authentication with a client error.
        SSHTunnel tunnel(sshConfig(SSHAuthMethod::password), "not the password", "127.0.0.1", 5432,
                         knownHosts());
        const auto result = start(tunnel);
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().clientError(), nullptr);
    }
    // Started, then the server ends the connection; stopped after the tunnel saw it close.
    void connectionLost() const {
        SSHTunnel tunnel(sshConfig(SSHAuthMethod::privateKey, "VORN_TEST_SSH_KEY_ED25519"),
                         std::nullopt, "127.0.0.1", target.port(), knownHosts());
        const auto result = start(tunnel);
        ASSERT_TRUE(result);
        // Once a relayed connection went through, the processes serving it are all there.
        EXPECT_TRUE(roundTrip(result->port));
        // Polls up to 200 × 25 ms = 5 s for the tunnel to notice. Every 20 rounds (0.5 s) it sends
        // SIGTERM again to the sshd processes serving this tunnel, in case new ones have appeared.
        for (int i = 0; i < 200 && !tunnel.closedReason(); ++i) {
            if (i % 20 == 0)
                for (int pid : sshdProcessesServingUs(sshdPort()))
                    kill(pid, SIGTERM);
            QThread::msleep(25);
        }
        EXPECT_TRUE(tunnel.closedReason());
        // Stopping after the connection was lost must not close the lost socket a second time.
        stop(tunnel);
    }
};

} // namespace

// The socket of the SSH connection is closed once, by the one who holds it. A start that fails on
// any road, and a tunnel whose connection was lost, close no descriptor that another thread
// opened meanwhile (the number of a socket closed twice may be another's by the second close),
// and leave none open.
TEST(SSHTunnel, EveryRoadClosesItsSocketOnceAndNothingElse) {
    VORN_REQUIRE_ENV("VORN_TEST_SSH_PORT");
    // Each road is one member function of FailingPeers, repeated times times so that a double
    // close has many chances to hit a descriptor reused in between.
    struct Road {
        const char* name;
        int times;
        void (FailingPeers::*once)() const;
    };
    const Road roads[] = {
        {"connection refused", 20, &FailingPeers::refused},
        {"closed during the handshake", 60, &FailingPeers::closedInHandshake},
        {"released while the server is silent", 40, &FailingPeers::releasedWhileSilent},
        {"host key not trusted", 10, &FailingPeers::hostKeyRefused},
        {"login refused", 5, &FailingPeers::loginRefused},
        {"connection lost", 4, &FailingPeers::connectionLost},
    };
    {
        // Whatever a first use opens for good (the library's, Qt's) is open before counting.
        const FailingPeers peers;
        // A full pass before counting, so descriptors that stay open after a first use are already
        // in before.
        for (const Road& road : roads)
            (peers.*road.once)();
    }
    const int before = openDescriptors();
    {
        const FailingPeers peers;
        // The witness's spoiled count must not rise during any road, and firstSpoiled describes
        // the first descriptor found spoiled.
        DescriptorWitness witness;
        for (const Road& road : roads) {
            SCOPED_TRACE(road.name);
            const int spoiledBefore = witness.spoiled();
            for (int i = 0; i < road.times; ++i)
                (peers.*road.once)();
            EXPECT_EQ(witness.spoiled(), spoiledBefore) << witness.firstSpoiled().toStdString();
        }
    }
    // Once the second FailingPeers is destroyed, every descriptor opened since the count must be
    // closed again.
    EXPECT_EQ(openDescriptors(), before);
}

TEST(SSHTunnel, ServerGoneClosesRelaysAndRefusesNewOnes) {
    VORN_REQUIRE_ENV("VORN_TEST_SSH_PORT");
    EchoServer echo;
    SSHTunnel tunnel(sshConfig(SSHAuthMethod::privateKey, "VORN_TEST_SSH_KEY_ED25519"),
                     std::nullopt, "127.0.0.1", echo.port(), knownHosts());
    const auto result = start(tunnel);
    ASSERT_TRUE(result);
    const int fd = connectLoopback(result->port);
    ASSERT_TRUE(sendAll(fd, "x") && receive(fd, 1) == "x");

    // End the server side of this tunnel's SSH connection (the sshd processes serving it).
    const QSet<int> serving = sshdProcessesServingUs(sshdPort());
    ASSERT_FALSE(serving.isEmpty());
    // closedReason stays empty while the connection is alive.
    EXPECT_EQ(tunnel.closedReason(), std::nullopt);
    for (int pid : serving)
        kill(pid, SIGTERM);
    EXPECT_TRUE(closedByPeer(fd));
    close(fd);
    // Whoever finds the connection closed can tell it was the tunnel.
    EXPECT_EQ(tunnel.closedReason(),
              "The SSH tunnel through 127.0.0.1:" + QString::number(sshdPort()) + " closed");

    // No reconnection: a new local connection is closed at once.
    const int late = connectLoopback(result->port);
    // The listener may already be closed, in which case connecting fails; if it still accepts, the
    // connection must be closed at once.
    if (late >= 0) {
        EXPECT_TRUE(closedByPeer(late));
        close(late);
    }
    stop(tunnel);
    // Stopping after a loss still clears the local port.
    EXPECT_EQ(tunnel.localPort(), std::nullopt);
}

TEST(SSHTunnel, OnlyThisUserMayConnect) {
    VORN_REQUIRE_ENV("VORN_TEST_SSH_PORT");
    // setpriv needs root to switch to user and group 65534.
    if (geteuid() != 0)
        GTEST_SKIP() << "connecting as another user needs root";
    EchoServer echo;
    SSHTunnel tunnel(sshConfig(SSHAuthMethod::privateKey, "VORN_TEST_SSH_KEY_ED25519"),
                     std::nullopt, "127.0.0.1", echo.port(), knownHosts());
    const auto result = start(tunnel);
    ASSERT_TRUE(result);
    // Another user's connection is closed at once and never reaches the database side.
    QProcess other;
    // bash opens a TCP connection through /dev/tcp, sends "ping" and prints whatever comes back
    // within 5 s. The printf runs only if the connection opened.
    other.start("setpriv",
                {"--reuid=65534", "--regid=65534", "--clear-groups", "--", "bash", "-c",
                 QString("exec 3<>/dev/tcp/127.0.0.1/%1 && printf ping >&3 && timeout 5 cat <&3")
                     .arg(result->port)});
    ASSERT_TRUE(other.waitForFinished(10000));
    // No output and no accepted connection at the echo server show the other user's bytes were
    // never relayed.
    EXPECT_EQ(other.readAllStandardOutput(), "");
    EXPECT_EQ(echo.accepted(), 0);
    // The tunnel still serves its own user afterwards, and that connection is the first the echo
    // server accepts.
    EXPECT_TRUE(roundTrip(result->port));
    EXPECT_EQ(echo.accepted(), 1);
}
