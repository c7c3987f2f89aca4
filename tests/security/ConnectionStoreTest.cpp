#include "security/ConnectionStore.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

using namespace vorn;

namespace {

QDateTime reference(double seconds) {
    return JSONCoding::dateFromSecondsSinceReferenceDate(seconds);
}

ConnectionConfig profile(const QString& name) {
    ConnectionConfig c;
    c.name = name;
    c.username = QStringLiteral("alice");
    return c;
}

QueryHistoryEntry entry(int n) {
    return {QUuid::createUuid(),    QStringLiteral("SELECT %1").arg(n), reference(n), 0.5, true,
            QStringLiteral("local")};
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

class ConnectionStoreTest : public ::testing::Test {
protected:
    QTemporaryDir root;
    QString dir() const { return root.path() + QStringLiteral("/Vorn"); }
};

} // namespace

TEST_F(ConnectionStoreTest, FirstStartCreatesAPrivateFolderAndNoFiles) {
    ConnectionStore store(dir());
    EXPECT_TRUE(QDir(dir()).exists());
    EXPECT_EQ(modeOf(dir()), 0700u);
    EXPECT_TRUE(store.loadConnections().isEmpty());
    EXPECT_TRUE(store.loadHistory().isEmpty());
    EXPECT_TRUE(QDir(dir()).entryList(QDir::Files).isEmpty());
}

TEST_F(ConnectionStoreTest, ProfilesRoundTripWithReferenceDatesAndPrivateMode) {
    ConnectionStore store(dir());
    ConnectionConfig a = profile(QStringLiteral("a"));
    a.lastUsed = reference(60);
    a.colorTag = 3;
    const ConnectionConfig b = profile(QStringLiteral("b")); // no colorTag, no lastUsed
    store.saveConnections({a, b});

    const QString path = dir() + QStringLiteral("/connections.json");
    EXPECT_EQ(modeOf(path), 0600u);
    const QJsonArray array = QJsonDocument::fromJson(readFile(path)).array();
    ASSERT_EQ(array.size(), 2);
    EXPECT_EQ(array[0].toObject().value(QStringLiteral("lastUsed")).toDouble(), 60.0);
    EXPECT_FALSE(array[1].toObject().contains(QStringLiteral("lastUsed")));
    EXPECT_FALSE(array[1].toObject().contains(QStringLiteral("colorTag")));
    EXPECT_TRUE(readFile(path).contains("\n    ")); // pretty-printed

    EXPECT_EQ(store.loadConnections(), (QList<ConnectionConfig>{a, b}));
    store.saveConnections({});
    EXPECT_EQ(QJsonDocument::fromJson(readFile(path)).array().size(), 0);
    EXPECT_TRUE(store.loadConnections().isEmpty());
}

TEST_F(ConnectionStoreTest, HistoryKeepsTheNewestEntriesInOrder) {
    ConnectionStore store(dir());
    QList<QueryHistoryEntry> entries;
    for (int i = 1; i <= 600; ++i)
        entries.append(entry(i));
    store.saveHistory(entries, 500);
    EXPECT_EQ(store.loadHistory(), entries.mid(100));
    EXPECT_FALSE(readFile(dir() + QStringLiteral("/query-history.json")).contains('\n'));

    store.saveHistory(entries.mid(0, 3), 500);
    EXPECT_EQ(store.loadHistory(), entries.mid(0, 3));
    store.saveHistory(entries, 0);
    EXPECT_TRUE(store.loadHistory().isEmpty());
}

// A file with a bad element keeps its good entries, and the original survives the next save.
TEST_F(ConnectionStoreTest, DamagedFilesAreKeptAsideNotOverwritten) {
    {
        ConnectionStore seed(dir());
        seed.saveConnections({profile(QStringLiteral("good"))});
    }
    const QString path = dir() + QStringLiteral("/connections.json");
    QJsonArray array = QJsonDocument::fromJson(readFile(path)).array();
    array.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("no id")}});
    const QByteArray damaged = QJsonDocument(array).toJson();
    writeFile(path, damaged);

    ConnectionStore store(dir());
    const QList<ConnectionConfig> loaded = store.loadConnections();
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded[0].name, "good");
    EXPECT_EQ(readFile(path), damaged); // loading changes nothing

    store.saveConnections(loaded + QList<ConnectionConfig>{profile(QStringLiteral("new"))});
    const QStringList aside =
        QDir(dir()).entryList({QStringLiteral("connections.json.corrupt-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readFile(dir() + QLatin1Char('/') + aside[0]), damaged);
    EXPECT_EQ(store.loadConnections().size(), 2);

    // Not JSON at all: nothing loads, and the bytes are kept aside on the next save.
    writeFile(dir() + QStringLiteral("/query-history.json"), "{not json");
    EXPECT_TRUE(store.loadHistory().isEmpty());
    store.saveHistory({entry(1)});
    const QStringList historyAside =
        QDir(dir()).entryList({QStringLiteral("query-history.json.corrupt-*")}, QDir::Files);
    ASSERT_EQ(historyAside.size(), 1);
    EXPECT_EQ(readFile(dir() + QLatin1Char('/') + historyAside[0]), "{not json");
}

TEST_F(ConnectionStoreTest, ConcurrentSavesLeaveOneWholeFile) {
    ConnectionStore store(dir());
    QList<ConnectionConfig> first, second;
    for (int i = 0; i < 200; ++i) {
        first.append(profile(QStringLiteral("first %1").arg(i)));
        second.append(profile(QStringLiteral("second %1").arg(i)));
    }
    std::thread a([&] {
        for (int i = 0; i < 20; ++i)
            store.saveConnections(first);
    });
    std::thread b([&] {
        for (int i = 0; i < 20; ++i)
            store.saveConnections(second);
    });
    a.join();
    b.join();
    const QList<ConnectionConfig> loaded = store.loadConnections();
    EXPECT_TRUE(loaded == first || loaded == second);
    EXPECT_TRUE(QDir(dir()).entryList({QStringLiteral("*.corrupt-*")}, QDir::Files).isEmpty());
}
