// The vector screens as the user reaches them, over a real pgvector (PGlite): the Structure
// screen's Vector tab and the Data screen's "Find Similar Rows". Also writes their screenshots.

#include "PGliteWorkspaceTest.h"
#include "app/vector/SimilarRowsSheet.h"

#include "app/browse/DataBrowseView.h"
#include "app/structure/StructureModel.h"
#include "app/structure/StructureView.h"
#include "app/vector/VectorHealthTabView.h"
#include "app/widgets/SymbolIcons.h"

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

using namespace vorn;
using namespace vorn::test;

namespace {

// PGlite takes one client: the workspace's session is the only one while it is connected.
class VectorScreensOnPGlite : public PGliteWorkspaceTest {
protected:
    void SetUp() override {
        // Without a PGlite server the whole suite is skipped, so the base SetUp only runs once the
        // port is known.
        VORN_REQUIRE_ENV("VORN_TEST_PGLITE_PORT");
        PGliteWorkspaceTest::SetUp();
        // Sixty rows where id i has embedding [i, i % 7, 1] and summary [1, i, i % 3], except that
        // summary is NULL on every fifth id (5, 10, …, 60). For example, id 12 gets embedding [12,
        // 5, 1] and summary [1, 12, 0]. The embedding column carries two indexes: hnsw under
        // cosine and ivfflat under L2.
        createSchema({"CREATE TABLE %1.documents (id int PRIMARY KEY, title text, "
                      "embedding vector(3), summary vector(3), score int)",
                      "INSERT INTO %1.documents SELECT i, 'document ' || i, "
                      "ARRAY[i, i % 7, 1]::real[]::vector, CASE WHEN i % 5 = 0 THEN NULL ELSE "
                      "ARRAY[1, i, i % 3]::real[]::vector END, i FROM generate_series(1, 60) i",
                      "CREATE INDEX documents_embedding_hnsw ON %1.documents USING hnsw "
                      "(embedding vector_cosine_ops) WITH (m = 16, ef_construction = 64)",
                      "CREATE INDEX documents_embedding_ivfflat ON %1.documents USING ivfflat "
                      "(embedding vector_l2_ops) WITH (lists = 100)",
                      "ANALYZE %1.documents"},
                     {});
        makeWorkspace(true);
        // Only the relation named documents in the test schema is selected; the structure model
        // checked next belongs to that selection.
        for (const RelationInfo& relation : ws->relationsBySchema().value(schema))
            if (relation.name == QLatin1String("documents"))
                ws->select(relation);
        ASSERT_TRUE(StructureModel::of(*ws));
        // The tests read columns and indexes from the structure model, so they must not start
        // before it has loaded.
        ASSERT_TRUE(waitUntil([&] { return StructureModel::of(*ws)->isLoaded(); }));
    }

    // The Data screen of the selected table with its first page.
    std::unique_ptr<DataBrowseView> dataScreen() {
        // The Data screen is selected before its model is fetched.
        ws->setSelectedScreen(WorkspaceScreenID::data());
        DataBrowseModel* model = DataBrowseModel::of(*ws);
        EXPECT_TRUE(model);
        if (!model)
            return nullptr;
        // A first page is requested only when none is there yet. The wait below also covers a load
        // that is already running.
        if (model->rows().isEmpty())
            await(model->loadFirstPage());
        EXPECT_TRUE(waitUntil([&] { return !model->isLoading() && !model->rows().isEmpty(); }));
        // The view is built once rows exist, so its grid starts with the first page.
        auto view = std::make_unique<DataBrowseView>(*model);
        view->resize(960, 560);
        return view;
    }
};

} // namespace

TEST_F(VectorScreensOnPGlite, StructureScreenOffersTheVectorTabForItsVectorColumns) {
    StructureView view(*StructureModel::of(*ws));
    auto* tabs = view.findChild<QTabWidget*>(QStringLiteral("structure-tabs"));
    ASSERT_TRUE(tabs);
    // The fifth tab, index 4, is the Vector tab that the later screenshot opens.
    ASSERT_EQ(tabs->count(), 5);
    EXPECT_EQ(tabs->tabText(4), "Vector");
    ASSERT_TRUE(view.findChild<VectorHealthTabView*>());
    QStringList names;
    for (const ColumnInfo& column : view.findChild<VectorHealthTabView*>()->vectorColumns())
        names << column.name;
    // Both vector columns are listed, in table order, including summary with its NULLs.
    EXPECT_EQ(names, QStringList({"embedding", "summary"}));
}

TEST_F(VectorScreensOnPGlite, FindSimilarRowsOpensTheSheetWithTheNearestRows) {
    auto view = dataScreen();
    ASSERT_TRUE(view);
    const ResultGridInput& input = view->grid()->input();
    ASSERT_TRUE(input.contextMenuActions && input.contextMenuActions->onFindSimilarRows);
    EXPECT_EQ(input.contextMenuActions->vectorColumns, QStringList({"embedding", "summary"}));
    // Row 0 of the page holds id 1.
    input.contextMenuActions->onFindSimilarRows(0, QStringLiteral("embedding"));
    SimilarRowsSheet* sheet = view->toolSheet<SimilarRowsSheet>();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(waitUntil([&] { return !sheet->model()->isLoading(); }));
    EXPECT_EQ(sheet->model()->error(), std::nullopt);
    // Of the 60 rows, the sheet's grid holds 25.
    EXPECT_EQ(sheet->grid()->input().rows.size(), 25);
    EXPECT_EQ(sheet->model()->metric(), VectorMetric::cosine); // the hnsw index's
    // For this search the full-scan notice stays hidden.
    EXPECT_FALSE(sheet->findChild<QWidget*>("similar-rows-full-scan")->isVisibleTo(sheet));

    // Row 4 holds id 5, whose summary is NULL: the sheet shows why nothing ran.
    view->grid()->input().contextMenuActions->onFindSimilarRows(4, QStringLiteral("summary"));
    // Each search opens a sheet of its own; toolSheet gives the latest one.
    SimilarRowsSheet* second = view->toolSheet<SimilarRowsSheet>();
    ASSERT_TRUE(second);
    // The error is read at once, with no wait for loading.
    EXPECT_EQ(second->model()->error(), "The selected row has no value in summary.");
    EXPECT_EQ(second->findChild<QLabel*>("similar-rows-error")->text(),
              "The selected row has no value in summary.");

    // The vector tools menu offers the search for the selected row once there is one.
    auto* tools = view->findChild<QToolButton*>(QStringLiteral("vector-tools"));
    ASSERT_TRUE(tools && tools->menu());
    QList<QAction*> entries;
    for (QAction* action : tools->menu()->actions())
        if (action->objectName() == QLatin1String("vector-similar-rows"))
            entries << action;
    // There is one entry per vector column; the first is for embedding.
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0]->text(), "Find Similar Rows \u2014 embedding\u2026");
    // With no row selected yet, the entry is disabled.
    EXPECT_FALSE(entries[0]->isEnabled());
    // Row index 2 holds id 3, which becomes the first step of the new sheet's trail.
    view->model()->setSelectedRowIndices({2});
    EXPECT_TRUE(entries[0]->isEnabled());
    entries[0]->trigger();
    SimilarRowsSheet* third = view->toolSheet<SimilarRowsSheet>();
    ASSERT_TRUE(third && third != second);
    ASSERT_TRUE(waitUntil([&] { return !third->model()->isLoading(); }));
    EXPECT_EQ(third->model()->trail(), QStringList({"id=3"}));
}

TEST_F(VectorScreensOnPGlite, Screenshot) {
    const QString folder = qEnvironmentVariable("VORN_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "VORN_SCREENSHOT_DIR not set";
    useBundledIconThemeFallback();
    {
        auto data = dataScreen();
        ASSERT_TRUE(data);
        data->show();
        // Row 6 holds id 7.
        data->grid()->input().contextMenuActions->onFindSimilarRows(6, "embedding");
        SimilarRowsSheet* sheet = data->toolSheet<SimilarRowsSheet>();
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(waitUntil([&] { return !sheet->model()->isLoading(); }));
        // Searching from the sheet's own first result adds a second step to its trail, which the
        // wait below looks for.
        sheet->grid()->input().contextMenuActions->onFindSimilarRows(0, "embedding");
        ASSERT_TRUE(waitUntil([&] { return sheet->model()->trail().size() == 2; }));
        sheet->resize(900, 460);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        // The short wait lets the exposed window paint before it is grabbed.
        QTest::qWait(100);
        ASSERT_TRUE(sheet->grab().save(folder + "/similar-rows.png"));
        sheet->close();
    }

    // The health checks open their own connection: PGlite needs the workspace's closed first, and
    // a closed workspace hands out none, so they go through one that never connected.
    const RelationStructure loaded = StructureModel::of(*ws)->relationStructure();
    // This frees PGlite's single client for the health checks' own connection.
    await(ws->disconnect());
    WorkspaceModel* checking = workspace(pgliteTestConfig(), std::nullopt);
    // The view still reads the original workspace's structure model; only the checks go through
    // the never-connected workspace.
    StructureView view(*StructureModel::of(*ws));
    view.resize(1000, 780);
    // The columns need little room here; the tab shows the health cards.
    view.findChild<QSplitter*>()->setSizes({170, 610});
    auto* tabs = view.findChild<QTabWidget*>(QStringLiteral("structure-tabs"));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    tabs->setCurrentIndex(4);
    VectorHealthTabView* tab = view.findChild<VectorHealthTabView*>();
    // The tab's structure is replaced so that its checks run through the workspace that never
    // connected.
    tab->setStructure({checking, loaded.relation, loaded.columns, loaded.indexes});
    tab->start();
    // Exactly two health models are expected before waiting on both.
    ASSERT_EQ(tab->models().size(), 2);
    ASSERT_TRUE(waitUntil(
        [&] { return !tab->models()[0]->isLoading() && !tab->models()[1]->isLoading(); }));
    tab->sections()[0]->findChild<QPushButton*>("vector-recall-check")->click();
    // The recall check is given up to 30000 ms to produce its summary.
    ASSERT_TRUE(waitUntil([&] { return tab->models()[0]->recallSummary().has_value(); }, 30000));
    QTest::qWait(100);
    ASSERT_TRUE(view.grab().save(folder + "/structure-vector-tab.png"));
}
