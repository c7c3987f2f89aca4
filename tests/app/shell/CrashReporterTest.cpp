#include "app/shell/CrashReporter.h"
#include "app/shell/DiagnosticExport.h"
#include "app/shell/RootWindowView.h"
#include "app/workspace/AppModel.h"
#include "app/workspace/AppSettings.h"
#include "core/AppInfo.h"
#include "support/AwaitTask.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <gtest/gtest.h>

using namespace vorn;

namespace {

class CrashReporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root.path());
        QSettings().clear();
        // A death test's child runs this test again from the start: it must write its crash
        // file where the parent looks.
        const QByteArray inherited = qgetenv("VORN_TEST_CRASH_DIR");
        directory = inherited.isEmpty() ? root.path() + QStringLiteral("/Vorn")
                                        : QString::fromLocal8Bit(inherited);
        QDir().mkpath(directory);
        qputenv("VORN_TEST_CRASH_DIR", QFile::encodeName(directory));
    }
    void TearDown() override { qunsetenv("VORN_TEST_CRASH_DIR"); }

    AppModel::Options options() const {
        return {directory, QStringLiteral("dev.vorn.tests.crash")};
    }
    static RawCrashDiagnostic diagnostic(int signal) {
        RawCrashDiagnostic raw;
        raw.appVersion = QStringLiteral("1.0");
        raw.signal = QString::number(signal);
        raw.terminationReason = QStringLiteral("private");
        raw.callStackJSON = "{}";
        return raw;
    }

    QTemporaryDir root;
    QString directory;
};

// A real segmentation fault, also in a build that checks for null stores (which would stop first).
__attribute__((no_sanitize("undefined"))) void crashBySegfault() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

void crashByAbort() {
    std::abort();
}

void crashByTerminate() {
    std::terminate(); // as an exception that nothing catches ends
}

} // namespace

// A real crash in a helper process becomes exactly one report at the next start, with the flag
// set; the crash file is gone afterwards.
TEST_F(CrashReporterTest, FatalSignalsLeaveOneReportForTheNextStart) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        void (*crash)();
        int signal;
        std::optional<QString> exceptionType;
    };
    const Case cases[] = {{"segfault", crashBySegfault, SIGSEGV, std::nullopt},
                          {"abort", crashByAbort, SIGABRT, std::nullopt},
                          {"terminate", crashByTerminate, SIGABRT, QStringLiteral("terminate")}};
    // The helper processes run this test again up to their own crash: every crash comes first,
    // each into a folder of its own.
    const auto folder = [&](const Case& c) { return directory + QLatin1Char('/') + c.name; };
    for (const Case& c : cases) {
        const QString into = folder(c);
        QDir().mkpath(into);
        EXPECT_EXIT(
            {
                CrashReporter::installCrashHandlers(into);
                c.crash();
            },
            ::testing::KilledBySignal(c.signal), "")
            << c.name;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppModel::Options start = options();
        start.storeDirectory = folder(c);
        AppModel app(start);
        CrashReporter reporter(start.storeDirectory); // as the program starts it
        reporter.startRun(false, app.telemetry());
        EXPECT_TRUE(reporter.didRecoverFromCrash());
        ASSERT_EQ(reporter.store().reports().size(), 1);
        const CrashReport& report = reporter.store().reports().first();
        EXPECT_EQ(report.signal, QString::number(c.signal));
        EXPECT_EQ(report.exceptionType, c.exceptionType);
        EXPECT_EQ(report.appVersion, AppInfo::version());
        const QJsonObject stack = QJsonDocument::fromJson(report.callStackJSON).object();
        EXPECT_FALSE(stack.value(QStringLiteral("frames")).toArray().isEmpty());
        EXPECT_TRUE(QDir(folder(c)).entryList({QStringLiteral("crash-*.txt")}).isEmpty());

        // The flag was consumed and saved: the start after that recovered from nothing.
        CrashReporter next(start.storeDirectory);
        next.startRun(false, app.telemetry());
        EXPECT_FALSE(next.didRecoverFromCrash());
        EXPECT_EQ(next.store().reports().size(), 1);
    }
}

TEST_F(CrashReporterTest, KeepsTheNewestTwentyAndTheFlagAcrossStarts) {
    {
        CrashReporter reporter(directory);
        QList<RawCrashDiagnostic> delivered;
        for (int i = 0; i < 25; ++i)
            delivered.append(diagnostic(i));
        reporter.didReceive(delivered);
        reporter.didReceive({}); // nothing delivered: nothing changes
    }
    CrashReporter reopened(directory);
    const QList<CrashReport>& reports = reopened.store().reports();
    ASSERT_EQ(reports.size(), 20);
    EXPECT_EQ(reports.first().signal, QStringLiteral("5"));
    EXPECT_EQ(reports.last().signal, QStringLiteral("24"));
    EXPECT_TRUE(reopened.store().pendingRecovery());
    QFile saved(reopened.filePath());
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_FALSE(saved.readAll().contains("private")) << "scrubbed before it is stored";
    EXPECT_TRUE(reopened.consumeRecoveryFlag());
    EXPECT_TRUE(reopened.didRecoverFromCrash());
    EXPECT_FALSE(reopened.consumeRecoveryFlag());
    EXPECT_FALSE(reopened.didRecoverFromCrash());
    EXPECT_FALSE(CrashReporter(directory).store().pendingRecovery());
}

TEST_F(CrashReporterTest, DamagedFileStartsEmptyAndIsReplacedAtTheNextSave) {
    const QString path = QDir(directory).filePath(QLatin1String(CrashReporter::fileName));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{not json");
    }
    CrashReporter reporter(directory);
    EXPECT_TRUE(reporter.store().reports().isEmpty());
    EXPECT_FALSE(reporter.consumeRecoveryFlag());
    QFile untouched(path);
    ASSERT_TRUE(untouched.open(QIODevice::ReadOnly));
    EXPECT_EQ(untouched.readAll(), "{not json");
    untouched.close();
    reporter.didReceive({diagnostic(11)});
    EXPECT_EQ(CrashReporter(directory).store().reports().size(), 1);
}

// The root window offers the newest report once after a recovered start, and only with the
// user's consent.
TEST_F(CrashReporterTest, OfferAppearsOnceAfterARecoveredStartWithConsent) {
    const auto alertsShown = [&](bool consent) {
        CrashReporter(directory).didReceive({diagnostic(11)}); // a crash of the run before
        QSettings().setValue(AppSettings::crashReportingEnabledKey, consent);
        int offers = 0;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!alert)
                return;
            EXPECT_EQ(alert->text(), QStringLiteral("VornDB quit unexpectedly last time."));
            ++offers;
            for (QAbstractButton* button : alert->buttons())
                if (button->text() == QStringLiteral("Not Now"))
                    button->click();
        });
        answer.start(10);
        AppModel app(options());
        CrashReporter reporter(options().storeDirectory);
        reporter.startRun(false, app.telemetry());
        RootWindowView view(app, ConnectionActions{});
        view.setCrashReporter(&reporter);
        view.show();
        QTest::qWait(200);
        view.hide();
        view.show(); // appearing again asks nothing
        QTest::qWait(100);
        // "Not Now" keeps the reports and does not ask again at the next start.
        CrashReporter next(options().storeDirectory);
        next.startRun(false, app.telemetry());
        EXPECT_FALSE(next.didRecoverFromCrash());
        EXPECT_FALSE(next.store().reports().isEmpty());
        return offers;
    };
    EXPECT_EQ(alertsShown(true), 1);
    EXPECT_EQ(alertsShown(false), 0);
}

// "Save Report…" writes the newest report alone, not the store, where the user chose.
TEST_F(CrashReporterTest, SavingTheOfferedReportWritesTheNewestOneAlone) {
    CrashReporter reporter(directory);
    reporter.didReceive({diagnostic(6), diagnostic(11)});
    ASSERT_TRUE(reporter.consumeRecoveryFlag());
    const QString path = root.path() + QStringLiteral("/chosen.json");
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* alert = qobject_cast<QMessageBox*>(modal)) {
            for (QAbstractButton* button : alert->buttons())
                if (button->text() == QStringLiteral("Save Report…"))
                    button->click();
        } else if (auto* panel = qobject_cast<QFileDialog*>(modal)) {
            EXPECT_EQ(panel->windowTitle(), QStringLiteral("Save Crash Report"));
            // Typed as a user would: the focused name field ignores selectFile().
            panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(path);
            QMetaObject::invokeMethod(panel, "accept");
        }
    });
    answer.start(10);
    EXPECT_TRUE(vorn::test::await(DiagnosticExport::offerCrashReportExport(reporter, true)));
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QJsonObject object = QJsonDocument::fromJson(saved.readAll()).object();
    EXPECT_FALSE(object.contains(QStringLiteral("reports")));
    const auto report = CrashReport::fromJson(object);
    ASSERT_TRUE(report.ok());
    EXPECT_EQ(report.value(), reporter.store().reports().last());
}

// The crash folder and its reports, like the settings file, are readable by their owner only.
TEST_F(CrashReporterTest, FolderReportsAndSettingsArePrivate) {
    const QString fresh = root.path() + QStringLiteral("/fresh/crashes");
    {
        AppModel app(AppModel::Options{fresh, QStringLiteral("dev.vorn.tests.crash")});
        CrashReporter reporter(fresh); // as the program starts it, beside its settings
        reporter.didReceive({diagnostic(SIGSEGV)});
        QSettings().setValue(QStringLiteral("some/key"), 1);
    }
    QSettings().sync();
    const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_EQ(QFile::permissions(fresh) & others, QFileDevice::Permissions());
    EXPECT_TRUE(QFile::permissions(fresh) & QFileDevice::ExeOwner);
    const QString reports = CrashReporter(fresh).filePath();
    ASSERT_TRUE(QFile::exists(reports));
    EXPECT_EQ(QFile::permissions(reports) & (owner | others), owner);
    const QString settings = QSettings().fileName();
    ASSERT_TRUE(QFile::exists(settings));
    EXPECT_EQ(QFile::permissions(settings) & (owner | others), owner);
}
