#include "SessionTestSupport.h"
#include "postgres/Introspector.h"
#include "support/BackendWait.h"

#include <QFile>

#include <atomic>
#include <csignal>
#include <thread>

using namespace vorn;
using namespace vorn::test;

namespace {

// The statements the server logged for one application name, in order (log_statement=all).
QStringList loggedStatements(const QString& application) {
    QFile log(pgEnv("VORN_TEST_PG_LOG"));
    if (!log.open(QIODevice::ReadOnly))
        return {QStringLiteral("<cannot read the server log>")};
    const QByteArray marker = " app=" + application.toUtf8() + " LOG:  execute <unnamed>: ";
    QStringList statements;
    for (const QByteArray& line : log.readAll().split('\n')) {
        const qsizetype at = line.indexOf(marker);
        if (at >= 0)
            statements.append(QString::fromUtf8(line.mid(at + marker.size())));
    }
    return statements;
}

// A connected session with an application name of its own, so its log lines can be told apart,
// and a fresh two-row table t.
struct Fixture {
    QString application = uniqueName(QStringLiteral("guarded"));
    QString table = uniqueName(QStringLiteral("edits"));
    std::unique_ptr<PostgresSession> session;

    Fixture() {
        ConnectionConfig config = postgresTestConfig();
        config.applicationName = application;
        session = connectedSession(config);
        run(*session, QStringLiteral("CREATE TABLE %1 (id int PRIMARY KEY, v text)").arg(table));
        run(*session, QStringLiteral("INSERT INTO %1 VALUES (1, 'a'), (2, 'a')").arg(table));
    }
    ~Fixture() {
        (void)await(session->execute(QStringLiteral("DROP TABLE IF EXISTS %1").arg(table)));
    }

    // The statements logged since `mark` (a count taken earlier).
    QStringList since(qsizetype mark) const { return loggedStatements(application).mid(mark); }
    qsizetype mark() const { return loggedStatements(application).size(); }
    QString value(int id) {
        return firstText(
            run(*session, QStringLiteral("SELECT v FROM %1 WHERE id = %2").arg(table).arg(id)));
    }
};

} // namespace

TEST(GuardedOperations, RowEditCommitsOnlyTheExpectedCount) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    Fixture f;
    const QString one = QStringLiteral("UPDATE %1 SET v = $1 WHERE id = $2::int").arg(f.table);
    const QString all = QStringLiteral("UPDATE %1 SET v = $1").arg(f.table);

    qsizetype mark = f.mark();
    ASSERT_TRUE(
        await(f.session->executeExpecting(one, {QStringLiteral("b"), QStringLiteral("1")}, 1))
            .ok());
    EXPECT_EQ(f.since(mark), (QStringList{"BEGIN", one, "COMMIT"}));
    EXPECT_EQ(f.value(1), "b");

    mark = f.mark();
    auto wrong = await(f.session->executeExpecting(all, {QStringLiteral("c")}, 1));
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(f.since(mark), (QStringList{"BEGIN", all, "ROLLBACK"}));
    const PGServerError* error = wrong.error().serverError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->sqlState, QStringLiteral("VORN0"));
    EXPECT_EQ(error->message,
              QStringLiteral("Mutation affected 2 rows (expected 1). Statement: ") + all);
    EXPECT_EQ(error->hint, QStringLiteral("The table's key may not be unique. Reload the page."));
    EXPECT_EQ(f.value(1), "b");
    EXPECT_EQ(f.session->transactionState(), TransactionState::idle);

    // Inside the user's transaction a wrong count is taken back to a savepoint of its own.
    run(*f.session, QStringLiteral("BEGIN"));
    run(*f.session, QStringLiteral("UPDATE %1 SET v = 'kept' WHERE id = 2").arg(f.table));
    mark = f.mark();
    wrong = await(f.session->executeExpecting(all, {QStringLiteral("d")}, 1));
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().sqlState(), QStringLiteral("VORN0"));
    EXPECT_EQ(f.since(mark),
              (QStringList{"SAVEPOINT vorn_edit", all, "ROLLBACK TO SAVEPOINT vorn_edit",
                           "RELEASE SAVEPOINT vorn_edit"}));
    EXPECT_EQ(f.session->transactionState(), TransactionState::inTransaction);
    EXPECT_EQ(f.value(1), "b");
    EXPECT_EQ(f.value(2), "kept");
    ASSERT_TRUE(
        await(f.session->executeExpecting(one, {QStringLiteral("e"), QStringLiteral("1")}, 1))
            .ok());
    run(*f.session, QStringLiteral("COMMIT"));
    EXPECT_EQ(f.value(1), "e");
    EXPECT_EQ(f.value(2), "kept");

    // A server error inside the user's transaction is taken back to the edit's savepoint: the
    // transaction stays usable and the user's earlier change is committed by their COMMIT.
    run(*f.session, QStringLiteral("BEGIN"));
    run(*f.session, QStringLiteral("UPDATE %1 SET v = 'mine' WHERE id = 2").arg(f.table));
    const QString failing = QStringLiteral("UPDATE %1 SET id = 1/0").arg(f.table);
    mark = f.mark();
    EXPECT_FALSE(await(f.session->executeExpecting(failing, {}, 1)).ok());
    // (The division fails while the statement is planned, before the server logs it.)
    EXPECT_EQ(f.since(mark), (QStringList{"SAVEPOINT vorn_edit", "ROLLBACK TO SAVEPOINT vorn_edit",
                                          "RELEASE SAVEPOINT vorn_edit"}));
    EXPECT_EQ(f.session->transactionState(), TransactionState::inTransaction);
    run(*f.session, QStringLiteral("COMMIT"));
    EXPECT_EQ(f.value(2), "mine");
}

TEST(GuardedOperations, CommitFailureIsReportedAndRolledBack) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    Fixture f;
    const QString unique = uniqueName(QStringLiteral("deferred"));
    run(*f.session,
        QStringLiteral(
            "CREATE TABLE %1 (k int, CONSTRAINT %1_k UNIQUE (k) DEFERRABLE INITIALLY DEFERRED)")
            .arg(unique));
    run(*f.session, QStringLiteral("INSERT INTO %1 VALUES (1)").arg(unique));
    auto result = await(f.session->executeExpecting(
        QStringLiteral("INSERT INTO %1 VALUES (1)").arg(unique), {}, 1));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().sqlState(), QStringLiteral("23505")); // raised by COMMIT
    EXPECT_EQ(f.session->transactionState(), TransactionState::idle);
    EXPECT_EQ(firstText(run(*f.session, QStringLiteral("SELECT count(*) FROM %1").arg(unique))),
              "1");
    run(*f.session, QStringLiteral("DROP TABLE %1").arg(unique));
}

TEST(GuardedOperations, OtherCallersNeverRunInsideAGuardedTransaction) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    Fixture f;
    const QString slow =
        QStringLiteral("UPDATE %1 SET v = $1 WHERE id = 1 AND pg_sleep(0.2) IS NOT NULL")
            .arg(f.table);
    const qsizetype mark = f.mark();
    auto edit = f.session->executeExpecting(slow, {QStringLiteral("z")}, 1);
    auto probe = f.session->execute(QStringLiteral("SELECT 'probe'"));
    auto explained = f.session->explain(QStringLiteral("EXPLAIN (FORMAT JSON) SELECT 1"), true);
    auto probe2 = f.session->execute(QStringLiteral("SELECT 'probe 2'"));
    EXPECT_TRUE(await(std::move(edit)).ok());
    EXPECT_TRUE(await(std::move(probe)).ok());
    EXPECT_TRUE(await(std::move(explained)).ok());
    EXPECT_TRUE(await(std::move(probe2)).ok());
    EXPECT_EQ(f.since(mark),
              (QStringList{"BEGIN", slow, "COMMIT", "SELECT 'probe'", "BEGIN",
                           "EXPLAIN (FORMAT JSON) SELECT 1", "ROLLBACK", "SELECT 'probe 2'"}));
}

TEST(GuardedOperations, ExplainLeavesNoTrace) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    Fixture f;
    const QString analyze =
        QStringLiteral("EXPLAIN (ANALYZE, FORMAT JSON) INSERT INTO %1 VALUES (99, 'z')")
            .arg(f.table);
    const QString count = QStringLiteral("SELECT count(*) FROM %1").arg(f.table);

    qsizetype mark = f.mark();
    auto plan = await(f.session->explain(analyze, true));
    ASSERT_TRUE(plan.ok());
    EXPECT_TRUE(plan->startsWith(QLatin1Char('['))) << qPrintable(*plan);
    EXPECT_TRUE(plan->contains(QStringLiteral("\"Actual Rows\"")));
    EXPECT_EQ(f.since(mark), (QStringList{"BEGIN", analyze, "ROLLBACK"}));
    EXPECT_EQ(firstText(run(*f.session, count)), "2");
    EXPECT_EQ(f.session->transactionState(), TransactionState::idle);

    run(*f.session, QStringLiteral("BEGIN"));
    mark = f.mark();
    ASSERT_TRUE(await(f.session->explain(analyze, true)).ok());
    EXPECT_EQ(f.since(mark),
              (QStringList{"SAVEPOINT vorn_explain", analyze, "ROLLBACK TO SAVEPOINT vorn_explain",
                           "RELEASE SAVEPOINT vorn_explain"}));
    EXPECT_EQ(f.session->transactionState(), TransactionState::inTransaction);
    EXPECT_EQ(firstText(run(*f.session, count)), "2");

    // A failing explain inside the transaction is rolled back to the savepoint: the
    // transaction stays usable.
    EXPECT_FALSE(
        await(f.session->explain(QStringLiteral("EXPLAIN SELECT * FROM no_such_table"), true))
            .ok());
    EXPECT_EQ(f.session->transactionState(), TransactionState::inTransaction);
    (void)await(f.session->execute(QStringLiteral("SELECT 1/0")));
    auto refused = await(f.session->explain(analyze, true));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().sqlState(), QStringLiteral("25P02"));
    run(*f.session, QStringLiteral("ROLLBACK"));

    // Unwrapped, the statement runs alone.
    mark = f.mark();
    ASSERT_TRUE(
        await(f.session->explain(QStringLiteral("EXPLAIN (FORMAT JSON) SELECT 1"), false)).ok());
    EXPECT_EQ(f.since(mark), (QStringList{"EXPLAIN (FORMAT JSON) SELECT 1"}));
}

// A read stopped at its budget cancels the rest of its statement; that cancel must never reach the
// statements that follow, however late the server takes it.
TEST(GuardedOperations, AReadStoppedAtItsBudgetNeverCancelsTheNextStatement) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    Fixture f;
    const ResultBudget budget{1 << 20, -1};
    for (int i = 0; i < 40; ++i) {
        auto capped = await(
            f.session->runReadOnlyQuery(QStringLiteral("SELECT g FROM generate_series(1, 1500) g"),
                                        15000, 1000, std::nullopt, budget));
        ASSERT_TRUE(capped.ok()) << i << ": " << qPrintable(capped.error().userDescription());
        EXPECT_TRUE(capped->truncated);
        auto next = await(f.session->runReadOnlyQuery(
            QStringLiteral("SELECT count(*) FROM generate_series(1, 200000)"), 15000, 10,
            std::nullopt, budget));
        ASSERT_TRUE(next.ok()) << i << ": " << qPrintable(next.error().userDescription());
    }
}

TEST(GuardedOperations, ReadOnlyQueriesAreCappedAndRolledBack) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    Fixture f;
    const QString five = QStringLiteral("SELECT g FROM generate_series(1, 5000) g");

    qsizetype mark = f.mark();
    auto capped = await(f.session->runReadOnlyQuery(five, 15000, 1000));
    ASSERT_TRUE(capped.ok());
    EXPECT_EQ(capped->result.rows.size(), 1000);
    EXPECT_TRUE(capped->truncated);
    EXPECT_EQ(f.since(mark), (QStringList{"BEGIN READ ONLY", "SET LOCAL statement_timeout = 15000",
                                          five, "ROLLBACK"}));

    auto exact = await(f.session->runReadOnlyQuery(
        QStringLiteral("SELECT g FROM generate_series(1, 1000) g"), 15000, 1000));
    ASSERT_TRUE(exact.ok());
    EXPECT_EQ(exact->result.rows.size(), 1000);
    EXPECT_FALSE(exact->truncated);

    auto none = await(f.session->runReadOnlyQuery(five, 15000, 0));
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->result.rows.isEmpty());
    EXPECT_EQ(none->result.columns.size(), 1);
    EXPECT_TRUE(none->truncated);

    auto insert = await(f.session->runReadOnlyQuery(
        QStringLiteral("INSERT INTO %1 VALUES (3, 'x')").arg(f.table), 15000, 10));
    ASSERT_FALSE(insert.ok());
    EXPECT_EQ(insert.error().sqlState(), QStringLiteral("25006"));
    EXPECT_EQ(f.session->transactionState(), TransactionState::idle);

    auto slow = await(f.session->runReadOnlyQuery(QStringLiteral("SELECT pg_sleep(5)"), 200, 10));
    ASSERT_FALSE(slow.ok());
    EXPECT_EQ(slow.error().sqlState(), QStringLiteral("57014"));
    EXPECT_EQ(f.session->transactionState(), TransactionState::idle);

    // The default read-only mode refuses changes outside the guarded transaction too.
    ASSERT_TRUE(await(f.session->enableReadOnlyDefault()).ok());
    auto write =
        await(f.session->execute(QStringLiteral("INSERT INTO %1 VALUES (4, 'y')").arg(f.table)));
    ASSERT_FALSE(write.ok());
    EXPECT_EQ(write.error().sqlState(), QStringLiteral("25006"));
}

// A read-only query is several statements (BEGIN, its timeout, the checks, the query, ROLLBACK).
// A cancel asked at any moment while it runs ends it, also when its request reaches the backend
// just after one of those statements finished: the query never runs to its end, and the
// transaction is always rolled back.
TEST(GuardedOperations, ACancelAskedBetweenTheStatementsOfAReadOnlyQueryEndsIt) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    auto session = connectedSession();
    const ReadOnlyPrecheck checks{QStringList(8, QStringLiteral("SELECT 1")), {}};
    for (int i = 0; i < 100; ++i) {
        QElapsedTimer timer;
        timer.start();
        auto sleeping =
            session->runReadOnlyQuery(QStringLiteral("SELECT pg_sleep(30)"), 60000, 10, checks);
        std::this_thread::sleep_for(std::chrono::microseconds((i % 25) * 80));
        EXPECT_TRUE(await(session->cancelCurrentQuery()).ok());
        const auto result = await(std::move(sleeping));
        ASSERT_FALSE(result.ok()) << "the cancel of try " << i << " was lost";
        ASSERT_EQ(result.error().sqlState(), QStringLiteral("57014"))
            << qPrintable(result.error().userDescription());
        ASSERT_LT(timer.elapsed(), 15000) << "try " << i; // half the sleep
        ASSERT_EQ(firstText(run(*session, QStringLiteral("SHOW transaction_read_only"))), "off")
            << "try " << i << " left its transaction open";
        ASSERT_EQ(session->transactionState(), TransactionState::idle);
    }
}

// A Stop asked while a unit's body runs keeps nothing of the unit, also when its request reaches
// the backend only after the body's last statement finished (the server drops it then): the unit
// is taken back and reports the cancel. Only a Stop asked after the body ended may find its work
// kept. Outside the user's transaction the unit is its own; inside it, a savepoint.
TEST(GuardedOperations, AStopAskedBeforeAUnitIsKeptKeepsNothing) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    for (const bool insideTransaction : {false, true}) {
        SCOPED_TRACE(insideTransaction ? "inside the user's transaction" : "its own transaction");
        Fixture f;
        if (insideTransaction)
            run(*f.session, QStringLiteral("BEGIN"));
        const TransactionState after =
            insideTransaction ? TransactionState::inTransaction : TransactionState::idle;
        for (int i = 0; i < 200; ++i) {
            const int id = 100 + i;
            std::atomic<bool> bodyEnded{false};
            auto unit = f.session->runExclusive(
                [&bodyEnded, table = f.table, id](PostgresSession::ExclusiveUnit& unit) {
                    auto inserted = unit.execute(
                        QStringLiteral("INSERT INTO %1 VALUES (%2, 'x')").arg(table).arg(id));
                    if (!inserted)
                        return SessionResult<Done>(inserted.error());
                    bodyEnded = true;
                    return SessionResult<Done>(Done{});
                });
            std::this_thread::sleep_for(std::chrono::microseconds((i % 25) * 40));
            auto cancel = f.session->cancelCurrentQuery(); // counted before it returns
            const bool askedBeforeTheEnd = !bodyEnded;
            EXPECT_TRUE(await(std::move(cancel)).ok());
            const auto result = await(std::move(unit));
            const bool kept =
                firstText(run(*f.session, QStringLiteral("SELECT count(*) FROM %1 WHERE id = %2")
                                              .arg(f.table)
                                              .arg(id))) == QStringLiteral("1");
            if (result.ok()) {
                ASSERT_FALSE(askedBeforeTheEnd) << "try " << i << ": a Stop asked before the "
                                                << "unit's end was sent was kept";
                EXPECT_TRUE(kept) << "try " << i;
            } else {
                ASSERT_EQ(result.error().sqlState(), QStringLiteral("57014"))
                    << qPrintable(result.error().userDescription());
                ASSERT_FALSE(kept) << "try " << i << ": a failed unit kept its row";
            }
            ASSERT_EQ(f.session->transactionState(), after) << "try " << i;
        }
        if (insideTransaction)
            run(*f.session, QStringLiteral("ROLLBACK"));
    }
}

// A backend that stops answering (stopped by a signal, as over a dead link) cannot hold the
// session: past the timeout the query is cancelled, then given up, and later calls fail at once.
TEST(GuardedOperations, StuckReadOnlyQueryIsGivenUp) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    auto session = connectedSession();
    auto admin = connectedSession();
    const qint64 pid = *session->backendPID();
    std::atomic<int> lost{0};
    session->setOnConnectionLost([&] { ++lost; });

    QElapsedTimer timer;
    timer.start();
    auto stuck = session->runReadOnlyQuery(QStringLiteral("SELECT pg_sleep(0.5)"), 300, 10);
    ASSERT_TRUE(waitUntilBackendRunsStatement(*admin, pid, "pg_sleep"));
    ASSERT_EQ(kill(pid_t(pid), SIGSTOP), 0);
    auto result = await(std::move(stuck));
    const qint64 elapsed = timer.elapsed();
    kill(pid_t(pid), SIGCONT);
    run(*admin, QStringLiteral("SELECT pg_terminate_backend($1::int)"), {QString::number(pid)});

    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().isSessionError(SessionError::Kind::transportFailure))
        << qPrintable(result.error().userDescription());
    EXPECT_LT(elapsed, 8000);
    EXPECT_EQ(session->status().kind(), ConnectionStatus::Kind::lost);
    EXPECT_EQ(lost.load(), 1);
    auto later = await(session->runReadOnlyQuery(QStringLiteral("SELECT 1"), 300, 10));
    ASSERT_FALSE(later.ok());
    EXPECT_TRUE(later.error().isSessionError(SessionError::Kind::notConnected));
}

// A link that stopped answering while idle is given up at the protocol's first statement too,
// instead of holding the session (and every agent call queued behind it) at BEGIN.
TEST(GuardedOperations, ReadOnlyQueryOverALinkStuckWhileIdleIsGivenUp) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    auto session = connectedSession();
    auto admin = connectedSession();
    const qint64 pid = *session->backendPID();

    ASSERT_EQ(kill(pid_t(pid), SIGSTOP), 0);
    // Without a deadline the call would wait for ever: let the backend go on after a while so a
    // failure here ends as a failed expectation, not a hung test.
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 150 && !done; ++i)
            QThread::msleep(100);
        kill(pid_t(pid), SIGCONT);
    });
    QElapsedTimer timer;
    timer.start();
    auto result = await(session->runReadOnlyQuery(QStringLiteral("SELECT 1"), 300, 10));
    const qint64 elapsed = timer.elapsed();
    done = true;
    watchdog.join();
    run(*admin, QStringLiteral("SELECT pg_terminate_backend($1::int)"), {QString::number(pid)});

    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().isSessionError(SessionError::Kind::transportFailure))
        << qPrintable(result.error().userDescription());
    EXPECT_LT(elapsed, 8000);
    EXPECT_EQ(session->status().kind(), ConnectionStatus::Kind::lost);
}

namespace {

// A unit body that runs the statements in order and stops at the first failure; `ran` counts
// those that succeeded.
PostgresSession::ExclusiveBody statementsBody(QStringList statements, std::shared_ptr<int> ran) {
    return [statements, ran](PostgresSession::ExclusiveUnit& unit) -> SessionResult<Done> {
        for (const QString& sql : statements) {
            auto result = unit.executeExpecting(sql, {}, 1);
            if (!result)
                return result.error();
            ++*ran;
        }
        return Done{};
    };
}

} // namespace

TEST(ExclusiveUnit, NoOtherCallerRunsBetweenItsStatements) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    Fixture f;
    const QString first = QStringLiteral("UPDATE %1 SET v = 'u1' WHERE id = 1").arg(f.table);
    const QString slow =
        QStringLiteral("UPDATE %1 SET v = 'u2' WHERE id = 2 AND pg_sleep(0.2) IS NOT NULL")
            .arg(f.table);
    const quint32 oid =
        firstText(run(*f.session, QStringLiteral("SELECT '%1'::regclass::oid::int8").arg(f.table)))
            .toUInt();
    const qsizetype mark = f.mark();
    auto ran = std::make_shared<int>(0);
    auto unit = f.session->runExclusive(statementsBody({first, slow}, ran));
    // Callers that arrive while the unit runs: a catalog read and a plain statement.
    auto columns = Introspector(*f.session).columns(oid);
    auto probe = f.session->execute(QStringLiteral("SELECT 'probe'"));
    EXPECT_TRUE(await(std::move(unit)).ok());
    EXPECT_TRUE(await(std::move(columns)).ok());
    EXPECT_TRUE(await(std::move(probe)).ok());
    EXPECT_EQ(*ran, 2);

    const QStringList logged = f.since(mark);
    const qsizetype begin = logged.indexOf(QStringLiteral("BEGIN"));
    ASSERT_GE(begin, 0) << qPrintable(logged.join(u'\n'));
    EXPECT_EQ(logged.mid(begin, 4), (QStringList{"BEGIN", first, slow, "COMMIT"}));
    EXPECT_EQ(logged.last(), QStringLiteral("SELECT 'probe'"));
    EXPECT_EQ(f.value(2), "u2");
    EXPECT_EQ(f.session->transactionState(), TransactionState::idle);
}

TEST(ExclusiveUnit, InsideTheUsersTransactionItUsesASavepoint) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    Fixture f;
    const QString good = QStringLiteral("UPDATE %1 SET v = 'x' WHERE id = 1").arg(f.table);
    const QString none = QStringLiteral("UPDATE %1 SET v = 'y' WHERE id = 99").arg(f.table);
    run(*f.session, QStringLiteral("BEGIN"));
    run(*f.session, QStringLiteral("INSERT INTO %1 VALUES (3, 'mine')").arg(f.table));

    // A failing body is taken back to the savepoint; the user's insert stays.
    qsizetype mark = f.mark();
    auto ran = std::make_shared<int>(0);
    auto failed = await(f.session->runExclusive(statementsBody({good, none}, ran)));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().sqlState(), QStringLiteral("VORN0"));
    EXPECT_EQ(f.since(mark),
              (QStringList{"SAVEPOINT vorn_unit", good, none, "ROLLBACK TO SAVEPOINT vorn_unit",
                           "RELEASE SAVEPOINT vorn_unit"}));
    EXPECT_EQ(f.session->transactionState(), TransactionState::inTransaction);
    EXPECT_EQ(f.value(1), "a");
    EXPECT_EQ(f.value(3), "mine");

    // A succeeding one is released, not committed: the user's ROLLBACK takes it back.
    mark = f.mark();
    ASSERT_TRUE(await(f.session->runExclusive(statementsBody({good}, ran))).ok());
    EXPECT_EQ(f.since(mark),
              (QStringList{"SAVEPOINT vorn_unit", good, "RELEASE SAVEPOINT vorn_unit"}));
    EXPECT_EQ(f.session->transactionState(), TransactionState::inTransaction);
    run(*f.session, QStringLiteral("ROLLBACK"));
    EXPECT_EQ(f.value(1), "a");

    // In a failed transaction nothing is sent and the body never runs.
    run(*f.session, QStringLiteral("BEGIN"));
    (void)await(f.session->execute(QStringLiteral("SELECT 1/0")));
    mark = f.mark();
    *ran = 0;
    auto refused = await(f.session->runExclusive(statementsBody({good}, ran)));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().sqlState(), QStringLiteral("25P02"));
    EXPECT_EQ(*ran, 0);
    EXPECT_TRUE(f.since(mark).isEmpty());
    EXPECT_EQ(f.session->transactionState(), TransactionState::failed);
    run(*f.session, QStringLiteral("ROLLBACK"));
}

TEST(ExclusiveUnit, AFailingCommitIsReported) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    Fixture f;
    const QString unique = uniqueName(QStringLiteral("deferred"));
    run(*f.session,
        QStringLiteral(
            "CREATE TABLE %1 (k int, CONSTRAINT %1_k UNIQUE (k) DEFERRABLE INITIALLY DEFERRED)")
            .arg(unique));
    run(*f.session, QStringLiteral("INSERT INTO %1 VALUES (1)").arg(unique));
    auto ran = std::make_shared<int>(0);
    auto result = await(f.session->runExclusive(
        statementsBody({QStringLiteral("INSERT INTO %1 VALUES (1)").arg(unique)}, ran)));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(*ran, 1);
    EXPECT_EQ(result.error().sqlState(), QStringLiteral("23505"));
    EXPECT_EQ(f.session->transactionState(), TransactionState::idle);
    EXPECT_EQ(firstText(run(*f.session, QStringLiteral("SELECT count(*) FROM %1").arg(unique))),
              "1");
    run(*f.session, QStringLiteral("DROP TABLE %1").arg(unique));
}
