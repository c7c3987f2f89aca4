/*
 * Shows one relation's page of rows from a DataBrowseModel and turns user actions into model
 * calls. A filter bar (enable toggle, per-rule rows, raw WHERE text, extension tool menus,
 * refresh) sits above a grid with a busy indicator, and a pagination bar (insert, delete, paging,
 * page size, exact count, import and export) sits below it. Each model change signal runs
 * modelChanged, which pushes model state into the grid, both bars and the error alert. Widgets
 * write back only through model setters, and signal blockers keep those pushes from echoing back.
 * FilterRuleRow edits one rule by its ID inside the model's rule list, and sheets and alerts are
 * held in members so at most one of each kind is open.
 */
#include "app/browse/DataBrowseView.h"

#include "app/browse/ImportSheet.h"
#include "app/browse/TableExport.h"
#include "app/widgets/ExportSheet.h"

#include "app/browse/EditPreviewSheet.h"
#include "app/browse/InsertRowSheet.h"
#include "app/widgets/CellViewerSheet.h"
#include "app/widgets/SheetKeyGuard.h"
#include "app/widgets/SymbolIcons.h"
#include "app/widgets/ViewStyle.h"
#include "app/workspace/AppSettings.h"
#include "core/SQLIdentifier.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace vorn {

namespace {

// Page sizes offered in the combo box, stored as item data; updatePaginationBar selects by data,
// so a model page size outside this list leaves the combo with no selection (findData gives -1).
const QList<qint64> pageSizes{100, 500, 1000, 5000};

// A borderless button showing a symbol; `text` shows where the icon theme has no such symbol.
QToolButton* symbolButton(const QString& symbol, const QString& objectName, QWidget* parent,
                          const QString& text = QString()) {
    // The button belongs to the given parent; with the default empty text only the icon shows.
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setIcon(symbolIcon(symbol));
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    return button;
}

// The cell at (row, column) of the model's page; out-of-range indexes give NULL and no spec.
CellViewerContext cellViewerContext(DataBrowseModel& model, int rowIndex, int columnIndex) {
    // Each call makes a fresh ID, so two viewers opened on the same cell still get distinct
    // contexts.
    CellViewerContext context;
    context.id = QUuid::createUuid();
    // isEditable is asked later, so it holds a guarded pointer and answers false once the model
    // has been destroyed.
    context.isEditable = [weak = QPointer<DataBrowseModel>(&model)] {
        return weak && weak->isEditable();
    };
    context.columnIndex = columnIndex;
    // The key snapshot is taken now, so an edit saved from the viewer is addressed by key values,
    // not by row index.
    context.keySnapshot = model.keySnapshot(rowIndex);
    // Only upper bounds are checked because openCellViewer already rejects negative indexes;
    // column 7 on a five-value row leaves the value at its default.
    if (rowIndex < model.rows().size() && columnIndex < model.rows()[rowIndex].values.size())
        context.value = model.rows()[rowIndex].values[columnIndex];
    if (columnIndex < model.editorSpecs().size())
        context.spec = model.editorSpecs()[columnIndex];
    if (columnIndex < model.resultColumns().size())
        context.column = model.resultColumns()[columnIndex];
    return context;
}

} // namespace

// ---- FilterRuleRow ----

FilterRuleRow::FilterRuleRow(DataBrowseModel& model, QUuid ruleID, QWidget* parent)
    : QWidget(parent), model_(&model), ruleID_(ruleID) {
    // The row stores only the rule's ID and reads the rule from the model each time, so rule
    // changes from elsewhere show up on the next refresh.
    setObjectName(QStringLiteral("filter-rule"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    column_ = new QComboBox(this);
    column_->setObjectName(QStringLiteral("filter-column"));
    column_->setFixedWidth(160);
    operator_ = new QComboBox(this);
    operator_->setObjectName(QStringLiteral("filter-operator"));
    operator_->setFixedWidth(170);
    value_ = new QLineEdit(this);
    value_->setObjectName(QStringLiteral("filter-value"));
    value_->setPlaceholderText(tr("value"));
    auto* apply = symbolButton(QStringLiteral("return"), QStringLiteral("filter-apply"), this);
    apply->setToolTip(tr("Apply filters"));
    auto* remove =
        symbolButton(QStringLiteral("xmark.circle.fill"), QStringLiteral("filter-remove"), this);
    // The five controls are added in this order and get the small-size attribute; only the value
    // field stretches.
    for (QWidget* widget :
         std::initializer_list<QWidget*>{column_, operator_, value_, apply, remove}) {
        widget->setAttribute(Qt::WA_MacSmallSize);
        layout->addWidget(widget);
    }
    layout->setStretchFactor(value_, 1);

    // activated fires only for user choices, so refresh setting the index never writes back to the
    // model.
    connect(column_, &QComboBox::activated, this, [this] { chooseColumn(column_->currentText()); });
    connect(operator_, &QComboBox::activated, this, [this] {
        // A label that maps to no operator is ignored.
        if (auto op = filterOperatorFromLabel(operator_->currentText()))
            chooseOperator(*op);
    });
    // textEdited, unlike textChanged, is not emitted by setText in refresh; each keystroke
    // rewrites the rule's value in the model's list.
    connect(value_, &QLineEdit::textEdited, this,
            [this](const QString& text) { edit([&](FilterRule& rule) { rule.value = text; }); });
    // Return and the apply button ask the view to reload; edits on their own only change the
    // stored rules.
    connect(value_, &QLineEdit::returnPressed, this, &FilterRuleRow::applyRequested);
    connect(apply, &QToolButton::clicked, this, &FilterRuleRow::applyRequested);
    // Removal filters this ID out of a copy of the list and sets it back; the view then sees
    // different IDs and rebuilds every rule row, this one included.
    connect(remove, &QToolButton::clicked, this, [this] {
        if (!model_)
            return;
        QList<FilterRule> rules = model_->filterRules();
        rules.removeIf([&](const FilterRule& rule) { return rule.id == ruleID_; });
        model_->setFilterRules(std::move(rules));
    });
    refresh();
}

// Linear search by ID; nullopt when the model is gone or the rule has been removed.
std::optional<FilterRule> FilterRuleRow::rule() const {
    if (!model_)
        return std::nullopt;
    for (const FilterRule& rule : model_->filterRules())
        if (rule.id == ruleID_)
            return rule;
    return std::nullopt;
}

// Copy, change, replace: change runs on every rule with this ID, and the whole list is set back
// even when none matched.
void FilterRuleRow::edit(const std::function<void(FilterRule&)>& change) {
    if (!model_)
        return;
    QList<FilterRule> rules = model_->filterRules();
    for (FilterRule& rule : rules)
        if (rule.id == ruleID_)
            change(rule);
    model_->setFilterRules(std::move(rules));
}

// A name not among the model's columns changes nothing.
void FilterRuleRow::chooseColumn(const QString& name) {
    if (!model_)
        return;
    const QList<ColumnInfo>& columns = model_->columns();
    const auto column = std::find_if(columns.begin(), columns.end(),
                                     [&](const ColumnInfo& info) { return info.name == name; });
    if (column == columns.end())
        return;
    // The kind comes from the result columns, and the last match wins; with no match the rule
    // keeps its previous kind.
    std::optional<PGTypeKind> kind;
    for (const ResultColumn& result : model_->resultColumns())
        if (result.name == name)
            kind = result.kind;
    edit([&](FilterRule& rule) {
        rule.column = column->name;
        rule.columnType = column->typeName;
        if (kind)
            rule.columnKind = *kind;
        // If the rule's operator is not offered for the new kind, it falls back to the first
        // offered operator, or to equals when the list is empty.
        const QList<FilterOperator>& offered = operatorsFor(rule.columnKind);
        if (!offered.contains(rule.op))
            rule.op = offered.isEmpty() ? FilterOperator::equals : offered.first();
    });
}

void FilterRuleRow::chooseOperator(FilterOperator op) {
    edit([&](FilterRule& rule) { rule.op = op; });
}

// Brings both combos and the value field in line with the model's copy of the rule; does nothing
// when the rule or model is gone.
void FilterRuleRow::refresh() {
    const std::optional<FilterRule> shown = rule();
    if (!shown || !model_)
        return;
    // The blockers stop clear, addItems and setCurrentIndex from emitting signals while the lists
    // are rebuilt.
    const QSignalBlocker blockColumn(column_);
    const QSignalBlocker blockOperator(operator_);
    QStringList names;
    for (const ColumnInfo& column : model_->columns())
        names << column.name;
    QStringList listed;
    for (int i = 0; i < column_->count(); ++i)
        listed << column_->itemText(i);
    // The list is replaced only when its items differ from the model's columns, so most refreshes
    // leave the combo untouched.
    if (listed != names) {
        column_->clear();
        column_->addItems(names);
    }
    // A column missing from the list gives index -1, which leaves the combo empty.
    column_->setCurrentIndex(names.indexOf(shown->column));

    QStringList labels;
    for (FilterOperator op : operatorsFor(shown->columnKind))
        labels << label(op);
    QStringList offered;
    for (int i = 0; i < operator_->count(); ++i)
        offered << operator_->itemText(i);
    if (offered != labels) {
        operator_->clear();
        operator_->addItems(labels);
    }
    operator_->setCurrentIndex(labels.indexOf(label(shown->op)));
    // Operators that take no value hide the field, but the rule keeps its text.
    value_->setVisible(needsValue(shown->op));
    // setText only on a difference, so text the user just typed, which already matches the model,
    // keeps its cursor.
    if (value_->text() != shown->value)
        value_->setText(shown->value);
}

// ---- DataBrowseView ----

// The screen as the tools registered into it see it.
class DataBrowseView::ToolContext final : public DataScreenContext {
public:
    // Holds a reference to the view, which owns it through toolContext_; every accessor checks
    // model_ and returns an empty value when the model is gone.
    explicit ToolContext(DataBrowseView& view) : view_(view) {}

    WorkspaceModel* workspace() const override {
        return view_.model_ ? view_.model_->workspace() : nullptr;
    }
    RelationInfo relation() const override {
        return view_.model_ ? view_.model_->relation() : RelationInfo();
    }
    QList<ColumnInfo> columns() const override {
        return view_.model_ ? view_.model_->columns() : QList<ColumnInfo>();
    }
    RowIdentity rowIdentity() const override {
        return view_.model_ ? view_.model_->rowIdentity() : RowIdentity();
    }
    // Maps column name to display text for one page row, with NULL cells as nullopt; an
    // out-of-range row gives an empty hash, and columns pair with cells by position up to the
    // shorter list.
    QHash<QString, std::optional<QString>> rowValues(int row) const override {
        QHash<QString, std::optional<QString>> values;
        if (!view_.model_ || row < 0 || row >= view_.model_->rows().size())
            return values;
        const QList<ResultColumn>& columns = view_.model_->resultColumns();
        const QList<PGValue>& cells = view_.model_->rows()[row].values;
        for (int j = 0; j < columns.size() && j < cells.size(); ++j)
            values.insert(columns[j].name, cells[j].isNull()
                                               ? std::nullopt
                                               : std::optional<QString>(cells[j].displayText()));
        return values;
    }
    int rowCount() const override { return view_.model_ ? int(view_.model_->rows().size()) : 0; }
    // The selection is a set, so it is sorted for tools: {7, 2, 4} becomes [2, 4, 7].
    QList<int> selectedRows() const override {
        if (!view_.model_)
            return {};
        QList<int> rows(view_.model_->selectedRowIndices().begin(),
                        view_.model_->selectedRowIndices().end());
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    void showError(const QString& text) override {
        if (view_.model_)
            view_.model_->setError(text);
    }
    QWidget* widget() override { return &view_; }
    // Tool tasks run under the view's tasks_, like the view's own loads.
    void keepTask(QCoro::Task<void> task) override { view_.tasks_.start(std::move(task)); }
    // Tool sheets go through presentToolSheet, which keeps one open sheet per class.
    void present(QDialog* sheet) override { view_.presentToolSheet(sheet); }

private:
    DataBrowseView& view_;
};

// Widgets are built first; then the change signal is connected and modelChanged runs once, so the
// first frame already shows the model's state.
DataBrowseView::DataBrowseView(DataBrowseModel& model, QWidget* parent)
    : QWidget(parent), model_(&model), toolContext_(std::make_unique<ToolContext>(*this)) {
    setObjectName(QStringLiteral("data-screen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildFilterBar());
    layout->addWidget(horizontalDivider(this));

    // The grid and the progress bar share cell (0, 0), so the busy bar is drawn centred over the
    // grid.
    auto* gridArea = new QWidget(this);
    auto* stack = new QGridLayout(gridArea);
    stack->setContentsMargins(0, 0, 0, 0);
    grid_ = new ResultGridView(gridArea);
    grid_->setObjectName(QStringLiteral("data-grid"));
    stack->addWidget(grid_, 0, 0);
    loading_ = new QProgressBar(gridArea);
    loading_->setObjectName(QStringLiteral("data-loading"));
    loading_->setRange(0, 0); // busy
    loading_->setTextVisible(false);
    loading_->setFixedWidth(120);
    stack->addWidget(loading_, 0, 0, Qt::AlignCenter);
    layout->addWidget(gridArea, 1);

    layout->addWidget(horizontalDivider(this));
    layout->addWidget(buildPaginationBar());

    // Every model change goes through modelChanged, the single refresh point for all widgets.
    connect(model_, &DataBrowseModel::changed, this, &DataBrowseView::modelChanged);
    modelChanged();
}

DataBrowseView::~DataBrowseView() {
    // Hiding the closing screen takes the focus from an open cell editor, which would commit
    // its text through this view once its members are gone.
    grid_->discardEdit();
}

// Lookup by class name; null when no sheet of that class is open.
QDialog* DataBrowseView::toolSheet(const QByteArray& className) const {
    return toolSheets_.value(className);
}

// Sheets are keyed by meta-object class name, so a second sheet of the same class closes the first
// one.
void DataBrowseView::presentToolSheet(QDialog* sheet) {
    const QByteArray key(sheet->metaObject()->className());
    if (QDialog* open = toolSheets_.value(key))
        open->close();
    toolSheets_.insert(key, sheet);
    // A closed sheet is gone for the screen at once, not when its deferred delete runs.
    connect(sheet, &QDialog::finished, this, [this, key, sheet] {
        // The entry is removed only if it still holds this sheet, so a finished sheet never drops
        // a newer one stored under the same key.
        if (toolSheets_.value(key) == sheet)
            toolSheets_.remove(key);
    });
    // Qt deletes the sheet on close; the map keeps a plain pointer only until finished.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
}

// True only for a non-editable table or partitioned table whose columns are loaded; other relation
// kinds are read-only with no explanation.
bool DataBrowseView::keylessExplanationApplies() const {
    if (!model_ || model_->isEditable() || model_->columns().isEmpty())
        return false;
    const RelationKind kind = model_->relation().kind;
    return kind == RelationKind::table || kind == RelationKind::partitionedTable;
}

// Builds the widgets and stores them in members; their values are filled later by updateFilterBar.
QWidget* DataBrowseView::buildFilterBar() {
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("filter-bar"));
    auto* column = new QVBoxLayout(bar);
    column->setContentsMargins(16, 8, 16, 8);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;

    filtersEnabled_ = new QCheckBox(tr("Filter"), bar);
    filtersEnabled_->setObjectName(QStringLiteral("filter-enabled"));
    // The toggle writes straight to the model, whose change comes back through modelChanged.
    connect(filtersEnabled_, &QCheckBox::toggled, this, [this](bool on) {
        if (model_)
            model_->setFiltersEnabled(on);
    });
    row->addWidget(filtersEnabled_);

    auto* add = symbolButton(QStringLiteral("plus.circle"), QStringLiteral("filter-add"), bar,
                             QStringLiteral("+"));
    add->setToolTip(tr("Add filter rule"));
    connect(add, &QToolButton::clicked, this, &DataBrowseView::addFilterRule);
    row->addWidget(add);

    rawWhereEnabled_ = new QCheckBox(tr("Raw WHERE"), bar);
    rawWhereEnabled_->setObjectName(QStringLiteral("raw-where-enabled"));
    rawWhereEnabled_->setToolTip(
        tr("Advanced: write the WHERE clause yourself. Runs exactly as typed."));
    connect(rawWhereEnabled_, &QCheckBox::toggled, this, [this](bool on) {
        if (model_)
            model_->setRawWhereEnabled(on);
    });
    row->addWidget(rawWhereEnabled_);

    rawWhere_ = new QLineEdit(bar);
    rawWhere_->setObjectName(QStringLiteral("raw-where"));
    rawWhere_->setPlaceholderText(tr("WHERE …"));
    rawWhere_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setTextColor(rawWhere_, MarkColor::orange);
    // Each edit is stored in the model, but the query runs only on Return or Refresh.
    connect(rawWhere_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (model_)
            model_->setRawWhere(text);
    });
    connect(rawWhere_, &QLineEdit::returnPressed, this, &DataBrowseView::reload);
    row->addWidget(rawWhere_, 1);
    row->addStretch(0);

    const WorkspaceModel* workspace = model_ ? model_->workspace() : nullptr;
    if (workspace) {
        // One drop-down button per extension tool menu, in order; the menus start empty and
        // updateToolMenus fills them, pairing menus with toolButtons_ by index.
        for (const DataToolMenu& tools : workspace->extensions().dataToolMenus) {
            auto* button = new QToolButton(bar);
            button->setObjectName(tools.objectName);
            button->setText(tools.title);
            button->setIcon(symbolIcon(tools.symbol));
            button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            button->setPopupMode(QToolButton::InstantPopup);
            button->setMenu(new QMenu(button));
            row->addWidget(button);
            toolButtons_ << button;
        }
    }

    auto* refresh =
        new QPushButton(symbolIcon(QStringLiteral("arrow.clockwise")), tr("Refresh"), bar);
    refresh->setObjectName(QStringLiteral("data-refresh"));
    refresh->setAutoDefault(false);
    connect(refresh, &QPushButton::clicked, this, &DataBrowseView::reload);
    // The shortcut lives on an action added to the view with WidgetWithChildrenShortcut context,
    // so it fires only while focus is inside this screen.
    auto* reloadAction = new QAction(tr("Refresh"), this);
    reloadAction->setObjectName(QStringLiteral("data-refresh-shortcut"));
    reloadAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    reloadAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(reloadAction, &QAction::triggered, this, &DataBrowseView::reload);
    addAction(reloadAction);
    // The tooltip shows the shortcut in the platform's native notation.
    refresh->setToolTip(reloadAction->shortcut().toString(QKeySequence::NativeText));
    row->addWidget(refresh);
    column->addLayout(row);

    // updateFilterBar adds the rule rows to this area.
    ruleArea_ = new QWidget(bar);
    ruleLayout_ = new QVBoxLayout(ruleArea_);
    ruleLayout_->setContentsMargins(0, 0, 0, 0);
    ruleLayout_->setSpacing(4);
    column->addWidget(ruleArea_);
    return bar;
}

QWidget* DataBrowseView::buildPaginationBar() {
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("pagination-bar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(8);

    insertButton_ = symbolButton(QStringLiteral("plus"), QStringLiteral("insert-row"), bar,
                                 QStringLiteral("+"));
    connect(insertButton_, &QToolButton::clicked, this, &DataBrowseView::openInsertSheet);
    row->addWidget(insertButton_);
    deleteButton_ = symbolButton(QStringLiteral("minus"), QStringLiteral("delete-rows"), bar,
                                 QStringLiteral("\u2212"));
    // Deletion uses key snapshots of the selected rows in page order; if the model gives no
    // snapshots, no confirmation opens.
    connect(deleteButton_, &QToolButton::clicked, this, [this] {
        if (!model_)
            return;
        QList<int> rows = model_->selectedRowIndices().values();
        std::sort(rows.begin(), rows.end());
        QList<RowKeyValues> snapshots = model_->keySnapshots(rows);
        if (!snapshots.isEmpty())
            confirmDelete(std::move(snapshots));
    });
    row->addWidget(deleteButton_);
    row->addStretch(1);

    previousButton_ =
        symbolButton(QStringLiteral("chevron.left"), QStringLiteral("prev-page"), bar);
    connect(previousButton_, &QToolButton::clicked, this, [this] {
        // Page loads are model tasks kept running under tasks_.
        if (model_)
            tasks_.start(model_->previousPage());
    });
    row->addWidget(previousButton_);
    range_ = new QLabel(bar);
    range_->setObjectName(QStringLiteral("page-range"));
    range_->setFont(captionFont(range_->font()));
    row->addWidget(range_);
    nextButton_ = symbolButton(QStringLiteral("chevron.right"), QStringLiteral("next-page"), bar);
    connect(nextButton_, &QToolButton::clicked, this, [this] {
        if (model_)
            tasks_.start(model_->nextPage());
    });
    row->addWidget(nextButton_);

    pageSize_ = new QComboBox(bar);
    pageSize_->setObjectName(QStringLiteral("page-size"));
    pageSize_->setToolTip(tr("Page size"));
    pageSize_->setFixedWidth(80);
    for (qint64 size : pageSizes)
        pageSize_->addItem(QString::number(size), size);
    // A new page size always restarts from the first page.
    connect(pageSize_, &QComboBox::activated, this, [this] {
        if (!model_)
            return;
        model_->setPageSize(pageSize_->currentData().toLongLong());
        tasks_.start(model_->loadFirstPage());
    });
    row->addWidget(pageSize_);

    auto* count = new QPushButton(tr("Count Rows"), bar);
    count->setObjectName(QStringLiteral("count-rows"));
    count->setAutoDefault(false);
    count->setToolTip(
        tr("Run SELECT count(*) with the current filter. May be slow on large tables."));
    connect(count, &QPushButton::clicked, this, [this] {
        if (model_)
            tasks_.start(model_->requestExactCount());
    });
    row->addWidget(count);

    auto* transfer = symbolButton(QStringLiteral("square.and.arrow.up.on.square"),
                                  QStringLiteral("import-export-menu"), bar);
    transfer->setPopupMode(QToolButton::InstantPopup);
    transfer->setFixedWidth(50);
    auto* menu = new QMenu(transfer);
    QAction* exportAction = menu->addAction(tr("Export…"));
    exportAction->setObjectName(QStringLiteral("data-export"));
    // The export sheet is not tracked in a member; it deletes itself when closed.
    connect(exportAction, &QAction::triggered, this, [this] {
        if (!model_)
            return;
        auto* sheet = new ExportSheet(std::make_shared<TableExport>(*model_), this);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
    });
    importAction_ = menu->addAction(tr("Import CSV…"));
    importAction_->setObjectName(QStringLiteral("data-import"));
    importAction_->setEnabled(false); // until a row identity makes the table editable
    connect(importAction_, &QAction::triggered, this, &DataBrowseView::showImportSheet);
    transfer->setMenu(menu);
    row->addWidget(transfer);
    return bar;
}

// The four updates read model_ directly, so this null check covers all of them.
void DataBrowseView::modelChanged() {
    if (!model_)
        return;
    updateGrid();
    updateFilterBar();
    updatePaginationBar();
    updateErrorAlert();
}

// Builds a grid input from model state and hands it to the grid only when something visible
// differs.
void DataBrowseView::updateGrid() {
    DataBrowseModel& model = *model_;
    ResultGridInput input;
    input.columns = model.resultColumns();
    input.rows = model.rows();
    const QStringList keys = model.rowIdentity().keyColumns();
    input.keyColumns = QSet<QString>(keys.begin(), keys.end());
    input.isEditable = model.isEditable();
    input.editorSpecs = model.editorSpecs();
    input.selectedRows = model.selectedRowIndices();
    input.currentRow = model.currentRow();
    // Only the first sort key is shown in the grid header.
    if (!model.sort().isEmpty()) {
        input.sortColumn = model.sort().first().column;
        input.sortAscending = model.sort().first().ascending;
    }
    const ResultGridInput& shown = grid_->input();
    const QList<int> selected = grid_->selectedRowIndexes();
    const QSet<int> shownSelection(selected.begin(), selected.end());
    // Callbacks cannot be compared, so only whether each optional one is set is checked against
    // what this call would set, and editor specs are compared by count. Selection and current row
    // are checked against the grid's live state, so when the model echoes back a selection the
    // user just made, the grid is not rebuilt.
    const bool same =
        shown.columns == input.columns && shown.rows == input.rows &&
        shown.keyColumns == input.keyColumns && shown.isEditable == input.isEditable &&
        shown.sortColumn == input.sortColumn && shown.sortAscending == input.sortAscending &&
        shown.editorSpecs.size() == input.editorSpecs.size() &&
        shown.contextMenuActions.has_value() &&
        shown.onDeleteRows.operator bool() == input.isEditable &&
        shown.onReadOnlyEditAttempt.operator bool() == keylessExplanationApplies() &&
        shownSelection == model.selectedRowIndices() &&
        grid_->currentIndex().row() == model.currentRow();
    // The busy bar is updated even when the input is unchanged, because loading state is not part
    // of the comparison.
    loading_->setVisible(model.isLoading());
    if (same)
        return; // a new input would rebuild the grid for a change it does not show

    // Callbacks that only call into the model hold a guarded pointer, so calls after the model is
    // destroyed are dropped.
    QPointer<DataBrowseModel> weak = model_;
    // Edits are addressed by the row's key snapshot; a row without one ignores the edit.
    input.onEdit = [this](int row, int column, std::optional<QString> text) {
        if (!model_)
            return;
        if (const std::optional<RowKeyValues> key = model_->keySnapshot(row))
            requestEdit(*key, column, text);
    };
    input.onSortToggle = [weak](const QString& column) {
        if (weak)
            weak->toggleSort(column);
    };
    input.onSelectionChange = [weak](const QSet<int>& rows) {
        if (weak)
            weak->setSelectedRowIndices(rows);
    };
    input.onCurrentRowChange = [weak](int row) {
        if (weak)
            weak->setCurrentRow(row);
    };
    input.onDoubleClickCell = [this](int row, int column) { openCellViewer(row, column); };
    // Delete and insert-below are set only for editable data, which is why the comparison checks
    // onDeleteRows against isEditable.
    if (input.isEditable) {
        input.onDeleteRows = [this](const QList<int>& rows) {
            if (!model_)
                return;
            QList<RowKeyValues> snapshots = model_->keySnapshots(rows);
            if (!snapshots.isEmpty())
                confirmDelete(std::move(snapshots));
        };
        input.onInsertBelow = [this] { openInsertSheet(); };
    }
    // Read-only tables with columns explain themselves on an edit attempt instead of refusing
    // without a word.
    if (keylessExplanationApplies())
        input.onReadOnlyEditAttempt = [this] { showReadOnlyExplanation(); };
    GridContextActions actions;
    actions.qualifiedTableName =
        SQLIdentifier::qualified(model.relation().schema, model.relation().name);
    actions.insertRules = InsertColumnRules::of(model.columns());
    actions.onDuplicateRow = [weak](int row) {
        if (weak)
            weak->duplicateRow(row);
    };
    // The grid offers one per-column row action: the first registered.
    const WorkspaceModel* workspace = model.workspace();
    // Any further registered row actions are ignored by the grid.
    if (workspace && !workspace->extensions().dataRowActions.isEmpty()) {
        const DataRowAction& action = workspace->extensions().dataRowActions.first();
        actions.vectorColumns = action.columns(model.columns());
        // The row is checked against the current page when the action runs, since the page may
        // have changed after the menu was built.
        actions.onFindSimilarRows = [this, run = action.run](int row, const QString& column) {
            if (model_ && row >= 0 && row < model_->rows().size())
                run(*toolContext_, row, column);
        };
    }
    // Setting this makes contextMenuActions present, which the comparison requires; without it
    // every update would look different.
    input.contextMenuActions = std::move(actions);
    grid_->setInput(std::move(input));
}

// The blockers keep setChecked from calling the model setters connected to toggled.
void DataBrowseView::updateFilterBar() {
    DataBrowseModel& model = *model_;
    {
        const QSignalBlocker blockFilters(filtersEnabled_);
        const QSignalBlocker blockRaw(rawWhereEnabled_);
        filtersEnabled_->setChecked(model.filtersEnabled());
        rawWhereEnabled_->setChecked(model.rawWhereEnabled());
    }
    rawWhere_->setVisible(model.rawWhereEnabled());
    // setText only on a difference, so text being typed, which already matches the model, is left
    // alone.
    if (rawWhere_->text() != model.rawWhere())
        rawWhere_->setText(model.rawWhere());

    QList<QUuid> ids;
    for (const FilterRule& rule : model.filterRules())
        ids << rule.id;
    QList<QUuid> shownIDs;
    for (const FilterRuleRow* row : std::as_const(ruleRows_))
        shownIDs << row->ruleID();
    // Rows are rebuilt when the ID list differs in content or order; otherwise each row refreshes
    // in place.
    if (ids != shownIDs) {
        // Later: a row's own remove button may be what brought us here.
        for (FilterRuleRow* row : std::as_const(ruleRows_)) {
            // Hiding removes the row from view at once, while deletion waits for the event loop.
            row->hide();
            row->deleteLater();
        }
        ruleRows_.clear();
        for (const QUuid& id : std::as_const(ids)) {
            // Each new row reads its rule from the model in its constructor, and its apply request
            // reloads the page.
            auto* row = new FilterRuleRow(model, id, ruleArea_);
            connect(row, &FilterRuleRow::applyRequested, this, &DataBrowseView::reload);
            ruleLayout_->addWidget(row);
            ruleRows_ << row;
        }
    } else {
        for (FilterRuleRow* row : std::as_const(ruleRows_))
            row->refresh();
    }
    // Rules stay in the model while filtering is off; only their area is hidden.
    ruleArea_->setVisible(model.filtersEnabled() && !ruleRows_.isEmpty());

    updateToolMenus();
}

// Menus are rebuilt only when a workspace exists and the columns differ from the ones they were
// built for, and rowToolEntries_ is refilled then; enabled states are updated on every call.
void DataBrowseView::updateToolMenus() {
    DataBrowseModel& model = *model_;
    const WorkspaceModel* workspace = model.workspace();
    if (workspace && toolMenuColumns_ != model.columns()) {
        toolMenuColumns_ = model.columns();
        rowToolEntries_.clear();
        const QList<DataToolMenu>& menus = workspace->extensions().dataToolMenus;
        for (qsizetype i = 0; i < menus.size() && i < toolButtons_.size(); ++i) {
            QMenu* menu = toolButtons_[i]->menu();
            menu->clear();
            bool empty = true;
            // Entries come in groups: empty groups are skipped and a separator goes between
            // non-empty ones, so [a], [], [b, c] gives a, separator, b, c.
            for (const QList<DataToolEntry>& group : menus[i].entries(model.columns())) {
                if (group.isEmpty())
                    continue;
                if (!empty)
                    menu->addSeparator();
                empty = false;
                for (const DataToolEntry& entry : group) {
                    QAction* action = menu->addAction(entry.title);
                    action->setObjectName(entry.objectName);
                    action->setToolTip(entry.toolTip);
                    // Entries get the tool context when triggered, so they read the model's state
                    // at that moment, not at build time.
                    connect(action, &QAction::triggered, this, [this, open = entry.open] {
                        if (model_)
                            open(*toolContext_);
                    });
                    if (entry.needsSelectedRow)
                        rowToolEntries_ << action;
                }
            }
            // A button with no entries for the current columns is hidden.
            toolButtons_[i]->setVisible(!empty);
        }
    }
    // Entries that need a row are enabled only while at least one row is selected.
    for (QAction* entry : std::as_const(rowToolEntries_))
        entry->setEnabled(!model.selectedRowIndices().isEmpty());
}

// Insert and import follow editability, and delete also needs a selection; Previous needs a
// nonzero offset and Next needs hasNextPage, and both are off while loading.
void DataBrowseView::updatePaginationBar() {
    DataBrowseModel& model = *model_;
    const bool editable = model.isEditable();
    insertButton_->setEnabled(editable);
    importAction_->setEnabled(editable);
    insertButton_->setToolTip(editable ? tr("Insert row")
                                       : tr("Table has no stable key — read-only"));
    deleteButton_->setEnabled(editable && !model.selectedRowIndices().isEmpty());
    previousButton_->setEnabled(model.offset() != 0 && !model.isLoading());
    nextButton_->setEnabled(model.hasNextPage() && !model.isLoading());
    range_->setText(model.pageRange());
    // The blocker keeps the index change from emitting the combo's signals.
    const QSignalBlocker block(pageSize_);
    pageSize_->setCurrentIndex(pageSize_->findData(model.pageSize()));
}

// Keeps at most one alert: a cleared error closes it, a new error while it is open replaces its
// text, and otherwise a new alert opens.
void DataBrowseView::updateErrorAlert() {
    const std::optional<QString>& error = model_->error();
    if (!error) {
        // done finishes the alert, and its finished handler also clears the model's error.
        if (errorAlert_)
            errorAlert_->done(QMessageBox::Ok);
        return;
    }
    if (errorAlert_) {
        errorAlert_->setText(*error);
        return;
    }
    errorAlert_ =
        new QMessageBox(QMessageBox::Warning, tr("Data Error"), *error, QMessageBox::Ok, this);
    errorAlert_->setObjectName(QStringLiteral("data-error-alert"));
    // Closing the alert clears the model's error, which sends another change through modelChanged.
    errorAlert_->setTextFormat(Qt::PlainText); // server messages quote the user's text
    errorAlert_->setAttribute(Qt::WA_DeleteOnClose);
    connect(errorAlert_, &QMessageBox::finished, this, [this] {
        if (model_)
            model_->setError(std::nullopt);
    });
    errorAlert_->open();
}

// Shares one slot per sheet kind: the slot's previous sheet is closed first. The slot is captured
// by reference, so it must be a member of this view, as every caller passes.
template <typename Sheet> void DataBrowseView::present(Sheet* sheet, QPointer<Sheet>& slot) {
    if (slot)
        slot->close();
    slot = sheet;
    // A closed sheet is gone for the screen at once, not when its deferred delete runs.
    connect(sheet, &QDialog::finished, this, [this, &slot, sheet] {
        // The slot is cleared only if it still holds this sheet, so a finishing old sheet leaves a
        // newer one in place.
        if (slot == sheet)
            slot.clear();
        // A second quick Return meant for the sheet must not edit the selected row.
        SheetKeyGuard::arm(*window());
    });
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
}

// The model stages the change first and gives nullopt when it refuses. With previews off the
// commit starts at once; otherwise the preview sheet commits a copy of the staged edit when
// confirmed.
void DataBrowseView::requestEdit(const RowKeyValues& keySnapshot, int columnIndex,
                                 const std::optional<QString>& newText) {
    if (!model_)
        return;
    std::optional<PendingEdit> staged = model_->stageUpdate(keySnapshot, columnIndex, newText);
    if (!staged)
        return; // the reason is the model's error
    QPointer<DataBrowseModel> weak = model_;
    if (!AppSettings::showEditPreview()) {
        tasks_.start(model_->commit(*staged));
        return;
    }
    // The copy lives in the callback, so the edit outlives this call while the sheet is open.
    PendingEdit edit = *staged;
    present(new EditPreviewSheet(
                *staged,
                [this, weak, edit] {
                    if (weak)
                        tasks_.start(weak->commit(edit));
                },
                this),
            editPreview_);
}

// Key and column are read before the context is moved into the sheet; a viewer with no key
// snapshot cannot save an edit.
void DataBrowseView::openCellViewer(int row, int column) {
    if (!model_ || row < 0 || column < 0)
        return;
    CellViewerContext context = cellViewerContext(*model_, row, column);
    const std::optional<RowKeyValues> key = context.keySnapshot;
    const int columnIndex = context.columnIndex;
    present(new CellViewerSheet(
                std::move(context),
                [this, key, columnIndex](std::optional<QString> text) {
                    if (key)
                        requestEdit(*key, columnIndex, text);
                },
                this),
            cellViewer_);
}

// The insert sheet opens only while the data is editable and works on the model itself.
void DataBrowseView::openInsertSheet() {
    if (!model_ || !model_->isEditable())
        return;
    present(new InsertRowSheet(*model_, this), insertSheet_);
}

// A new rule takes the first column and the first operator for its kind; with no columns it gets
// an empty column, type "text" and the text kind.
void DataBrowseView::addFilterRule() {
    if (!model_)
        return;
    FilterRule rule;
    rule.id = QUuid::createUuid();
    const QList<ColumnInfo>& columns = model_->columns();
    rule.column = columns.isEmpty() ? QString() : columns.first().name;
    rule.columnType = columns.isEmpty() ? QStringLiteral("text") : columns.first().typeName;
    rule.columnKind =
        model_->resultColumns().isEmpty() ? PGTypeKind::text : model_->resultColumns().first().kind;
    const QList<FilterOperator>& offered = operatorsFor(rule.columnKind);
    rule.op = offered.isEmpty() ? FilterOperator::equals : offered.first();
    QList<FilterRule> rules = model_->filterRules();
    rules << rule;
    model_->setFilterRules(std::move(rules));
    // Adding a rule turns filtering on, but the query reruns only on apply or refresh.
    model_->setFiltersEnabled(true);
}

void DataBrowseView::reload() {
    if (model_)
        tasks_.start(model_->loadFirstPage());
}

// At most one explanation is open; further edit attempts while it shows do nothing.
void DataBrowseView::showReadOnlyExplanation() {
    if (readOnlyAlert_)
        return;
    readOnlyAlert_ = new QMessageBox(
        QMessageBox::Information, tr("This table is read-only"),
        tr("No primary key or suitable unique index — VornDB only edits rows it can identify "
           "uniquely."),
        QMessageBox::Ok, this);
    readOnlyAlert_->setObjectName(QStringLiteral("read-only-alert"));
    readOnlyAlert_->setAttribute(Qt::WA_DeleteOnClose);
    readOnlyAlert_->open();
}

// Any open confirmation is replaced; three snapshots give the title and main text "Delete 3
// row(s)?".
void DataBrowseView::confirmDelete(QList<RowKeyValues> keySnapshots) {
    if (deleteConfirmation_)
        deleteConfirmation_->close();
    deleteConfirmation_ = new QMessageBox(
        QMessageBox::Warning, tr("Delete %1 row(s)?").arg(keySnapshots.size()),
        tr("This runs DELETE statements inside a transaction and cannot be undone after commit."),
        QMessageBox::NoButton, this);
    QMessageBox* box = deleteConfirmation_;
    box->setObjectName(QStringLiteral("delete-confirmation"));
    box->setText(box->windowTitle());
    box->setInformativeText(
        tr("This runs DELETE statements inside a transaction and cannot be undone after commit."));
    // A narrow box gets its title cut in the title bar ("Delete…row(s)?"): widen it so the
    // title fits beside the window buttons.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addItem(
            new QSpacerItem(box->fontMetrics().horizontalAdvance(box->windowTitle()) + 240, 0,
                            QSizePolicy::Minimum, QSizePolicy::Fixed),
            grid->rowCount(), 0, 1, grid->columnCount());
    // Only this button starts the deletion; Cancel is the default, so Return dismisses the box.
    QPushButton* remove = box->addButton(tr("Delete"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("delete-confirm"));
    box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<DataBrowseModel> weak = model_;
    // Snapshots are captured by value, so the rows deleted are the ones confirmed, whatever the
    // selection is by then.
    connect(remove, &QPushButton::clicked, this, [this, weak, keySnapshots] {
        if (weak)
            tasks_.start(weak->deleteRows(keySnapshots));
    });
    box->open();
}

// The import sheet is not tracked in a member and opens only while the data is editable.
void DataBrowseView::showImportSheet() {
    if (!model_ || !model_->isEditable())
        return;
    // The sheet closes itself; a run it started goes on with the workspace.
    auto* sheet = new ImportSheet(*model_, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

} // namespace vorn
