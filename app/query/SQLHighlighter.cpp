/*
 * Colours SQL in the editor and keeps that colouring cheap and consistent while the user types.
 * The constructor hooks beforeHighlighting onto the document's contentsChange ahead of
 * QSyntaxHighlighter's own slot, so the last quote, double quote and comment end (closers_) are
 * brought up to date before any changed line is coloured. A second hook, connected afterwards,
 * clears pendingEdit_ once that highlighting is done. highlightBlock runs one pass per token class
 * over a line into a per-character class array, then writes each run of equal class as a single
 * format. Past maxHighlightedLength, highlightBlock only shifts the colours already shown
 * (keepColours), and the first edit back under the limit recolours everything.
 */
#include "app/query/SQLHighlighter.h"

#include "data/text/CodePoint.h"

#include <QPalette>
#include <QSet>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <vector>

namespace vorn {

namespace {

// Bits of the block state, one per construct still open at a line's end; they combine, e.g. 5
// means a string literal and a block comment both stay open.
constexpr int inString = 1;
constexpr int inQuotedIdentifier = 2;
constexpr int inBlockComment = 4;

bool isDigit(char16_t c) {
    return c >= '0' && c <= '9';
}

bool isWordStart(char16_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool isWordPart(char16_t c) {
    return isWordStart(c) || isDigit(c);
}

// A word character in the Unicode sense, as a word boundary sees it: letters, numbers, "_".
bool isWordScalar(char32_t c) {
    if (c < 0x80)
        return isWordPart(char16_t(c));
    return QChar::isLetterOrNumber(c);
}

} // namespace

SQLEditorTheme SQLEditorTheme::light() {
    SQLEditorTheme t;
    t.dark = false;
    t.label = QColor(0x1D, 0x1D, 0x1F);
    t.secondaryLabel = QColor(0x6E, 0x6E, 0x73);
    t.tertiaryLabel = QColor(0x9A, 0x9A, 0xA0);
    t.separator = QColor(0xD1, 0xD1, 0xD6);
    t.blue = QColor(0x0B, 0x5C, 0xD5);
    t.red = QColor(0xD7, 0x00, 0x15);
    t.teal = QColor(0x00, 0x82, 0x9B);
    t.green = QColor(0x24, 0x8A, 0x3D);
    t.orange = QColor(0xB8, 0x50, 0x00);
    t.pink = QColor(0xD3, 0x0F, 0x45);
    t.purple = QColor(0x89, 0x44, 0xAB);
    t.gray = QColor(0x8E, 0x8E, 0x93);
    return t;
}

SQLEditorTheme SQLEditorTheme::darkTheme() {
    SQLEditorTheme t;
    t.dark = true;
    t.label = QColor(0xE6, 0xE6, 0xE8);
    t.secondaryLabel = QColor(0xAE, 0xAE, 0xB2);
    t.tertiaryLabel = QColor(0x78, 0x78, 0x7E);
    t.separator = QColor(0x3A, 0x3A, 0x3C);
    t.blue = QColor(0x40, 0x9C, 0xFF);
    t.red = QColor(0xFF, 0x69, 0x61);
    t.teal = QColor(0x5D, 0xD3, 0xEA);
    t.green = QColor(0x4C, 0xD9, 0x64);
    t.orange = QColor(0xFF, 0xA9, 0x4D);
    t.pink = QColor(0xFF, 0x64, 0x82);
    t.purple = QColor(0xDA, 0x8F, 0xFF);
    t.gray = QColor(0x98, 0x98, 0x9D);
    return t;
}

SQLEditorTheme SQLEditorTheme::forPalette(const QPalette& palette) {
    // Lightness runs 0–255, so a base of #1E1E1E (lightness 30) picks the dark theme and #FFFFFF
    // (255) the light one.
    return palette.color(QPalette::Base).lightness() < 128 ? darkTheme() : light();
}

SQLHighlighter::SQLHighlighter(QTextDocument* document)
    : QSyntaxHighlighter(static_cast<QObject*>(document)), theme_(SQLEditorTheme::light()) {
    updateFormats();
    // Connected before the highlighter attaches, so that the closers are known before any line
    // of a change is coloured.
    connect(document, &QTextDocument::contentsChange, this, &SQLHighlighter::beforeHighlighting);
    // Attaching comes after the connect above so that beforeHighlighting is called before the
    // highlighter's own contentsChange slot.
    setDocument(document);
    // Read once attached: a document that already holds text is coloured by its own closers.
    closers_ = findClosers();
    // Connected last, so it runs after the change's lines are coloured: pendingEdit_ lives only
    // while one edit is being highlighted.
    connect(document, &QTextDocument::contentsChange, this, [this] { pendingEdit_.reset(); });
}

SQLHighlighter::~SQLHighlighter() {
    // Detaching clears the colours, a change this object must no longer hear.
    if (document())
        disconnect(document(), nullptr, this, nullptr);
    setDocument(nullptr);
}

void SQLHighlighter::setTheme(const SQLEditorTheme& theme) {
    theme_ = theme;
    updateFormats();
    // Every line is coloured again with the new formats, since formats already set keep their old
    // colours.
    rehighlight();
}

QColor SQLHighlighter::colour(TokenClass token, const SQLEditorTheme& theme) {
    switch (token) {
    case TokenClass::plain:
        return theme.label;
    case TokenClass::number:
        return theme.blue;
    case TokenClass::string:
        return theme.red;
    case TokenClass::quotedIdentifier:
        return theme.teal;
    case TokenClass::lineComment:
    case TokenClass::blockComment:
        return theme.green;
    case TokenClass::parameter:
        return theme.orange;
    case TokenClass::keyword:
        return theme.pink;
    }
    return theme.label;
}

bool SQLHighlighter::isKeyword(QStringView lowerCaseWord) {
    // Built once on first call; the views point at string literals, which live for the whole
    // program.
    static const QSet<QStringView> words = [] {
        QSet<QStringView> set;
        for (const char16_t* w :
             {u"select",     u"from",       u"where",       u"insert",    u"into",
              u"values",     u"update",     u"set",         u"delete",    u"create",
              u"drop",       u"alter",      u"table",       u"view",      u"materialized",
              u"index",      u"on",         u"join",        u"left",      u"right",
              u"full",       u"inner",      u"outer",       u"cross",     u"group",
              u"by",         u"order",      u"having",      u"limit",     u"offset",
              u"union",      u"all",        u"distinct",    u"as",        u"and",
              u"or",         u"not",        u"null",        u"is",        u"in",
              u"like",       u"ilike",      u"between",     u"exists",    u"case",
              u"when",       u"then",       u"else",        u"end",       u"begin",
              u"commit",     u"rollback",   u"transaction", u"savepoint", u"explain",
              u"analyze",    u"vacuum",     u"grant",       u"revoke",    u"with",
              u"recursive",  u"returning",  u"using",       u"primary",   u"key",
              u"foreign",    u"references", u"unique",      u"check",     u"default",
              u"constraint", u"cascade",    u"restrict",    u"true",      u"false",
              u"asc",        u"desc",       u"nulls",       u"first",     u"last",
              u"extension",  u"schema",     u"database",    u"function",  u"procedure",
              u"trigger",    u"sequence",   u"if",          u"cast",      u"array",
              u"any",        u"some",       u"listen",      u"notify",    u"copy",
              u"do",         u"language",   u"returns",     u"partition"})
            set.insert(QStringView(w));
        return set;
    }();
    return words.contains(lowerCaseWord);
}

void SQLHighlighter::updateFormats() {
    // formats_ is indexed by the TokenClass value, so its eight entries match the eight classes in
    // declaration order.
    for (int i = 0; i < int(formats_.size()); ++i) {
        QTextCharFormat format;
        // Plain keeps a format with no foreground, so plain text shows in the widget's own text
        // colour.
        if (TokenClass(i) != TokenClass::plain)
            format.setForeground(colour(TokenClass(i), theme_));
        formats_[size_t(i)] = format;
    }
}

SQLHighlighter::Closers SQLHighlighter::findClosers() const {
    const QString text = document() ? document()->toRawText() : QString();
    Closers closers;
    closers.quote = text.lastIndexOf(u'\'');
    closers.doubleQuote = text.lastIndexOf(u'"');
    closers.commentEnd = text.lastIndexOf(QLatin1String("*/"));
    return closers;
}

void SQLHighlighter::beforeHighlighting(int position, int removed, int added) {
    // characterCount counts the closing paragraph separator, hence the - 1 before comparing with
    // the text length.
    if (document()->characterCount() - 1 > maxHighlightedLength) {
        suspended_ = true;
        // Kept for keepColours, which moves the colours already shown across this edit.
        pendingEdit_ = Edit{position, removed, added};
        return;
    }
    const Closers old = closers_;
    closers_ = findClosers();
    // The first change that brings the text back under the limit recolours the whole document.
    if (suspended_) {
        // Lines edited while the text was too long kept stale colours and states.
        suspended_ = false;
        rehighlight();
        return;
    }
    // A closer that moved changes what the lines around its old and new place mean, and the
    // lines after them follow through the block states. A quote decides only at the last quote
    // itself; every /* after the last */ opens nothing, so all lines between the comment end's
    // old and new places are coloured again.
    const auto moved = [&](qsizetype p) -> qsizetype {
        if (p < position)
            return p;
        return p < position + removed ? position : p - removed + added;
    };
    QList<std::pair<qsizetype, qsizetype>> ranges;
    for (const auto& [before, after] :
         {std::pair{old.quote, closers_.quote}, std::pair{old.doubleQuote, closers_.doubleQuote}}) {
        const qsizetype was = moved(before);
        // The closer only moved along with the edit, so no line changes meaning.
        if (was == after)
            continue;
        if (was >= 0)
            ranges.append({was, was});
        if (after >= 0)
            ranges.append({after, after});
    }
    // The lower end is clamped to 0 because a comment end that did not exist before or after is
    // -1.
    if (const qsizetype was = moved(old.commentEnd); was != closers_.commentEnd)
        ranges.append({std::max<qsizetype>(0, std::min(was, closers_.commentEnd)),
                       std::max(was, closers_.commentEnd)});
    std::sort(ranges.begin(), ranges.end());
    // Ranges may overlap after sorting; comparing block numbers recolours each block at most once.
    int done = -1; // the last block coloured again here
    for (const auto& [from, to] : ranges) {
        for (QTextBlock block = document()->findBlock(int(from));
             block.isValid() && block.position() <= to; block = block.next()) {
            if (block.blockNumber() <= done)
                continue;
            done = block.blockNumber();
            // These are the lines outside the changed span; the highlighter colours the changed
            // lines itself after this slot returns.
            rehighlightBlock(block);
        }
    }
}

void SQLHighlighter::keepColours(const QString& text) {
    const QTextBlock block = currentBlock();
    // Without a layout there are no formats to carry over.
    if (!block.layout())
        return;
    const qsizetype length = text.size();
    // Moves a position inside this block across the pending edit. For a block at 100 and an edit
    // at 105 that adds 3 characters, a range starting at 8 in the block moves to 11 while one at 3
    // stays. Positions inside a removed span collapse to the edit's start, and an edit outside the
    // block moves nothing.
    const auto map = [&](int p) {
        if (!pendingEdit_)
            return p;
        const int at = pendingEdit_->position - block.position();
        if (at < 0 || at > length || p < at)
            return p;
        return p >= at + pendingEdit_->removed ? p - pendingEdit_->removed + pendingEdit_->added
                                               : at;
    };
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        const int start = std::clamp(map(range.start), 0, int(length));
        // Clamped to the line's new length and never before start, so a range that the edit
        // removed entirely shrinks to nothing and is skipped.
        const int end = std::clamp(map(range.start + range.length), start, int(length));
        if (end > start)
            setFormat(start, end - start, range.format);
    }
}

void SQLHighlighter::highlightBlock(const QString& text) {
    if (document()->characterCount() - 1 > maxHighlightedLength) {
        keepColours(text);
        return;
    }
    // previousBlockState is -1 for the first line, which counts as nothing open.
    const int previous = std::max(0, previousBlockState());
    const qsizetype base = currentBlock().position();
    const qsizetype n = text.size();
    const auto* s = reinterpret_cast<const char16_t*>(text.utf16());
    // Reused between calls to avoid allocating for every line; thread_local keeps two highlighting
    // threads from sharing it.
    thread_local std::vector<TokenClass> classes;
    classes.assign(size_t(n), TokenClass::plain);
    const auto mark = [&](qsizetype from, qsizetype to, TokenClass c) {
        std::fill(classes.begin() + from, classes.begin() + to, c);
    };
    int state = 0;

    // Numbers: digits with an optional fraction, standing as a word of their own.
    for (qsizetype i = 0; i < n;) {
        // A digit counts only at the start of a word, so the 1 in "x1" or "é1" is skipped;
        // codePointBefore reads the whole character even when it is a surrogate pair.
        if (!isDigit(s[i]) || (i > 0 && isWordScalar(codePointBefore(text, i)))) {
            ++i;
            continue;
        }
        qsizetype j = i;
        while (j < n && isDigit(s[j]))
            ++j;
        // A fraction needs a digit right after the dot: "3.14" becomes one number, while in "3.x"
        // only "3" is marked when the dot is not a word character.
        if (j + 1 < n && s[j] == '.' && isDigit(s[j + 1])) {
            qsizetype k = j + 1;
            while (k < n && isDigit(s[k]))
                ++k;
            if (k == n || !isWordScalar(codePointAt(text, k))) {
                mark(i, k, TokenClass::number);
                i = k;
                continue;
            }
        }
        // Digits running into letters, as in "12ab", are not a number.
        if (j == n || !isWordScalar(codePointAt(text, j)))
            mark(i, j, TokenClass::number);
        i = j;
    }

    // String literals: a doubled quote stays inside. An opening quote with no quote after it
    // anywhere opens nothing; a literal that reaches the end of the text with only doubled
    // quotes after it ends at the first quote of the last pair.
    {
        bool open = previous & inString;
        qsizetype start = 0;
        for (qsizetype i = 0; i < n; ++i) {
            if (s[i] != '\'')
                continue;
            if (open) {
                // A doubled quote stays inside the literal unless its second quote is the
                // document's last one. With "'a''" as the whole document, the last quote is at 3,
                // so the quote at 2 closes the literal and "'a'" is marked.
                if (i + 1 < n && s[i + 1] == '\'' && base + i + 1 != closers_.quote) {
                    ++i;
                    continue;
                }
                mark(start, i + 1, TokenClass::string);
                open = false;
            } else if (base + i != closers_.quote) {
                open = true;
                start = i;
            }
        }
        if (open) {
            mark(start, n, TokenClass::string);
            state |= inString;
        }
    }

    // Quoted identifiers.
    {
        bool open = previous & inQuotedIdentifier;
        qsizetype start = 0;
        for (qsizetype i = 0; i < n; ++i) {
            if (s[i] != '"')
                continue;
            if (open) {
                mark(start, i + 1, TokenClass::quotedIdentifier);
                open = false;
            } else if (base + i != closers_.doubleQuote) {
                open = true;
                start = i;
            }
        }
        if (open) {
            mark(start, n, TokenClass::quotedIdentifier);
            state |= inQuotedIdentifier;
        }
    }

    // Line comments.
    if (const qsizetype dashes = text.indexOf(QLatin1String("--")); dashes >= 0)
        mark(dashes, n, TokenClass::lineComment);

    // Block comments: the shortest run from /* to the next */.
    {
        bool open = previous & inBlockComment;
        qsizetype start = 0;
        qsizetype i = 0;
        while (i < n) {
            if (open) {
                const qsizetype close = text.indexOf(QLatin1String("*/"), i);
                if (close < 0)
                    break;
                mark(start, close + 2, TokenClass::blockComment);
                open = false;
                i = close + 2;
                continue;
            }
            const qsizetype opening = text.indexOf(QLatin1String("/*"), i);
            if (opening < 0 || closers_.commentEnd < base + opening + 2)
                break; // no opener, or none that is ever closed
            open = true;
            start = opening;
            i = opening + 2;
        }
        if (open) {
            mark(start, n, TokenClass::blockComment);
            state |= inBlockComment;
        }
    }

    // Positional parameters.
    for (qsizetype i = 0; i + 1 < n; ++i) {
        // Only "$" followed by at least one digit, such as "$12"; a lone "$" stays plain.
        if (s[i] != '$' || !isDigit(s[i + 1]))
            continue;
        qsizetype j = i + 1;
        while (j < n && isDigit(s[j]))
            ++j;
        mark(i, j, TokenClass::parameter);
        // i is set to the last digit so the loop's ++i resumes right after the parameter.
        i = j - 1;
    }

    // Keywords, wherever they stand.
    char16_t lower[16];
    for (qsizetype i = 0; i < n;) {
        if (!isWordStart(s[i])) {
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        while (j < n && isWordPart(s[j]))
            ++j;
        // Longer words cannot be keywords and are skipped without lowering them.
        if (j - i <= qsizetype(std::size(lower))) {
            for (qsizetype k = i; k < j; ++k)
                lower[k - i] = (s[k] >= 'A' && s[k] <= 'Z') ? char16_t(s[k] + 32) : s[k];
            if (isKeyword(QStringView(lower, j - i)))
                mark(i, j, TokenClass::keyword);
        }
        i = j;
    }

    // Characters of one class are merged into one run, so each run costs a single setFormat.
    for (qsizetype i = 0; i < n;) {
        qsizetype j = i + 1;
        while (j < n && classes[size_t(j)] == classes[size_t(i)])
            ++j;
        if (classes[size_t(i)] != TokenClass::plain)
            setFormat(int(i), int(j - i), formats_[size_t(classes[size_t(i)])]);
        i = j;
    }
    // Carries what is still open to the next line; when this state differs from the stored one,
    // the highlighter goes on to colour the next line too.
    setCurrentBlockState(state);
}

} // namespace vorn
