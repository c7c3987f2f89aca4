#include "app/DiagnosticExport.h"
#include "support/SmallDisk.h"

#include <QFile>
#include <cerrno>
#include <gtest/gtest.h>

using namespace vorn;

// A log export that does not fit says so and leaves the file that was there.
TEST(DiagnosticExportFullDisk, FailedWriteIsReportedAndKeepsTheOldFile) {
    test::SmallDisk disk;
    VORN_REQUIRE_SMALL_DISK(disk);
    const QString path = disk.path() + QStringLiteral("/vorn-diagnostics.txt");
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("earlier export\n");
    }
    disk.fill();
    const auto error = DiagnosticExport::writeLogText(path).result();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->userDescription(),
              QStringLiteral("Could not save vorn-diagnostics.txt: ") + qt_error_string(ENOSPC));
    QFile kept(path);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "earlier export\n");

    QFile::remove(disk.path() + QStringLiteral("/filler"));
    EXPECT_EQ(DiagnosticExport::writeLogText(path).result(), std::nullopt);
}
