#include "app/connection/ConnectionScreen.h"
#include "RecordingSSHPeer.h"
#include "app/shell/RootWindowView.h"
#include "app/shell/VornApp.h"
#include "app/widgets/SymbolIcons.h"
#include "app/workspace/AppModel.h"
#include "app/workspace/WorkspaceModel.h"
#include "ssh/SSHTunnelError.h"
#include "support/AwaitTask.h"
#include "support/QtPrinters.h"
#include "support/TestEnv.h"
#include "support/WaitUntil.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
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
        options = {root.path() + QStringLiteral("/Vorn"),
                   QStringLiteral("dev.vorn.tests.") +
                       QUuid::createUuid().toString(QUuid::WithoutBraces)};
        app = std::make_unique<AppModel>(options);
        screen = std::make_unique<ConnectionScreen>(*app, actions);
        screen->resize(1000, 700);
        screen->show();
    }
    template <class W> W* find(const char* name) {
        W* widget = screen->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // The form's field in the row with this label.
    QLineEdit* fieldLabelled(const QString& label) {
        for (QLineEdit* field : screen->findChildren<QLineEdit*>()) {
            const auto* form = qobject_cast<QFormLayout*>(field->parentWidget()->layout());
            const auto* title = form ? qobject_cast<QLabel*>(form->labelForField(field)) : nullptr;
            if (title && title->text() == label)
                return field;
        }
        ADD_FAILURE() << "no field labelled " << label.toStdString();
        return nullptr;
    }
    // A profile of the test server, not saved yet.
    static ConnectionConfig testServerProfile() {
        ConnectionConfig profile = ConnectionScreen::newProfile();
        profile.name = QStringLiteral("Test server");
        profile.host = qEnvironmentVariable("VORN_TEST_PG_HOST");
        profile.port = qEnvironmentVariable("VORN_TEST_PG_PORT").toInt();
        profile.database = qEnvironmentVariable("VORN_TEST_PG_DATABASE");
        profile.username = qEnvironmentVariable("VORN_TEST_PG_USER");
        return profile;
    }
    // A new run of the program over the same files and keyring, whose screen connects for real.
    void startConnecting() {
        app = std::make_unique<AppModel>(options);
        screen = std::make_unique<ConnectionScreen>(*app, workspaceConnectionActions(*app));
        screen->resize(1000, 700);
        screen->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
    }
    // Pastes like the user does: the whole text arrives as one edit.
    void pasteInto(QLineEdit* field, const QString& text) {
        field->setFocus();
        field->selectAll();
        QApplication::clipboard()->setText(text);
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    }

    QTemporaryDir root;
    AppModel::Options options; // the same store and keyring service at every start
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
        {"postgres:///nohost", "localhost", "postgres", "", "typed", 5432, SSLMode::prefer},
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
TEST_F(ConnectionScreenTest, LoadingAnotherProfileClearsTheSSHSecrets) {
    ConnectionConfig a = ConnectionScreen::newProfile();
    a.name = QStringLiteral("a");
    a.ssh.enabled = true;
    ConnectionConfig b = a;
    b.id = QUuid::createUuid();
    b.name = QStringLiteral("b");
    b.ssh.authMethod = SSHAuthMethod::password;
    (void)vorn::test::await(app->saveFavorite(a, std::nullopt));
    (void)vorn::test::await(app->saveFavorite(b, std::nullopt));

    screen->selectFavorite(a.id);
    QLineEdit* keyPassphrase = fieldLabelled(QStringLiteral("Key Passphrase"));
    QLineEdit* sshPassword = fieldLabelled(QStringLiteral("SSH Password"));
    ASSERT_NE(keyPassphrase, nullptr);
    ASSERT_NE(sshPassword, nullptr);
    QTest::keyClicks(keyPassphrase, QStringLiteral("for-a"));
    EXPECT_EQ(screen->keyPassphrase(), "for-a");

    screen->selectFavorite(b.id);
    EXPECT_EQ(screen->draft().name, "b");
    EXPECT_EQ(screen->keyPassphrase(), "");
    EXPECT_EQ(keyPassphrase->text(), "");
    QTest::keyClicks(sshPassword, QStringLiteral("for-b"));
    EXPECT_EQ(screen->sshPassword(), "for-b");

    screen->selectFavorite(a.id);
    EXPECT_EQ(screen->sshPassword(), "");
    EXPECT_EQ(sshPassword->text(), "");
    QTest::keyClicks(keyPassphrase, QStringLiteral("typed"));
    screen->newConnection();
    EXPECT_EQ(screen->keyPassphrase(), "");
    EXPECT_EQ(screen->sshPassword(), "");
}

// The key's passphrase only unlocks the key on this computer; the SSH password is what the
// server checks. Each has its own field and keyring item, and whichever method is chosen, the
// SSH server (a recording one, which lets nobody in) never receives the passphrase.
TEST_F(ConnectionScreenTest, EachSSHSecretGoesOnlyToItsOwnUse) {
    vorn::test::RecordingSSHPeer peer;
    ASSERT_TRUE(peer.isListening());
    const QString passphrase = QStringLiteral("passphrase-for-the-key");
    const QString loginPassword = QStringLiteral("password-for-the-server");
    const QString keyPath = peer.writeClientKey(passphrase);
    ASSERT_FALSE(keyPath.isEmpty());
    screen = std::make_unique<ConnectionScreen>(
        *app, workspaceConnectionActions(*app, peer.knownHostsFile()));
    screen->show();

    ConnectionConfig profile = ConnectionScreen::newProfile();
    profile.name = QStringLiteral("Through the recorder");
    profile.host = QStringLiteral("127.0.0.1");
    profile.username = QStringLiteral("alice");
    profile.savePassword = false;
    profile.ssh.enabled = true;
    profile.ssh.host = QStringLiteral("127.0.0.1");
    profile.ssh.port = peer.port();
    profile.ssh.username = QStringLiteral("tunnel-user");
    profile.ssh.privateKeyPath = keyPath;
    ASSERT_FALSE(vorn::test::await(app->saveFavorite(profile, std::nullopt)));
    screen->selectFavorite(profile.id);

    QLineEdit* keyPassphrase = fieldLabelled(QStringLiteral("Key Passphrase"));
    QLineEdit* sshPassword = fieldLabelled(QStringLiteral("SSH Password"));
    QComboBox* method = nullptr;
    for (QComboBox* box : screen->findChildren<QComboBox*>())
        if (box->findText(QStringLiteral("Private Key")) == 0)
            method = box;
    ASSERT_NE(method, nullptr);
    const auto press = [&](const char* button) {
        find<QPushButton>(button)->click();
        EXPECT_TRUE(vorn::test::waitUntil([&] { return !screen->isConnecting(); }, 60000));
    };
    const auto publicKeyAttempts = [&] {
        int count = 0;
        for (const auto& attempt : peer.attempts())
            count += attempt.method == QStringLiteral("publickey");
        return count;
    };

    // Private key: the passphrase decrypts the key, which the server is offered; no password.
    QTest::keyClicks(keyPassphrase, passphrase);
    press("test-connection");
    ASSERT_TRUE(screen->testResult().has_value());
    EXPECT_TRUE(screen->testResult()->startsWith("Failed: "))
        << screen->testResult()->toStdString();
    EXPECT_GE(publicKeyAttempts(), 1);
    EXPECT_TRUE(peer.passwords().isEmpty());

    // Password, nothing typed for it: the empty password, never the passphrase.
    method->setCurrentIndex(1);
    EXPECT_TRUE(sshPassword->isVisibleTo(screen.get()));
    EXPECT_EQ(sshPassword->text(), "");
    press("test-connection");
    EXPECT_EQ(peer.passwords(), QStringList{QString()});

    QTest::keyClicks(sshPassword, loginPassword);
    press("test-connection");
    EXPECT_EQ(peer.passwords().last(), loginPassword);

    // Back to the key: the passphrase field kept its own text, and no password goes out.
    method->setCurrentIndex(0);
    EXPECT_EQ(keyPassphrase->text(), passphrase);
    const qsizetype passwordsBefore = peer.passwords().size();
    const int keysBefore = publicKeyAttempts();
    press("test-connection");
    EXPECT_EQ(peer.passwords().size(), passwordsBefore);
    EXPECT_GT(publicKeyAttempts(), keysBefore);

    // Saved, each secret lies under its own role.
    find<QPushButton>("save-favorite")->click();
    const auto stored = [&](KeychainStore::Role role) {
        return vorn::test::await(app->keychain().read(profile.id, role)).secret;
    };
    ASSERT_TRUE(vorn::test::waitUntil(
        [&] { return stored(KeychainStore::Role::sshPassword).has_value(); }));
    EXPECT_EQ(stored(KeychainStore::Role::sshPassword), loginPassword);
    EXPECT_EQ(stored(KeychainStore::Role::sshKeyPassphrase), passphrase);

    // A connect reads the stored secret of its method: with a password, the password.
    method->setCurrentIndex(1);
    QTest::keyClick(sshPassword, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(sshPassword, Qt::Key_Delete);
    press("connect-button");
    EXPECT_TRUE(screen->connectError().has_value());
    EXPECT_EQ(peer.passwords().last(), loginPassword);

    for (const QString& sent : peer.passwords())
        EXPECT_NE(sent, passphrase);
    for (const auto& attempt : peer.attempts())
        EXPECT_EQ(attempt.user, "tunnel-user");
}

// Profiles saved with one SSH secret keep working: the secret lies under the role of the
// profile's method, and a connect reads that one.
TEST_F(ConnectionScreenTest, StoredSSHSecretServesTheProfilesMethod) {
    vorn::test::RecordingSSHPeer peer;
    ASSERT_TRUE(peer.isListening());
    const QString passphrase = QStringLiteral("stored-passphrase");
    const QString keyPath = peer.writeClientKey(passphrase);
    ASSERT_FALSE(keyPath.isEmpty());
    screen = std::make_unique<ConnectionScreen>(
        *app, workspaceConnectionActions(*app, peer.knownHostsFile()));
    screen->show();

    ConnectionConfig byKey = ConnectionScreen::newProfile();
    byKey.name = QStringLiteral("by key");
    byKey.host = QStringLiteral("127.0.0.1");
    byKey.username = QStringLiteral("alice");
    byKey.ssh.enabled = true;
    byKey.ssh.host = QStringLiteral("127.0.0.1");
    byKey.ssh.port = peer.port();
    byKey.ssh.username = QStringLiteral("tunnel-user");
    byKey.ssh.privateKeyPath = keyPath;
    ConnectionConfig byPassword = byKey;
    byPassword.id = QUuid::createUuid();
    byPassword.name = QStringLiteral("by password");
    byPassword.ssh.authMethod = SSHAuthMethod::password;
    for (const ConnectionConfig& profile : {byKey, byPassword})
        ASSERT_FALSE(vorn::test::await(app->saveFavorite(profile, std::nullopt)));
    ASSERT_FALSE(vorn::test::await(
        app->keychain().save(passphrase, byKey.id, KeychainStore::Role::sshKeyPassphrase)));
    ASSERT_FALSE(vorn::test::await(app->keychain().save(
        QStringLiteral("stored-password"), byPassword.id, KeychainStore::Role::sshPassword)));

    screen->activateFavorite(byKey.id);
    ASSERT_TRUE(vorn::test::waitUntil([&] { return !screen->isConnecting(); }, 60000));
    ASSERT_TRUE(screen->connectError().has_value());
    // The key was decrypted with the stored passphrase and offered; nothing else was sent.
    EXPECT_FALSE(screen->connectError()->contains("decrypt"))
        << screen->connectError()->toStdString();
    EXPECT_FALSE(peer.attempts().isEmpty());
    EXPECT_TRUE(peer.passwords().isEmpty());

    screen->activateFavorite(byPassword.id);
    ASSERT_TRUE(vorn::test::waitUntil([&] { return !screen->isConnecting(); }, 60000));
    EXPECT_EQ(peer.passwords(), QStringList{QStringLiteral("stored-password")});
}

TEST_F(ConnectionScreenTest, SaveSelectsTheFavoriteOnceAndHidesRowsByMode) {
    QTest::keyClicks(find<QLineEdit>("conn-name"), QStringLiteral("Staging"));
    find<QPushButton>("save-favorite")->click();
    find<QPushButton>("save-favorite")->click();
    ASSERT_TRUE(vorn::test::waitUntil([&] { return !app->favorites().isEmpty(); }));
    ASSERT_EQ(app->favorites().size(), 1);
    EXPECT_EQ(app->favorites()[0].name, "Staging");
    // Selected once the keyring has taken the password.
    EXPECT_TRUE(vorn::test::waitUntil([&] { return screen->selectedFavoriteID().has_value(); }));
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
    ASSERT_TRUE(vorn::test::waitUntil([&] { return !app->favorites().isEmpty(); }));
    ASSERT_EQ(app->favorites().size(), 1);
    EXPECT_TRUE(app->favorites()[0].lastUsed.has_value());
    // The connect follows once the keyring has taken the password.
    ASSERT_TRUE(vorn::test::waitUntil([&] { return !screen->isConnecting(); }));
    EXPECT_EQ(screen->selectedFavoriteID(), std::nullopt); // saved, not selected
}

// Return connects from every field of the form, as the default button of a dialog would.
TEST_F(ConnectionScreenTest, ReturnInAnyFieldConnects) {
    int connects = 0;
    actions.connect = [&](const ConnectionConfig&, std::optional<QString>,
                          std::function<void(std::optional<QString>)> done) {
        ++connects;
        done(QStringLiteral("refused"));
    };
    screen = std::make_unique<ConnectionScreen>(*app, actions);
    screen->show();
    EXPECT_TRUE(find<QPushButton>("connect-button")->isDefault());
    QTest::keyClicks(find<QLineEdit>("conn-username"), QStringLiteral("alice"));

    QList<QWidget*> fields;
    for (QWidget* w : screen->findChildren<QWidget*>())
        if ((qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
             qobject_cast<QComboBox*>(w) || qobject_cast<QCheckBox*>(w)) &&
            w->isVisibleTo(screen.get()) && !qobject_cast<QAbstractSpinBox*>(w->parentWidget()))
            fields.append(w);
    ASSERT_GE(fields.size(), 12);
    for (QWidget* field : fields) {
        SCOPED_TRACE(field->metaObject()->className() + (" " + field->objectName().toStdString()));
        const int before = connects;
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(connects, before + 1);
    }
    // The favorites list keeps its own Return (connect the favorite), never twice.
    screen->findChild<QWidget*>(QStringLiteral("favorites"))->setFocus();
    const int before = connects;
    QTest::keyClick(screen->findChild<QWidget*>(QStringLiteral("favorites")), Qt::Key_Return);
    EXPECT_EQ(connects, before);
}

// Each test or connect replaces what the last one said; libpq's indented lines come out plain,
// and the buttons do not move as messages come and go.
TEST_F(ConnectionScreenTest, EachOutcomeReplacesTheLastWithoutMovingTheButtons) {
    std::optional<QString> testOutcome = QStringLiteral("OK — PostgreSQL 15.4");
    const QString refused = QStringLiteral(
        "connection to server at \"db\" (10.0.0.1), port 5432 failed: Connection refused\n"
        "\tIs the server running on that host and accepting TCP/IP connections?\n");
    actions.test = [&](const ConnectionConfig&, std::optional<QString>,
                       std::optional<QString>) -> QCoro::Task<std::optional<QString>> {
        co_return testOutcome;
    };
    QString connectFailure = refused;
    actions.connect = [&](const ConnectionConfig&, std::optional<QString>,
                          std::function<void(std::optional<QString>)> done) {
        done(connectFailure);
    };
    screen = std::make_unique<ConnectionScreen>(*app, actions);
    screen->resize(1000, 700);
    screen->show();
    QTest::keyClicks(find<QLineEdit>("conn-username"), QStringLiteral("alice"));
    auto* connectButton = find<QPushButton>("connect-button");
    const auto buttonPlace = [&] { return connectButton->mapTo(screen.get(), QPoint(0, 0)); };
    const QPoint quiet = buttonPlace();

    find<QPushButton>("test-connection")->click();
    EXPECT_TRUE(find<QLabel>("test-outcome")->isVisible());
    EXPECT_EQ(buttonPlace(), quiet);

    connectButton->click();
    EXPECT_FALSE(find<QLabel>("test-outcome")->isVisible()); // no green tick beside the failure
    EXPECT_EQ(screen->testResult(), std::nullopt);
    EXPECT_EQ(find<QLabel>("connect-error")->text(),
              "connection to server at \"db\" (10.0.0.1), port 5432 failed: Connection refused\n"
              "Is the server running on that host and accepting TCP/IP connections?");
    EXPECT_EQ(buttonPlace(), quiet);

    connectButton->click(); // the same failure again is said once
    EXPECT_EQ(find<QLabel>("connect-error")->text().count("Connection refused"), 1);

    testOutcome = QStringLiteral("Failed: FATAL:  password authentication failed");
    find<QPushButton>("test-connection")->click();
    EXPECT_FALSE(find<QLabel>("connect-error")->isVisible());
    EXPECT_EQ(screen->testResult(), "Failed: FATAL: password authentication failed");
    EXPECT_EQ(buttonPlace(), quiet);

    // A long refusal is read whole before anything else is done: the message area grows
    // upwards, and the buttons stay where they were.
    connectFailure =
        SSHTunnelError::hostKeyChanged("[bastion.example.com]:2222",
                                       "SHA256:nYjDaFJHkFTPOG3VWVxPOrtgQGYCAtCfWQVGBcRBDbk",
                                       QDir::homePath() + "/.ssh/known_hosts", 12,
                                       "SHA256:p2QAMXNIC1TJYWeIOttrVc98/R1BUFWu3/LiyKgUfQM")
            .userDescription();
    connectButton->click();
    auto* error = find<QLabel>("connect-error");
    EXPECT_EQ(error->text(), connectFailure);
    EXPECT_TRUE(vorn::test::waitUntil([&] {
        return error->height() >= error->heightForWidth(error->width());
    })) << error->height()
        << " < " << error->heightForWidth(error->width());
    EXPECT_GT(error->height(), 3 * error->fontMetrics().lineSpacing());
    EXPECT_EQ(buttonPlace(), quiet);
    connectFailure = refused;
    connectButton->click();
    EXPECT_TRUE(vorn::test::waitUntil(
        [&] { return error->height() <= 3 * error->fontMetrics().lineSpacing(); }));
    EXPECT_EQ(buttonPlace(), quiet);
}

// A URL typed key by key is applied once editing ends; until then its password is neither shown
// nor taken as the host.
TEST_F(ConnectionScreenTest, UrlTypedKeyByKeyNeverShowsItsPassword) {
    std::optional<ConnectionConfig> connected;
    std::optional<QString> usedPassword;
    actions.connect = [&](const ConnectionConfig& config, std::optional<QString> password,
                          std::function<void(std::optional<QString>)> done) {
        connected = config;
        usedPassword = password;
        done(QStringLiteral("refused"));
    };
    screen = std::make_unique<ConnectionScreen>(*app, actions);
    screen->show();
    auto* host = find<QLineEdit>("conn-host");
    host->setFocus();
    host->selectAll();
    QTest::keyClick(host, Qt::Key_Delete);
    const QString url = QStringLiteral("postgres://bob:s3cret@db.example.com:6543/app");
    for (const QChar c : url) {
        QTest::keyClicks(host, QString(c));
        ASSERT_FALSE(host->displayText().contains("s3")) << host->displayText().toStdString();
        ASSERT_FALSE(screen->draft().host.contains("s3"));
        ASSERT_FALSE(screen->draft().host.contains("://"));
    }
    EXPECT_EQ(host->text(), url); // still the user's own text while typing

    QTest::keyClick(host, Qt::Key_Return); // ends the edit, then connects
    EXPECT_EQ(host->text(), "db.example.com");
    EXPECT_EQ(host->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(screen->draft().port, 6543);
    EXPECT_EQ(screen->draft().username, "bob");
    EXPECT_EQ(screen->password(), "s3cret");
    ASSERT_TRUE(connected.has_value());
    EXPECT_EQ(connected->host, "db.example.com");
    EXPECT_EQ(usedPassword, "s3cret");
}

// A postgres URL that cannot be read never lands in Host: its password would be stored and
// shown with it. The data, config and cache folders must never hold it.
TEST_F(ConnectionScreenTest, UnreadableUrlsAreRefusedAndTheirPasswordWrittenNowhere) {
    std::optional<ConnectionConfig> connected;
    actions.connect = [&](const ConnectionConfig& config, std::optional<QString>,
                          std::function<void(std::optional<QString>)> done) {
        connected = config;
        done(QStringLiteral("could not translate host name \"") + config.host +
             QStringLiteral("\" to address"));
    };
    for (const char* kind : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        qputenv(kind, (root.path() + QLatin1Char('/') + QLatin1String(kind)).toUtf8());
    screen = std::make_unique<ConnectionScreen>(*app, actions);
    screen->show();
    QTest::keyClicks(find<QLineEdit>("conn-name"), QStringLiteral("Named"));
    QTest::keyClicks(find<QLineEdit>("conn-username"), QStringLiteral("alice"));
    QTest::keyClicks(find<QLineEdit>("conn-password"), QStringLiteral("typed"));
    const QStringList bad = {
        "postgres://bob:s3cret@db.example.com:99999/app", // port out of range
        "postgres://bob:s3cret@/app",                     // no host
        "postgres://bob:s3cret@db1:5432,db2:5433/app",    // several hosts
        "postgres://bob:s3cret@db example.com/app",       // a space
        "postgresql://bob:s3cret@[::1/app",               // a broken address
    };
    auto* host = find<QLineEdit>("conn-host");
    for (const QString& url : bad) {
        SCOPED_TRACE(url.toStdString());
        pasteInto(host, url);
        EXPECT_EQ(host->text(), "localhost");
        EXPECT_EQ(screen->draft().host, "localhost");
        EXPECT_EQ(screen->password(), "typed");
        ASSERT_TRUE(screen->formError().has_value());
        EXPECT_TRUE(screen->formError()->contains("could not be read"));
        EXPECT_FALSE(screen->formError()->contains("s3cret"));

        // Typed instead of pasted: refused when the edit ends.
        host->selectAll();
        QTest::keyClick(host, Qt::Key_Delete);
        QTest::keyClicks(host, url);
        QTest::keyClick(host, Qt::Key_Return); // refused: no connect to the old host either
        EXPECT_EQ(host->text(), "localhost");
        EXPECT_EQ(host->echoMode(), QLineEdit::Normal);
        EXPECT_TRUE(find<QLabel>("form-error")->text().contains("could not be read"));
        EXPECT_FALSE(connected.has_value());
        find<QPushButton>("save-favorite")->click();
    }
    find<QPushButton>("connect-button")->click();
    // The named profile is saved (its password to the keyring) before the connect starts.
    ASSERT_TRUE(vorn::test::waitUntil([&] { return !screen->isConnecting(); }));
    ASSERT_TRUE(connected.has_value());
    EXPECT_EQ(connected->host, "localhost");
    EXPECT_FALSE(find<QLabel>("connect-error")->text().contains("s3cret"));
    ASSERT_EQ(app->favorites().size(), 1);

    QDirIterator files(root.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    int read = 0;
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        EXPECT_FALSE(file.readAll().contains("s3cret")) << file.fileName().toStdString();
        ++read;
    }
    EXPECT_GE(read, 1); // connections.json at least
}

// Double-clicking a favorite at start connects before the keyring has answered the read of its
// password: the connect waits for it and uses it, and the password is still stored for the next
// start. Only the user clearing the field removes it.
TEST_F(ConnectionScreenTest, DoubleClickConnectsWithTheStoredPasswordAndKeepsIt) {
    VORN_REQUIRE_ENV("VORN_TEST_KEYRING");
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    const ConnectionConfig profile = testServerProfile();
    const QString password = qEnvironmentVariable("VORN_TEST_PG_PASSWORD");
    ASSERT_EQ(vorn::test::await(app->saveFavorite(profile, password)), std::nullopt);
    const auto stored = [&] {
        return vorn::test::await(
                   app->keychain().read(profile.id, KeychainStore::Role::serverPassword))
            .secret;
    };
    // A new run of the program over the same files and keyring, connecting for real.
    const auto start = [&] {
        screen.reset();
        if (WorkspaceModel* active = app->activeWorkspace()) {
            vorn::test::await(active->disconnect());
            app->setActiveWorkspace(nullptr);
            vorn::test::waitUntil([] { return false; }, 50); // lets the released workspace go
        }
        startConnecting();
    };
    const auto connected = [&] {
        EXPECT_TRUE(vorn::test::waitUntil(
            [&] { return app->activeWorkspace() || screen->connectError(); }, 60000));
        EXPECT_EQ(screen->connectError(), std::nullopt);
        return app->activeWorkspace() != nullptr;
    };

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        start();
        auto* list = find<QListWidget>("favorites");
        ASSERT_EQ(list->count(), 1);
        const QPoint row = list->visualItemRect(list->item(0)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row);
        EXPECT_TRUE(connected());
        EXPECT_EQ(stored(), password);
    }

    // Selected, then the field cleared by the user and saved: now it is gone.
    start();
    screen->selectFavorite(profile.id);
    ASSERT_TRUE(vorn::test::waitUntil([&] { return screen->password() == password; }));
    auto* field = find<QLineEdit>("conn-password");
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    find<QPushButton>("save-favorite")->click();
    EXPECT_TRUE(vorn::test::waitUntil([&] { return !stored(); }));
    EXPECT_TRUE(app->favorites().size() == 1 && app->favorites()[0].id == profile.id);
}

// Test Connection pressed before the keyring has given the selected favorite's stored password
// waits for it, as Connect does: the real server is tested with it, and no failure for a missing
// password is left on screen once the field has filled.
TEST_F(ConnectionScreenTest, TestPressedBeforeTheKeyringAnswersUsesTheStoredPassword) {
    VORN_REQUIRE_ENV("VORN_TEST_KEYRING");
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    const ConnectionConfig profile = testServerProfile();
    const QString password = qEnvironmentVariable("VORN_TEST_PG_PASSWORD");
    ASSERT_EQ(vorn::test::await(app->saveFavorite(profile, password)), std::nullopt);
    // A new run of the program, testing against the real server.
    screen.reset();
    startConnecting();

    screen->selectFavorite(profile.id);
    ASSERT_EQ(screen->password(), QString()) << "the keyring has not answered yet";
    find<QPushButton>("test-connection")->click();
    ASSERT_TRUE(vorn::test::waitUntil([&] { return screen->testResult().has_value(); }, 60000));
    EXPECT_TRUE(screen->testResult()->startsWith(QStringLiteral("OK — ")))
        << screen->testResult()->toStdString();
    EXPECT_EQ(find<QLineEdit>("conn-password")->text(), password);
}

// Cancelling the keyring's prompt (here: no keyring at all) is said plainly, and the typed
// password stays in the form. The keyring connection is per process, so this runs in a child
// process that has no session bus.
TEST_F(ConnectionScreenTest, RefusedKeyringKeepsTheTypedPassword) {
    if (qEnvironmentVariable("VORN_KEYRING_REFUSED_CHILD") != "1") {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VORN_KEYRING_REFUSED_CHILD"), QStringLiteral("1"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + root.path() + QStringLiteral("/no-bus"));
        env.remove(QStringLiteral("DISPLAY"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=ConnectionScreenTest.RefusedKeyring*")});
        ASSERT_TRUE(child.waitForFinished(60000));
        const QByteArray out = child.readAllStandardOutput() + child.readAllStandardError();
        EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
        EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
        return;
    }
    QTest::keyClicks(find<QLineEdit>("conn-name"), QStringLiteral("Staging"));
    QTest::keyClicks(find<QLineEdit>("conn-password"), QStringLiteral("typed-pw"));
    find<QPushButton>("save-favorite")->click();
    ASSERT_TRUE(vorn::test::waitUntil([&] { return !app->favorites().isEmpty(); }));
    ASSERT_EQ(app->favorites().size(), 1); // the profile is saved all the same
    // Selected once the keyring has refused the password.
    ASSERT_TRUE(vorn::test::waitUntil([&] { return screen->selectedFavoriteID().has_value(); }));
    EXPECT_EQ(screen->selectedFavoriteID(), app->favorites()[0].id);
    EXPECT_EQ(screen->password(), "typed-pw");
    EXPECT_EQ(find<QLineEdit>("conn-password")->text(), "typed-pw");
    ASSERT_TRUE(screen->formError().has_value());
    const QString shown = find<QLabel>("form-error")->text();
    EXPECT_TRUE(shown.contains("keyring")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("The password was not stored")) << shown.toStdString();
    EXPECT_FALSE(shown.contains("/org/freedesktop")) << shown.toStdString();
}

// A favorite the file cannot take is not shown as saved, and the screen says why.
TEST_F(ConnectionScreenTest, FailedSaveIsShownAndSelectsNothing) {
    const QString store = root.path() + QStringLiteral("/Vorn/connections.json");
    ASSERT_TRUE(
        QFile::link(root.path() + QStringLiteral("/missing/folder/connections.json"), store));
    QTest::keyClicks(find<QLineEdit>("conn-name"), QStringLiteral("Staging"));
    find<QPushButton>("save-favorite")->click();
    ASSERT_TRUE(vorn::test::waitUntil([&] { return screen->formError().has_value(); }));
    EXPECT_TRUE(app->favorites().isEmpty());
    EXPECT_EQ(screen->selectedFavoriteID(), std::nullopt);
    EXPECT_TRUE(find<QLabel>("form-error")->isVisible());
    EXPECT_TRUE(find<QLabel>("form-error")
                    ->text()
                    .startsWith("Could not save connections.json: No such file or directory"))
        << find<QLabel>("form-error")->text().toStdString();
    EXPECT_TRUE(ConnectionStore(root.path() + QStringLiteral("/Vorn")).loadConnections().isEmpty());
}

TEST(VornAppWindows, MainAndSessionLogWindowsAndQuitWithoutWorkspace) {
    QTemporaryDir root;
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root.path());
    qputenv("XDG_DATA_HOME", root.path().toUtf8());
    VornApp vornApp;
    // 900×560, or less where the screen's free area is smaller.
    const QSize free = vornApp.mainWindow().screen()->availableGeometry().size();
    EXPECT_EQ(vornApp.mainWindow().minimumSize().height(), 560);
    EXPECT_LE(vornApp.mainWindow().minimumSize().width(), std::min(900, free.width()));
    EXPECT_GE(vornApp.mainWindow().minimumSize().width(), std::min(900, free.width() - 16));
    EXPECT_EQ(vornApp.sessionLogWindow().windowTitle(), "Session Log");
    EXPECT_EQ(vornApp.sessionLogWindow().size(), QSize(560, 400));
    EXPECT_NE(vornApp.rootView().connectionScreen(), nullptr);
    // No workspace: quitting asks nothing.
    EXPECT_TRUE(vorn::test::await(vornApp.mainWindow().mayQuit()));
}

// The connection screen against the test server: a Test with a wrong password, then with the
// right one (docs/screenshots/connection-test-failed.png and connection-test-ok.png).
TEST_F(ConnectionScreenTest, Screenshot) {
    const QString folder = qEnvironmentVariable("VORN_SCREENSHOT_DIR");
    if (folder.isEmpty() || qEnvironmentVariableIsEmpty("VORN_TEST_PG_PORT"))
        GTEST_SKIP() << "VORN_SCREENSHOT_DIR or the test server not set";
    useBundledIconThemeFallback();
    screen = std::make_unique<ConnectionScreen>(*app, workspaceConnectionActions(*app, {}));
    screen->resize(1000, 700);
    screen->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
    QTest::keyClicks(find<QLineEdit>("conn-name"), QStringLiteral("Local test server"));
    find<QLineEdit>("conn-host")->clear();
    QTest::keyClicks(find<QLineEdit>("conn-host"), qEnvironmentVariable("VORN_TEST_PG_HOST"));
    find<QSpinBox>("conn-port")->setValue(qEnvironmentVariable("VORN_TEST_PG_PORT").toInt());
    find<QLineEdit>("conn-database")->clear();
    QTest::keyClicks(find<QLineEdit>("conn-database"),
                     qEnvironmentVariable("VORN_TEST_PG_DATABASE"));
    QTest::keyClicks(find<QLineEdit>("conn-username"), qEnvironmentVariable("VORN_TEST_PG_USER"));
    const auto testWith = [&](const QString& password, const QString& file) {
        auto* field = find<QLineEdit>("conn-password");
        field->clear();
        QTest::keyClicks(field, password);
        find<QPushButton>("test-connection")->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return screen->testResult().has_value(); }, 15000));
        QTest::qWait(100);
        ASSERT_TRUE(screen->grab().save(folder + "/" + file));
    };
    // An unknown host gives libpq's longest message; it stays readable in the message area.
    find<QLineEdit>("conn-host")->clear();
    QTest::keyClicks(find<QLineEdit>("conn-host"), QStringLiteral("db.invalid"));
    testWith(QStringLiteral("x"), QStringLiteral("connection-test-unknown-host.png"));
    find<QLineEdit>("conn-host")->clear();
    QTest::keyClicks(find<QLineEdit>("conn-host"), qEnvironmentVariable("VORN_TEST_PG_HOST"));
    testWith(QStringLiteral("not-the-password"), QStringLiteral("connection-test-failed.png"));
    EXPECT_TRUE(screen->testResult()->startsWith(QStringLiteral("Failed")));
    testWith(qEnvironmentVariable("VORN_TEST_PG_PASSWORD"),
             QStringLiteral("connection-test-ok.png"));
    EXPECT_TRUE(screen->testResult()->startsWith(QStringLiteral("OK")));
}

// Writes docs/screenshots/ssh-host-key-changed.png: a Test through the test sshd, whose host key
// differs from the one ~/.ssh/known_hosts lists for it.
TEST_F(ConnectionScreenTest, HostKeyChangedScreenshot) {
    const QString folder = qEnvironmentVariable("VORN_SCREENSHOT_DIR");
    if (folder.isEmpty() || qEnvironmentVariableIsEmpty("VORN_TEST_SSH_PORT"))
        GTEST_SKIP() << "VORN_SCREENSHOT_DIR or the test sshd not set";
    useBundledIconThemeFallback();
    QTemporaryDir home;
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral(".ssh")));
    ASSERT_TRUE(QFile::copy(qEnvironmentVariable("VORN_TEST_SSH_KNOWN_HOSTS_CHANGED"),
                            home.path() + QStringLiteral("/.ssh/known_hosts")));
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());

    ConnectionConfig profile = ConnectionScreen::newProfile();
    profile.name = QStringLiteral("Production through the bastion");
    profile.host = QStringLiteral("127.0.0.1");
    profile.port = qEnvironmentVariable("VORN_TEST_PG_PORT").toInt();
    profile.database = qEnvironmentVariable("VORN_TEST_PG_DATABASE");
    profile.username = qEnvironmentVariable("VORN_TEST_PG_USER");
    profile.ssh.enabled = true;
    profile.ssh.host = qEnvironmentVariable("VORN_TEST_SSH_HOST");
    profile.ssh.port = qEnvironmentVariable("VORN_TEST_SSH_PORT").toInt();
    profile.ssh.username = qEnvironmentVariable("VORN_TEST_SSH_USER");
    profile.ssh.privateKeyPath = qEnvironmentVariable("VORN_TEST_SSH_KEY_ED25519");
    (void)vorn::test::await(app->saveFavorite(profile, std::nullopt));
    screen = std::make_unique<ConnectionScreen>(*app, workspaceConnectionActions(*app, {}));
    screen->resize(1000, 700);
    screen->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
    screen->selectFavorite(profile.id);
    find<QPushButton>("test-connection")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->testResult().has_value(); }, 30000));
    qputenv("HOME", savedHome);
    EXPECT_TRUE(screen->testResult()->contains(QStringLiteral("has changed")))
        << screen->testResult()->toStdString();
    QTest::qWait(100);
    ASSERT_TRUE(screen->grab().save(folder + QStringLiteral("/ssh-host-key-changed.png")));
}
