#include "app/query/QueryMessagesView.h"

#include "app/widgets/ViewStyle.h"

#include <QFontDatabase>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vorn {

QueryMessagesView::QueryMessagesView(Qt::Alignment alignment, QWidget* parent)
    : QWidget(parent), m_alignment(alignment) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("query-messages"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* content = new QWidget(m_scroll);
    m_lines = new QVBoxLayout(content);
    m_lines->setSpacing(2);
    m_lines->setContentsMargins(12, 8, 12, 8);
    m_lines->addStretch();
    m_scroll->setWidget(content);
    layout->addWidget(m_scroll);
}

bool QueryMessagesView::isErrorLine(const QString& line) {
    return line.startsWith(QLatin1String("ERROR")) ||
           (line.contains(QLatin1Char(']')) && line.contains(QLatin1String("ERROR:")));
}

void QueryMessagesView::setMessages(const QStringList& messages) {
    if (messages == m_messages)
        return;
    m_messages = messages;
    while (m_lines->count() > 1) {
        QLayoutItem* item = m_lines->takeAt(0);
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
        label->setAlignment(m_alignment | Qt::AlignTop);
        label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, isErrorLine(messages[i])
                                                   ? QColor(0xd7, 0x00, 0x15)
                                                   : palette.color(QPalette::PlaceholderText));
        label->setPalette(palette);
        m_lines->insertWidget(int(i), label);
    }
}

} // namespace vorn
