// Every SQL scanner against one table of lexing cases (tests/data/SQLLexingCases.h).
#include "support/SQLLexingCases.h"
#include "support/TestPrinting.h"

#include "data/sql/SQLCompletionLexer.h"
#include "data/sql/SQLStripper.h"
#include "data/sql/StatementSplitter.h"

#include <gtest/gtest.h>

using namespace vorn;
using namespace vorn::test;

namespace {

// Flattens regions into one "kind:text" entry each, with an ellipsis after unterminated text,
// joined by " | ". A failed comparison therefore prints the whole sequence at once.
QString describe(const QList<LexedRegion>& regions) {
    QStringList parts;
    for (const LexedRegion& r : regions)
        parts.append(QStringLiteral("%1:%2%3")
                         .arg(int(r.kind))
                         .arg(r.text, r.terminated ? QString() : QStringLiteral("…")));
    return parts.join(QStringLiteral(" | "));
}

// The literals, quoted identifiers and comments among the completion lexer's tokens; its
// comments are told apart by their first characters.
QList<LexedRegion> completionRegions(const QString& text) {
    // Identifiers, symbols and numbers are dropped, leaving only the region kinds the shared table
    // records.
    QList<LexedRegion> regions;
    for (const SQLToken& t : SQLCompletionLexer::tokens(text)) {
        std::optional<LexedRegion::Kind> kind;
        switch (t.kind) {
        case SQLToken::Kind::string:
            kind = LexedRegion::Kind::string;
            break;
        case SQLToken::Kind::quotedIdentifier:
            kind = LexedRegion::Kind::quotedIdentifier;
            break;
        case SQLToken::Kind::dollarQuote:
            kind = LexedRegion::Kind::dollarQuote;
            break;
        case SQLToken::Kind::comment:
            kind = t.text.startsWith(u"--") ? LexedRegion::Kind::lineComment
                                            : LexedRegion::Kind::blockComment;
            break;
        default:
            break;
        }
        if (kind)
            regions.append({*kind, t.text.toString(), t.terminated});
    }
    return regions;
}

} // namespace

TEST(SQLLexingTable, CasesLocateTheirRegions) {
    for (const LexingCase& c : lexingCases()) {
        // A negative begin marks a region that regionSpans could not locate in the case's text.
        for (const auto& [begin, end] : regionSpans(c.text, c.regions))
            EXPECT_GE(begin, 0) << c.name;
    }
}

TEST(SQLLexingTable, SplitterCutsWherePsqlDoes) {
    for (const LexingCase& c : lexingCases()) {
        QStringList statements;
        for (const StatementSplitter::Statement& s : StatementSplitter::split(c.text))
            statements.append(s.sql);
        // A case is checked when the splitter is marked as agreeing with it or when it records
        // psql regions; other cases are skipped.
        if ((c.agree & splitterScanner) || c.psqlRegions) {
            EXPECT_EQ(statements, expectedStatements(c)) << c.name;
        }
    }
}

TEST(SQLLexingTable, StripperRemovesWhatTheServerReadsAsLiteralsAndComments) {
    for (const LexingCase& c : lexingCases()) {
        // Only cases marked as agreeing with the stripper are checked; the rest carry no
        // expectation here.
        if (c.agree & stripperScanner) {
            EXPECT_EQ(SQLStripper::strippingLiteralsAndComments(c.text), expectedStripped(c))
                << c.name;
        }
    }
}

TEST(SQLLexingTable, CompletionLexerFindsTheSameLiteralsAndComments) {
    for (const LexingCase& c : lexingCases()) {
        const QString found = describe(completionRegions(c.text));
        // Cases the completion lexer agrees with must reproduce the shared regions. A case it
        // disagrees with is compared with its own completionRegions when it has them and is
        // skipped otherwise.
        if (c.agree & completionScanner) {
            EXPECT_EQ(found, describe(c.regions)) << c.name;
        } else if (c.completionRegions) {
            EXPECT_EQ(found, describe(*c.completionRegions)) << c.name;
        }
    }
}
