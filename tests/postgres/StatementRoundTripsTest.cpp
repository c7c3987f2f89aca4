#include "SessionTestSupport.h"
#include "SyncCountingRelay.h"

using namespace vorn;
using namespace vorn::test;

namespace {

// A session to the plain test server through a relay that counts the round trips it makes.
class RoundTripFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!env("VORN_TEST_PG_NOSSL_PORT"))
            GTEST_SKIP() << "needs the test server";
        relay =
            std::make_unique<SyncCountingRelay>(quint16(pgEnv("VORN_TEST_PG_NOSSL_PORT").toUInt()));
        ConnectionConfig config = postgresNoTLSConfig();
        config.port = relay->port();
        session = connectedSession(config);
        table = uniqueName(QStringLiteral("trips"));
        run(*session,
            QStringLiteral("CREATE TABLE public.%1 (id int PRIMARY KEY, v text)").arg(table));
    }
    void TearDown() override {
        if (session)
            run(*session, QStringLiteral("DROP TABLE IF EXISTS public.%1").arg(table));
    }
    // The round trips one statement takes.
    int tripsOf(const QString& sql, const SQLParameters& parameters = {}) {
        const int before = relay->syncs();
        auto result = await(session->execute(sql, parameters));
        EXPECT_TRUE(result.ok()) << qPrintable(sql) << ": "
                                 << qPrintable(result.ok() ? QString()
                                                           : result.error().userDescription());
        return relay->syncs() - before;
    }
    QString count() {
        return firstText(
            run(*session, QStringLiteral("SELECT count(*) FROM public.%1").arg(table)));
    }
    using Statement = PostgresSession::ExclusiveUnit::Statement;
    using StatementAt = std::function<std::optional<Statement>(qint64 index)>;
    // A unit that pipelines the statements `statementAt` gives until it gives none, noting each
    // one that succeeded in `done` and its row count in `counts`.
    static PostgresSession::ExclusiveBody pipelined(StatementAt statementAt,
                                                    std::vector<qint64>* done,
                                                    std::vector<std::optional<qint64>>* counts) {
        return [statementAt = std::move(statementAt), done,
                counts](PostgresSession::ExclusiveUnit& unit) -> SessionResult<Done> {
            return unit.executePipelined(statementAt,
                                         [done, counts](qint64 i, std::optional<qint64> count) {
                                             done->push_back(i);
                                             counts->push_back(count);
                                         });
        };
    }

    std::unique_ptr<SyncCountingRelay> relay;
    std::unique_ptr<PostgresSession> session;
    QString table;
};

// The values of a result's one row as they show.
QStringList firstRowTexts(const QueryResult& result) {
    EXPECT_EQ(result.rows.size(), 1);
    QStringList texts;
    for (const PGValue& value : result.rows.value(0).values)
        texts << value.displayText();
    return texts;
}

} // namespace

// A statement that is not a query of many rows takes one round trip from its first run, with its
// results as text. A query is described once: run again, one whose description asked for text
// results takes one round trip; results read in binary form keep their description.
TEST_F(RoundTripFixture, OnlyAQueryIsDescribedFirst) {
    struct Case {
        QString sql;
        SQLParameters parameters;
        int first;
        int again;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("INSERT INTO public.%1 VALUES ($1::int, $2)").arg(table), {"1", "a"}, 1, 1},
        {QStringLiteral("UPDATE public.%1 SET v = $1").arg(table), {"b"}, 1, 1},
        {QStringLiteral("SET application_name = 'trips'"), {}, 1, 1},
        {QStringLiteral("-- a note\n/* and /* a nested */ one */ SHOW application_name"), {}, 1, 1},
        {QStringLiteral("SELECT relacl FROM pg_class WHERE relname = 'pg_class'"), {}, 2, 1},
        {QStringLiteral("SELECT id FROM public.%1").arg(table), {}, 2, 2},
        {QStringLiteral("/* first */ (select id FROM public.%1)").arg(table), {}, 2, 2},
        {QStringLiteral("WITH t AS (SELECT 1 AS n) SELECT n FROM t"), {}, 2, 2},
        {QStringLiteral("VALUES (1)"), {}, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.sql));
        EXPECT_EQ(tripsOf(c.sql, c.parameters), c.first);
        // The second INSERT must get a new key.
        SQLParameters again = c.parameters;
        if (c.sql.startsWith(QLatin1String("INSERT")))
            again[0] = QStringLiteral("2");
        EXPECT_EQ(tripsOf(c.sql, again), c.again);
    }
    EXPECT_EQ(count(), "2");
}

// Results that skip their description read as the server writes them, types it has not read yet
// included: a RETURNING of a composite type, a float and a text.
TEST_F(RoundTripFixture, AOneTripStatementsRowsReadAsTheServerWritesThem) {
    const QString type = uniqueName(QStringLiteral("duo"));
    run(*session, QStringLiteral("CREATE TYPE public.%1 AS (a int, b text)").arg(type));
    const QueryResult result =
        run(*session, QStringLiteral("INSERT INTO public.%1 VALUES (7, 'w') RETURNING id, "
                                     "ROW(id, v || ' z')::public.%2, 0.1::float8, v")
                          .arg(table, type));
    ASSERT_EQ(result.columns.size(), 4);
    EXPECT_EQ(result.columns[1].typeName, type);
    EXPECT_EQ(firstRowTexts(result), (QStringList{"7", "(7,\"w z\")", "0.1", "w"}));
    run(*session, QStringLiteral("DELETE FROM public.%1").arg(table));
    run(*session, QStringLiteral("DROP TYPE public.%1").arg(type));
}

// A statement first described as returning nothing may later return rows: they still read as
// the server writes them, and their types are looked up first.
TEST_F(RoundTripFixture, AStatementThatLaterReturnsRowsReadsThemAsText) {
    const QString type = uniqueName(QStringLiteral("pair"));
    run(*session, QStringLiteral("CREATE TYPE public.%1 AS (a int, b text)").arg(type));
    run(*session,
        QStringLiteral("PREPARE later AS INSERT INTO public.%1 VALUES (9, 'x')").arg(table));
    run(*session, QStringLiteral("EXECUTE later")); // described: no columns
    run(*session, QStringLiteral("DEALLOCATE later"));
    run(*session, QStringLiteral("PREPARE later AS SELECT ROW(1, 'x y')::public.%1, 0.1::float8, "
                                 "'a'::text")
                      .arg(type));
    const QueryResult result = run(*session, QStringLiteral("EXECUTE later"));
    ASSERT_EQ(result.columns.size(), 3);
    EXPECT_EQ(result.columns[0].typeName, type);
    EXPECT_EQ(firstRowTexts(result), (QStringList{"(1,\"x y\")", "0.1", "a"}));
    run(*session, QStringLiteral("DEALLOCATE later"));
    run(*session, QStringLiteral("DROP TYPE public.%1").arg(type));
}

// Pipelined statements: a sync per hundred, every row stored, the first failure named by its
// index with nothing of the unit kept.
TEST_F(RoundTripFixture, PipelinedStatementsTakeARoundTripPerHundred) {
    const QString insert = QStringLiteral("INSERT INTO public.%1 VALUES ($1::int, $2)").arg(table);
    const auto unitOf = [&](qint64 rows, qint64 failAt, std::vector<qint64>* done,
                            std::vector<std::optional<qint64>>* counts) {
        return pipelined(
            [=](qint64 i) -> std::optional<Statement> {
                if (i >= rows)
                    return std::nullopt;
                // A repeated key fails the row.
                const QString id = QString::number(i == failAt ? 0 : i);
                return Statement{insert, {id, "v"}};
            },
            done, counts);
    };
    std::vector<qint64> done;
    std::vector<std::optional<qint64>> counts;
    const int before = relay->syncs();
    auto stored = await(session->runExclusive(unitOf(1000, -1, &done, &counts)));
    ASSERT_TRUE(stored.ok()) << qPrintable(stored.error().userDescription());
    EXPECT_EQ(counts, std::vector<std::optional<qint64>>(1000, 1));
    // BEGIN and COMMIT, and ten groups of a hundred.
    EXPECT_LE(relay->syncs() - before, 2 * 2 + 10);
    EXPECT_EQ(count(), "1000");
    ASSERT_EQ(done.size(), 1000u);
    EXPECT_EQ(done.back(), 999);

    run(*session, QStringLiteral("DELETE FROM public.%1").arg(table));
    done.clear();
    counts.clear();
    auto failed = await(session->runExclusive(unitOf(1000, 357, &done, &counts)));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().sqlState(), "23505");
    EXPECT_EQ(done.size(), 357u); // rows 0 to 356, in order
    EXPECT_EQ(counts, std::vector<std::optional<qint64>>(357, 1));
    EXPECT_EQ(count(), "0");
    EXPECT_EQ(session->transactionState(), TransactionState::idle);
}

// Rows whose statement text changes between them (a NULL written as such) each run their own
// text, and a text the server cannot parse fails its own row, not the one before it.
TEST_F(RoundTripFixture, PipelinedStatementsOfChangingTextRunTheirOwnText) {
    const QString withValue =
        QStringLiteral("INSERT INTO public.%1 VALUES ($1::int, $2)").arg(table);
    const QString withNull =
        QStringLiteral("INSERT INTO public.%1 VALUES ($1::int, NULL)").arg(table);
    const QString broken =
        QStringLiteral("INSERT INTO public.%1 (nope) VALUES ($1::int)").arg(table);
    const auto unitOf = [&](qint64 rows, qint64 brokenAt, std::vector<qint64>* done,
                            std::vector<std::optional<qint64>>* counts) {
        return pipelined(
            [=](qint64 i) -> std::optional<Statement> {
                if (i >= rows)
                    return std::nullopt;
                const QString id = QString::number(i);
                if (i == brokenAt)
                    return Statement{broken, {id}};
                // Runs of three with a value, then two without.
                if (i % 5 < 3)
                    return Statement{withValue, {id, id}};
                return Statement{withNull, {id}};
            },
            done, counts);
    };
    std::vector<qint64> done;
    std::vector<std::optional<qint64>> counts;
    auto stored = await(session->runExclusive(unitOf(1000, -1, &done, &counts)));
    ASSERT_TRUE(stored.ok()) << qPrintable(stored.error().userDescription());
    EXPECT_EQ(done.size(), 1000u);
    EXPECT_EQ(firstText(run(*session, QStringLiteral("SELECT count(*) FROM public.%1 WHERE "
                                                     "(v IS NULL) = (id % 5 >= 3) AND (v IS "
                                                     "NULL OR v = id::text)")
                                          .arg(table))),
              "1000");

    run(*session, QStringLiteral("DELETE FROM public.%1").arg(table));
    for (const qint64 brokenAt : {qint64(0), qint64(250), qint64(999)}) {
        SCOPED_TRACE(brokenAt);
        done.clear();
        auto failed = await(session->runExclusive(unitOf(1000, brokenAt, &done, &counts)));
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error().sqlState(), "42703"); // undefined column
        EXPECT_EQ(qint64(done.size()), brokenAt);
        EXPECT_EQ(count(), "0");
    }
}
