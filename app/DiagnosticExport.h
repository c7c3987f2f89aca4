#pragma once

#include "security/AtomicFile.h"

#include <QFuture>
#include <QString>
#include <QStringList>

class QWidget;

namespace vorn {

// Lets the user hand this run's log to someone else by saving it to a file of their choice;
// nothing is ever sent. Lines of the areas that handle secrets are left out and secret-shaped
// text is masked.
namespace DiagnosticExport {

inline const QString logPanelTitle = QStringLiteral("Save Diagnostic Logs");
inline const QString logFileName = QStringLiteral("vorn-diagnostics.txt");

// Asks where to save (suggesting "vorn-diagnostics.txt") and writes the redacted log there off
// the GUI thread. A cancelled panel writes nothing; a failed write is told in an alert, and
// leaves any file that was there untouched.
void saveDiagnosticLogs(QWidget* parent = nullptr);

// The file's text for these log lines: the redacted lines, each ending with a line feed, or a
// one-line note when nothing is left.
QString logText(const QStringList& lines);
// The file's text for the lines this run has logged so far. Safe on any thread.
QString collectLogText();
// Writes collectLogText() to the path atomically on a worker thread; the error when it fails.
QFuture<std::optional<FileWriteError>> writeLogText(const QString& path);

} // namespace DiagnosticExport
} // namespace vorn
