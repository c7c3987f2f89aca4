#pragma once

#include "app/workspace/ScreenCommandTarget.h"
#include "data/schema/CompletionSchema.h"

#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTextDocument;

namespace vorn {

class LineNumberGutter;
class SQLCompletionPopupController;
class SQLHighlighter;

// The SQL editor of a query tab. The host pushes the tab's state in through the setters and
// hears the user's edits through the signals; the editor never reads its selection back from
// the host.
class SQLEditorView : public QWidget, public ScreenCommandTarget {
    Q_OBJECT
public:
    static constexpr double defaultFontSize = 13;
    struct Mark {
        int start = 0; // 0-based UTF-16 offset
        int length = 0;
        bool operator==(const Mark&) const = default;
    };
    // The token at a server error's 1-based position: a word or qualified name, a quoted literal
    // or name, a run of operator characters, or else one character; absent when the position is
    // outside the text.
    static std::optional<Mark> errorMark(const QString& text, qint64 position);

    explicit SQLEditorView(QWidget* parent = nullptr);
    ~SQLEditorView() override;

    QString text() const;
    // Replaces the text only when it differs, as one undoable edit of the span that differs
    // (the undo history before it stays); emits no textEdited, and selectionEdited for the caret
    // after the changed span.
    void setText(const QString& text);
    // Shows another document, also when its text equals the one shown: the text with the caret
    // at its start, and neither the undo history, the completion list nor the error mark of
    // the document before. Emits selectionEdited, no textEdited.
    void loadText(const QString& text);
    // The 1-based position, in UTF-16 units of text(), of the last server error; none clears
    // the mark.
    void setErrorPosition(std::optional<qint64> position);
    void setFontSize(double pointSize);
    // The schema completion proposes from; none until the workspace has built one.
    void setCompletionSchema(std::optional<CompletionSchema> schema);

    // The text widget itself (object name "sql-editor").
    QPlainTextEdit* textEdit() const { return edit_; }
    LineNumberGutter* gutter() const { return gutter_; }
    SQLHighlighter* highlighter() const { return highlighter_; }
    SQLCompletionPopupController* completion() const { return completion_; }

    // Comments out the lines the selection touches with "-- ", or uncomments them when every
    // non-empty one is commented already; one undoable step. The "Toggle Comment" command
    // reaches only the editor that has the keyboard focus.
    void toggleComment();
    // Toggle Comment, while the text widget has the window's focus.
    bool perform(ScreenCommand command) override;

    // The find bar, opened by Ctrl+F in the editor: it finds as the user types, Return goes to
    // the next match and Shift+Return to the previous one (both wrap around), Escape closes it.
    // A match becomes the editor's selection. Case is ignored.
    void showFindBar();
    // Selects the next (or previous) match of the find field's text; false when there is none.
    bool findNext(bool backward = false);
    QWidget* findBar() const { return findBar_; }
    QLineEdit* findField() const { return findField_; }

    // The text of an editor document: lines joined by line feeds, every other character as
    // typed (QTextDocument::toPlainText would turn no-break spaces into spaces).
    static QString documentText(const QTextDocument& document);

signals:
    // The user changed the text.
    void textEdited(const QString& text);
    // The selection or cursor moved, in UTF-16 units of text().
    void selectionEdited(qint64 location, qint64 length);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void userEdited();
    void selectionMoved();
    void insertNewLine();
    void markError(std::optional<qint64> position);
    void layoutGutter();
    void applyTheme();
    bool find(bool backward, bool fromSelectionStart);
    void closeFindBar();

    QPlainTextEdit* edit_ = nullptr;
    LineNumberGutter* gutter_ = nullptr;
    SQLHighlighter* highlighter_ = nullptr;
    SQLCompletionPopupController* completion_ = nullptr;
    QWidget* findBar_ = nullptr;
    QLineEdit* findField_ = nullptr;
    QLabel* findStatus_ = nullptr;
    std::optional<qint64> errorPosition_;
    std::optional<std::pair<qint64, qint64>> lastSelection_;
};

} // namespace vorn
