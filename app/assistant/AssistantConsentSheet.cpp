#include "app/assistant/AssistantConsentSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace vorn {

AssistantConsentSheet::AssistantConsentSheet(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ai-consent"));
    setWindowTitle(tr("Send to the assistant?"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(sheetWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(16);
    auto* title = new QLabel(tr("Send to the assistant?"), this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    layout->addWidget(title);
    description_ = new QLabel(this);
    description_->setObjectName(QStringLiteral("ai-consent-text"));
    description_->setWordWrap(true);
    description_->setTextFormat(Qt::PlainText);
    layout->addWidget(description_);
    auto* row = new QHBoxLayout;
    row->addStretch();
    cancel_ = new QPushButton(tr("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("ai-consent-cancel"));
    cancel_->setAutoDefault(false);
    allow_ = new QPushButton(tr("Allow"), this);
    allow_->setObjectName(QStringLiteral("ai-consent-allow"));
    allow_->setDefault(true);
    row->addWidget(cancel_);
    row->addWidget(allow_);
    layout->addLayout(row);
    // QDialog already maps Escape to reject and Return to the default button.
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(allow_, &QPushButton::clicked, this, &QDialog::accept);
}

void AssistantConsentSheet::setDescription(const QString& text) {
    description_->setText(text);
    // A wrapped label asks for the height of its widest layout until it knows its width; the
    // sheet's width is fixed, so the height the whole text needs at that width is known now.
    const QMargins margins = layout()->contentsMargins();
    description_->setMinimumHeight(
        description_->heightForWidth(sheetWidth - margins.left() - margins.right()));
    adjustSize();
}

} // namespace vorn
