#pragma once

#include "core/CrashReport.h"
#include "security/AtomicFile.h"

#include <QFuture>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

class QWidget;

namespace vorn {

class CrashReporter;

// Lets the user hand this run's log to someone else by saving it to a file of their choice;
// nothing is ever sent. Lines of the areas that handle secrets are left out and secret-shaped
// text is masked.
namespace DiagnosticExport {

inline const QString logPanelTitle = QStringLiteral("Save Diagnostic Logs");
inline const QString logFileName = QStringLiteral("vorn-diagnostics.txt");
inline const QString crashPanelTitle = QStringLiteral("Save Crash Report");
inline const QString crashFileName = QStringLiteral("vorn-crash-report.json");
inline const QString crashOfferMessage = QStringLiteral("VornDB quit unexpectedly last time.");
inline const QString crashOfferDetail =
    QStringLiteral("Send a diagnostic report? Call stacks only, no query text or data. Nothing "
                   "is sent until you choose where to save it.");
inline const QString crashOfferSave = QStringLiteral("Save Report…");
inline const QString crashOfferDecline = QStringLiteral("Not Now");

// Asks where to save (suggesting "vorn-diagnostics.txt") and writes the redacted log there off
// the GUI thread. A cancelled panel writes nothing; a failed write is told in an alert, and
// leaves any file that was there untouched. Ends once the panel is answered.
[[nodiscard]] QCoro::Task<void> saveDiagnosticLogs(QWidget* parent = nullptr);

// The file's text for these log lines: the redacted lines, each ending with a line feed, or a
// one-line note when nothing is left.
QString logText(const QStringList& lines);
// The file's text for the lines this run has logged so far. Safe on any thread.
QString collectLogText();
// Writes collectLogText() to the path atomically on a worker thread; the error when it fails.
QFuture<std::optional<FileWriteError>> writeLogText(const QString& path);

// After a start that recovered from a crash, and only with the user's consent, asks once whether
// to save the newest stored report to a file. True when the question was asked; ends once the
// question (and the save panel it may lead to) is answered.
[[nodiscard]] QCoro::Task<bool> offerCrashReportExport(const CrashReporter& reporter,
                                                       bool consented, QWidget* parent = nullptr);
// Asks where to save (suggesting "vorn-crash-report.json") and writes that one report there. A
// failed write is told in an alert.
[[nodiscard]] QCoro::Task<void> saveCrashReport(CrashReport report, QWidget* parent = nullptr);
// The crash report file's bytes: the one report as compact JSON.
QByteArray crashReportBytes(const CrashReport& report);

} // namespace DiagnosticExport
} // namespace vorn
