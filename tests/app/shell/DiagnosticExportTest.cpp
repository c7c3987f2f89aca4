#include "app/shell/DiagnosticExport.h"
#include "core/LogBuffer.h"
#include "core/LogCategory.h"
#include "support/SmallDisk.h"
#include "support/WorkspaceTestSupport.h"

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

// What reaches the export after a real connect and a backend the server terminated: the
// session's own lines, and nothing of the areas that handle secrets.
TEST(DiagnosticExportLog, HoldsTheSessionLinesAndDropsOrMasksSecrets) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    LogBuffer::installCapture();
    auto session = test::adminSession();
    const qint64 pid = session->backendPID().value_or(0);
    ASSERT_NE(pid, 0);
    test::run(*test::adminSession(), QStringLiteral("SELECT pg_terminate_backend($1::int)"),
              {QString::number(pid)});
    const auto afterTermination = test::await(session->execute(QStringLiteral("SELECT 1")));
    EXPECT_FALSE(afterTermination.ok());
    qCInfo(VornLog::logger(LogCategory::ssh)) << "tunnel to bastion.internal";
    qCInfo(VornLog::logger(LogCategory::keychain)) << "secret stored";
    qCInfo(VornLog::logger(LogCategory::app)).noquote()
        << "opening postgresql://alice:hunter2@db.internal/app";
    qCInfo(VornLog::logger(LogCategory::app)).noquote()
        << "Authorization: Bearer sk-live-0123456789";

    const QString text = DiagnosticExport::collectLogText();
    EXPECT_TRUE(text.contains(QStringLiteral("[postgres] connection established sslMode=")))
        << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("[postgres] connection lost")));
    EXPECT_FALSE(text.contains(QStringLiteral("[ssh]")));
    EXPECT_FALSE(text.contains(QStringLiteral("[keychain]")));
    EXPECT_FALSE(text.contains(QStringLiteral("hunter2")));
    EXPECT_FALSE(text.contains(QStringLiteral("sk-live-0123456789")));
    EXPECT_TRUE(text.contains(QStringLiteral("<redacted>")));
    EXPECT_TRUE(text.endsWith(QLatin1Char('\n')));
}
