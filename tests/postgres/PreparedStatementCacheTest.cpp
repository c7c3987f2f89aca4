#include "postgres/PreparedStatementCache.h"
#include "SessionTestSupport.h"

#include <QFile>

using namespace vorn;
using namespace vorn::test;

namespace {

// The number of complete lines in the server log: the index of the next line to be written.
qsizetype logLength() {
    QFile log(pgEnv("VORN_TEST_PG_LOG"));
    return log.open(QIODevice::ReadOnly) ? log.readAll().count('\n') : 0;
}

// The log's lines of one backend from the given line on.
QStringList loggedLines(qint64 pid, qsizetype fromLine) {
    QFile log(pgEnv("VORN_TEST_PG_LOG"));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> lines = log.readAll().split('\n');
    const QByteArray tag = QStringLiteral("[%1]").arg(pid).toUtf8();
    QStringList mine;
    for (qsizetype i = fromLine; i < lines.size(); ++i)
        if (lines[i].contains(tag))
            mine << QString::fromUtf8(lines[i]);
    return mine;
}

// A session whose server logs every Parse, Bind and Execute (log_min_duration_statement = 0),
// and a table of its own with three nullable columns.
class PreparedFixture : public ::testing::Test {
protected:
    using Statement = PostgresSession::ExclusiveUnit::Statement;

    void SetUp() override {
        if (!env("VORN_TEST_PG_PORT") || !env("VORN_TEST_PG_LOG"))
            GTEST_SKIP() << "needs the test server and its log";
        session = connectedSession();
        table = uniqueName(QStringLiteral("prepared"));
        run(*session, QStringLiteral("CREATE TABLE public.%1 (id int PRIMARY KEY, a text, b int, "
                                     "c text)")
                          .arg(table));
        run(*session, QStringLiteral("SET log_min_duration_statement = 0"));
        pid = session->backendPID().value_or(0);
    }
    void TearDown() override {
        if (session)
            run(*session, QStringLiteral("DROP TABLE IF EXISTS public.%1").arg(table));
    }

    // Row `id` as the import writes it: a, b and c each a parameter, or NULL where `nulls` has
    // its bit.
    Statement insertOf(int id, int nulls) const {
        Statement statement{
            QStringLiteral("INSERT INTO public.%1 (id, a, b, c) VALUES ($1::int").arg(table),
            {QString::number(id)}};
        const char* casts[] = {"::text", "::int", "::text"};
        for (int column = 0; column < 3; ++column) {
            if (nulls & (1 << column)) {
                statement.sql += QStringLiteral(", NULL");
            } else {
                statement.parameters.append(QString::number(id));
                statement.sql += QStringLiteral(", $%1%2")
                                     .arg(statement.parameters.size())
                                     .arg(QLatin1String(casts[column]));
            }
        }
        statement.sql += u')';
        return statement;
    }
    // Pipelines the statements of ids [from, from + rows) in one unit.
    SessionResult<Done> pipeline(int from, int rows, std::function<Statement(int id)> statementOf) {
        return await(session->runExclusive([=](PostgresSession::ExclusiveUnit& unit) {
            return unit.executePipelined(
                [&](qint64 i) -> std::optional<Statement> {
                    if (i >= rows)
                        return std::nullopt;
                    return statementOf(from + int(i));
                },
                [](qint64, std::optional<qint64>) {});
        }));
    }
    // The INSERTs the server parsed for this session from a log line on, by the name parsed
    // under ("<unnamed>" for the unnamed statement).
    QStringList parsedInserts(qsizetype fromLine) {
        // Every line of the run is in the log once the statement after it is.
        const QString marker = uniqueName(QStringLiteral("marker"));
        run(*session, QStringLiteral("SELECT '%1'").arg(marker));
        EXPECT_TRUE(
            waitUntil([&] { return loggedLines(pid, fromLine).join('\n').contains(marker); }));
        QStringList names;
        for (const QString& line : loggedLines(pid, fromLine)) {
            const qsizetype at = line.indexOf(QLatin1String("  parse "));
            if (at >= 0 && line.contains(QLatin1String(": INSERT INTO")))
                names << line.mid(at + 8).section(u':', 0, 0);
        }
        return names;
    }
    QString count(const QString& where = QStringLiteral("true")) {
        return firstText(run(
            *session, QStringLiteral("SELECT count(*) FROM public.%1 WHERE %2").arg(table, where)));
    }
    int keptOnServer() {
        return firstText(run(*session, QStringLiteral("SELECT count(*) FROM pg_prepared_statements "
                                                      "WHERE NOT from_sql")))
            .toInt();
    }

    std::unique_ptr<PostgresSession> session;
    QString table;
    qint64 pid = 0;
};

} // namespace

// Rows whose NULLs move between columns on every row: each pattern is parsed once, under a name,
// and the next import on the connection parses none of them again.
TEST_F(PreparedFixture, AlternatingNullPatternsAreParsedOncePerPattern) {
    const auto alternating = [this](int id) {
        return insertOf(id, id % 3 == 0 ? 0 : 1 << (id % 3));
    };
    qsizetype from = logLength();
    auto first = pipeline(0, 1000, alternating);
    ASSERT_TRUE(first.ok()) << qPrintable(first.error().userDescription());
    const QStringList parsed = parsedInserts(from);
    EXPECT_EQ(parsed.size(), 3) << qPrintable(parsed.join(u'\n'));
    EXPECT_FALSE(parsed.contains(QStringLiteral("<unnamed>")));
    EXPECT_EQ(count(), "1000");
    EXPECT_EQ(count(QStringLiteral("(b IS NULL) = (id % 3 = 1) AND (c IS NULL) = (id % 3 = 2) "
                                   "AND a = id::text")),
              "1000");

    from = logLength();
    auto again = pipeline(1000, 1000, alternating);
    ASSERT_TRUE(again.ok()) << qPrintable(again.error().userDescription());
    EXPECT_EQ(parsedInserts(from), QStringList());
    EXPECT_EQ(count(), "2000");
}

// Statements the server dropped behind the connection's back (DISCARD ALL, DEALLOCATE, a name
// taken again by the user's own PREPARE) are prepared again: the import succeeds.
TEST_F(PreparedFixture, StatementsTheServerDroppedArePreparedAgain) {
    const auto twoPatterns = [this](int id) { return insertOf(id, id % 2 ? 4 : 0); };
    struct Case {
        QStringList commands; // %1 is the name of one of the statements kept
        int parses;
    };
    const Case cases[] = {
        {{QStringLiteral("DISCARD ALL")}, 2},
        {{QStringLiteral("DEALLOCATE ALL")}, 2},
        {{QStringLiteral("DEALLOCATE %1")}, 1},
        {{QStringLiteral("DEALLOCATE %1"), QStringLiteral("PREPARE %1 AS SELECT 1")}, 1},
    };
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.commands.join("; ")));
        ASSERT_TRUE(pipeline(id, 10, twoPatterns).ok());
        id += 10;
        const QString oneName = firstText(run(
            *session, QStringLiteral("SELECT name FROM pg_prepared_statements WHERE NOT from_sql "
                                     "ORDER BY name LIMIT 1")));
        for (const QString& command : c.commands)
            run(*session, QString(command).replace(QLatin1String("%1"), oneName));
        // DISCARD ALL resets the session's settings too.
        run(*session, QStringLiteral("SET log_min_duration_statement = 0"));
        const qsizetype from = logLength();
        auto outcome = pipeline(id, 100, twoPatterns);
        ASSERT_TRUE(outcome.ok()) << qPrintable(outcome.error().userDescription());
        id += 100;
        EXPECT_EQ(parsedInserts(from).size(), c.parses);
        EXPECT_EQ(count(), QString::number(id));
    }
    run(*session, QStringLiteral("DEALLOCATE ALL"));
}

// A failed row rolls its unit back; the statements parsed before it stay usable, and one whose
// parse was skipped after the failure is parsed again when it comes back.
TEST_F(PreparedFixture, AFailedUnitLeavesNothingBroken) {
    ASSERT_TRUE(pipeline(0, 10, [this](int id) { return insertOf(id, 0); }).ok());
    // Row 20 repeats key 0; pattern 2 appears only after it.
    auto failed = pipeline(10, 30, [this](int id) {
        return id == 20 ? insertOf(0, 0) : insertOf(id, id > 20 ? 2 : 1);
    });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().sqlState(), "23505");
    EXPECT_EQ(count(), "10");
    auto after = pipeline(100, 30, [this](int id) { return insertOf(id, id % 3); });
    ASSERT_TRUE(after.ok()) << qPrintable(after.error().userDescription());
    EXPECT_EQ(count(), "40");
    EXPECT_EQ(session->transactionState(), TransactionState::idle);
}

// Forty texts in turn, twice over with new texts: every row is stored, and no more statements
// than the cache holds stay on the server.
TEST_F(PreparedFixture, TheServerKeepsABoundedNumberOfStatements) {
    for (const int round : {0, 1}) {
        auto outcome = pipeline(round * 1000, 400, [this, round](int id) {
            return Statement{QStringLiteral("INSERT INTO public.%1 (id, a) VALUES ($1::int, 'r%2 "
                                            "t%3')")
                                 .arg(table)
                                 .arg(round)
                                 .arg(id % 40),
                             {QString::number(id)}};
        });
        ASSERT_TRUE(outcome.ok()) << qPrintable(outcome.error().userDescription());
        EXPECT_LE(keptOnServer(), PreparedStatementCache::capacity);
    }
    EXPECT_EQ(count(), "800");
    EXPECT_EQ(count(QStringLiteral("a = 'r1 t' || (id % 40)")), "400");
}
