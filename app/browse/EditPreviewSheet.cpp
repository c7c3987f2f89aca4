/*
 * Builds the confirmation dialog for a staged cell edit: the statement in a read-only monospaced
 * box, a note on parameter binding, and the Don't ask again, Cancel and Execute controls. Execute
 * runs the callback it was given and then accepts; Cancel rejects without running it. The checkbox
 * starts from the current setting and writes its inverse back on every toggle, whichever button
 * later closes the dialog.
 */
#include "app/browse/EditPreviewSheet.h"

#include "app/widgets/ViewStyle.h"
#include "app/workspace/AppSettings.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace vorn {

EditPreviewSheet::EditPreviewSheet(PendingEdit edit, std::function<void()> onExecute,
                                   QWidget* parent)
    : QDialog(parent), edit_(std::move(edit)), onExecute_(std::move(onExecute)) {
    setObjectName(QStringLiteral("edit-preview"));
    setWindowTitle(tr("Execute this statement?"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    auto* title = new QLabel(tr("Execute this statement?"), this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    layout->addWidget(title);

    auto* statement = new QPlainTextEdit(edit_.statement.displayText(), this);
    statement->setObjectName(QStringLiteral("edit-preview-statement"));
    statement->setReadOnly(true);
    // Read-only still lets the user select and copy the statement, so selection by mouse and by
    // keyboard both stay on.
    statement->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    statement->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    statement->setMinimumWidth(480);
    statement->setMaximumHeight(180);
    statement->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    statement->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    layout->addWidget(statement);

    auto* note =
        new QLabel(tr("Values are shown inline for review but sent as bound parameters."), this);
    note->setFont(captionFont(note->font()));
    note->setEnabled(false); // the secondary style
    layout->addWidget(note);

    auto* buttons = new QHBoxLayout;
    dontAsk_ = new QCheckBox(tr("Don't ask again"), this);
    dontAsk_->setObjectName(QStringLiteral("edit-preview-dont-ask"));
    dontAsk_->setToolTip(tr("Re-enable in Preferences ▸ General."));
    // Checked means the preview is off, so the box shows the negated setting and its handler
    // stores the negation back: ticking it stores false.
    dontAsk_->setChecked(!AppSettings::showEditPreview());
    connect(dontAsk_, &QCheckBox::toggled, this,
            [](bool on) { QSettings().setValue(AppSettings::showEditPreviewKey, !on); });
    buttons->addWidget(dontAsk_);
    buttons->addStretch(1);
    cancel_ = new QPushButton(tr("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("edit-preview-cancel"));
    // Only Execute is the default button, so Return runs the statement; Cancel must not take that
    // role when it has focus.
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel_);
    execute_ = new QPushButton(tr("Execute"), this);
    execute_->setObjectName(QStringLiteral("edit-preview-execute"));
    execute_->setDefault(true);
    connect(execute_, &QPushButton::clicked, this, [this] {
        // An empty callback is allowed: the dialog then only accepts.
        if (onExecute_)
            onExecute_();
        accept();
    });
    buttons->addWidget(execute_);
    layout->addLayout(buttons);
}

} // namespace vorn
