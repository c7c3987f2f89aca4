/*
 * Exercises ConnectionStore, which keeps connection profiles in connections.json and query history
 * in query-history.json inside one folder. Tests drive it through its save, load and update calls.
 * Each test gets a fresh temporary root from the fixture and builds one or more stores on a
 * subfolder of it. The helpers build profiles and history entries, read and write raw bytes, and
 * read permission bits, so a test can check both the files on disk and what a store loads back.
 * The cases cover folder and file modes, the JSON shape, history trimming, damaged files kept
 * aside as *.corrupt-* copies, writers in threads and in separate processes, read-modify-write
 * updates and failed writes.
 */
#include "security/ConnectionStore.h"
#include "support/SmallDisk.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

using namespace vorn;

namespace {

// Lets tests state dates as seconds since the reference date. The round-trip test checks that
// lastUsed is written back as that same number, so 60 becomes 60.0 in the JSON.
QDateTime reference(double seconds) {
    return JSONCoding::dateFromSecondsSinceReferenceDate(seconds);
}

// Sets only name and username. Optional fields such as lastUsed and colorTag stay unset, so a test
// can check that they are left out of the JSON.
ConnectionConfig profile(const QString& name) {
    ConnectionConfig c;
    c.name = name;
    c.username = QStringLiteral("alice");
    return c;
}

// Both the SQL text and the date come from n, so entries built in a loop are easy to tell apart in
// order. A fresh UUID is made on each call, so entries are only compared against the list that
// produced them.
QueryHistoryEntry entry(int n) {
    return {QUuid::createUuid(),    QStringLiteral("SELECT %1").arg(n), reference(n), 0.5, true,
            QStringLiteral("local")};
}

// Returns an empty array when the file cannot be opened, so a missing file and an empty file read
// the same here.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// An ASSERT in a helper ends only the helper, not the calling test. A failed open therefore leaves
// the file as it was and the test carries on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Masks st_mode down to the owner, group and other permission bits, so results compare directly
// with 0700 and 0600.
mode_t modeOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

// Each test gets its own QTemporaryDir, removed when the fixture is destroyed.
class ConnectionStoreTest : public ::testing::Test {
protected:
    QTemporaryDir root;
    // The fixture does not create this subfolder, so tests can check that the ConnectionStore
    // constructor makes it.
    QString dir() const { return root.path() + QStringLiteral("/Vorn"); }
};

} // namespace

// Constructing the store alone creates the folder as owner-only (0700) but writes no file. Loading
// from the empty folder then yields empty lists and still creates nothing.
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
    // The save functions return an error value only on failure, so nullopt means the write went
    // through.
    ASSERT_EQ(store.saveConnections({a, b}), std::nullopt);

    const QString path = dir() + QStringLiteral("/connections.json");
    // Profile files are readable and writable by the owner only.
    EXPECT_EQ(modeOf(path), 0600u);
    const QJsonArray array = QJsonDocument::fromJson(readFile(path)).array();
    ASSERT_EQ(array.size(), 2);
    // The date is stored as the plain seconds number, not as a date string.
    EXPECT_EQ(array[0].toObject().value(QStringLiteral("lastUsed")).toDouble(), 60.0);
    // The unset optional fields of b are absent from its object.
    EXPECT_FALSE(array[1].toObject().contains(QStringLiteral("lastUsed")));
    EXPECT_FALSE(array[1].toObject().contains(QStringLiteral("colorTag")));
    EXPECT_TRUE(readFile(path).contains("\n    ")); // pretty-printed

    // Loading gives back equal profiles in the saved order, including b's unset fields.
    EXPECT_EQ(store.loadConnections(), (QList<ConnectionConfig>{a, b}));
    // Saving an empty list leaves nothing to load afterwards.
    ASSERT_EQ(store.saveConnections({}), std::nullopt);
    EXPECT_EQ(QJsonDocument::fromJson(readFile(path)).array().size(), 0);
    EXPECT_TRUE(store.loadConnections().isEmpty());
}

// With 600 entries and a limit of 500, the first 100 appended are dropped. mid(100) keeps entries
// 101 to 600 in their original order.
TEST_F(ConnectionStoreTest, HistoryKeepsTheNewestEntriesInOrder) {
    ConnectionStore store(dir());
    QList<QueryHistoryEntry> entries;
    for (int i = 1; i <= 600; ++i)
        entries.append(entry(i));
    ASSERT_EQ(store.saveHistory(entries, 500), std::nullopt);
    EXPECT_EQ(store.loadHistory(), entries.mid(100));
    // Unlike connections.json, the history file is written compact, with no newlines at all.
    EXPECT_FALSE(readFile(dir() + QStringLiteral("/query-history.json")).contains('\n'));

    // A list shorter than the limit is kept whole.
    ASSERT_EQ(store.saveHistory(entries.mid(0, 3), 500), std::nullopt);
    EXPECT_EQ(store.loadHistory(), entries.mid(0, 3));
    // A limit of 0 keeps nothing.
    ASSERT_EQ(store.saveHistory(entries, 0), std::nullopt);
    EXPECT_TRUE(store.loadHistory().isEmpty());
}

// A file with a bad element keeps its good entries, and the original survives the next save.
TEST_F(ConnectionStoreTest, DamagedFilesAreKeptAsideNotOverwritten) {
    {
        // The seed store is scoped so that it is gone before the file is damaged and a new store
        // reads it.
        ConnectionStore seed(dir());
        ASSERT_EQ(seed.saveConnections({profile(QStringLiteral("good"))}), std::nullopt);
    }
    const QString path = dir() + QStringLiteral("/connections.json");
    QJsonArray array = QJsonDocument::fromJson(readFile(path)).array();
    // An object with a name but no id is the bad element. The good profile before it must still
    // load.
    array.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("no id")}});
    const QByteArray damaged = QJsonDocument(array).toJson();
    writeFile(path, damaged);

    ConnectionStore store(dir());
    const QList<ConnectionConfig> loaded = store.loadConnections();
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded[0].name, "good");
    EXPECT_EQ(readFile(path), damaged); // loading changes nothing

    // The first save after loading the damaged file must move those bytes to
    // connections.json.corrupt-<suffix> before writing. Exactly one such copy must exist, and it
    // must match the damaged bytes.
    ASSERT_EQ(
        store.saveConnections(loaded + QList<ConnectionConfig>{profile(QStringLiteral("new"))}),
        std::nullopt);
    const QStringList aside =
        QDir(dir()).entryList({QStringLiteral("connections.json.corrupt-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readFile(dir() + QLatin1Char('/') + aside[0]), damaged);
    EXPECT_EQ(store.loadConnections().size(), 2);

    // Not JSON at all: nothing loads, and the bytes are kept aside on the next save.
    writeFile(dir() + QStringLiteral("/query-history.json"), "{not json");
    // Text that does not parse as JSON loads as an empty history.
    EXPECT_TRUE(store.loadHistory().isEmpty());
    ASSERT_EQ(store.saveHistory({entry(1)}), std::nullopt);
    const QStringList historyAside =
        QDir(dir()).entryList({QStringLiteral("query-history.json.corrupt-*")}, QDir::Files);
    ASSERT_EQ(historyAside.size(), 1);
    EXPECT_EQ(readFile(dir() + QLatin1Char('/') + historyAside[0]), "{not json");
}

// Two threads on one store each save a different 200-profile list 20 times. The file must end up
// holding exactly one of the two lists, and no corrupt copy may appear.
TEST_F(ConnectionStoreTest, ConcurrentSavesLeaveOneWholeFile) {
    ConnectionStore store(dir());
    QList<ConnectionConfig> first, second;
    for (int i = 0; i < 200; ++i) {
        first.append(profile(QStringLiteral("first %1").arg(i)));
        second.append(profile(QStringLiteral("second %1").arg(i)));
    }
    // ASSERT_EQ inside a lambda returns from the lambda only, so a failed save ends that thread's
    // loop early.
    std::thread a([&] {
        for (int i = 0; i < 20; ++i)
            ASSERT_EQ(store.saveConnections(first), std::nullopt);
    });
    std::thread b([&] {
        for (int i = 0; i < 20; ++i)
            ASSERT_EQ(store.saveConnections(second), std::nullopt);
    });
    a.join();
    b.join();
    const QList<ConnectionConfig> loaded = store.loadConnections();
    // Either list is accepted, because which thread writes last is not fixed.
    EXPECT_TRUE(loaded == first || loaded == second);
    EXPECT_TRUE(QDir(dir()).entryList({QStringLiteral("*.corrupt-*")}, QDir::Files).isEmpty());
}

// One wrong byte or a cut-off end must not cost the profiles around it; the damaged original is
// kept aside when the next save replaces it.
TEST_F(ConnectionStoreTest, DamagedTextKeepsEveryReadableProfile) {
    // Three profiles, pretty-printed. second and third are the offsets of the quoted names, used
    // to damage the second element or to cut inside the third.
    const QList<ConnectionConfig> three = {profile(QStringLiteral("first")),
                                           profile(QStringLiteral("second")),
                                           profile(QStringLiteral("third"))};
    const QByteArray whole = QJsonDocument(ConnectionConfig::toJsonArray(three)).toJson();
    const qsizetype second = whole.indexOf("\"second\"");
    const qsizetype third = whole.indexOf("\"third\"");
    QByteArray invalidByte = whole;
    // second + 3 falls inside the quoted name, after the opening quote and two letters, so only
    // the second element becomes unreadable.
    invalidByte.insert(second + 3, '\xff');
    QByteArray strayQuote = whole;
    // A quote at the same spot ends the string early and leaves the rest of that element as bad
    // JSON.
    strayQuote.insert(second + 3, "\"");
    struct Case {
        const char* what;
        QByteArray text;
        QStringList names;
    };
    // The two cuts after the last '}' and before the final ']' both keep every element whole, so
    // all three names load. A cut three bytes into the third name loses only the third.
    const QList<Case> cases = {
        {"invalid UTF-8 byte", invalidByte, {"first", "third"}},
        {"stray quote", strayQuote, {"first", "third"}},
        {"cut inside the third", whole.left(third + 3), {"first", "second"}},
        {"cut after an element",
         whole.left(whole.lastIndexOf('}') + 1),
         {"first", "second", "third"}},
        {"no closing bracket", whole.left(whole.lastIndexOf(']')), {"first", "second", "third"}},
        {"empty", QByteArray(), {}},
    };
    const QString path = dir() + QStringLiteral("/connections.json");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty folder, so a corrupt copy left by an earlier case is not
        // counted.
        QDir(dir()).removeRecursively();
        // The store is built before the file is written because it creates the folder that
        // writeFile needs.
        ConnectionStore store(dir());
        writeFile(path, c.text);
        QStringList names;
        const QList<ConnectionConfig> loaded = store.loadConnections();
        for (const ConnectionConfig& p : loaded)
            names.append(p.name);
        EXPECT_EQ(names, c.names);

        // Even the empty file is kept aside. That case expects one corrupt copy holding zero
        // bytes.
        ASSERT_EQ(store.saveConnections(loaded), std::nullopt);
        const QStringList aside =
            QDir(dir()).entryList({QStringLiteral("connections.json.corrupt-*")}, QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(readFile(dir() + QLatin1Char('/') + aside[0]), c.text);
        // After the save the file is whole again, so loading returns exactly the profiles that
        // were rescued.
        EXPECT_EQ(store.loadConnections(), loaded);
    }
}

// Two processes saving at once: every profile and every history entry of both must be there.
TEST_F(ConnectionStoreTest, TwoProcessesSavingAtOnceLoseNothing) {
    // Each helper process makes this many rounds, each adding one profile and one history entry
    // named "<tag> <i>" through updateConnections and updateHistory.
    constexpr int saves = 80;
    QProcess a, b;
    // Both processes are started before either is waited on, so their saves overlap.
    // VORN_STORE_WRITER is a string macro naming the helper executable.
    for (auto [process, tag] : {std::pair{&a, "A"}, std::pair{&b, "B"}})
        process->start(QStringLiteral(VORN_STORE_WRITER),
                       {dir(), QString::fromLatin1(tag), QString::number(saves)});
    for (QProcess* process : {&a, &b}) {
        // Allows two minutes per process. On a nonzero exit the helper's stderr is printed, where
        // it writes the first failed save's description.
        ASSERT_TRUE(process->waitForFinished(120000));
        EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();
    }
    ConnectionStore store(dir());
    QSet<QString> profiles, history;
    for (const ConnectionConfig& p : store.loadConnections())
        profiles.insert(p.name);
    for (const QueryHistoryEntry& e : store.loadHistory())
        history.insert(e.sql);
    // The expected set is A 0 to A 79 and B 0 to B 79, 160 names. Both the profile names and the
    // history SQL texts must equal it, so an update lost by either process shows up as a missing
    // name.
    QSet<QString> expected;
    for (int i = 0; i < saves; ++i)
        expected << QStringLiteral("A %1").arg(i) << QStringLiteral("B %1").arg(i);
    EXPECT_EQ(profiles, expected);
    EXPECT_EQ(history, expected);
    EXPECT_TRUE(QDir(dir()).entryList({QStringLiteral("*.corrupt-*")}, QDir::Files).isEmpty());
}

// Two stores on one folder behave like two processes. theirs' update yields a followed by b, so it
// applied its change to the list that mine had saved.
TEST_F(ConnectionStoreTest, ChangesApplyToTheListOnDisk) {
    ConnectionStore mine(dir());
    ConnectionStore theirs(dir()); // another process, as far as the files go
    const ConnectionConfig a = profile(QStringLiteral("a"));
    const ConnectionConfig b = profile(QStringLiteral("b"));
    ASSERT_TRUE(mine.updateConnections([&](auto& list) { list.append(a); }));
    // The success value holds the list exactly as saved.
    const auto saved = theirs.updateConnections([&](auto& list) { list.append(b); });
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved.value(), (QList<ConnectionConfig>{a, b}));

    QList<QueryHistoryEntry> entries;
    for (int i = 0; i < 5; ++i) {
        entries.append(entry(i));
        // Each update uses a limit of 3. After five appends only entries 2, 3 and 4 remain, and
        // the other store reads back exactly those.
        ASSERT_TRUE(mine.updateHistory([&](auto& list) { list.append(entries.last()); }, 3));
    }
    EXPECT_EQ(theirs.loadHistory(), entries.mid(2));
}

// A save that cannot be written says so, and the file keeps what it had.
TEST_F(ConnectionStoreTest, FailedSavesReturnTheirErrorAndKeepTheFile) {
    // The test needs a disk too small for a large save, which it can also make read-only.
    test::SmallDisk disk;
    VORN_REQUIRE_SMALL_DISK(disk);
    const QString folder = disk.path() + QStringLiteral("/Vorn");
    ConnectionStore store(folder);
    const QList<ConnectionConfig> saved = {profile(QStringLiteral("kept"))};
    ASSERT_EQ(store.saveConnections(saved), std::nullopt);

    QList<ConnectionConfig> many;
    for (int i = 0; i < 400; ++i)
        many.append(profile(QStringLiteral("profile %1").arg(i)));
    // 400 profiles do not fit. The save must fail with a description naming the file, and the
    // earlier one-profile file must still load unchanged.
    const auto full = store.saveConnections(many);
    ASSERT_TRUE(full.has_value());
    EXPECT_TRUE(full->userDescription().startsWith("Could not save connections.json: "))
        << full->userDescription().toStdString();
    EXPECT_EQ(store.loadConnections(), saved);

    // With the disk read-only, a history update fails with an error naming query-history.json, and
    // neither file changes.
    disk.makeReadOnly();
    const auto readOnly = store.updateHistory([](auto& list) { list.append(entry(1)); });
    ASSERT_FALSE(readOnly);
    EXPECT_TRUE(
        readOnly.error().userDescription().startsWith("Could not save query-history.json: "));
    EXPECT_EQ(store.loadConnections(), saved);
    EXPECT_TRUE(store.loadHistory().isEmpty());
}
