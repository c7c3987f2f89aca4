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
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolTip>

#include <algorithm>

namespace vorn {

namespace {

constexpr int gridRowHeight = 20;
constexpr int minimumColumnWidth = 40;
const char* const editErrorProperty = "vornEditError";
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

} // namespace

// Edits one cell in a single-line field: filters keystrokes through the column's spec, judges the
// text when the edit ends, keeps the field open with a red border while the text is rejected, and
// hands an accepted value to the model, which passes it on to the host.
class GridCellDelegate : public QStyledItemDelegate {
public:
    explicit GridCellDelegate(ResultGridView* grid) : QStyledItemDelegate(grid), m_grid(grid) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                          const QModelIndex& index) const override {
        auto* field = new QLineEdit(parent);
        field->setObjectName(QStringLiteral("cell-editor"));
        field->setFrame(false);
        field->setFont(cellFont());
        const int column = index.column();
        field->setProperty("vornRow", index.row());
        field->setProperty("vornColumn", column);
        QPointer<ResultGridView> grid = m_grid;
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
        const PGValue* value = m_grid->model() ? valueFor(index) : nullptr;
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
        const QModelIndex index = m_grid->model()->index(field->property("vornRow").toInt(),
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
        auto* model = qobject_cast<ResultGridModel*>(m_grid->model());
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
        const CellEditorSpec* spec = m_grid->specFor(index.column());
        if (!spec)
            return {EditOutcome::Kind::commit, {}, text};
        const CellEditorSpec::Commit commit = spec->commitValue(text);
        if (!commit)
            return {EditOutcome::Kind::error, commit.error().message(), {}};
        return {EditOutcome::Kind::commit, {}, *commit};
    }

    static void showEditError(QLineEdit* field, const QString& message) {
        field->setProperty(editErrorProperty, message);
        field->setStyleSheet(
            QStringLiteral("QLineEdit { border: 2px solid #d70015; border-radius: 2px; }"));
        field->setToolTip(message);
        // Take the focus back with the rejected text selected, unless the error went meanwhile.
        QPointer<QLineEdit> guard = field;
        QTimer::singleShot(0, field, [guard] {
            if (!guard || guard->property(editErrorProperty).toString().isEmpty())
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

    ResultGridView* m_grid;
};

ResultGridView::ResultGridView(QWidget* parent)
    : QTableView(parent), m_model(new ResultGridModel(this)) {
    setObjectName(QStringLiteral("result-grid"));
    setModel(m_model);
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
        if (section >= 0 && section < m_input.columns.size() && m_input.onSortToggle)
            m_input.onSortToggle(m_input.columns[section].name);
    });
    // The header flips its indicator on a click; only the host's input decides what it shows.
    connect(header, &QHeaderView::sortIndicatorChanged, this, [this] { applyHeader(); });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { reportSelection(); });

    m_model->setEditableColumns([this](int column) {
        if (!m_input.isEditable || column >= m_input.columns.size())
            return false;
        const CellEditorSpec* spec = specFor(column);
        return !spec || spec->editor.kind != CellEditorSpec::Editor::Kind::choices;
    });
    m_model->setEditCallback([this](int row, int column, std::optional<QString> text) {
        if (m_input.onEdit)
            m_input.onEdit(row, column, std::move(text));
    });
    buildMenu();
}

ResultGridView::~ResultGridView() = default;

const CellEditorSpec* ResultGridView::specFor(int column) const {
    if (column < 0 || column >= m_input.editorSpecs.size())
        return nullptr;
    return &m_input.editorSpecs[column];
}

void ResultGridView::setInput(ResultGridInput input) {
    m_input = std::move(input);

    QStringList signature;
    signature.reserve(m_input.columns.size());
    for (const ResultColumn& column : m_input.columns)
        signature << column.name + QLatin1Char('|') + QString::number(column.typeOID);
    const bool rebuild = !m_hasSignature || signature != m_lastColumnSignature;

    m_model->setKeyColumns(m_input.keyColumns);
    if (rebuild) {
        m_hasSignature = true;
        m_lastColumnSignature = signature;
        m_lastClickedColumn = -1;
        m_model->resetColumns(m_input.columns, m_input.rows);
        QHeaderView* header = horizontalHeader();
        for (int j = 0; j < m_input.columns.size(); ++j) {
            // New columns stand in data order, whatever the user had moved before.
            if (const int visual = header->visualIndex(j); visual != j)
                header->moveSection(visual, j);
            header->resizeSection(j, contentWidth(j));
        }
    } else {
        // Rows beyond the new count leave the selection with their removal; the rest stay.
        m_model->updateRows(m_input.rows);
    }
    if (m_input.selectedRows)
        showSelection(*m_input.selectedRows);
    applyHeader();
    reportSelection();
}

int ResultGridView::contentWidth(int column) const {
    const int least = startingWidth(m_input.columns[column].kind);
    const QHeaderView* header = horizontalHeader();
    // The title with room for the sort indicator and the key mark.
    int widest = header->fontMetrics().horizontalAdvance(
                     m_model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString()) +
                 3 * cellPadding;
    const QFontMetrics metrics(font());
    const int rows = std::min(m_model->rowCount(), measuredRows);
    for (int row = 0; row < rows && widest < maximumStartingWidth; ++row)
        widest = std::max(widest,
                          metrics.horizontalAdvance(m_model->index(row, column).data().toString()) +
                              cellPadding);
    return std::clamp(widest, least, std::max(least, maximumStartingWidth));
}

void ResultGridView::applyHeader() {
    QHeaderView* header = horizontalHeader();
    int section = -1;
    if (m_input.sortColumn) {
        for (int j = 0; j < m_input.columns.size(); ++j) {
            if (m_input.columns[j].name == *m_input.sortColumn) {
                section = j;
                break;
            }
        }
    }
    const Qt::SortOrder order = m_input.sortAscending ? Qt::AscendingOrder : Qt::DescendingOrder;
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
    const int columns = m_model->columnCount();
    for (const int row : rows)
        if (row >= 0 && row < m_model->rowCount() && columns > 0)
            selection.select(m_model->index(row, 0), m_model->index(row, columns - 1));
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

void ResultGridView::reportSelection() {
    const QList<int> rows = selectedRowIndexes();
    const QSet<int> selected(rows.begin(), rows.end());
    if (selected == m_lastNotifiedSelection)
        return;
    m_lastNotifiedSelection = selected;
    if (m_input.onSelectionChange)
        m_input.onSelectionChange(selected);
}

bool ResultGridView::canBeginEditing(int column, const QList<PGValue>& values) const {
    if (column < 0 || column >= values.size() || column >= m_input.columns.size())
        return false;
    const CellEditorSpec* spec = specFor(column);
    if (spec && spec->editor.kind == CellEditorSpec::Editor::Kind::choices)
        return true;
    return GridCellPresentation::isInlineEditable(values[column]);
}

bool ResultGridView::beginEditingSelectedRow() {
    if (!m_input.isEditable)
        return false;
    int row = -1;
    const QModelIndex current = currentIndex();
    if (current.isValid() && selectionModel()->isRowSelected(current.row(), {}))
        row = current.row();
    else if (const QList<int> rows = selectedRowIndexes(); !rows.isEmpty())
        row = rows.last();
    if (row < 0 || row >= m_input.rows.size())
        return false;
    const QList<PGValue>& values = m_input.rows[row].values;
    int column = m_lastClickedColumn;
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
    const QModelIndex index = m_model->index(row, column);
    scrollTo(index);
    return edit(index, QAbstractItemView::AllEditTriggers, nullptr);
}

void ResultGridView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy) && state() != QAbstractItemView::EditingState) {
        // The selected rows whole, as the TSV copy writes them (the view's own copy would take
        // the shown text of one cell: cut, with line feeds as marks).
        QList<ResultRow> rows;
        for (const int row : selectedRowIndexes())
            if (row < m_input.rows.size())
                rows << m_input.rows[row];
        if (!rows.isEmpty())
            copyText(CopyRendering::tsv(m_input.columns, rows, true));
        event->accept();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete: {
        const QList<int> rows = selectedRowIndexes();
        if (!rows.isEmpty() && m_input.onDeleteRows) {
            m_input.onDeleteRows(rows);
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
        if (!m_input.isEditable && !selectedRowIndexes().isEmpty() &&
            m_input.onReadOnlyEditAttempt) {
            m_input.onReadOnlyEditAttempt();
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
        m_lastClickedColumn = column;
    QTableView::mousePressEvent(event);
}

void ResultGridView::mouseDoubleClickEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const int row = rowAt(pos.y());
    const int column = columnAt(pos.x());
    if (row < 0) {
        if (m_input.isEditable && m_input.onInsertBelow)
            m_input.onInsertBelow();
        return;
    }
    if (column < 0)
        return;
    const PGValue* value = m_model->valueAt(row, column);
    if (!value)
        return;
    const CellEditorSpec* spec = specFor(column);
    if (m_input.isEditable && spec && spec->editor.kind == CellEditorSpec::Editor::Kind::choices) {
        presentChoiceMenu(spec->editor.choices, spec->includesNull, row, column, *value);
        return;
    }
    const bool inlineEditable = GridCellPresentation::isInlineEditable(*value);
    if (!m_input.isEditable && m_input.onReadOnlyEditAttempt && inlineEditable) {
        m_input.onReadOnlyEditAttempt();
        return;
    }
    if (m_input.isEditable && inlineEditable) {
        QTableView::mouseDoubleClickEvent(event); // opens the cell's editor
        return;
    }
    if (m_input.onDoubleClickCell)
        m_input.onDoubleClickCell(row, column);
}

void ResultGridView::presentChoiceMenu(const QStringList& values, bool includesNull, int row,
                                       int column, const PGValue& current) {
    if (row < 0 || row >= m_input.rows.size())
        return;
    std::optional<QString> currentText;
    if (!current.isNull())
        currentText = current.toBool()
                          ? (*current.toBool() ? QStringLiteral("true") : QStringLiteral("false"))
                          : current.displayText();
    const QList<PGValue> rowValues = m_input.rows[row].values;

    if (m_choiceMenu)
        m_choiceMenu->deleteLater();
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
    m_choiceMenu = menu;
    const QRect cell = visualRect(m_model->index(row, column));
    menu->popup(viewport()->mapToGlobal(cell.topLeft()),
                checked ? checked
                        : (menu->actions().isEmpty() ? nullptr : menu->actions().first()));
}

void ResultGridView::choicePicked(int row, int column, const std::optional<QString>& value,
                                  const QList<PGValue>& rowValues) {
    // The rows may have been replaced while the menu was open: find the row the menu was for.
    int target = -1;
    if (row >= 0 && row < m_input.rows.size() && m_input.rows[row].values == rowValues) {
        target = row;
    } else {
        for (int i = 0; i < m_input.rows.size(); ++i) {
            if (m_input.rows[i].values == rowValues) {
                target = i;
                break;
            }
        }
    }
    if (target >= 0 && m_input.onEdit)
        m_input.onEdit(target, column, value);
}

// Context menu and copies.

void ResultGridView::buildMenu() {
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("result-grid-menu"));
    auto add = [this](const QString& title, auto slot) {
        QAction* action = m_menu->addAction(title);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    add(QStringLiteral("Copy Cell"), [this] { copyCell(); });
    add(QStringLiteral("Copy Row(s) as TSV"), [this] { copyRows(copyTSV); });
    add(QStringLiteral("Copy Row(s) as CSV"), [this] { copyRows(copyCSV); });
    add(QStringLiteral("Copy Row(s) as JSON"), [this] { copyRows(copyJSON); });
    add(QStringLiteral("Copy Row(s) as SQL INSERT"), [this] { copyRows(copyInsert); });
    add(QStringLiteral("Copy Row(s) as SQL UPDATE"), [this] { copyRows(copyUpdate); });
    m_menu->addSeparator();
    add(QStringLiteral("View Cell\u2026"), [this] {
        if (m_clickedRow >= 0 && m_clickedColumn >= 0 && m_input.onDoubleClickCell)
            m_input.onDoubleClickCell(m_clickedRow, m_clickedColumn);
    });
    m_setNullAction = add(QStringLiteral("Set to NULL"), [this] {
        if (m_input.isEditable && m_clickedRow >= 0 && m_clickedColumn >= 0 && m_input.onEdit)
            m_input.onEdit(m_clickedRow, m_clickedColumn, std::nullopt);
    });
    m_menu->addSeparator();
    m_similarAction = m_menu->addAction(QStringLiteral("Find Similar Rows"));
    m_similarAction->setVisible(false);
    connect(m_similarAction, &QAction::triggered, this, [this] {
        const QList<int> rows = actionRows();
        const QVariant column = m_similarAction->data();
        if (rows.isEmpty() || column.typeId() != QMetaType::QString ||
            !m_input.contextMenuActions || !m_input.contextMenuActions->onFindSimilarRows)
            return;
        m_input.contextMenuActions->onFindSimilarRows(rows.first(), column.toString());
    });
    m_menu->addSeparator();
    m_duplicateAction = add(QStringLiteral("Duplicate Row"), [this] {
        const QList<int> rows = actionRows();
        if (!rows.isEmpty() && m_input.contextMenuActions &&
            m_input.contextMenuActions->onDuplicateRow)
            m_input.contextMenuActions->onDuplicateRow(rows.first());
    });
    m_deleteAction = add(QStringLiteral("Delete Row(s)\u2026"), [this] {
        const QList<int> rows = actionRows();
        if (!rows.isEmpty() && m_input.onDeleteRows)
            m_input.onDeleteRows(rows);
    });
}

bool ResultGridView::vectorValueExists(const QString& column) const {
    const QList<int> rows = actionRows();
    if (rows.isEmpty() || rows.first() >= m_input.rows.size())
        return false;
    for (int j = 0; j < m_input.columns.size(); ++j) {
        if (m_input.columns[j].name == column) {
            const PGValue* value = m_model->valueAt(rows.first(), j);
            return value && !value->isNull();
        }
    }
    return false;
}

void ResultGridView::updateMenu() {
    m_setNullAction->setVisible(m_input.isEditable);
    m_duplicateAction->setVisible(m_input.isEditable);
    m_deleteAction->setVisible(m_input.isEditable);

    if (QMenu* old = m_similarAction->menu()) {
        m_similarAction->setMenu(nullptr);
        old->deleteLater();
    }
    m_similarAction->setData({});
    const auto& extras = m_input.contextMenuActions;
    if (!extras || !extras->onFindSimilarRows || extras->vectorColumns.isEmpty()) {
        m_similarAction->setVisible(false);
        return;
    }
    m_similarAction->setVisible(true);
    if (extras->vectorColumns.size() == 1) {
        const QString column = extras->vectorColumns.first();
        m_similarAction->setData(column);
        m_similarAction->setEnabled(vectorValueExists(column));
        return;
    }
    m_similarAction->setEnabled(true);
    auto* submenu = new QMenu(m_menu);
    for (const QString& column : extras->vectorColumns) {
        QAction* item = submenu->addAction(column);
        item->setEnabled(vectorValueExists(column));
        connect(item, &QAction::triggered, this, [this, column] {
            const QList<int> rows = actionRows();
            if (!rows.isEmpty() && m_input.contextMenuActions &&
                m_input.contextMenuActions->onFindSimilarRows)
                m_input.contextMenuActions->onFindSimilarRows(rows.first(), column);
        });
    }
    m_similarAction->setMenu(submenu);
}

void ResultGridView::openContextMenu(const QPoint& pos, const QPoint& globalPos) {
    m_clickedRow = rowAt(pos.y());
    m_clickedColumn = columnAt(pos.x());
    updateMenu();
    m_menu->popup(globalPos);
}

void ResultGridView::contextMenuEvent(QContextMenuEvent* event) {
    openContextMenu(event->pos(), event->globalPos());
    event->accept();
}

QList<int> ResultGridView::actionRows() const {
    const QList<int> selected = selectedRowIndexes();
    if (m_clickedRow < 0 || selected.contains(m_clickedRow))
        return selected;
    return {m_clickedRow};
}

QString ResultGridView::copyTableName() const {
    if (m_input.contextMenuActions && m_input.contextMenuActions->qualifiedTableName)
        return *m_input.contextMenuActions->qualifiedTableName;
    return QStringLiteral("\"table\"");
}

void ResultGridView::copyText(const QString& text) {
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

void ResultGridView::copyCell() {
    const PGValue* value = m_model->valueAt(m_clickedRow, m_clickedColumn);
    if (!value)
        return;
    copyText(value->displayText()); // the whole text: no cut, real line feeds, NULL as "NULL"
}

void ResultGridView::copyRows(int form) {
    QList<ResultRow> rows;
    for (int row : actionRows()) {
        if (row < m_input.rows.size())
            rows << m_input.rows[row];
    }
    if (rows.isEmpty())
        return;
    const QList<ResultColumn>& columns = m_input.columns;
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
                                          m_input.contextMenuActions
                                              ? m_input.contextMenuActions->insertRules
                                              : InsertColumnRules()));
        break;
    case copyUpdate: {
        const QStringList keys(m_input.keyColumns.begin(), m_input.keyColumns.end());
        copyText(
            CopyRendering::sqlUpdate(copyTableName(), columns, rows, keys).value_or(noKeyComment));
        break;
    }
    default:
        break;
    }
}

} // namespace vorn
