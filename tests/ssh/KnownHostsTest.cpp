#include "ssh/KnownHosts.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vorn;

namespace vorn {
void PrintTo(const SSHPublicKey& key, std::ostream* out) {
    *out << key.typeName().toStdString() << " " << key.fingerprint().toStdString();
}
} // namespace vorn

namespace {

const QString ed = "AAAAC3NzaC1lZDI1NTE5AAAAIICyRNTe+LTYBHU5t4bt3QLo55rcjxLmPJbrnACEOR6E";
const QString edB = "AAAAC3NzaC1lZDI1NTE5AAAAINlsVSUu6KrP0u3nbnao3BG0t3R7c1x+88E7iUbdL+De";
const QString ec = "AAAAE2VjZHNhLXNoYTItbmlzdHAzODQAAAAIbmlzdHAzODQAAABhBOmiQVaEW2jthoHDM9g3+"
                   "DSBCcJWuMnf5yL2s5IGHt4Sh4ycHQYrvcKF2A+uOpZTQ0TToLDSz03Zod2fKQI1jE5G6BgiI9rt0t8"
                   "WsHFfKkjCnng5Mbg9fZ7ja4Zdz4+a8Q==";

SSHPublicKey key(const char* type, const QString& base64) {
    auto parsed = SSHPublicKey::fromOpenSSH(QString::fromLatin1(type), base64);
    EXPECT_TRUE(parsed.has_value()) << type;
    return parsed.value();
}

QString fixture(const char* name) {
    QFile file(QStringLiteral(VORN_TEST_DATA_DIR "/") + QLatin1StringView(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return QString::fromUtf8(file.readAll());
}

struct Lookup {
    const char* file;
    QString host;
    int port;
    QList<SSHPublicKey> expected;
};

} // namespace

TEST(KnownHosts, CandidateNameBracketsEveryPortButTwentyTwo) {
    EXPECT_EQ(KnownHosts::candidateName("gateway", 22), "gateway");
    EXPECT_EQ(KnownHosts::candidateName("gateway", 2222), "[gateway]:2222");
    EXPECT_EQ(KnownHosts::candidateName("::1", 2200), "[::1]:2200");
}

TEST(KnownHosts, MatchesLinesOfTheFixtures) {
    const auto edKey = key("ssh-ed25519", ed);
    const auto edBKey = key("ssh-ed25519", edB);
    const auto ecKey = key("ecdsa-sha2-nistp384", ec);
    const QList<Lookup> cases{
        // Plain names, port form, several names, comments, blanks.
        {"known_hosts", "gateway", 22, {edKey}},
        {"known_hosts", "gateway", 2222, {edBKey}},
        {"known_hosts", "gateway", 2223, {}},
        {"known_hosts", "Gateway", 22, {}},
        {"known_hosts", "bracket", 22, {}},
        {"known_hosts", "[bracket]:22", 22, {edKey}},
        {"known_hosts", "alpha", 22, {edBKey}},
        {"known_hosts", "gamma", 22, {edBKey}},
        {"known_hosts", "indented", 22, {ecKey}},
        {"known_hosts", "spaced", 22, {edBKey}},
        {"known_hosts", "tabbed", 22, {}},
        {"known_hosts", "twice", 22, {edKey, edKey}},
        // Patterns are literal names.
        {"known_hosts", "www.example.com", 22, {}},
        {"known_hosts", "*.example.com", 22, {edKey}},
        {"known_hosts", "negated", 22, {}},
        {"known_hosts", "!negated", 22, {edBKey}},
        // Types the tunnel does not accept, and broken lines.
        {"known_hosts", "rsahost", 22, {}},
        {"known_hosts", "unknown", 22, {}},
        {"known_hosts", "mismatch", 22, {}},
        {"known_hosts", "badbase64", 22, {}},
        {"known_hosts", "short", 22, {}},
        {"known_hosts", "certhost", 22, {}},
        // Hashed entries as ssh-keygen -H writes them.
        {"known_hosts_hashed", "gateway", 2222, {edKey, ecKey}},
        {"known_hosts_hashed", "gateway", 22, {edBKey}},
        {"known_hosts_hashed", "gateway", 2223, {}},
        {"known_hosts_hashed", "gatewa", 2222, {}},
        // A revoked key is never trusted, whatever host its marker line names.
        {"known_hosts_revoked", "gateway", 22, {edBKey}},
        {"known_hosts_revoked", "elsewhere", 22, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KnownHosts::keys(fixture(c.file), c.host, c.port), c.expected)
            << c.file << " " << c.host.toStdString() << ":" << c.port;
    }
}

TEST(KnownHosts, RevokedMarkerWinsOverAnyNumberOfPlainListings) {
    const QString text = "gateway ssh-ed25519 " + ed + "\n" + "@revoked gateway ssh-ed25519 " + ed +
                         "\n" +
                         "|1|d2bcalAS9FPHRRUz7HkcI9EOXjw=|RAaaqkX4ul3KVuaAJwz0ZbmQUJc= "
                         "ssh-ed25519 " +
                         ed + "\n";
    EXPECT_TRUE(KnownHosts::keys(text, "gateway", 22).isEmpty());
    EXPECT_TRUE(KnownHosts::keys(text, "gateway", 2222).isEmpty());
}

TEST(KnownHosts, LineEndingsAndUnicodeBlanks) {
    const auto edKey = key("ssh-ed25519", ed);
    // CR LF is one character that is not a line feed: the whole text is one line, and
    // the first entry's key runs into the next entry.
    const QString crlf = "gateway ssh-ed25519 " + ed + "\r\ngateway ssh-ed25519 " + edB + "\r\n";
    EXPECT_TRUE(KnownHosts::keys(crlf, "gateway", 22).isEmpty());
    // A lone carriage return is not a blank: it stays part of the key text.
    EXPECT_TRUE(KnownHosts::keys("gateway ssh-ed25519 " + ed + "\r", "gateway", 22).isEmpty());
    // No-break and ideographic spaces around a line are trimmed like spaces.
    const QString unicodeBlanks =
        QString(QChar(0x00A0)) + "gateway ssh-ed25519 " + ed + QChar(0x3000) + "\n";
    EXPECT_EQ(KnownHosts::keys(unicodeBlanks, "gateway", 22), QList{edKey});
    EXPECT_EQ(KnownHosts::keys("\n\n#\ngateway ssh-ed25519 " + ed, "gateway", 22), QList{edKey});
}

TEST(KnownHosts, HashedFormMustBeExact) {
    const QString hash = "RAaaqkX4ul3KVuaAJwz0ZbmQUJc=";
    const QString salt = "d2bcalAS9FPHRRUz7HkcI9EOXjw=";
    auto line = [&](const QString& host) { return host + " ssh-ed25519 " + ed + "\n"; };
    EXPECT_EQ(KnownHosts::keys(line("|1|" + salt + "|" + hash), "gateway", 2222).size(), 1);
    for (const QString& broken : {
             "|1|" + salt + "|" + hash + "|extra",   // four pieces
             "|1|" + salt.chopped(1) + "|" + hash,   // unpadded salt
             "|1|" + salt + "|" + hash.chopped(4),   // truncated hash
             "|1|" + salt + "|" + "!" + hash.mid(1), // outside the alphabet
             "|2|" + salt + "|" + hash,              // another hashing scheme
         }) {
        EXPECT_TRUE(KnownHosts::keys(line(broken), "gateway", 2222).isEmpty())
            << broken.toStdString();
    }
}

TEST(KnownHosts, PublicKeysReadsTheFileAndNeverFails) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());

    // No file at the default location.
    EXPECT_TRUE(KnownHosts::publicKeys("gateway", 22).isEmpty());

    ASSERT_TRUE(QDir(home.path()).mkpath(".ssh"));
    QFile known(home.path() + "/.ssh/known_hosts");
    ASSERT_TRUE(known.open(QIODevice::WriteOnly));
    known.write(("gateway ssh-ed25519 " + ed + "\n").toUtf8());
    known.close();
    EXPECT_EQ(KnownHosts::publicKeys("gateway", 22), QList{key("ssh-ed25519", ed)});

    // A given file wins over the default one; bytes that are not UTF-8 trust nothing.
    const QString other = home.path() + "/other";
    QFile invalid(other);
    ASSERT_TRUE(invalid.open(QIODevice::WriteOnly));
    invalid.write("gateway ssh-ed25519 " + ed.toLatin1() + " \xff\xfe\n");
    invalid.close();
    EXPECT_TRUE(KnownHosts::publicKeys("gateway", 22, other).isEmpty());
    EXPECT_TRUE(KnownHosts::publicKeys("gateway", 22, home.path() + "/missing").isEmpty());
    EXPECT_TRUE(KnownHosts::publicKeys("gateway", 22, home.path()).isEmpty()); // a folder

    qputenv("HOME", savedHome);
}
