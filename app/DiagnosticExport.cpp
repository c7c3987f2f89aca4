/*
 * Lets the user choose a .txt file and writes the redacted process log to it. logText redacts the
 * buffered lines and ends them with a newline, or gives a one-line notice when nothing is left.
 * writeLogText runs both the collection and the atomic write through QtConcurrent, off the GUI
 * thread. saveDiagnosticLogs reports a failure once the result comes back.
 */
#include "app/DiagnosticExport.h"

#include "app/DialogFolders.h"

#include "core/DiagnosticLogExport.h"
#include "core/LogBuffer.h"
#include "core/LogCategory.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace vorn::DiagnosticExport {

namespace {

std::optional<FileWriteError> writeAtomically(const QString& path) {
    return AtomicFile::write(path, collectLogText().toUtf8());
}

} // namespace

void saveDiagnosticLogs(QWidget* parent) {
    QFileDialog panel(parent, logPanelTitle);
    panel.setAcceptMode(QFileDialog::AcceptSave);
    panel.setNameFilter(QFileDialog::tr("Plain text (*.txt)"));
    panel.setDefaultSuffix(QStringLiteral("txt"));
    panel.setDirectory(DialogFolders::startFolder());
    panel.selectFile(logFileName);
    // A cancelled panel or an empty choice writes nothing and leaves the remembered folder
    // unchanged.
    if (panel.exec() != QDialog::Accepted)
        return;
    const QString path = panel.selectedFiles().value(0);
    if (path.isEmpty())
        return;
    DialogFolders::remember(path);
    // Runs on its own; the menu returns at once and two exports never wait for each other.
    QPointer<QWidget> owner(parent);
    // With qApp as the context, the continuation runs on the GUI thread. The guarded owner turns
    // null if the parent window is gone, and the warning then has no parent.
    writeLogText(path).then(qApp, [owner](const std::optional<FileWriteError>& error) {
        if (error)
            QMessageBox::warning(owner, logPanelTitle, error->userDescription());
    });
}

QString logText(const QStringList& lines) {
    const QString kept = DiagnosticLogExport::redact(lines);
    if (kept.isEmpty())
        return QStringLiteral("No diagnostic log entries for ") + VornLog::subsystem() +
               QStringLiteral(".\n");
    return kept + QLatin1Char('\n');
}

QString collectLogText() {
    return logText(LogBuffer::process().lines());
}

QFuture<std::optional<FileWriteError>> writeLogText(const QString& path) {
    return QtConcurrent::run(writeAtomically, path);
}

} // namespace vorn::DiagnosticExport
