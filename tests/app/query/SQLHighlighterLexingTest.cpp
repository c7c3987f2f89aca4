// The editor's highlighter against the table of SQL lexing cases shared with the other scanners
// (tests/data/SQLLexingCases.h), on the cases where its colour rule reads SQL as the server does.
#include "app/query/SQLHighlighter.h"
#include "support/SQLLexingCases.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <gtest/gtest.h>

using namespace vorn;
using namespace vorn::test;

namespace {

// What the highlighter tells about one unit: a literal, a quoted identifier, a comment, plain
// text, or nothing (numbers, parameters and keywords are coloured wherever they stand).
enum class Shown { plain, string, quotedIdentifier, comment, other };

std::vector<Shown> shown(const QString& text) {
    QTextDocument document(text);
    SQLHighlighter highlighter(&document);
    highlighter.rehighlight();
    const SQLEditorTheme& theme = highlighter.theme();
    std::vector<Shown> units;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        std::vector<Shown> line(size_t(block.length() - 1), Shown::plain);
        for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
            if (!range.format.hasProperty(QTextFormat::ForegroundBrush))
                continue;
            const QColor colour = range.format.foreground().color();
            const Shown s = colour == theme.red     ? Shown::string
                            : colour == theme.teal  ? Shown::quotedIdentifier
                            : colour == theme.green ? Shown::comment
                                                    : Shown::other;
            std::fill(line.begin() + range.start, line.begin() + range.start + range.length, s);
        }
        units.insert(units.end(), line.begin(), line.end());
        if (block.next().isValid())
            units.push_back(Shown::plain);
    }
    return units;
}

std::vector<Shown> expected(const LexingCase& c) {
    std::vector<Shown> units(size_t(c.text.size()), Shown::plain);
    const auto spans = regionSpans(c.text, c.regions);
    for (qsizetype k = 0; k < spans.size(); ++k) {
        Shown s = Shown::comment;
        if (c.regions[k].kind == LexedRegion::Kind::string)
            s = Shown::string;
        else if (c.regions[k].kind == LexedRegion::Kind::quotedIdentifier)
            s = Shown::quotedIdentifier;
        std::fill(units.begin() + spans[k].first, units.begin() + spans[k].second, s);
    }
    return units;
}

} // namespace

TEST(SQLHighlighterLexing, ColoursTheLiteralsAndCommentsTheServerReads) {
    for (const LexingCase& c : lexingCases()) {
        if (!(c.agree & highlighterScanner))
            continue;
        const std::vector<Shown> got = shown(c.text);
        const std::vector<Shown> want = expected(c);
        ASSERT_EQ(got.size(), want.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
            if (got[i] == Shown::other)
                continue;
            EXPECT_EQ(int(got[i]), int(want[i])) << c.name << " at " << i;
        }
    }
}
