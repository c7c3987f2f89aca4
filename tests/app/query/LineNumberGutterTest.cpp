#include "app/query/LineNumberGutter.h"
#include "app/query/SQLEditorView.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <gtest/gtest.h>

using namespace vorn;

namespace {

QList<int> numbers(const LineNumberGutter& gutter) {
    QList<int> out;
    for (const auto& label : gutter.visibleLabels())
        out << label.number;
    return out;
}

} // namespace

TEST(LineNumberGutter, NumbersTheVisibleLines) {
    SQLEditorView view;
    view.resize(360, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    LineNumberGutter& gutter = *view.gutter();
    EXPECT_EQ(gutter.geometry().width(), 46);
    EXPECT_EQ(gutter.geometry().height(), view.textEdit()->contentsRect().height());

    EXPECT_EQ(numbers(gutter), QList<int>{1}); // an empty text
    view.setText("select 1;\nselect 2;\n");
    EXPECT_EQ(numbers(gutter), (QList<int>{1, 2, 3})); // the empty line after the last break

    // A wrapped line shows its number once, beside its first row.
    const QString wrapped = QStringLiteral("select ") + QString(100, u'x');
    view.setText("a\n" + wrapped + "\nb");
    const auto labels = gutter.visibleLabels();
    ASSERT_EQ(numbers(gutter), (QList<int>{1, 2, 3}));
    // Rows as the editor's own text layout placed them (font metrics alone round differently
    // for some fonts); labels sit on whole pixels, so one pixel of rounding either way.
    const QTextBlock first = view.textEdit()->document()->firstBlock();
    const qreal row = first.layout()->boundingRect().height();
    EXPECT_NEAR(labels[1].baseline - labels[0].baseline, row, 1.0);
    const QTextBlock second = first.next();
    ASSERT_GE(second.layout()->lineCount(), 3);
    EXPECT_NEAR(labels[2].baseline - labels[1].baseline, second.layout()->boundingRect().height(),
                1.0);
    // Right-aligned 12 points short of the gutter's right edge.
    const QFontMetrics metrics(gutter.numberFont());
    EXPECT_EQ(labels[0].x + metrics.horizontalAdvance("1"), 46 - 12);

    // Scrolled into the wrapped line: it shows no number in view, the next one its own.
    QString many;
    for (int i = 1; i <= 100; ++i)
        many += QStringLiteral("line %1\n").arg(i);
    view.setText(many + wrapped + "\n" + many);
    QScrollBar* bar = view.textEdit()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 102);
    bar->setValue(100);     // line 101 at the top, laid out in its rows
    bar->setValue(100 + 2); // its third row
    const auto scrolled = gutter.visibleLabels();
    ASSERT_FALSE(scrolled.isEmpty());
    EXPECT_LT(scrolled[0].baseline, 0); // line 101, above the top edge
    EXPECT_EQ(scrolled[0].number, 101);
    ASSERT_GE(scrolled.size(), 2);
    EXPECT_EQ(scrolled[1].number, 102);
    EXPECT_GT(scrolled[1].baseline, 0);
}

TEST(LineNumberGutter, NumberFontFollowsTheEditorFont) {
    SQLEditorView view;
    const std::pair<double, double> sizes[] = {{13, 11}, {10, 9}, {8, 9}};
    for (const auto& [editor, number] : sizes) {
        view.setFontSize(editor);
        EXPECT_EQ(view.gutter()->numberFont().pointSizeF(), number) << editor;
    }
}
