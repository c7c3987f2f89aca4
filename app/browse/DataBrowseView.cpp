#include "app/browse/DataBrowseView.h"

#include "app/browse/ImportSheet.h"
#include "app/widgets/ExportSheet.h"

#include "app/browse/EditPreviewSheet.h"
#include "app/browse/InsertRowSheet.h"
#include "app/widgets/CellViewerSheet.h"
#include "app/widgets/SymbolIcons.h"
#include "app/widgets/ViewStyle.h"
#include "app/workspace/AppSettings.h"
#include "core/SQLIdentifier.h"
#include "postgres/Introspector.h"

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

namespace vorn {

namespace {

const QList<qint64> pageSizes{100, 500, 1000, 5000};

// A borderless button showing a symbol; `text` shows where the icon theme has no such symbol.
QToolButton* symbolButton(const QString& symbol, const QString& objectName, QWidget* parent,
                          const QString& text = QString()) {
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setIcon(symbolIcon(symbol));
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    return button;
}

} // namespace

// MARK: - FilterRuleRow

FilterRuleRow::FilterRuleRow(DataBrowseModel& model, QUuid ruleID, QWidget* parent)
    : QWidget(parent), model_(&model), ruleID_(ruleID) {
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
    for (QWidget* widget :
         std::initializer_list<QWidget*>{column_, operator_, value_, apply, remove}) {
        widget->setAttribute(Qt::WA_MacSmallSize);
        layout->addWidget(widget);
    }
    layout->setStretchFactor(value_, 1);

    connect(column_, &QComboBox::activated, this, [this] { chooseColumn(column_->currentText()); });
    connect(operator_, &QComboBox::activated, this, [this] {
        if (auto op = filterOperatorFromLabel(operator_->currentText()))
            chooseOperator(*op);
    });
    connect(value_, &QLineEdit::textEdited, this,
            [this](const QString& text) { edit([&](FilterRule& rule) { rule.value = text; }); });
    connect(value_, &QLineEdit::returnPressed, this, &FilterRuleRow::applyRequested);
    connect(apply, &QToolButton::clicked, this, &FilterRuleRow::applyRequested);
    connect(remove, &QToolButton::clicked, this, [this] {
        if (!model_)
            return;
        QList<FilterRule> rules = model_->filterRules();
        rules.removeIf([&](const FilterRule& rule) { return rule.id == ruleID_; });
        model_->setFilterRules(std::move(rules));
    });
    refresh();
}

std::optional<FilterRule> FilterRuleRow::rule() const {
    if (!model_)
        return std::nullopt;
    for (const FilterRule& rule : model_->filterRules())
        if (rule.id == ruleID_)
            return rule;
    return std::nullopt;
}

void FilterRuleRow::edit(const std::function<void(FilterRule&)>& change) {
    if (!model_)
        return;
    QList<FilterRule> rules = model_->filterRules();
    for (FilterRule& rule : rules)
        if (rule.id == ruleID_)
            change(rule);
    model_->setFilterRules(std::move(rules));
}

void FilterRuleRow::chooseColumn(const QString& name) {
    if (!model_)
        return;
    const QList<ColumnInfo>& columns = model_->columns();
    const auto column = std::find_if(columns.begin(), columns.end(),
                                     [&](const ColumnInfo& info) { return info.name == name; });
    if (column == columns.end())
        return;
    std::optional<PGTypeKind> kind;
    for (const ResultColumn& result : model_->resultColumns())
        if (result.name == name)
            kind = result.kind;
    edit([&](FilterRule& rule) {
        rule.column = column->name;
        rule.columnType = column->typeName;
        if (kind)
            rule.columnKind = *kind;
        const QList<FilterOperator>& offered = operatorsFor(rule.columnKind);
        if (!offered.contains(rule.op))
            rule.op = offered.isEmpty() ? FilterOperator::equals : offered.first();
    });
}

void FilterRuleRow::chooseOperator(FilterOperator op) {
    edit([&](FilterRule& rule) { rule.op = op; });
}

void FilterRuleRow::refresh() {
    const std::optional<FilterRule> shown = rule();
    if (!shown || !model_)
        return;
    const QSignalBlocker blockColumn(column_);
    const QSignalBlocker blockOperator(operator_);
    QStringList names;
    for (const ColumnInfo& column : model_->columns())
        names << column.name;
    QStringList listed;
    for (int i = 0; i < column_->count(); ++i)
        listed << column_->itemText(i);
    if (listed != names) {
        column_->clear();
        column_->addItems(names);
    }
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
    value_->setVisible(needsValue(shown->op));
    if (value_->text() != shown->value)
        value_->setText(shown->value);
}

// MARK: - DataBrowseView

DataBrowseView::DataBrowseView(DataBrowseModel& model, QWidget* parent)
    : QWidget(parent), model_(&model) {
    setObjectName(QStringLiteral("data-screen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildFilterBar());
    layout->addWidget(horizontalDivider(this));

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

    connect(model_, &DataBrowseModel::changed, this, &DataBrowseView::modelChanged);
    modelChanged();
}

DataBrowseView::~DataBrowseView() = default;

QStringList DataBrowseView::vectorColumns(const QList<ColumnInfo>& columns) {
    QStringList names;
    for (const ColumnInfo& column : SimilarRowsModel::vectorColumns(columns))
        names << column.name;
    return names;
}

void DataBrowseView::findSimilarRows(int row, const QString& column) {
    if (!model_ || !model_->workspace() || row < 0 || row >= model_->rows().size())
        return;
    SimilarRowsModel::SourceValues values;
    const QList<ResultColumn>& columns = model_->resultColumns();
    const QList<PGValue>& cells = model_->rows()[row].values;
    for (int j = 0; j < columns.size() && j < cells.size(); ++j)
        values.insert(columns[j].name, cells[j].isNull()
                                           ? std::nullopt
                                           : std::optional<QString>(cells[j].displayText()));
    auto* similar = new SimilarRowsModel(model_->workspace(), model_->relation(), model_->columns(),
                                         model_->rowIdentity());
    auto* sheet = new SimilarRowsSheet(*similar, this);
    similar->setParent(sheet); // dismissing the sheet drops the walk
    present(sheet, similarRows_);
    sheet->startRun(std::move(values), column);
}

bool DataBrowseView::keylessExplanationApplies() const {
    if (!model_ || model_->isEditable() || model_->columns().isEmpty())
        return false;
    const RelationKind kind = model_->relation().kind;
    return kind == RelationKind::table || kind == RelationKind::partitionedTable;
}

QWidget* DataBrowseView::buildFilterBar() {
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("filter-bar"));
    auto* column = new QVBoxLayout(bar);
    column->setContentsMargins(16, 8, 16, 8);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;

    filtersEnabled_ = new QCheckBox(tr("Filter"), bar);
    filtersEnabled_->setObjectName(QStringLiteral("filter-enabled"));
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
    connect(rawWhere_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (model_)
            model_->setRawWhere(text);
    });
    connect(rawWhere_, &QLineEdit::returnPressed, this, &DataBrowseView::reload);
    row->addWidget(rawWhere_, 1);
    row->addStretch(0);

    vectorTools_ = new QToolButton(bar);
    vectorTools_->setObjectName(QStringLiteral("vector-tools"));
    vectorTools_->setText(tr("Vector"));
    vectorTools_->setIcon(symbolIcon(QStringLiteral("point.3.connected.trianglepath.dotted")));
    vectorTools_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    vectorTools_->setPopupMode(QToolButton::InstantPopup);
    vectorTools_->setMenu(new QMenu(vectorTools_));
    row->addWidget(vectorTools_);

    auto* refresh =
        new QPushButton(symbolIcon(QStringLiteral("arrow.clockwise")), tr("Refresh"), bar);
    refresh->setObjectName(QStringLiteral("data-refresh"));
    refresh->setAutoDefault(false);
    connect(refresh, &QPushButton::clicked, this, &DataBrowseView::reload);
    auto* reloadAction = new QAction(tr("Refresh"), this);
    reloadAction->setObjectName(QStringLiteral("data-refresh-shortcut"));
    reloadAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    reloadAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(reloadAction, &QAction::triggered, this, &DataBrowseView::reload);
    addAction(reloadAction);
    refresh->setToolTip(reloadAction->shortcut().toString(QKeySequence::NativeText));
    row->addWidget(refresh);
    column->addLayout(row);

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
        if (model_)
            model_->previousPage();
    });
    row->addWidget(previousButton_);
    range_ = new QLabel(bar);
    range_->setObjectName(QStringLiteral("page-range"));
    range_->setFont(captionFont(range_->font()));
    row->addWidget(range_);
    nextButton_ = symbolButton(QStringLiteral("chevron.right"), QStringLiteral("next-page"), bar);
    connect(nextButton_, &QToolButton::clicked, this, [this] {
        if (model_)
            model_->nextPage();
    });
    row->addWidget(nextButton_);

    pageSize_ = new QComboBox(bar);
    pageSize_->setObjectName(QStringLiteral("page-size"));
    pageSize_->setToolTip(tr("Page size"));
    pageSize_->setFixedWidth(80);
    for (qint64 size : pageSizes)
        pageSize_->addItem(QString::number(size), size);
    connect(pageSize_, &QComboBox::activated, this, [this] {
        if (!model_)
            return;
        model_->setPageSize(pageSize_->currentData().toLongLong());
        model_->loadFirstPage();
    });
    row->addWidget(pageSize_);

    auto* count = new QPushButton(tr("Count Rows"), bar);
    count->setObjectName(QStringLiteral("count-rows"));
    count->setAutoDefault(false);
    count->setToolTip(
        tr("Run SELECT count(*) with the current filter. May be slow on large tables."));
    connect(count, &QPushButton::clicked, this, [this] {
        if (model_)
            model_->requestExactCount();
    });
    row->addWidget(count);

    auto* transfer = symbolButton(QStringLiteral("square.and.arrow.up.on.square"),
                                  QStringLiteral("import-export-menu"), bar);
    transfer->setPopupMode(QToolButton::InstantPopup);
    transfer->setFixedWidth(50);
    auto* menu = new QMenu(transfer);
    QAction* exportAction = menu->addAction(tr("Export…"));
    exportAction->setObjectName(QStringLiteral("data-export"));
    connect(exportAction, &QAction::triggered, this, [this] {
        if (!model_)
            return;
        auto* sheet = new ExportSheet(*model_, this);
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

void DataBrowseView::modelChanged() {
    if (!model_)
        return;
    updateGrid();
    updateFilterBar();
    updatePaginationBar();
    updateErrorAlert();
}

void DataBrowseView::updateGrid() {
    DataBrowseModel& model = *model_;
    ResultGridInput input;
    input.columns = model.resultColumns();
    input.rows = model.rows();
    const QStringList keys = model.rowIdentity().keyColumns();
    input.keyColumns = QSet<QString>(keys.begin(), keys.end());
    input.isEditable = model.isEditable();
    input.editorSpecs = model.editorSpecs();
    if (!model.sort().isEmpty()) {
        input.sortColumn = model.sort().first().column;
        input.sortAscending = model.sort().first().ascending;
    }
    const ResultGridInput& shown = grid_->input();
    const bool same =
        shown.columns == input.columns && shown.rows == input.rows &&
        shown.keyColumns == input.keyColumns && shown.isEditable == input.isEditable &&
        shown.sortColumn == input.sortColumn && shown.sortAscending == input.sortAscending &&
        shown.editorSpecs.size() == input.editorSpecs.size() &&
        shown.contextMenuActions.has_value() &&
        shown.onDeleteRows.operator bool() == input.isEditable &&
        shown.onReadOnlyEditAttempt.operator bool() == keylessExplanationApplies();
    loading_->setVisible(model.isLoading());
    if (same)
        return; // a new input would rebuild the grid for a change it does not show

    QPointer<DataBrowseModel> weak = model_;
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
    input.onDoubleClickCell = [this](int row, int column) { openCellViewer(row, column); };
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
    if (keylessExplanationApplies())
        input.onReadOnlyEditAttempt = [this] { showReadOnlyExplanation(); };
    GridContextActions actions;
    actions.qualifiedTableName =
        SQLIdentifier::qualified(model.relation().schema, model.relation().name);
    actions.onDuplicateRow = [weak](int row) {
        if (weak)
            weak->duplicateRow(row);
    };
    actions.vectorColumns = vectorColumns(model.columns());
    actions.onFindSimilarRows = [this](int row, const QString& column) {
        findSimilarRows(row, column);
    };
    input.contextMenuActions = std::move(actions);
    grid_->setInput(std::move(input));
}

void DataBrowseView::updateFilterBar() {
    DataBrowseModel& model = *model_;
    {
        const QSignalBlocker blockFilters(filtersEnabled_);
        const QSignalBlocker blockRaw(rawWhereEnabled_);
        filtersEnabled_->setChecked(model.filtersEnabled());
        rawWhereEnabled_->setChecked(model.rawWhereEnabled());
    }
    rawWhere_->setVisible(model.rawWhereEnabled());
    if (rawWhere_->text() != model.rawWhere())
        rawWhere_->setText(model.rawWhere());

    QList<QUuid> ids;
    for (const FilterRule& rule : model.filterRules())
        ids << rule.id;
    QList<QUuid> shownIDs;
    for (const FilterRuleRow* row : std::as_const(ruleRows_))
        shownIDs << row->ruleID();
    if (ids != shownIDs) {
        // Later: a row's own remove button may be what brought us here.
        for (FilterRuleRow* row : std::as_const(ruleRows_)) {
            row->hide();
            row->deleteLater();
        }
        ruleRows_.clear();
        for (const QUuid& id : std::as_const(ids)) {
            auto* row = new FilterRuleRow(model, id, ruleArea_);
            connect(row, &FilterRuleRow::applyRequested, this, &DataBrowseView::reload);
            ruleLayout_->addWidget(row);
            ruleRows_ << row;
        }
    } else {
        for (FilterRuleRow* row : std::as_const(ruleRows_))
            row->refresh();
    }
    ruleArea_->setVisible(model.filtersEnabled() && !ruleRows_.isEmpty());

    if (vectorMenuColumns_ != model.columns()) {
        vectorMenuColumns_ = model.columns();
        QMenu* menu = vectorTools_->menu();
        menu->clear();
        const QStringList names = vectorColumns(model.columns());
        for (const ColumnInfo& column : model.columns()) {
            if (!names.contains(column.name))
                continue;
            const QString& name = column.name;
            connect(
                menu->addAction(tr("Recall lab — %1…").arg(name)), &QAction::triggered, this,
                [this, column] { tasks_.start(openVectorTool(column, VectorTool::recallLab)); });
            connect(menu->addAction(tr("Distance histogram — %1…").arg(name)), &QAction::triggered,
                    this, [this, column] {
                        tasks_.start(openVectorTool(column, VectorTool::histogram));
                    });
        }
        addSimilarRowsEntries(*menu);
    }
    for (QAction* entry : std::as_const(similarRowsEntries_))
        entry->setEnabled(!model.selectedRowIndices().isEmpty());
    vectorTools_->setVisible(!vectorColumns(model.columns()).isEmpty());
}

void DataBrowseView::addSimilarRowsEntries(QMenu& menu) {
    similarRowsEntries_.clear();
    const QStringList names = vectorColumns(model_->columns());
    if (names.isEmpty())
        return;
    menu.addSeparator();
    for (const QString& name : names) {
        QAction* entry = menu.addAction(tr("Find Similar Rows — %1…").arg(name));
        entry->setObjectName(QStringLiteral("vector-similar-rows"));
        entry->setToolTip(tr("The rows nearest to the first selected row"));
        connect(entry, &QAction::triggered, this, [this, name] {
            if (!model_ || model_->selectedRowIndices().isEmpty())
                return;
            findSimilarRows(*std::min_element(model_->selectedRowIndices().begin(),
                                              model_->selectedRowIndices().end()),
                            name);
        });
        similarRowsEntries_ << entry;
    }
}

void DataBrowseView::updatePaginationBar() {
    DataBrowseModel& model = *model_;
    const bool editable = model.isEditable();
    insertButton_->setEnabled(editable);
    importAction_->setEnabled(editable);
    insertButton_->setToolTip(editable ? tr("Insert row")
                                       : tr("Table has no stable key — read-only"));
    deleteButton_->setEnabled(editable && !model.selectedRowIndices().isEmpty());
    previousButton_->setEnabled(model.offset() != 0 && !model.isLoading());
    nextButton_->setEnabled(model.lastPageRowCount() >= model.pageSize() && !model.isLoading());
    range_->setText(
        QStringLiteral("%1–%2").arg(model.offset() + 1).arg(model.offset() + model.rows().size()));
    const QSignalBlocker block(pageSize_);
    pageSize_->setCurrentIndex(pageSize_->findData(model.pageSize()));
}

void DataBrowseView::updateErrorAlert() {
    const std::optional<QString>& error = model_->error();
    if (!error) {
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
    errorAlert_->setTextFormat(Qt::PlainText); // server messages quote the user's text
    errorAlert_->setAttribute(Qt::WA_DeleteOnClose);
    connect(errorAlert_, &QMessageBox::finished, this, [this] {
        if (model_)
            model_->setError(std::nullopt);
    });
    errorAlert_->open();
}

template <typename Sheet> void DataBrowseView::present(Sheet* sheet, QPointer<Sheet>& slot) {
    if (slot)
        slot->close();
    slot = sheet;
    // A closed sheet is gone for the screen at once, not when its deferred delete runs.
    connect(sheet, &QDialog::finished, this, [&slot, sheet] {
        if (slot == sheet)
            slot.clear();
    });
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
}

void DataBrowseView::requestEdit(const RowKeyValues& keySnapshot, int columnIndex,
                                 const std::optional<QString>& newText) {
    if (!model_)
        return;
    std::optional<PendingEdit> staged = model_->stageUpdate(keySnapshot, columnIndex, newText);
    if (!staged)
        return; // the reason is the model's error
    QPointer<DataBrowseModel> weak = model_;
    if (!AppSettings::showEditPreview()) {
        model_->commit(*staged);
        return;
    }
    PendingEdit edit = *staged;
    present(new EditPreviewSheet(
                *staged,
                [weak, edit] {
                    if (weak)
                        weak->commit(edit);
                },
                this),
            editPreview_);
}

void DataBrowseView::openCellViewer(int row, int column) {
    if (!model_ || row < 0 || column < 0)
        return;
    CellViewerContext context = CellViewerContext::fromModel(*model_, row, column);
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

QCoro::Task<void> DataBrowseView::openVectorTool(ColumnInfo column, VectorTool tool) {
    QPointer<DataBrowseView> self(this);
    QPointer<WorkspaceModel> workspace = model_ ? model_->workspace() : nullptr;
    if (!workspace || !workspace->session())
        co_return; // no workspace session: the tool does not open
    const std::shared_ptr<PostgresSession> session = workspace->session();
    const RelationInfo relation = model_->relation();
    const Introspector introspector(*session);
    auto indexes = co_await introspector.indexes(relation.oid);
    if (!self || !model_)
        co_return;
    if (!indexes) {
        model_->setError(WorkspaceModel::describe(indexes.error()));
        co_return;
    }
    QList<IndexInfo> found = std::move(indexes).value();
    switch (tool) {
    case VectorTool::recallLab:
        present(
            new RecallLabSheet(
                new RecallLabModel(workspace, relation, std::move(column), std::move(found)), this),
            recallLab_);
        break;
    case VectorTool::histogram:
        present(new DistanceHistogramSheet(new DistanceHistogramModel(workspace, relation,
                                                                      std::move(column),
                                                                      std::move(found)),
                                           this),
                histogram_);
        break;
    }
}

void DataBrowseView::openInsertSheet() {
    if (!model_ || !model_->isEditable())
        return;
    present(new InsertRowSheet(*model_, this), insertSheet_);
}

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
    model_->setFiltersEnabled(true);
}

void DataBrowseView::reload() {
    if (model_)
        model_->loadFirstPage();
}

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
    QPushButton* remove = box->addButton(tr("Delete"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("delete-confirm"));
    box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<DataBrowseModel> weak = model_;
    connect(remove, &QPushButton::clicked, this, [weak, keySnapshots] {
        if (weak)
            weak->deleteRows(keySnapshots);
    });
    box->open();
}

void DataBrowseView::showImportSheet() {
    if (!model_ || !model_->isEditable())
        return;
    // The sheet closes itself; a run it started goes on with the workspace.
    auto* sheet = new ImportSheet(*model_, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

} // namespace vorn
