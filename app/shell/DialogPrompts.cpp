#include "app/shell/DialogPrompts.h"

#include "app/widgets/DialogFolders.h"
#include "app/workspace/QueryTabModel.h"
#include "app/workspace/WorkspaceModel.h"

#include <QFileDialog>
#include <QMessageBox>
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

} // namespace

bool DialogPrompts::confirmDiscard(const QString& action, const DiscardWarning& warning) {
    QMessageBox box(window_);
    box.setIcon(QMessageBox::Warning);
    box.setTextFormat(Qt::PlainText); // file names are never markup
    box.setText(warning.message);
    box.setInformativeText(warning.informative);
    QPushButton* proceed = box.addButton(action, QMessageBox::DestructiveRole);
    // Return and Escape keep the work: losing it takes a deliberate click.
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == proceed;
}

bool DialogPrompts::confirmExplainAnalyze(const QString& warning) {
    QMessageBox box(window_);
    box.setObjectName(QStringLiteral("explain-analyze-confirmation"));
    box.setIcon(QMessageBox::Warning);
    box.setTextFormat(Qt::PlainText);
    box.setText(warning);
    QPushButton* proceed =
        box.addButton(QStringLiteral("Run Explain Analyze"), QMessageBox::AcceptRole);
    box.setDefaultButton(box.addButton(QMessageBox::Cancel));
    box.exec();
    return box.clickedButton() == proceed;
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
