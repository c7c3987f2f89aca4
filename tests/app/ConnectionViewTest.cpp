#include "app/ConnectionView.h"
#include "app/AppModel.h"
#include "app/RootWindowView.h"
#include "app/VornApp.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace vorn;

namespace {

class ConnectionScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root.path());
        app = std::make_unique<AppModel>(
            AppModel::Options{root.path() + QStringLiteral("/Vorn"),
                              QStringLiteral("dev.vorn.tests.") +
                                  QUuid::createUuid().toString(QUuid::WithoutBraces)});
        screen = std::make_unique<ConnectionScreen>(*app, actions);
        screen->resize(1000, 700);
        screen->show();
    }
    template <class W> W* find(const char* name) {
        W* widget = screen->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // Pastes like the user does: the whole text arrives as one edit.
    void pasteInto(QLineEdit* field, const QString& text) {
        field->setFocus();
        field->selectAll();
        QApplication::clipboard()->setText(text);
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    }

    QTemporaryDir root;
    ConnectionActions actions;
    std::unique_ptr<AppModel> app;
    std::unique_ptr<ConnectionScreen> screen;
};

} // namespace

TEST_F(ConnectionScreenTest, NewProfileDefaults) {
    EXPECT_EQ(find<QLineEdit>("conn-host")->text(), "localhost");
    EXPECT_EQ(find<QSpinBox>("conn-port")->text(), "5432");
    EXPECT_EQ(find<QLineEdit>("conn-database")->text(), "postgres");
    EXPECT_EQ(screen->draft().sslMode, SSLMode::prefer);
    EXPECT_TRUE(screen->draft().savePassword);
    EXPECT_FALSE(screen->draft().ssh.enabled);
    EXPECT_EQ(screen->draft().applicationName, "Vorn");
    EXPECT_EQ(screen->draft().connectTimeoutSeconds, 10);
    EXPECT_TRUE(find<QPushButton>("test-connection")->isEnabled());
    EXPECT_TRUE(find<QPushButton>("save-favorite")->isEnabled());
    EXPECT_FALSE(find<QPushButton>("connect-button")->isEnabled()); // no user name yet

    QTest::keyClicks(find<QLineEdit>("conn-username"), QStringLiteral("alice"));
    EXPECT_TRUE(find<QPushButton>("connect-button")->isEnabled());
    find<QLineEdit>("conn-host")->selectAll();
    QTest::keyClick(find<QLineEdit>("conn-host"), Qt::Key_Delete);
    EXPECT_EQ(screen->draft().host, "");
    EXPECT_FALSE(find<QPushButton>("connect-button")->isEnabled());
    EXPECT_FALSE(find<QPushButton>("test-connection")->isEnabled());
    EXPECT_TRUE(find<QPushButton>("save-favorite")->isEnabled());
}

TEST_F(ConnectionScreenTest, PastingAConnectionUrlFillsTheForm) {
    struct Case {
        QString pasted;
        QString host, database, username, password;
        int port;
        SSLMode mode;
    };
    const QList<Case> cases = {
        {"postgresql://bob:s%40cret@db.example.com:6543/sales?sslmode=require", "db.example.com",
         "sales", "bob", "s@cret", 6543, SSLMode::require},
        {"POSTGRES://carol@h2/inventory", "h2", "inventory", "carol", "typed", 5432,
         SSLMode::prefer},
        {"postgres://h3?sslmode=bogus", "h3", "postgres", "", "typed", 5432, SSLMode::prefer},
        {"postgres://dave:@h4:7000", "h4", "postgres", "dave", "typed", 7000, SSLMode::prefer},
        {"mysql://x@h5/db", "mysql://x@h5/db", "postgres", "", "typed", 5432, SSLMode::prefer},
        {"postgres:///nohost", "postgres:///nohost", "postgres", "", "typed", 5432,
         SSLMode::prefer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pasted.toStdString());
        screen->newConnection();
        QTest::keyClicks(find<QLineEdit>("conn-password"), QStringLiteral("typed"));
        pasteInto(find<QLineEdit>("conn-host"), c.pasted);
        EXPECT_EQ(find<QLineEdit>("conn-host")->text(), c.host);
        EXPECT_EQ(screen->draft().host, c.host);
        EXPECT_EQ(screen->draft().database, c.database);
        EXPECT_EQ(screen->draft().username, c.username);
        EXPECT_EQ(screen->draft().port, c.port);
        EXPECT_EQ(find<QSpinBox>("conn-port")->value(), c.port);
        EXPECT_EQ(screen->draft().sslMode, c.mode);
        EXPECT_EQ(screen->password(), c.password);
        EXPECT_EQ(find<QLineEdit>("conn-password")->text(), c.password);
    }
}

// A secret typed for one profile must not follow the user to another profile.
TEST_F(ConnectionScreenTest, LoadingAnotherProfileClearsTheSSHSecret) {
    ConnectionConfig a = ConnectionScreen::newProfile();
    a.name = QStringLiteral("a");
    a.ssh.enabled = true;
    ConnectionConfig b = a;
    b.id = QUuid::createUuid();
    b.name = QStringLiteral("b");
    app->saveFavorite(a, std::nullopt);
    app->saveFavorite(b, std::nullopt);

    screen->selectFavorite(a.id);
    const auto secrets = screen->findChildren<QLineEdit*>();
    QLineEdit* keyPassphrase = nullptr;
    for (QLineEdit* field : secrets)
        if (field->placeholderText() == "Blank if unencrypted")
            keyPassphrase = field;
    ASSERT_NE(keyPassphrase, nullptr);
    QTest::keyClicks(keyPassphrase, QStringLiteral("for-a"));
    EXPECT_EQ(screen->sshSecret(), "for-a");

    screen->selectFavorite(b.id);
    EXPECT_EQ(screen->draft().name, "b");
    EXPECT_EQ(screen->sshSecret(), "");
    EXPECT_EQ(keyPassphrase->text(), "");

    QTest::keyClicks(keyPassphrase, QStringLiteral("typed"));
    screen->newConnection();
    EXPECT_EQ(screen->sshSecret(), "");
}

TEST_F(ConnectionScreenTest, SaveSelectsTheFavoriteOnceAndHidesRowsByMode) {
    QTest::keyClicks(find<QLineEdit>("conn-name"), QStringLiteral("Staging"));
    find<QPushButton>("save-favorite")->click();
    find<QPushButton>("save-favorite")->click();
    ASSERT_EQ(app->favorites().size(), 1);
    EXPECT_EQ(app->favorites()[0].name, "Staging");
    EXPECT_EQ(screen->selectedFavoriteID(), app->favorites()[0].id);

    // verify-ca shows the root certificate row; require hides it and keeps the path.
    QLineEdit* root = nullptr;
    for (QLineEdit* f : screen->findChildren<QLineEdit*>())
        if (f->placeholderText() == "Path to CA certificate (PEM)")
            root = f;
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->isHidden());
    auto* mode = screen->findChildren<QComboBox*>().at(0);
    mode->setCurrentIndex(mode->findText(QStringLiteral("verify-ca")));
    EXPECT_FALSE(root->isHidden());
    QTest::keyClicks(root, QStringLiteral("/etc/ca.pem"));
    mode->setCurrentIndex(mode->findText(QStringLiteral("require")));
    EXPECT_TRUE(root->isHidden());
    EXPECT_EQ(screen->draft().rootCertificatePath, "/etc/ca.pem");
}

TEST_F(ConnectionScreenTest, ConnectSavesNamedProfilesAndShowsFailures) {
    std::optional<QString> failure = QStringLiteral("FATAL: password authentication failed");
    ConnectionConfig connected;
    actions.connect = [&](const ConnectionConfig& config, std::optional<QString>,
                          std::function<void(std::optional<QString>)> done) {
        connected = config;
        done(failure);
    };
    screen = std::make_unique<ConnectionScreen>(*app, actions);
    screen->show();

    QTest::keyClicks(find<QLineEdit>("conn-username"), QStringLiteral("alice"));
    find<QPushButton>("connect-button")->click();
    EXPECT_TRUE(app->favorites().isEmpty()); // neither named nor selected: not saved
    EXPECT_TRUE(connected.lastUsed.has_value());
    EXPECT_FALSE(screen->isConnecting());
    EXPECT_EQ(find<QLabel>("connect-error")->text(), *failure);

    QTest::keyClicks(find<QLineEdit>("conn-name"), QStringLiteral("Named"));
    find<QPushButton>("connect-button")->click();
    ASSERT_EQ(app->favorites().size(), 1);
    EXPECT_TRUE(app->favorites()[0].lastUsed.has_value());
    EXPECT_EQ(screen->selectedFavoriteID(), std::nullopt); // saved, not selected
}

TEST(VornAppWindows, MainAndSessionLogWindowsAndQuitWithoutWorkspace) {
    QTemporaryDir root;
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root.path());
    qputenv("XDG_DATA_HOME", root.path().toUtf8());
    VornApp vornApp;
    EXPECT_EQ(vornApp.mainWindow().minimumSize(), QSize(900, 560));
    EXPECT_EQ(vornApp.sessionLogWindow().windowTitle(), "Session Log");
    EXPECT_EQ(vornApp.sessionLogWindow().size(), QSize(560, 400));
    EXPECT_NE(vornApp.rootView().connectionScreen(), nullptr);
    // No workspace: quitting asks nothing.
    EXPECT_TRUE(vornApp.mainWindow().mayQuit());
}
