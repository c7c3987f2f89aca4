#include "app/shell/DiagnosticExport.h"

#include "app/shell/CrashReporter.h"
#include "app/widgets/DialogFolders.h"

#include "core/DiagnosticLogExport.h"
#include "core/LogBuffer.h"
#include "core/LogCategory.h"

#include <QApplication>
#include <QFileDialog>
#include <QJsonDocument>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QtConcurrent/QtConcurrentRun>

namespace vorn::DiagnosticExport {

namespace {

std::optional<FileWriteError> writeAtomically(const QString& path) {
    return AtomicFile::write(path, collectLogText().toUtf8());
}

// A save panel starting in the usual folder; the chosen path (remembered for the next panel),
// or none when the user cancelled.
std::optional<QString> askWhereToSave(QWidget* parent, const QString& title, const QString& filter,
                                      const QString& suffix, const QString& suggestedName) {
    QFileDialog panel(parent, title);
    panel.setAcceptMode(QFileDialog::AcceptSave);
    panel.setNameFilter(filter);
    panel.setDefaultSuffix(suffix);
    panel.setDirectory(DialogFolders::startFolder());
    panel.selectFile(suggestedName);
    if (panel.exec() != QDialog::Accepted)
        return std::nullopt;
    const QString path = panel.selectedFiles().value(0);
    if (path.isEmpty())
        return std::nullopt;
    DialogFolders::remember(path);
    return path;
}

} // namespace

void saveDiagnosticLogs(QWidget* parent) {
    const std::optional<QString> chosen =
        askWhereToSave(parent, logPanelTitle, QFileDialog::tr("Plain text (*.txt)"),
                       QStringLiteral("txt"), logFileName);
    if (!chosen)
        return;
    const QString path = *chosen;
    // Runs on its own; the menu returns at once and two exports never wait for each other.
    QPointer<QWidget> owner(parent);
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

bool offerCrashReportExport(const CrashReporter& reporter, bool consented, QWidget* parent) {
    if (!consented || !reporter.didRecoverFromCrash() || reporter.store().reports().isEmpty())
        return false;
    const CrashReport newest = reporter.store().reports().last();
    QMessageBox alert(parent);
    alert.setIcon(QMessageBox::Warning);
    alert.setWindowTitle(crashPanelTitle);
    alert.setText(crashOfferMessage);
    alert.setInformativeText(crashOfferDetail);
    QPushButton* save = alert.addButton(crashOfferSave, QMessageBox::AcceptRole);
    QPushButton* decline = alert.addButton(crashOfferDecline, QMessageBox::RejectRole);
    alert.setDefaultButton(save);
    alert.setEscapeButton(decline);
    alert.exec();
    if (alert.clickedButton() == save)
        saveCrashReport(newest, parent);
    return true;
}

void saveCrashReport(const CrashReport& report, QWidget* parent) {
    const std::optional<QString> path =
        askWhereToSave(parent, crashPanelTitle, QFileDialog::tr("JSON (*.json)"),
                       QStringLiteral("json"), crashFileName);
    if (!path)
        return;
    if (const auto error = AtomicFile::write(*path, crashReportBytes(report)))
        QMessageBox::warning(parent, crashPanelTitle, error->userDescription());
}

QByteArray crashReportBytes(const CrashReport& report) {
    return QJsonDocument(report.toJson()).toJson(QJsonDocument::Compact);
}

} // namespace vorn::DiagnosticExport
