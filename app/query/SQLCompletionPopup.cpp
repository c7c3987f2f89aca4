/*
 * Drives an autocomplete panel for a QPlainTextEdit. The controller filters the editor's and its
 * window's events and follows its scrolling. It exposes textDidChange, selectionChanged and
 * handleKey for its caller. On each trigger it finds where the token before the caret starts and
 * asks SQLCompletionEngine for completions against the set schema. The results go into a lazily
 * created CompletionPanel whose list uses CompletionListModel and a delegate that draws a kind
 * glyph, the label and a detail. Accepting an item replaces the text from the token start to the
 * caret. suppressedTokenStart_ records a token dismissed with Escape or just completed, so further
 * typing in it does not reopen the panel by itself; an explicit Ctrl+Space clears it.
 */
#include "app/query/SQLCompletionPopup.h"

#include "app/query/SQLEditorView.h"
#include "app/query/SQLHighlighter.h"
#include "data/text/TextClusters.h"

#include <QAbstractListModel>
#include <QEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QListView>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include <algorithm>

namespace vorn {

namespace {

// The glyph of each kind of item: the symbol it stands for, its letter and its colour.
struct KindGlyph {
    const char* symbol;
    QChar letter;
    // A pointer to a colour member, so the delegate can pick that colour from the theme built for
    // the current palette.
    QColor SQLEditorTheme::*colour;
};

KindGlyph glyph(Completion::Kind kind) {
    switch (kind) {
    case Completion::Kind::table:
        return {"tablecells", u'T', &SQLEditorTheme::blue};
    case Completion::Kind::column:
        return {"list.bullet", u'C', &SQLEditorTheme::teal};
    case Completion::Kind::schema:
        return {"folder", u'S', &SQLEditorTheme::orange};
    case Completion::Kind::keyword:
        return {"textformat", u'K', &SQLEditorTheme::pink};
    case Completion::Kind::joinClause:
        return {"arrow.triangle.branch", u'J', &SQLEditorTheme::purple};
    case Completion::Kind::joinCondition:
        return {"link", u'=', &SQLEditorTheme::purple};
    case Completion::Kind::enumLiteral:
        return {"quote.opening", u'E', &SQLEditorTheme::red};
    case Completion::Kind::alias:
        return {"at", u'@', &SQLEditorTheme::gray};
    }
    // Reached only for a value outside the listed kinds, which then draws like a keyword.
    return {"textformat", u'K', &SQLEditorTheme::pink};
}

// The user-perceived character that ends at the cursor (empty at the start of the text).
QStringView clusterBefore(QStringView text, qsizetype cursor) {
    if (cursor <= 0)
        return {};
    // Only the last 32 code units are examined; a longer cluster is cut at the window's start.
    // toPreviousBoundary returns -1 when there is no boundary, which is clamped to 0.
    const qsizetype from = std::max<qsizetype>(0, cursor - 32);
    const QString window = text.sliced(from, cursor - from).toString();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, window);
    finder.setPosition(window.size());
    const qsizetype previous = std::max<qsizetype>(0, finder.toPreviousBoundary());
    return text.sliced(from + previous, cursor - from - previous);
}

// A surrogate pair yields its combined code point; otherwise the first code unit is used. An empty
// cluster yields 0, which is neither a letter nor a digit.
char32_t firstScalar(QStringView cluster) {
    if (cluster.size() >= 2 && cluster[0].isHighSurrogate() && cluster[1].isLowSurrogate())
        return QChar::surrogateToUcs4(cluster[0], cluster[1]);
    return cluster.isEmpty() ? 0 : cluster[0].unicode();
}

// Out-of-range positions are never boundaries. Otherwise the check runs on a window of up to 32
// units on each side, with the cursor converted to an offset within that window.
bool isCharacterBoundary(QStringView text, qsizetype cursor) {
    if (cursor < 0 || cursor > text.size())
        return false;
    const qsizetype from = std::max<qsizetype>(0, cursor - 32);
    const qsizetype to = std::min(text.size(), cursor + 32);
    const QStringView window = text.sliced(from, to - from);
    return CharacterBoundaries(window).isBoundary(cursor - from);
}

} // namespace

// The list model of the current completions. It is reset as a whole on every refresh, and its only
// role data is the label.
class CompletionListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    void setItems(const QList<Completion>& items) {
        beginResetModel();
        items_ = items;
        endResetModel();
    }
    // Unchecked access; the delegate checks the row against rowCount before calling it.
    const Completion& item(int row) const { return items_[row]; }

    // A flat list: any valid parent has no children.
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(items_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= items_.size())
            return {};
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return items_[index.row()].label;
        return {};
    }

private:
    QList<Completion> items_;
};

namespace {

// A row: the kind's glyph, the label, and the detail at the right. The selected row is drawn
// in the active selection colour although the panel is never the active window.
class CompletionItemDelegate : public QStyledItemDelegate {
public:
    CompletionItemDelegate(const CompletionListModel* model, QObject* parent)
        : QStyledItemDelegate(parent), model_(model) {}

    // Every row has the fixed controller row height and the view's width, which panelHeight relies
    // on.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {option.rect.width(), SQLCompletionPopupController::rowHeight};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        if (index.row() >= model_->rowCount())
            return;
        const Completion& item = model_->item(index.row());
        const QPalette& palette = option.palette;
        // The theme is built from the palette on each paint, so kind colours follow palette
        // changes.
        const SQLEditorTheme theme = SQLEditorTheme::forPalette(palette);
        const bool selected = option.state & QStyle::State_Selected;
        const QRect r = option.rect;
        painter->save();
        if (selected)
            painter->fillRect(r, palette.color(QPalette::Active, QPalette::Highlight));
        const QColor selectedText = palette.color(QPalette::Active, QPalette::HighlightedText);

        const KindGlyph g = glyph(item.kind);
        const QColor kindColour = selected ? selectedText : theme.*g.colour;
        // A 16 by 14 pixel box placed 8 pixels from the left and centred vertically, holding the
        // kind's letter.
        const QRect icon(r.left() + 8, r.top() + (r.height() - 14) / 2, 16, 14);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(kindColour, 1.2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(icon).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        QFont glyphFont = SQLCompletionPopupController::detailFont();
        glyphFont.setPixelSize(10);
        glyphFont.setBold(true);
        painter->setFont(glyphFont);
        painter->drawText(icon, Qt::AlignCenter, QString(g.letter));

        // Space reserved at the right for the detail: 10 pixels without one. A detail 40 pixels
        // wide reserves 58.
        int reserved = 10;
        if (item.detail && !item.detail->isEmpty()) {
            const QFont font = SQLCompletionPopupController::detailFont();
            const int detailWidth = QFontMetrics(font).horizontalAdvance(*item.detail);
            painter->setFont(font);
            painter->setPen(selected ? selectedText : theme.secondaryLabel);
            painter->drawText(QRect(r.right() - 10 - detailWidth, r.top(), detailWidth, r.height()),
                              Qt::AlignVCenter | Qt::AlignRight, *item.detail);
            if (detailWidth > 0)
                reserved = detailWidth + 18;
        }
        const QFont labelFont = SQLCompletionPopupController::labelFont();
        // The label starts 30 pixels in. A 300-pixel row with a 40-pixel detail leaves 300 - 30 -
        // 58 = 212 pixels, and longer labels are elided at the right. Very narrow rows clamp to 0.
        const int labelWidth = std::max(0, r.width() - 30 - reserved);
        painter->setFont(labelFont);
        painter->setPen(selected ? selectedText : palette.color(QPalette::Text));
        painter->drawText(
            QRect(r.left() + 30, r.top(), labelWidth, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
            QFontMetrics(labelFont).elidedText(item.label, Qt::ElideRight, labelWidth));
        painter->restore();
    }

private:
    const CompletionListModel* model_;
};

} // namespace

SQLCompletionPopupController::SQLCompletionPopupController(QPlainTextEdit* textEdit)
    : QObject(textEdit), textEdit_(textEdit) {
    textEdit->installEventFilter(this);
    // The panel is placed by the caret's position, so any vertical scroll hides it rather than
    // leaving it misplaced.
    connect(textEdit->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &SQLCompletionPopupController::hide);
}

SQLCompletionPopupController::~SQLCompletionPopupController() = default;

void SQLCompletionPopupController::setSchema(std::optional<CompletionSchema> schema) {
    schema_ = std::move(schema);
}

QFont SQLCompletionPopupController::labelFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // panelWidth measures with these same fonts, so the measured width matches what the delegate
    // paints.
    font.setPointSizeF(12);
    return font;
}

QFont SQLCompletionPopupController::detailFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(11);
    return font;
}

int SQLCompletionPopupController::panelWidth(const QList<Completion>& items) {
    const QFontMetrics label(labelFont());
    const QFontMetrics detail(detailFont());
    // The width is at least 240 and at most 560 pixels, and only the first 30 items are measured.
    // For example, a 150-pixel label with a 60-pixel detail needs 150 + 36 + 60 + 24 = 270 pixels.
    int width = 240;
    for (qsizetype i = 0; i < std::min<qsizetype>(30, items.size()); ++i) {
        int w = label.horizontalAdvance(items[i].label) + 36;
        if (items[i].detail)
            w += detail.horizontalAdvance(*items[i].detail) + 24;
        width = std::max(width, w);
    }
    return std::min(width, 560);
}

int SQLCompletionPopupController::panelHeight(qsizetype itemCount) {
    // Rows beyond maxVisibleRows scroll. The height is the visible rows times rowHeight plus 10
    // pixels of padding.
    return int(std::min<qsizetype>(itemCount, maxVisibleRows)) * rowHeight + 10;
}

qsizetype SQLCompletionPopupController::tokenStartIndex(QStringView text, qsizetype cursor) {
    // The cursor is clamped into the text first, so any position is accepted.
    cursor = std::clamp<qsizetype>(cursor, 0, text.size());
    // Words longer than this window are not worth finding the start of exactly.
    const qsizetype from = std::max<qsizetype>(0, cursor - 1024);
    const QString window = text.sliced(from, cursor - from).toString();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, window);
    finder.setPosition(window.size());
    qsizetype start = window.size();
    // Walks grapheme clusters backwards while each starts with a letter, digit, "_" or "$". A
    // single or double quote just before the word is included and then ends the walk. In `a.bc`
    // the token starts at b, because the dot stops the walk. In `"Us` it starts at the quote. If
    // the character before the cursor is not part of a word, the cursor itself is returned.
    for (qsizetype previous = finder.toPreviousBoundary(); previous >= 0;
         previous = finder.toPreviousBoundary()) {
        const QStringView cluster = QStringView(window).sliced(previous, start - previous);
        const char32_t c = firstScalar(cluster);
        if (QChar::isLetterOrNumber(c) || c == '_' || c == '$') {
            start = previous;
            continue;
        }
        if (cluster == u"\"" || cluster == u"'")
            start = previous;
        break;
    }
    return from + start;
}

bool SQLCompletionPopupController::isVisible() const {
    // False until the panel is first created.
    return panel_ && panel_->isVisible();
}

int SQLCompletionPopupController::selectedRow() const {
    if (!panel_)
        return -1;
    const QModelIndex current = panel_->list()->currentIndex();
    // Returns -1 when there is no current index or the current index is not selected.
    return current.isValid() && panel_->list()->selectionModel()->isSelected(current)
               ? current.row()
               : -1;
}

void SQLCompletionPopupController::hide() {
    if (isVisible())
        panel_->hide();
}

void SQLCompletionPopupController::textDidChange() {
    // Changes made by accept's own insertion are ignored, so inserting a completion does not
    // immediately recompute the list.
    if (isAccepting_ || !textEdit_)
        return;
    const QString text = SQLEditorView::documentText(*textEdit_->document());
    const QTextCursor cursor = textEdit_->textCursor();
    const qsizetype caret = cursor.position();
    // The panel hides for documents longer than maxAutomaticLength, while text is selected, or
    // when the caret sits inside a user-perceived character.
    if (text.size() > maxAutomaticLength || cursor.hasSelection() ||
        !isCharacterBoundary(text, caret)) {
        hide();
        return;
    }
    const qsizetype start = tokenStartIndex(text, caret);
    // A suppression lasts only while the caret stays in the same token; a token with a different
    // start lifts it.
    if (suppressedTokenStart_ && *suppressedTokenStart_ != start)
        suppressedTokenStart_.reset();
    // While hidden, the panel opens by itself only if the character before the caret is a letter,
    // "_" or ".", and the token is not suppressed. While visible, every change refreshes the list,
    // and refresh hides the panel if nothing matches.
    if (!isVisible()) {
        if (caret == 0)
            return;
        const QStringView previous = clusterBefore(text, caret);
        if (!(QChar::isLetter(firstScalar(previous)) || previous == u"_" || previous == u"."))
            return;
        if (suppressedTokenStart_)
            return;
    }
    refresh(text, caret, start);
}

void SQLCompletionPopupController::selectionChanged() {
    if (!isVisible() || !textEdit_)
        return;
    const QTextCursor cursor = textEdit_->textCursor();
    const qsizetype caret = cursor.position();
    // The panel hides when text is selected, the caret moves before the token start, or the caret
    // now lies in a token with a different start.
    if (cursor.hasSelection() || caret < tokenStart_ ||
        tokenStartIndex(SQLEditorView::documentText(*textEdit_->document()), caret) != tokenStart_)
        hide();
}

void SQLCompletionPopupController::completeExplicitly() {
    if (!textEdit_)
        return;
    // An explicit request overrides an Escape suppression and skips the letter test, so it works
    // after any character and even at the start of the text.
    suppressedTokenStart_.reset();
    const QTextCursor cursor = textEdit_->textCursor();
    const QString text = SQLEditorView::documentText(*textEdit_->document());
    const qsizetype caret = cursor.position();
    if (cursor.hasSelection() || !isCharacterBoundary(text, caret))
        return;
    refresh(text, caret, tokenStartIndex(text, caret));
}

bool SQLCompletionPopupController::consumesKey(const QKeyEvent& event) const {
    // The keypad modifier is ignored, so keypad Enter and keypad arrows act like the main keys.
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    // Ctrl+Space, with or without Shift but without Alt or Meta, is consumed even when the panel
    // is hidden.
    if (event.key() == Qt::Key_Space && (modifiers & Qt::ControlModifier) &&
        !(modifiers & (Qt::AltModifier | Qt::MetaModifier)))
        return true;
    if (!isVisible())
        return false;
    switch (event.key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Tab:
        // Up, Down and Tab are consumed only without modifiers, Return and Enter with no modifier
        // or Shift, and Escape with any modifier.
        return modifiers == Qt::NoModifier;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return !(modifiers & ~Qt::ShiftModifier);
    case Qt::Key_Escape:
        return true;
    default:
        return false;
    }
}

bool SQLCompletionPopupController::handleKey(const QKeyEvent& event) {
    if (!consumesKey(event))
        return false;
    if (event.key() == Qt::Key_Space) {
        completeExplicitly();
        return true;
    }
    const int row = selectedRow();
    const int last = int(completions_.size()) - 1;
    switch (event.key()) {
    case Qt::Key_Up:
        // With no selected row, row is -1, so both Up and Down select the first row.
        selectRow(std::max(0, row - 1));
        break;
    case Qt::Key_Down:
        // Down stops at the last row. With no completions, last is -1 and selectRow ignores it.
        selectRow(std::min(last, row + 1));
        break;
    case Qt::Key_Escape:
        // Remembering the token keeps further typing in it from reopening the panel until the
        // caret reaches another token or Ctrl+Space is pressed.
        suppressedTokenStart_ = tokenStart_;
        hide();
        break;
    default: // Return, Enter, Tab
        accept();
        break;
    }
    return true;
}

void SQLCompletionPopupController::accept() {
    const int row = selectedRow();
    // A read-only editor, or a missing or out-of-range selection, only hides the panel.
    if (!textEdit_ || textEdit_->isReadOnly() || row < 0 || row >= completions_.size()) {
        hide();
        return;
    }
    const QString insertText = completions_[row].insertText;
    const qsizetype caret = textEdit_->textCursor().position();
    // The completed word is suppressed too, so the text change from the insertion and further
    // typing in it do not reopen the panel.
    suppressedTokenStart_ = tokenStart_;
    hide();
    isAccepting_ = true;
    QTextCursor cursor = textEdit_->textCursor();
    // The range runs from the token start to the caret. If the caret is before the token start,
    // the max makes the range empty and the text is simply inserted. For example, "sel" completed
    // with "SELECT" becomes "SELECT".
    cursor.setPosition(int(tokenStart_));
    cursor.setPosition(int(std::max(tokenStart_, caret)), QTextCursor::KeepAnchor);
    cursor.insertText(insertText);
    // Applying the cursor leaves the caret right after the inserted text.
    textEdit_->setTextCursor(cursor);
    isAccepting_ = false;
}

void SQLCompletionPopupController::refresh(const QString& text, qsizetype cursor,
                                           qsizetype tokenStart) {
    // Without a schema, completion never shows.
    if (!schema_) {
        hide();
        return;
    }
    QList<Completion> items =
        SQLCompletionEngine::completions(CompletionContext{text, cursor}, *schema_);
    if (items.isEmpty()) {
        hide();
        return;
    }
    // Only the first maxItems completions are kept.
    if (items.size() > maxItems)
        items.resize(maxItems);
    completions_ = std::move(items);
    tokenStart_ = tokenStart;
    // present() returns without creating or showing a panel while the editor is hidden. The items
    // are loaded and the first row selected only once a panel exists.
    present();
    if (panel_) {
        model_->setItems(completions_);
        selectRow(0);
    }
}

void SQLCompletionPopupController::ensurePanel() {
    if (panel_)
        return;
    // The panel is a child of the text edit, and the model and delegate are children of the panel,
    // so they are destroyed together.
    panel_ = new CompletionPanel(textEdit_);
    model_ = new CompletionListModel(panel_);
    panel_->list()->setModel(model_);
    panel_->list()->setItemDelegate(new CompletionItemDelegate(model_, panel_));
    // A click selects the row and accepts it in one step.
    connect(panel_->list(), &QListView::clicked, this, [this](const QModelIndex& index) {
        if (!index.isValid())
            return;
        selectRow(index.row());
        accept();
    });
}

void SQLCompletionPopupController::present() {
    if (!textEdit_ || !textEdit_->isVisible())
        return;
    ensurePanel();
    QWidget* window = textEdit_->window();
    // The filter moves with the editor's top-level window, so deactivation of whichever window
    // currently holds the editor hides the panel.
    if (watchedWindow_ != window) {
        if (watchedWindow_)
            watchedWindow_->removeEventFilter(this);
        watchedWindow_ = window;
        window->installEventFilter(this);
    }
    const int width = panelWidth(completions_);
    const int height = panelHeight(completions_.size());
    QTextCursor at(textEdit_->document());
    // The token start is clamped to characterCount() - 1, the last valid cursor position, in case
    // the document has shrunk since it was recorded.
    at.setPosition(
        int(std::min<qsizetype>(tokenStart_, textEdit_->document()->characterCount() - 1)));
    const QRect caret = textEdit_->cursorRect(at);
    const QPoint top = textEdit_->viewport()->mapToGlobal(caret.topLeft());
    const QPoint bottom = textEdit_->viewport()->mapToGlobal(caret.bottomLeft() + QPoint(0, 1));
    // Shifted 30 pixels left, the label column's offset in each row, so the labels roughly line up
    // with the token in the editor.
    int x = top.x() - 30;
    int y = bottom.y() + 4;
    if (const QScreen* screen = textEdit_->screen()) {
        const QRect visible = screen->availableGeometry();
        // If the panel would run past the screen's bottom, it is placed above the caret instead.
        if (y + height > visible.bottom() + 1)
            y = top.y() - 4 - height;
        // Kept within the screen horizontally. When the panel is wider than the screen, the left
        // edge wins because the max is applied last.
        x = std::max(visible.left(), std::min(x, visible.right() + 1 - width));
    }
    panel_->setGeometry(x, y, width, height);
    // The list is kept 4 pixels narrower than the panel.
    panel_->list()->setFixedWidth(width - 4);
    if (!panel_->isVisible()) {
        panel_->show();
        panel_->raise();
    }
}

void SQLCompletionPopupController::selectRow(int row) {
    if (!panel_ || row < 0 || row >= model_->rowCount())
        return;
    const QModelIndex index = model_->index(row);
    panel_->list()->setCurrentIndex(index);
    panel_->list()->scrollTo(index);
}

bool SQLCompletionPopupController::eventFilter(QObject* watched, QEvent* event) {
    // The panel hides when the editor loses focus or is hidden, and when its window is
    // deactivated. The base filter's result is returned, so these events still reach their
    // targets.
    if (watched == textEdit_ &&
        (event->type() == QEvent::FocusOut || event->type() == QEvent::Hide))
        hide();
    else if (watched == watchedWindow_ && event->type() == QEvent::WindowDeactivate)
        hide();
    return QObject::eventFilter(watched, event);
}

} // namespace vorn
