/*
 * Tests KnownHosts, which reads OpenSSH known_hosts text and returns the keys that a host and port
 * are listed with. Fixture files and inline text cover candidate names, host pattern lists, hashed
 * entries, @revoked markers, line endings and broken lines. match also reports the line of each
 * listed and revoked key, while publicKeys and lookup read a given file or by default the
 * known_hosts under HOME's .ssh folder. The last test runs ssh-keygen -F as a reference and
 * requires the same keys for a set of tricky lines.
 */
#include "ssh/KnownHosts.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vorn;

namespace vorn {
// GoogleTest finds PrintTo overloads in the type's namespace, so a failed comparison prints the
// key type and fingerprint instead of raw bytes.
void PrintTo(const SSHPublicKey& key, std::ostream* out) {
    *out << key.typeName().toStdString() << " " << key.fingerprint().toStdString();
}
// Adds the line number to the printed key.
void PrintTo(const KnownHostsEntry& entry, std::ostream* out) {
    PrintTo(entry.key, out);
    *out << " at line " << entry.line;
}
} // namespace vorn

namespace {

// Three public key blobs used as expected values: the key() calls below parse the first two as
// ssh-ed25519 and the third as ecdsa-sha2-nistp384.
const QString ed = "AAAAC3NzaC1lZDI1NTE5AAAAIICyRNTe+LTYBHU5t4bt3QLo55rcjxLmPJbrnACEOR6E";
const QString edB = "AAAAC3NzaC1lZDI1NTE5AAAAINlsVSUu6KrP0u3nbnao3BG0t3R7c1x+88E7iUbdL+De";
const QString ec = "AAAAE2VjZHNhLXNoYTItbmlzdHAzODQAAAAIbmlzdHAzODQAAABhBOmiQVaEW2jthoHDM9g3+"
                   "DSBCcJWuMnf5yL2s5IGHt4Sh4ycHQYrvcKF2A+uOpZTQ0TToLDSz03Zod2fKQI1jE5G6BgiI9rt0t8"
                   "WsHFfKkjCnng5Mbg9fZ7ja4Zdz4+a8Q==";

// EXPECT_TRUE records a failure, with the type name, if the blob does not parse.
SSHPublicKey key(const char* type, const QString& base64) {
    auto parsed = SSHPublicKey::fromOpenSSH(QString::fromLatin1(type), base64);
    EXPECT_TRUE(parsed.has_value()) << type;
    return parsed.value();
}

// Reads a fixture from the folder given by VORN_TEST_DATA_DIR and decodes it as UTF-8. A failed
// open is reported with the file name.
QString fixture(const char* name) {
    QFile file(QStringLiteral(VORN_TEST_DATA_DIR "/") + QLatin1StringView(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return QString::fromUtf8(file.readAll());
}

// One lookup case: the fixture file, the host and port, and the keys expected in file order.
struct Lookup {
    const char* file;
    QString host;
    int port;
    QList<SSHPublicKey> expected;
};

} // namespace

// Port 22 gives the bare name. Any other port gives [host]:port, including IPv6 addresses such as
// ::1.
TEST(KnownHosts, CandidateNameBracketsEveryPortButTwentyTwo) {
    EXPECT_EQ(KnownHosts::candidateName("gateway", 22), "gateway");
    EXPECT_EQ(KnownHosts::candidateName("gateway", 2222), "[gateway]:2222");
    EXPECT_EQ(KnownHosts::candidateName("::1", 2200), "[::1]:2200");
}

TEST(KnownHosts, MatchesLinesOfTheFixtures) {
    const auto edKey = key("ssh-ed25519", ed);
    const auto edBKey = key("ssh-ed25519", edB);
    const auto ecKey = key("ecdsa-sha2-nistp384", ec);
    // Expected lists follow file order, and a host listed twice with the same key yields that key
    // twice.
    const QList<Lookup> cases{
        // Plain names, port form, several names, comments, blanks.
        {"known_hosts", "gateway", 22, {edKey}},
        {"known_hosts", "gateway", 2222, {edBKey}},
        {"known_hosts", "gateway", 2223, {}},
        {"known_hosts", "Gateway", 22, {edKey}}, // ssh ignores ASCII case
        {"known_hosts", "bracket", 22, {}},
        {"known_hosts", "[bracket]:22", 22, {edKey}},
        {"known_hosts", "alpha", 22, {edBKey}},
        {"known_hosts", "gamma", 22, {edBKey}},
        {"known_hosts", "indented", 22, {ecKey}},
        {"known_hosts", "spaced", 22, {edBKey}},
        {"known_hosts", "tabbed", 22, {edKey}},
        {"known_hosts", "twice", 22, {edKey, edKey}},
        // Wildcard patterns; a negated name alone matches nothing.
        {"known_hosts", "www.example.com", 22, {edKey}},
        {"known_hosts", "example.com", 22, {}},
        {"known_hosts", "negated", 22, {}},
        {"known_hosts", "!negated", 22, {}},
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
    // Each failure names the fixture, host and port.
    for (const auto& c : cases) {
        EXPECT_EQ(KnownHosts::keys(fixture(c.file), c.host, c.port), c.expected)
            << c.file << " " << c.host.toStdString() << ":" << c.port;
    }
}

// A @revoked line removes its key on every port. Neither the plain listing on port 22 nor the
// hashed listing checked on 2222 yields it.
TEST(KnownHosts, RevokedMarkerWinsOverAnyNumberOfPlainListings) {
    const QString text = "gateway ssh-ed25519 " + ed + "\n" + "@revoked gateway ssh-ed25519 " + ed +
                         "\n" +
                         "|1|d2bcalAS9FPHRRUz7HkcI9EOXjw=|RAaaqkX4ul3KVuaAJwz0ZbmQUJc= "
                         "ssh-ed25519 " +
                         ed + "\n";
    EXPECT_TRUE(KnownHosts::keys(text, "gateway", 22).isEmpty());
    EXPECT_TRUE(KnownHosts::keys(text, "gateway", 2222).isEmpty());
}

// CR LF endings, and a final CR with no LF, give the same keys as plain LF lines.
TEST(KnownHosts, LineEndingsAndBlanks) {
    const auto edKey = key("ssh-ed25519", ed);
    const auto edBKey = key("ssh-ed25519", edB);
    const QString crlf = "gateway ssh-ed25519 " + ed + "\r\ngateway ssh-ed25519 " + edB + "\r\n";
    EXPECT_EQ(KnownHosts::keys(crlf, "gateway", 22), (QList{edKey, edBKey}));
    EXPECT_EQ(KnownHosts::keys("gateway ssh-ed25519 " + ed + "\r", "gateway", 22), QList{edKey});
    // Only spaces and tabs separate fields: a no-break space is part of the name.
    const QString noBreak = QString(QChar(0x00A0)) + "gateway ssh-ed25519 " + ed + "\n";
    EXPECT_TRUE(KnownHosts::keys(noBreak, "gateway", 22).isEmpty());
    EXPECT_EQ(KnownHosts::keys("\n\n#\ngateway ssh-ed25519 " + ed, "gateway", 22), QList{edKey});
    // Whatever follows a NUL byte on its line is not read.
    EXPECT_TRUE(
        KnownHosts::keys(QString("gateway ssh-ed25519") + QChar(0) + " " + ed, "gateway", 22)
            .isEmpty());
}

// Each marker is tried both after and before the plain listing, so revocation does not depend on
// line order. The third marker names another host, yet it still revokes the key for gateway.
TEST(KnownHosts, RevokedMarkerSeparatedByTabsOrEndingInCRLF) {
    const QString listed = "gateway ssh-ed25519 " + ed + "\n";
    for (const QString& marker : {"@revoked\tgateway\tssh-ed25519\t" + ed + "\n",
                                  "\t@revoked  *\t ssh-ed25519 " + ed + "\r\n",
                                  "@revoked other ssh-ed25519 " + ed + " comment\r\n"}) {
        EXPECT_TRUE(KnownHosts::keys(listed + marker, "gateway", 22).isEmpty())
            << marker.toStdString();
        EXPECT_TRUE(KnownHosts::keys(marker + listed, "gateway", 22).isEmpty())
            << marker.toStdString();
    }
}

// A negated pattern that matches rejects the line whichever side of it the positive match sits. ?
// stands for exactly one character, * for any run, and matching ignores case. An empty pattern
// matches nothing, and [host]:* covers ports other than 22.
TEST(KnownHosts, PatternListsReadInOrder) {
    const auto edKey = key("ssh-ed25519", ed);
    struct Case {
        QString hosts;
        QString host;
        int port;
        bool trusted;
    };
    // A 1022-character pattern still matches the same name.
    const QString longName = QString(1022, u'a');
    const QList<Case> cases{
        {"*.example.com,!bad.example.com", "db.example.com", 22, true},
        {"*.example.com,!bad.example.com", "bad.example.com", 22, false},
        {"!bad.example.com,*.example.com", "BAD.example.com", 22, false},
        {"gate?ay", "gateway", 22, true},
        {"gate?ay", "gatway", 22, false},
        {"[gateway]:*", "gateway", 2222, true},
        {"[gateway]:*", "gateway", 22, false},
        {"*", "anything", 22, true},
        {"!*", "anything", 22, false},
        {"a*b*c", "aXbYbZc", 22, true},
        {"a*b*c", "aXbYbZ", 22, false},
        {"GateWay", "gateway", 22, true},
        {"gateway,", "gateway", 22, true},
        {",", "gateway", 22, false},
        {longName, longName, 22, true},
        // A pattern of 1023 bytes ends the list without a match, even after one.
        {"gateway," + longName + "a", "gateway", 22, false},
    };
    for (const auto& c : cases) {
        // Each case becomes one line listing the ed25519 key; trusted means exactly one key comes
        // back.
        const QString line = c.hosts + " ssh-ed25519 " + ed + "\n";
        EXPECT_EQ(KnownHosts::keys(line, c.host, c.port).size(), c.trusted ? 1 : 0)
            << c.hosts.toStdString() << " for " << c.host.toStdString() << ":" << c.port;
    }
    // A hashed entry is matched against the lower-cased name.
    EXPECT_EQ(KnownHosts::keys("|1|d2bcalAS9FPHRRUz7HkcI9EOXjw=|RAaaqkX4ul3KVuaAJwz0ZbmQUJc= "
                               "ssh-ed25519 " +
                                   ed,
                               "GATEWAY", 2222),
              QList{edKey});
}

// Only the exact |1|salt|hash form with padded base64 and a full-length hash is accepted. Each
// broken variant below must yield no key.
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

// HOME points at a temporary folder so the default lookup reads there. The saved value is put back
// at the end.
TEST(KnownHosts, PublicKeysReadsTheFileLineByLine) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());

    // No file at the default location.
    EXPECT_TRUE(KnownHosts::publicKeys("gateway", 22).isEmpty());
    // A missing default file is not an error, so lookup succeeds.
    EXPECT_TRUE(KnownHosts::lookup("gateway", 22, std::nullopt).ok());

    ASSERT_TRUE(QDir(home.path()).mkpath(".ssh"));
    QFile known(home.path() + "/.ssh/known_hosts");
    ASSERT_TRUE(known.open(QIODevice::WriteOnly));
    known.write(("gateway ssh-ed25519 " + ed + "\n").toUtf8());
    known.close();
    EXPECT_EQ(KnownHosts::publicKeys("gateway", 22), QList{key("ssh-ed25519", ed)});

    // A given file wins over the default one. Bytes that are not UTF-8 (Latin-1 here) spoil
    // only their own line, as for ssh: a comment, a host name, a key comment.
    const QString other = home.path() + "/other";
    QFile latin1(other);
    ASSERT_TRUE(latin1.open(QIODevice::WriteOnly));
    latin1.write("# caf\xe9 servers\n"
                 "caf\xe9 ssh-ed25519 " +
                 edB.toLatin1() + "\ngateway ssh-ed25519 " + ed.toLatin1() + " \xff\xfe\n");
    latin1.close();
    EXPECT_EQ(KnownHosts::publicKeys("gateway", 22, other), QList{key("ssh-ed25519", ed)});
    EXPECT_TRUE(KnownHosts::publicKeys(QString::fromUtf8("café"), 22, other).isEmpty());
    const auto found = KnownHosts::lookup("gateway", 22, other);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found->listed, (QList<KnownHostsEntry>{{key("ssh-ed25519", ed), 3}}));

    // A missing file lists nothing; one that cannot be read says why.
    EXPECT_TRUE(KnownHosts::lookup("gateway", 22, home.path() + "/missing").ok());
    // Passing a folder as the file is a read failure. The error names that path and gives a
    // reason, while publicKeys simply returns nothing.
    const auto folder = KnownHosts::lookup("gateway", 22, home.path());
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().file, home.path());
    EXPECT_FALSE(folder.error().reason.isEmpty());
    EXPECT_TRUE(KnownHosts::publicKeys("gateway", 22, home.path()).isEmpty());

    qputenv("HOME", savedHome);
}

// In the revoked fixture, listed and revoked keep their line numbers. trusted() is the listed keys
// with the revoked ones removed, and revocation() gives the line that revokes a key.
TEST(KnownHosts, MatchTellsWhereEachKeyStands) {
    const auto edKey = key("ssh-ed25519", ed);
    const auto edBKey = key("ssh-ed25519", edB);
    const auto ecKey = key("ecdsa-sha2-nistp384", ec);
    const KnownHostsMatch found =
        KnownHosts::match(fixture("known_hosts_revoked").toUtf8(), "gateway", 22);
    EXPECT_EQ(found.listed, (QList<KnownHostsEntry>{{edKey, 1}, {edBKey, 2}, {ecKey, 5}}));
    EXPECT_EQ(found.revoked, (QList<KnownHostsEntry>{{edKey, 3}, {ecKey, 4}}));
    EXPECT_EQ(found.trusted(), QList{edBKey});
    EXPECT_EQ(found.revocation(edKey), (KnownHostsEntry{edKey, 3}));
    EXPECT_EQ(found.revocation(edBKey), std::nullopt);

    // A key the host is not listed with: a listed key of its type says it changed.
    const KnownHostsMatch single = KnownHosts::match(
        ("# first\r\n\r\ngateway ssh-ed25519 " + ed + "\r\n").toUtf8(), "gateway", 22);
    EXPECT_EQ(single.conflicting(edBKey), (KnownHostsEntry{edKey, 3}));
    EXPECT_EQ(single.conflicting(ecKey), std::nullopt);
    EXPECT_EQ(KnownHosts::match({}, "gateway", 22).conflicting(edKey), std::nullopt);
}

namespace {

// Runs ssh-keygen; an empty optional when it cannot be started.
std::optional<QByteArray> sshKeygen(const QStringList& arguments) {
    // Uses the default wait. A process that cannot start or finish in that time counts as
    // unavailable.
    QProcess process;
    process.start("ssh-keygen", arguments);
    if (!process.waitForStarted() || !process.waitForFinished())
        return std::nullopt;
    return process.readAllStandardOutput();
}

// The plain entries' keys among the lines that OpenSSH finds for a name.
QList<SSHPublicKey> keysOpenSSHFinds(const QString& file, const QString& name) {
    QList<SSHPublicKey> keys;
    const auto output = sshKeygen({"-F", name, "-f", file});
    // Missing output gives an empty list. Lines starting with # or @ are skipped, and the second
    // and third fields of a remaining line are the key type and blob.
    for (const QByteArray& line : output.value_or(QByteArray()).split('\n')) {
        const QStringList fields =
            QString::fromUtf8(line).split(QRegularExpression("[ \\t\\r]+"), Qt::SkipEmptyParts);
        if (fields.size() < 3 || fields[0].startsWith('#') || fields[0].startsWith('@'))
            continue;
        if (auto key = SSHPublicKey::fromOpenSSH(fields[1], fields[2]))
            keys.append(*key);
    }
    return keys;
}

} // namespace

// Twelve fresh keys, one per line, so the keys OpenSSH finds show which lines it matched. Each
// host is then checked against publicKeys on the same file.
TEST(KnownHosts, FindsWhatOpenSSHFinds) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // One fresh key per line, so that a key names the line it came from.
    QStringList pub;
    for (int i = 0; i < 12; ++i) {
        const QString path = dir.filePath("k" + QString::number(i));
        // Keys are made with an empty passphrase. If ssh-keygen cannot run, the test is skipped
        // rather than failed.
        if (!sshKeygen({"-q", "-t", "ed25519", "-N", "", "-f", path}))
            GTEST_SKIP() << "ssh-keygen is not installed";
        QFile file(path + ".pub");
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // A .pub line is type, blob and comment separated by spaces. Only the first two are kept.
        const auto fields = QString::fromLatin1(file.readAll()).split(u' ');
        pub.append(fields.value(0) + u' ' + fields.value(1));
    }
    // Turns every space into a tab. It is applied to the first line only.
    auto tabbed = [](QString text) { return text.replace(u' ', u'\t'); };
    const QString text = tabbed("gateway " + pub[0]) + " laptop\n" + // tabs between fields
                         "db.example.com " + pub[1] + "\r\n" +       // CR LF
                         "*.example.com,!bad.example.com  " + pub[2] +
                         "\r\n" +                                           // wildcard, negation
                         "[gateway]:2222\t \t" + pub[3] + "\n" +            // mixed blanks
                         "gate?ay " + pub[4] + "\n" +                       // one-byte wildcard
                         "!gateway,gate* " + pub[5] + "\n" +                // excluded first
                         " \tGATEWAY " + pub[6] + "\r\n" +                  // indented, upper case
                         "@cert-authority *.example.com " + pub[7] + "\n" + // marker: no trust
                         "#gateway " + pub[8] + "\n" +                      // comment
                         "[*]:2222,!db*,bad.example.com " + pub[9] + "\r\n" + // port pattern
                         "\r\n" +                                             // blank CR LF line
                         "gateway\r " + pub[10] + "\n" +                      // CR inside the name
                         "!*.example.com,db.example.com,alpha " + pub[11] + "\n";
    const QString path = dir.filePath("known_hosts");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
    file.close();

    // The hosts are chosen to hit each line variant: case, port form, one-character wildcard,
    // negation, the port pattern and the CR inside a name.
    const QList<std::pair<QString, int>> hosts{
        {"gateway", 22},         {"Gateway", 22},
        {"gateway", 2222},       {"gateaway", 22},
        {"gateway2", 22},        {"db.example.com", 22},
        {"bad.example.com", 22}, {"BAD.example.com", 22},
        {"x.example.com", 2222}, {"db", 2222},
        {"alpha", 22},           {"gateway\r", 22},
    };
    int found = 0;
    for (const auto& [host, port] : hosts) {
        // OpenSSH is asked with the candidate name, bracketed for ports other than 22, because
        // that is the form the file lists those hosts in.
        const auto expected = keysOpenSSHFinds(path, KnownHosts::candidateName(host, port));
        found += int(expected.size());
        EXPECT_EQ(KnownHosts::publicKeys(host, port, path), expected)
            << host.toStdString() << ":" << port;
    }
    // More than ten keys in total shows that ssh-keygen -F really answered, so the equality checks
    // did not pass by comparing two empty lists.
    EXPECT_GT(found, 10); // the oracle answered
}
