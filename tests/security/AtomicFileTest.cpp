#include "security/AtomicFile.h"
#include "support/SmallDisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vorn;

namespace {

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

// Only the files a test made itself; no temporary file may be left behind.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

// The fault this guards against: on a full disk a buffered small write "succeeded" and the
// rename left an empty file where the old content was.
TEST(AtomicFile, FullDiskKeepsTheOldContentAndSaysWhy) {
    test::SmallDisk disk;
    VORN_REQUIRE_SMALL_DISK(disk);
    const QString path = disk.path() + QStringLiteral("/connections.json");
    const QByteArray old(8000, 'o');
    ASSERT_EQ(AtomicFile::write(path, old), std::nullopt);
    disk.fill();

    for (const qsizetype size : {qsizetype(100), qsizetype(16 * 1024), qsizetype(200 * 1024)}) {
        SCOPED_TRACE(size);
        const auto error = AtomicFile::write(path, QByteArray(size, 'n'));
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->path, path);
        EXPECT_EQ(error->reason, qt_error_string(ENOSPC));
        EXPECT_EQ(error->userDescription(),
                  QStringLiteral("Could not save connections.json: ") + qt_error_string(ENOSPC));
        EXPECT_EQ(readFile(path), old);
        EXPECT_EQ(entries(disk.path()), (QStringList{"connections.json", "filler"}));
    }

    // Room again: the same call now replaces the file.
    QFile::remove(disk.path() + QStringLiteral("/filler"));
    EXPECT_EQ(AtomicFile::write(path, "new"), std::nullopt);
    EXPECT_EQ(readFile(path), "new");
}

TEST(AtomicFile, ReadOnlyDiskAndMissingFolderAreErrors) {
    test::SmallDisk disk;
    VORN_REQUIRE_SMALL_DISK(disk);
    const QString path = disk.path() + QStringLiteral("/query.sql");
    ASSERT_EQ(AtomicFile::write(path, "select 1"), std::nullopt);
    disk.makeReadOnly();
    const auto readOnly = AtomicFile::write(path, "select 2");
    ASSERT_TRUE(readOnly.has_value());
    EXPECT_EQ(readOnly->reason, qt_error_string(EROFS));
    EXPECT_EQ(readFile(path), "select 1");

    const auto missing = AtomicFile::write(disk.path() + QStringLiteral("/gone/query.sql"), "x");
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->reason, qt_error_string(ENOENT));
}

TEST(AtomicFile, PermissionsAndLinks) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/a.sql");

    // Explicit permissions win; otherwise a replaced file keeps its own.
    ASSERT_EQ(AtomicFile::write(path, "1", QFileDevice::ReadOwner | QFileDevice::WriteOwner),
              std::nullopt);
    EXPECT_EQ(modeOf(path), 0600u);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    ASSERT_EQ(AtomicFile::write(path, "2"), std::nullopt);
    EXPECT_EQ(modeOf(path), 0640u);
    EXPECT_EQ(readFile(path), "2");

    // Saving through a link replaces the link's target and keeps the link, also when the target
    // does not exist yet; a link into a missing folder is an error.
    const QString link = dir.path() + QStringLiteral("/link.sql");
    ASSERT_TRUE(QFile::link(path, link));
    ASSERT_EQ(AtomicFile::write(link, "3"), std::nullopt);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readFile(path), "3");

    const QString dangling = dir.path() + QStringLiteral("/dangling.sql");
    ASSERT_TRUE(QFile::link(dir.path() + QStringLiteral("/later.sql"), dangling));
    ASSERT_EQ(AtomicFile::write(dangling, "4"), std::nullopt);
    EXPECT_EQ(readFile(dir.path() + QStringLiteral("/later.sql")), "4");

    const QString nowhere = dir.path() + QStringLiteral("/nowhere.sql");
    ASSERT_TRUE(QFile::link(dir.path() + QStringLiteral("/no/such/folder.sql"), nowhere));
    const auto error = AtomicFile::write(nowhere, "5");
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->reason, qt_error_string(ENOENT));
    EXPECT_EQ(entries(dir.path()),
              (QStringList{"a.sql", "dangling.sql", "later.sql", "link.sql", "nowhere.sql"}));
}

// A streamed file: nothing replaces the target until commit, a dropped writer keeps the old
// content, and a full disk fails the write with its reason.
TEST(AtomicFileWriter, ReplacesOnlyOnCommit) {
    test::SmallDisk disk;
    VORN_REQUIRE_SMALL_DISK(disk);
    const QString path = disk.path() + QStringLiteral("/rows.csv");
    ASSERT_EQ(AtomicFile::write(path, "old"), std::nullopt);
    {
        AtomicFileWriter writer(path);
        ASSERT_EQ(writer.open(), std::nullopt);
        EXPECT_TRUE(writer.write("partial"));
        EXPECT_EQ(readFile(path), "old");
    } // cancelled: never committed
    EXPECT_EQ(readFile(path), "old");
    EXPECT_EQ(entries(disk.path()), QStringList{"rows.csv"});

    {
        AtomicFileWriter writer(path);
        ASSERT_EQ(writer.open(), std::nullopt);
        bool ok = true;
        for (int i = 0; i < 64 && ok; ++i)
            ok = writer.write(QByteArray(4096, 'x'));
        EXPECT_FALSE(ok);
        ASSERT_TRUE(writer.error().has_value());
        EXPECT_EQ(writer.error()->reason, qt_error_string(ENOSPC));
        EXPECT_EQ(writer.commit(), writer.error());
    }
    EXPECT_EQ(readFile(path), "old");
    EXPECT_EQ(entries(disk.path()), QStringList{"rows.csv"});

    AtomicFileWriter writer(path);
    ASSERT_EQ(writer.open(), std::nullopt);
    EXPECT_TRUE(writer.write("new,"));
    EXPECT_TRUE(writer.write("rows"));
    EXPECT_EQ(writer.commit(), std::nullopt);
    EXPECT_EQ(readFile(path), "new,rows");
    EXPECT_EQ(entries(disk.path()), QStringList{"rows.csv"});
}

// A writer killed with SIGKILL half way (a streamed export) leaves no temporary file behind.
TEST(AtomicFileWriter, AKilledWriterLeavesNothingBehind) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rows.csv"));
    ASSERT_EQ(AtomicFile::write(path, "old"), std::nullopt);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        AtomicFileWriter writer(path);
        if (!writer.open() && writer.write(QByteArray(1 << 20, 'x')))
            ::raise(SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child could not write";
    EXPECT_EQ(readFile(path), "old");
    EXPECT_EQ(entries(dir.path()), QStringList{"rows.csv"});
}

// A device, FIFO or folder is never replaced by a plain file.
TEST(AtomicFile, ATargetThatIsNotARegularFileIsRefused) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString device = dir.filePath(QStringLiteral("null"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), device));
    const QString folder = dir.filePath(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString& target : {fifo, device, folder}) {
        const auto error = AtomicFile::write(target, "data");
        ASSERT_TRUE(error) << qPrintable(target);
        EXPECT_EQ(error->reason, QStringLiteral("it is not a regular file"));
    }
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(fifo).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(QFileInfo(device).isSymLink());
    EXPECT_EQ(entries(dir.path()), (QStringList{"null", "pipe"})); // no temporary file either
}

// A loop of links has no file to replace: the save is refused, as the system refuses to open
// it, and every link stays a link.
TEST(AtomicFile, ALoopOfLinksIsRefused) {
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("a.csv"));
    const QString b = dir.filePath(QStringLiteral("b.csv"));
    const QString self = dir.filePath(QStringLiteral("self.csv"));
    ASSERT_TRUE(QFile::link(b, a));
    ASSERT_TRUE(QFile::link(a, b));
    ASSERT_TRUE(QFile::link(self, self));
    for (const QString& path : {a, b, self}) {
        const auto error = AtomicFile::write(path, "rows");
        ASSERT_TRUE(error.has_value()) << qPrintable(path);
        EXPECT_EQ(error->reason, qt_error_string(ELOOP));
        AtomicFileWriter streamed(path);
        EXPECT_EQ(streamed.open(), (FileWriteError{path, qt_error_string(ELOOP)}));
    }
    for (const QString& path : {a, b, self})
        EXPECT_TRUE(QFileInfo(path).isSymLink()) << qPrintable(path);
    EXPECT_EQ(entries(dir.path()), (QStringList{"a.csv", "b.csv", "self.csv"}));
}
