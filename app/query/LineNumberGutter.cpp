/*
 * Paints line numbers for a QPlainTextEdit in a child widget. visibleLabels walks the text blocks
 * from the one at the viewport's top edge and stops at the first block whose caret lies below the
 * viewport. It places each number right-aligned, with its baseline on the block's first row.
 * paintEvent fills the background, draws a one-pixel separator at the right edge and then the
 * labels. Repaints follow both textChanged and updateRequest, so the numbers track editing and
 * scrolling.
 */
#include "app/query/LineNumberGutter.h"

#include "app/query/SQLHighlighter.h"

#include <QPainter>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>

namespace vorn {

LineNumberGutter::LineNumberGutter(QPlainTextEdit* textEdit)
    : QWidget(textEdit), textEdit_(textEdit) {
    setObjectName(QStringLiteral("line-number-gutter"));
    connect(textEdit, &QPlainTextEdit::textChanged, this, qOverload<>(&QWidget::update));
    connect(textEdit, &QPlainTextEdit::updateRequest, this, qOverload<>(&QWidget::update));
}

QFont LineNumberGutter::numberFont() const {
    QFont font = textEdit_ ? textEdit_->font() : QWidget::font();
    // A 13-point editor font gives 11 points and a 10-point font gives 9. With no editor the size
    // is 11.
    const double size = textEdit_ ? std::max(9.0, font.pointSizeF() - 2) : 11.0;
    font.setPointSizeF(size);
    return font;
}

QList<LineNumberGutter::Label> LineNumberGutter::visibleLabels() const {
    QList<Label> labels;
    if (!textEdit_)
        return labels;
    const QFontMetrics metrics(numberFont());
    const QWidget* viewport = textEdit_->viewport();
    // Converts viewport positions into gutter positions: both widgets are children of the editor,
    // so their tops differ by this amount.
    const int offset = viewport->geometry().top() - geometry().top();
    // The first line that reaches into view; a line scrolled half out draws above the top,
    // where the gutter clips it.
    for (QTextBlock block = textEdit_->cursorForPosition(QPoint(0, 0)).block(); block.isValid();
         block = block.next()) {
        const QRect caret = textEdit_->cursorRect(QTextCursor(block));
        if (caret.top() > viewport->height())
            break;
        const QTextLayout* layout = block.layout();
        // Uses the ascent of the block's first laid-out line. A block with no lines yet falls back
        // to the editor font's ascent.
        const int ascent = layout && layout->lineCount() > 0
                               ? qRound(layout->lineAt(0).ascent())
                               : QFontMetrics(textEdit_->font()).ascent();
        const QString text = QString::number(block.blockNumber() + 1);
        // Right-aligns each number: a label 14 px wide gets x = 46 − 14 − 12 = 20.
        labels.append(Label{block.blockNumber() + 1,
                            gutterWidth - metrics.horizontalAdvance(text) - rightInset,
                            offset + caret.top() + ascent});
    }
    return labels;
}

void LineNumberGutter::paintEvent(QPaintEvent*) {
    if (!textEdit_)
        return;
    const SQLEditorTheme theme = SQLEditorTheme::forPalette(textEdit_->palette());
    QPainter painter(this);
    painter.fillRect(rect(), textEdit_->palette().color(QPalette::Base));
    // The separator is the gutter's last pixel column, x = 45.
    painter.fillRect(QRect(gutterWidth - 1, 0, 1, height()), theme.separator);
    painter.setFont(numberFont());
    painter.setPen(theme.tertiaryLabel);
    for (const Label& label : visibleLabels())
        painter.drawText(QPoint(label.x, label.baseline), QString::number(label.number));
}

} // namespace vorn
