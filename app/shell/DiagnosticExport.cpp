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

#include <memory>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

namespace vorn::DiagnosticExport {

namespace {

std::optional<FileWriteError> writeAtomically(const QString& path) {
    return AtomicFile::write(path, collectLogText().toUtf8());
}

std::optional<FileWriteError> writeBytes(const QString& path, const QByteArray& bytes) {
    return AtomicFile::write(path, bytes);
}

// Shows a message box without waiting for it; it deletes itself when closed.
void warn(QWidget* parent, const QString& title, const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// A save panel starting in the usual folder; the chosen path (remembered for the next panel),
// or none when the user cancelled. The panel belongs to the waiting coroutine, not to a window,
// so nothing else can delete it while it is awaited.
QCoro::Task<std::optional<QString>> askWhereToSave(QString title, QString filter, QString suffix,
                                                   QString suggestedName) {
    auto panel = std::make_unique<QFileDialog>(nullptr, title);
    panel->setWindowModality(Qt::ApplicationModal);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setNameFilter(filter);
    panel->setDefaultSuffix(suffix);
    panel->setDirectory(DialogFolders::startFolder());
    panel->selectFile(suggestedName);
    panel->open();
    const int result = co_await qCoro(panel.get(), &QDialog::finished);
    if (result != QDialog::Accepted)
        co_return std::nullopt;
    const QString path = panel->selectedFiles().value(0);
    if (path.isEmpty())
        co_return std::nullopt;
    DialogFolders::remember(path);
    co_return path;
}

} // namespace

QCoro::Task<void> saveDiagnosticLogs(QWidget* parent) {
    QPointer<QWidget> owner(parent);
    const std::optional<QString> chosen = co_await askWhereToSave(
        logPanelTitle, QFileDialog::tr("Plain text (*.txt)"), QStringLiteral("txt"), logFileName);
    if (!chosen)
        co_return;
    // Runs on its own; the menu is free at once and two exports never wait for each other.
    writeLogText(*chosen).then(qApp, [owner](const std::optional<FileWriteError>& error) {
        if (error)
            warn(owner, logPanelTitle, error->userDescription());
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

QCoro::Task<bool> offerCrashReportExport(const CrashReporter& reporter, bool consented,
                                         QWidget* parent) {
    if (!consented || !reporter.didRecoverFromCrash() || reporter.store().reports().isEmpty())
        co_return false;
    const CrashReport newest = reporter.store().reports().last();
    QPointer<QWidget> owner(parent);
    auto alert = std::make_unique<QMessageBox>(); // the coroutine's, like the panels
    alert->setWindowModality(Qt::ApplicationModal);
    alert->setIcon(QMessageBox::Warning);
    alert->setWindowTitle(crashPanelTitle);
    alert->setText(crashOfferMessage);
    alert->setInformativeText(crashOfferDetail);
    QPushButton* save = alert->addButton(crashOfferSave, QMessageBox::AcceptRole);
    QPushButton* decline = alert->addButton(crashOfferDecline, QMessageBox::RejectRole);
    alert->setDefaultButton(save);
    alert->setEscapeButton(decline);
    alert->open();
    co_await qCoro(alert.get(), &QDialog::finished);
    if (alert->clickedButton() == save)
        co_await saveCrashReport(newest, owner);
    co_return true;
}

QCoro::Task<void> saveCrashReport(CrashReport report, QWidget* parent) {
    QPointer<QWidget> owner(parent);
    const std::optional<QString> path = co_await askWhereToSave(
        crashPanelTitle, QFileDialog::tr("JSON (*.json)"), QStringLiteral("json"), crashFileName);
    if (!path)
        co_return;
    // Written and synced on a worker thread; the report is copied there as bytes.
    const std::optional<FileWriteError> error =
        co_await QtConcurrent::run(writeBytes, *path, crashReportBytes(report));
    if (error)
        warn(owner, crashPanelTitle, error->userDescription());
}

QByteArray crashReportBytes(const CrashReport& report) {
    return QJsonDocument(report.toJson()).toJson(QJsonDocument::Compact);
}

} // namespace vorn::DiagnosticExport
