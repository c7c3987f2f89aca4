/*
 * Wraps a plain text edit with a line-number gutter, a syntax highlighter, a completion list and a
 * find bar. Text comes in two ways: setText replaces only the span that differs as one undoable
 * edit, and loadText replaces everything and clears the undo history; both block the editor's
 * signals so that only user edits reach userEdited, which emits textEdited. Caret moves pass
 * through selectionMoved, which emits selectionEdited only when the (start, length) pair changes.
 * The view filters the editor's and the find field's events and hands each key press to the
 * completion list first. setErrorPosition marks the token at an error with a translucent red
 * background and scrolls it into view.
 */
#include "app/query/SQLEditorView.h"

#include "app/query/LineNumberGutter.h"
#include "app/query/SQLCompletionPopup.h"
#include "app/query/SQLHighlighter.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace vorn {

namespace {

// The text widget, with its viewport margin open for the line-number gutter.
class SQLTextEdit : public QPlainTextEdit {
public:
    using QAbstractScrollArea::setViewportMargins;
    using QPlainTextEdit::QPlainTextEdit;
};

// Return or Enter with no modifier other than Shift or the keypad flag, so Ctrl+Return and
// Alt+Return stay free for shortcuts; Shift+Return counts, and in the find field it searches
// backward.
bool isReturn(const QKeyEvent& event) {
    return (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) &&
           !(event.modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier));
}

// Line breaks as the document stores them: CR LF and lone CR become line feeds.
QString withLineFeeds(QString text) {
    // Returns the text unchanged when there is nothing to convert.
    if (!text.contains(u'\r') && !text.contains(QChar::ParagraphSeparator))
        return text;
    // CR LF must go before lone CR, or "\r\n" would turn into two line feeds.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(u'\r', u'\n');
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}

} // namespace

SQLEditorView::SQLEditorView(QWidget* parent) : QWidget(parent) {
    auto* edit = new SQLTextEdit(this);
    edit_ = edit;
    edit_->setObjectName(QStringLiteral("sql-editor"));
    edit_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    edit_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    edit_->setUndoRedoEnabled(true);
    edit_->setTabChangesFocus(false);
    edit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit_->document()->setDocumentMargin(6);
    // Opens gutterWidth pixels on the left of the viewport; layoutGutter places the gutter in that
    // strip.
    edit->setViewportMargins(LineNumberGutter::gutterWidth, 0, 0, 0);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    findBar_ = new QWidget(this);
    findBar_->setObjectName(QStringLiteral("editor-find-bar"));
    auto* findRow = new QHBoxLayout(findBar_);
    findRow->setContentsMargins(8, 4, 8, 4);
    findField_ = new QLineEdit(findBar_);
    findField_->setObjectName(QStringLiteral("editor-find-field"));
    findField_->setPlaceholderText(QStringLiteral("Find"));
    findField_->setClearButtonEnabled(true);
    findRow->addWidget(findField_, 1);
    findStatus_ = new QLabel(QStringLiteral("Not found"), findBar_);
    findStatus_->setObjectName(QStringLiteral("editor-find-status"));
    findStatus_->hide();
    findRow->addWidget(findStatus_);
    findBar_->hide();
    // The find field's Escape and Return are handled in eventFilter.
    findField_->installEventFilter(this);
    // textEdited fires only for the user's typing, and the search starts at the selection's start
    // so the match already shown can grow as letters are added.
    connect(findField_, &QLineEdit::textEdited, this, [this] { find(false, true); });
    layout->addWidget(findBar_);
    layout->addWidget(edit_);

    // The highlighter and gutter exist before setFontSize, applyTheme and layoutGutter, which use
    // them.
    highlighter_ = new SQLHighlighter(edit_->document());
    gutter_ = new LineNumberGutter(edit_);
    completion_ = new SQLCompletionPopupController(edit_);
    setFontSize(defaultFontSize);
    applyTheme();
    layoutGutter();

    edit_->installEventFilter(this);
    // setText and loadText block these signals, so userEdited and selectionMoved see only the
    // user's edits and caret moves, plus the explicit selectionMoved calls.
    connect(edit_, &QPlainTextEdit::textChanged, this, &SQLEditorView::userEdited);
    connect(edit_, &QPlainTextEdit::cursorPositionChanged, this, &SQLEditorView::selectionMoved);
    connect(edit_, &QPlainTextEdit::selectionChanged, this, &SQLEditorView::selectionMoved);
}

// Returns false for any other command or when another widget has focus, leaving the command to
// whoever else handles it.
bool SQLEditorView::perform(ScreenCommand command) {
    // Only the editor the user is typing in: the focused widget of its window.
    if (command != ScreenCommand::toggleComment || edit_->window()->focusWidget() != edit_)
        return false;
    toggleComment();
    return true;
}

SQLEditorView::~SQLEditorView() {
    completion_->hide();
    // The text widget sends focus events while it is being destroyed; by then nobody may look
    // at it as a text edit any more.
    edit_->removeEventFilter(completion_);
    edit_->removeEventFilter(this);
}

// toRawText keeps paragraph separators as U+2029; replacing them gives the same line feeds
// withLineFeeds produces, so text() and setText compare like with like.
QString SQLEditorView::documentText(const QTextDocument& document) {
    QString text = document.toRawText();
    for (QChar& c : text)
        if (c == QChar::ParagraphSeparator)
            c = u'\n';
    return text;
}

QString SQLEditorView::text() const {
    return documentText(*edit_->document());
}

// Returns at once when the text already matches, so the undo history and the caret stay as they
// are.
void SQLEditorView::setText(const QString& text) {
    const QString normalized = withLineFeeds(text);
    const QString shown = this->text();
    if (shown == normalized)
        return;
    completion_->hide();
    // Only the span that differs is replaced, as one edit: the user can undo it like any other,
    // and the history before it stays.
    const qsizetype limit = std::min(shown.size(), normalized.size());
    // Example: shown "SELECT a FROM t" and new "SELECT ab FROM t" give head 8 and tail 7, so the
    // empty span [8, 8) is replaced with "b".
    qsizetype head = 0;
    while (head < limit && shown[head] == normalized[head])
        ++head;
    qsizetype tail = 0;
    // Bounding tail by limit - head keeps prefix and suffix from overlapping in the shorter text:
    // "aa" to "aaa" gives head 2, tail 0, and inserts one "a" at 2.
    while (tail < limit - head &&
           shown[shown.size() - 1 - tail] == normalized[normalized.size() - 1 - tail])
        ++tail;
    // Never between the halves of a surrogate pair.
    if (head > 0 && shown[head - 1].isHighSurrogate())
        --head;
    if (tail > 0 && shown[shown.size() - tail].isLowSurrogate())
        --tail;
    {
        // Blocked signals keep this change from emitting textEdited or driving the completion
        // list; selectionMoved is called by hand afterwards.
        const QSignalBlocker blocker(edit_);
        QTextCursor cursor(edit_->document());
        cursor.setPosition(int(head));
        cursor.setPosition(int(shown.size() - tail), QTextCursor::KeepAnchor);
        cursor.beginEditBlock();
        cursor.insertText(normalized.mid(head, normalized.size() - head - tail));
        cursor.endEditBlock();
        // After insertText the cursor sits at the end of the inserted span, which becomes the
        // caret.
        edit_->setTextCursor(cursor);
    }
    gutter_->update();
    // The caret stands after the changed text: the host's selection must describe the text the
    // editor now shows.
    lastSelection_.reset();
    // With lastSelection_ cleared, this emits selectionEdited even when the offsets equal the old
    // ones.
    selectionMoved();
}

void SQLEditorView::loadText(const QString& text) {
    completion_->hide();
    // The error position refers to the old text, so the mark goes before the text is replaced.
    markError(std::nullopt);
    {
        const QSignalBlocker blocker(edit_);
        edit_->setPlainText(withLineFeeds(text)); // clears the undo history too
    }
    gutter_->update();
    lastSelection_.reset();
    selectionMoved();
}

void SQLEditorView::setErrorPosition(std::optional<qint64> position) {
    markError(position);
}

// Returns early when the font is unchanged; otherwise a tab stop is set to four space widths of
// the new font.
void SQLEditorView::setFontSize(double pointSize) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    font.setPointSizeF(pointSize);
    if (edit_->font() == font)
        return;
    edit_->setFont(font);
    edit_->setTabStopDistance(4 * QFontMetricsF(font).horizontalAdvance(u' '));
    gutter_->update();
}

void SQLEditorView::setCompletionSchema(std::optional<CompletionSchema> schema) {
    completion_->setSchema(std::move(schema));
}

void SQLEditorView::userEdited() {
    emit textEdited(text());
    gutter_->update();
    // The caret moved with the edit: the list first follows it as after any caret move, then
    // the edit may open or refresh it.
    completion_->selectionChanged();
    completion_->textDidChange();
}

void SQLEditorView::selectionMoved() {
    const QTextCursor cursor = edit_->textCursor();
    // The selection as (start, length), so a bare caret has length 0; the signal fires only when
    // this pair changes, while the gutter and completion list are updated on every call.
    const std::pair<qint64, qint64> selection{cursor.selectionStart(),
                                              cursor.selectionEnd() - cursor.selectionStart()};
    if (selection != lastSelection_) {
        lastSelection_ = selection;
        emit selectionEdited(selection.first, selection.second);
    }
    gutter_->update();
    completion_->selectionChanged();
}

void SQLEditorView::toggleComment() {
    if (edit_->isReadOnly())
        return;
    QTextDocument* document = edit_->document();
    const QTextCursor selection = edit_->textCursor();
    const int start = selection.selectionStart();
    const int end = selection.selectionEnd();
    const QTextBlock first = document->findBlock(start);
    // A selection ending at a line's start (end - 1 falls on the newline before it) leaves that
    // line out, so selecting two whole lines does not touch a third.
    const QTextBlock last = document->findBlock(end > start ? end - 1 : start);
    if (!first.isValid() || !last.isValid())
        return;

    QList<QTextBlock> lines;
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        lines.append(block);
        if (block == last)
            break;
    }
    const auto trimmed = [](QStringView line) {
        qsizetype from = 0;
        qsizetype to = line.size();
        while (from < to && (line[from] == u' ' || line[from] == u'\t'))
            ++from;
        while (to > from && (line[to - 1] == u' ' || line[to - 1] == u'\t'))
            --to;
        return line.sliced(from, to - from);
    };
    // Lines are uncommented only when each non-empty line starts with "--" after its leading
    // blanks; a line of only spaces or tabs counts as uncommented, while a truly empty line is
    // ignored.
    bool uncomment = true;
    for (const QTextBlock& line : lines) {
        const QString text = line.text();
        if (!text.isEmpty() && !trimmed(text).startsWith(QLatin1String("--")))
            uncomment = false;
    }

    // Line by line, bottom up, in one undoable step; the selection moves with the text.
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString text = it->text();
        if (text.isEmpty())
            continue;
        if (!uncomment) {
            cursor.setPosition(it->position());
            // The marker goes at the very start of the line, before any indentation.
            cursor.insertText(QStringLiteral("-- "));
            continue;
        }
        // Removes the first "-- " found, or else the first "--": "  -- x" becomes "  x".
        qsizetype at = text.indexOf(QLatin1String("-- "));
        qsizetype length = 3;
        if (at < 0) {
            at = text.indexOf(QLatin1String("--"));
            length = 2;
        }
        if (at < 0)
            continue;
        cursor.setPosition(it->position() + int(at));
        cursor.setPosition(it->position() + int(at + length), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    cursor.endEditBlock();
}

// Copies the leading spaces and tabs of the line holding the selection's start; insertPlainText
// replaces any selection, so "    WHERE x" followed by Return starts the next line with four
// spaces.
void SQLEditorView::insertNewLine() {
    const QTextCursor cursor = edit_->textCursor();
    const QTextBlock line = edit_->document()->findBlock(cursor.selectionStart());
    const QString text = line.text();
    qsizetype indent = 0;
    while (indent < text.size() && (text[indent] == u' ' || text[indent] == u'\t'))
        ++indent;
    edit_->insertPlainText(u'\n' + text.first(indent));
    edit_->ensureCursorVisible();
}

void SQLEditorView::showFindBar() {
    // A selection within one line is what the user wants to find.
    const QString selected = edit_->textCursor().selectedText();
    // selectedText marks line breaks with U+2029, so a selection spanning lines leaves the field
    // as it was.
    if (!selected.isEmpty() && !selected.contains(QChar::ParagraphSeparator))
        findField_->setText(selected);
    findStatus_->hide();
    findBar_->show();
    findField_->setFocus();
    // Selecting the field's text lets typing replace the previous search.
    findField_->selectAll();
}

bool SQLEditorView::findNext(bool backward) {
    return find(backward, false);
}

bool SQLEditorView::find(bool backward, bool fromSelectionStart) {
    const QString needle = findField_->text();
    findStatus_->hide();
    if (needle.isEmpty())
        return false;
    QTextDocument* document = edit_->document();
    QTextCursor from = edit_->textCursor();
    // While typing, the match at the selection may just grow.
    if (fromSelectionStart)
        from.setPosition(from.selectionStart());
    const QTextDocument::FindFlags flags =
        backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    // A cursor with a selection is searched past that selection, so findNext moves on to the next
    // match instead of finding the current one again.
    QTextCursor found = document->find(needle, from, flags);
    // No match past the cursor: searches once more from the document's start, or from its end when
    // going backward.
    if (found.isNull()) {
        QTextCursor wrapped(document);
        if (backward)
            wrapped.movePosition(QTextCursor::End);
        found = document->find(needle, wrapped, flags);
    }
    // Not found anywhere: the status label shows and the editor's selection stays.
    if (found.isNull()) {
        findStatus_->show();
        return false;
    }
    edit_->setTextCursor(found);
    edit_->ensureCursorVisible();
    return true;
}

void SQLEditorView::closeFindBar() {
    findBar_->hide();
    edit_->setFocus();
}

std::optional<SQLEditorView::Mark> SQLEditorView::errorMark(const QString& text, qint64 position) {
    // position counts from 1; zero, negative or past-end positions give no mark.
    if (position <= 0 || position > text.size())
        return std::nullopt;
    const qsizetype start = position - 1;
    // Example: in "SELECT o.total FROM", position 8 starts at "o" and the qualified name runs on
    // to give Mark{7, 7}; "'it''s'" is marked whole, and any other character is marked alone.
    const auto isWord = [](QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'$'; };
    const auto isOperator = [](QChar c) { return QStringView(u"+-*/<>=~!@#%^&|`?:").contains(c); };
    const QChar first = text[start];
    qsizetype end = start + 1;
    if (first == u'\'' || first == u'"') {
        // Up to the closing quote, a doubled quote staying inside; an unclosed one to the line's
        // end.
        while (end < text.size() && text[end] != u'\n') {
            if (text[end] == first) {
                if (end + 1 < text.size() && text[end + 1] == first) {
                    end += 2;
                    continue;
                }
                ++end;
                break;
            }
            ++end;
        }
    } else if (isWord(first)) {
        // A qualified name (o.total, public.orders.id) is one token.
        while (end < text.size() &&
               (isWord(text[end]) ||
                (text[end] == u'.' && end + 1 < text.size() && isWord(text[end + 1]))))
            ++end;
    } else if (isOperator(first)) {
        while (end < text.size() && isOperator(text[end]))
            ++end;
    }
    return Mark{int(start), int(end - start)};
}

void SQLEditorView::markError(std::optional<qint64> position) {
    // Repeating the same position changes nothing, so the view does not scroll again.
    if (position == errorPosition_)
        return;
    errorPosition_ = position;
    QTextDocument* document = edit_->document();
    const std::optional<Mark> range =
        position ? errorMark(edit_->toPlainText(), *position) : std::nullopt;
    if (!range) {
        edit_->setExtraSelections({});
        return;
    }
    const int start = range->start;
    QTextEdit::ExtraSelection mark;
    mark.cursor = QTextCursor(document);
    mark.cursor.setPosition(start);
    mark.cursor.setPosition(start + range->length, QTextCursor::KeepAnchor);
    QColor red = highlighter_->theme().red;
    // The mark's background is the theme's red at 30% opacity.
    red.setAlphaF(0.3f);
    mark.format.setBackground(red);
    edit_->setExtraSelections({mark});

    // Into view without moving the caret: scroll to the mark's visual line.
    QTextCursor at(document);
    at.setPosition(start);
    const QRect caret = edit_->cursorRect(at);
    const int viewportHeight = edit_->viewport()->height();
    // A mark already fully in the viewport is left where it is, without scrolling.
    if (caret.top() >= 0 && caret.bottom() <= viewportHeight)
        return;
    const QTextBlock block = at.block();
    const QTextLayout* layout = block.layout();
    // The visual line counts wrapped lines: the block's first line number plus the mark's line
    // inside the block's layout.
    const int line = block.firstLineNumber() +
                     (layout && layout->lineCount() > 0
                          ? layout->lineForTextPosition(at.positionInBlock()).lineNumber()
                          : 0);
    const int visibleLines = std::max(1, viewportHeight / std::max(1, caret.height()));
    QScrollBar* bar = edit_->verticalScrollBar();
    bar->setValue(caret.top() < 0 ? line : line - visibleLines + 1);
}

bool SQLEditorView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == findField_) {
        // Claiming Escape and Return on ShortcutOverride keeps window shortcuts from taking them;
        // the KeyPress that follows then closes the bar, or finds the next match, or with Shift
        // the previous one.
        if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            const bool ours = key->key() == Qt::Key_Escape || isReturn(*key);
            if (ours && event->type() == QEvent::ShortcutOverride) {
                event->accept();
                return true;
            }
            if (ours) {
                if (key->key() == Qt::Key_Escape)
                    closeFindBar();
                else
                    find(key->modifiers().testFlag(Qt::ShiftModifier), false);
                return true;
            }
        }
        return QWidget::eventFilter(watched, event);
    }
    if (watched != edit_)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Keys the completion list wants come to the editor before any shortcut; the others
        // (Ctrl+Tab, Ctrl+W) stay the window's also while the list is open.
        if (completion_->consumesKey(*static_cast<QKeyEvent*>(event)) ||
            static_cast<QKeyEvent*>(event)->matches(QKeySequence::Find)) {
            event->accept();
            return true;
        }
        break;
    case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Order matters: the completion list gets the key first, so Return accepts an item instead
        // of adding a line.
        if (completion_->handleKey(*key))
            return true;
        if (key->matches(QKeySequence::Find)) {
            showFindBar();
            return true;
        }
        // In a read-only editor Return falls through to the default handling.
        if (isReturn(*key) && !edit_->isReadOnly()) {
            insertNewLine();
            return true;
        }
        break;
    }
    case QEvent::Resize:
        layoutGutter();
        break;
    case QEvent::PaletteChange:
    case QEvent::ApplicationPaletteChange:
        // The text widget's own event: its palette has taken the new colours by now.
        applyTheme();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void SQLEditorView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutGutter();
}

void SQLEditorView::layoutGutter() {
    // The gutter covers the left strip of the editor's contents rectangle, the viewport margin
    // opened in the constructor.
    const QRect contents = edit_->contentsRect();
    gutter_->setGeometry(contents.left(), contents.top(), LineNumberGutter::gutterWidth,
                         contents.height());
    gutter_->update();
}

void SQLEditorView::applyTheme() {
    const SQLEditorTheme theme = SQLEditorTheme::forPalette(edit_->palette());
    // The highlighter's theme is replaced only when switching between dark and light.
    if (theme.dark != highlighter_->theme().dark)
        highlighter_->setTheme(theme);
    QPalette palette = edit_->palette();
    // setPalette sends another PaletteChange to the editor and so calls applyTheme again; this
    // check makes that second call change nothing, ending the loop.
    if (palette.color(QPalette::Text) != theme.label) {
        palette.setColor(QPalette::Text, theme.label);
        edit_->setPalette(palette);
    }
}

} // namespace vorn
