/*
 * Shows message lines as a stack of selectable, word-wrapped fixed-width labels inside a scroll
 * area. The layout always ends in a stretch, so labels are inserted before it and gather at the
 * top. setMessages rebuilds the whole stack only when the list differs from the one last shown,
 * colouring lines that isErrorLine accepts red and the rest in the placeholder colour.
 */
#include "app/query/QueryMessagesView.h"

#include "app/widgets/ViewStyle.h"

#include <QFontDatabase>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vorn {

QueryMessagesView::QueryMessagesView(Qt::Alignment alignment, QWidget* parent)
    : QWidget(parent), alignment_(alignment) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("query-messages"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* content = new QWidget(scroll_);
    lines_ = new QVBoxLayout(content);
    lines_->setSpacing(2);
    lines_->setContentsMargins(12, 8, 12, 8);
    // The trailing stretch is the layout's last item; setMessages clears everything before it and
    // inserts new labels ahead of it.
    lines_->addStretch();
    scroll_->setWidget(content);
    layout->addWidget(scroll_);
}

bool QueryMessagesView::isErrorLine(const QString& line) {
    // Example: "ERROR:  syntax error" passes the first test and "[12] ERROR: x" the second; "note
    // ERROR: x" has no ']' and is not an error.
    return line.startsWith(QLatin1String("ERROR")) ||
           (line.contains(QLatin1Char(']')) && line.contains(QLatin1String("ERROR:")));
}

void QueryMessagesView::setMessages(const QStringList& messages) {
    if (messages == messages_)
        return;
    messages_ = messages;
    while (lines_->count() > 1) {
        QLayoutItem* item = lines_->takeAt(0);
        delete item->widget();
        delete item;
    }
    const QFont font = captionFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    for (qsizetype i = 0; i < messages.size(); ++i) {
        auto* label = new QLabel(messages[i]);
        label->setObjectName(QStringLiteral("query-message"));
        label->setTextFormat(Qt::PlainText);
        label->setFont(font);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setAlignment(alignment_ | Qt::AlignTop);
        label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, isErrorLine(messages[i])
                                                   ? QColor(0xd7, 0x00, 0x15)
                                                   : palette.color(QPalette::PlaceholderText));
        label->setPalette(palette);
        lines_->insertWidget(int(i), label);
    }
}

} // namespace vorn
