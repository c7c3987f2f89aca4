/*
 * Builds the workspace sidebar: a header with the database switcher and the options menu, a filter
 * field, and a tree of schema folders (or flat relation rows) followed by a Server section. The
 * tree is rebuilt whole from the workspace model on each catalogChanged. Expansion and selection
 * are mirrored from the model, and the user's edits are written back to it. The updating_ flag
 * marks changes the view makes itself, so the tree's own signals do not echo them back. Relation
 * rows hold an index into shownRelations_, which is refilled with each rebuild.
 */
#include "app/workspace/SidebarView.h"

#include "app/widgets/SymbolIcons.h"
#include "app/workspace/AppModel.h"
#include "app/workspace/AppSettings.h"
#include "app/workspace/WorkspaceModel.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QSettings>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <memory>
#include <qcoro/qcorotask.h>

namespace vorn {

namespace {

// Maps a relation kind to a symbol name for symbolIcon; the final return covers a value outside
// the enum.
QString kindSymbol(RelationKind kind) {
    switch (kind) {
    case RelationKind::table:
        return QStringLiteral("tablecells");
    case RelationKind::partitionedTable:
        return QStringLiteral("tablecells.badge.ellipsis");
    case RelationKind::view:
        return QStringLiteral("eye");
    case RelationKind::materializedView:
        return QStringLiteral("eye.fill");
    case RelationKind::foreignTable:
        return QStringLiteral("network");
    case RelationKind::sequence:
        return QStringLiteral("number.circle");
    }
    return QStringLiteral("tablecells");
}

// Draws the row-level-security mark right after a relation's name.
class RelationRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Paints the row as usual, then places the lock mark 8 px after the text, clamped so it ends
    // at the text area's right edge. E.g. text area from 30 to 200, 100 px of text, font height
    // 18: size 16, x = min(138, 184) = 138.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        if (!index.data(SidebarView::rowLevelSecurityRole).toBool())
            return;
        QStyleOptionViewItem item = option;
        initStyleOption(&item, index);
        const QWidget* widget = item.widget;
        const QStyle* style = widget ? widget->style() : QApplication::style();
        const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget);
        const int size = item.fontMetrics.height() - 2;
        const int x = std::min(text.left() + item.fontMetrics.horizontalAdvance(item.text) + 8,
                               text.right() - size);
        const QPixmap lock = symbolPixmap(QStringLiteral("lock.shield"), size, MarkColor::orange);
        painter->drawPixmap(x, text.center().y() - size / 2, lock);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // Room around the text, so descenders and underscores are never cut.
        size.setHeight(std::max(size.height(), option.fontMetrics.height() + 8));
        // Flagged rows are widened by one font height plus 8, room for the mark, which is two
        // pixels less than the font height, and its gap.
        if (index.data(SidebarView::rowLevelSecurityRole).toBool())
            size.rwidth() += option.fontMetrics.height() + 8;
        return size;
    }
};

// Folder and section titles are not selectable; pressing one (or arrowing onto it) leaves the
// selection where it is instead of emptying it.
class SidebarList : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override {
        if (index.isValid() && !(index.flags() & Qt::ItemIsSelectable))
            return QItemSelectionModel::NoUpdate;
        return QTreeWidget::selectionCommand(index, event);
    }
};

// Section titles are enabled but not selectable, bold at 85% of the font size and in the
// placeholder colour; their row kind keeps them out of selection and expansion handling.
QTreeWidgetItem* sectionRow(const QString& title) {
    auto* item = new QTreeWidgetItem(QStringList{title});
    item->setFlags(Qt::ItemIsEnabled);
    item->setData(0, SidebarView::rowKindRole, int(SidebarView::RowKind::section));
    QFont font = item->font(0);
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 0.85);
    item->setFont(0, font);
    item->setForeground(0, QApplication::palette().brush(QPalette::PlaceholderText));
    return item;
}

// A flat button that opens its menu at once, without the arrow Qt draws for one.
void makeMenuButton(QToolButton* button) {
    button->setPopupMode(QToolButton::InstantPopup);
    button->setAutoRaise(true);
    button->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
}

// Every row built here stores its kind in column 0 under rowKindRole; this reads it back.
SidebarView::RowKind rowKind(const QTreeWidgetItem* item) {
    return SidebarView::RowKind(item->data(0, SidebarView::rowKindRole).toInt());
}

} // namespace

// Builds the header, filter and list from top to bottom, then connects to the workspace's signals
// and rebuilds once, so the list shows what is already loaded.
SidebarView::SidebarView(WorkspaceModel& workspace, QWidget* parent)
    : QWidget(parent), workspace_(&workspace) {
    setObjectName(QStringLiteral("sidebar-view"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The database switcher and the options menu.
    auto* header = new QWidget(this);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(10, 6, 6, 6);
    headerLayout->setSpacing(6);
    auto* cylinder = new QLabel(header);
    cylinder->setPixmap(symbolPixmap(QStringLiteral("cylinder.split.1x2"), 16,
                                     QApplication::palette().color(QPalette::PlaceholderText)));
    headerLayout->addWidget(cylinder);
    databaseSwitcher_ = new QToolButton(header);
    databaseSwitcher_->setObjectName(QStringLiteral("database-switcher"));
    databaseSwitcher_->setToolTip(tr("Switch database (opens a new session)"));
    makeMenuButton(databaseSwitcher_);
    QFont semibold = databaseSwitcher_->font();
    semibold.setWeight(QFont::DemiBold);
    databaseSwitcher_->setFont(semibold);
    databaseMenu_ = new QMenu(databaseSwitcher_);
    databaseSwitcher_->setMenu(databaseMenu_);
    headerLayout->addWidget(databaseSwitcher_);
    headerLayout->addStretch(1);

    options_ = new QToolButton(header);
    options_->setObjectName(QStringLiteral("sidebar-options"));
    options_->setToolTip(tr("Sidebar Options"));
    options_->setAccessibleName(tr("Sidebar Options"));
    options_->setIcon(symbolIcon(QStringLiteral("ellipsis.circle")));
    makeMenuButton(options_);
    auto* optionsMenu = new QMenu(options_);
    showSystemSchemas_ = optionsMenu->addAction(tr("Show System Schemas"));
    showSystemSchemas_->setObjectName(QStringLiteral("sidebar-show-system-schemas"));
    showSystemSchemas_->setCheckable(true);
    // Stores the choice on the workspace and then reloads, since a system schema's relations are
    // read only while it is shown.
    connect(showSystemSchemas_, &QAction::triggered, this, [this](bool show) {
        if (!workspace_)
            return;
        workspace_->setShowSystemSchemas(show);
        reload();
    });
    QAction* refresh = optionsMenu->addAction(tr("Refresh"));
    refresh->setObjectName(QStringLiteral("sidebar-refresh"));
    connect(refresh, &QAction::triggered, this, &SidebarView::reload);
    optionsMenu->addSeparator();
    // Items registered by features go between Refresh and Disconnect; the separator after them is
    // added only when there are some.
    const QList<SidebarMenuItem>& items = workspace.extensions().sidebarMenuItems;
    for (const SidebarMenuItem& item : items) {
        QAction* action = optionsMenu->addAction(item.title);
        action->setObjectName(item.objectName);
        // Each item's trigger is copied into its action's handler and receives the workspace and
        // this view.
        connect(action, &QAction::triggered, this, [this, trigger = item.trigger] {
            if (workspace_ && trigger)
                trigger(*workspace_, this);
        });
    }
    if (!items.isEmpty())
        optionsMenu->addSeparator();
    QAction* disconnect = optionsMenu->addAction(tr("Disconnect"));
    disconnect->setObjectName(QStringLiteral("sidebar-disconnect"));
    connect(disconnect, &QAction::triggered, this, &SidebarView::disconnectWorkspace);
    options_->setMenu(optionsMenu);
    headerLayout->addWidget(options_);
    layout->addWidget(header);

    filter_ = new QLineEdit(this);
    filter_->setObjectName(QStringLiteral("sidebar-filter"));
    filter_->setPlaceholderText(tr("Filter tables"));
    filter_->setClearButtonEnabled(true);
    // textEdited fires only for the user's edits, so the setText call in rebuild does not write
    // the filter back.
    connect(filter_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (workspace_)
            workspace_->setSidebarFilter(text);
    });
    auto* filterRow = new QHBoxLayout;
    filterRow->setContentsMargins(8, 0, 8, 6);
    filterRow->addWidget(filter_);
    layout->addLayout(filterRow);

    list_ = new SidebarList(this);
    list_->setObjectName(QStringLiteral("sidebar"));
    list_->setHeaderHidden(true);
    list_->setColumnCount(1);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setUniformRowHeights(true);
    list_->setItemDelegate(new RelationRowDelegate(list_));
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setIconSize(QSize(16, 16));
    connect(list_, &QTreeWidget::itemSelectionChanged, this, &SidebarView::selectionEdited);
    connect(list_, &QTreeWidget::itemExpanded, this,
            [this](QTreeWidgetItem* item) { expansionEdited(item, true); });
    connect(list_, &QTreeWidget::itemCollapsed, this,
            [this](QTreeWidgetItem* item) { expansionEdited(item, false); });
    connect(list_, &QTreeWidget::customContextMenuRequested, this, &SidebarView::showContextMenu);
    layout->addWidget(list_, 1);

    // A catalog change rebuilds the whole tree, while expansion and selection changes only resync
    // the existing rows. Selection changes coming from the model scroll their row into view.
    connect(&workspace, &WorkspaceModel::catalogChanged, this, &SidebarView::rebuild);
    connect(&workspace, &WorkspaceModel::expandedSchemasChanged, this, &SidebarView::syncExpansion);
    connect(&workspace, &WorkspaceModel::selectionChanged, this, [this] { syncSelection(true); });
    rebuild();
}

bool SidebarView::flattenSidebar() {
    return AppSettings::flattenSidebar();
}

// Writes the shared setting and rebuilds this sidebar at once; other sidebar views pick the value
// up in changeEvent when their window is activated.
void SidebarView::setFlattenSidebar(bool flat) {
    QSettings().setValue(AppSettings::flattenSidebarKey, flat);
    rebuild();
}

void SidebarView::changeEvent(QEvent* event) {
    // The preference may have changed in the preferences window meanwhile.
    if (event->type() == QEvent::ActivationChange && flattenSidebar() != shownFlat_)
        rebuild();
    QWidget::changeEvent(event);
}

// System schemas show only while the workspace's showSystemSchemas is on; the workspace's schema
// order is kept.
QList<SchemaInfo> SidebarView::visibleSchemas() const {
    QList<SchemaInfo> visible;
    if (!workspace_)
        return visible;
    for (const SchemaInfo& schema : workspace_->schemas())
        if (workspace_->showSystemSchemas() || !schema.isSystem)
            visible.append(schema);
    return visible;
}

// Matches a case-insensitive substring of the relation name alone, not its schema. E.g. the filter
// "ord" keeps "Orders" and "order_items".
QList<RelationInfo> SidebarView::filteredRelations(const QString& schema) const {
    if (!workspace_)
        return {};
    const QList<RelationInfo> relations = workspace_->relationsBySchema().value(schema);
    const QString& filter = workspace_->sidebarFilter();
    if (filter.isEmpty()) // a filter of spaces still filters
        return relations;
    QList<RelationInfo> matching;
    for (const RelationInfo& relation : relations)
        if (relation.name.contains(filter, Qt::CaseInsensitive))
            matching.append(relation);
    return matching;
}

// Only tables and partitioned tables get an item, and only when a feature registered
// showInDiagram. The action is parented to the given menu, so it goes when the menu does.
QList<QAction*> SidebarView::contextMenuItems(const RelationInfo& relation, QObject* parent) {
    if (relation.kind != RelationKind::table && relation.kind != RelationKind::partitionedTable)
        return {};
    if (!workspace_ || !workspace_->extensions().showInDiagram)
        return {};
    auto* explore = new QAction(tr("Explore in Diagram"), parent);
    explore->setObjectName(QStringLiteral("sidebar-explore-in-diagram"));
    connect(explore, &QAction::triggered, this, [this, relation] { exploreInDiagram(relation); });
    return {explore};
}

void SidebarView::exploreInDiagram(const RelationInfo& relation) {
    // The sidebar's selection stays as it is.
    if (workspace_ && workspace_->extensions().showInDiagram)
        workspace_->extensions().showInDiagram(*workspace_, relation);
}

QTreeWidgetItem* SidebarView::relationRow(const RelationInfo& relation, bool flat) {
    // Flat rows prefix the schema except for public. E.g. sales.orders shows as "sales.orders",
    // and public.users as "users".
    const QString title = !flat || relation.schema == QLatin1String("public")
                              ? relation.name
                              : relation.schema + QLatin1Char('.') + relation.name;
    auto* item = new QTreeWidgetItem(QStringList{title});
    item->setIcon(0, symbolIcon(kindSymbol(relation.kind)));
    item->setData(0, rowKindRole, int(RowKind::relation));
    // The row's index is the position the relation takes in shownRelations_, pushed just below, so
    // rows and list stay aligned as long as rows are only added in order.
    item->setData(0, relationIndexRole, int(shownRelations_.size()));
    // Flat rows carry no row-level-security mark.
    if (!flat && relation.hasRowLevelSecurity) {
        item->setData(0, rowLevelSecurityRole, true);
        item->setToolTip(0, tr("Row-level security enabled"));
    }
    shownRelations_.push_back(relation);
    return item;
}

// Rebuilds from scratch. updating_ makes the view ignore the selection and expansion signals that
// clearing and expanding emit, and the scroll position is saved and restored. shownFlat_ records
// the mode used, so changeEvent can tell when the preference has changed.
void SidebarView::rebuild() {
    if (!workspace_)
        return;
    updating_ = true;
    const int scrolled = list_->verticalScrollBar()->value();
    shownFlat_ = flattenSidebar();
    // The old rows go with clear(), so shownRelations_ is emptied too, keeping the indexes matched
    // to the new rows.
    list_->clear();
    shownRelations_.clear();

    list_->addTopLevelItem(sectionRow(tr("Schemas")));
    for (const SchemaInfo& schema : visibleSchemas()) {
        const QList<RelationInfo> relations = filteredRelations(schema.name);
        if (shownFlat_) {
            for (const RelationInfo& relation : relations)
                list_->addTopLevelItem(relationRow(relation, true));
            continue;
        }
        // Every visible schema gets its folder, also when the filter leaves it empty.
        auto* folder = new QTreeWidgetItem(QStringList{schema.name});
        folder->setIcon(0, symbolIcon(QStringLiteral("folder")));
        folder->setData(0, rowKindRole, int(RowKind::schema));
        folder->setFlags(Qt::ItemIsEnabled);
        folder->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        for (const RelationInfo& relation : relations)
            folder->addChild(relationRow(relation, false));
        list_->addTopLevelItem(folder);
        // Expanded only after the folder is in the tree; QTreeWidgetItem expansion needs the item
        // to belong to a tree.
        folder->setExpanded(workspace_->expandedSchemas().contains(schema.name));
    }

    list_->addTopLevelItem(sectionRow(tr("Server")));
    auto* extensions = new QTreeWidgetItem(QStringList{tr("Extensions")});
    extensions->setIcon(0, symbolIcon(QStringLiteral("puzzlepiece.extension")));
    extensions->setData(0, rowKindRole, int(RowKind::extensions));
    list_->addTopLevelItem(extensions);

    // Set only when different, so the cursor of a user who is typing is not reset.
    if (filter_->text() != workspace_->sidebarFilter())
        filter_->setText(workspace_->sidebarFilter());
    showSystemSchemas_->setChecked(workspace_->showSystemSchemas());
    syncDatabases();
    updating_ = false;
    // Synced after updating_ is cleared, since syncSelection does nothing while it is set; false
    // keeps a rebuild from scrolling.
    syncSelection(false);
    // Restored after the selection, so the list keeps its place.
    list_->verticalScrollBar()->setValue(scrolled);
}

// The current database, taken from the workspace's config, labels the button and gets a checkmark
// in the menu. Any entry, the current one included, calls switchDatabase. E.g. "R&D" is given as
// "R&&D" and shows as R&D.
void SidebarView::syncDatabases() {
    // Button and menu texts take "&" as a mnemonic mark; a database name shows as it is.
    const auto shown = [](QString name) { return name.replace(u'&', QLatin1String("&&")); };
    const QString current = workspace_->config().database;
    databaseSwitcher_->setText(shown(current));
    databaseMenu_->clear();
    for (const DatabaseInfo& database : workspace_->databases()) {
        QAction* action = databaseMenu_->addAction(shown(database.name));
        if (database.name == current)
            action->setIcon(symbolIcon(QStringLiteral("checkmark")));
        connect(action, &QAction::triggered, this, [this, name = database.name] {
            if (workspace_)
                workspace_->switchDatabase(name);
        });
    }
}

void SidebarView::syncExpansion() {
    // Flat mode has no folders, so there is nothing to sync; folders are matched by their text,
    // which is the schema name.
    if (!workspace_ || shownFlat_)
        return;
    updating_ = true;
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list_->topLevelItem(i);
        if (rowKind(item) == RowKind::schema)
            item->setExpanded(workspace_->expandedSchemas().contains(item->text(0)));
    }
    updating_ = false;
}

// Finds the row for the workspace's selection: the Extensions row, or a relation row whose shown
// relation has the same id. The loop stops at the first match. The current item is set with
// updating_ on, so selectionEdited ignores the change.
void SidebarView::syncSelection(bool reveal) {
    if (!workspace_ || updating_)
        return;
    const std::optional<SidebarItem>& selected = workspace_->selectedSidebarItem();
    QTreeWidgetItem* match = nullptr;
    for (QTreeWidgetItemIterator it(list_); *it && selected && !match; ++it) {
        QTreeWidgetItem* item = *it;
        if (rowKind(item) == RowKind::extensions && selected->isExtensions())
            match = item;
        else if (rowKind(item) == RowKind::relation && selected->relationInfo() &&
                 shownRelations_[item->data(0, relationIndexRole).toInt()].id() ==
                     selected->relationInfo()->id())
            match = item;
    }
    updating_ = true;
    if (match) {
        list_->setCurrentItem(match);
        if (reveal)
            list_->scrollToItem(match);
    } else {
        // A selection without a row (filtered out, or gone) stays in the workspace.
        list_->clearSelection();
    }
    updating_ = false;
}

// An emptied selection clears the workspace's. A relation row goes through select(), which makes
// fresh models. Section and folder rows are not selectable, so only the Extensions row and
// relation rows arrive here.
void SidebarView::selectionEdited() {
    if (updating_ || !workspace_)
        return;
    const QList<QTreeWidgetItem*> selected = list_->selectedItems();
    if (selected.isEmpty()) {
        workspace_->setSelectedSidebarItem(std::nullopt);
        return;
    }
    QTreeWidgetItem* item = selected.first();
    if (rowKind(item) == RowKind::extensions) {
        workspace_->setSelectedSidebarItem(SidebarItem::extensions());
    } else if (rowKind(item) == RowKind::relation) {
        // Copied: selecting rebuilds nothing here, but the model may signal back into the list.
        const RelationInfo relation = shownRelations_[item->data(0, relationIndexRole).toInt()];
        workspace_->select(relation);
    }
}

void SidebarView::expansionEdited(QTreeWidgetItem* item, bool expanded) {
    // Ignored while the view sets expansion itself. Otherwise the schema name is added to or
    // removed from a copy of the workspace's set, which is then stored back.
    if (updating_ || !workspace_ || rowKind(item) != RowKind::schema)
        return;
    QSet<QString> open = workspace_->expandedSchemas();
    if (expanded)
        open.insert(item->text(0));
    else
        open.remove(item->text(0));
    workspace_->setExpandedSchemas(open);
}

void SidebarView::showContextMenu(const QPoint& position) {
    QTreeWidgetItem* item = list_->itemAt(position);
    if (!item || rowKind(item) != RowKind::relation)
        return;
    // Shown without waiting (no nested event loop); it deletes itself once closed.
    auto menu = std::make_unique<QMenu>(this);
    const RelationInfo relation = shownRelations_[item->data(0, relationIndexRole).toInt()];
    const QList<QAction*> actions = contextMenuItems(relation, menu.get());
    // When no action applies the menu is dropped unshown, freed with the unique_ptr.
    if (actions.isEmpty())
        return;
    menu->addActions(actions);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu.release()->popup(list_->viewport()->mapToGlobal(position));
}

void SidebarView::reload() {
    // Failures are dropped: the list shows whatever the workspace holds afterwards.
    tasks_.start([](QPointer<WorkspaceModel> workspace) -> QCoro::Task<void> {
        if (workspace)
            co_await workspace->reloadSidebar();
    }(workspace_));
}

void SidebarView::disconnectWorkspace() {
    if (!workspace_)
        return;
    // Asks before discarding unsaved work. The workspace is checked again after each await because
    // it may be destroyed meanwhile.
    tasks_.start([](QPointer<WorkspaceModel> workspace) -> QCoro::Task<void> {
        const bool proceed = co_await workspace->confirmDiscardUnsavedWork(tr("Disconnect"));
        if (!proceed || !workspace)
            co_return;
        co_await workspace->disconnect();
        if (!workspace)
            co_return;
        // Only this workspace leaves: one that became active meanwhile stays.
        AppModel* app = workspace->appModel();
        if (app && app->activeWorkspace() == workspace)
            app->setActiveWorkspace(nullptr);
    }(workspace_));
}

} // namespace vorn
