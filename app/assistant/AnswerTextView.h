#pragma once

#include <QFont>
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
    // About how long a block of a long line grows.
    static constexpr qsizetype displayLineLength = 4096;

    explicit AnswerTextView(QWidget* parent = nullptr);

    // The text shown, exactly as given.
    const QString& text() const { return text_; }
    void setText(const QString& text);
    void append(QStringView piece);
    // The text between two positions of the document, as given.
    QString textBetween(int from, int to) const;
    // How long a block of a long line grows at the present width and font: displayLineLength
    // rounded down to whole display lines of text without spaces, so that the break between two
    // blocks falls where that text wraps anyway.
    qsizetype blockLength() const;

protected:
    QMimeData* createMimeDataFromSelection() const override;

private:
    // What one display line holds of text without spaces; 0 before the view has a width.
    qsizetype lineCapacity() const;
    qsizetype textOffset(int position) const;

    QString text_;
    // Where in text_ each block of the document starts.
    QList<qsizetype> blockStarts_{0};
    // lineCapacity()'s last answer and the width and font it was measured for.
    mutable qreal measuredWidth_ = -1;
    mutable QFont measuredFont_;
    mutable qsizetype capacity_ = 0;
};

} // namespace vorn
