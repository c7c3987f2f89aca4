#include "app/assistant/AnswerTextView.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

using namespace vorn;

namespace {

constexpr qsizetype line = AnswerTextView::blockLength;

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

// The display lines of a block, laid out as shown.
int displayLines(const QTextBlock& block) {
    block.document()->documentLayout()->blockBoundingRect(block);
    return block.layout()->lineCount();
}

// A long line is split where it wraps anyway, so it shows as a plain text view shows it whole: the
// same display lines, no short one at a split. A selection across splits copies the line's text.
TEST(AnswerTextViewTest, ALongLineIsSplitWhereItWrapsAndCopiedWhole) {
    QString blob;
    for (qsizetype i = 0; i < 3 * line; ++i)
        blob += QChar(char16_t(u'a' + i % 26));
    QString prose;
    for (int i = 0; prose.size() < 3 * line; ++i)
        prose += QStringLiteral("word%1 ").arg(i * i);
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const struct {
        const char* name;
        QString text;
        QFont font;
    } cases[] = {
        {"no spaces, monospaced", blob, fixed},
        {"words, monospaced", prose, fixed},
        {"words, proportional", prose, QFont()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AnswerTextView view;
        QPlainTextEdit whole;
        for (QPlainTextEdit* edit : {static_cast<QPlainTextEdit*>(&view), &whole}) {
            edit->setFont(c.font);
            edit->resize(300, 400);
            edit->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(edit));
        }
        whole.setPlainText(c.text);
        for (qsizetype at = 0; at < c.text.size(); at += 97)
            view.append(QStringView(c.text).mid(at, 97));
        ASSERT_GE(view.document()->blockCount(), 3);

        QList<qsizetype> wholeStarts;
        const QTextBlock wholeBlock = whole.document()->firstBlock();
        for (int i = 0; i < displayLines(wholeBlock); ++i)
            wholeStarts.append(wholeBlock.layout()->lineAt(i).textStart());
        int shownLines = 0;
        qsizetype start = 0;
        for (QTextBlock block = view.document()->firstBlock(); block.isValid();
             block = block.next()) {
            EXPECT_TRUE(wholeStarts.contains(start)) << "a block starts within a display line";
            shownLines += displayLines(block);
            start += block.length() - 1;
        }
        EXPECT_EQ(shownLines, wholeStarts.size());

        const QTextBlock first = view.document()->firstBlock();
        const QTextBlock third = first.next().next();
        QTextCursor selection(view.document());
        selection.setPosition(first.position() + first.length() - 1 - 3);
        selection.setPosition(third.position() + 4, QTextCursor::KeepAnchor);
        view.setTextCursor(selection);
        view.copy();
        const qsizetype from = first.length() - 1 - 3;
        const qsizetype to = first.length() - 1 + first.next().length() - 1 + 4;
        EXPECT_TRUE(QGuiApplication::clipboard()->text() == c.text.sliced(from, to - from));
        EXPECT_TRUE(copiedWhole(view) == c.text);
    }
}

} // namespace
