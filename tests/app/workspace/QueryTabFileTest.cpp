/*
 * Tests how a QueryTabModel bound to a file follows the disk through its FileWatcher. A clean tab
 * takes in outside saves. A tab with edits meets them as a conflict. A missing or unreadable file
 * sets a disk problem but keeps the text and the binding. Other tests cover saving (line endings
 * kept, rebinding to a new path, refusing special files, full disks), the watcher's debounce, stop
 * and read limits, and WorkspaceModel opening files into tabs. The helpers change files directly,
 * and waitUntil turns the event loop so the watcher's timers and callbacks can run between steps.
 */
#include "app/workspace/FileWatcher.h"
#include "app/workspace/QueryTabModel.h"

#include "support/SmallDisk.h"
#include "support/WorkspaceTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <sys/stat.h>

namespace vorn {
namespace {

using test::waitUntil;

// Opens with Truncate and writes in place, so the file keeps its identity and the watcher sees a
// change rather than a replacement. A failed ASSERT here returns only from this helper, not from
// the calling test.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// As editors save: a new file renamed over the old one.
void replaceFile(const QString& path, const QByteArray& bytes) {
    // The temporary file sits next to the target so rename stays on one filesystem. The rename
    // then puts a different file under the same path, which the watcher must notice and watch
    // again.
    const QString temporary = path + QStringLiteral(".tmp");
    writeFile(temporary, bytes);
    ASSERT_EQ(
        ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()), 0);
}

// A file that cannot be opened reads as an empty array, so missing and empty compare equal here.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Lets the watcher's debounce and retry run out, so that nothing is still pending.
void settle(int milliseconds = 600) {
    // The predicate is never true, so this always waits the full time while processing events; the
    // result is ignored.
    waitUntil([] { return false; }, milliseconds);
}

// Each test gets its own temporary directory; `path` names query.sql inside it, and nothing
// creates that file until boundTab or writeFile does.
class QueryTabFileTest : public ::testing::Test {
protected:
    // A clean tab bound to a real file holding `text`.
    std::unique_ptr<QueryTabModel> boundTab(const QByteArray& text = "SELECT 1;\n") {
        // The file must exist before binding, because a watcher on a missing path does not start
        // (see the end of BurstOfWritesGivesOneCallback).
        writeFile(path, text);
        auto tab = std::make_unique<QueryTabModel>(nullptr);
        // Binding with exactly the text on disk is what makes the tab start clean.
        tab->bindFile(path, QString::fromUtf8(text));
        EXPECT_FALSE(tab->hasUnsavedChanges());
        EXPECT_TRUE(tab->watcher() && tab->watcher()->isArmed());
        return tab;
    }

    // Declared before `path` because members are set up in declaration order, and `path` is built
    // from `dir`.
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("query.sql"));
};

// Covers one in-place write first, then two rename-style saves.
TEST_F(QueryTabFileTest, CleanTabFollowsOutsideSavesAlsoAfterAtomicReplace) {
    auto tab = boundTab();
    writeFile(path, "SELECT 2;\n");
    ASSERT_TRUE(waitUntil([&] { return tab->sql() == QLatin1String("SELECT 2;\n"); }, 3000));
    EXPECT_FALSE(tab->hasUnsavedChanges());

    // Two replacements in a row: the second is seen only when the path was watched again.
    for (const QByteArray& text : {QByteArray("SELECT 3;\n"), QByteArray("SELECT 4;\n")}) {
        replaceFile(path, text);
        ASSERT_TRUE(waitUntil([&] { return tab->sql() == QString::fromUtf8(text); }, 3000))
            << qPrintable(tab->sql());
        EXPECT_FALSE(tab->hasUnsavedChanges());
        EXPECT_TRUE(tab->isFileBacked());
    }
}

TEST_F(QueryTabFileTest, UnsavedEditsMeetOutsideChangesWithAConflict) {
    auto tab = boundTab();
    tab->setSql(QStringLiteral("SELECT 'mine';"));
    ASSERT_TRUE(tab->hasUnsavedChanges());

    // An outside write while the tab has edits leaves the editor text alone and offers the disk
    // text as the conflict.
    writeFile(path, "SELECT 'theirs';");
    ASSERT_TRUE(waitUntil([&] { return tab->diskConflictText().has_value(); }, 3000));
    EXPECT_EQ(tab->sql(), QStringLiteral("SELECT 'mine';"));
    EXPECT_EQ(*tab->diskConflictText(), QStringLiteral("SELECT 'theirs';"));
    // Taking the disk text makes it both the editor text and the saved text, so the tab is clean
    // and the conflict is gone.
    tab->reloadFromDisk();
    EXPECT_EQ(tab->sql(), QStringLiteral("SELECT 'theirs';"));
    EXPECT_FALSE(tab->hasUnsavedChanges());
    EXPECT_FALSE(tab->diskConflictText());

    tab->setSql(QStringLiteral("SELECT 'mine again';"));
    writeFile(path, "SELECT 'theirs again';");
    ASSERT_TRUE(waitUntil([&] { return tab->diskConflictText().has_value(); }, 3000));
    // keepMine drops the conflict but records the disk text as saved, so the tab stays dirty
    // against what is now on disk.
    tab->keepMine();
    EXPECT_FALSE(tab->diskConflictText());
    EXPECT_EQ(tab->sql(), QStringLiteral("SELECT 'mine again';"));
    EXPECT_EQ(tab->file().savedText(), QStringLiteral("SELECT 'theirs again';"));
    EXPECT_TRUE(tab->hasUnsavedChanges());

    // An outside change to exactly the editor's text makes the tab clean.
    writeFile(path, "SELECT 'theirs';");
    // Waiting for this conflict first makes sure the watcher handled this write on its own;
    // otherwise its debounce could merge it with the next write.
    ASSERT_TRUE(waitUntil([&] { return tab->diskConflictText().has_value(); }, 3000));
    writeFile(path, "SELECT 'mine again';");
    // Once the disk holds exactly the editor's text, the tab turns clean and the conflict clears
    // without any user action.
    ASSERT_TRUE(waitUntil([&] { return !tab->hasUnsavedChanges(); }, 3000));
    EXPECT_FALSE(tab->diskConflictText());
}

// A file that goes away or no longer reads: the tab keeps its text, its binding and an unsaved
// mark (so closing asks), says what happened, and picks the file up again when it is back.
TEST_F(QueryTabFileTest, VanishedOrUnreadableFileKeepsTheBindingAndSaysWhy) {
    // Target for the "moved" case. It is removed before each case because QFile::rename does not
    // overwrite an existing file.
    const QString elsewhere = dir.filePath(QStringLiteral("moved.sql"));
    const QString folder = dir.filePath(QStringLiteral("folder"));
    // Each case has a name for the trace, a change made to the bound path, and the expected
    // problem text, which is checked with a fixed sentence added after it.
    const struct {
        const char* name;
        std::function<void(const QString&)> change;
        QString problem;
    } cases[] = {
        {"deleted", [](const QString& p) { QFile::remove(p); },
         "“query.sql” was deleted or moved."},
        {"moved", [&](const QString& p) { QFile::rename(p, elsewhere); },
         "“query.sql” was deleted or moved."},
        {"not UTF-8", [](const QString& p) { writeFile(p, "SELECT 'caf\xe9';"); },
         "“query.sql” is no longer valid UTF-8."},
        {"a link to a folder",
         [&](const QString& p) {
             // The file is replaced by a symlink to a directory, so the path now resolves to a
             // folder.
             QDir().mkpath(folder);
             QFile::remove(p);
             QFile::link(folder, p);
         },
         "“query.sql” is now a folder."},
        {"a link to a device",
         [](const QString& p) {
             QFile::remove(p);
             // Same idea with a character device: the path exists, but not as a regular file.
             QFile::link(QStringLiteral("/dev/zero"), p);
         },
         "“query.sql” is no longer a regular file."},
    };
    // Every case binds a fresh tab; boundTab first rewrites the file with the default text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(elsewhere);
        auto tab = boundTab();
        // Edits are made before the change, so the checks below must keep them untouched.
        tab->setSql(QStringLiteral("SELECT 'edited';"));
        c.change(path);
        ASSERT_TRUE(waitUntil([&] { return tab->diskProblem().has_value(); }, 3000));
        EXPECT_EQ(*tab->diskProblem(),
                  c.problem + QStringLiteral(" Your text is kept here; save to write it again."));
        EXPECT_TRUE(tab->isFileBacked());
        EXPECT_EQ(tab->filePath(), path);
        EXPECT_EQ(tab->sql(), QStringLiteral("SELECT 'edited';"));
        EXPECT_TRUE(tab->hasUnsavedChanges());
        EXPECT_FALSE(tab->diskConflictText());

        // The file is back (with other text): the edits meet it as a conflict, nothing lost.
        QFile::remove(path);
        // The earlier remove takes away any link left by the case, so this creates a new regular
        // file rather than writing through the link.
        writeFile(path, "SELECT 'back';");
        ASSERT_TRUE(waitUntil([&] { return tab->diskConflictText().has_value(); }, 3000));
        EXPECT_FALSE(tab->diskProblem());
        EXPECT_EQ(tab->sql(), QStringLiteral("SELECT 'edited';"));
        EXPECT_TRUE(tab->hasUnsavedChanges());
        // The tab is destroyed before the file is removed, so no live tab sees that removal and
        // the next case starts from nothing.
        tab.reset();
        QFile::remove(path);
    }
}

// A clean tab whose file was deleted still counts as unsaved: its text is nowhere else.
TEST_F(QueryTabFileTest, ACleanTabWhoseFileWentAwayCountsAsUnsaved) {
    auto tab = boundTab();
    QFile::remove(path);
    ASSERT_TRUE(waitUntil([&] { return tab->diskProblem().has_value(); }, 3000));
    // The tab has no edits, yet it reports unsaved: once the file is gone, its text exists only in
    // the tab.
    EXPECT_TRUE(tab->hasUnsavedChanges());
}

// Save does not replace a device, FIFO or folder with a plain file.
TEST_F(QueryTabFileTest, SavingOverASpecialFileIsRefused) {
    const QString fifo = dir.filePath(QStringLiteral("pipe.sql"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString link = dir.filePath(QStringLiteral("null.sql"));
    // A symlink to a device, with a name that looks like a query file.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), link));
    for (const QString& target : {fifo, link}) {
        QueryTabModel tab(nullptr);
        tab.setSql(QStringLiteral("SELECT 1;"));
        // test::await returns the write's result; false means the save was refused.
        EXPECT_FALSE(test::await(tab.write(target)));
        ASSERT_FALSE(tab.messages().isEmpty());
        EXPECT_TRUE(tab.messages().last().endsWith(QStringLiteral(": it is not a regular file")))
            << qPrintable(tab.messages().last());
        // A refused save must not bind the tab to the target.
        EXPECT_FALSE(tab.isFileBacked());
    }
    // Afterwards the FIFO is still not a regular file and the link is still a link, so neither was
    // replaced.
    EXPECT_FALSE(QFileInfo(fifo).isFile());
    EXPECT_TRUE(QFileInfo(link).isSymLink());
}

// The reader takes regular files of bounded size only: a link to /dev/zero or to a FIFO with no
// writer reads as unreadable at once instead of without end or for ever.
TEST_F(QueryTabFileTest, SpecialFilesAreNotRead) {
    // Three inputs. Opening a FIFO with no writer would block, /dev/zero never reaches end of
    // file, and the third is a regular file that is only too big.
    const QString fifo = dir.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zero = dir.filePath(QStringLiteral("zero.sql"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
    const QString large = dir.filePath(QStringLiteral("large.sql"));
    {
        QFile file(large);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Extends the empty file to one byte over FileWatcher::sizeLimit without writing its
        // content.
        ASSERT_TRUE(file.resize(FileWatcher::sizeLimit + 1));
    }
    // Each input must come back as std::nullopt rather than as text, and must do so within the
    // await.
    for (const QString& target : {fifo, zero, large})
        EXPECT_EQ(test::await(FileWatcher::read(target)), std::nullopt) << qPrintable(target);
}

TEST_F(QueryTabFileTest, DeletedAndRecreatedFileStaysBound) {
    auto tab = boundTab();
    QFile::remove(path);
    // Pauses 100 ms between the delete and the recreation while the event loop runs.
    waitUntil([] { return false; }, 100);
    writeFile(path, "SELECT 'back';");
    ASSERT_TRUE(waitUntil([&] { return tab->sql() == QLatin1String("SELECT 'back';"); }, 3000));
    // Lets any debounce or retry left from the delete run out, so the state checked below is final
    // and no late timer can change it afterwards.
    settle();
    EXPECT_TRUE(tab->isFileBacked());
    EXPECT_FALSE(tab->hasUnsavedChanges());
    EXPECT_TRUE(tab->watcher() && tab->watcher()->isArmed());
}

TEST_F(QueryTabFileTest, BurstOfWritesGivesOneCallback) {
    writeFile(path, "0");
    QStringList seen;
    FileWatcher watcher(path, [&](const std::optional<QString>& text) {
        seen.append(text.value_or(QStringLiteral("<none>")));
    });
    ASSERT_TRUE(watcher.start());
    for (int i = 1; i <= 5; ++i) {
        writeFile(path, QByteArray::number(i));
        // Writes 15 ms apart. The single callback expected below shows they fall inside one
        // debounce and produce one read.
        waitUntil([] { return false; }, 15);
    }
    ASSERT_TRUE(waitUntil([&] { return !seen.isEmpty(); }, 3000));
    settle();
    // Only the last state is reported, not each of the five writes.
    EXPECT_EQ(seen, QStringList{QStringLiteral("5")});

    // A stopped watcher reports nothing, also for a read it had already scheduled.
    writeFile(path, "6");
    // The stop comes 50 ms after the write, while that write's read is still pending, and that
    // pending read must not report.
    waitUntil([] { return false; }, 50);
    watcher.stop();
    settle();
    EXPECT_EQ(seen.size(), 1);
    // start fails on a missing path. The empty callback is never called, since nothing starts.
    EXPECT_FALSE(FileWatcher(dir.filePath(QStringLiteral("missing.sql")), {}).start());
}

TEST_F(QueryTabFileTest, CRLFFileOpensCleanAndSavesBackWithCRLF) {
    auto tab = boundTab("SELECT 1;\r\nSELECT 2;\r\n");
    // The editor sees LF only, and the tab is clean because it compares against the normalised
    // text.
    EXPECT_EQ(tab->sql(), QStringLiteral("SELECT 1;\nSELECT 2;\n"));
    EXPECT_FALSE(tab->hasUnsavedChanges());

    tab->setSql(tab->sql() + QStringLiteral("SELECT 3;\n"));
    // saveFile writes to the bound path and turns each LF back into CRLF, because the file was
    // CRLF when bound.
    ASSERT_TRUE(test::await(tab->saveFile()));
    EXPECT_EQ(readFile(path), QByteArray("SELECT 1;\r\nSELECT 2;\r\nSELECT 3;\r\n"));
    EXPECT_FALSE(tab->hasUnsavedChanges());
    settle(); // our own save is not an outside change
    EXPECT_FALSE(tab->diskConflictText());
    EXPECT_EQ(tab->sql(), QStringLiteral("SELECT 1;\nSELECT 2;\nSELECT 3;\n"));

    // An LF file stays LF.
    auto lf = boundTab("SELECT 1;\n");
    lf->setSql(QStringLiteral("SELECT 1;\nSELECT 2;\n"));
    ASSERT_TRUE(test::await(lf->saveFile()));
    EXPECT_EQ(readFile(path), QByteArray("SELECT 1;\nSELECT 2;\n"));
}

TEST_F(QueryTabFileTest, SaveRebindsAndAFailedSaveSaysWhy) {
    auto tab = boundTab();
    tab->setSql(QStringLiteral("SELECT 'mine';"));
    writeFile(path, "SELECT 'theirs';");
    ASSERT_TRUE(waitUntil([&] { return tab->diskConflictText().has_value(); }, 3000));

    const QString other = dir.filePath(QStringLiteral("other.sql"));
    // Saving elsewhere rebinds the tab. The path, the watcher's path and the saved text all move
    // to `other`, and the conflict with the old file is dropped.
    ASSERT_TRUE(test::await(tab->write(other)));
    EXPECT_EQ(tab->filePath(), other);
    EXPECT_FALSE(tab->diskConflictText());
    EXPECT_FALSE(tab->hasUnsavedChanges());
    EXPECT_EQ(readFile(other), QByteArray("SELECT 'mine';"));
    ASSERT_TRUE(tab->watcher());
    EXPECT_TRUE(tab->watcher()->isArmed());
    EXPECT_EQ(tab->watcher()->path(), other);

    tab->setSql(QStringLiteral("SELECT 'more';"));
    // The parent folders do not exist, so the write fails.
    EXPECT_FALSE(test::await(tab->write(dir.filePath(QStringLiteral("no/such/folder/q.sql")))));
    // Exactly one message, which also shows that the successful write above added none.
    ASSERT_EQ(tab->messages().size(), 1);
    EXPECT_TRUE(tab->messages()[0].startsWith(QLatin1String("Could not save q.sql: ")))
        << qPrintable(tab->messages()[0]);
    // The text after the prefix gives the reason, so it must not be empty.
    EXPECT_GT(tab->messages()[0].size(), QStringLiteral("Could not save q.sql: ").size());
    // A failed write leaves the binding and the dirty state as they were.
    EXPECT_EQ(tab->filePath(), other);
    EXPECT_TRUE(tab->hasUnsavedChanges());
}

// On a full disk the file keeps what it had and the tab says why; nothing is reported as saved.
TEST(QueryTabFullDisk, FailedSaveKeepsTheFileAndTheEdits) {
    test::SmallDisk disk;
    VORN_REQUIRE_SMALL_DISK(disk);
    const QString path = disk.path() + QStringLiteral("/query.sql");
    writeFile(path, "SELECT 1;\n");
    auto tab = std::make_unique<QueryTabModel>(nullptr);
    tab->bindFile(path, QStringLiteral("SELECT 1;\n"));
    // The disk is filled only after the file exists and is bound, so only the save meets the full
    // disk.
    disk.fill();

    tab->setSql(QStringLiteral("SELECT 2;\n"));
    EXPECT_FALSE(test::await(tab->write(path)));
    // The file still holds its old bytes, so the failed save did not truncate or partly overwrite
    // it.
    EXPECT_EQ(readFile(path), QByteArray("SELECT 1;\n"));
    EXPECT_TRUE(tab->hasUnsavedChanges());
    ASSERT_EQ(tab->messages().size(), 1);
    // The expected message is the file name plus the system's text for ENOSPC.
    EXPECT_EQ(tab->messages()[0],
              QStringLiteral("Could not save query.sql: ") + qt_error_string(ENOSPC));
}

// Reuses WorkspaceTest's setup; these tests need a workspace, not a bound tab.
class OpenQueryFileTest : public test::WorkspaceTest {};

TEST_F(OpenQueryFileTest, OpensUTF8FilesIntoWatchedTabsAndRefusesOthers) {
    WorkspaceModel* ws = workspace(test::postgresTestConfig());
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("good.sql"));
    const QString latin1 = dir.filePath(QStringLiteral("latin1.sql"));
    // A CRLF file with a non-ASCII character in valid UTF-8; the other file holds a byte the test
    // treats as not UTF-8.
    writeFile(good, "SELECT 'é';\r\n");
    writeFile(latin1, "SELECT 'caf\xe9';");

    // Opening the same file twice gives two tabs, each with its own watcher. The second one opened
    // becomes active, and the query screen is selected.
    QueryTabModel* first = test::await(ws->openQueryFile(good));
    QueryTabModel* second = test::await(ws->openQueryFile(good));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(ws->queryTabs(), (QList<QUuid>{first->id(), second->id()}));
    EXPECT_EQ(ws->activeQueryTabModel(), second);
    EXPECT_EQ(ws->selectedScreen(), WorkspaceScreenID::query());
    // CRLF is normalised on open, and the tab still counts as clean.
    EXPECT_EQ(first->sql(), QStringLiteral("SELECT 'é';\n"));
    EXPECT_FALSE(first->hasUnsavedChanges());
    EXPECT_NE(first->watcher(), second->watcher());
    EXPECT_TRUE(first->watcher()->isArmed());

    // The refused file yields a null tab and sets lastError, and no third tab is added.
    EXPECT_FALSE(test::await(ws->openQueryFile(latin1)));
    ASSERT_TRUE(ws->lastError());
    EXPECT_EQ(*ws->lastError(),
              QStringLiteral("Could not open latin1.sql — not a readable UTF-8 file."));
    EXPECT_EQ(ws->queryTabs().size(), 2);

    // Only file-backed tabs with unsaved edits count as work to lose.
    first->setSql(QStringLiteral("SELECT 2;"));
    // The new tab is not bound to a file, so its text must not appear in dirtyFileTitles; the
    // clean second tab must not appear either.
    ws->newQueryTab();
    ws->activeQueryTabModel()->setSql(QStringLiteral("SELECT 'unbound';"));
    EXPECT_EQ(ws->dirtyFileTitles(), QStringList{QStringLiteral("good.sql")});

    // Closing `first` removes it and leaves `second` and the new tab.
    ws->closeQueryTab(first->id());
    EXPECT_EQ(ws->queryTab(first->id()), nullptr);
    EXPECT_EQ(ws->queryTabs().size(), 2);
}

} // namespace
} // namespace vorn
