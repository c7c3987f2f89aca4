#pragma once

#include <QColor>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

#include <array>
#include <optional>

class QPalette;

namespace vorn {

// The fixed colours of the SQL editor, its gutter and its completion list, chosen for a light or
// a dark palette so that every colour stays readable on the editor's background.
struct SQLEditorTheme {
    bool dark = false;
    QColor label;
    QColor secondaryLabel;
    QColor tertiaryLabel;
    QColor separator;
    QColor blue;
    QColor red;
    QColor teal;
    QColor green;
    QColor orange;
    QColor pink;
    QColor purple;
    QColor gray;

    static SQLEditorTheme light();
    static SQLEditorTheme darkTheme();
    // Dark when the palette's text background is dark.
    static SQLEditorTheme forPalette(const QPalette& palette);
};

// Colours SQL as the editor shows it. Every token class is found by its own pass over the
// text and a later pass wins where two overlap: numbers, string literals, quoted identifiers,
// line comments, block comments, positional parameters, then keywords (so a keyword inside a
// literal or a comment still shows as a keyword). Works line by line: the block state carries
// the string literals, quoted identifiers and block comments that are still open at a line's
// end, and the positions of the last quote, double quote and comment end of the document decide
// whether an opener is ever closed (an opener that never closes colours nothing).
// Texts longer than maxHighlightedLength are left as they are: edits keep the colours already
// shown, and new text stays plain.
class SQLHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    static constexpr qsizetype maxHighlightedLength = 199999;

    enum class TokenClass : quint8 {
        plain,
        number,
        string,
        quotedIdentifier,
        lineComment,
        blockComment,
        parameter,
        keyword
    };

    explicit SQLHighlighter(QTextDocument* document);
    ~SQLHighlighter() override;

    const SQLEditorTheme& theme() const { return theme_; }
    // Recolours the whole text when the theme changes.
    void setTheme(const SQLEditorTheme& theme);

    static QColor colour(TokenClass token, const SQLEditorTheme& theme);
    // The lower-case words shown as keywords.
    static bool isKeyword(QStringView lowerCaseWord);

protected:
    void highlightBlock(const QString& text) override;

private:
    // Positions in the document of the last ', the last " and the last */ (its *), or -1.
    struct Closers {
        qsizetype quote = -1;
        qsizetype doubleQuote = -1;
        qsizetype commentEnd = -1;
    };
    struct Edit {
        int position = 0;
        int removed = 0;
        int added = 0;
    };

    void beforeHighlighting(int position, int removed, int added);
    void keepColours(const QString& text);
    Closers findClosers() const;
    void updateFormats();

    SQLEditorTheme theme_;
    std::array<QTextCharFormat, 8> formats_;
    Closers closers_;
    // The edit being highlighted, while the text is too long to colour.
    std::optional<Edit> pendingEdit_;
    bool suspended_ = false;
};

} // namespace vorn
