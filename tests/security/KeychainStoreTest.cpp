/*
 * Tests KeychainStore, which keeps secrets in the system secret service under a service name and
 * an account built from a UUID and a role. The mapping checks need no service. The round trips run
 * only under VORN_REQUIRE_ENV("VORN_TEST_KEYRING"), each with a fresh service name, and await the
 * store's asynchronous read, save, remove and removeAll results through a test helper. One test
 * reruns this binary as a child process with no reachable session bus, to check that failures are
 * reported and that nothing lands on disk. The last test checks the wording shown for several
 * refusal statuses.
 */
#include "security/KeychainStore.h"
#include "support/AwaitTask.h"
#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <gtest/gtest.h>

using vorn::KeychainStore;
using Role = KeychainStore::Role;

namespace {

// Each test uses its own service name so runs never see each other's items.
KeychainStore freshStore() {
    // A random UUID suffix makes each service name unique, so items left by an earlier run cannot
    // match.
    return KeychainStore(QStringLiteral("dev.vorn.tests.") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces));
}

// What the secret service holds, asked through its own command-line client.
QString secretToolSearch(const KeychainStore& store) {
    // Lists the items stored under this service name by asking secret-tool directly. stdout and
    // stderr are joined so an error message from the tool shows up in the assertion output.
    QProcess p;
    p.start(QStringLiteral("secret-tool"), {QStringLiteral("search"), QStringLiteral("--all"),
                                            QStringLiteral("server"), store.service()});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
}

} // namespace

// The account is the UUID in upper case without braces, then a dot, then the role's raw value. The
// AI and embeddings keys use the fixed UUIDs that the store returns.
TEST(KeychainStore, AccountsAndRoles) {
    const QUuid id(QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}"));
    EXPECT_EQ(KeychainStore::account(id, Role::serverPassword),
              "0F8FAD5B-D9CB-469F-A165-70867728950E.server-password");
    EXPECT_EQ(KeychainStore::account(KeychainStore::aiKeyId(), Role::aiAPIKey),
              "8E1A0C77-5A17-4E5D-9B3A-000000000003.ai-api-key");
    EXPECT_EQ(KeychainStore::account(KeychainStore::embeddingsKeyId(), Role::embeddingAPIKey),
              "7C3D6E44-7E68-6B6C-3C5B-511676452845.embedding-api-key");
    // rawValue and roleFromRawValue must round-trip for each of the five roles.
    for (Role role : {Role::serverPassword, Role::sshPassword, Role::sshKeyPassphrase,
                      Role::embeddingAPIKey, Role::aiAPIKey})
        EXPECT_EQ(KeychainStore::roleFromRawValue(KeychainStore::rawValue(role)), role);
    // Raw values match case-sensitively, so a capitalised form gives no role.
    EXPECT_FALSE(KeychainStore::roleFromRawValue("Server-Password"));
}

TEST(KeychainStore, SaveReplaceReadDeleteEveryRole) {
    VORN_REQUIRE_ENV("VORN_TEST_KEYRING");
    const KeychainStore store = freshStore();
    const QUuid id = QUuid::createUuid();
    for (Role role : {Role::serverPassword, Role::sshPassword, Role::sshKeyPassphrase,
                      Role::embeddingAPIKey, Role::aiAPIKey}) {
        SCOPED_TRACE(KeychainStore::rawValue(role).toStdString());
        // A missing item reads as no secret and also no error, which is how it differs from a
        // failure.
        EXPECT_EQ(vorn::test::await(store.read(id, role)).secret, std::nullopt);
        EXPECT_EQ(vorn::test::await(store.read(id, role)).error, std::nullopt);
        // The first value holds non-ASCII characters. The second save on the same account replaces
        // it.
        EXPECT_EQ(vorn::test::await(store.save(QStringLiteral("first ünïcode"), id, role)),
                  std::nullopt);
        EXPECT_EQ(vorn::test::await(store.save(QStringLiteral("second"), id, role)), std::nullopt);
        EXPECT_EQ(vorn::test::await(store.read(id, role)).secret, QStringLiteral("second"));
    }
    // One item per account, each holding the replaced value.
    const QString listing = secretToolSearch(store);
    // Counts the listed items that hold the replaced value across all five roles.
    EXPECT_EQ(listing.count(QStringLiteral("secret = second")), 5) << listing.toStdString();

    EXPECT_EQ(vorn::test::await(store.remove(id, Role::aiAPIKey)), std::nullopt);
    EXPECT_EQ(vorn::test::await(store.remove(id, Role::aiAPIKey)),
              std::nullopt); // absent counts as removed
    EXPECT_EQ(vorn::test::await(store.read(id, Role::aiAPIKey)).secret, std::nullopt);
}

// removeAll(profile) must delete the three connection roles of that UUID only. Another profile's
// server password and the AI key saved under aiKeyId stay. The last two calls clean up and ignore
// their results.
TEST(KeychainStore, RemoveAllTouchesOnlyTheProfilesConnectionSecrets) {
    VORN_REQUIRE_ENV("VORN_TEST_KEYRING");
    const KeychainStore store = freshStore();
    const QUuid profile = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();
    for (Role role : {Role::serverPassword, Role::sshPassword, Role::sshKeyPassphrase})
        ASSERT_EQ(vorn::test::await(store.save(QStringLiteral("s"), profile, role)), std::nullopt);
    ASSERT_EQ(vorn::test::await(store.save(QStringLiteral("o"), other, Role::serverPassword)),
              std::nullopt);
    ASSERT_EQ(vorn::test::await(
                  store.save(QStringLiteral("k"), KeychainStore::aiKeyId(), Role::aiAPIKey)),
              std::nullopt);

    EXPECT_EQ(vorn::test::await(store.removeAll(profile)), std::nullopt);

    for (Role role : {Role::serverPassword, Role::sshPassword, Role::sshKeyPassphrase})
        EXPECT_EQ(vorn::test::await(store.read(profile, role)).secret, std::nullopt);
    EXPECT_EQ(vorn::test::await(store.read(other, Role::serverPassword)).secret,
              QStringLiteral("o"));
    EXPECT_EQ(vorn::test::await(store.read(KeychainStore::aiKeyId(), Role::aiAPIKey)).secret,
              QStringLiteral("k"));
    (void)vorn::test::await(store.removeAll(other));
    (void)vorn::test::await(store.remove(KeychainStore::aiKeyId(), Role::aiAPIKey));
}

// Without a secret service every call reports a failure; nothing is stored anywhere else.
// The D-Bus connection is per process, so this runs in a child process with no bus.
TEST(KeychainStore, NoSecretServiceIsReportedNotIgnored) {
    // The child branch: the parent sets this variable for its rerun. With no bus, save must return
    // an error with a non-empty user description, and read must return an error and no secret.
    if (qEnvironmentVariable("VORN_KEYCHAIN_CHILD") == "1") {
        const KeychainStore store(QStringLiteral("dev.vorn.tests.nobus"));
        const QUuid id = QUuid::createUuid();
        const auto saved =
            vorn::test::await(store.save(QStringLiteral("secret"), id, Role::serverPassword));
        ASSERT_TRUE(saved.has_value());
        EXPECT_FALSE(saved->userDescription().isEmpty());
        EXPECT_TRUE(vorn::test::await(store.read(id, Role::serverPassword)).error.has_value());
        EXPECT_EQ(vorn::test::await(store.read(id, Role::serverPassword)).secret, std::nullopt);
        return;
    }
    // A throwaway home lets the parent check afterwards whether the child wrote any file.
    const QString home = QDir::tempPath() + QStringLiteral("/vorn-keychain-child-") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(home);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VORN_KEYCHAIN_CHILD"), QStringLiteral("1"));
    // The bus address points at a socket path in the empty home that nothing creates, so no
    // session bus can be reached. DISPLAY is removed, and HOME and the XDG folders point into the
    // empty home.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + home + QStringLiteral("/no-bus"));
    env.remove(QStringLiteral("DISPLAY"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    child.setProcessEnvironment(env);
    // Reruns this same test binary filtered to this one test, so the child takes the branch above.
    child.start(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_filter=KeychainStore.NoSecretServiceIsReportedNotIgnored")});
    ASSERT_TRUE(child.waitForFinished(60000));
    // A nonzero exit prints the child's standard output, which holds its test failures.
    EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
    // No plaintext fallback: the child's home stays empty.
    QDirIterator files(home, QDir::Files, QDirIterator::Subdirectories);
    EXPECT_FALSE(files.hasNext()) << files.next().toStdString();
    QDir(home).removeRecursively();
}

// The secret service's own texts mean nothing to a user: a cancelled unlock prompt arrives as
// "Object does not exist at path …". The user reads plain words; the detail stays for the log.
TEST(KeychainStore, RefusalsAreSaidInPlainWords) {
    // Status codes are passed as plain ints. Each case checks the text shown for one code.
    struct Case {
        int status;
        const char* shown;
    };
    const Case cases[] = {
        {3, "The system keyring refused the request: it was cancelled."},
        {4, "The system keyring refused the request: access was denied."},
        {5, "No system keyring is available to keep the secret."},
        {7, "The system keyring refused the request: it may be locked, or its unlock prompt was "
            "cancelled."},
    };
    for (const Case& c : cases) {
        // Every case uses the same raw secret service message, so the shown text depends only on
        // the status and the raw message never appears in it.
        const KeychainStore::KeychainError error{
            c.status,
            QStringLiteral(
                "Object does not exist at path “/org/freedesktop/secrets/collection/login”")};
        EXPECT_EQ(error.userDescription(), QString::fromUtf8(c.shown)) << c.status;
    }
}
