/*
 * Shows a StructureModel as widgets: a column table in the upper pane of a vertical splitter and,
 * in the lower pane, tabs for constraints, indexes, triggers, policies, tabs registered in the
 * workspace's extensions and a view's definition. Each changed() signal from the model runs
 * refresh(), which refills every table whole from the model's lists, sets the tab titles with
 * their counts, reconciles the registered tabs and adds or removes the definition tab. The four
 * record tabs keep indexes 0 to 3 because they are added first; registered tabs are inserted from
 * index 4, and the definition tab is appended after them. A busy bar sits over the tables while
 * the model loads, and showing the view with an empty, idle model calls the banner's load().
 */
#include "app/structure/StructureView.h"

#include "app/structure/StructureLoadBanner.h"
#include "app/structure/StructureModel.h"
#include "app/widgets/SymbolIcons.h"
#include "app/widgets/ViewStyle.h"
#include "app/workspace/WorkspaceModel.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QHeaderView>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace vorn {

namespace {

// Colour of the key mark on key columns, used both for the themed symbol and for the drawn
// fallback.
const QColor keyYellow{0xe0, 0xb0, 0x00};
// Foreground of the Method cell for the hnsw and ivfflat index methods.
const QColor pgvectorBlue{0x1e, 0x6f, 0xd9};

// The key mark: the theme's key symbol in yellow, or a key drawn here where the theme has none.
QIcon keyMark() {
    // A null pixmap means the theme has no such symbol, and the 14-pixel drawing below is used
    // instead.
    const QPixmap themed = symbolPixmap(QStringLiteral("key.fill"), 14, keyYellow);
    if (!themed.isNull())
        return QIcon(themed);
    // Fallback: a ring at the left, a shaft to the right edge and two teeth hanging from it, on a
    // transparent pixmap so the row's background shows through.
    QPixmap drawn(14, 14);
    drawn.fill(Qt::transparent);
    QPainter painter(&drawn);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(keyYellow, 2));
    painter.drawEllipse(QRectF(1.5, 4, 6, 6));
    painter.drawLine(QPointF(7.5, 7), QPointF(13, 7));
    painter.drawLine(QPointF(11, 7), QPointF(11, 10));
    painter.drawLine(QPointF(13, 7), QPointF(13, 10));
    return QIcon(drawn);
}

// The system's fixed-pitch font, used for type names, definitions and expressions.
QFont monospaced() {
    return QFontDatabase::systemFont(QFontDatabase::FixedFont);
}

// Secondary text colour, read from the default palette on each call rather than cached.
QColor dimmed() {
    return QPalette().color(QPalette::PlaceholderText);
}

// A null font keeps the table's font and an invalid colour sets no foreground, so callers pass
// only what differs from the table's defaults.
QTableWidgetItem* cell(const QString& text, const QFont* font = nullptr,
                       const QColor& color = QColor()) {
    auto* item = new QTableWidgetItem(text);
    item->setToolTip(text); // the whole text where the column cuts it
    if (font)
        item->setFont(*font);
    if (color.isValid())
        item->setForeground(color);
    return item;
}

// An absent text shows as an empty cell.
QString optionalText(const std::optional<QString>& text) {
    return text.value_or(QString());
}

// Keeps the rows in the list's order; the table is refilled whole on every change.
template <typename Record, typename Fill>
void fill(QTableWidget* table, const QList<Record>& records, Fill fillRow) {
    // setRowCount drops rows past the new count and adds empty ones, so a shorter list leaves no
    // stale rows; fillRow then sets every cell of every row.
    table->setRowCount(int(records.size()));
    for (int row = 0; row < records.size(); ++row)
        fillRow(row, records[row]);
}

} // namespace

StructureView::StructureView(StructureModel& model, QWidget* parent)
    : QWidget(parent), model_(&model) {
    setObjectName(QStringLiteral("structure-view"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The banner goes above everything; the area below takes all remaining height (stretch 1).
    banner_ = new StructureLoadBanner(model, this);
    layout->addWidget(banner_);

    auto* area = new QWidget(this);
    // The grid puts the splitter and the busy bar in the same cell, so the bar overlays the tables
    // instead of pushing them aside.
    auto* grid = new QGridLayout(area);
    grid->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(area, 1);

    auto* split = new QSplitter(Qt::Vertical, area);
    // Neither pane can be dragged shut.
    split->setChildrenCollapsible(false);
    columns_ = recordTable({tr("#"), tr("Column"), tr("Type"), tr("Nullable"),
                            tr("Default / Identity"), tr("Comment")},
                           split);
    columns_->setObjectName(QStringLiteral("structure-columns"));
    columns_->setMinimumHeight(160);
    // The position column stays 28 pixels; the other widths set here are starting widths that
    // fillColumns later fits to content.
    columns_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    columns_->horizontalHeader()->resizeSection(0, 28);
    columns_->horizontalHeader()->resizeSection(1, 180);
    columns_->horizontalHeader()->resizeSection(2, 160);
    columns_->horizontalHeader()->resizeSection(4, 240);
    split->addWidget(columns_);

    auto* lower = new QWidget(split);
    auto* lowerLayout = new QVBoxLayout(lower);
    lowerLayout->setContentsMargins(16, 8, 16, 8);
    tabs_ = new QTabWidget(lower);
    tabs_->setObjectName(QStringLiteral("structure-tabs"));
    tabs_->setMinimumHeight(120);
    lowerLayout->addWidget(tabs_);
    split->addWidget(lower);
    // Extra height is shared three to two between the column table and the tabs.
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);

    constraints_ = recordTable({tr("Name"), tr("Type"), tr("Definition"), tr("References")}, tabs_);
    constraints_->setObjectName(QStringLiteral("structure-constraints"));
    indexes_ =
        recordTable({tr("Name"), tr("Method"), tr("Unique"), tr("Size"), tr("Definition")}, tabs_);
    indexes_->setObjectName(QStringLiteral("structure-indexes"));
    triggers_ = recordTable({tr("Name"), tr("Enabled"), tr("Definition")}, tabs_);
    triggers_->setObjectName(QStringLiteral("structure-triggers"));
    policies_ =
        recordTable({tr("Name"), tr("Command"), tr("Roles"), tr("USING"), tr("WITH CHECK")}, tabs_);
    policies_->setObjectName(QStringLiteral("structure-policies"));
    // The record tabs start untitled; fillDetails sets each title with its count. Adding them
    // first fixes indexes 0 to 3, which fillDetails and updateRegisteredTabs rely on.
    for (QTableWidget* table : {constraints_, indexes_, triggers_, policies_})
        tabs_->addTab(table, QString());

    // Parented to the tab widget but hidden until updateDefinitionTab adds it as a tab, which
    // happens only while the model holds a view definition.
    definition_ = new QPlainTextEdit(tabs_);
    definition_->setObjectName(QStringLiteral("structure-definition"));
    definition_->setReadOnly(true);
    definition_->setFont(monospaced());
    definition_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    definition_->hide();

    grid->addWidget(split, 0, 0);
    // Over the tables, which stay visible with what the model holds.
    spinner_ = new QProgressBar(area);
    spinner_->setObjectName(QStringLiteral("structure-loading"));
    // A 0 to 0 range makes the bar an indeterminate busy indicator.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedWidth(120);
    grid->addWidget(spinner_, 0, 0, Qt::AlignCenter);

    connect(&model, &StructureModel::changed, this, &StructureView::refresh);
    // Filling once here shows whatever the model already holds before any changed() arrives.
    refresh();
}

QString StructureView::defaultOrIdentityText(const ColumnInfo& column) {
    // Identity is tested before generation. An identityKind of "a" gives ALWAYS and any other kind
    // gives BY DEFAULT; a column that is neither shows its default expression, or nothing without
    // one.
    if (column.isIdentity)
        return column.identityKind == QLatin1String("a")
                   ? QStringLiteral("GENERATED ALWAYS AS IDENTITY")
                   : QStringLiteral("GENERATED BY DEFAULT AS IDENTITY");
    if (column.isGenerated)
        return QStringLiteral("GENERATED (stored)");
    return column.defaultExpression.value_or(QString());
}

void StructureView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The selection normally loaded the model already; an empty one is read on every showing.
    if (model_ && model_->columns().isEmpty() && !model_->isLoading())
        banner_->load();
}

void StructureView::refresh() {
    // model_ is a QPointer, so once the model is destroyed refresh changes nothing and the last
    // contents stay.
    if (!model_)
        return;
    fillColumns();
    fillDetails();
    // raise() keeps the busy bar above the splitter that shares its grid cell.
    spinner_->setVisible(model_->isLoading());
    spinner_->raise();
}

void StructureView::fillColumns() {
    // A column whose name is among the row identity's key columns gets the key icon and an
    // accessible description.
    const QStringList keys = model_->rowIdentity().keyColumns();
    const QFont mono = monospaced();
    QFont medium = font();
    medium.setWeight(QFont::Medium);
    // The icon and fonts are built once per refill, not once per row.
    const QIcon key = keyMark();
    fill(columns_, model_->columns(), [&](int row, const ColumnInfo& c) {
        columns_->setItem(row, 0, cell(QString::number(c.position), nullptr, dimmed()));
        QTableWidgetItem* name = cell(c.name, &medium);
        if (keys.contains(c.name)) {
            name->setIcon(key);
            name->setData(Qt::AccessibleDescriptionRole, tr("key column"));
        }
        columns_->setItem(row, 1, name);
        columns_->setItem(row, 2, cell(c.typeName, &mono));
        columns_->setItem(
            row, 3, c.isNullable ? cell(tr("NULL"), nullptr, dimmed()) : cell(tr("NOT NULL")));
        const QString text = defaultOrIdentityText(c);
        // Identity and generated columns show in purple proportional text; a plain default
        // expression shows dimmed in monospace.
        columns_->setItem(row, 4,
                          c.isIdentity || c.isGenerated ? cell(text, nullptr, MarkColor::purple)
                                                        : cell(text, &mono, dimmed()));
        columns_->setItem(row, 5, cell(optionalText(c.comment), nullptr, dimmed()));
    });
    // Name, type, nullability and default as wide as their text up to a bound, never narrower
    // than they start; the comment takes what is left.
    const std::pair<int, int> starting[] = {{1, 180}, {2, 160}, {3, 0}, {4, 240}};
    // Each column is sized to its contents, then clamped between its starting width and 360. For
    // example, a name needing 420 pixels gets 360 and one needing 100 gets 180; Nullable, starting
    // at 0, keeps its content width up to 360. The max keeps the upper bound from falling below a
    // starting width above 360.
    for (const auto& [column, least] : starting) {
        columns_->resizeColumnToContents(column);
        columns_->setColumnWidth(
            column, std::clamp(columns_->columnWidth(column), least, std::max(least, 360)));
    }
}

void StructureView::fillDetails() {
    const QFont mono = monospaced();
    fill(constraints_, model_->constraints(), [&](int row, const ConstraintInfo& c) {
        constraints_->setItem(row, 0, cell(c.name));
        constraints_->setItem(row, 1, cell(label(c.kind)));
        constraints_->setItem(row, 2, cell(c.definition, &mono));
        constraints_->setItem(row, 3, cell(optionalText(c.referencedTable)));
    });
    fill(indexes_, model_->indexes(), [&](int row, const IndexInfo& i) {
        indexes_->setItem(row, 0, cell(i.name));
        // Only hnsw and ivfflat get the blue mark; any other method gets an invalid colour, which
        // sets no foreground.
        const bool vectorMethod =
            i.method == QLatin1String("hnsw") || i.method == QLatin1String("ivfflat");
        indexes_->setItem(row, 1, cell(i.method, nullptr, vectorMethod ? pgvectorBlue : QColor()));
        // A non-unique index leaves the cell empty rather than showing "no".
        indexes_->setItem(row, 2, cell(i.isUnique ? tr("yes") : QString()));
        indexes_->setItem(row, 3, cell(byteCountText(i.sizeBytes)));
        indexes_->setItem(row, 4, cell(i.definition, &mono));
    });
    fill(triggers_, model_->triggers(), [&](int row, const TriggerInfo& t) {
        triggers_->setItem(row, 0, cell(t.name));
        triggers_->setItem(row, 1, cell(t.isEnabled ? tr("yes") : tr("disabled")));
        triggers_->setItem(row, 2, cell(t.definition, &mono));
    });
    fill(policies_, model_->policies(), [&](int row, const PolicyInfo& p) {
        policies_->setItem(row, 0, cell(p.name));
        policies_->setItem(row, 1, cell(p.command));
        policies_->setItem(row, 2, cell(p.roles.join(QStringLiteral(", "))));
        policies_->setItem(row, 3, cell(optionalText(p.usingExpression), &mono));
        policies_->setItem(row, 4, cell(optionalText(p.checkExpression), &mono));
    });
    for (QTableWidget* table : {constraints_, indexes_, triggers_, policies_})
        fitRecordColumns(table);
    // Titles carry counts, for example "Constraints (3)"; the tabs are addressed by index because
    // the record tabs always sit at 0 to 3.
    tabs_->setTabText(0, tr("Constraints (%1)").arg(model_->constraints().size()));
    tabs_->setTabText(1, tr("Indexes (%1)").arg(model_->indexes().size()));
    tabs_->setTabText(2, tr("Triggers (%1)").arg(model_->triggers().size()));
    tabs_->setTabText(3, tr("Policies (%1)").arg(model_->policies().size()));
    updateRegisteredTabs();
    updateDefinitionTab();
}

QList<QWidget*> StructureView::registeredTabs() const {
    // A slot is null where make returned nothing or where the widget was deleted, since QPointer
    // clears itself; both are skipped.
    QList<QWidget*> shown;
    for (const QPointer<QWidget>& tab : registeredTabs_)
        if (tab)
            shown << tab;
    return shown;
}

void StructureView::updateRegisteredTabs() {
    const WorkspaceModel* workspace = model_->workspace();
    // Without a workspace the registered tabs stay as they are.
    if (!workspace)
        return;
    const QList<StructureTab>& registered = workspace->extensions().structureTabs;
    const RelationStructure structure = model_->relationStructure();
    // One slot per registration, matched by position in the extensions' list.
    registeredTabs_.resize(registered.size());
    // The next registered tab goes here; the index moves past each kept or newly made tab so they
    // stay in registration order ahead of the definition tab.
    int at = 4; // after the screen's own record tabs
    for (qsizetype i = 0; i < registered.size(); ++i) {
        QPointer<QWidget>& shown = registeredTabs_[i];
        // A shown tab is kept only when its registration has an update function that returns true
        // for the new structure; otherwise the old widget is removed and make is asked for a new
        // one.
        if (shown && registered[i].update && registered[i].update(shown, structure)) {
            ++at;
            continue;
        }
        if (shown) {
            tabs_->removeTab(tabs_->indexOf(shown));
            shown->deleteLater(); // hidden first: its work is cancelled
            shown->hide();
            shown = nullptr;
        }
        // make may return null, which leaves the slot null and shows no tab for this relation.
        if (QWidget* tab = registered[i].make(structure, tabs_)) {
            shown = tab;
            tabs_->insertTab(at++, tab, registered[i].title);
        }
    }
}

void StructureView::updateDefinitionTab() {
    const std::optional<QString>& text = model_->viewDefinition();
    const int index = tabs_->indexOf(definition_);
    // The tab shows only while the model has a view definition: without one it is removed, with
    // one it is added at the end.
    if (!text) {
        if (index >= 0)
            tabs_->removeTab(index);
        return;
    }
    // The text is replaced only when it differs, so a refresh with the same definition keeps the
    // reader's place and selection.
    if (definition_->toPlainText() != *text)
        definition_->setPlainText(*text);
    if (index < 0)
        tabs_->addTab(definition_, tr("Definition"));
}

} // namespace vorn
