#pragma once

#include <QFont>
#include <QList>
#include <QPointer>
#include <QWidget>

class QPlainTextEdit;

namespace vorn {

// The line numbers beside the SQL editor's text: a strip laid over the editor's left margin
// that numbers the visible lines, once per line however many rows a wrapped line takes.
class LineNumberGutter : public QWidget {
    Q_OBJECT
public:
    static constexpr int gutterWidth = 46;
    // Space between a number and the gutter's right edge.
    static constexpr int rightInset = 12;

    explicit LineNumberGutter(QPlainTextEdit* textEdit);

    // One number as drawn: its text's left edge and baseline, in gutter coordinates.
    struct Label {
        int number = 0;
        int x = 0;
        int baseline = 0;
    };
    // The numbers of the lines whose first row lies in view, top to bottom.
    QList<Label> visibleLabels() const;
    // Two points smaller than the editor's font, never below 9 points.
    QFont numberFont() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<QPlainTextEdit> textEdit_;
};

} // namespace vorn
