// The vector tools measure on a second connection of their own. Where the server refuses it, they
// say that they open one and give the server's own reason. On PostgreSQL 15: a role allowed one
// connection, which the workspace holds, with psql's refusal of the same role as the oracle.

#include "app/vector/SideSessionFailure.h"

#include "app/vector/DistanceHistogramModel.h"
#include "app/vector/RecallLabModel.h"
#include "app/vector/VectorHealthModel.h"
#include "postgres/ClientError.h"
#include "support/PsqlCommand.h"
#include "support/WorkspaceTestSupport.h"

using namespace vorn;
using namespace vorn::test;

TEST(SideSessionFailure, SaysWhatStoppedTheSecondConnection) {
    const QString lead = QStringLiteral("The recall lab opens a second connection to the database");
    PGServerError refused{QStringLiteral("FATAL"),
                          QStringLiteral("53300"),
                          QStringLiteral("sorry, too many clients already"),
                          std::nullopt,
                          std::nullopt,
                          std::nullopt};
    PGServerError login{QStringLiteral("FATAL"),
                        QStringLiteral("28000"),
                        QStringLiteral("no pg_hba.conf entry for host \"127.0.0.1\""),
                        QStringLiteral("a detail"),
                        QStringLiteral("a hint."),
                        std::nullopt};
    const struct {
        ConnectError error;
        QString text;
    } cases[] = {
        {DatabaseError(refused),
         lead + ", and the server refused it: sorry, too many clients already.\n[53300]"},
        {DatabaseError(login), lead + ", and the server refused it: no pg_hba.conf entry for host "
                                      "\"127.0.0.1\".\nDetail: a detail\nHint: a hint.\n[28000]"},
        {DatabaseError(SessionError::transportFailure(connectionClosedSentence())),
         lead + ", and the server refused it: it closed the connection without giving a reason."},
        // Not the server's answer: the failure as it was met.
        {DatabaseError(
             SessionError::transportFailure(QStringLiteral("Could not reach the server."))),
         lead + ", and it could not be opened: Could not reach the server."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sideSessionFailure(QStringLiteral("The recall lab"), c.error), c.text);
}

namespace {

class VectorToolsWithOneConnection : public WorkspaceTest {
protected:
    void SetUp() override {
        VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
        WorkspaceTest::SetUp();
        admin = adminSession();
        config = postgresTestConfig();
        config.username = uniqueName(QStringLiteral("one_connection"));
        run(*admin, "CREATE ROLE " + config.username + " LOGIN PASSWORD '" + password +
                        "' CONNECTION LIMIT 1");
        ws = workspace(config, password);
        await(ws->connectAndLoad());
        ASSERT_TRUE(ws->status().isConnected()) << qPrintable(ws->lastError().value_or(""));
        // Its completion build asked for a second connection too, and was refused.
        ASSERT_TRUE(waitUntil([&] { return !ws->isBuildingCompletionSchema(); }));
    }
    void TearDown() override {
        WorkspaceTest::TearDown();
        if (admin && !config.username.isEmpty()) {
            // The role goes once its last connection has.
            EXPECT_TRUE(waitUntil([&] {
                return firstText(run(*admin,
                                     "SELECT count(*) FROM pg_stat_activity WHERE usename = $1",
                                     {config.username})) == QStringLiteral("0");
            }));
            run(*admin, "DROP ROLE IF EXISTS " + config.username);
        }
    }

    // What psql gets from the server for one more connection of the role.
    QString psqlRefusal() {
        QProcess psql;
        startPsqlOn(psql, config, password, {QStringLiteral("-c"), QStringLiteral("SELECT 1")});
        EXPECT_TRUE(psql.waitForFinished(30000));
        return QString::fromUtf8(psql.readAllStandardError());
    }

    const QString password = QStringLiteral("second-connection");
    std::unique_ptr<PostgresSession> admin;
    ConnectionConfig config;
    WorkspaceModel* ws = nullptr;
};

} // namespace

TEST_F(VectorToolsWithOneConnection, RefusedSecondConnectionGivesTheServersReason) {
    const QString refusal = psqlRefusal();
    const qsizetype at = refusal.indexOf(QLatin1String("FATAL:  "));
    ASSERT_GE(at, 0) << qPrintable(refusal);
    const QString reason = refusal.mid(at + 8).trimmed();
    EXPECT_TRUE(reason.startsWith(QLatin1String("too many connections for role")))
        << qPrintable(reason);

    // No statement reaches the table: each tool stops at its connection.
    RelationInfo relation;
    relation.schema = QStringLiteral("public");
    relation.name = QStringLiteral("documents");
    relation.estimatedRowCount = 100;
    ColumnInfo column;
    column.name = QStringLiteral("embedding");
    column.typeName = QStringLiteral("vector(3)");
    IndexInfo hnsw;
    hnsw.name = QStringLiteral("documents_embedding_idx");
    hnsw.method = QStringLiteral("hnsw");
    hnsw.columns = {column.name};
    hnsw.operatorClasses = {QStringLiteral("vector_l2_ops")};

    const auto said = [&](const QString& tool) {
        return tool +
               " opens a second connection to the database, and the server refused it: " + reason +
               ".\n[53300]";
    };
    {
        RecallLabModel lab(ws, relation, column, {hnsw});
        await(lab.run());
        EXPECT_EQ(lab.error(), said("The recall lab"));
        EXPECT_FALSE(lab.isRunning());
    }
    {
        DistanceHistogramModel histogram(ws, relation, column, {hnsw});
        await(histogram.run());
        EXPECT_EQ(histogram.error(), said("The distance histogram"));
        EXPECT_FALSE(histogram.isLoading());
    }
    {
        VectorHealthModel health(ws, relation, column, {hnsw});
        await(health.load());
        EXPECT_EQ(health.error(), said("Reading the column's statistics"));
        await(health.runRecallCheck());
        EXPECT_EQ(health.error(), said("The recall check"));
        EXPECT_FALSE(health.isCheckingRecall());
    }
}
