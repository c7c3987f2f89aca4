#include "app/shell/RootWindowView.h"
#include "app/shell/VornApp.h"
#include "app/workspace/WorkspaceView.h"
#include "support/WorkspaceTestSupport.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

using namespace vorn;
using namespace vorn::test;

namespace {

class RootWindowTest : public WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        root = std::make_unique<RootWindowView>(*app, workspaceConnectionActions(*app));
        root->resize(1000, 700);
        root->show();
    }
    void TearDown() override {
        if (WorkspaceModel* active = app->activeWorkspace())
            await(active->disconnect());
        root.reset();
        WorkspaceTest::TearDown();
    }
    // Types into a field of the connection screen like the user does.
    void type(const char* field, const QString& text) {
        auto* edit = root->connectionScreen()->findChild<QLineEdit*>(QString::fromLatin1(field));
        ASSERT_TRUE(edit) << field;
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }
    void fillIn(const ConnectionConfig& config, const QString& password) {
        type("conn-host", config.host);
        root->connectionScreen()
            ->findChild<QSpinBox*>(QStringLiteral("conn-port"))
            ->setValue(config.port);
        type("conn-database", config.database);
        type("conn-username", config.username);
        type("conn-password", password);
    }
    void click(const char* button) {
        auto* b = root->findChild<QPushButton*>(QString::fromLatin1(button));
        ASSERT_TRUE(b) << button;
        ASSERT_TRUE(b->isEnabled()) << button;
        QTest::mouseClick(b, Qt::LeftButton);
    }

    std::unique_ptr<RootWindowView> root;
};

} // namespace

TEST_F(RootWindowTest, TestConnectionReportsVersionOrTheServersMessage) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    ConnectionScreen* screen = root->connectionScreen();
    fillIn(postgresTestConfig(), postgresTestPassword());
    click("test-connection");
    ASSERT_TRUE(waitUntil([&] { return !screen->isConnecting(); }));
    ASSERT_TRUE(screen->testResult());
    EXPECT_TRUE(
        screen->testResult()->startsWith(QStringLiteral("OK — ") + postgresTestVersionPrefix()))
        << qPrintable(*screen->testResult());
    EXPECT_TRUE(app->favorites().isEmpty()); // a test saves nothing
    EXPECT_FALSE(app->activeWorkspace());

    type("conn-password", QStringLiteral("wrong"));
    click("test-connection");
    ASSERT_TRUE(waitUntil([&] { return !screen->isConnecting(); }));
    ASSERT_TRUE(screen->testResult());
    EXPECT_TRUE(screen->testResult()->startsWith(QStringLiteral("Failed: FATAL: password "
                                                                "authentication failed")))
        << qPrintable(*screen->testResult());
    EXPECT_TRUE(screen->testResult()->contains(QLatin1String("[28P01]")));
}

TEST_F(RootWindowTest, ConnectShowsTheWorkspaceAndDisconnectComesBack) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    ConnectionScreen* screen = root->connectionScreen();
    fillIn(postgresTestConfig(), QStringLiteral("wrong"));
    click("connect-button");
    ASSERT_TRUE(waitUntil([&] { return !screen->isConnecting(); }));
    ASSERT_TRUE(screen->connectError());
    EXPECT_TRUE(screen->connectError()->contains(QLatin1String("28P01")));
    EXPECT_EQ(root->connectionScreen(), screen); // still on the form

    type("conn-password", postgresTestPassword());
    click("connect-button");
    ASSERT_TRUE(waitUntil([&] { return root->workspaceView() != nullptr; }));
    WorkspaceModel* active = app->activeWorkspace();
    ASSERT_TRUE(active);
    EXPECT_TRUE(active->status().isConnected());
    // A profile without a name is named by its login, server and database.
    EXPECT_TRUE(root->windowTitle().startsWith(active->config().displayName() +
                                               QStringLiteral(" — ") + postgresTestVersionPrefix()))
        << qPrintable(root->windowTitle());
    EXPECT_TRUE(active->config().displayName().startsWith(postgresTestConfig().username + '@'));

    QPointer<WorkspaceModel> gone(active);
    auto* disconnect = root->workspaceView()->findChild<QAction*>("sidebar-disconnect");
    ASSERT_TRUE(disconnect);
    disconnect->trigger();
    ASSERT_TRUE(waitUntil([&] { return root->connectionScreen() != nullptr && !gone; }));
    EXPECT_FALSE(app->activeWorkspace());
    // The connection screen starts afresh.
    EXPECT_EQ(root->connectionScreen()->draft().host, QStringLiteral("localhost"));
    EXPECT_TRUE(root->connectionScreen()->password().isEmpty());
}
