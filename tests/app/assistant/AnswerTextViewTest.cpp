#include "app/assistant/AnswerTextView.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

using namespace vorn;

namespace {

constexpr qsizetype line = AnswerTextView::displayLineLength;

// Everything selected and copied as the user does it.
QString copiedWhole(AnswerTextView& view) {
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    return QGuiApplication::clipboard()->text();
}

// A text shown piece by piece, however its line breaks and long lines fall across the pieces, is
// copied back exactly; no block is much longer than a display line.
TEST(AnswerTextViewTest, PiecesOfAnyShapeCopyBackExactly) {
    const QString longLine(3 * line + 17, u'y');
    const QString pair = QStringLiteral("\U0001F600");
    // A surrogate pair across the end of a display line.
    const QString pairAtSplit = QString(line - 1, u'z') + pair + QStringLiteral("z");
    const struct {
        const char* name;
        QStringList pieces;
    } cases[] = {
        {"prose", {QStringLiteral("SELECT 1;\n"), QStringLiteral("\nDone.")}},
        {"crlf inside and across pieces", {QStringLiteral("a\r\nb\r"), QStringLiteral("\nc\r\n")}},
        {"lone breaks", {QStringLiteral("a\rb\u2029c\uFDD0d\uFDD1e\n\n")}},
        {"characters kept as they are",
         {QStringLiteral("\u00a0tab\there\u2028next\u000b"), QString(QChar(0))}},
        {"one long line", {longLine}},
        {"a long line in small pieces", QStringList(200, QString(97, u'w'))},
        {"a long line among short ones", {QStringLiteral("x\n") + longLine, QStringLiteral("\ny")}},
        {"a surrogate pair at a split", {pairAtSplit}},
        {"a surrogate pair split by pieces", {QString(line - 1, u'z') + pair[0], QString(pair[1])}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AnswerTextView view;
        view.resize(300, 400);
        view.show();
        for (const QString& piece : c.pieces)
            view.append(piece);
        const QString whole = c.pieces.join(QString());
        // Compared whole, not printed: the texts run to thousands of characters.
        EXPECT_TRUE(view.text() == whole);
        EXPECT_TRUE(copiedWhole(view) == whole);
        for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next()) {
            EXPECT_LE(block.length() - 1, line + 1);
            EXPECT_FALSE(block.text().startsWith(pair[1])) << "a surrogate pair was split";
        }
        // Shown again at once, it is shown the same way.
        AnswerTextView again;
        again.resize(view.size());
        again.show();
        again.setText(whole);
        EXPECT_TRUE(again.toPlainText() == view.toPlainText());
    }
}

// A long line is split where it wraps anyway: text without spaces at the end of a full display
// line, words after a blank. A selection across a split gives the characters of the line.
TEST(AnswerTextViewTest, ALongLineIsSplitWhereItWrapsAndCopiedWhole) {
    AnswerTextView view;
    // As the assistant shows it: every character of a monospaced font is as wide as another.
    view.setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    view.resize(300, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const qsizetype length = view.blockLength();
    ASSERT_LE(length, line);
    QString blob;
    for (qsizetype i = 0; i < 2 * length + 5; ++i)
        blob += QChar(char16_t(u'a' + i % 26));
    view.append(blob.first(1000));
    view.append(blob.sliced(1000));
    ASSERT_EQ(view.document()->blockCount(), 3);
    QAbstractTextDocumentLayout* layout = view.document()->documentLayout();
    for (QTextBlock block = view.document()->firstBlock(); block != view.document()->lastBlock();
         block = block.next()) {
        layout->blockBoundingRect(block); // laid out
        const QTextLayout* lines = block.layout();
        ASSERT_GT(lines->lineCount(), 1);
        EXPECT_EQ(lines->lineAt(lines->lineCount() - 1).textLength(), lines->lineAt(0).textLength())
            << "the split shows as a short display line";
    }
    // Document positions count one separator per block before them.
    QTextCursor selection(view.document());
    selection.setPosition(int(length - 3));
    selection.setPosition(int(2 * length + 1 + 4), QTextCursor::KeepAnchor);
    view.setTextCursor(selection);
    view.copy();
    EXPECT_TRUE(QGuiApplication::clipboard()->text() == blob.sliced(length - 3, length + 6));

    QString prose;
    for (int i = 0; prose.size() < 3 * length; ++i)
        prose += QStringLiteral("word%1 ").arg(i);
    view.setText(QString());
    for (qsizetype at = 0; at < prose.size(); at += 97)
        view.append(QStringView(prose).mid(at, 97));
    EXPECT_GE(view.document()->blockCount(), 3);
    for (QTextBlock block = view.document()->firstBlock(); block != view.document()->lastBlock();
         block = block.next())
        EXPECT_TRUE(block.text().endsWith(u' '))
            << "a word was split: " << block.text().right(20).toStdString();
    EXPECT_TRUE(copiedWhole(view) == prose);
}

} // namespace
