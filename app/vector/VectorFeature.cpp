/*
 * Registers the vector features with the workspace's extension points. It adds a "Vector"
 * data-tool menu, with recall lab and distance histogram entries plus find-similar entries for
 * each vector column, and a row action that finds similar rows. It also adds a Vector structure
 * tab, offered when the relation has vector columns, and a query-screen button for the vector
 * query builder, available where the server reports the vector extension. Tools that need index
 * information read it on the workspace session before their sheet opens, and each similar-rows
 * walk gets a model owned by its sheet.
 */
#include "app/vector/VectorFeature.h"

#include "app/vector/DistanceHistogramSheet.h"
#include "app/vector/RecallLabSheet.h"
#include "app/vector/SimilarRowsModel.h"
#include "app/vector/SimilarRowsSheet.h"
#include "app/vector/VectorHealthTabView.h"
#include "app/vector/VectorQueryBuilderSheet.h"
#include "app/workspace/WorkspaceExtensions.h"
#include "app/workspace/WorkspaceModel.h"
#include "postgres/Introspector.h"

#include <QObject>
#include <QPointer>

namespace vorn {

namespace {

QStringList vectorColumnNames(const QList<ColumnInfo>& columns) {
    QStringList names;
    for (const ColumnInfo& column : SimilarRowsModel::vectorColumns(columns))
        names << column.name;
    return names;
}

// Opens the similar-rows sheet for a row of the page and starts its first search.
void findSimilarRows(DataScreenContext& screen, int row, const QString& column) {
    WorkspaceModel* workspace = screen.workspace();
    // A row outside the current page, or a screen without a workspace, opens nothing.
    if (!workspace || row < 0 || row >= screen.rowCount())
        return;
    auto* similar =
        new SimilarRowsModel(workspace, screen.relation(), screen.columns(), screen.rowIdentity());
    auto* sheet = new SimilarRowsSheet(*similar, screen.widget());
    // Reparenting ties the model's lifetime to the sheet, so both go when the sheet is deleted.
    similar->setParent(sheet); // dismissing the sheet drops the walk
    screen.present(sheet);
    // The sheet is shown before the search starts, so its busy bar is visible while the query
    // runs.
    sheet->startRun(screen.rowValues(row), column);
}

enum class Tool { recallLab, histogram };

// Reads the relation's indexes on the workspace's session, then shows the tool's sheet for the
// column; a failed lookup ends in the screen's error and opens nothing.
QCoro::Task<void> openTool(DataScreenContext& screen, ColumnInfo column, Tool tool) {
    // Once the widget is gone, `screen` may no longer be valid, so nothing after the await may use
    // it unless this check passes.
    QPointer<QWidget> alive(screen.widget()); // the screen owns `screen`
    QPointer<WorkspaceModel> workspace = screen.workspace();
    if (!workspace || !workspace->session())
        co_return; // no workspace session: the tool does not open
    const std::shared_ptr<PostgresSession> session = workspace->session();
    const RelationInfo relation = screen.relation();
    const Introspector introspector(*session);
    auto indexes = co_await introspector.indexes(relation.oid);
    if (!alive)
        co_return;
    if (!indexes) {
        screen.showError(WorkspaceModel::describe(indexes.error()));
        co_return;
    }
    QList<IndexInfo> found = std::move(indexes).value();
    switch (tool) {
    case Tool::recallLab:
        screen.present(new RecallLabSheet(
            new RecallLabModel(workspace, relation, std::move(column), std::move(found)),
            screen.widget()));
        break;
    case Tool::histogram:
        screen.present(new DistanceHistogramSheet(
            new DistanceHistogramModel(workspace, relation, std::move(column), std::move(found)),
            screen.widget()));
        break;
    }
}

// Returns two groups. For vector columns a and b, the first is [Recall lab a, Distance histogram
// a, Recall lab b, Distance histogram b] and the second is [Find Similar Rows a, Find Similar Rows
// b].
QList<QList<DataToolEntry>> vectorMenu(const QList<ColumnInfo>& columns) {
    QList<DataToolEntry> tools;
    QList<DataToolEntry> similar;
    for (const ColumnInfo& column : SimilarRowsModel::vectorColumns(columns)) {
        tools << DataToolEntry{QObject::tr("Recall lab — %1…").arg(column.name), QString(),
                               QString(), false, [column](DataScreenContext& screen) {
                                   screen.keepTask(openTool(screen, column, Tool::recallLab));
                               }};
        tools << DataToolEntry{QObject::tr("Distance histogram — %1…").arg(column.name), QString(),
                               QString(), false, [column](DataScreenContext& screen) {
                                   screen.keepTask(openTool(screen, column, Tool::histogram));
                               }};
    }
    for (const QString& name : vectorColumnNames(columns))
        similar << DataToolEntry{QObject::tr("Find Similar Rows — %1…").arg(name),
                                 QStringLiteral("vector-similar-rows"),
                                 QObject::tr("The rows nearest to the first selected row"), true,
                                 [name](DataScreenContext& screen) {
                                     const QList<int> rows = screen.selectedRows();
                                     // Only the first selected row is used; with no selection the
                                     // entry does nothing.
                                     if (!rows.isEmpty())
                                         findSimilarRows(screen, rows.first(), name);
                                 }};
    return {tools, similar};
}

} // namespace

void registerVectorFeature(WorkspaceExtensions& extensions) {
    const QString vectorSymbol = QStringLiteral("point.3.connected.trianglepath.dotted");

    extensions.dataToolMenus << DataToolMenu{QObject::tr("Vector"), vectorSymbol,
                                             QStringLiteral("vector-tools"), vectorMenu};
    extensions.dataRowActions << DataRowAction{vectorColumnNames, findSimilarRows};

    extensions.structureTabs << StructureTab{
        QObject::tr("Vector"),
        [](const RelationStructure& structure, QWidget* parent) -> QWidget* {
            // Returning nullptr for a relation without vector columns means no Vector tab is
            // built.
            const QList<ColumnInfo> columns = SimilarRowsModel::vectorColumns(structure.columns);
            if (columns.isEmpty())
                return nullptr;
            return new VectorHealthTabView(structure, columns, parent);
        },
        [](QWidget* shown, const RelationStructure& structure) {
            auto* tab = qobject_cast<VectorHealthTabView*>(shown);
            // The shown tab is updated in place only when it is a VectorHealthTabView over the
            // same vector columns; otherwise this returns false.
            if (!tab || tab->vectorColumns() != SimilarRowsModel::vectorColumns(structure.columns))
                return false;
            tab->setStructure(structure);
            return true;
        }};

    extensions.queryScreenButtons << QueryScreenButton{
        QStringLiteral("vector-builder-button"), QStringLiteral("Vector Search"), vectorSymbol,
        QStringLiteral("Build a pgvector nearest-neighbor query"),
        QObject::tr("This database has no vector extension"),
        // Offered only where the server has pgvector.
        [](WorkspaceModel& workspace) {
            // Capabilities may not be known yet (nullopt); the button then counts as unavailable.
            const std::optional<ServerCapabilities>& capabilities = workspace.capabilities();
            return capabilities && capabilities->hasExtension(QStringLiteral("vector"));
        },
        [](WorkspaceModel& workspace, QWidget* parent) -> QDialog* {
            return new VectorQueryBuilderSheet(workspace, parent);
        }};
}

} // namespace vorn
