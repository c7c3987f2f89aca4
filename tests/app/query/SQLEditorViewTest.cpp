/*
 * Checks the SQL editor by comparing the colours its highlighter leaves on the document with a
 * reference rule, `wholeTextClasses`, that colours the whole text in one go. `shownColours` reads
 * each block's layout formats into one colour per UTF-16 unit, `expectedColours` maps the
 * reference classes through `SQLHighlighter::colour`, and `colourDifference` reports the first
 * unit where the two disagree. That comparison runs over a fixed corpus, random texts and a
 * thousand random edits. The remaining tests drive toggling comments, Return's indentation, the
 * error mark, the text and selection signals and the find bar through the widget and its cursor.
 */
#include "app/query/SQLEditorView.h"
#include "app/query/SQLHighlighter.h"
#include "support/QtPrinters.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <random>

using namespace vorn;
using TC = SQLHighlighter::TokenClass;

namespace {

// The colouring rule stated over the whole text: one regular-expression pass per token class
// in order, each overriding the ones before where they overlap, then the keywords.
std::vector<TC> wholeTextClasses(const QString& text) {
    // Every unit starts plain, and each later pass overwrites the units it matches, so a unit ends
    // with the class of the last pattern that covered it.
    std::vector<TC> classes(size_t(text.size()), TC::plain);
    // The order decides overlaps: the keyword pass comes last and wins everywhere, which is why
    // the test expects `from` inside `'from'` and `where` inside `-- where` to be
    // keyword-coloured.
    static const std::vector<std::pair<QRegularExpression, TC>> patterns = {
        {QRegularExpression(R"(\b[0-9]+(\.[0-9]+)?\b)",
                            QRegularExpression::UseUnicodePropertiesOption),
         TC::number},
        {QRegularExpression(R"('(?:[^']|'')*')"), TC::string},
        {QRegularExpression(R"("[^"]*")"), TC::quotedIdentifier},
        {QRegularExpression(R"(--[^\n]*)"), TC::lineComment},
        {QRegularExpression(R"(/\*.*?\*/)", QRegularExpression::DotMatchesEverythingOption),
         TC::blockComment},
        {QRegularExpression(R"(\$[0-9]+)"), TC::parameter},
        {QRegularExpression(R"([a-zA-Z_][a-zA-Z0-9_]*)"), TC::keyword},
    };
    // Each pass scans the whole text on its own, so a quote inside a comment still opens a string
    // match, and only the later comment pass recolours the part it covers. Example `select 'from'
    // -- where`: the string pass takes units 7 to 12, the comment pass takes 14 to 21, and the
    // keyword pass then recolours 0 to 5, 8 to 11 and 17 to 21.
    for (const auto& [pattern, token] : patterns) {
        for (auto it = pattern.globalMatch(text); it.hasNext();) {
            const auto match = it.next();
            // Words are looked up lower-cased, so `SELECT` and `select` are coloured alike; other
            // identifiers keep whatever class an earlier pass gave them.
            if (token == TC::keyword && !SQLHighlighter::isKeyword(match.captured().toLower()))
                continue;
            // The match offsets are UTF-16 indices, the same units as `QString` positions and the
            // document's block positions.
            std::fill(classes.begin() + match.capturedStart(),
                      classes.begin() + match.capturedEnd(), token);
        }
    }
    return classes;
}

// The colour of every unit as the editor shows it; line breaks count as plain.
std::vector<QColor> shownColours(const QTextDocument& document, const QColor& plain) {
    std::vector<QColor> colours;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // `block.length()` counts the block's separator, so one is taken off; an empty line gives
        // no units.
        std::vector<QColor> line(size_t(block.length() - 1), plain);
        // Only ranges that set a foreground brush count, and the other units stay at the plain
        // colour passed in.
        for (const QTextLayout::FormatRange& range : block.layout()->formats())
            if (range.format.hasProperty(QTextFormat::ForegroundBrush))
                std::fill(line.begin() + range.start, line.begin() + range.start + range.length,
                          range.format.foreground().color());
        colours.insert(colours.end(), line.begin(), line.end());
        // The separator between blocks is one plain unit, with none after the last block, so the
        // result has exactly as many entries as the text has units.
        if (block.next().isValid())
            colours.push_back(plain);
    }
    return colours;
}

std::vector<QColor> expectedColours(const QString& text, const SQLEditorTheme& theme) {
    std::vector<QColor> colours;
    const std::vector<TC> classes = wholeTextClasses(text);
    // A line feed is expected in the plain colour even inside a block comment or literal, matching
    // how `shownColours` counts separators.
    for (qsizetype i = 0; i < text.size(); ++i)
        colours.push_back(text[i] == u'\n' ? theme.label
                                           : SQLHighlighter::colour(classes[size_t(i)], theme));
    return colours;
}

// Empty when the editor shows what the whole-text rule gives, else where it differs.
QString colourDifference(const SQLEditorView& view) {
    const QString text = view.text();
    const SQLEditorTheme& theme = view.highlighter()->theme();
    const auto shown = shownColours(*view.textEdit()->document(), theme.label);
    const auto expected = expectedColours(text, theme);
    // Sizes differ only when the document's blocks and `view.text()` do not cover the same units.
    if (shown.size() != expected.size())
        return QStringLiteral("length %1 vs %2").arg(shown.size()).arg(expected.size());
    for (size_t i = 0; i < shown.size(); ++i)
        if (shown[i] != expected[i])
            return QStringLiteral("at %1 (%2 instead of %3) in «%4»")
                .arg(i)
                .arg(shown[i].name(), expected[i].name(), text);
    return {};
}

QColor colourAt(const SQLEditorView& view, qsizetype position) {
    return shownColours(*view.textEdit()->document(),
                        view.highlighter()->theme().label)[size_t(position)];
}

const QStringList& corpus() {
    // The corpus holds unterminated literals, comments and identifiers, doubled quotes, dollar
    // forms, non-ASCII letters, a surrogate pair and a CR LF line end; the edit test starts from
    // entries 3, 4 and 5.
    static const QStringList texts = {
        "",
        "select 'from' -- where",
        "$1 -- $2",
        "SELECT o.id, o.total, c.name FROM orders o JOIN customers c ON c.id = o.customer_id\n"
        "WHERE o.status = 'paid' AND c.name ILIKE '%smith%' -- recent; only\n"
        "ORDER BY o.created_at DESC LIMIT 100;\n",
        "/* a block\n   comment over 'three'\n lines */ select 1.5, 2, x3, 4.5.6, 7e3 from t",
        "insert into \"Mixed Case\" (\"a\"\"b\", c) values ('it''s', $12, 'two\nlines');",
        "select '' as empty, '''' as quote, 'a''b''c' from dual",
        "-- don't count this quote\nselect 'real' from t where x = 'y'",
        "create function f() returns int language sql as $$ select 1 $$;",
        "select 1 /* unterminated comment\nstill",
        "select 'unterminated\nliteral",
        "select \"unterminated identifier\nnext line",
        "select 'ab''cd''ef",
        "/*/ not closed by its own star */ x */ y /* z",
        "select é1, 1é, 12_, _12, a1.5, 1.5a, 3.14159 from \"t\"\"q\"",
        "SELECT\tCASE WHEN a IS NULL THEN 'x' ELSE \"y\" END\r\nFROM t",
        "select '😀', 1 -- 😀 émoji",
        "with recursive r as (select 1 union all select n + 1 from r where n < 10) table r;",
        "--\n--\n'\n'\n\"\n\"\n/*\n*/",
        "select $1, $$, $a, $12x, x$1 from t",
    };
    return texts;
}

// Random texts made of the pieces that matter to the token classes.
QString randomText(std::mt19937& random) {
    static const QStringList pieces = {
        "select", "FROM",    "where", " ", " ",  "\n",   "'",    "''", "\"",   "--",
        "/*",     "*/",      "$1",    "$", "12", "3.14", "1.5x", "x1", "_a",   "é",
        ".",      "e\u0301", "😀",     "*", "/",  "-",    "\t",   "in", "Null", "as"};
    // Both bounds are inclusive, so a text can have from 0 to 40 pieces, and 0 gives the empty
    // text.
    std::uniform_int_distribution<int> count(0, 40);
    std::uniform_int_distribution<int> pick(0, int(pieces.size()) - 1);
    QString text;
    for (int n = count(random); n > 0; --n)
        text += pieces[pick(random)];
    return text;
}

} // namespace

TEST(SQLEditorView, HighlightingEqualsTheWholeTextRule) {
    SQLEditorView view;
    for (const QString& text : corpus()) {
        view.setText(text);
        const QString difference = colourDifference(view);
        EXPECT_TRUE(difference.isEmpty()) << qPrintable(difference);
    }
    // A fixed seed makes every run draw the same texts, so a failure can be replayed.
    std::mt19937 random(7);
    for (int i = 0; i < 400; ++i) {
        view.setText(randomText(random));
        const QString difference = colourDifference(view);
        ASSERT_TRUE(difference.isEmpty()) << qPrintable(difference);
    }
}

TEST(SQLEditorView, HighlightingFollowsEditsAnywhereInTheText) {
    // Each edit may open or close a literal or comment lines away from it, or make an opener
    // the last of its kind; the colours must stay those of the whole text.
    SQLEditorView view;
    std::mt19937 random(11);
    view.setText(corpus()[3] + corpus()[4] + corpus()[5]);
    QTextDocument* document = view.textEdit()->document();
    for (int i = 0; i < 1000; ++i) {
        QTextCursor cursor(document);
        const QString text = view.text();
        const int length = int(text.size());
        // Edits keep surrogate pairs whole: regular expressions refuse broken UTF-16.
        const auto whole = [&](int p) {
            // A position that falls between a high and a low surrogate moves one unit on. Example:
            // in `x😀`, with length 3, position 2 becomes 3.
            return p < length && text[p].isLowSurrogate() ? p + 1 : p;
        };
        // The range includes `length`, so text can also be appended at the very end.
        const int at = whole(std::uniform_int_distribution<int>(0, length)(random));
        cursor.setPosition(at);
        // About one draw in three deletes instead of inserting, and only when there is text to
        // delete.
        if (random() % 3 == 0 && length > 0) {
            // Between 0 and 3 units are selected, clamped to the text's end; 0 removes nothing.
            cursor.setPosition(whole(std::min(length, at + int(random() % 4))),
                               QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
        } else {
            // The piece comes from its own generator, seeded by a single draw of the main one.
            std::mt19937 pieces(random());
            QString piece = randomText(pieces).left(6);
            // `left(6)` can cut the emoji after its high surrogate, and that lone half is dropped.
            if (piece.endsWith(QChar(0xD83D)))
                piece.chop(1);
            cursor.insertText(piece);
        }
        const QString difference = colourDifference(view);
        ASSERT_TRUE(difference.isEmpty()) << "after edit " << i << ": " << qPrintable(difference);
    }
}

TEST(SQLEditorView, ColoursOfTheTokenClasses) {
    SQLEditorView view;
    const SQLEditorTheme& theme = view.highlighter()->theme();
    view.setText("select 'from' -- where");
    EXPECT_EQ(colourAt(view, 0), theme.pink);   // select
    EXPECT_EQ(colourAt(view, 7), theme.red);    // '
    EXPECT_EQ(colourAt(view, 8), theme.pink);   // from, inside the literal
    EXPECT_EQ(colourAt(view, 14), theme.green); // --
    EXPECT_EQ(colourAt(view, 17), theme.pink);  // where, inside the comment
    view.setText("$1 -- $2");
    // In `$1 -- $2` the parameter pass follows the line-comment pass, so both units of `$2` at 6
    // and 7 stay parameter-coloured inside the comment.
    EXPECT_EQ(colourAt(view, 0), theme.orange);
    EXPECT_EQ(colourAt(view, 3), theme.green);
    EXPECT_EQ(colourAt(view, 6), theme.orange);
    EXPECT_EQ(colourAt(view, 7), theme.orange);

    // A dark palette gets the dark colours.
    QPalette dark = view.palette();
    // A dark base colour switches the highlighter to the dark theme. The keyword at 0 is then
    // expected in the dark theme's orange, so the recolouring happens without a new text.
    dark.setColor(QPalette::Base, QColor(0x1E, 0x1E, 0x1E));
    view.setPalette(dark);
    EXPECT_TRUE(view.highlighter()->theme().dark);
    EXPECT_EQ(colourAt(view, 0), SQLEditorTheme::darkTheme().orange);
    EXPECT_EQ(view.textEdit()->palette().color(QPalette::Text), SQLEditorTheme::darkTheme().label);
}

TEST(SQLEditorView, TextsOverTheLimitKeepTheirColours) {
    SQLEditorView view;
    const SQLEditorTheme& theme = view.highlighter()->theme();
    const QString line = QStringLiteral("select 'x' from t; -- note\n");
    QString text;
    // Whole lines are added while they fit within the limit, and the rest is padded with `a` up to
    // exactly the limit.
    while (text.size() + line.size() <= SQLHighlighter::maxHighlightedLength)
        text += line;
    text += QString(SQLHighlighter::maxHighlightedLength - text.size(), u'a');
    // The padded text is as long as `maxHighlightedLength`, so this pins that limit at 199999
    // units; a text of exactly that length is still coloured.
    ASSERT_EQ(text.size(), 199999);
    view.setText(text);
    EXPECT_EQ(colourAt(view, 0), theme.pink);
    EXPECT_EQ(colourAt(view, 7), theme.red);

    // One unit more: the colours stay, moved with their text; the typed text is plain.
    QTextCursor cursor(view.textEdit()->document());
    cursor.setPosition(0);
    // The inserted unit takes the text one over the limit: the old colours shift right by one, and
    // the new `1` is left plain.
    cursor.insertText(QStringLiteral("1"));
    EXPECT_EQ(colourAt(view, 0), theme.label);
    EXPECT_EQ(colourAt(view, 1), theme.pink);
    EXPECT_EQ(colourAt(view, 8), theme.red);
    // A further edit that would colour something changes nothing.
    cursor.setPosition(line.size() + 1);
    cursor.insertText(QStringLiteral("'"));
    EXPECT_EQ(colourAt(view, line.size() + 1), theme.label);
    EXPECT_EQ(colourAt(view, line.size() + 2), theme.pink);

    // Back under the limit the whole text is coloured again.
    cursor.setPosition(0);
    cursor.setPosition(1, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.setPosition(line.size());
    cursor.setPosition(line.size() + 1, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    EXPECT_EQ(view.text(), text);
    EXPECT_TRUE(colourDifference(view).isEmpty());

    // A text loaded whole over the limit is not coloured at all.
    view.loadText(text + u' ');
    EXPECT_EQ(colourAt(view, 0), theme.label);
    EXPECT_EQ(colourAt(view, 7), theme.label);
}

TEST(SQLEditorView, ToggleComment) {
    struct Case {
        const char* text;
        int start;
        int end;
        const char* toggled;
    };
    // Each case is a text, a selection from `start` to `end` and the expected result. As the cases
    // show, lines are uncommented only when every non-empty line in the selection is already
    // commented, and otherwise `-- ` is put before every non-empty line, commented ones included.
    const Case cases[] = {
        {"a\n\nb", 0, 4, "-- a\n\n-- b"},
        {"-- a\n\n-- b", 0, 10, "a\n\nb"},
        {"-- a\nb", 0, 6, "-- -- a\n-- b"},
        {"  -- a", 0, 0, "  a"},
        {"--a", 1, 1, "a"},
        {"--a -- b", 0, 0, "--a b"},
        {"  \n-- a", 0, 7, "--   \n-- -- a"},  // a blank line is not a comment
        {"x\ny\nz", 3, 3, "x\n-- y\nz"},       // the caret's line only
        {"a\nb\nc", 0, 4, "-- a\n-- b\nc"},    // a selection ending at a line start
        {"\tselect 1", 3, 5, "-- \tselect 1"}, // before the indentation
        {"", 0, 0, ""},
    };
    for (const Case& c : cases) {
        SQLEditorView view;
        view.setText(c.text);
        // The spy is made after `setText`, so it counts only the toggle's signal.
        QSignalSpy edited(&view, &SQLEditorView::textEdited);
        QTextCursor cursor = view.textEdit()->textCursor();
        cursor.setPosition(c.start);
        cursor.setPosition(c.end, QTextCursor::KeepAnchor);
        view.textEdit()->setTextCursor(cursor);
        view.toggleComment();
        EXPECT_EQ(view.text(), c.toggled) << c.text;
        if (view.text() != c.text) {
            ASSERT_EQ(edited.size(), 1) << c.text;
            EXPECT_EQ(edited[0][0].toString(), c.toggled);
            // One undo restores the text, so a toggle is a single undo step.
            view.textEdit()->undo(); // one step
            EXPECT_EQ(view.text(), c.text);
        }
    }
}

TEST(SQLEditorView, ToggleCommentAgainRestoresTheLines) {
    SQLEditorView view;
    view.setText("a\n\nb");
    view.textEdit()->selectAll();
    view.toggleComment();
    ASSERT_EQ(view.text(), "-- a\n\n-- b");
    view.toggleComment();
    EXPECT_EQ(view.text(), "a\n\nb");

    // A read-only editor refuses the change, and Return with it.
    view.textEdit()->setReadOnly(true);
    view.toggleComment();
    QTest::keyClick(view.textEdit(), Qt::Key_Return);
    EXPECT_EQ(view.text(), "a\n\nb");
}

TEST(SQLEditorView, ToggleCommentCommandReachesOnlyTheFocusedEditor) {
    QWidget first;
    auto* firstLayout = new QVBoxLayout(&first);
    auto* a = new SQLEditorView;
    auto* field = new QLineEdit;
    firstLayout->addWidget(a);
    firstLayout->addWidget(field);
    SQLEditorView b; // another window with its own focused editor
    a->setText("a");
    b.setText("b");
    first.show();
    b.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&first));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&b));
    // The other window's editor has focus in its own window, so a command sent to any focused
    // editor would change `b`.
    b.textEdit()->setFocus();

    // The first window's command, with the editor as its shown screen.
    const auto command = [&](ScreenCommand c) {
        return ScreenCommandTarget::send(c, first.focusWidget(), a);
    };
    first.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&first));
    field->setFocus();
    // With the line edit focused in the first window, the command reaches no editor and reports
    // false.
    EXPECT_FALSE(command(ScreenCommand::toggleComment));
    EXPECT_EQ(a->text(), "a");
    EXPECT_EQ(b.text(), "b");

    a->textEdit()->setFocus();
    // A command the editor does not take reports false and leaves the text alone.
    EXPECT_FALSE(command(ScreenCommand::zoomIn));
    EXPECT_EQ(a->text(), "a");
    EXPECT_TRUE(command(ScreenCommand::toggleComment));
    EXPECT_EQ(a->text(), "-- a");
    EXPECT_EQ(b.text(), "b");
}

TEST(SQLEditorView, ReturnCarriesTheIndentation) {
    struct Case {
        const char* text;
        int start;
        int end;
        const char* result;
    };
    // Each case gives a caret or selection before Return and the expected text. The new line gets
    // the leading whitespace run of the caret's line, even when the caret stands inside that run:
    // in `  abc` at 1, the line splits after one space and the new line starts with both spaces.
    const Case cases[] = {
        {"\t  select", 9, 9, "\t  select\n\t  "},
        {"select", 6, 6, "select\n"},
        {"  abc def", 6, 9, "  abc \n  "},    // the selection is replaced
        {"  abc", 1, 1, " \n   abc"},         // the whole leading run, from inside it
        {"x\n    y", 7, 7, "x\n    y\n    "}, // the caret's line
    };
    for (const Case& c : cases) {
        SQLEditorView view;
        view.setText(c.text);
        QTextCursor cursor = view.textEdit()->textCursor();
        cursor.setPosition(c.start);
        cursor.setPosition(c.end, QTextCursor::KeepAnchor);
        view.textEdit()->setTextCursor(cursor);
        QTest::keyClick(view.textEdit(), Qt::Key_Return);
        EXPECT_EQ(view.text(), c.result) << c.text;
        // The caret is expected right after the inserted text: the result's length less the units
        // that followed the old selection end. Example `  abc def` from 6 to 9: 9 − (9 − 9) = 9.
        EXPECT_EQ(view.textEdit()->textCursor().position(),
                  QString(c.result).size() - (QString(c.text).size() - c.end))
            << c.text;
    }
}

TEST(SQLEditorView, ErrorMark) {
    // Reads the first extra selection as a start and a length, or nothing when there is none.
    const auto marked = [](const SQLEditorView& view) -> std::optional<std::pair<int, int>> {
        const auto selections = view.textEdit()->extraSelections();
        if (selections.isEmpty())
            return std::nullopt;
        const QTextCursor& c = selections[0].cursor;
        return std::pair{c.selectionStart(), c.selectionEnd() - c.selectionStart()};
    };
    struct Case {
        const char* text;
        std::optional<qint64> position;
        std::optional<std::pair<int, int>> range;
    };
    // Positions are 1-based units, and 0, negative or past-the-end positions give no mark. The
    // mark runs from the unit pointed at to the end of its token. Example `abc` at 3: unit index
    // 2, length 1; at 1, the whole `abc`.
    const Case cases[] = {
        {"abc", 0, std::nullopt},
        {"abc", -1, std::nullopt},
        {"abc", 4, std::nullopt},
        {"abc", 3, std::pair{2, 1}},
        {"abc", 1, std::pair{0, 3}},
        {"select * from nowhere where x", 15, std::pair{14, 7}},
        // the token the server points at, not the text after it
        {"select nme from t", 8, std::pair{7, 3}},
        {"select c.nmae from t c", 8, std::pair{7, 6}},
        {"select été, 1", 8, std::pair{7, 3}},
        {"select 'a''b' + 1", 8, std::pair{7, 6}},
        {"select \"Odd Name\" from t", 8, std::pair{7, 10}},
        {"select 'open\nnext", 8, std::pair{7, 5}},
        {"select 1 +* 2", 10, std::pair{9, 2}},
        {"select (", 8, std::pair{7, 1}},
        {"select 1;\n", 10, std::pair{9, 1}},
    };
    for (const Case& c : cases) {
        SQLEditorView view;
        view.setText(c.text);
        // A mark set first shows that an invalid position also removes an existing mark.
        view.setErrorPosition(2); // a previous mark, cleared by an invalid position
        view.setErrorPosition(c.position);
        EXPECT_EQ(marked(view), c.range) << c.text << " " << *c.position;
        if (c.range) {
            QColor background = view.textEdit()->extraSelections()[0].format.background().color();
            EXPECT_EQ(background.rgb(), view.highlighter()->theme().red.rgb());
            // The mark's background is the theme's red at about 30% opacity.
            EXPECT_NEAR(background.alphaF(), 0.3, 0.01);
        }
    }

    // The mark survives highlighting, and the same position given again changes nothing.
    SQLEditorView view;
    view.resize(400, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QString text;
    for (int i = 0; i < 200; ++i)
        text += QStringLiteral("select %1;\n").arg(i);
    view.setText(text);
    // `far` is a 0-based index, so `far + 1` is the 1-based position of the `s` in `select 150`.
    const qint64 far = text.indexOf(QStringLiteral("select 150"));
    view.setErrorPosition(far + 1);
    QScrollBar* bar = view.textEdit()->verticalScrollBar();
    EXPECT_GT(bar->value(), 100); // scrolled into view
    view.textEdit()->moveCursor(QTextCursor::Start);
    // Typing at the start shifts the text by one unit; the mark moves with its token and keeps its
    // length of 6.
    QTest::keyClicks(view.textEdit(), "x");
    EXPECT_EQ(marked(view), (std::pair{int(far) + 1, 6})); // the token "select", kept
    bar->setValue(0);
    // Giving the same position again leaves the scroll bar where the user put it.
    view.setErrorPosition(far + 1);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_TRUE(marked(view));
    view.setErrorPosition(std::nullopt);
    EXPECT_FALSE(marked(view));
}

TEST(SQLEditorView, TextAndSelectionBindings) {
    SQLEditorView view;
    QSignalSpy edited(&view, &SQLEditorView::textEdited);
    QSignalSpy selected(&view, &SQLEditorView::selectionEdited);
    view.setText("select 1");
    EXPECT_EQ(edited.size(), 0);
    // The CR LF pair is shown as a single line feed.
    view.setText("a\r\nb"); // shown with a line feed; the same text again replaces nothing
    ASSERT_EQ(view.text(), "a\nb");
    view.textEdit()->moveCursor(QTextCursor::End);
    selected.clear();
    // The same text given again leaves the caret at the end, 3, and emits no selection signal.
    view.setText("a\r\nb");
    EXPECT_EQ(view.textEdit()->textCursor().position(), 3);
    EXPECT_EQ(selected.size(), 0);
    // `select 2` replaces the whole text, so the caret lands after it, at 8.
    view.setText("select 2"); // the caret goes after the changed text, and the host hears it
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0][0].toLongLong(), 8);
    EXPECT_EQ(selected[0][1].toLongLong(), 0);
    EXPECT_EQ(edited.size(), 0);
    // A text set from outside is one undoable edit of what differs; the history stays.
    view.setText("select 2;\nselect 3;");
    EXPECT_EQ(selected.last()[0].toLongLong(), 19);
    view.textEdit()->undo();
    EXPECT_EQ(view.text(), "select 2");
    view.textEdit()->undo();
    EXPECT_EQ(view.text(), "a\nb");
    view.textEdit()->redo();
    view.textEdit()->redo();
    EXPECT_EQ(view.text(), "select 2;\nselect 3;");
    // Two undos and two redos each emit `textEdited`, while the `setText` calls themselves emitted
    // none.
    ASSERT_EQ(edited.size(), 4) << "an undo is the user's edit";
    EXPECT_EQ(edited.last()[0].toString(), "select 2;\nselect 3;");
    edited.clear();

    // Characters are kept as typed.
    view.setText(QStringLiteral("select '\u00a0x'"));
    EXPECT_EQ(view.text(), QStringLiteral("select '\u00a0x'"));

    view.textEdit()->moveCursor(QTextCursor::End);
    QTest::keyClicks(view.textEdit(), "y");
    ASSERT_EQ(edited.size(), 1);
    EXPECT_EQ(edited.last()[0].toString(), QStringLiteral("select '\u00a0x'y"));
    // 12 is the length of `select '`, the no-break space, `x`, `'` and `y`.
    EXPECT_EQ(selected.last()[0].toLongLong(), 12);
    EXPECT_EQ(selected.last()[1].toLongLong(), 0);
    view.textEdit()->selectAll();
    EXPECT_EQ(selected.last()[0].toLongLong(), 0);
    EXPECT_EQ(selected.last()[1].toLongLong(), 12);

    view.setFontSize(16);
    EXPECT_EQ(view.textEdit()->font().pointSizeF(), 16);
    EXPECT_EQ(view.textEdit()->objectName(), "sql-editor");
}

TEST(SQLEditorView, FindBarFindsAsTypedAndWrapsAround) {
    SQLEditorView view;
    view.resize(500, 300);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    QSignalSpy selected(&view, &SQLEditorView::selectionEdited);
    view.setText("select a from t;\nSELECT b;");
    view.textEdit()->setFocus();
    const auto selection = [&] {
        const QTextCursor c = view.textEdit()->textCursor();
        return std::pair{c.selectionStart(), c.selectionEnd() - c.selectionStart()};
    };

    QTest::keyClick(view.textEdit(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(view.findBar()->isVisible());
    EXPECT_TRUE(view.findField()->hasFocus());
    // The first match is selected as the text is typed, starting from the top.
    QTest::keyClicks(view.findField(), "sel");
    EXPECT_EQ(selection(), (std::pair{0, 3}));
    QTest::keyClicks(view.findField(), "ect"); // the match grows where it is
    EXPECT_EQ(selection(), (std::pair{0, 6}));
    QTest::keyClick(view.findField(), Qt::Key_Return); // case is ignored
    // `SELECT` on the second line starts at 17, and matching ignores case.
    EXPECT_EQ(selection(), (std::pair{17, 6}));
    QTest::keyClick(view.findField(), Qt::Key_Return); // wraps to the first
    EXPECT_EQ(selection(), (std::pair{0, 6}));
    QTest::keyClick(view.findField(), Qt::Key_Return, Qt::ShiftModifier); // and back
    EXPECT_EQ(selection(), (std::pair{17, 6}));
    // The host hears the match as the selection.
    EXPECT_EQ(selected.last()[0].toLongLong(), 17);
    EXPECT_EQ(selected.last()[1].toLongLong(), 6);

    view.findField()->clear();
    QTest::keyClicks(view.findField(), "nowhere");
    // With no match, the last match stays selected and the status label is shown.
    EXPECT_EQ(selection(), (std::pair{17, 6}));
    EXPECT_TRUE(view.findBar()->findChild<QLabel*>("editor-find-status")->isVisible());
    EXPECT_EQ(view.text(), "select a from t;\nSELECT b;"); // finding never edits

    QTest::keyClick(view.findField(), Qt::Key_Escape);
    EXPECT_FALSE(view.findBar()->isVisible());
    EXPECT_TRUE(view.textEdit()->hasFocus());

    // A selection within a line is what Ctrl+F looks for.
    QTextCursor cursor = view.textEdit()->textCursor();
    // The one-unit selection from 7 to 8 is the `a` of `select a`, and Ctrl+F puts it in the find
    // field.
    cursor.setPosition(7);
    cursor.setPosition(8, QTextCursor::KeepAnchor);
    view.textEdit()->setTextCursor(cursor);
    QTest::keyClick(view.textEdit(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(view.findField()->text(), "a");
}
