/*
 * Tests the entity-relationship diagram screen. Each test builds a workspace, most often connected
 * to a freshly created database loaded with the demo shop schema. It then opens the diagram view
 * directly or reaches it through the sidebar or relations screen, and checks the view model, the
 * canvas it feeds, and widgets looked up by object name. Foreign keys, schema refreshes and canvas
 * updates arrive asynchronously, so checks on them go through waitUntil. Tests on the plain
 * WorkspaceTest fixture never connect and only exercise what works without a server.
 */
#include "app/diagram/ERDDiagramView.h"
#include "app/diagram/ERDCanvas.h"
#include "app/diagram/ERDCanvasView.h"
#include "app/diagram/ERDNodeText.h"
#include "app/diagram/ERDViewModel.h"
#include "app/shell/RootWindowView.h"
#include "app/shell/VornApp.h"
#include "app/structure/RelationsView.h"
#include "app/structure/StructureFeature.h"
#include "app/structure/StructureModel.h"
#include "app/workspace/SidebarView.h"
#include "app/workspace/WorkspaceView.h"
#include "data/diagram/ERDExpansion.h"
#include "data/diagram/ERDTextExport.h"
#include "data/sql/StatementSplitter.h"
#include "support/WorkspaceTestSupport.h"

#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace vorn;
using namespace vorn::test;

namespace {

// Keys of two tables in the shop schema, shared by the tests; the ERDScreenFixture tests expect
// the demo schema to create both.
const ERDTableKey customers(QStringLiteral("shop"), QStringLiteral("customers"));
const ERDTableKey orders(QStringLiteral("shop"), QStringLiteral("orders"));

// Looks up a descendant of root by object name and type; the result is null when nothing matches.
// The QWidget default lets callers use isHidden and isEnabled without naming a type.
template <typename T = QWidget> T* child(const QObject* root, const QString& name) {
    return root->findChild<T*>(name);
}

// Finds a QAction anywhere under the view by object name. A null result means the view has not
// created that entry, which the tests use to check that an entry is absent.
QAction* menuAction(const ERDDiagramView& view, const QString& name) {
    return view.findChild<QAction*>(name);
}

// The names of the result rows the empty state lists, top to bottom.
QStringList resultRows(const ERDDiagramView& view) {
    // Stays empty when the result list does not exist or is hidden, so "no rows" and "no list"
    // read the same.
    QStringList rows;
    auto* results = child(&view, QStringLiteral("erd-search-results"));
    if (!results || results->isHidden())
        return rows;
    // Only direct push-button children count, in the order findChildren returns them, so nested
    // widgets are never taken for rows.
    for (QPushButton* row : results->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly))
        rows.append(row->objectName());
    return rows;
}

// The demo shop of `scripts/run --demo` in a database of its own, so table counts and searches
// see nothing of other tests.
class ERDScreenFixture : public WorkspaceTest {
protected:
    // The base setup runs first. Without a server port the method returns before anything is
    // created, leaving admin null and database empty so TearDown drops nothing.
    void SetUp() override {
        WorkspaceTest::SetUp();
        if (!env("VORN_TEST_PG_PORT"))
            return;
        admin = adminSession();
        // The screenshot shows the demo's own database name; it runs alone on its servers.
        const bool screenshot = ::testing::UnitTest::GetInstance()->current_test_info()->name() ==
                                std::string("Screenshot");
        // Every other test gets a uniquely named database, so its table counts and searches see
        // only what it created itself.
        database = screenshot ? QStringLiteral("demo") : uniqueName(QStringLiteral("vorn_erd"));
        if (screenshot)
            run(*admin, QStringLiteral("DROP DATABASE IF EXISTS demo WITH (FORCE)"));
        run(*admin, QStringLiteral("CREATE DATABASE %1").arg(database));
        // The test config is pointed at the new database; shopAdmin is a separate admin session on
        // it that runs the schema script and createTables.
        config = postgresTestConfig();
        config.database = database;
        shopAdmin = adminSession(config);
        QFile schema(QStringLiteral(VORN_SOURCE_DIR "/scripts/demo/schema.sql"));
        // ASSERT inside SetUp ends the setup here if the schema file cannot be read, and the test
        // fails.
        ASSERT_TRUE(schema.open(QIODevice::ReadOnly)) << qPrintable(schema.fileName());
        const QString script = QString::fromUtf8(schema.readAll());
        // The script is split into single statements and each is run on its own session call.
        for (const StatementSplitter::Statement& statement : StatementSplitter::split(script))
            run(*shopAdmin, statement.sql);
    }
    void TearDown() override {
        // The base teardown runs first. shopAdmin is then disconnected before the drop; WITH
        // (FORCE) also ends any connections that remain on the database.
        WorkspaceTest::TearDown();
        if (shopAdmin)
            await(shopAdmin->disconnect());
        if (admin && !database.isEmpty())
            run(*admin, QStringLiteral("DROP DATABASE %1 WITH (FORCE)").arg(database));
    }

    // Creates `count` tables named prefix_01, prefix_02, … in the shop schema.
    void createTables(const QString& prefix, int first, int last) {
        // The range is inclusive and numbers are padded to two digits. For example, 1 to 10 gives
        // part_01 … part_10, so names sort in numeric order; first greater than last creates
        // nothing.
        for (int i = first; i <= last; ++i)
            run(*shopAdmin, QStringLiteral("CREATE TABLE shop.%1_%2 (id int PRIMARY KEY)")
                                .arg(prefix)
                                .arg(i, 2, 10, QLatin1Char('0')));
    }

    // A workspace on the shop with its completion schema built.
    WorkspaceModel* connected() {
        // EXPECT rather than ASSERT, since this helper returns a value. The wait for the
        // completion schema matters because search, Expand All and the catalog lookups read it.
        WorkspaceModel* ws = workspace(config);
        await(ws->connectAndLoad());
        EXPECT_TRUE(ws->status().isConnected());
        EXPECT_TRUE(waitUntil([&] { return ws->completionSchema().has_value(); }));
        return ws;
    }

    static RelationInfo relation(WorkspaceModel& ws, const QString& name) {
        // value_or yields a default-constructed RelationInfo when the workspace does not list the
        // relation.
        return ws.relation(RelationID{QStringLiteral("shop"), name}).value_or(RelationInfo{});
    }

    // admin is a session from adminSession() and is used to create and drop the test database; it
    // stays null when no server is configured.
    std::unique_ptr<PostgresSession> admin;
    std::unique_ptr<PostgresSession> shopAdmin;
    // Empty when no server is configured; TearDown relies on that to skip the drop.
    QString database;
    ConnectionConfig config;
};

} // namespace

TEST_F(ERDScreenFixture, ExploreInDiagramShowsTheTableWithItsNeighboursFooter) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    WorkspaceModel* ws = connected();
    WorkspaceView window(*ws);
    window.resize(1000, 700);
    window.show();
    auto* sidebar = window.findChild<SidebarView*>();
    ASSERT_TRUE(sidebar);
    // products is selected on the query screen first, so the test can check that Explore switches
    // the screen but leaves the sidebar selection alone.
    ws->select(relation(*ws, QStringLiteral("products")));
    ws->setSelectedScreen(WorkspaceScreenID::query());
    // No diagram model exists yet; triggering the menu item creates one.
    ASSERT_FALSE(ERDViewModel::existing(*ws));

    QObject owner;
    const QList<QAction*> items =
        sidebar->contextMenuItems(relation(*ws, QStringLiteral("customers")), &owner);
    // For a table the sidebar offers exactly one context-menu item; owner parents the returned
    // actions.
    ASSERT_EQ(items.size(), 1);
    items[0]->trigger();
    EXPECT_EQ(ws->selectedScreen(), WorkspaceScreenID::diagram());
    EXPECT_EQ(ws->selectedSidebarItem()->relationInfo()->name, QStringLiteral("products"));
    auto* screen = qobject_cast<ERDDiagramView*>(window.currentScreen());
    ASSERT_TRUE(screen);
    ERDViewModel* model = ERDViewModel::existing(*ws);
    ASSERT_TRUE(model);
    EXPECT_EQ(&screen->model(), model);
    // The diagram holds only the table explored, and that table is selected.
    ASSERT_EQ(model->graph().nodes.size(), 1);
    EXPECT_EQ(model->graph().nodes[0].key, customers);
    EXPECT_EQ(model->selection(), QSet<ERDTableKey>{customers});
    EXPECT_TRUE(child(screen, QStringLiteral("erd-empty-state"))->isHidden());

    // Once the foreign keys are in, orders (not shown) references customers: one footer line,
    // and the card the canvas draws grows by it.
    ASSERT_TRUE(waitUntil([&] { return model->fkLoaded(); }));
    // pendingByKey().value gives an empty expansion for a missing key, so a missing entry fails
    // the size check rather than crashing.
    const ERDPendingExpansion pending = model->pendingByKey().value(customers);
    ASSERT_EQ(pending.incoming.size(), 1);
    EXPECT_EQ(ERDExpansion::footerLabel(pending.incoming[0], customers),
              QStringLiteral("orders.customer_id"));
    ERDCanvas* canvas = screen->canvasView()->canvas();
    // The canvas is updated after the model changes, so the test waits until it mirrors both graph
    // and layout before measuring.
    ASSERT_TRUE(waitUntil(
        [&] { return canvas->graph() == model->graph() && canvas->layout() == model->layout(); }));
    // bare is the card height with no expansion footer; the drawn frame must be taller once the
    // incoming line is counted.
    const double bare = ERDNodeText::measuredSize(model->graph().nodes[0], {}).height;
    EXPECT_GT(canvas->layout().nodes.value(customers).frame.size.height, bare);

    // A second table joins the same diagram to the right of the first; its edge appears.
    const QList<QAction*> again =
        sidebar->contextMenuItems(relation(*ws, QStringLiteral("orders")), &owner);
    again[0]->trigger();
    EXPECT_EQ(ERDViewModel::existing(*ws), model);
    ASSERT_EQ(model->graph().nodes.size(), 2);
    const ERDRect first = model->layout().nodes.value(customers).frame;
    // The second card starts 80 units to the right of the first card's right edge. For example, if
    // customers sits at x 24 with width 200, orders starts at x 304.
    EXPECT_EQ(model->layout().nodes.value(orders).frame.origin.x,
              first.origin.x + first.size.width + 80);
    ASSERT_EQ(model->graph().edges.size(), 1);
    // With orders now on the diagram, its reference to customers is drawn as the edge and no
    // longer listed as pending.
    EXPECT_TRUE(model->pendingByKey().value(customers).incoming.isEmpty());

    // The card's Browse Data and View Structure open the table on those screens.
    canvas->onViewStructure(orders);
    EXPECT_EQ(ws->selectedScreen(), WorkspaceScreenID::structure());
    EXPECT_EQ(ws->selectedSidebarItem()->relationInfo()->name, QStringLiteral("orders"));
    ws->setSelectedScreen(WorkspaceScreenID::diagram());
    // After the screen switch, the canvas is looked up again from the current screen rather than
    // reusing the earlier pointer.
    canvas = qobject_cast<ERDDiagramView*>(window.currentScreen())->canvasView()->canvas();
    canvas->onBrowseData(customers);
    EXPECT_EQ(ws->selectedScreen(), WorkspaceScreenID::data());
    EXPECT_EQ(ws->selectedSidebarItem()->relationInfo()->name, QStringLiteral("customers"));
}

TEST_F(ERDScreenFixture, ViewInDiagramOpensTheDiagramWithTheTable) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    WorkspaceModel* ws = connected();
    ws->select(relation(*ws, QStringLiteral("order_totals")));
    {
        RelationsView view(*StructureModel::of(*ws));
        EXPECT_FALSE(child<QPushButton>(&view, QStringLiteral("erd-view-in-diagram"))->isEnabled());
    }
    ws->select(relation(*ws, QStringLiteral("orders")));
    // The relations screen is selected so the click has a screen to switch away from.
    ws->setSelectedScreen(relationsScreen());
    RelationsView view(*StructureModel::of(*ws));
    auto* button = child<QPushButton>(&view, QStringLiteral("erd-view-in-diagram"));
    ASSERT_TRUE(button->isEnabled());
    EXPECT_EQ(button->text(), QStringLiteral("View in Diagram"));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(ws->selectedScreen(), WorkspaceScreenID::diagram());
    ASSERT_TRUE(ERDViewModel::existing(*ws));
    ASSERT_EQ(ERDViewModel::existing(*ws)->graph().nodes.size(), 1);
    EXPECT_EQ(ERDViewModel::existing(*ws)->graph().nodes[0].key, orders);
    // The click starts a foreign-key load whose timing the test does not control, so either state
    // is accepted.
    EXPECT_TRUE(ERDViewModel::existing(*ws)->isLoadingForeignKeys() ||
                ERDViewModel::existing(*ws)->fkLoaded());
}

TEST_F(ERDScreenFixture, ATableAskedForBeforeTheCatalogKnewItComesWithTheNextSchemaRefresh) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    WorkspaceModel* ws = connected();
    // The table is created after connected(), so the workspace's catalog does not yet know it.
    createTables(QStringLiteral("late"), 1, 1);
    const ERDTableKey late(QStringLiteral("shop"), QStringLiteral("late_01"));
    // Asked for while no diagram screen exists, the table is only recorded as pendingAdd.
    ERDDiagramView::showTable(*ws, late);
    ERDViewModel& model = *ERDViewModel::existing(*ws);
    EXPECT_EQ(model.pendingAdd(), late);

    // A refresh while no screen is shown and the showing of the screen leave it waiting,
    // though the catalog knows it by then; a new completion schema while it is shown adds it.
    const int revision = ws->completionSchemaRevision();
    await(ws->reloadSidebar());
    ASSERT_TRUE(waitUntil([&] { return ws->completionSchemaRevision() != revision; }));
    // makeNode succeeding shows the catalog now knows the table, yet it is still only pending.
    ASSERT_TRUE(model.makeNode(late));
    ERDDiagramView view(*ws);
    view.show();
    // processEvents runs any work the view deferred when shown, before checking that it still did
    // not add the table.
    QCoreApplication::processEvents();
    EXPECT_EQ(model.pendingAdd(), late);
    EXPECT_TRUE(model.graph().nodes.isEmpty());
    // This refresh happens while the view is shown, and the new completion schema adds the pending
    // table and selects it.
    await(ws->reloadSidebar());
    ASSERT_TRUE(waitUntil([&] { return !model.graph().nodes.isEmpty(); }));
    EXPECT_EQ(model.graph().nodes[0].key, late);
    EXPECT_EQ(model.selection(), QSet<ERDTableKey>{late});
    EXPECT_FALSE(model.pendingAdd());
}

TEST_F(WorkspaceTest, ViewInDiagramIsEnabledForTablesAndPartitionedTablesOnly) {
    WorkspaceModel* ws = workspace(postgresTestConfig());
    // Each relation kind is paired with whether the button should be enabled; the info is built by
    // hand, so no connection is needed.
    for (const auto& [kind, enabled] : {std::pair{RelationKind::table, true},
                                        {RelationKind::partitionedTable, true},
                                        {RelationKind::view, false},
                                        {RelationKind::materializedView, false},
                                        {RelationKind::foreignTable, false},
                                        {RelationKind::sequence, false}}) {
        RelationInfo info;
        info.schema = QStringLiteral("public");
        info.name = QStringLiteral("thing");
        info.kind = kind;
        StructureModel structure(ws, info);
        RelationsView view(structure);
        auto* button = child<QPushButton>(&view, QStringLiteral("erd-view-in-diagram"));
        ASSERT_TRUE(button);
        // label(kind) is printed on failure to show which kind went wrong.
        EXPECT_EQ(button->isEnabled(), enabled) << qPrintable(label(kind));
    }
}

TEST_F(ERDScreenFixture, SearchListsAtMostEightTablesAndAddsTheChosenOne) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    // The ten extra tables are created before connecting, so the first catalog load includes them.
    createTables(QStringLiteral("part"), 1, 10);
    WorkspaceModel* ws = connected();
    ERDDiagramView view(*ws);
    view.show();
    auto* search = child<QLineEdit>(&view, QStringLiteral("erd-empty-search"));
    auto* status = child<QLabel>(&view, QStringLiteral("erd-empty-status"));
    ASSERT_TRUE(search && status);
    EXPECT_TRUE(resultRows(view).isEmpty()); // nothing asked yet: no list, no message
    EXPECT_TRUE(status->isHidden());

    // Ten tables match; the first eight by name are offered. The schema is not searched.
    QTest::keyClicks(search, QStringLiteral("PART"));
    QStringList expected;
    for (int i = 1; i <= 8; ++i)
        expected << QStringLiteral("erd-add-shop.part_%1").arg(i, 2, 10, QLatin1Char('0'));
    EXPECT_EQ(resultRows(view), expected);
    // Every table lies in schema shop, yet no row appears, because only table names are matched.
    search->setText(QStringLiteral("shop"));
    EXPECT_TRUE(resultRows(view).isEmpty());
    EXPECT_EQ(status->text(), QStringLiteral("No matching tables"));

    search->setText(QStringLiteral("cust"));
    ASSERT_EQ(resultRows(view), QStringList{QStringLiteral("erd-add-shop.customers")});
    QTest::mouseClick(child<QPushButton>(&view, QStringLiteral("erd-add-shop.customers")),
                      Qt::LeftButton);
    ASSERT_EQ(view.model().graph().nodes.size(), 1);
    EXPECT_EQ(view.model().graph().nodes[0].key, customers);
    // Adding a table clears the search query and hides the empty state.
    EXPECT_TRUE(view.query().isEmpty());
    EXPECT_TRUE(child(&view, QStringLiteral("erd-empty-state"))->isHidden());
    // Export becomes available once the diagram holds a table.
    EXPECT_TRUE(child(&view, QStringLiteral("erd-export"))->isEnabled());
}

TEST_F(WorkspaceTest, EmptyDiagramWaitsForTheSchemaAndShowsTheNotice) {
    WorkspaceModel* ws = workspace(postgresTestConfig()); // never connected: no schema yet
    ERDDiagramView view(*ws);
    view.resize(800, 600);
    view.show();
    EXPECT_EQ(ERDViewModel::existing(*ws), &view.model());
    // With no schema loaded, Expand All and Export are disabled, while the layouts menu stays
    // usable.
    EXPECT_FALSE(child(&view, QStringLiteral("erd-expand-all"))->isEnabled());
    EXPECT_FALSE(child(&view, QStringLiteral("erd-export"))->isEnabled());
    EXPECT_TRUE(child(&view, QStringLiteral("erd-layouts-menu"))->isEnabled());
    EXPECT_FALSE(child(&view, QStringLiteral("erd-empty-state"))->isHidden());
    auto* status = child<QLabel>(&view, QStringLiteral("erd-empty-status"));
    EXPECT_EQ(status->text(), QStringLiteral("Loading schema…"));
    child<QLineEdit>(&view, QStringLiteral("erd-empty-search"))->setText(QStringLiteral("or"));
    // While the schema is loading, typing does not replace the loading status with search
    // feedback.
    EXPECT_EQ(status->text(), QStringLiteral("Loading schema…")); // whatever the search says
    EXPECT_TRUE(resultRows(view).isEmpty());

    // An empty diagram still offers New Layout; saving needs a table.
    EXPECT_FALSE(menuAction(view, QStringLiteral("erd-layouts-none"))->isEnabled());
    EXPECT_FALSE(menuAction(view, QStringLiteral("erd-layout-save"))->isEnabled());
    EXPECT_TRUE(menuAction(view, QStringLiteral("erd-layout-new"))->isEnabled());
    // Rename is not created at all when no layout is in use, so the lookup returns null.
    EXPECT_FALSE(menuAction(view, QStringLiteral("erd-layout-rename")));

    // The banner shows the model's notice verbatim until dismissed.
    auto* banner = child(&view, QStringLiteral("erd-notice"));
    EXPECT_TRUE(banner->isHidden());
    const QString notice = QStringLiteral("Dropped 2 tables no longer in the schema.");
    view.model().setNotice(notice);
    EXPECT_FALSE(banner->isHidden());
    EXPECT_EQ(child<QLabel>(&view, QStringLiteral("erd-notice-text"))->text(), notice);
    // The banner sits 8 pixels below the top of the view.
    EXPECT_EQ(banner->geometry().top(), 8);
    QTest::mouseClick(child(&view, QStringLiteral("erd-notice-dismiss")), Qt::LeftButton);
    EXPECT_FALSE(view.model().notice());
    EXPECT_TRUE(banner->isHidden());
}

TEST_F(ERDScreenFixture, ExpandAllAsksFirstFromFortyOneTables) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    // createTables covers 1 to 36; the count check below expects 40 tables in total.
    createTables(QStringLiteral("extra"), 1, 36); // with the shop's four: 40
    WorkspaceModel* ws = connected();
    ERDDiagramView view(*ws);
    view.resize(900, 600);
    view.show();
    ERDViewModel& model = view.model();
    ASSERT_EQ(model.allTableKeys().size(), 40);
    auto* expandAll = child<QToolButton>(&view, QStringLiteral("erd-expand-all"));
    ASSERT_TRUE(expandAll->isEnabled());
    QTest::mouseClick(expandAll, Qt::LeftButton);
    // At 40 tables no confirmation dialog appears, and the graph is filled at once.
    EXPECT_FALSE(view.expandAllDialog());
    EXPECT_EQ(model.graph().nodes.size(), 40);
    ERDCanvas* canvas = view.canvasView()->canvas();
    // The canvas receives the 40 cards in a later update, so the test waits for it.
    ASSERT_TRUE(waitUntil([&] { return canvas->graph().nodes.size() == 40; }));
    // Fitted at the end of that update: forty cards need less than full size, and the model
    // holds the viewport the fit reported.
    EXPECT_FALSE(canvas->pendingZoomToFit());
    EXPECT_LT(model.zoom(), 1.0);
    EXPECT_EQ(canvas->zoomScale(), model.zoom());

    // One table more, seen after the next schema refresh: now it asks.
    createTables(QStringLiteral("extra"), 37, 37);
    const int revision = ws->completionSchemaRevision();
    await(ws->reloadSidebar());
    ASSERT_TRUE(waitUntil([&] { return ws->completionSchemaRevision() != revision; }));
    ASSERT_EQ(model.allTableKeys().size(), 41);
    QTest::mouseClick(expandAll, Qt::LeftButton);
    QMessageBox* dialog = view.expandAllDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->text(), QStringLiteral("Lay out the whole schema?"));
    EXPECT_EQ(dialog->informativeText(),
              QStringLiteral("This lays out all 41 tables and replaces the current diagram "
                             "layout."));
    // Cancel leaves the diagram as it was, with 40 cards.
    dialog->button(QMessageBox::Cancel)->click();
    ASSERT_TRUE(waitUntil([&] { return !view.expandAllDialog(); }));
    EXPECT_EQ(model.graph().nodes.size(), 40);

    QTest::mouseClick(expandAll, Qt::LeftButton);
    ASSERT_TRUE(view.expandAllDialog());
    // The confirm button is found by object name rather than by a standard QMessageBox role.
    child<QPushButton>(view.expandAllDialog(), QStringLiteral("erd-expand-all-confirm-button"))
        ->click();
    // Confirming fills the graph immediately, before the dialog has gone away.
    EXPECT_EQ(model.graph().nodes.size(), 41);
    ASSERT_TRUE(waitUntil([&] { return !view.expandAllDialog(); }));
}

TEST_F(ERDScreenFixture, ExportsCopyTheTextOfTheModelAndProposeTheBaseName) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    WorkspaceModel* ws = connected();
    ERDDiagramView view(*ws);
    ERDViewModel& model = view.model();
    // The view is never shown here, so foreign keys are loaded explicitly and the diagram is
    // filled with expandAllSchema, which bypasses the confirmation.
    model.loadForeignKeysIfNeeded();
    ASSERT_TRUE(waitUntil([&] { return model.fkLoaded(); }));
    model.expandAllSchema();
    // The demo schema gives four tables and three foreign keys.
    ASSERT_EQ(model.graph().nodes.size(), 4);
    ASSERT_EQ(model.graph().edges.size(), 3);

    // Expected texts come from the same export functions, so this test checks that the menu copies
    // them unchanged, not the formats themselves.
    const std::pair<const char*, QString> texts[] = {
        {"erd-export-dbml", ERDTextExport::dbml(model.graph(), model.foreignKeys())},
        {"erd-export-mermaid", ERDTextExport::mermaid(model.graph(), model.foreignKeys())}};
    for (const auto& [name, text] : texts) {
        // The clipboard is cleared first, so leftover text from an earlier iteration cannot
        // satisfy the check.
        QGuiApplication::clipboard()->clear();
        QAction* item = menuAction(view, QString::fromLatin1(name));
        ASSERT_TRUE(item && item->isEnabled()) << name;
        item->trigger();
        EXPECT_FALSE(text.isEmpty()) << name;
        EXPECT_EQ(QGuiApplication::clipboard()->text(), text) << name;
    }

    // PDF and PNG open the screen's save panel with the diagram's base name.
    const QString base = model.exportBaseName();
    const std::pair<const char*, QString> panels[] = {
        {"erd-export-pdf", base + QStringLiteral(".pdf")},
        {"erd-export-png", base + QStringLiteral(".png")}};
    for (const auto& [name, file] : panels) {
        menuAction(view, QString::fromLatin1(name))->trigger();
        auto* panel = view.findChild<QFileDialog*>(QStringLiteral("erd-export-panel"));
        ASSERT_NE(panel, nullptr) << name;
        // The proposed path must end in a slash followed by the base name and extension, for
        // example /name.pdf.
        EXPECT_TRUE(panel->selectedFiles().value(0).endsWith(QLatin1Char('/') + file))
            << qPrintable(panel->selectedFiles().value(0));
        panel->close(); // deletes itself
        ASSERT_TRUE(waitUntil(
            [&] { return !view.findChild<QFileDialog*>(QStringLiteral("erd-export-panel")); }));
    }
    // The base name proposed for exports is the connection's display name.
    EXPECT_EQ(base, config.displayName());
}

TEST_F(ERDScreenFixture, LayoutsMenuSavesRenamesAndDeletesTheLayoutInUse) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    WorkspaceModel* ws = connected();
    ERDDiagramView view(*ws);
    view.show();
    ERDViewModel& model = view.model();
    // The table is added straight through the model; a diagram with a table enables Save.
    model.addTable(orders);
    ASSERT_EQ(model.graph().nodes.size(), 1);
    EXPECT_TRUE(menuAction(view, QStringLiteral("erd-layout-save"))->isEnabled());

    // A blank name saves nothing; the field is cleared either way.
    const auto save = [&](const QString& name) {
        menuAction(view, QStringLiteral("erd-layout-save"))->trigger();
        QDialog* dialog = view.saveDialog();
        EXPECT_TRUE(dialog);
        if (!dialog)
            return;
        child<QLineEdit>(dialog, QStringLiteral("erd-layout-name-field"))->setText(name);
        child<QPushButton>(dialog, QStringLiteral("erd-layout-save-confirm"))->click();
        EXPECT_TRUE(view.layoutName().isEmpty());
    };
    // A name of only spaces counts as blank, so no layout is stored.
    save(QStringLiteral("   "));
    EXPECT_TRUE(model.layoutNames().isEmpty());
    // The ampersand checks that the name reaches the menu escaped rather than as a shortcut
    // marker.
    save(QStringLiteral("R&D"));
    EXPECT_EQ(model.layoutNames(), QStringList{QStringLiteral("R&D")});
    QAction* entry = menuAction(view, QStringLiteral("erd-layout-R&D"));
    ASSERT_TRUE(entry);
    // Saving makes the new layout the one in use, so its entry is checked.
    EXPECT_TRUE(entry->isChecked());
    EXPECT_EQ(entry->text(), QStringLiteral("R&&D")); // shown verbatim, no shortcut letter
    QAction* rename = menuAction(view, QStringLiteral("erd-layout-rename"));
    ASSERT_TRUE(rename);
    // The rename entry quotes the current name and escapes the ampersand the same way.
    EXPECT_EQ(rename->text(), QStringLiteral("Rename “R&&D”…"));

    // Rename starts from the current name.
    rename->trigger();
    QDialog* dialog = view.renameDialog();
    ASSERT_TRUE(dialog);
    auto* field = child<QLineEdit>(dialog, QStringLiteral("erd-layout-rename-field"));
    EXPECT_EQ(field->text(), QStringLiteral("R&D"));
    field->setText(QStringLiteral("Orders"));
    // Accepting the dialog renames the layout in use and clears the view's pending name.
    dialog->accept();
    EXPECT_EQ(model.layoutNames(), QStringList{QStringLiteral("Orders")});
    EXPECT_EQ(model.currentLayoutName(), QStringLiteral("Orders"));
    EXPECT_TRUE(view.layoutName().isEmpty());

    // Taking the name of another saved layout asks first, as that one is then dropped.
    save(QStringLiteral("Spare"));
    const auto renameTo = [&](const QString& name) {
        menuAction(view, QStringLiteral("erd-layout-rename"))->trigger();
        ASSERT_TRUE(view.renameDialog());
        child<QLineEdit>(view.renameDialog(), QStringLiteral("erd-layout-rename-field"))
            ->setText(name);
        view.renameDialog()->accept();
    };
    // The leading space is trimmed, so the name clashes with the saved Orders.
    renameTo(QStringLiteral(" Orders"));
    QMessageBox* replace = view.replaceLayoutDialog();
    ASSERT_TRUE(replace);
    EXPECT_EQ(replace->text(), QStringLiteral("A layout named “Orders” already exists."));
    replace->button(QMessageBox::Cancel)->click();
    // Cancel keeps both layouts, listed by name in this order.
    EXPECT_EQ(model.layoutNames(), (QStringList{"Orders", "Spare"}));
    renameTo(QStringLiteral(" Orders"));
    ASSERT_TRUE(view.replaceLayoutDialog());
    // Replacing drops the old Orders, and Spare takes its name as the layout in use.
    child<QPushButton>(view.replaceLayoutDialog(), QStringLiteral("erd-layout-replace"))->click();
    EXPECT_EQ(model.layoutNames(), QStringList{QStringLiteral("Orders")});
    EXPECT_EQ(model.currentLayoutName(), QStringLiteral("Orders"));

    // Delete removes the layout in use at once and leaves the diagram.
    QAction* remove = menuAction(view, QStringLiteral("erd-layout-delete"));
    ASSERT_TRUE(remove);
    EXPECT_EQ(remove->text(), QStringLiteral("Delete “Orders”"));
    // Delete needs no confirmation: the layout list empties and no layout is current, while the
    // table stays on the diagram.
    remove->trigger();
    EXPECT_TRUE(model.layoutNames().isEmpty());
    EXPECT_FALSE(model.currentLayoutName());
    EXPECT_EQ(model.graph().nodes.size(), 1);
    EXPECT_FALSE(menuAction(view, QStringLiteral("erd-layout-rename")));
    // With nothing saved, the rename entry is gone and the erd-layouts-none placeholder is listed.
    EXPECT_TRUE(menuAction(view, QStringLiteral("erd-layouts-none")));

    // New Layout empties the diagram and brings the search back.
    menuAction(view, QStringLiteral("erd-layout-new"))->trigger();
    // New Layout clears every node, which shows the empty state again.
    EXPECT_TRUE(model.graph().nodes.isEmpty());
    EXPECT_FALSE(child(&view, QStringLiteral("erd-empty-state"))->isHidden());
}

TEST_F(WorkspaceTest, CanvasBridgeFeedsTheCanvasAndWritesGesturesIntoTheModel) {
    WorkspaceModel* ws = workspace(postgresTestConfig());
    // of() creates the model for the workspace, unlike existing(), which only returns one already
    // made.
    ERDViewModel& model = *ERDViewModel::of(*ws);
    // The bridge is used without any diagram view; updates() counts what it has pushed to the
    // canvas, and fed is the baseline.
    ERDCanvasView bridge(model);
    ERDCanvas* canvas = bridge.canvas();
    // A new model shows at zoom 1 and no pan.
    EXPECT_EQ(canvas->zoomScale(), 1.0);
    EXPECT_EQ(canvas->panOffset(), ERDPoint{});
    const int fed = bridge.updates();

    // A viewport report is written into the model and feeds nothing back.
    canvas->onViewport(2.5, ERDPoint{40, -12});
    EXPECT_EQ(model.zoom(), 2.5);
    EXPECT_EQ(model.pan(), (ERDPoint{40, -12}));
    // Processing events shows that no update was queued by the viewport report.
    QCoreApplication::processEvents();
    EXPECT_EQ(bridge.updates(), fed);

    // A selection replaces the model's exactly, and the canvas gets it back in one update, with
    // the viewport last reported; a fit asked for meanwhile is carried out at its end.
    canvas->setPendingZoomToFit(true);
    canvas->onSelect({customers, orders});
    EXPECT_EQ(model.selection(), (QSet<ERDTableKey>{customers, orders}));
    // The selection causes exactly one update, and that update carries the 2.5 zoom last reported.
    ASSERT_TRUE(waitUntil([&] { return bridge.updates() == fed + 1; }));
    EXPECT_EQ(canvas->selection(), (QSet<ERDTableKey>{customers, orders}));
    EXPECT_EQ(canvas->zoomScale(), 2.5);
    EXPECT_FALSE(canvas->pendingZoomToFit());
    // An empty selection clears the model's selection too.
    canvas->onSelect({});
    EXPECT_TRUE(model.selection().isEmpty());

    // Opening a table the catalog does not list changes no screen.
    ws->setSelectedScreen(WorkspaceScreenID::diagram());
    // The workspace never connected, so it lists no relations and both card actions are no-ops.
    canvas->onBrowseData(orders);
    canvas->onViewStructure(orders);
    EXPECT_EQ(ws->selectedScreen(), WorkspaceScreenID::diagram());
    EXPECT_FALSE(ws->selectedSidebarItem());
}

TEST_F(WorkspaceTest, AFailedExportWriteIsShownToTheUser) {
    ConnectionConfig config = postgresTestConfig();
    // The connection name shop becomes the export base name, giving shop.png.
    config.name = QStringLiteral("shop");
    WorkspaceModel* ws = workspace(config); // never connected: the canvas is fed directly
    ERDDiagramView view(*ws);
    view.resize(500, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.activateWindow();
    (void)QTest::qWaitForWindowActive(&view, 1000); // offscreen windows may never become active
    ERDCanvas* canvas = view.canvasView()->canvas();
    // The canvas is fed a one-node graph and layout by hand, then rendered, so there is a picture
    // to export without a server.
    ERDGraph graph;
    graph.nodes = {ERDGraph::Node{orders, {}}};
    ERDLayout layout;
    layout.nodes[orders] = {ERDRect(24, 24, 200, 60), false};
    canvas->setGraph(graph);
    canvas->setLayout(layout);
    canvas->render();
    QTemporaryDir dir;
    // The target lies in folders that do not exist inside the temporary directory, so writing the
    // file fails.
    const QString target = dir.filePath(QStringLiteral("missing/folder/d.png"));

    view.openExportPanel(ERDPictureExport::Format::png);
    auto* panel = view.findChild<QFileDialog*>(QStringLiteral("erd-export-panel"));
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->selectedFiles().value(0).endsWith(QStringLiteral("/shop.png")));
    // The spy is made before the file is chosen, so a quick exportFinished signal is not missed.
    QSignalSpy finished(&view, &ERDDiagramView::exportFinished);
    // Emitting fileSelected stands for the user picking the target in the panel.
    emit panel->fileSelected(target);
    panel->close();
    // Waits up to 20 seconds for the export to finish before looking for the error message.
    ASSERT_TRUE(finished.wait(20000));
    auto* message = view.findChild<QMessageBox*>(QStringLiteral("erd-export-message"));
    ASSERT_NE(message, nullptr);
    // The message names the file that could not be saved.
    EXPECT_TRUE(message->text().startsWith(QStringLiteral("Could not save d.png")))
        << message->text().toStdString();
    message->close();
}

// Writes docs/screenshots/diagram-search.png (the empty diagram's table search) and diagram.png
// (the demo shop after Expand All) when VORN_SCREENSHOT_DIR names a folder.
TEST_F(ERDScreenFixture, Screenshot) {
    const QString folder = qEnvironmentVariable("VORN_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "VORN_SCREENSHOT_DIR not set";
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    // The workspace is made directly with the app as parent, so the full window below can show it
    // as the active workspace.
    auto* ws = new WorkspaceModel(config, postgresTestPassword(), app.get());
    await(ws->connectAndLoad());
    ASSERT_TRUE(ws->status().isConnected());
    ASSERT_TRUE(waitUntil([&] { return ws->completionSchema().has_value(); }));
    MainWindow window(*app);
    // A complete main window with the root view is built, so the screenshots show the whole
    // application window.
    auto* root = new RootWindowView(*app, workspaceConnectionActions(*app), &window);
    window.setCentralWidget(root);
    window.resize(1200, 760);
    app->setActiveWorkspace(ws);
    // Expanding the shop schema makes its tables visible in the sidebar of the screenshot.
    ws->setExpandedSchemas({QStringLiteral("shop")});
    ws->setSelectedScreen(WorkspaceScreenID::diagram());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ERDViewModel* model = ERDViewModel::existing(*ws);
    ASSERT_TRUE(model);
    // The foreign keys are awaited so the later Expand All draws its edges.
    ASSERT_TRUE(waitUntil([&] { return model->fkLoaded(); }));
    auto* search = window.findChild<QLineEdit*>(QStringLiteral("erd-empty-search"));
    ASSERT_TRUE(search);
    QTest::keyClicks(search, QStringLiteral("order"));
    // A condition that never holds turns waitUntil into a fixed 300 ms pause for the search
    // results to paint.
    waitUntil([] { return false; }, 300);
    ASSERT_TRUE(window.grab().save(folder + "/diagram-search.png"));
    // The search is cleared before Expand All, so the second picture shows no query.
    search->clear();
    auto* expandAll = window.findChild<QToolButton*>(QStringLiteral("erd-expand-all"));
    ASSERT_TRUE(expandAll);
    QTest::mouseClick(expandAll, Qt::LeftButton);
    waitUntil([] { return false; }, 500); // let the fit and the layout settle
    ASSERT_TRUE(window.grab().save(folder + "/diagram.png"));
    // The session is closed and the active workspace cleared before the window and workspace are
    // destroyed.
    await(ws->disconnect());
    app->setActiveWorkspace(nullptr);
}
