/*
 * Lists the selected relation's foreign keys from a StructureModel. Above the list sit a bar with
 * a "View in Diagram" button and a banner for load errors. A stack switches between the key table,
 * a "no foreign keys" page and a "not loaded" page. On each changed signal from the model, refresh
 * rebuilds the table and picks the page. viewInDiagram hands the relation to the workspace's
 * showInDiagram hook when one is registered.
 */
#include "app/structure/RelationsView.h"

#include "app/structure/StructureLoadBanner.h"
#include "app/structure/StructureModel.h"
#include "app/widgets/ContentUnavailableView.h"
#include "app/widgets/SymbolIcons.h"
#include "app/widgets/ViewStyle.h"
#include "app/workspace/WorkspaceModel.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace vorn {

RelationsView::RelationsView(StructureModel& model, QWidget* parent)
    : QWidget(parent), model_(&model) {
    setObjectName(QStringLiteral("relations-view"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The bar's actions sit at its trailing end, after a flexible space.
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("relations-bar"));
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(16, 8, 16, 8);
    barLayout->addStretch(1);
    viewInDiagram_ =
        new QPushButton(symbolIcon(QStringLiteral("point.3.connected.trianglepath.dotted")),
                        tr("View in Diagram"), bar);
    viewInDiagram_->setObjectName(QStringLiteral("erd-view-in-diagram"));
    // Only tables and partitioned tables can stand on the diagram.
    const RelationKind kind = model.relation().kind;
    // The model's relation kind never changes, so the enabling is decided once here; for a view or
    // a sequence the button shows but stays disabled.
    viewInDiagram_->setEnabled(kind == RelationKind::table ||
                               kind == RelationKind::partitionedTable);
    connect(viewInDiagram_, &QPushButton::clicked, this, &RelationsView::viewInDiagram);
    // Offered where the diagram registered its entry point.
    const WorkspaceModel* workspace = model.workspace();
    // The button is hidden when there is no workspace or no diagram hook, and this is not checked
    // again later.
    viewInDiagram_->setVisible(workspace && workspace->extensions().showInDiagram);
    barLayout->addWidget(viewInDiagram_);
    layout->addWidget(bar);

    banner_ = new StructureLoadBanner(model, this);
    layout->addWidget(banner_);

    stack_ = new QStackedWidget(this);
    table_ =
        recordTable({tr("Constraint"), tr("Columns"), tr("References"), tr("Definition")}, stack_);
    table_->setObjectName(QStringLiteral("relations-foreign-keys"));
    stack_->addWidget(table_);
    // The stack's pages are the table, the empty page and the not-loaded page, in that order;
    // refresh picks one by widget, not by index.
    empty_ = new ContentUnavailableView(tr("No foreign keys"),
                                        QStringLiteral("arrow.triangle.branch"), QString(), stack_);
    empty_->setObjectName(QStringLiteral("relations-empty"));
    stack_->addWidget(empty_);
    notLoaded_ = new ContentUnavailableView(
        tr("Foreign keys not loaded"), QStringLiteral("arrow.triangle.branch"),
        tr("The relation's constraints have not been read."), stack_);
    notLoaded_->setObjectName(QStringLiteral("relations-not-loaded"));
    stack_->addWidget(notLoaded_);
    layout->addWidget(stack_, 1);

    connect(&model, &StructureModel::changed, this, &RelationsView::refresh);
    refresh();
}

// The filter keeps the input order; an empty list, or one without foreign keys, yields an empty
// list.
QList<ConstraintInfo> RelationsView::foreignKeys(const QList<ConstraintInfo>& constraints) {
    QList<ConstraintInfo> keys;
    for (const ConstraintInfo& c : constraints)
        if (c.kind == ConstraintKind::foreignKey)
            keys.append(c);
    return keys;
}

void RelationsView::viewInDiagram() {
    // Both the model and the hook are checked again here, because this method is public and may be
    // called while the button is hidden or after the model is gone.
    WorkspaceModel* workspace = model_ ? model_->workspace() : nullptr;
    if (workspace && workspace->extensions().showInDiagram)
        workspace->extensions().showInDiagram(*workspace, model_->relation());
}

void RelationsView::refresh() {
    if (!model_)
        return;
    // The model emits changed after each stage it reads. The table is therefore rebuilt several
    // times during one load, and it fills once the constraints stage has arrived.
    const QList<ConstraintInfo> keys = foreignKeys(model_->constraints());
    // The system fixed-width font keeps the definition's SQL aligned.
    const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    table_->setRowCount(int(keys.size()));
    for (int row = 0; row < keys.size(); ++row) {
        const ConstraintInfo& key = keys[row];
        table_->setItem(row, 0, new QTableWidgetItem(key.name));
        table_->setItem(row, 1, new QTableWidgetItem(key.columns.join(QStringLiteral(", "))));
        table_->setItem(row, 2, new QTableWidgetItem(key.referencedTable.value_or(QString())));
        auto* definition = new QTableWidgetItem(key.definition);
        definition->setFont(mono);
        table_->setItem(row, 3, definition);
    }
    // Example: a read that fails at indexes after finding two foreign keys shows both in the table
    // with the banner above. If it found none, isLoaded stays false, so the not-loaded page
    // appears instead of "No foreign keys".
    fitRecordColumns(table_);
    // Constraints read before a failure are shown; "none" is said only of a completed read.
    if (!keys.isEmpty())
        stack_->setCurrentWidget(table_);
    else if (model_->isLoaded())
        stack_->setCurrentWidget(empty_);
    else
        stack_->setCurrentWidget(notLoaded_);
}

} // namespace vorn
