#include "app/widgets/ResultGridView.h"

#include "data/grid/CopyRendering.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QHeaderView>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QScopedValueRollback>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <utility>

namespace vorn {

namespace {

constexpr int gridRowHeight = 20;
constexpr int minimumColumnWidth = 40;
const char* const editErrorProperty = "vornEditError";
const char* const releasedEditorProperty = "vornReleased";
const char* const successorEditorProperty = "vornSuccessor";
const QString noKeyComment = QStringLiteral("-- no stable key: UPDATE generation unavailable");

// Columns start as wide as their content up to this, and never narrower than their kind's width.
constexpr int maximumStartingWidth = 400;
// Room a cell's text leaves at its edges.
constexpr int cellPadding = 12;
// The rows measured for a column's starting width.
constexpr int measuredRows = 200;
constexpr int maximumTooltipCharacters = 4000;

int startingWidth(PGTypeKind kind) {
    switch (kind) {
    case PGTypeKind::boolean:
        return 60;
    case PGTypeKind::integer:
        return 80;
    case PGTypeKind::uuid:
        return 240;
    case PGTypeKind::json:
    case PGTypeKind::array:
    case PGTypeKind::vector:
        return 220;
    case PGTypeKind::timestamp:
        return 170;
    default:
        return 140;
    }
}

QFont cellFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const QFont small = QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont);
    if (small.pointSizeF() > 0 && small.pointSizeF() < font.pointSizeF())
        font.setPointSizeF(std::max(small.pointSizeF(), font.pointSizeF() - 1));
    return font;
}

// What ending an edit does with the typed text.
struct EditOutcome {
    enum class Kind { nothing, error, commit };
    Kind kind = Kind::nothing;
    QString message;             // error
    std::optional<QString> text; // commit; absent is NULL
};

enum CopyForm { copyTSV, copyCSV, copyJSON, copyInsert, copyUpdate };

// The editor open in place of `editor`: itself while the view holds it, else the one opened where
// its record moved to, if that is still open; none otherwise.
QWidget* editorTakingOver(QWidget* editor) {
    while (editor && editor->property(releasedEditorProperty).toBool())
        editor = editor->property(successorEditorProperty).value<QPointer<QWidget>>();
    return editor;
}

// The red border and tooltip of a rejected text.
void markEditError(QLineEdit* field, const QString& message) {
    field->setProperty(editErrorProperty, message);
    field->setStyleSheet(
        QStringLiteral("QLineEdit { border: 2px solid #d70015; border-radius: 2px; }"));
    field->setToolTip(message);
}

} // namespace

// Edits one cell in a single-line field: filters keystrokes through the column's spec, judges the
// text when the edit ends, keeps the field open with a red border while the text is rejected, and
// hands an accepted value to the model, which passes it on to the host.
class GridCellDelegate : public QStyledItemDelegate {
public:
    explicit GridCellDelegate(ResultGridView* grid) : QStyledItemDelegate(grid), grid_(grid) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                          const QModelIndex& index) const override {
        auto* field = new QLineEdit(parent);
        field->setObjectName(QStringLiteral("cell-editor"));
        field->setFrame(false);
        field->setFont(cellFont());
        const int column = index.column();
        field->setProperty("vornRow", index.row());
        field->setProperty("vornColumn", column);
        QPointer<ResultGridView> grid = grid_;
        connect(field, &QLineEdit::textEdited, field, [field, grid, column](const QString& text) {
            const CellEditorSpec* spec = grid ? grid->specFor(column) : nullptr;
            if (!spec || !spec->allowedCharacters)
                return;
            const QString filtered = spec->filter(text);
            if (filtered == text)
                return;
            const qsizetype caret = field->cursorPosition() + filtered.size() - text.size();
            field->setText(filtered);
            field->setCursorPosition(int(std::clamp<qsizetype>(caret, 0, filtered.size())));
            QApplication::beep();
        });
        return field;
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        auto* field = qobject_cast<QLineEdit*>(editor);
        // Set once: a later refresh of the same cell must not overwrite what the user typed.
        if (!field || field->property("vornFilled").toBool())
            return;
        field->setProperty("vornFilled", true);
        const PGValue* value = grid_->model() ? valueFor(index) : nullptr;
        // A NULL cell starts empty with NULL as placeholder, so "NULL" never joins the typed text.
        if (value && value->isNull())
            field->setPlaceholderText(QStringLiteral("NULL"));
        field->setText(index.data(ResultGridModel::FullTextRole).toString());
        field->selectAll();
    }

    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override {
        auto* field = qobject_cast<QLineEdit*>(editor);
        if (!field)
            return;
        const EditOutcome outcome = judge(field, index);
        if (outcome.kind != EditOutcome::Kind::commit)
            return;
        model->setData(index, outcome.text ? QVariant(*outcome.text) : QVariant(), Qt::EditRole);
    }

    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex&) const override {
        editor->setGeometry(option.rect);
    }

    // The view lets an editor go when its row goes or the cursor leaves it, which an edit the host
    // answers at once can do before the commit that sent it returns.
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override {
        editor->setProperty(releasedEditorProperty, true);
        QStyledItemDelegate::destroyEditor(editor, index);
    }

    // A cell cut at its column's edge shows its whole value as a tooltip; a whole one shows none.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        if (event->type() != QEvent::ToolTip || !index.isValid())
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        const QString shown = index.data(Qt::DisplayRole).toString();
        const int room = option.rect.width() - cellPadding;
        if (option.fontMetrics.horizontalAdvance(shown) <= room) {
            QToolTip::hideText();
            return true;
        }
        QString whole = index.data(ResultGridModel::FullTextRole).toString();
        if (whole.size() > maximumTooltipCharacters)
            whole = whole.left(maximumTooltipCharacters) + QChar(0x2026);
        QToolTip::showText(event->globalPos(), whole, view, option.rect);
        return true;
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        auto* field = qobject_cast<QLineEdit*>(object);
        if (!field)
            return QStyledItemDelegate::eventFilter(object, event);
        const QModelIndex index = grid_->model()->index(field->property("vornRow").toInt(),
                                                        field->property("vornColumn").toInt());
        bool ending = false;
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            ending = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Tab ||
                     key == Qt::Key_Backtab;
        } else if (event->type() == QEvent::FocusOut) {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            ending = reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason;
        }
        if (ending && index.isValid()) {
            const EditOutcome outcome = judge(field, index);
            if (outcome.kind == EditOutcome::Kind::error) {
                showEditError(field, outcome.message);
                return true;
            }
            clearEditError(field);
        }
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    const PGValue* valueFor(const QModelIndex& index) const {
        auto* model = qobject_cast<ResultGridModel*>(grid_->model());
        return model ? model->valueAt(index.row(), index.column()) : nullptr;
    }

    EditOutcome judge(const QLineEdit* field, const QModelIndex& index) const {
        const PGValue* value = valueFor(index);
        if (!value)
            return {};
        const QString text = field->text();
        const bool wasNull = value->isNull();
        if (wasNull && text.isEmpty())
            return {};
        if (text == (wasNull ? QStringLiteral("NULL") : value->displayText()))
            return {};
        const CellEditorSpec* spec = grid_->specFor(index.column());
        if (!spec)
            return {EditOutcome::Kind::commit, {}, text};
        const CellEditorSpec::Commit commit = spec->commitValue(text);
        if (!commit)
            return {EditOutcome::Kind::error, commit.error().message(), {}};
        return {EditOutcome::Kind::commit, {}, *commit};
    }

    static void showEditError(QLineEdit* field, const QString& message) {
        markEditError(field, message);
        // Take the focus back with the rejected text selected, unless the error or the editor
        // went meanwhile.
        QPointer<QLineEdit> guard = field;
        QTimer::singleShot(0, field, [guard] {
            if (!guard || guard->property(editErrorProperty).toString().isEmpty() ||
                guard->property(releasedEditorProperty).toBool())
                return;
            guard->setFocus(Qt::OtherFocusReason);
            guard->selectAll();
        });
    }

    static void clearEditError(QLineEdit* field) {
        if (field->property(editErrorProperty).toString().isEmpty())
            return;
        field->setProperty(editErrorProperty, QString());
        field->setStyleSheet(QString());
        field->setToolTip(QString());
    }

    ResultGridView* grid_;
};

ResultGridView::ResultGridView(QWidget* parent)
    : QTableView(parent), model_(new ResultGridModel(this)) {
    setObjectName(QStringLiteral("result-grid"));
    setModel(model_);
    setItemDelegate(new GridCellDelegate(this));
    setFont(cellFont());
    setAlternatingRowColors(true);
    setShowGrid(false);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setContextMenuPolicy(Qt::DefaultContextMenu);

    QHeaderView* rowsHeader = verticalHeader();
    rowsHeader->setVisible(false);
    rowsHeader->setSectionResizeMode(QHeaderView::Fixed);
    rowsHeader->setMinimumSectionSize(gridRowHeight);
    rowsHeader->setDefaultSectionSize(gridRowHeight);

    QHeaderView* header = horizontalHeader();
    header->setSectionsMovable(true); // sections stay bound to their data column when moved
    header->setSectionsClickable(true);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(minimumColumnWidth);
    header->setHighlightSections(false);
    header->setSortIndicatorShown(true);
    // Long names end in an ellipsis instead of being clipped at both edges.
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setTextElideMode(Qt::ElideRight);
    header->setSortIndicator(-1, Qt::AscendingOrder);
    connect(header, &QHeaderView::sectionClicked, this, [this](int section) {
        if (section >= 0 && section < input_.columns.size() && input_.onSortToggle)
            input_.onSortToggle(input_.columns[section].name);
    });
    // The header flips its indicator on a click; only the host's input decides what it shows.
    connect(header, &QHeaderView::sortIndicatorChanged, this, [this] { applyHeader(); });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { reportSelection(); });
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { reportCurrentRow(); });

    model_->setEditableColumns([this](int column) {
        if (!input_.isEditable || column >= input_.columns.size())
            return false;
        const CellEditorSpec* spec = specFor(column);
        return !spec || spec->editor.kind != CellEditorSpec::Editor::Kind::choices;
    });
    model_->setEditCallback([this](int row, int column, std::optional<QString> text) {
        if (input_.onEdit)
            input_.onEdit(row, column, std::move(text));
    });
    buildMenu();
}

ResultGridView::~ResultGridView() = default;

const CellEditorSpec* ResultGridView::specFor(int column) const {
    if (column < 0 || column >= input_.editorSpecs.size())
        return nullptr;
    return &input_.editorSpecs[column];
}

void ResultGridView::setInput(ResultGridInput input) {
    applyingInput_ = true;
    QStringList signature;
    signature.reserve(input.columns.size());
    for (const ResultColumn& column : input.columns)
        signature << column.name + QLatin1Char('|') + QString::number(column.typeOID);
    const bool rebuild = !hasSignature_ || signature != lastColumnSignature_;
    // New columns close every editor uncommitted; new rows first settle the open one.
    const std::optional<MovedEditor> moved =
        rebuild ? std::nullopt : takeEditorOffChangingRow(input);
    input_ = std::move(input);

    model_->setKeyColumns(input_.keyColumns);
    if (rebuild) {
        hasSignature_ = true;
        lastColumnSignature_ = signature;
        lastClickedColumn_ = -1;
        model_->resetColumns(input_.columns, input_.rows);
        QHeaderView* header = horizontalHeader();
        for (int j = 0; j < input_.columns.size(); ++j) {
            // New columns stand in data order, whatever the user had moved before.
            if (const int visual = header->visualIndex(j); visual != j)
                header->moveSection(visual, j);
            header->resizeSection(j, contentWidth(j));
        }
    } else {
        // Rows beyond the new count leave the selection with their removal; the rest stay.
        model_->updateRows(input_.rows);
    }
    if (input_.selectedRows)
        showSelection(*input_.selectedRows);
    if (input_.currentRow)
        showCurrentRow(*input_.currentRow);
    applyingInput_ = false;
    applyHeader();
    reportSelection();
    // The host knows the row it asked for: a cursor standing anywhere else is reported.
    if (input_.currentRow)
        lastNotifiedCurrentRow_ = *input_.currentRow;
    reportCurrentRow();
    if (moved)
        reopenMovedEditor(*moved);
}

void ResultGridView::discardEdit() {
    // The view's own close lets the editor go without the commit a focus change would bring.
    if (QLineEdit* field = activeEditor())
        QTableView::closeEditor(field, QAbstractItemDelegate::NoHint);
}

QLineEdit* ResultGridView::activeEditor() const {
    const QList<QLineEdit*> fields = viewport()->findChildren<QLineEdit*>(
        QStringLiteral("cell-editor"), Qt::FindDirectChildrenOnly);
    for (QLineEdit* field : fields)
        if (!field->property(releasedEditorProperty).toBool())
            return field;
    return nullptr;
}

// Qt binds an open editor to a row number, and new rows may bring another record to it: the
// editor's text must never be committed there, neither by the cursor moving off it (Qt commits
// then) nor by a later Return. A host that holds the cursor says where the cursor's record went,
// so an editor on the cursor's row is closed and returned for opening again there; one whose record
// left is closed. Elsewhere the grid cannot tell records apart: an editor whose row changed is
// closed. Nothing is committed. An editor whose own commit brought this input is left to it.
std::optional<ResultGridView::MovedEditor>
ResultGridView::takeEditorOffChangingRow(const ResultGridInput& next) {
    QLineEdit* field = activeEditor();
    if (!field || field == committingEditor_)
        return std::nullopt;
    const int row = field->property("vornRow").toInt();
    const int column = field->property("vornColumn").toInt();
    const QModelIndex current = currentIndex();
    std::optional<int> recordRow; // where the editor's record stands in `next`, when known
    if (input_.currentRow && next.currentRow && current.isValid() && current.row() == row &&
        lastNotifiedCurrentRow_ == row)
        recordRow =
            *next.currentRow >= 0 && *next.currentRow < next.rows.size() ? *next.currentRow : -1;
    else if (row < next.rows.size() && row < input_.rows.size() &&
             next.rows[row].values == input_.rows[row].values)
        recordRow = row;
    if (recordRow == row)
        return std::nullopt;

    MovedEditor moved{field,
                      column,
                      field->text(),
                      field->cursorPosition(),
                      field->selectionStart(),
                      int(field->selectionLength()),
                      field->isModified(),
                      field->property(editErrorProperty).toString()};
    // Closed before the rows change: the view's own close would commit first. The focus the
    // editor gives back on closing ends nothing, its filter being gone by then.
    QTableView::closeEditor(field, QAbstractItemDelegate::NoHint);
    if (recordRow.value_or(-1) >= 0)
        return moved;
    if (moved.modified)
        QApplication::beep(); // what was typed has nowhere to go
    return std::nullopt;
}

void ResultGridView::reopenMovedEditor(const MovedEditor& moved) {
    // The host's cursor holds the editor's record; it is read again here as the host may have
    // answered a report of the input with other rows meanwhile.
    const int row = input_.currentRow.value_or(-1);
    const QModelIndex index = model_->index(row, moved.column);
    const bool onCursor = row >= 0 && currentIndex().row() == row;
    auto* field = onCursor && edit(index, QAbstractItemView::AllEditTriggers, nullptr)
                      ? qobject_cast<QLineEdit*>(indexWidget(index))
                      : nullptr;
    if (!field) {
        if (moved.modified)
            QApplication::beep();
        return;
    }
    field->setText(moved.text);
    field->setModified(moved.modified);
    if (moved.selectionLength > 0 && moved.cursor == moved.selectionStart)
        field->setSelection(moved.selectionStart + moved.selectionLength,
                            -moved.selectionLength); // the caret at the start, as it stood
    else if (moved.selectionLength > 0)
        field->setSelection(moved.selectionStart, moved.selectionLength);
    else
        field->setCursorPosition(moved.cursor);
    if (!moved.error.isEmpty())
        markEditError(field, moved.error);
    // A Return pressed before the rows came queued its commit for the closed editor.
    if (moved.closed)
        moved.closed->setProperty(successorEditorProperty,
                                  QVariant::fromValue(QPointer<QWidget>(field)));
}

int ResultGridView::contentWidth(int column) const {
    const int least = startingWidth(input_.columns[column].kind);
    const QHeaderView* header = horizontalHeader();
    // The title with room for the sort indicator and the key mark.
    int widest = header->fontMetrics().horizontalAdvance(
                     model_->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString()) +
                 3 * cellPadding;
    const QFontMetrics metrics(font());
    const int rows = std::min(model_->rowCount(), measuredRows);
    for (int row = 0; row < rows && widest < maximumStartingWidth; ++row)
        widest = std::max(widest,
                          metrics.horizontalAdvance(model_->index(row, column).data().toString()) +
                              cellPadding);
    return std::clamp(widest, least, std::max(least, maximumStartingWidth));
}

void ResultGridView::applyHeader() {
    QHeaderView* header = horizontalHeader();
    int section = -1;
    if (input_.sortColumn) {
        for (int j = 0; j < input_.columns.size(); ++j) {
            if (input_.columns[j].name == *input_.sortColumn) {
                section = j;
                break;
            }
        }
    }
    const Qt::SortOrder order = input_.sortAscending ? Qt::AscendingOrder : Qt::DescendingOrder;
    if (header->sortIndicatorSection() != section || header->sortIndicatorOrder() != order) {
        const QSignalBlocker blocker(header);
        header->setSortIndicator(section, order);
        header->viewport()->update();
    }
}

QList<int> ResultGridView::selectedRowIndexes() const {
    QList<int> rows;
    if (!selectionModel())
        return rows;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        rows << index.row();
    std::sort(rows.begin(), rows.end());
    return rows;
}

void ResultGridView::showSelection(const QSet<int>& rows) {
    if (!selectionModel())
        return;
    const QList<int> shown = selectedRowIndexes();
    if (QSet<int>(shown.begin(), shown.end()) == rows)
        return;
    QItemSelection selection;
    const int columns = model_->columnCount();
    for (const int row : rows)
        if (row >= 0 && row < model_->rowCount() && columns > 0)
            selection.select(model_->index(row, 0), model_->index(row, columns - 1));
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

void ResultGridView::reportSelection() {
    const QList<int> rows = selectedRowIndexes();
    const QSet<int> selected(rows.begin(), rows.end());
    if (selected == lastNotifiedSelection_)
        return;
    lastNotifiedSelection_ = selected;
    if (input_.onSelectionChange)
        input_.onSelectionChange(selected);
}

void ResultGridView::showCurrentRow(int row) {
    if (!selectionModel())
        return;
    const QModelIndex current = currentIndex();
    if (row < 0 || row >= model_->rowCount() || model_->columnCount() == 0) {
        if (current.isValid())
            selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
        return;
    }
    if (current.row() == row)
        return;
    const int column = current.isValid() ? current.column() : std::max(lastClickedColumn_, 0);
    // Only the cursor moves: the selection is the host's, shown above.
    selectionModel()->setCurrentIndex(
        model_->index(row, std::min(column, model_->columnCount() - 1)),
        QItemSelectionModel::NoUpdate);
}

void ResultGridView::reportCurrentRow() {
    if (applyingInput_)
        return;
    const QModelIndex current = currentIndex();
    const int row = current.isValid() ? current.row() : -1;
    if (row == lastNotifiedCurrentRow_)
        return;
    lastNotifiedCurrentRow_ = row;
    if (input_.onCurrentRowChange)
        input_.onCurrentRowChange(row);
}

bool ResultGridView::canBeginEditing(int column, const QList<PGValue>& values) const {
    if (column < 0 || column >= values.size() || column >= input_.columns.size())
        return false;
    const CellEditorSpec* spec = specFor(column);
    if (spec && spec->editor.kind == CellEditorSpec::Editor::Kind::choices)
        return true;
    return GridCellPresentation::isInlineEditable(values[column]);
}

bool ResultGridView::beginEditingSelectedRow() {
    if (!input_.isEditable)
        return false;
    int row = -1;
    const QModelIndex current = currentIndex();
    if (current.isValid() && selectionModel()->isRowSelected(current.row(), {}))
        row = current.row();
    else if (const QList<int> rows = selectedRowIndexes(); !rows.isEmpty())
        row = rows.last();
    if (row < 0 || row >= input_.rows.size())
        return false;
    const QList<PGValue>& values = input_.rows[row].values;
    int column = lastClickedColumn_;
    if (!canBeginEditing(column, values)) {
        column = -1;
        for (int j = 0; j < values.size(); ++j) {
            if (canBeginEditing(j, values)) {
                column = j;
                break;
            }
        }
        if (column < 0)
            return false;
    }
    const CellEditorSpec* spec = specFor(column);
    if (spec && spec->editor.kind == CellEditorSpec::Editor::Kind::choices) {
        presentChoiceMenu(spec->editor.choices, spec->includesNull, row, column, values[column]);
        return true;
    }
    const QModelIndex index = model_->index(row, column);
    scrollTo(index);
    return edit(index, QAbstractItemView::AllEditTriggers, nullptr);
}

void ResultGridView::focusInEvent(QFocusEvent* event) {
    const QScopedValueRollback<bool> arriving(focusArriving_, true);
    QTableView::focusInEvent(event);
}

// Qt puts the cursor on the first cell when the focus arrives at a view without one (after a
// reset, or when the host took the cursor's row away): a host that holds the cursor places it.
QModelIndex ResultGridView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    if (focusArriving_ && input_.currentRow)
        return {};
    return QTableView::moveCursor(action, modifiers);
}

// An editor let go while its own commit ran (see GridCellDelegate::destroyEditor) has nothing
// left to commit or close when the rest of that commit reaches the view; Qt would stop there too,
// warning that the editor is not the view's. One let go as its record moved to another row hands
// a commit queued for it (a Return) to the editor opened there.
void ResultGridView::commitData(QWidget* editor) {
    editor = editorTakingOver(editor);
    if (!editor)
        return;
    const QPointer<QWidget> outer = std::exchange(committingEditor_, editor);
    QTableView::commitData(editor);
    committingEditor_ = outer;
}

void ResultGridView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    editor = editorTakingOver(editor);
    if (!editor)
        return;
    QTableView::closeEditor(editor, hint);
}

void ResultGridView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy) && state() != QAbstractItemView::EditingState) {
        // The selected rows whole, as the TSV copy writes them (the view's own copy would take
        // the shown text of one cell: cut, with line feeds as marks).
        QList<ResultRow> rows;
        for (const int row : selectedRowIndexes())
            if (row < input_.rows.size())
                rows << input_.rows[row];
        if (!rows.isEmpty())
            copyText(CopyRendering::tsv(input_.columns, rows, true));
        event->accept();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete: {
        const QList<int> rows = selectedRowIndexes();
        if (!rows.isEmpty() && input_.onDeleteRows) {
            input_.onDeleteRows(rows);
            event->accept();
            return;
        }
        break;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (state() == QAbstractItemView::EditingState)
            break;
        if (beginEditingSelectedRow()) {
            event->accept();
            return;
        }
        if (!input_.isEditable && !selectedRowIndexes().isEmpty() && input_.onReadOnlyEditAttempt) {
            input_.onReadOnlyEditAttempt();
            event->accept();
            return;
        }
        break;
    default:
        break;
    }
    QTableView::keyPressEvent(event);
}

void ResultGridView::mousePressEvent(QMouseEvent* event) {
    const int column = columnAt(event->position().toPoint().x());
    if (column >= 0)
        lastClickedColumn_ = column;
    QTableView::mousePressEvent(event);
}

void ResultGridView::mouseDoubleClickEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const int row = rowAt(pos.y());
    const int column = columnAt(pos.x());
    if (row < 0) {
        if (input_.isEditable && input_.onInsertBelow)
            input_.onInsertBelow();
        return;
    }
    if (column < 0)
        return;
    const PGValue* value = model_->valueAt(row, column);
    if (!value)
        return;
    const CellEditorSpec* spec = specFor(column);
    if (input_.isEditable && spec && spec->editor.kind == CellEditorSpec::Editor::Kind::choices) {
        presentChoiceMenu(spec->editor.choices, spec->includesNull, row, column, *value);
        return;
    }
    const bool inlineEditable = GridCellPresentation::isInlineEditable(*value);
    if (!input_.isEditable && input_.onReadOnlyEditAttempt && inlineEditable) {
        input_.onReadOnlyEditAttempt();
        return;
    }
    if (input_.isEditable && inlineEditable) {
        QTableView::mouseDoubleClickEvent(event); // opens the cell's editor
        return;
    }
    if (input_.onDoubleClickCell)
        input_.onDoubleClickCell(row, column);
}

void ResultGridView::presentChoiceMenu(const QStringList& values, bool includesNull, int row,
                                       int column, const PGValue& current) {
    if (row < 0 || row >= input_.rows.size())
        return;
    std::optional<QString> currentText;
    if (!current.isNull())
        currentText = current.toBool()
                          ? (*current.toBool() ? QStringLiteral("true") : QStringLiteral("false"))
                          : current.displayText();
    const QList<PGValue> rowValues = input_.rows[row].values;

    if (choiceMenu_)
        choiceMenu_->deleteLater();
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("choice-menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* checked = nullptr;
    for (const QString& choice : values) {
        QAction* action = menu->addAction(choice);
        action->setCheckable(true);
        action->setChecked(currentText == choice);
        if (action->isChecked() && !checked)
            checked = action;
        connect(action, &QAction::triggered, this, [this, row, column, choice, rowValues] {
            choicePicked(row, column, choice, rowValues);
        });
    }
    if (includesNull) {
        menu->addSeparator();
        QAction* action = menu->addAction(QStringLiteral("NULL"));
        action->setCheckable(true);
        action->setChecked(current.isNull());
        if (action->isChecked() && !checked)
            checked = action;
        connect(action, &QAction::triggered, this, [this, row, column, rowValues] {
            choicePicked(row, column, std::nullopt, rowValues);
        });
    }
    choiceMenu_ = menu;
    const QRect cell = visualRect(model_->index(row, column));
    menu->popup(viewport()->mapToGlobal(cell.topLeft()),
                checked ? checked
                        : (menu->actions().isEmpty() ? nullptr : menu->actions().first()));
}

void ResultGridView::choicePicked(int row, int column, const std::optional<QString>& value,
                                  const QList<PGValue>& rowValues) {
    // The rows may have been replaced while the menu was open: find the row the menu was for.
    int target = -1;
    if (row >= 0 && row < input_.rows.size() && input_.rows[row].values == rowValues) {
        target = row;
    } else {
        for (int i = 0; i < input_.rows.size(); ++i) {
            if (input_.rows[i].values == rowValues) {
                target = i;
                break;
            }
        }
    }
    if (target >= 0 && input_.onEdit)
        input_.onEdit(target, column, value);
}

// Context menu and copies.

void ResultGridView::buildMenu() {
    menu_ = new QMenu(this);
    menu_->setObjectName(QStringLiteral("result-grid-menu"));
    auto add = [this](const QString& title, auto slot) {
        QAction* action = menu_->addAction(title);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    add(QStringLiteral("Copy Cell"), [this] { copyCell(); });
    add(QStringLiteral("Copy Row(s) as TSV"), [this] { copyRows(copyTSV); });
    add(QStringLiteral("Copy Row(s) as CSV"), [this] { copyRows(copyCSV); });
    add(QStringLiteral("Copy Row(s) as JSON"), [this] { copyRows(copyJSON); });
    add(QStringLiteral("Copy Row(s) as SQL INSERT"), [this] { copyRows(copyInsert); });
    add(QStringLiteral("Copy Row(s) as SQL UPDATE"), [this] { copyRows(copyUpdate); });
    menu_->addSeparator();
    add(QStringLiteral("View Cell\u2026"), [this] {
        if (clickedRow_ >= 0 && clickedColumn_ >= 0 && input_.onDoubleClickCell)
            input_.onDoubleClickCell(clickedRow_, clickedColumn_);
    });
    setNullAction_ = add(QStringLiteral("Set to NULL"), [this] {
        if (input_.isEditable && clickedRow_ >= 0 && clickedColumn_ >= 0 && input_.onEdit)
            input_.onEdit(clickedRow_, clickedColumn_, std::nullopt);
    });
    menu_->addSeparator();
    similarAction_ = menu_->addAction(QStringLiteral("Find Similar Rows"));
    similarAction_->setVisible(false);
    connect(similarAction_, &QAction::triggered, this, [this] {
        const QList<int> rows = actionRows();
        const QVariant column = similarAction_->data();
        if (rows.isEmpty() || column.typeId() != QMetaType::QString || !input_.contextMenuActions ||
            !input_.contextMenuActions->onFindSimilarRows)
            return;
        input_.contextMenuActions->onFindSimilarRows(rows.first(), column.toString());
    });
    menu_->addSeparator();
    duplicateAction_ = add(QStringLiteral("Duplicate Row"), [this] {
        const QList<int> rows = actionRows();
        if (!rows.isEmpty() && input_.contextMenuActions &&
            input_.contextMenuActions->onDuplicateRow)
            input_.contextMenuActions->onDuplicateRow(rows.first());
    });
    deleteAction_ = add(QStringLiteral("Delete Row(s)\u2026"), [this] {
        const QList<int> rows = actionRows();
        if (!rows.isEmpty() && input_.onDeleteRows)
            input_.onDeleteRows(rows);
    });
}

bool ResultGridView::vectorValueExists(const QString& column) const {
    const QList<int> rows = actionRows();
    if (rows.isEmpty() || rows.first() >= input_.rows.size())
        return false;
    for (int j = 0; j < input_.columns.size(); ++j) {
        if (input_.columns[j].name == column) {
            const PGValue* value = model_->valueAt(rows.first(), j);
            return value && !value->isNull();
        }
    }
    return false;
}

void ResultGridView::updateMenu() {
    setNullAction_->setVisible(input_.isEditable);
    duplicateAction_->setVisible(input_.isEditable);
    deleteAction_->setVisible(input_.isEditable);

    if (QMenu* old = similarAction_->menu()) {
        similarAction_->setMenu(nullptr);
        old->deleteLater();
    }
    similarAction_->setData({});
    const auto& extras = input_.contextMenuActions;
    if (!extras || !extras->onFindSimilarRows || extras->vectorColumns.isEmpty()) {
        similarAction_->setVisible(false);
        return;
    }
    similarAction_->setVisible(true);
    if (extras->vectorColumns.size() == 1) {
        const QString column = extras->vectorColumns.first();
        similarAction_->setData(column);
        similarAction_->setEnabled(vectorValueExists(column));
        return;
    }
    similarAction_->setEnabled(true);
    auto* submenu = new QMenu(menu_);
    for (const QString& column : extras->vectorColumns) {
        QAction* item = submenu->addAction(column);
        item->setEnabled(vectorValueExists(column));
        connect(item, &QAction::triggered, this, [this, column] {
            const QList<int> rows = actionRows();
            if (!rows.isEmpty() && input_.contextMenuActions &&
                input_.contextMenuActions->onFindSimilarRows)
                input_.contextMenuActions->onFindSimilarRows(rows.first(), column);
        });
    }
    similarAction_->setMenu(submenu);
}

void ResultGridView::openContextMenu(const QPoint& pos, const QPoint& globalPos) {
    clickedRow_ = rowAt(pos.y());
    clickedColumn_ = columnAt(pos.x());
    updateMenu();
    menu_->popup(globalPos);
}

void ResultGridView::contextMenuEvent(QContextMenuEvent* event) {
    openContextMenu(event->pos(), event->globalPos());
    event->accept();
}

QList<int> ResultGridView::actionRows() const {
    const QList<int> selected = selectedRowIndexes();
    if (clickedRow_ < 0 || selected.contains(clickedRow_))
        return selected;
    return {clickedRow_};
}

QString ResultGridView::copyTableName() const {
    if (input_.contextMenuActions && input_.contextMenuActions->qualifiedTableName)
        return *input_.contextMenuActions->qualifiedTableName;
    return QStringLiteral("\"table\"");
}

void ResultGridView::copyText(const QString& text) {
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

void ResultGridView::copyCell() {
    const PGValue* value = model_->valueAt(clickedRow_, clickedColumn_);
    if (!value)
        return;
    copyText(value->displayText()); // the whole text: no cut, real line feeds, NULL as "NULL"
}

void ResultGridView::copyRows(int form) {
    QList<ResultRow> rows;
    for (int row : actionRows()) {
        if (row < input_.rows.size())
            rows << input_.rows[row];
    }
    if (rows.isEmpty())
        return;
    const QList<ResultColumn>& columns = input_.columns;
    switch (form) {
    case copyTSV:
        copyText(CopyRendering::tsv(columns, rows, true));
        break;
    case copyCSV:
        copyText(CopyRendering::csv(columns, rows, true));
        break;
    case copyJSON:
        copyText(CopyRendering::json(columns, rows));
        break;
    case copyInsert:
        copyText(CopyRendering::sqlInsert(copyTableName(), columns, rows,
                                          input_.contextMenuActions
                                              ? input_.contextMenuActions->insertRules
                                              : InsertColumnRules()));
        break;
    case copyUpdate: {
        const QStringList keys(input_.keyColumns.begin(), input_.keyColumns.end());
        copyText(
            CopyRendering::sqlUpdate(copyTableName(), columns, rows, keys).value_or(noKeyComment));
        break;
    }
    default:
        break;
    }
}

} // namespace vorn
