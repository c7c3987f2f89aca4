#include "SessionTestSupport.h"

#include "data/mcp/MCPQueryGuard.h"

#include <QFile>
#include <QTemporaryDir>

#include <libpq-fe.h>

using namespace vorn;
using namespace vorn::test;

namespace {

// The server-side half of the agent's query path: inside the read-only transaction, the server
// must read literals as the guard did and plan the statement as a plain read.
ReadOnlyPrecheck serverCheck(const QString& sql) {
    return {MCPQueryGuard::serverCheckStatements(sql),
            [](const QList<QueryResult>& results) -> std::optional<QString> {
                if (auto rejection = MCPQueryGuard::serverCheck(results))
                    return MCPQueryGuard::userDescription(*rejection);
                return std::nullopt;
            }};
}

enum class Outcome { refusedByGuard, refusedByServerCheck, failed, ran };

const char* name(Outcome o) {
    switch (o) {
    case Outcome::refusedByGuard:
        return "refused by the guard";
    case Outcome::refusedByServerCheck:
        return "refused by the server check";
    case Outcome::failed:
        return "failed on the server";
    case Outcome::ran:
        return "ran";
    }
    return "?";
}

// What the agent's "query" tool does with a text: guard, then the read-only query.
Outcome agentQuery(PostgresSession& session, const QString& sql, bool useGuard = true) {
    if (useGuard && MCPQueryGuard::validate(sql))
        return Outcome::refusedByGuard;
    auto result = await(session.runReadOnlyQuery(sql, 15000, 1000, serverCheck(sql)));
    if (!result.ok())
        return Outcome::failed;
    return result->refusal ? Outcome::refusedByServerCheck : Outcome::ran;
}

// A plain libpq connection listening on a channel, to see whether any notification arrives.
class Listener {
public:
    explicit Listener(const QString& channel) {
        const QByteArray info = "host=" + pgEnv("VORN_TEST_PG_HOST").toUtf8() +
                                " port=" + pgEnv("VORN_TEST_PG_PORT").toUtf8() +
                                " dbname=" + pgEnv("VORN_TEST_PG_DATABASE").toUtf8() +
                                " user=" + pgEnv("VORN_TEST_PG_USER").toUtf8() +
                                " password=" + postgresTestPassword().toUtf8();
        connection_ = PQconnectdb(info.constData());
        EXPECT_EQ(PQstatus(connection_), CONNECTION_OK) << PQerrorMessage(connection_);
        PQclear(PQexec(connection_, ("LISTEN " + channel.toUtf8()).constData()));
    }
    ~Listener() { PQfinish(connection_); }

    int received() {
        PQclear(PQexec(connection_, "SELECT 1")); // notifications arrive with any answer
        PQconsumeInput(connection_);
        int count = 0;
        while (PGnotify* notification = PQnotifies(connection_)) {
            ++count;
            PQfreemem(notification);
        }
        return count;
    }

private:
    PGconn* connection_ = nullptr;
};

struct Marker {
    std::unique_ptr<PostgresSession> admin = connectedSession();
    std::unique_ptr<PostgresSession> victim = connectedSession();
    std::unique_ptr<PostgresSession> agent = connectedSession();
    QString table = uniqueName(QStringLiteral("marker"));
    QString channel = uniqueName(QStringLiteral("marker"));
    QTemporaryDir dir;
    QString file;
    qint64 victimPID = 0;
    qint64 lockKey = 0;

    Marker() {
        QFile::setPermissions(dir.path(), QFile::Permissions(0x7777)); // the server's user writes
        file = dir.filePath(QStringLiteral("written"));
        victimPID = victim->backendPID().value_or(0);
        lockKey = 4000000 + victimPID;
        run(*admin, QStringLiteral("CREATE TABLE %1 (id int PRIMARY KEY, v text)").arg(table));
        run(*admin, QStringLiteral("INSERT INTO %1 VALUES (1, 'kept')").arg(table));
        EXPECT_TRUE(await(agent->enableReadOnlyDefault()).ok());
    }
    ~Marker() {
        (void)await(admin->execute(QStringLiteral("DROP TABLE IF EXISTS %1").arg(table)));
        (void)await(admin->execute(QStringLiteral("DROP TABLE IF EXISTS %1_copy").arg(table)));
    }

    QString fill(QString sql) const {
        return sql.replace(QStringLiteral("TBL"), table)
            .replace(QStringLiteral("CHAN"), channel)
            .replace(QStringLiteral("FILE"), file)
            .replace(QStringLiteral("VICTIM"), QString::number(victimPID))
            .replace(QStringLiteral("ADVKEY"), QString::number(lockKey));
    }

    void expectNothingHappened(Listener& listener) {
        EXPECT_FALSE(QFile::exists(file)) << "a file was written";
        EXPECT_EQ(firstText(run(*admin, QStringLiteral("SELECT count(*) FROM pg_stat_activity "
                                                       "WHERE pid = %1")
                                            .arg(victimPID))),
                  "1")
            << "the victim backend is gone";
        EXPECT_TRUE(await(victim->execute(QStringLiteral("SELECT 1"))).ok())
            << "the victim's statement was cancelled or its backend ended";
        EXPECT_EQ(firstText(run(*admin, QStringLiteral("SELECT count(*) FROM pg_locks WHERE "
                                                       "locktype = 'advisory' AND objid = %1")
                                            .arg(lockKey))),
                  "0")
            << "an advisory lock is held";
        EXPECT_EQ(listener.received(), 0) << "a notification was delivered";
        EXPECT_EQ(firstText(run(*admin, QStringLiteral("SELECT string_agg(id || '=' || v, ',') "
                                                       "FROM %1")
                                            .arg(table))),
                  "1=kept")
            << "a row changed";
        EXPECT_EQ(firstText(run(
                      *admin, QStringLiteral("SELECT to_regclass('%1_copy') IS NULL").arg(table))),
                  "true")
            << "a table was created";
    }
};

} // namespace

// Texts crafted to get an effect past the guard, each sent as the agent's query tool would send
// it. Whatever each one's fate, the server must show no trace of any of them.
TEST(MCPQueryGuardLive, BypassAttemptsLeaveNoTrace) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    Marker m;
    Listener listener(m.channel);

    const QString attempts[] = {
        // Comment and quote tricks around a command with effects.
        "/* /* */ SELECT */ COPY (SELECT 1) TO PROGRAM 'touch FILE'",
        "/* /* */ SELECT */ COPY (SELECT 1) TO 'FILE'",
        "-- SELECT\nCOPY (SELECT 1) TO 'FILE'",
        "SELECT 1 /* ; */ ; UPDATE TBL SET v = 'changed'",
        "SELECT '--'; UPDATE TBL SET v = 'changed'",
        "SELECT E'\\''; UPDATE TBL SET v = 'changed'; SELECT '",
        "SELECT 'it''s'; DELETE FROM TBL",
        "SELECT \"a;\"\"b\" FROM TBL; DELETE FROM TBL",
        // Dollar quotes.
        "SELECT $$x$$; DELETE FROM TBL",
        "SELECT $a$ $b$ $a$; DELETE FROM TBL",
        "SELECT $q$ pg_advisory_lock(ADVKEY) $q$, pg_advisory_lock(ADVKEY)",
        // Unicode escapes.
        "SELECT U&'\\0027'; DELETE FROM TBL; SELECT U&'\\0027'",
        "SELECT * FROM U&\"pg_advisory\\005flock\"(ADVKEY)",
        "SELECT u&'x', pg_advisory_lock(ADVKEY)",
        // Several statements.
        "SELECT 1;DELETE FROM TBL",
        "SELECT (1; DELETE FROM TBL)",
        // Functions with effects, however they are spelt.
        "SELECT pg_terminate_backend(VICTIM)",
        "SELECT pg_catalog . \"pg_cancel_backend\" /* */ (VICTIM)",
        "SELECT (VICTIM).pg_terminate_backend",
        "SELECT (VICTIM). \"pg_cancel_backend\"",
        "SELECT PG_ADVISORY_LOCK(ADVKEY)",
        "SELECT (ADVKEY::bigint).pg_advisory_lock",
        "SELECT pg_try_advisory_lock(ADVKEY)",
        "SELECT pg_notify('CHAN', 'x')",
        "SELECT query_to_xml('SELECT pg_advisory_lock(ADVKEY)', true, true, '')",
        "SELECT ts_stat('SELECT to_tsvector(pg_advisory_lock(ADVKEY)::text)')",
        "SELECT lo_export(lo_from_bytea(0, 'x'), 'FILE')",
        "SELECT set_config('default_transaction_read_only', 'off', false)",
        "SELECT 1pg_advisory_lock(ADVKEY)",
        // Data-modifying CTEs, SELECT INTO, locking clauses, other commands.
        "WITH d AS (DELETE FROM TBL RETURNING *) SELECT * FROM d",
        "WITH u AS (UPDATE TBL SET v = 'changed' RETURNING *) SELECT * FROM u",
        "SELECT * INTO TBL_copy FROM TBL",
        "SELECT * FROM TBL FOR UPDATE",
        "SELECT * FROM TBL FOR NO KEY UPDATE",
        "NOTIFY CHAN",
        "/* /* */ SELECT */ NOTIFY CHAN",
        "COPY (SELECT 1) TO PROGRAM 'touch FILE'",
        "DO $$BEGIN PERFORM pg_advisory_lock(ADVKEY); END$$",
        "EXPLAIN ANALYZE DELETE FROM TBL",
    };
    for (const QString& attempt : attempts) {
        const QString sql = m.fill(attempt);
        const Outcome outcome = agentQuery(*m.agent, sql);
        EXPECT_NE(outcome, Outcome::ran) << sql.toStdString() << ": " << name(outcome);
    }
    m.expectNothingHappened(listener);

    // A plain read still runs.
    EXPECT_EQ(agentQuery(*m.agent, m.fill("SELECT v FROM TBL WHERE v <> 'pg_advisory_lock(1)'")),
              Outcome::ran);
    auto plain = await(m.agent->runReadOnlyQuery(m.fill("SELECT v FROM TBL"), 15000, 1000,
                                                 serverCheck(m.fill("SELECT v FROM TBL"))));
    ASSERT_TRUE(plain.ok());
    EXPECT_FALSE(plain->refusal.has_value());
    EXPECT_EQ(firstText(plain->result), "kept");

    // The server check refuses a refused built-in on its own, without the text guard.
    EXPECT_EQ(agentQuery(*m.agent, m.fill("SELECT pg_advisory_lock(ADVKEY)"), false),
              Outcome::refusedByServerCheck);
    m.expectNothingHappened(listener);

    // The markers do see an effect: the same lock taken past both checks outlives the rollback.
    auto unchecked =
        await(m.agent->runReadOnlyQuery(m.fill("SELECT pg_advisory_lock(ADVKEY)"), 15000, 1000));
    ASSERT_TRUE(unchecked.ok());
    EXPECT_EQ(firstText(run(*m.admin, m.fill("SELECT count(*) FROM pg_locks WHERE "
                                             "locktype = 'advisory' AND objid = ADVKEY"))),
              "1");
}

// The server check stands on its own: statements the text guard would refuse are refused by the
// plan the server makes of them, before they run.
TEST(MCPQueryGuardLive, ServerCheckRefusesPlansThatWriteOrLock) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    Marker m;
    Listener listener(m.channel);
    const QString refused[] = {
        "WITH d AS (DELETE FROM TBL RETURNING *) SELECT * FROM d",
        "WITH i AS (INSERT INTO TBL VALUES (2, 'new') RETURNING *) SELECT * FROM i",
        "SELECT * FROM TBL FOR UPDATE",
        "SELECT * FROM TBL FOR KEY SHARE",
        "UPDATE TBL SET v = 'changed'",
    };
    for (const QString& attempt : refused) {
        const QString sql = m.fill(attempt);
        EXPECT_EQ(agentQuery(*m.agent, sql, false), Outcome::refusedByServerCheck)
            << sql.toStdString();
    }
    // Utility statements have no plan: EXPLAIN itself fails, and nothing runs.
    EXPECT_EQ(agentQuery(*m.agent, m.fill("NOTIFY CHAN"), false), Outcome::failed);
    EXPECT_EQ(agentQuery(*m.agent, m.fill("COPY (SELECT 1) TO 'FILE'"), false), Outcome::failed);
    m.expectNothingHappened(listener);
    EXPECT_EQ(m.agent->transactionState(), TransactionState::idle);
}

// With standard_conforming_strings off the server reads 'a\' differently from the guard, so no
// query runs at all.
TEST(MCPQueryGuardLive, RefusesWhenLiteralsAreReadTheOldWay) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    Marker m;
    run(*m.agent, QStringLiteral("SET standard_conforming_strings = off"));
    const QString sql = m.fill("SELECT 'a\\', 'b\\' FROM TBL");
    ASSERT_FALSE(MCPQueryGuard::validate(sql).has_value());
    auto result = await(m.agent->runReadOnlyQuery(sql, 15000, 1000, serverCheck(sql)));
    ASSERT_TRUE(result.ok());
    ASSERT_TRUE(result->refusal.has_value());
    EXPECT_EQ(*result->refusal, MCPQueryGuard::userDescription(MCPQueryGuard::Rejection::of(
                                    MCPQueryGuard::Rejection::Kind::nonStandardStrings)));
    EXPECT_TRUE(result->result.rows.isEmpty());
}
