/*
 * Integration tests for ERDViewModel against a live PostgreSQL database, plus two tests that run
 * without a workspace. The fixture creates a fresh database per test with known tables and foreign
 * keys, connects a WorkspaceModel to it, waits for its completion schema, and takes the model from
 * ERDViewModel::of. Tests drive the model through its public calls: adding, moving and removing
 * cards, expanding along foreign keys, refreshing the catalog, and saving and loading named
 * layouts in QSettings. They then check its graph, layout, selection and notice. Several tests
 * queue a pg_sleep statement first so the asynchronous foreign-key read is still running when
 * checked. The last test runs this binary twice at once as child processes sharing one settings
 * folder.
 */
#include "app/diagram/ERDViewModel.h"
#include "app/diagram/ERDNodeText.h"
#include "app/workspace/AppSettings.h"
#include "core/LogBuffer.h"
#include "support/WorkspaceTestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace vorn;
using namespace vorn::test;

namespace vorn {
// Lets GoogleTest print ERDTableKey values in failure messages by their description text.
inline void PrintTo(const ERDTableKey& key, std::ostream* os) {
    *os << key.description().toStdString();
}
} // namespace vorn

namespace {

ERDTableKey pub(const char* name) {
    return ERDTableKey(QStringLiteral("public"), QString::fromUtf8(name));
}

// Keeps the graph's node order, so comparing against a list also checks ordering.
QList<ERDTableKey> nodeKeys(const ERDGraph& graph) {
    QList<ERDTableKey> keys;
    for (const ERDGraph::Node& node : graph.nodes)
        keys.append(node.key);
    return keys;
}

QStringList storedNames(const ERDViewModel& model) {
    QStringList names;
    for (const ERDLayoutSnapshot& snapshot : model.storedLayouts().snapshots)
        names.append(snapshot.name);
    return names;
}

// A database of its own per test: a chain of foreign keys, a composite one, a self reference, a
// reference from another schema, a table whose name starts upper-case, a view and a sequence.
class ERDViewModelTest : public WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        // Needs the PostgreSQL port variable set before anything talks to the server.
        VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
        admin = adminSession();
        config = postgresTestConfig();
        config.name = QStringLiteral("Shop");
        // A unique database name keeps tests apart. The admin session creates the database, and db
        // connects to it to build the schema.
        config.database = uniqueName(QStringLiteral("erd"));
        run(*admin, QStringLiteral("CREATE DATABASE %1").arg(config.database));
        db = adminSession(config);
        // Six foreign keys in all: orders→customers, order_lines→orders, order_lines→products, the
        // composite shipments→order_lines, employees→employees, and sales.invoices→customers. Zeta
        // has none, and the view and the sequence are not tables.
        for (const char* sql : {
                 "CREATE TABLE customers (id int PRIMARY KEY, name text)",
                 "CREATE TABLE orders (id int PRIMARY KEY, customer_id int NOT NULL "
                 "REFERENCES customers, note text)",
                 "CREATE TABLE products (id int PRIMARY KEY, sku text)",
                 "CREATE TABLE order_lines (order_id int REFERENCES orders, line_no int, "
                 "product_id int REFERENCES products, PRIMARY KEY (order_id, line_no))",
                 "CREATE TABLE shipments (id int PRIMARY KEY, order_id int, line_no int, "
                 "FOREIGN KEY (order_id, line_no) REFERENCES order_lines)",
                 "CREATE TABLE employees (id int PRIMARY KEY, manager_id int REFERENCES employees)",
                 "CREATE TABLE \"Zeta\" (id int)",
                 "CREATE VIEW customer_names AS SELECT name FROM customers",
                 "CREATE SEQUENCE counter",
                 "CREATE SCHEMA sales",
                 "CREATE TABLE sales.invoices (id int PRIMARY KEY, customer_id int "
                 "REFERENCES public.customers)",
             })
            run(*db, QString::fromUtf8(sql));
        ws = workspace(config);
        await(ws->connectAndLoad());
        ASSERT_TRUE(ws->status().isConnected()) << qPrintable(ws->lastError().value_or(""));
        // The tests read the catalog through the model, so the completion schema must exist before
        // the model is taken.
        ASSERT_TRUE(waitUntil([&] { return ws->completionSchema().has_value(); }));
        model = ERDViewModel::of(*ws);
    }
    void TearDown() override {
        WorkspaceTest::TearDown();
        if (db)
            await(db->disconnect());
        // The database is dropped with FORCE through the admin session, which also ends any
        // connection still open to it.
        if (admin)
            run(*admin,
                QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(config.database));
    }

    // Reads the catalog again and waits for the completion schema built from it.
    void refreshCatalog() {
        // Waiting for the revision after this one ensures the schema seen was built from the
        // reloaded catalog, not the earlier one.
        const int revision = ws->completionSchemaRevision();
        ASSERT_FALSE(await(ws->reloadSidebar()).has_value());
        ASSERT_TRUE(waitUntil([&] { return completionSchemaBuilt(*ws, revision + 1); }));
    }
    void loadForeignKeys() {
        model->loadForeignKeysIfNeeded();
        // Tests read foreignKeys only once the keys are loaded and no read is still running.
        ASSERT_TRUE(waitUntil([&] { return model->fkLoaded() && !model->isLoadingForeignKeys(); }));
    }
    ERDLayout::PlacedNode placed(const ERDTableKey& key) const {
        return model->layout().nodes.value(key);
    }
    // Looks up a loaded foreign key by constraint name. An unknown name records a test failure and
    // returns an empty ForeignKeyInfo.
    ForeignKeyInfo foreignKey(const QString& constraint) const {
        for (const ForeignKeyInfo& key : model->foreignKeys())
            if (key.constraintName == constraint)
                return key;
        ADD_FAILURE() << "no foreign key " << qPrintable(constraint);
        return {};
    }

    std::unique_ptr<PostgresSession> admin;
    std::unique_ptr<PostgresSession> db;
    ConnectionConfig config;
    WorkspaceModel* ws = nullptr;
    ERDViewModel* model = nullptr;
};

TEST_F(ERDViewModelTest, ForeignKeyLoadGivesEdgesDetailsAndFooterLines) {
    // Capture is installed before counting, so the count compares lines logged from here on.
    LogBuffer::installCapture();
    const auto opened = [] {
        return LogBuffer::process()
            .lines()
            .filter(QStringLiteral("[ui] feature opened feature=erd"))
            .size();
    };
    const qsizetype linesBefore = opened();
    // existing and of both return the model made in SetUp, so the second of made no new one.
    EXPECT_EQ(ERDViewModel::existing(*ws), model);
    EXPECT_EQ(ERDViewModel::of(*ws), model);
    EXPECT_EQ(model->zoom(), 1);
    EXPECT_EQ(model->pan(), ERDPoint::zero);
    // A fresh model starts at zoom 1 with zero pan and no cards.
    EXPECT_TRUE(model->graph().nodes.isEmpty());

    // A second call while the first load runs starts nothing and logs nothing. The read queues
    // behind a running statement, so it is still running when the second call comes.
    auto busy = ws->session()->execute(QStringLiteral("SELECT pg_sleep(0.3)"));
    model->loadForeignKeysIfNeeded();
    model->loadForeignKeysIfNeeded();
    // Two calls but one load: it is still running because the read is queued, and the log count
    // below shows a single open line.
    EXPECT_TRUE(model->isLoadingForeignKeys());
    ASSERT_TRUE(waitUntil([&] { return model->fkLoaded(); }));
    (void)await(std::move(busy));
    EXPECT_EQ(opened(), linesBefore + 1);
    // All six foreign keys of the database are loaded, including the one from the sales schema.
    EXPECT_EQ(model->foreignKeys().size(), 6);
    model->loadForeignKeysIfNeeded();
    // With the keys already loaded, a further call starts no read.
    EXPECT_FALSE(model->isLoadingForeignKeys());

    // Two tables not shown reference customers: two footer lines, one from another schema.
    model->addTable(pub("customers"));
    // orders and sales.invoices reference customers but are not shown, so the card has two footer
    // lines. Its height is 26 + 18 × (2 columns + 2 lines) + 6 = 104.
    const ERDGraph::Node customers = *model->graph().node(pub("customers"));
    const QStringList footer{QStringLiteral("orders.customer_id"),
                             QStringLiteral("sales.invoices.customer_id")};
    EXPECT_EQ(placed(pub("customers")).frame.size, ERDNodeText::measuredSize(customers, footer));
    EXPECT_EQ(placed(pub("customers")).frame.size.height, 26 + 18 * 4 + 6);
    EXPECT_TRUE(model->graph().edges.isEmpty());

    // Showing the referencing table brings the edge and its detail, and takes one line away.
    model->addTable(pub("orders"));
    ASSERT_EQ(model->graph().edges.size(), 1);
    const ERDGraph::Edge edge = model->graph().edges.first();
    EXPECT_EQ(edge.from, pub("orders"));
    EXPECT_EQ(edge.to, pub("customers"));
    // Column pairs are index pairs: orders' column 1 (customer_id) to customers' column 0 (id).
    EXPECT_EQ(edge.columnPairs, (QList<ERDGraph::Edge::ColumnPair>{{1, 0}}));
    // Edge details are keyed by schema, table and constraint name.
    EXPECT_EQ(model->edgeDetails().keys(), QList<QString>{"public.orders.orders_customer_id_fkey"});
    // Only the sales.invoices line remains, so the height is 26 + 18 × 3 + 6.
    EXPECT_EQ(placed(pub("customers")).frame.size.height, 26 + 18 * 3 + 6);

    // A composite key pairs each column; a self reference joins a table to itself.
    model->addTable(pub("order_lines"));
    model->addTable(pub("shipments"));
    model->addTable(pub("employees"));
    const QString composite = QStringLiteral("public.shipments.shipments_order_id_line_no_fkey");
    ASSERT_TRUE(model->edgeDetails().contains(composite));
    EXPECT_EQ(model->edgeDetails().value(composite).fromColumns,
              (QStringList{"order_id", "line_no"}));
    for (const ERDGraph::Edge& e : model->graph().edges) {
        if (e.constraintName == QLatin1String("shipments_order_id_line_no_fkey")) {
            // shipments' order_id and line_no (columns 1 and 2) pair with order_lines' columns 0
            // and 1.
            EXPECT_EQ(e.columnPairs, (QList<ERDGraph::Edge::ColumnPair>{{1, 0}, {2, 1}}));
        }
        if (e.constraintName == QLatin1String("employees_manager_id_fkey")) {
            EXPECT_EQ(e.from, pub("employees"));
            EXPECT_EQ(e.to, pub("employees"));
        }
    }
    // Four edges: orders→customers, order_lines→orders, shipments→order_lines and the self
    // reference. order_lines→products has no edge because products is not shown.
    EXPECT_EQ(model->graph().edges.size(), 4);
    // The only key of employees points at itself, which is already shown, so it has nothing
    // pending.
    EXPECT_TRUE(model->pendingByKey().value(pub("employees")).isEmpty());
}

TEST_F(ERDViewModelTest, AddMoveNudgeFocusAndRemove) {
    QSignalSpy diagram(model, &ERDViewModel::diagramChanged);
    model->addTable(pub("customers"));
    // The first card goes at the origin, unpinned and selected. No foreign keys are loaded yet, so
    // it is sized without footer lines.
    EXPECT_EQ(placed(pub("customers")),
              (ERDLayout::PlacedNode{
                  ERDRect(ERDPoint::zero,
                          ERDNodeText::measuredSize(*model->graph().node(pub("customers")), {})),
                  false}));
    EXPECT_EQ(model->selection(), QSet<ERDTableKey>{pub("customers")});

    // Already shown: neither the diagram nor the selection changes.
    model->setSelection({});
    const ERDGraph graph = model->graph();
    model->addTable(pub("customers"));
    EXPECT_EQ(model->graph(), graph);
    EXPECT_TRUE(model->selection().isEmpty());

    // The next card goes right of the rightmost card, at the top, wherever the cards lie.
    const double width = placed(pub("customers")).frame.size.width;
    diagram.clear();
    // moveNode pins the card and emits one change. Its right edge is now at 700, so the next card
    // starts at 700 + 80 = 780 with y 0.
    model->moveNode(pub("customers"), {700 - width, 900});
    EXPECT_EQ(diagram.size(), 1);
    EXPECT_TRUE(placed(pub("customers")).pinned);
    model->addTable(pub("products"));
    EXPECT_EQ(placed(pub("products")).frame.origin, (ERDPoint{780, 0}));
    EXPECT_FALSE(placed(pub("products")).pinned);

    // Neither an equal selection nor the viewport is a change.
    diagram.clear();
    model->setSelection({pub("products")});
    model->setViewport(2, {10, 20});
    EXPECT_EQ(diagram.size(), 0);
    EXPECT_EQ(model->zoom(), 2);

    const ERDLayout before = model->layout();
    // orders is not shown, so moving it changes nothing.
    model->moveNode(pub("orders"), {1, 1});
    EXPECT_EQ(model->layout(), before);

    // Every placed card of the selection moves by the offset and is pinned; others are skipped.
    model->setSelection({pub("customers"), pub("products"), pub("orders")});
    // Each shown selected card moves by (5, −3): customers to (705 − width, 897) and products from
    // (780, 0) to (785, −3). orders adds no node.
    model->nudgeSelection(5, -3);
    EXPECT_EQ(placed(pub("customers")).frame.origin, (ERDPoint{705 - width, 897}));
    EXPECT_EQ(placed(pub("products")).frame.origin, (ERDPoint{785, -3}));
    EXPECT_TRUE(placed(pub("products")).pinned);
    EXPECT_EQ(model->layout().nodes.size(), 2);

    model->toggleFocus(pub("customers"));
    EXPECT_EQ(model->focus(), pub("customers"));
    // Focusing customers collapses every other shown card, here only products. Toggling it again
    // clears the focus and the collapsed set.
    EXPECT_EQ(model->collapsedKeys(), QSet<ERDTableKey>{pub("products")});
    model->toggleFocus(pub("customers"));
    EXPECT_EQ(model->focus(), std::nullopt);
    EXPECT_TRUE(model->collapsedKeys().isEmpty());

    model->toggleFocus(pub("customers"));
    // Removing the focused card clears the focus and takes its key out of the selection. The other
    // selected keys stay, orders included, though it is not shown.
    model->removeNodes({pub("customers")});
    EXPECT_EQ(model->focus(), std::nullopt);
    EXPECT_EQ(model->selection(), (QSet<ERDTableKey>{pub("products"), pub("orders")}));
    EXPECT_EQ(nodeKeys(model->graph()), QList<ERDTableKey>{pub("products")});
    EXPECT_FALSE(model->layout().nodes.contains(pub("customers")));
}

TEST_F(ERDViewModelTest, ExpandPlacesTheOtherTableBesideItsAnchor) {
    // With keys loaded, orders has one outgoing key (to customers) and one incoming key (from
    // order_lines) pending.
    loadForeignKeys();
    model->addTable(pub("orders"));
    model->moveNode(pub("orders"), {1000, 200});
    const ERDRect anchor = placed(pub("orders")).frame;
    const ERDPendingExpansion pending = model->pendingByKey().value(pub("orders"));
    ASSERT_EQ(pending.outgoing.size(), 1);
    ASSERT_EQ(pending.incoming.size(), 1);

    // Not shown as anchor: nothing at all.
    model->expand(pending.outgoing.first(), pub("products"));
    EXPECT_EQ(nodeKeys(model->graph()), QList<ERDTableKey>{pub("orders")});

    model->expand(pending.outgoing.first(), pub("orders"));
    const ERDRect referenced = placed(pub("customers")).frame;
    // The referenced table goes to the right of the anchor at its right edge + 80, on the anchor's
    // top line of 200, and unpinned.
    EXPECT_EQ(referenced.origin, (ERDPoint{anchor.maxX() + 80, 200}));
    EXPECT_FALSE(placed(pub("customers")).pinned);

    model->expand(pending.incoming.first(), pub("orders"));
    const ERDRect referencing = placed(pub("order_lines")).frame;
    // The referencing table goes to the left: its right edge sits 80 before the anchor's left
    // edge, with its top at 200.
    EXPECT_EQ(referencing.maxX(), anchor.minX() - 80);
    EXPECT_EQ(referencing.minY(), 200);
    EXPECT_EQ(model->graph().edges.size(), 2);

    // The other table already shown: no card moves.
    const ERDLayout layout = model->layout();
    model->expand(pending.outgoing.first(), pub("orders"));
    // Expanding again with both ends shown, from either anchor, adds no card and moves none.
    model->expand(foreignKey(QStringLiteral("order_lines_order_id_fkey")), pub("order_lines"));
    EXPECT_EQ(model->layout(), layout);
    EXPECT_EQ(model->graph().nodes.size(), 3);
}

TEST_F(ERDViewModelTest, ExpandAllLaysOutEveryCatalogTableAfresh) {
    const QList<ERDTableKey> all{
        pub("Zeta"),   pub("customers"), pub("employees"), pub("order_lines"),
        pub("orders"), pub("products"),  pub("shipments"), ERDTableKey("sales", "invoices")};
    EXPECT_EQ(model->allTableKeys(), all); // no view, no sequence; upper-case first

    model->addTable(pub("orders"));
    model->moveNode(pub("orders"), {-500, -500});
    model->toggleFocus(pub("orders"));
    // expandAllSchema replaces the diagram with every catalog table, all unpinned. This discards
    // the pinned place at (−500, −500), the focus and the selection.
    model->expandAllSchema();
    EXPECT_EQ(nodeKeys(model->graph()), all);
    EXPECT_EQ(model->layout().nodes.size(), all.size());
    for (const ERDLayout::PlacedNode& node : model->layout().nodes)
        EXPECT_FALSE(node.pinned);
    EXPECT_NE(placed(pub("orders")).frame.origin, (ERDPoint{-500, -500}));
    EXPECT_TRUE(model->selection().isEmpty());
    EXPECT_EQ(model->focus(), std::nullopt);
}

TEST_F(ERDViewModelTest, SchemaRefreshAddsPendingTablesAndReportsVanishedOnes) {
    // An empty diagram: no vanished keys and no reload.
    model->schemaDidRefresh();
    EXPECT_FALSE(model->isLoadingForeignKeys());
    EXPECT_TRUE(model->vanishedKeys().isEmpty());

    // Tables the catalog does not know yet wait; only the last one asked for.
    model->addTable(pub("first_later"));
    // Only the last unknown table asked for is remembered, so first_later is never added after the
    // refresh.
    model->addTable(pub("later"));
    EXPECT_TRUE(model->graph().nodes.isEmpty());
    EXPECT_EQ(model->pendingAdd(), pub("later"));
    run(*db, QStringLiteral("CREATE TABLE first_later (id int)"));
    run(*db, QStringLiteral("CREATE TABLE later (id int)"));
    refreshCatalog();
    // The refresh adds the waiting table, selects it and clears pendingAdd.
    model->schemaDidRefresh();
    EXPECT_EQ(nodeKeys(model->graph()), QList<ERDTableKey>{pub("later")});
    EXPECT_EQ(model->selection(), QSet<ERDTableKey>{pub("later")});
    EXPECT_EQ(model->pendingAdd(), std::nullopt);

    // A dropped table stays with its old columns, listed as vanished; a changed one is re-read.
    model->addTable(pub("products"));
    run(*db, QStringLiteral("DROP TABLE later"));
    run(*db, QStringLiteral("ALTER TABLE products ADD COLUMN price numeric"));
    refreshCatalog();
    // The reload queues behind a running statement, so it is seen running.
    auto busy = ws->session()->execute(QStringLiteral("SELECT pg_sleep(0.3)"));
    model->schemaDidRefresh();
    // later keeps its one old column. products is re-read with id, sku and price, three columns.
    EXPECT_EQ(model->vanishedKeys(), QSet<ERDTableKey>{pub("later")});
    EXPECT_EQ(model->graph().node(pub("later"))->columns.size(), 1);
    EXPECT_EQ(model->graph().node(pub("products"))->columns.size(), 3);
    // Three columns and the footer line of order_lines, which is not shown.
    EXPECT_EQ(placed(pub("products")).frame.size.height, 26 + 18 * 4 + 6);
    // A refresh with cards shown also reloads the foreign keys.
    EXPECT_TRUE(model->isLoadingForeignKeys());
    ASSERT_TRUE(waitUntil([&] { return model->fkLoaded(); }));
    (void)await(std::move(busy));

    // Removing the vanished card also takes it out of vanishedKeys.
    model->removeNode(pub("later"));
    EXPECT_TRUE(model->vanishedKeys().isEmpty());
}

TEST_F(ERDViewModelTest, SearchListsCatalogTablesNotShownByName) {
    model->addTable(pub("orders"));
    // Matching ignores case and looks at the table name only, and shown tables are left out.
    // "ORDER" matches orders and order_lines, but orders is shown.
    EXPECT_EQ(model->searchableTables(QStringLiteral("ORDER")),
              QList<ERDTableKey>{pub("order_lines")});
    EXPECT_TRUE(model->searchableTables(QStringLiteral("sales")).isEmpty()); // not the schema
    EXPECT_EQ(model->searchableTables(QStringLiteral("voice")),
              QList<ERDTableKey>{ERDTableKey("sales", "invoices")});
    // An empty query lists every catalog table not shown: all but orders.
    EXPECT_EQ(model->searchableTables(QString()).size(), model->allTableKeys().size() - 1);
}

TEST_F(ERDViewModelTest, LayoutsSaveRenameAndDelete) {
    model->addTable(pub("customers"));
    // A blank name trims to nothing, so nothing is saved and no error is returned.
    EXPECT_EQ(model->saveLayout(QStringLiteral("  \n ")), std::nullopt);
    EXPECT_TRUE(model->layoutNames().isEmpty());
    // Names are trimmed, so " main" is saved as "main" and becomes the current layout. The export
    // base name joins the connection name and the layout name with " - ".
    EXPECT_EQ(model->saveLayout(QStringLiteral(" main")), std::nullopt);
    EXPECT_EQ(model->currentLayoutName(), QStringLiteral("main"));
    EXPECT_EQ(model->exportBaseName(), QStringLiteral("Shop - main"));
    EXPECT_EQ(model->saveLayout(QStringLiteral("b")), std::nullopt);
    // Saving under an existing name replaces that layout, so there are still two.
    EXPECT_EQ(model->saveLayout(QStringLiteral("main")), std::nullopt);
    EXPECT_EQ(storedNames(*model), (QStringList{"b", "main"}));
    EXPECT_EQ(model->layoutNames(), (QStringList{"b", "main"}));

    // Renaming onto another layout's name is refused unless asked for.
    const auto refused = model->renameLayout(QStringLiteral("b"), QStringLiteral(" main"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, ERDLayoutError::Kind::nameTaken);
    EXPECT_EQ(model->notice(), refused->userDescription());
    EXPECT_EQ(storedNames(*model), (QStringList{"b", "main"}));
    // The third argument allows replacing, so b takes main's place and one layout remains.
    EXPECT_EQ(model->renameLayout(QStringLiteral("b"), QStringLiteral("main"), true), std::nullopt);
    EXPECT_EQ(storedNames(*model), QStringList{"main"});

    // A layout that is not stored renames nothing; the name in use follows its layout.
    EXPECT_EQ(model->saveLayout(QStringLiteral("other")), std::nullopt);
    // Renaming a name that is not stored returns no error and changes nothing, even with replacing
    // allowed.
    EXPECT_EQ(model->renameLayout(QStringLiteral("nope"), QStringLiteral("main"), true),
              std::nullopt);
    EXPECT_EQ(storedNames(*model), (QStringList{"main", "other"}));
    // Renaming a layout that is not current leaves currentLayoutName alone. Renaming the current
    // one moves the name along with it.
    EXPECT_EQ(model->renameLayout(QStringLiteral("main"), QStringLiteral("Main 2")), std::nullopt);
    EXPECT_EQ(model->currentLayoutName(), QStringLiteral("other"));
    EXPECT_EQ(model->renameLayout(QStringLiteral("other"), QStringLiteral("Other")), std::nullopt);
    EXPECT_EQ(model->currentLayoutName(), QStringLiteral("Other"));
    EXPECT_EQ(model->layoutNames(), (QStringList{"Main 2", "Other"}));

    const ERDGraph graph = model->graph();
    // Deleting the current layout clears the name but keeps the diagram, and the export base falls
    // back to the connection name.
    EXPECT_EQ(model->deleteLayout(QStringLiteral("Other")), std::nullopt);
    EXPECT_EQ(model->currentLayoutName(), std::nullopt);
    EXPECT_EQ(model->exportBaseName(), QStringLiteral("Shop"));
    EXPECT_EQ(model->graph(), graph);
    EXPECT_EQ(model->layoutNames(), QStringList{"Main 2"});

    // Another connection keeps its own store; a model made later reads this one's.
    ConnectionConfig elsewhere = config;
    elsewhere.id = QUuid::createUuid();
    // Layouts are stored per connection id, under erd.layouts. followed by the id in upper case
    // without braces.
    EXPECT_TRUE(ERDViewModel(workspace(elsewhere)).layoutNames().isEmpty());
    EXPECT_EQ(ERDViewModel(ws).layoutNames(), QStringList{"Main 2"});
    EXPECT_TRUE(QSettings().contains(QStringLiteral("erd.layouts.") +
                                     config.id.toString(QUuid::WithoutBraces).toUpper()));
}

TEST_F(ERDViewModelTest, LoadingALayoutRestoresPlacesAndReportsDroppedTables) {
    for (const char* name : {"customers", "orders", "products"})
        model->addTable(pub(name));
    model->moveNode(pub("orders"), {40, 300});
    model->setViewport(0.5, {7, 8});
    EXPECT_EQ(model->saveLayout(QStringLiteral("three")), std::nullopt);
    // newLayout empties the diagram and resets the zoom and the layout name.
    model->newLayout();
    EXPECT_TRUE(model->graph().nodes.isEmpty());
    EXPECT_EQ(model->zoom(), 1);
    EXPECT_EQ(model->currentLayoutName(), std::nullopt);

    // CASCADE also drops the foreign keys to products. customers gains a column, so the load must
    // size it from its current columns.
    run(*db, QStringLiteral("DROP TABLE products CASCADE"));
    run(*db, QStringLiteral("ALTER TABLE customers ADD COLUMN email text"));
    refreshCatalog();
    model->setSelection({pub("orders")});
    // The load drops products and reports it in the notice. It restores the pinned place, the
    // viewport and the name, and clears the selection. customers is sized with three columns.
    model->loadLayout(QStringLiteral("three"));
    EXPECT_EQ(nodeKeys(model->graph()), (QList<ERDTableKey>{pub("customers"), pub("orders")}));
    EXPECT_EQ(placed(pub("orders")).frame.origin, (ERDPoint{40, 300}));
    EXPECT_TRUE(placed(pub("orders")).pinned);
    EXPECT_EQ(placed(pub("customers")).frame.size.height, 26 + 18 * 3 + 6); // its columns now
    EXPECT_EQ(model->zoom(), 0.5);
    EXPECT_EQ(model->pan(), (ERDPoint{7, 8}));
    EXPECT_TRUE(model->selection().isEmpty());
    EXPECT_EQ(model->notice(), QStringLiteral("Dropped 1 table no longer in the schema."));
    EXPECT_EQ(model->currentLayoutName(), QStringLiteral("three"));

    // A name not stored changes nothing; a complete load clears the notice.
    model->loadLayout(QStringLiteral("missing"));
    EXPECT_EQ(model->notice(), QStringLiteral("Dropped 1 table no longer in the schema."));
    EXPECT_EQ(model->saveLayout(QStringLiteral("two")), std::nullopt);
    // A load in which every table is found clears the earlier notice.
    model->loadLayout(QStringLiteral("two"));
    EXPECT_EQ(model->notice(), std::nullopt);
}

TEST_F(ERDViewModelTest, StoredLayoutsThatCannotBeReadSurviveASave) {
    const QString key = ERDLayoutStore::key(ws->config().id);
    // An entry with only a name is valid JSON that cannot be read as a layout.
    const QByteArray broken("[{\"name\":\"half\"}]");
    struct Case {
        const char* label;
        QByteArray stored;
        bool saved;
    };
    // Unparsable JSON blocks the save so the stored bytes survive. A list with one unreadable
    // entry keeps that entry and gains the new layout after it.
    for (const Case& c : {Case{"not JSON", QByteArray("{not json"), false},
                          Case{"one unreadable entry", broken, true}}) {
        SCOPED_TRACE(c.label);
        QSettings().setValue(key, c.stored);
        model->setNotice(std::nullopt);
        model->addTable(pub("customers"));
        const auto failure = model->saveLayout(QStringLiteral("good"));
        const QByteArray after = QSettings().value(key).toByteArray();
        if (c.saved) {
            EXPECT_EQ(failure, std::nullopt);
            // chopped(1) drops the closing ']', so the stored array must still begin with the
            // broken entry followed by a comma.
            EXPECT_TRUE(after.startsWith(broken.chopped(1) + ','));
            EXPECT_EQ(model->layoutNames(), QStringList{"good"});
        } else {
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->kind, ERDLayoutError::Kind::storeUnreadable);
            EXPECT_EQ(model->notice(), failure->userDescription());
            EXPECT_EQ(after, c.stored);
            EXPECT_TRUE(model->layoutNames().isEmpty());
            // Deleting from an unreadable store returns no error and leaves the bytes as they
            // were.
            EXPECT_EQ(model->deleteLayout(QStringLiteral("good")), std::nullopt);
            EXPECT_EQ(QSettings().value(key).toByteArray(), c.stored);
        }
    }
}

TEST_F(ERDViewModelTest, DisconnectCancelsTheForeignKeyLoad) {
    model->addTable(pub("orders"));
    model->addTable(pub("customers"));
    // The read queues behind a statement still running: a read answered before the load awaits
    // it would finish at once, with nothing left for the disconnect to cancel.
    auto busy = ws->session()->execute(QStringLiteral("SELECT pg_sleep(5)"));
    model->loadForeignKeysIfNeeded();
    ASSERT_TRUE(model->isLoadingForeignKeys());
    // The disconnect cancels the queued read. Loading stops, nothing counts as loaded, the keys
    // and edges are cleared, and the model itself stays.
    await(ws->disconnect());
    (void)await(std::move(busy));
    EXPECT_FALSE(model->isLoadingForeignKeys());
    // foreignKeyReadsRunning counts reads still in flight, and it must drop to zero once the
    // cancelled one ends.
    ASSERT_TRUE(waitUntil([&] { return model->foreignKeyReadsRunning() == 0; }));
    EXPECT_FALSE(model->fkLoaded());
    EXPECT_TRUE(model->foreignKeys().isEmpty());
    EXPECT_TRUE(model->graph().edges.isEmpty());
    EXPECT_EQ(ERDViewModel::existing(*ws), model); // the diagram itself stays

    await(ws->connectAndLoad());
    loadForeignKeys();
    // After reconnecting, a new load gives the one edge orders→customers.
    EXPECT_EQ(model->graph().edges.size(), 1);
}

// A load replaced by a newer one must not clear the newer one's handle when it finishes first:
// the model is never idle and unloaded between them, so a disconnect could still cancel it.
TEST_F(ERDViewModelTest, AnOlderLoadFinishingLeavesTheNewerOneCancellable) {
    bool unguarded = false;
    // Records whether the model ever reports neither loading nor loaded while the two loads
    // overlap.
    QObject::connect(model, &ERDViewModel::changed, [&] {
        if (!model->isLoadingForeignKeys() && !model->fkLoaded())
            unguarded = true;
    });
    // Both reads queue behind a statement still running: a read answered before its load awaits
    // it (the session's thread may win that race on a busy machine) would finish at once.
    auto busy = ws->session()->execute(QStringLiteral("SELECT pg_sleep(1)"));
    model->loadForeignKeysIfNeeded();
    // reloadForeignKeys starts a second read while the first is still queued, so two run at once.
    model->reloadForeignKeys();
    ASSERT_EQ(model->foreignKeyReadsRunning(), 2);
    (void)await(std::move(busy));
    ASSERT_TRUE(waitUntil([&] { return model->foreignKeyReadsRunning() == 0; }));
    EXPECT_FALSE(unguarded);
    EXPECT_TRUE(model->fkLoaded());
    EXPECT_FALSE(model->isLoadingForeignKeys());
}

// The usage signal goes out when the load starts, to a real HTTP peer, once the user opted in.
TEST_F(WorkspaceTest, StartingTheDiagramLoadRecordsItsUsageSignal) {
    QTcpServer peer;
    ASSERT_TRUE(peer.listen(QHostAddress::LocalHost));
    // A local TCP server receives the analytics request, and its port goes into the endpoint URL.
    QSettings().setValue(AppSettings::analyticsEndpointKey,
                         QStringLiteral("http://127.0.0.1:%1/signals").arg(peer.serverPort()));
    QSettings().setValue(AppSettings::analyticsEnabledKey, true);
    AppModel optedIn(AppModel::Options{root.path() + QStringLiteral("/Opted"),
                                       QStringLiteral("dev.vorn.tests.") +
                                           QUuid::createUuid().toString(QUuid::Id128)});
    WorkspaceModel unconnected(postgresTestConfig(), std::nullopt, &optedIn);
    ERDViewModel model(&unconnected);
    model.loadForeignKeysIfNeeded();
    // With no session no load starts, yet the usage signal below must still arrive.
    EXPECT_FALSE(model.isLoadingForeignKeys()); // no session: nothing to load

    QByteArray received;
    QList<QTcpSocket*> sockets;
    // Accepts connections and collects their bytes for up to 5 seconds, until the body names the
    // Feature.opened signal.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            while (QTcpSocket* socket = peer.nextPendingConnection())
                sockets.append(socket);
            for (QTcpSocket* socket : sockets)
                received += socket->readAll();
            return received.contains("\"signal\":\"Feature.opened\"");
        },
        5000));
    EXPECT_TRUE(received.contains("\"feature\":\"erd\"")) << received.toStdString();
}

TEST(ERDViewModelAlone, WithoutAWorkspaceNothingIsReadOrWritten) {
    QTemporaryDir root;
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root.path());
    // With a null workspace, addTable only records the pending key, saving writes no settings, and
    // the export base name starts with "diagram".
    ERDViewModel model(nullptr);
    model.addTable(pub("t"));
    EXPECT_EQ(model.pendingAdd(), pub("t"));
    EXPECT_TRUE(model.allTableKeys().isEmpty());
    EXPECT_EQ(model.saveLayout(QStringLiteral("x")), std::nullopt);
    // No keys at all shows that the save touched no settings.
    EXPECT_TRUE(QSettings().allKeys().isEmpty());
    EXPECT_EQ(model.exportBaseName(), QStringLiteral("diagram - x"));
    model.loadForeignKeysIfNeeded();
    EXPECT_FALSE(model.isLoadingForeignKeys());
}

} // namespace

namespace {

// Environment variables the parent sets for each child: the layout name prefix and the shared
// settings folder.
constexpr const char* layoutChildVariable = "VORN_TEST_LAYOUT_CHILD";
constexpr const char* layoutSettingsVariable = "VORN_TEST_LAYOUT_SETTINGS";
// One fixed connection id, so both children and the parent use the same store key.
const QUuid layoutConnection =
    QUuid::fromString(QStringLiteral("{4b3f2c1a-0000-4000-8000-0000000000a1}"));

// Saves 40 layouts named after the prefix into the settings folder both processes share.
void saveLayoutsAs(const QString& settingsFolder, const QString& prefix) {
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsFolder);
    AppModel app(AppModel::Options{settingsFolder + QStringLiteral("/Vorn"),
                                   QStringLiteral("dev.vorn.tests.layouts")});
    ConnectionConfig config = postgresTestConfig();
    config.id = layoutConnection;
    WorkspaceModel workspace(config, std::nullopt, &app);
    ERDViewModel model(&workspace);
    // Forty saves with distinct names, each of which must succeed.
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(model.saveLayout(prefix + QString::number(i)), std::nullopt);
}

} // namespace

// Run by the test below as a process of its own.
TEST(ERDLayoutsAcrossProcesses, Child) {
    // Runs only as a child process. Run directly, it is skipped.
    if (!qEnvironmentVariableIsSet(layoutChildVariable))
        GTEST_SKIP() << "only as a child of SavesFromTwoProcessesAreAllKept";
    saveLayoutsAs(qEnvironmentVariable(layoutSettingsVariable),
                  qEnvironmentVariable(layoutChildVariable));
}

// Two processes saving layouts of one connection at once: every layout is kept.
TEST(ERDLayoutsAcrossProcesses, SavesFromTwoProcessesAreAllKept) {
    QTemporaryDir root;
    std::vector<std::unique_ptr<QProcess>> children;
    // Starts two children at once, with prefixes a and b, each re-running this binary filtered to
    // the Child test.
    for (const char* prefix : {"a", "b"}) {
        auto child = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(layoutChildVariable, prefix);
        environment.insert(layoutSettingsVariable, root.path());
        child->setProcessEnvironment(environment);
        // ForwardedChannels passes the children's output through to this process's output.
        child->setProcessChannelMode(QProcess::ForwardedChannels);
        child->start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--gtest_filter=ERDLayoutsAcrossProcesses.Child")});
        children.push_back(std::move(child));
    }
    for (const auto& child : children) {
        // Each child gets up to 120 seconds and must exit with code 0.
        ASSERT_TRUE(child->waitForFinished(120000));
        EXPECT_EQ(child->exitCode(), 0);
    }
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root.path());
    AppModel app(AppModel::Options{root.path() + QStringLiteral("/Vorn"),
                                   QStringLiteral("dev.vorn.tests.layouts")});
    ConnectionConfig config = postgresTestConfig();
    config.id = layoutConnection;
    WorkspaceModel workspace(config, std::nullopt, &app);
    ERDViewModel model(&workspace);
    // 80 layouts, 40 from each child, so neither process's saves overwrote the other's.
    EXPECT_EQ(model.storedLayouts().snapshots.size(), 80);
}
