/*
 * Tests the sheet that switches a workspace's MCP endpoint on and off and shows its state: the
 * static activity-line formatter, the master setting that gates the enable switch, the switch's
 * asynchronous round trip through MCPServerModel, the client picker and clipboard copy, how a
 * failed enable is shown, and opening and closing from the sidebar. Widgets are found by object
 * name through the child helper, so renaming an objectName in the sheet breaks these tests. The
 * fixture tests need the PostgreSQL test server, and callQuery plays an agent calling the running
 * endpoint over HTTP.
 */
#include "app/mcp/MCPServerSheet.h"
#include "app/mcp/MCPServerModel.h"
#include "app/widgets/SymbolIcons.h"
#include "app/workspace/AppSettings.h"
#include "app/workspace/SidebarView.h"
#include "support/WorkspaceTestSupport.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMimeData>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using namespace vorn;
using namespace vorn::test;

namespace {

// The fixture tests run the workspace setup and then require the test-server port variable; the
// plain activity-text test below uses neither.
class MCPServerSheetTest : public WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    }

    // Writes the master switch to the default QSettings store. The sheet picks it up either when
    // it is constructed after this call or on its next activation, as
    // MasterSwitchGatesTheEnableSwitch shows.
    static void setMaster(bool on) { QSettings().setValue(AppSettings::mcpMasterEnabledKey, on); }

    // findChild searches all descendants by objectName and gives null when no child has both the
    // name and the type, so tests assert the pointers before using them.
    template <class T> static T* child(QWidget& root, const char* name) {
        return root.findChild<T*>(QString::fromLatin1(name));
    }

    // An agent's "query" call over HTTP; the event loop runs while it is answered.
    static bool callQuery(const MCPServerModel& server, const QString& sql) {
        // The manager lives on the stack, so the reply must be finished and deleted before this
        // function returns.
        QNetworkAccessManager network;
        // Dereferences the optional port and token, so the server must already be enabled when
        // this is called.
        QNetworkRequest request(
            QUrl(QStringLiteral("http://127.0.0.1:%1/mcp").arg(*server.port())));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        request.setRawHeader("Authorization", "Bearer " + server.token()->toUtf8());
        // A JSON-RPC 2.0 tools/call request for the query tool, with the statement as its sql
        // argument.
        const QJsonObject body{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                               {QStringLiteral("id"), 1},
                               {QStringLiteral("method"), QStringLiteral("tools/call")},
                               {QStringLiteral("params"),
                                QJsonObject{{QStringLiteral("name"), QStringLiteral("query")},
                                            {QStringLiteral("arguments"),
                                             QJsonObject{{QStringLiteral("sql"), sql}}}}}};
        QNetworkReply* reply = network.post(request, QJsonDocument(body).toJson());
        // answered is false when waitUntil stops before the reply has finished.
        const bool answered = waitUntil([&] { return reply->isFinished(); });
        // Only the transport result is checked; the body is never read, so a tool answer marked as
        // an error still counts as ok here.
        const bool ok = answered && reply->error() == QNetworkReply::NoError;
        // The reply is already finished, and the manager is destroyed right after, so it is
        // deleted directly rather than with deleteLater.
        delete reply;
        return ok;
    }
};

} // namespace

// activityText picks "query" or "queries" by count and appends the last time only when one is
// given, in the locale's time format. The German case shows that the words stay English while the
// time is formatted per locale.
TEST(MCPServerSheet, ActivityLineCountsCallsAndShowsTheLastTime) {
    const QDateTime at(QDate(2026, 3, 4), QTime(14, 5, 9));
    const struct {
        int count;
        std::optional<QDateTime> lastAt;
        QLocale locale;
        QString text;
    } cases[] = {
        {1, std::nullopt, QLocale::c(), "1 agent query served"},
        {1, at, QLocale(QLocale::English, QLocale::UnitedKingdom),
         "1 agent query served · last at 14:05:09"},
        {2, at, QLocale(QLocale::German, QLocale::Germany),
         "2 agent queries served · last at 14:05:09"},
        {3, at, QLocale::c(), "3 agent queries served · last at 14:05:09"},
    };
    // Each case is compared as a whole string, including the middle dot separator.
    for (const auto& c : cases)
        EXPECT_EQ(MCPServerSheet::activityText(c.count, c.lastAt, c.locale), c.text);
    // A 12-hour locale keeps its own style, still without a zone.
    const QString american =
        MCPServerSheet::activityText(3, at, QLocale(QLocale::English, QLocale::UnitedStates));
    // The US locale turns 14:05:09 into 2:05:09, followed by a day-period marker, so only the
    // prefix is compared.
    EXPECT_TRUE(american.startsWith(QStringLiteral("3 agent queries served · last at 2:05:09")))
        << qPrintable(american);
    // The zone abbreviation of the same moment must not appear anywhere in the line.
    EXPECT_FALSE(american.contains(at.timeZoneAbbreviation())) << qPrintable(american);
}

// Before setMaster is called, the enable switch is disabled, the master-off note is shown and the
// Status section is hidden.
TEST_F(MCPServerSheetTest, MasterSwitchGatesTheEnableSwitch) {
    MCPServerSheet sheet(*MCPServerModel::of(*workspace(postgresTestConfig())));
    sheet.show();
    auto* toggle = child<QCheckBox>(sheet, "mcp-enable-toggle");
    auto* masterText = child<QLabel>(sheet, "mcp-master-off-text");
    ASSERT_TRUE(toggle && masterText);
    EXPECT_FALSE(toggle->isEnabled());
    EXPECT_TRUE(masterText->isVisible());
    EXPECT_FALSE(child<QGroupBox>(sheet, "mcp-status-section")->isVisible());

    // Turned on in the preferences: the sheet follows when it is next activated.
    setMaster(true);
    // The sheet rereads the setting on ActivationChange rather than on the settings write;
    // sendEvent delivers it synchronously, so the checks below see the result at once.
    QEvent activation(QEvent::ActivationChange);
    QApplication::sendEvent(&sheet, &activation);
    EXPECT_TRUE(toggle->isEnabled());
    EXPECT_FALSE(masterText->isVisible());
    // Turning the master on only allows the switch; it does not start the endpoint.
    EXPECT_FALSE(toggle->isChecked());
}

TEST_F(MCPServerSheetTest, EnabledSheetShowsAddressActivityAndTheSnippetToCopy) {
    setMaster(true);
    WorkspaceModel* ws = workspace(postgresTestConfig());
    MCPServerModel* server = MCPServerModel::of(*ws);
    MCPServerSheet sheet(*server);
    sheet.show();
    auto* toggle = child<QCheckBox>(sheet, "mcp-enable-toggle");
    auto* status = child<QGroupBox>(sheet, "mcp-status-section");
    auto* snippet = child<QPlainTextEdit>(sheet, "mcp-config-snippet");
    auto* picker = child<QComboBox>(sheet, "mcp-client-picker");
    auto* copy = child<QPushButton>(sheet, "mcp-copy-config");
    ASSERT_TRUE(toggle && status && snippet && picker && copy);

    // The click asks the model to enable; the checkbox follows the model's isEnabled, which
    // becomes true only after the asynchronous start.
    toggle->click();
    EXPECT_FALSE(toggle->isChecked()) << "the switch shows the endpoint, which is not up yet";
    ASSERT_TRUE(waitUntil([&] { return server->isEnabled(); }));
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(status->isVisible());
    EXPECT_EQ(child<QLabel>(sheet, "mcp-status-port")->text(),
              QStringLiteral("127.0.0.1:%1").arg(*server->port()));
    // Before any served call, the waiting text is shown in place of the activity indicator.
    EXPECT_TRUE(child<QWidget>(sheet, "mcp-activity-waiting")->isVisible());
    EXPECT_FALSE(child<QWidget>(sheet, "mcp-activity-indicator")->isVisible());
    // Claude Code is the picker's first entry and the default pick.
    EXPECT_EQ(picker->currentText(), QStringLiteral("Claude Code"));
    EXPECT_EQ(snippet->toPlainText(),
              MCPClientConfig::snippet(MCPClientTarget::claudeCode, *server->port(),
                                       *server->token(), QStringLiteral("127.0.0.1")));
    EXPECT_EQ(copy->text(), QStringLiteral("Copy Claude Code config"));

    // Another client: snippet and button follow at once, and the copy is the snippet shown,
    // marked as a secret for clipboard managers.
    picker->setCurrentIndex(1);
    // setCurrentIndex does not emit activated, which Qt sends only on user interaction, so the
    // test emits it to act like the user's pick.
    emit picker->activated(1);
    EXPECT_EQ(copy->text(), QStringLiteral("Copy Cursor config"));
    EXPECT_EQ(snippet->toPlainText(),
              MCPClientConfig::snippet(MCPClientTarget::cursor, *server->port(), *server->token(),
                                       QStringLiteral("127.0.0.1")));
    copy->click();
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->text(), snippet->toPlainText());
    // The KDE password-manager hint asks clipboard managers not to keep the copied text.
    EXPECT_EQ(copied->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));

    // A served call shows in the activity line.
    ASSERT_TRUE(callQuery(*server, QStringLiteral("SELECT 1")));
    // The sheet updates through the model's request count, so the test waits for the count before
    // checking the widgets.
    ASSERT_TRUE(waitUntil([&] { return server->requestCount() == 1; }));
    auto* activity = child<SymbolLabel>(sheet, "mcp-activity-indicator");
    EXPECT_TRUE(activity->isVisible());
    EXPECT_FALSE(child<QWidget>(sheet, "mcp-activity-waiting")->isVisible());
    EXPECT_TRUE(activity->text().startsWith(QStringLiteral("1 agent query served · last at ")))
        << qPrintable(activity->text());

    // Off removes the Status section; on again shows a new token.
    const QString firstToken = *server->token();
    toggle->click();
    ASSERT_TRUE(waitUntil([&] { return !server->isEnabled(); }));
    EXPECT_FALSE(status->isVisible());
    EXPECT_FALSE(toggle->isChecked());
    toggle->click();
    ASSERT_TRUE(waitUntil([&] { return server->isEnabled(); }));
    EXPECT_TRUE(status->isVisible());
    EXPECT_FALSE(snippet->toPlainText().contains(firstToken));
    EXPECT_TRUE(snippet->toPlainText().contains(*server->token()));
    // Cursor, picked earlier, is still the target after the off/on cycle.
    EXPECT_EQ(copy->text(), QStringLiteral("Copy Cursor config")) << "the pick is kept while open";
}

TEST_F(MCPServerSheetTest, FailedEnableLeavesTheSwitchOffWithTheErrorUnderIt) {
    setMaster(true);
    // The workspace is given a wrong password, so the server's login fails during enable.
    MCPServerModel* server =
        MCPServerModel::of(*workspace(postgresTestConfig(), QStringLiteral("wrong")));
    MCPServerSheet sheet(*server);
    sheet.show();
    auto* toggle = child<QCheckBox>(sheet, "mcp-enable-toggle");
    toggle->click();
    // Waits for both the error and the end of enabling, so the checks never run while the attempt
    // is still pending.
    ASSERT_TRUE(
        waitUntil([&] { return server->lastError().has_value() && !server->isEnabling(); }));
    auto* error = child<QLabel>(sheet, "mcp-error-text");
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), *server->lastError());
    // The label shows the server's own message, including its error code.
    EXPECT_TRUE(error->text().contains(QLatin1String("28P01")));
    EXPECT_EQ(error->palette().color(QPalette::WindowText), MarkColor::red);
    EXPECT_FALSE(child<QGroupBox>(sheet, "mcp-status-section")->isVisible());
}

// The sidebar action creates the sheet as a child of the sidebar; closing it with Done destroys
// the sheet but leaves the endpoint running.
TEST_F(MCPServerSheetTest, SidebarOpensTheSheetAndClosingItKeepsTheEndpoint) {
    setMaster(true);
    WorkspaceModel* ws = workspace(postgresTestConfig());
    SidebarView sidebar(*ws);
    sidebar.show();
    QAction* item = sidebar.findChild<QAction*>(QStringLiteral("mcp-menu-item"));
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->isEnabled());
    item->trigger();
    MCPServerSheet* sheet = sidebar.findChild<MCPServerSheet*>();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    // Once the sheet is open, a model is attached to the workspace, so existing and of return the
    // same object.
    EXPECT_EQ(MCPServerModel::existing(*ws), MCPServerModel::of(*ws));
    EXPECT_EQ(sheet->target(), MCPClientTarget::claudeCode);

    child<QCheckBox>(*sheet, "mcp-enable-toggle")->click();
    ASSERT_TRUE(waitUntil([&] { return MCPServerModel::existing(*ws)->isEnabled(); }));
    // The QPointer becomes null when the sheet is deleted, which is how the test notices that Done
    // closed it.
    QPointer<MCPServerSheet> closing(sheet);
    child<QPushButton>(*sheet, "mcp-done")->click();
    ASSERT_TRUE(waitUntil([&] { return !closing; }));
    EXPECT_TRUE(MCPServerModel::existing(*ws)->isEnabled());
}

// Writes docs/screenshots/mcp-server.png when VORN_SCREENSHOT_DIR names a folder.
TEST_F(MCPServerSheetTest, Screenshot) {
    const QString folder = qEnvironmentVariable("VORN_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "VORN_SCREENSHOT_DIR not set";
    useBundledIconThemeFallback(); // as the program does at start-up
    setMaster(true);
    MCPServerModel* server = MCPServerModel::of(*workspace(postgresTestConfig()));
    // The server is enabled and served two calls before the sheet is built, so the picture shows
    // the running state with a count of two.
    await(server->enable());
    ASSERT_TRUE(server->isEnabled());
    ASSERT_TRUE(callQuery(*server, QStringLiteral("SELECT 1")));
    ASSERT_TRUE(callQuery(*server, QStringLiteral("SELECT 2")));
    ASSERT_TRUE(waitUntil([&] { return server->requestCount() == 2; }));
    MCPServerSheet sheet(*server);
    sheet.show();
    // The grab waits until the window is exposed, so it is not taken of an unpainted window.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    ASSERT_TRUE(sheet.grab().save(folder + "/mcp-server.png"));
}
