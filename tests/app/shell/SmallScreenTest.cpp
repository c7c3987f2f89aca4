// The program's windows on a 1024×768 screen (ctest gives tests named *SmallScreen* one): each
// opens wholly on the screen and every button it shows can be reached.

#include "app/assistant/AssistantConsentSheet.h"
#include "app/browse/DataBrowseModel.h"
#include "app/browse/EditPreviewSheet.h"
#include "app/browse/ImportSheet.h"
#include "app/browse/InsertRowSheet.h"
#include "app/browse/TableExport.h"
#include "app/connection/ConnectionScreen.h"
#include "app/mcp/MCPServerModel.h"
#include "app/mcp/MCPServerSheet.h"
#include "app/query/HistorySheet.h"
#include "app/shell/PreferencesView.h"
#include "app/shell/RootWindowView.h"
#include "app/shell/VornApp.h"
#include "app/vector/DistanceHistogramModel.h"
#include "app/vector/DistanceHistogramSheet.h"
#include "app/vector/RecallLabModel.h"
#include "app/vector/RecallLabSheet.h"
#include "app/vector/SimilarRowsModel.h"
#include "app/vector/SimilarRowsSheet.h"
#include "app/vector/VectorQueryBuilderSheet.h"
#include "app/widgets/CellViewerSheet.h"
#include "app/widgets/ExportSheet.h"
#include "app/widgets/SymbolIcons.h"
#include "app/workspace/WorkspaceView.h"
#include "support/ScreenFit.h"
#include "support/TestEnv.h"
#include "support/WorkspaceTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>

using namespace vorn;
using namespace vorn::test;

namespace {

class WindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::keepSettingsAndDataIn(root.path());
        ASSERT_TRUE(onSmallScreen());
        vorn = std::make_unique<VornApp>(options);
    }
    void TearDown() override {
        if (vorn && vorn->appModel().activeWorkspace()) {
            await(vorn->appModel().activeWorkspace()->disconnect());
            vorn->appModel().setActiveWorkspace(nullptr);
        }
        vorn.reset();
    }

    QTemporaryDir root;
    AppModel::Options options{root.path() + QStringLiteral("/Vorn"),
                              QStringLiteral("dev.vorn.tests.") +
                                  QUuid::createUuid().toString(QUuid::Id128)};
    std::unique_ptr<VornApp> vorn;
};

} // namespace

// The first window, as the program opens it on its first start: the whole form and its three
// buttons on the screen, also with every optional row of the form shown.
TEST_F(WindowsTest, TheConnectionScreenFitsASmallScreen) {
    MainWindow& window = vorn->mainWindow();
    ASSERT_TRUE(showAndSettle(window));
    EXPECT_TRUE(fitsItsScreen(window));
    ConnectionScreen* screen = vorn->rootView().connectionScreen();
    ASSERT_TRUE(screen);
    auto* connect = screen->findChild<QPushButton*>(QStringLiteral("connect-button"));
    ASSERT_TRUE(connect);
    EXPECT_TRUE(connect->isVisible());

    // Every row the form can show, and a long failure next to the buttons.
    screen->findChild<QComboBox*>()->setCurrentIndex(5); // verify-full: the root certificate row
    auto* ssh = screen->findChild<QCheckBox*>();
    for (QCheckBox* box : screen->findChildren<QCheckBox*>())
        if (box->text() == QStringLiteral("Connect over SSH"))
            ssh = box;
    ssh->setChecked(true);
    auto* host = screen->findChild<QLineEdit*>(QStringLiteral("conn-host"));
    host->setText(QString(300, u'h'));
    emit host->textEdited(host->text());
    QTest::qWait(50);
    EXPECT_TRUE(fitsItsScreen(window));

    // A window saved larger than this screen (on a bigger one) comes back within it.
    window.resize(1400, 1000);
    window.move(300, 200);
    const QByteArray saved = window.saveGeometry();
    vorn.reset();
    QSettings().setValue(QStringLiteral("mainWindowGeometry"), saved);
    vorn = std::make_unique<VornApp>(options);
    ASSERT_TRUE(showAndSettle(vorn->mainWindow()));
    EXPECT_TRUE(fitsItsScreen(vorn->mainWindow()));
}

// The workspace window on each of its screens, a table selected, and the secondary windows.
TEST_F(WindowsTest, TheWorkspaceAndItsWindowsFitASmallScreen) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    const std::unique_ptr<PostgresSession> admin = adminSession();
    const QString schema = uniqueName(QStringLiteral("smallscreen"));
    run(*admin, QStringLiteral("CREATE SCHEMA %1").arg(schema));
    run(*admin, QStringLiteral("CREATE TABLE %1.orders (id int PRIMARY KEY, customer text, "
                               "placed timestamptz DEFAULT now())")
                    .arg(schema));
    run(*admin, QStringLiteral("INSERT INTO %1.orders SELECT n, 'customer ' || n "
                               "FROM generate_series(1, 50) n")
                    .arg(schema));
    const auto dropSchema =
        qScopeGuard([&] { run(*admin, QStringLiteral("DROP SCHEMA %1 CASCADE").arg(schema)); });

    AppModel& app = vorn->appModel();
    auto* ws = new WorkspaceModel(postgresTestConfig(), postgresTestPassword(), &app);
    await(ws->connectAndLoad());
    ASSERT_TRUE(ws->status().isConnected()) << qPrintable(ws->lastError().value_or(""));
    app.setActiveWorkspace(ws);
    MainWindow& window = vorn->mainWindow();
    ASSERT_TRUE(showAndSettle(window));
    for (const RelationInfo& relation : ws->relationsBySchema().value(schema))
        ws->select(relation);
    for (const WorkspaceScreen& screen : app.extensions().orderedScreens()) {
        SCOPED_TRACE(qPrintable(screen.id.name()));
        ws->setSelectedScreen(screen.id);
        QTest::qWait(300); // the screen loads what it shows
        EXPECT_TRUE(fitsItsScreen(window));
    }

    // Every sheet, opened over the workspace as the screens open them, on the table's first
    // row or its first column where it needs one.
    ws->setSelectedScreen(WorkspaceScreenID::data());
    DataBrowseModel* browse = DataBrowseModel::of(*ws);
    ASSERT_TRUE(browse);
    ASSERT_TRUE(waitUntil([&] { return !browse->isLoading() && !browse->rows().isEmpty(); }));
    const RelationInfo relation = browse->relation();
    const QList<ColumnInfo> columns = browse->columns();
    QWidget* over = vorn->rootView().workspaceView();
    const auto opened = [&](QDialog* sheet) {
        const QPointer<QDialog> open(sheet);
        // Some sheets close for good; the others go here.
        const auto gone = qScopeGuard([&] { delete open.data(); });
        SCOPED_TRACE(sheet->metaObject()->className());
        sheet->setWindowModality(Qt::WindowModal);
        sheet->open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        QTest::qWait(300); // what the sheet loads as it opens
        EXPECT_TRUE(fitsItsScreen(*sheet));
        sheet->close();
    };
    PendingEdit edit;
    edit.statement.sql =
        QStringLiteral("UPDATE %1.orders SET customer = $1 WHERE id = $2").arg(schema);
    opened(new InsertRowSheet(*browse, over));
    opened(new EditPreviewSheet(
        edit, [] {}, over));
    opened(new CellViewerSheet(
        CellViewerContext::readOnly(PGValue::string(QString(5000, u'x')), std::nullopt),
        [](std::optional<QString>) {}, over));
    opened(new ImportSheet(*browse, over));
    opened(new ExportSheet(std::make_shared<TableExport>(*browse), over));
    opened(new HistorySheet(*ws, over));
    opened(new MCPServerSheet(*MCPServerModel::of(*ws), over));
    auto* consent = new AssistantConsentSheet(over);
    consent->setDescription(QStringLiteral("The schema is sent. ").repeated(40));
    opened(consent);
    opened(new VectorQueryBuilderSheet(*ws, over));
    SimilarRowsModel similar(ws, relation, columns, RowIdentity());
    opened(new SimilarRowsSheet(similar, over));
    // These two sheets own their models.
    opened(new RecallLabSheet(new RecallLabModel(ws, relation, columns.first(), {}), over));
    opened(new DistanceHistogramSheet(new DistanceHistogramModel(ws, relation, columns.first(), {}),
                                      over));

    vorn->showPreferences();
    ASSERT_TRUE(showAndSettle(vorn->preferencesWindow()));
    EXPECT_TRUE(fitsItsScreen(vorn->preferencesWindow()));
    vorn->showSessionLog();
    ASSERT_TRUE(showAndSettle(vorn->sessionLogWindow()));
    EXPECT_TRUE(fitsItsScreen(vorn->sessionLogWindow()));
}

// docs/screenshots/connection-screen-1024x768.png and preferences-1024x768.png: the first window
// and Preferences as they open on a 1024×768 screen (scripts/screenshots runs this under such a
// screen).
TEST_F(WindowsTest, SmallScreenScreenshot) {
    const QString folder = qEnvironmentVariable("VORN_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "VORN_SCREENSHOT_DIR not set";
    useBundledIconThemeFallback();
    MainWindow& window = vorn->mainWindow();
    ASSERT_TRUE(showAndSettle(window));
    QTest::qWait(100);
    ASSERT_TRUE(window.grab().save(folder + QStringLiteral("/connection-screen-1024x768.png")));
    vorn->showPreferences();
    ASSERT_TRUE(showAndSettle(vorn->preferencesWindow()));
    QTest::qWait(100);
    ASSERT_TRUE(vorn->preferencesWindow().grab().save(folder +
                                                      QStringLiteral("/preferences-1024x768.png")));
}
