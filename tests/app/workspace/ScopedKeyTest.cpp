#include "app/workspace/ScopedKey.h"

#include "support/AwaitTask.h"
#include "support/QtPrinters.h"
#include "support/TestEnv.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

using namespace vorn;
using namespace vorn::test;

namespace {

constexpr KeychainStore::Role role = KeychainStore::Role::embeddingAPIKey;

// Keys of the test's own keyring service, in the real keyring the test servers start.
class ScopedKeyTest : public ::testing::Test {
protected:
    void SetUp() override { VORN_REQUIRE_ENV("VORN_TEST_KEYRING"); }

    std::optional<QString> stored(const QUuid& id) const {
        const KeychainStore::ReadResult read = await(keyring.read(id, role));
        EXPECT_FALSE(read.error);
        return read.secret;
    }
    // A new run: the key of `scope` as it starts.
    QString startWith(const QString& scope, const std::optional<QString>& former) const {
        ScopedKey key(keyring, sharedID, role);
        key.begin(scope, former);
        EXPECT_TRUE(waitUntil([&] { return key.isLoaded(); }));
        return key.text();
    }

    KeychainStore keyring{QStringLiteral("dev.vorn.tests.") +
                          QUuid::createUuid().toString(QUuid::WithoutBraces)};
    QUuid sharedID = QUuid::createUuid();
};

} // namespace

// A key the user stores while the keyring still answers the start's reads is the one kept: the
// key an earlier version left (in the shared item, or under the scope's former text) does not
// overwrite it, and is gone afterwards.
TEST_F(ScopedKeyTest, AKeyStoredWhileTheEarlierKeyMovesIsKept) {
    const QString scope = QStringLiteral("https://api.example.com:443");
    const QString former = QStringLiteral("api.example.com:443");
    const QUuid item = ScopedKey::itemID(sharedID, scope);
    for (const QUuid& earlier : {ScopedKey::itemID(sharedID, former), sharedID}) {
        SCOPED_TRACE(earlier == sharedID ? "shared item" : "former scope");
        ASSERT_FALSE(await(keyring.remove(item, role)));
        ASSERT_FALSE(await(keyring.save(QStringLiteral("sk-of-old"), earlier, role)));

        ScopedKey key(keyring, sharedID, role);
        key.begin(scope, former);
        // Typed and stored at once: the start's first read has not answered yet.
        ASSERT_FALSE(key.isLoaded());
        key.setText(QStringLiteral("sk-typed"));
        key.store();
        ASSERT_TRUE(waitUntil([&] { return key.isLoaded(); }));
        EXPECT_EQ(key.text(), QStringLiteral("sk-typed"));
        ASSERT_TRUE(waitUntil([&] { return !stored(earlier); }));
        EXPECT_EQ(stored(item), QStringLiteral("sk-typed"));
        EXPECT_EQ(startWith(scope, former), QStringLiteral("sk-typed"));
    }
}

// Without a write of the user's, the earlier key moves to the scope's own item; once moved it is
// not taken over again, so a key the user then removes stays removed.
TEST_F(ScopedKeyTest, TheEarlierKeyMovesOnceAndARemovalHolds) {
    const QString scope = QStringLiteral("https://api.example.com:443");
    const QString former = QStringLiteral("api.example.com:443");
    ASSERT_FALSE(await(
        keyring.save(QStringLiteral("sk-of-old"), ScopedKey::itemID(sharedID, former), role)));
    {
        ScopedKey key(keyring, sharedID, role);
        key.begin(scope, former);
        ASSERT_TRUE(waitUntil([&] { return key.isLoaded(); }));
        EXPECT_EQ(key.text(), QStringLiteral("sk-of-old"));
        EXPECT_TRUE(waitUntil([&] { return !stored(ScopedKey::itemID(sharedID, former)); }));
        EXPECT_EQ(stored(ScopedKey::itemID(sharedID, scope)), QStringLiteral("sk-of-old"));
        key.setText(QString());
        key.store();
        EXPECT_TRUE(waitUntil([&] { return !stored(ScopedKey::itemID(sharedID, scope)); }));
    }
    EXPECT_EQ(startWith(scope, former), QString());
}
