#pragma once

#include "app/shell/Features.h"
#include "app/workspace/AppModel.h"
#include "app/workspace/CompletionSchemaBuilder.h"
#include "app/workspace/WorkspaceModel.h"
#include "postgres/PostgresSession.h"
#include "support/AwaitTask.h"
#include "support/PostgresTestServer.h"
#include "support/QtPrinters.h"
#include "support/TcpRelay.h"
#include "support/TestEnv.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace vorn {

// Failure messages name the screen.
inline void PrintTo(const WorkspaceScreenID& screen, std::ostream* os) {
    *os << screen.name().toStdString();
}

} // namespace vorn

namespace vorn::test {

// Every test gets its own settings, store folder and keyring service, never the user's.
class WorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root.path());
        QSettings().clear();
        app = std::make_unique<AppModel>(AppModel::Options{
            root.path() + QStringLiteral("/Vorn"),
            QStringLiteral("dev.vorn.tests.") + QUuid::createUuid().toString(QUuid::Id128)});
        registerFeatures(app->extensions()); // as the program does at start
    }
    // Everything the test's workspaces started has ended before the next test: disconnecting
    // one waits for its work.
    void TearDown() override {
        for (const auto& workspace : workspaces)
            if (workspace)
                await(workspace->disconnect());
        workspaces.clear();
        if (app)
            await(app->closeAllWorkspaces()); // those the application model opened
        app.reset();
    }

    // A workspace owned by the test, disconnected at its end.
    WorkspaceModel* workspace(const ConnectionConfig& config,
                              std::optional<QString> password = postgresTestPassword()) {
        workspaces.push_back(std::make_unique<WorkspaceModel>(config, password, app.get()));
        return workspaces.back().get();
    }

    QTemporaryDir root;
    std::unique_ptr<AppModel> app;
    std::vector<std::unique_ptr<WorkspaceModel>> workspaces;
};

// A session of the test's own, for setting up fixtures and looking at the server.
inline std::unique_ptr<PostgresSession>
adminSession(ConnectionConfig config = postgresTestConfig()) {
    auto session = std::make_unique<PostgresSession>(config, postgresTestPassword());
    auto connected = await(session->connect());
    EXPECT_TRUE(connected.ok()) << qPrintable(connected.ok() ? QString()
                                                             : connected.error().userDescription());
    return session;
}

inline QueryResult run(DatabaseSession& session, const QString& sql,
                       SQLParameters parameters = {}) {
    auto result = await(session.execute(sql, std::move(parameters)));
    EXPECT_TRUE(result.ok()) << qPrintable(sql) << ": "
                             << qPrintable(result.ok() ? QString()
                                                       : result.error().userDescription());
    return result.ok() ? std::move(result).value() : QueryResult{};
}

inline QString firstText(const QueryResult& result) {
    if (result.rows.isEmpty() || result.rows[0].values.isEmpty())
        return QStringLiteral("<no value>");
    return result.rows[0].values[0].displayText();
}

// The completion schema of `revision` (or a later one) is published and no build runs.
inline bool completionSchemaBuilt(const WorkspaceModel& ws, int revision) {
    return ws.completionSchemaRevision() >= revision && !ws.isBuildingCompletionSchema();
}

// Waits until every completion build started so far, superseded ones too, has closed its side
// sessions.
inline void finishCompletionBuilds(WorkspaceModel& ws) {
    await(ws.findChild<CompletionSchemaBuilder*>()->finishBuilds());
}

// The database sessions' threads running in this process now (each session has one, named
// "vorn-session", from its creation until it is destroyed).
inline int sessionThreads() {
    const QDir tasks(QStringLiteral("/proc/self/task"));
    int count = 0;
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(task + QStringLiteral("/comm")));
        if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "vorn-session")
            ++count;
    }
    return count;
}

// The ports this process listens on (TCP, IPv4), from the kernel's socket table and our own
// file descriptors.
inline QSet<quint16> listeningPorts() {
    QSet<QString> inodes;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        if (target.contains(QLatin1String("socket:[")))
            inodes.insert(target.section(u'[', 1).chopped(1));
    }
    QSet<quint16> ports;
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return ports;
    table.readLine();
    while (!table.atEnd()) {
        const QStringList f = QString::fromLatin1(table.readLine()).simplified().split(u' ');
        if (f.size() > 9 && f[3] == QLatin1String("0A") && inodes.contains(f[9]))
            ports.insert(quint16(f[1].section(u':', 1).toUInt(nullptr, 16)));
    }
    return ports;
}

} // namespace vorn::test
