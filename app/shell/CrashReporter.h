#pragma once

#include "core/CrashReport.h"

#include <QList>
#include <QObject>
#include <QString>
#include <optional>

namespace vorn {

class Telemetry;

// Keeps scrubbed reports of earlier crashes in "crash-reports.json" (the newest 20) with a
// pending-recovery flag, so that the next start can tell that the program recovered from a
// crash. Nothing leaves the machine here.
//
// Capture: `installCrashHandlers` makes a fatal signal (SEGV, BUS, ILL, FPE, ABRT) or
// std::terminate write a small report file into the directory before the process dies;
// `collectPendingCrashes` at the next start turns those files into reports.
class CrashReporter : public QObject {
    Q_OBJECT
public:
    static constexpr const char* fileName = "crash-reports.json";

    // none: the default directory (created when missing). A given directory is used as it is.
    explicit CrashReporter(std::optional<QString> directory = std::nullopt,
                           QObject* parent = nullptr);

    const CrashReportStore& store() const { return store_; }
    bool didRecoverFromCrash() const { return didRecoverFromCrash_; }
    QString filePath() const;
    QString directory() const { return directory_; }

    // Whether reports were stored since the flag was last consumed; clears the flag (and saves
    // the store when it was set).
    bool consumeRecoveryFlag();

    // Records one scrubbed report per diagnostic, then saves the store once. An empty list
    // changes nothing.
    void didReceive(const QList<RawCrashDiagnostic>& diagnostics);

    // Turns the crash files left by earlier runs into reports (didReceive) and removes them.
    void collectPendingCrashes();

    // What the program does at start: collects the earlier runs' crashes, installs the crash
    // handlers when `capture` says so (the program does; tests need not), and records a
    // recovered start in the telemetry.
    void startRun(bool capture, Telemetry& telemetry);

    // Installs the process's crash handlers, writing into `directory`. Later calls only change
    // the directory.
    static void installCrashHandlers(const QString& directory);

    // The facts a crash file holds; absent when the text is no crash file.
    static std::optional<RawCrashDiagnostic> parseCrashFile(const QByteArray& text);

    static QString defaultDirectory();

private:
    void save() const;

    QString directory_;
    CrashReportStore store_;
    bool didRecoverFromCrash_ = false;
};

} // namespace vorn
