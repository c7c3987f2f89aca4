/*
 * Builds a centred placeholder stacked top to bottom: a stretch, a dimmed symbol image, an
 * enlarged bold title, a dimmed wrapping description and a second stretch. Only the title and
 * description labels are kept as members, so their text can be read back later; the symbol label
 * is owned by the widget but not stored.
 */
#include "app/widgets/ContentUnavailableView.h"

#include "app/widgets/SymbolIcons.h"
#include "app/widgets/ViewStyle.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>

namespace vorn {

ContentUnavailableView::ContentUnavailableView(const QString& title, const QString& symbol,
                                               const QString& description, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(8);
    // This stretch and the one at the end share the spare height, which keeps the three rows
    // centred vertically at any widget height.
    layout->addStretch();

    // The palette's placeholder colour dims both the symbol and the description.
    const QColor dimmed = QApplication::palette().color(QPalette::PlaceholderText);
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("content-unavailable-symbol"));
    icon->setPixmap(symbolPixmap(symbol, 40, dimmed));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);

    title_ = new QLabel(title, this);
    title_->setObjectName(QStringLiteral("content-unavailable-title"));
    QFont titleFont = title_->font();
    titleFont.setBold(true);
    // Scales the inherited size; for example, a 10 pt font becomes 14 pt.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    title_->setFont(titleFont);
    title_->setAlignment(Qt::AlignCenter);
    layout->addWidget(title_);

    description_ = new QLabel(description, this);
    description_->setObjectName(QStringLiteral("content-unavailable-description"));
    description_->setAlignment(Qt::AlignCenter);
    description_->setWordWrap(true);
    setTextColor(description_, dimmed);
    // An empty description is hidden so it takes no space or spacing, yet description() still
    // returns the empty text.
    description_->setVisible(!description.isEmpty());
    layout->addWidget(description_);
    layout->addStretch();
}

QString ContentUnavailableView::title() const {
    return title_->text();
}

QString ContentUnavailableView::description() const {
    return description_->text();
}

} // namespace vorn
