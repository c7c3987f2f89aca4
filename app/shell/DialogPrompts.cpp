#include "app/shell/DialogPrompts.h"

#include "app/widgets/DialogFolders.h"
#include "app/workspace/QueryTabModel.h"
#include "app/workspace/WorkspaceModel.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <memory>
#include <qcoro/qcorosignal.h>

namespace vorn {

namespace {

// Shows the panel and waits for the user's choice. The panel belongs to the waiting coroutine,
// not to a window, so nothing else can delete it while it is awaited.
QCoro::Task<std::optional<QString>> choose(std::unique_ptr<QFileDialog> panel) {
    panel->setWindowModality(Qt::ApplicationModal);
    panel->open();
    const int result = co_await qCoro(panel.get(), &QDialog::finished);
    if (result != QDialog::Accepted || panel->selectedFiles().isEmpty())
        co_return std::nullopt;
    const QString chosen = panel->selectedFiles().constFirst();
    DialogFolders::remember(chosen);
    co_return chosen;
}

// Shows the question over the window and waits for it to close; true when `proceed` closed it.
// The box is deleted once its answer is read. It must not delete itself on close: the wait
// resumes after the signal, from the event loop, and a box already gone never resumes it.
// Should the window go first and take the box with it, the waiting coroutine is never resumed.
QCoro::Task<bool> ask(QMessageBox* box, QAbstractButton* proceed) {
    const QPointer<QMessageBox> shown(box);
    box->open();
    co_await qCoro(box, &QDialog::finished);
    const bool proceeded = shown && shown->clickedButton() == proceed;
    if (shown)
        shown->deleteLater();
    co_return proceeded;
}

} // namespace

QCoro::Task<bool> DialogPrompts::confirmDiscard(QString action, DiscardWarning warning) {
    auto* box = new QMessageBox(window_.data());
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText); // file names are never markup
    box->setText(warning.message);
    box->setInformativeText(warning.informative);
    QPushButton* proceed = box->addButton(action, QMessageBox::DestructiveRole);
    // Return and Escape keep the work: losing it takes a deliberate click.
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    co_return co_await ask(box, proceed);
}

QCoro::Task<bool> DialogPrompts::confirmExplainAnalyze(QString warning) {
    auto* box = new QMessageBox(window_.data());
    box->setObjectName(QStringLiteral("explain-analyze-confirmation"));
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setText(warning);
    QPushButton* proceed =
        box->addButton(QStringLiteral("Run Explain Analyze"), QMessageBox::AcceptRole);
    box->setDefaultButton(box->addButton(QMessageBox::Cancel));
    co_return co_await ask(box, proceed);
}

QCoro::Task<std::optional<QString>> DialogPrompts::chooseQueryFileToOpen() {
    auto panel = std::make_unique<QFileDialog>(nullptr, QFileDialog::tr("Open Query"),
                                               DialogFolders::startFolder(),
                                               QueryTabModel::sqlContentType());
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setFileMode(QFileDialog::ExistingFile);
    return choose(std::move(panel));
}

QCoro::Task<std::optional<QString>> DialogPrompts::chooseQueryFileToSave(QString proposed) {
    auto panel = std::make_unique<QFileDialog>(nullptr, QFileDialog::tr("Save Query"),
                                               DialogFolders::proposedPath(proposed),
                                               QueryTabModel::sqlContentType());
    panel->setAcceptMode(QFileDialog::AcceptSave);
    return choose(std::move(panel));
}

} // namespace vorn
