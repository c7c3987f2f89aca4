#pragma once

#include <QList>
#include <QPlainTextEdit>
#include <QString>

namespace vorn {

// A read-only view of a text that grows at its end, such as a streamed answer, whose lines may be
// of any length. A long line is shown as several blocks: appending to a line lays out only its
// last block, where one block per line would lay the whole line out again for every piece.
// Copying a selection gives the text as it was given, without those breaks.
class AnswerTextView : public QPlainTextEdit {
public:
    // A line grows to at most this many characters in one block.
    static constexpr qsizetype blockLength = 4096;

    explicit AnswerTextView(QWidget* parent = nullptr);

    // The text shown, exactly as given.
    const QString& text() const { return text_; }
    void setText(const QString& text);
    void append(QStringView piece);
    // The text between two positions of the document, as given.
    QString textBetween(int from, int to) const;

protected:
    QMimeData* createMimeDataFromSelection() const override;

private:
    // How wide the view lays out its text.
    qreal wrapWidth() const;
    // Where the last display line starts when text_ from `from` to `to` is laid out as a block.
    qsizetype lastLineStart(qsizetype from, qsizetype to) const;
    qsizetype textOffset(int position) const;

    QString text_;
    // Where in text_ each block of the document starts.
    QList<qsizetype> blockStarts_{0};
};

} // namespace vorn
