#include "support/WorkspaceTestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QProcess>

using namespace vorn;
using namespace vorn::test;

namespace {

// A secret service that takes every call and answers none until told to: a keyring whose unlock
// prompt the user leaves open. Once it answers, every call is refused at once.
class SilentSecretService : public QDBusVirtualObject {
public:
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (answering_)
            connection.send(refusal(message));
        else
            held_.append(message);
        return true;
    }
    QString introspect(const QString&) const override { return {}; }

    qsizetype held() const { return held_.size(); }
    void answerAll(const QDBusConnection& connection) {
        answering_ = true;
        for (const QDBusMessage& message : std::as_const(held_))
            connection.send(refusal(message));
        held_.clear();
    }

private:
    static QDBusMessage refusal(const QDBusMessage& message) {
        return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                        QStringLiteral("The unlock prompt was dismissed"));
    }

    QList<QDBusMessage> held_;
    bool answering_ = false;
};

// The workspace reads its SSH secret from the keyring when it connects; this test runs in a
// child process whose session bus is a private one where the secret service never answers.
class WorkspaceKeyringTest : public WorkspaceTest {
protected:
    void SetUp() override {
        if (qEnvironmentVariable("VORN_SILENT_KEYRING_CHILD") == "1")
            WorkspaceTest::SetUp();
    }
    void TearDown() override {
        if (app)
            WorkspaceTest::TearDown();
    }
};

} // namespace

// Closing the window while the keyring's unlock prompt is up: the connect that waits for the
// secret must not resume into the destroyed workspace when the keyring finally answers.
TEST_F(WorkspaceKeyringTest, ClosingWhileTheKeyringAsksResumesIntoNothing) {
    if (qEnvironmentVariable("VORN_SILENT_KEYRING_CHILD") != "1") {
        QTemporaryDir dir;
        const QString busPath = dir.path() + QStringLiteral("/bus");
        // A bus of its own with no service activation: nothing but this test owns the keyring.
        // A bus policy denies what it does not allow, the bus's own replies included: without
        // the receive rule the child's Hello goes unanswered and it never gets on the bus.
        QFile config(dir.path() + QStringLiteral("/bus.conf"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                                    "Configuration 1.0//EN\" "
                                    "\"http://www.freedesktop.org/standards/dbus/1.0/"
                                    "busconfig.dtd\"><busconfig><type>session</type>"
                                    "<listen>unix:path=%1</listen><policy context=\"default\">"
                                    "<allow send_destination=\"*\"/>"
                                    "<allow receive_sender=\"*\"/><allow own=\"*\"/>"
                                    "</policy></busconfig>")
                         .arg(busPath)
                         .toUtf8());
        config.close();
        QProcess bus;
        bus.start(
            QStringLiteral("dbus-daemon"),
            {QStringLiteral("--nofork"), QStringLiteral("--config-file=") + config.fileName()});
        ASSERT_TRUE(bus.waitForStarted());
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(busPath); }));

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VORN_SILENT_KEYRING_CHILD"), QStringLiteral("1"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + busPath);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=WorkspaceKeyringTest.*")});
        ASSERT_TRUE(child.waitForFinished(120000));
        bus.kill();
        bus.waitForFinished();
        // What the bus refused is in its own log.
        const QByteArray out = child.readAllStandardOutput() + child.readAllStandardError() +
                               "\n-- bus --\n" + bus.readAllStandardError();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out.toStdString();
        EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
        EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
        return;
    }

    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    SilentSecretService keyring;
    ASSERT_TRUE(bus.registerVirtualObject(QStringLiteral("/org/freedesktop/secrets"), &keyring,
                                          QDBusConnection::SubPath));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.secrets")));

    ConnectionConfig config = postgresTestConfig();
    config.ssh.enabled = true;
    config.ssh.host = QStringLiteral("127.0.0.1");
    config.ssh.authMethod = SSHAuthMethod::password;
    auto workspace = std::make_unique<WorkspaceModel>(config, postgresTestPassword(), app.get());
    TaskOwner tasks;
    tasks.start(workspace->connectAndLoad());
    ASSERT_TRUE(waitUntil([&] { return keyring.held() > 0; })) << "the connect asks the keyring";
    EXPECT_EQ(tasks.running(), 1u);

    workspace.reset(); // the window closes while the prompt is up
    keyring.answerAll(bus);
    ASSERT_TRUE(waitUntil([&] { return tasks.running() == 0; }))
        << "the connect ends once the keyring answers";
    bus.unregisterService(QStringLiteral("org.freedesktop.secrets"));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/secrets"),
                         QDBusConnection::UnregisterTree);
}
