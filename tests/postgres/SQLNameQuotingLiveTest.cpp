// Names quoted as the server quotes them, and completion's bare names read back by the server as
// the names they stand for: every keyword the server knows, and names that are none.
#include "SessionTestSupport.h"

#include "core/SQLIdentifier.h"
#include "data/sql/SQLNameQuoting.h"

using namespace vorn;
using namespace vorn::test;

namespace {

QStringList keywords(PostgresSession& session) {
    QStringList words;
    for (const ResultRow& row :
         run(session, QStringLiteral("SELECT word FROM pg_get_keywords()")).rows)
        words.append(row.values.value(0).displayText());
    return words;
}

} // namespace

// The server's quote_ident (its quote_identifier, by which EXPLAIN and view definitions write
// names) against ours, and each keyword's category as the server gives it.
TEST(SQLNameQuotingLive, QuotesAsTheServerQuotes) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    auto session = connectedSession();
    const QueryResult listed = run(
        *session, QStringLiteral("SELECT word, catcode, quote_ident(word) FROM pg_get_keywords()"));
    ASSERT_GT(listed.rows.size(), 400);
    for (const ResultRow& row : listed.rows) {
        const QString word = row.values.value(0).displayText();
        const QString code = row.values.value(1).displayText();
        const auto category = SQLNameQuoting::keywordCategory(word);
        using enum SQLNameQuoting::KeywordCategory;
        const QString ours = !category                       ? QStringLiteral("U")
                             : *category == columnName       ? QStringLiteral("C")
                             : *category == typeFunctionName ? QStringLiteral("T")
                                                             : QStringLiteral("R");
        EXPECT_EQ(ours, code) << word.toStdString();
        EXPECT_EQ(SQLNameQuoting::serverQuoted(word), row.values.value(2).displayText())
            << word.toStdString();
    }
    for (const QString& name :
         {QStringLiteral("users"), QStringLiteral("Users"), QStringLiteral("_x1"),
          QStringLiteral("2fa"), QStringLiteral("a$b"), QStringLiteral("a b"),
          QStringLiteral("a\"b"), QStringLiteral("été"), QStringLiteral("WINDOW"),
          QStringLiteral("window1"), QStringLiteral("")}) {
        EXPECT_EQ(SQLNameQuoting::serverQuoted(name),
                  firstText(run(*session, QStringLiteral("SELECT quote_ident($1)"), {name})))
            << name.toStdString();
    }
    await(session->disconnect());
}

// A table and a column named after each keyword, read back through the names completion inserts:
// the server finds that very column (a bare keyword would read as something else or fail).
TEST(SQLNameQuotingLive, CompletionInsertsReadBackAsTheirNames) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    auto session = connectedSession();
    const QString schema = uniqueName(QStringLiteral("quoting")).toLower();
    run(*session, QStringLiteral("CREATE SCHEMA %1").arg(schema));
    run(*session, QStringLiteral("SET search_path = %1").arg(schema));
    for (const QString& word : keywords(*session)) {
        const QString quoted = SQLIdentifier::quote(word);
        run(*session, QStringLiteral("CREATE TABLE %1 (%1 int)").arg(quoted));
        run(*session, QStringLiteral("INSERT INTO %1 VALUES (7)").arg(quoted));
        const QString name = SQLNameQuoting::quoteIfNeeded(word);
        const auto read =
            await(session->execute(QStringLiteral("SELECT %1 FROM %1").arg(name), {}, 10));
        if (!read.ok()) {
            ADD_FAILURE() << name.toStdString() << ": "
                          << read.error().userDescription().toStdString();
            continue;
        }
        EXPECT_EQ(firstText(*read), "7") << name.toStdString();
    }
    run(*session, QStringLiteral("DROP SCHEMA %1 CASCADE").arg(schema));
    await(session->disconnect());
}
