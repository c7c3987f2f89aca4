#pragma once

// One table of SQL lexing cases for every scanner of the program: the statement splitter, the
// completion lexer, the literal-and-comment stripper and the editor's highlighter. Each case gives
// the literals, quoted identifiers and comments the server reads in the text; every scanner whose
// rules agree with the server on that case must find the same ones.

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace vorn::test {

struct LexedRegion {
    enum class Kind { string, quotedIdentifier, lineComment, blockComment, dollarQuote };
    Kind kind;
    QString text;
    bool terminated = true;
};

// The scanners, as bits of LexingCase::agree.
enum LexingScanner : unsigned {
    splitterScanner = 1,
    completionScanner = 2,
    stripperScanner = 4,
    highlighterScanner = 8,
    everyScanner = 15,
};

struct LexingCase {
    const char* name;
    QString text;
    // The server's reading, in text order; each region's text stands after the previous one.
    QList<LexedRegion> regions;
    // The scanners that read this case as the server does.
    unsigned agree = everyScanner;
    // The completion lexer's own reading where it reads user-perceived characters differently.
    std::optional<QList<LexedRegion>> completionRegions = std::nullopt;
    // psql's reading where it differs from the server's: it decides where statements end.
    std::optional<QList<LexedRegion>> psqlRegions = std::nullopt;
};

inline LexedRegion str(QString t, bool terminated = true) {
    return {LexedRegion::Kind::string, std::move(t), terminated};
}
inline LexedRegion ident(QString t, bool terminated = true) {
    return {LexedRegion::Kind::quotedIdentifier, std::move(t), terminated};
}
inline LexedRegion line(QString t, bool terminated = true) {
    return {LexedRegion::Kind::lineComment, std::move(t), terminated};
}
inline LexedRegion block(QString t, bool terminated = true) {
    return {LexedRegion::Kind::blockComment, std::move(t), terminated};
}
inline LexedRegion dollar(QString t, bool terminated = true) {
    return {LexedRegion::Kind::dollarQuote, std::move(t), terminated};
}

inline const QList<LexingCase>& lexingCases() {
    constexpr unsigned notHighlighter = everyScanner & ~highlighterScanner;
    constexpr unsigned notCompletion = everyScanner & ~completionScanner;
    constexpr unsigned serverOnly = splitterScanner | stripperScanner;
    static const QList<LexingCase> cases = {
        {"plain string", "SELECT 'a;b'; SELECT 2", {str("'a;b'")}},
        {"doubled quote stays inside", "SELECT 'it''s; ok', 1; SELECT 2", {str("'it''s; ok'")}},
        {"quotes and parentheses in a string", "SELECT '(;'; SELECT 2", {str("'(;'")}},
        {"escape string keeps an escaped quote",
         "SELECT E'a\\';b'; SELECT 2",
         {str("'a\\';b'")},
         notHighlighter},
        {"lower-case e opens an escape string too",
         "SELECT e'\\\\'; SELECT 2",
         {str("'\\\\'")},
         notHighlighter},
        {"a name ending in E opens no escape string", "SELECT xE'a\\'; SELECT 2", {str("'a\\'")}},
        {"a name with a dollar sign before E opens no escape string",
         "SELECT a$E'\\'; SELECT 2",
         {str("'\\'")}},
        {"a non-ASCII sign belongs to the name before E",
         QStringLiteral("SELECT \u2026E'\\'; SELECT 2"),
         {str("'\\'")},
         serverOnly,
         QList<LexedRegion>{str("'\\'; SELECT 2", false)}},
        {"unterminated string takes the rest",
         "SELECT 'a; SELECT 2",
         {str("'a; SELECT 2", false)},
         notHighlighter},
        {"bit and Unicode strings", "SELECT B'01', U&'d;'; SELECT 2", {str("'01'"), str("'d;'")}},
        {"continued escape string keeps its escapes for the server, not for psql",
         "SELECT E'a'\n'\\'; SELECT 2'; SELECT 3",
         {str("'a'\n'\\'; SELECT 2'")},
         stripperScanner,
         QList<LexedRegion>{str("'a'"), str("'\\'"), str("'; SELECT 3", false)},
         QList<LexedRegion>{str("'a'\n'\\'"), str("'; SELECT 3", false)}},
        {"quoted identifier with a doubled quote",
         "SELECT \"a;\"\"b\" FROM t; SELECT 2",
         {ident("\"a;\"\"b\"")}},
        {"quoted identifier hides comment starts and quotes",
         "SELECT 1 AS \"--'\", 2 AS \"/*\"; SELECT 3",
         {ident("\"--'\""), ident("\"/*\"")},
         notHighlighter},
        {"unterminated quoted identifier",
         "SELECT \"a; SELECT 2",
         {ident("\"a; SELECT 2", false)},
         notHighlighter},
        {"line comment hides a semicolon and a quote",
         "SELECT 1 -- a; 'b\n; SELECT 2",
         {line("-- a; 'b")}},
        {"line comment ends at a carriage return",
         "SELECT 1 -- a\r; SELECT 2",
         {line("-- a")},
         notHighlighter},
        {"line comment at the end of the text", "SELECT 1; -- end", {line("-- end", false)}},
        {"operator run stops before a comment", "SELECT 1 +--; x\n; SELECT 2", {line("--; x")}},
        {"block comment", "SELECT /* ; */ 1; SELECT 2", {block("/* ; */")}},
        {"block comment whose first star is not its end",
         "SELECT /*/ ; */ 1; SELECT 2",
         {block("/*/ ; */")}},
        {"nested block comment",
         "/* a /* b */ ; */ SELECT 1; SELECT 2",
         {block("/* a /* b */ ; */")},
         notHighlighter},
        {"unterminated nested comment",
         "SELECT /* a /* b */ ; SELECT 2",
         {block("/* a /* b */ ; SELECT 2", false)},
         notHighlighter},
        {"stray comment end", "SELECT 2 */ 1; SELECT 2", {}},
        {"dollar quote", "SELECT $$a;b$$; SELECT 2", {dollar("$$a;b$$")}, notHighlighter},
        {"tagged dollar quote holds other tags",
         "SELECT $t$ $$; $u$ $t$; SELECT 2",
         {dollar("$t$ $$; $u$ $t$")},
         notHighlighter},
        {"tag closes only as a whole",
         "SELECT $ab$ $a$ ; $ab$; SELECT 2",
         {dollar("$ab$ $a$ ; $ab$")},
         notHighlighter},
        {"unterminated dollar quote",
         "SELECT $x$ a; SELECT 2",
         {dollar("$x$ a; SELECT 2", false)},
         notHighlighter},
        {"a tag never starts with a digit", "SELECT $1a$ x; SELECT 2", {}},
        {"parameter then a tag",
         "SELECT $1$a$; $a$; SELECT 2",
         {dollar("$a$; $a$")},
         notHighlighter},
        {"a dollar sign inside a name opens no tag",
         "SELECT a$b$ x; SELECT $b$ $b$",
         {dollar("$b$ $b$")},
         notHighlighter},
        {"a non-ASCII sign belongs to the name before a tag",
         QStringLiteral("SELECT \u2026$a$; SELECT 2 $a$"),
         {dollar("$a$", false)},
         serverOnly,
         QList<LexedRegion>{dollar("$a$; SELECT 2 $a$")}},
        {"a quote followed by a combining mark still closes the literal",
         QStringLiteral("SELECT '\u0301; x'; SELECT 2"),
         {str(QStringLiteral("'\u0301; x'"))},
         notCompletion,
         QList<LexedRegion>{str("'; SELECT 2", false)}},
        {"characters outside the BMP inside literals",
         QStringLiteral("SELECT '😀;', \"👨‍👩‍👧;\"; SELECT 2"),
         {str(QStringLiteral("'😀;'")), ident(QStringLiteral("\"👨‍👩‍👧;\""))}},
        {"semicolon inside parentheses",
         "CREATE RULE r AS ON INSERT TO t DO INSTEAD (DELETE FROM t; DELETE FROM t); SELECT 2",
         {}},
        {"a stray closing parenthesis", "SELECT 1); SELECT (2)", {}},
        {"an unclosed parenthesis takes the rest", "SELECT (1; SELECT 2", {}},
    };
    return cases;
}

// Where each region of a case stands in its text: [begin, end) in UTF-16 units.
inline QList<std::pair<qsizetype, qsizetype>> regionSpans(const QString& text,
                                                          const QList<LexedRegion>& regions) {
    QList<std::pair<qsizetype, qsizetype>> spans;
    qsizetype from = 0;
    for (const LexedRegion& r : regions) {
        // An unterminated region runs to the end of the text.
        const qsizetype at = r.terminated            ? text.indexOf(r.text, from)
                             : text.endsWith(r.text) ? text.size() - r.text.size()
                                                     : -1;
        spans.append({at, at < 0 ? -1 : at + r.text.size()});
        from = at < 0 ? from : at + r.text.size();
    }
    return spans;
}

// The statements psql sends for the case: the text cut at each ";" outside the regions and
// outside parentheses, each piece trimmed, blank pieces dropped.
inline QStringList expectedStatements(const LexingCase& c) {
    const auto spans = regionSpans(c.text, c.psqlRegions.value_or(c.regions));
    QStringList statements;
    qsizetype start = 0;
    int depth = 0;
    qsizetype i = 0;
    qsizetype next = 0; // the next region
    const auto cut = [&](qsizetype end) {
        const QString piece = c.text.mid(start, end - start).trimmed();
        if (!piece.isEmpty())
            statements.append(piece);
    };
    while (i < c.text.size()) {
        if (next < spans.size() && i == spans[next].first) {
            i = spans[next++].second;
            continue;
        }
        const QChar ch = c.text[i];
        if (ch == u'(')
            ++depth;
        else if (ch == u')' && depth > 0)
            --depth;
        else if (ch == u';' && depth == 0) {
            cut(i);
            start = i + 1;
        }
        ++i;
    }
    cut(c.text.size());
    return statements;
}

// The text with the literals and comments taken out: one blank for a literal or block comment,
// nothing for a line comment or an unterminated dollar quote; quoted identifiers stay.
inline QString expectedStripped(const LexingCase& c) {
    const auto spans = regionSpans(c.text, c.regions);
    QString out;
    qsizetype i = 0;
    for (qsizetype k = 0; k < spans.size(); ++k) {
        out += c.text.mid(i, spans[k].first - i);
        const LexedRegion& r = c.regions[k];
        switch (r.kind) {
        case LexedRegion::Kind::quotedIdentifier:
            out += r.text;
            break;
        case LexedRegion::Kind::lineComment:
            break;
        case LexedRegion::Kind::dollarQuote:
            if (r.terminated)
                out += u' ';
            break;
        case LexedRegion::Kind::string:
        case LexedRegion::Kind::blockComment:
            out += u' ';
            break;
        }
        i = spans[k].second;
    }
    return out + c.text.mid(i);
}

} // namespace vorn::test
