#include "app/assistant/AnswerTextView.h"

#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>

namespace vorn {

namespace {

// The characters at which the document itself starts a new block when text is inserted.
bool breaksBlock(QChar c) {
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == u'\xFDD0' ||
           c == u'\xFDD1';
}

bool isBlank(QChar c) {
    return c == u' ' || c == u'\t';
}

} // namespace

AnswerTextView::AnswerTextView(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    // Nothing here is ever undone: an undo history would only hold a second copy of the text.
    document()->setUndoRedoEnabled(false);
}

void AnswerTextView::setText(const QString& text) {
    clear();
    text_.clear();
    blockStarts_ = {0};
    append(text);
}

qsizetype AnswerTextView::lineCapacity() const {
    // The view lays its text out across the viewport, less the document's margins.
    const qreal width = viewport()->width() - 2 * document()->documentMargin();
    const QFont font = document()->defaultFont();
    if (width == measuredWidth_ && font == measuredFont_)
        return capacity_;
    measuredWidth_ = width;
    measuredFont_ = font;
    capacity_ = 0;
    if (width <= 0)
        return capacity_;
    QTextLayout probe(QString(1024, u'x'), font);
    probe.setTextOption(document()->defaultTextOption());
    probe.beginLayout();
    QTextLine first = probe.createLine();
    first.setLineWidth(width);
    const bool wrapped = probe.createLine().isValid();
    probe.endLayout();
    if (wrapped)
        capacity_ = first.textLength();
    return capacity_;
}

qsizetype AnswerTextView::blockLength() const {
    const qsizetype capacity = lineCapacity();
    return capacity > 0 ? std::max(capacity, displayLineLength / capacity * capacity)
                        : displayLineLength;
}

void AnswerTextView::append(QStringView piece) {
    if (piece.isEmpty())
        return;
    const qsizetype from = text_.size();
    text_ += piece;
    const qsizetype length = blockLength();
    // In words a block ends after a blank of its last display line, as wrapping ends that line.
    const qsizetype lookBack = std::clamp(lineCapacity(), qsizetype(1), length);
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    // One change for the whole piece: the document is laid out once, not once per block.
    end.beginEditBlock();
    // The document breaks lines as this does: what it gets besides is a block wherever a line
    // grows past `length`, and no second break for a "\r\n" split between pieces.
    qsizetype shownUpTo = from;
    const auto show = [&](qsizetype upTo) {
        // Not copied first: text_ stays as it is while the document copies it.
        if (upTo > shownUpTo)
            end.insertText(QString::fromRawData(text_.constData() + shownUpTo, upTo - shownUpTo));
        shownUpTo = upTo;
    };
    qsizetype lineLength = end.block().length() - 1;
    for (qsizetype i = from; i < text_.size(); ++i) {
        const QChar c = text_.at(i);
        if (breaksBlock(c)) {
            lineLength = 0;
            if (c == u'\n' && i > 0 && text_.at(i - 1) == u'\r') {
                blockStarts_.last() = i + 1;
                if (i == from) // the "\r" ended the last piece
                    shownUpTo = i + 1;
                continue;
            }
            blockStarts_.append(i + 1);
            continue;
        }
        // A surrogate pair stays in one block.
        if (lineLength >= length && !c.isLowSurrogate()) {
            const qsizetype blockStart = blockStarts_.last();
            qsizetype at = i;
            for (qsizetype k = i - 1; k >= std::max(blockStart + 1, i - lookBack); --k) {
                if (isBlank(text_.at(k))) {
                    at = k + 1;
                    break;
                }
            }
            show(i);
            QTextCursor split(end.block());
            split.setPosition(end.block().position() + int(at - blockStart));
            split.insertBlock();
            blockStarts_.append(at);
            lineLength = i - at;
        }
        ++lineLength;
    }
    show(text_.size());
    end.endEditBlock();
}

qsizetype AnswerTextView::textOffset(int position) const {
    const QTextBlock block = document()->findBlock(position);
    if (!block.isValid())
        return text_.size();
    const qsizetype start = blockStarts_.value(block.blockNumber(), text_.size());
    return std::min(start + (position - block.position()), text_.size());
}

QString AnswerTextView::textBetween(int from, int to) const {
    const qsizetype start = textOffset(std::min(from, to));
    return text_.sliced(start, textOffset(std::max(from, to)) - start);
}

QMimeData* AnswerTextView::createMimeDataFromSelection() const {
    const QTextCursor cursor = textCursor();
    auto* data = new QMimeData; // the caller owns it
    data->setText(textBetween(cursor.selectionStart(), cursor.selectionEnd()));
    return data;
}

} // namespace vorn
