// A tool and a tab only this test knows, registered the way a feature registers its own: the Data
// and Structure screens show them though neither includes anything of them.

#include "app/browse/DataBrowseView.h"
#include "app/structure/StructureModel.h"
#include "app/structure/StructureView.h"
#include "app/workspace/WorkspaceExtensions.h"
#include "support/WorkspaceTestSupport.h"

#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QTabWidget>
#include <QToolButton>

using namespace vorn;
using namespace vorn::test;

namespace {

// notes (a body column the test's tool and tab look for, two rows) and plain (no such column,
// one row).
class RegisteredTools : public WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        if (!env("VORN_TEST_PG_PORT"))
            GTEST_SKIP() << "no test server";
        admin = adminSession();
        schema = uniqueName(QStringLiteral("registered"));
        for (const QString& sql : {
                 QStringLiteral("CREATE SCHEMA %1"),
                 QStringLiteral("CREATE TABLE %1.notes (id int PRIMARY KEY, body text)"),
                 QStringLiteral("INSERT INTO %1.notes VALUES (1, 'first'), (2, NULL)"),
                 QStringLiteral("CREATE INDEX notes_body ON %1.notes (body)"),
                 QStringLiteral("CREATE TABLE %1.plain (id int PRIMARY KEY)"),
                 QStringLiteral("INSERT INTO %1.plain VALUES (1)"),
             })
            run(*admin, sql.arg(schema));
    }
    void TearDown() override {
        if (admin)
            run(*admin, QStringLiteral("DROP SCHEMA %1 CASCADE").arg(schema));
        WorkspaceTest::TearDown();
    }

    // Connects after the test registered its entries, selects the table and waits for its
    // structure and first page.
    WorkspaceModel* open(const QString& table) {
        WorkspaceModel* ws = workspace(postgresTestConfig());
        await(ws->connectAndLoad());
        EXPECT_TRUE(ws->status().isConnected());
        ws->setSelectedScreen(WorkspaceScreenID::data());
        for (const RelationInfo& relation : ws->relationsBySchema().value(schema))
            if (relation.name == table)
                ws->select(relation);
        EXPECT_TRUE(waitUntil([&] {
            return StructureModel::of(*ws) && StructureModel::of(*ws)->isLoaded() &&
                   DataBrowseModel::of(*ws) && !DataBrowseModel::of(*ws)->isLoading() &&
                   !DataBrowseModel::of(*ws)->rows().isEmpty();
        }));
        return ws;
    }

    static bool hasBody(const QList<ColumnInfo>& columns) {
        return std::any_of(columns.begin(), columns.end(),
                           [](const ColumnInfo& c) { return c.name == QLatin1String("body"); });
    }

    std::unique_ptr<PostgresSession> admin;
    QString schema;
};

} // namespace

TEST_F(RegisteredTools, DataScreenShowsARegisteredToolsMenu) {
    QStringList seen; // what the tool was handed, in order
    app->extensions().dataToolMenus << DataToolMenu{
        QStringLiteral("Notes"), QStringLiteral("note.text"), QStringLiteral("notes-tools"),
        [&seen](const QList<ColumnInfo>& columns) -> QList<QList<DataToolEntry>> {
            if (!hasBody(columns))
                return {};
            const DataToolEntry whole{
                QStringLiteral("Look at the table"), QStringLiteral("notes-whole"), QString(),
                false, [&seen](DataScreenContext& screen) {
                    seen << screen.relation().name << QString::number(screen.rowCount());
                    auto* sheet = new QDialog(screen.widget());
                    sheet->setObjectName(QStringLiteral("notes-sheet"));
                    screen.present(sheet);
                }};
            const DataToolEntry row{QStringLiteral("Look at the row"), QStringLiteral("notes-row"),
                                    QString(), true, [&seen](DataScreenContext& screen) {
                                        for (int index : screen.selectedRows())
                                            seen << screen.rowValues(index)
                                                        .value(QStringLiteral("body"))
                                                        .value_or(QStringLiteral("NULL"));
                                    }};
            return {{whole}, {row}};
        }};

    WorkspaceModel* ws = open(QStringLiteral("notes"));
    ASSERT_TRUE(DataBrowseModel::of(*ws));
    DataBrowseView view(*DataBrowseModel::of(*ws));
    auto* button = view.findChild<QToolButton*>(QStringLiteral("notes-tools"));
    ASSERT_TRUE(button);
    EXPECT_FALSE(button->isHidden());
    EXPECT_EQ(button->text(), QStringLiteral("Notes"));
    // The vector feature's menu has nothing to offer a table without vectors.
    EXPECT_TRUE(view.findChild<QToolButton*>(QStringLiteral("vector-tools"))->isHidden());

    QStringList items;
    for (const QAction* action : button->menu()->actions())
        items << action->text();
    EXPECT_EQ(items, QStringList({"Look at the table", "", "Look at the row"}));
    QAction* whole = button->menu()->findChild<QAction*>(QStringLiteral("notes-whole"));
    QAction* row = button->menu()->findChild<QAction*>(QStringLiteral("notes-row"));
    ASSERT_TRUE(whole && row);
    EXPECT_TRUE(whole->isEnabled());
    EXPECT_FALSE(row->isEnabled()) << "no row selected yet";

    whole->trigger();
    EXPECT_EQ(seen, QStringList({"notes", "2"}));
    QDialog* sheet = view.toolSheet("QDialog");
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->objectName(), QStringLiteral("notes-sheet"));
    EXPECT_TRUE(sheet->isVisible());
    sheet->close();
    EXPECT_FALSE(view.toolSheet("QDialog")) << "a closed sheet is gone for the screen at once";

    DataBrowseModel::of(*ws)->setSelectedRowIndices({1, 0});
    EXPECT_TRUE(row->isEnabled());
    seen.clear();
    row->trigger();
    EXPECT_EQ(seen, QStringList({"first", "NULL"}));
}

TEST_F(RegisteredTools, DataScreenHidesAToolsMenuWithNothingToOffer) {
    app->extensions().dataToolMenus << DataToolMenu{
        QStringLiteral("Notes"), QStringLiteral("note.text"), QStringLiteral("notes-tools"),
        [](const QList<ColumnInfo>& columns) -> QList<QList<DataToolEntry>> {
            if (!hasBody(columns))
                return {};
            return {{DataToolEntry{QStringLiteral("Look"), QString(), QString(), false,
                                   [](DataScreenContext&) {}}}};
        }};
    WorkspaceModel* ws = open(QStringLiteral("plain"));
    ASSERT_TRUE(DataBrowseModel::of(*ws));
    DataBrowseView view(*DataBrowseModel::of(*ws));
    auto* button = view.findChild<QToolButton*>(QStringLiteral("notes-tools"));
    ASSERT_TRUE(button);
    EXPECT_TRUE(button->isHidden());
}

TEST_F(RegisteredTools, StructureScreenShowsARegisteredTab) {
    int made = 0;
    int updated = 0;
    app->extensions().structureTabs << StructureTab{
        QStringLiteral("Notes"),
        [&made](const RelationStructure& structure, QWidget* parent) -> QWidget* {
            if (!hasBody(structure.columns))
                return nullptr;
            ++made;
            auto* tab = new QLabel(parent);
            tab->setObjectName(QStringLiteral("notes-tab"));
            tab->setText(structure.relation.name + QStringLiteral(": ") +
                         QString::number(structure.indexes.size()) + QStringLiteral(" indexes"));
            return tab;
        },
        [&updated](QWidget* shown, const RelationStructure& structure) {
            ++updated;
            return hasBody(structure.columns) && qobject_cast<QLabel*>(shown);
        }};

    WorkspaceModel* ws = open(QStringLiteral("notes"));
    ASSERT_TRUE(StructureModel::of(*ws));
    StructureView view(*StructureModel::of(*ws));
    auto* tabs = view.findChild<QTabWidget*>(QStringLiteral("structure-tabs"));
    ASSERT_TRUE(tabs);
    // After the screen's own record tabs; the vector feature's tab has no vector column to show.
    ASSERT_EQ(tabs->count(), 5);
    EXPECT_EQ(tabs->tabText(4), QStringLiteral("Notes"));
    auto* tab = qobject_cast<QLabel*>(tabs->widget(4));
    ASSERT_TRUE(tab);
    EXPECT_EQ(tab->text(), QStringLiteral("notes: 2 indexes"));
    EXPECT_EQ(view.registeredTabs(), QList<QWidget*>({tab}));
    EXPECT_EQ(made, 1);

    // Read again, the shown tab takes the new structure instead of being made anew.
    const int before = updated;
    await(StructureModel::of(*ws)->load());
    EXPECT_GT(updated, before);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(tabs->widget(4), tab);
}

TEST_F(RegisteredTools, StructureScreenLeavesOutATabWithNothingToShow) {
    app->extensions().structureTabs
        << StructureTab{QStringLiteral("Notes"),
                        [](const RelationStructure& structure, QWidget* parent) -> QWidget* {
                            return hasBody(structure.columns) ? new QLabel(parent) : nullptr;
                        },
                        [](QWidget*, const RelationStructure&) { return true; }};
    WorkspaceModel* ws = open(QStringLiteral("plain"));
    ASSERT_TRUE(StructureModel::of(*ws));
    StructureView view(*StructureModel::of(*ws));
    auto* tabs = view.findChild<QTabWidget*>(QStringLiteral("structure-tabs"));
    ASSERT_TRUE(tabs);
    EXPECT_EQ(tabs->count(), 4);
    EXPECT_TRUE(view.registeredTabs().isEmpty());
}
