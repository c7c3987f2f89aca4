// The similar-rows walk against a real pgvector (PGlite), and its failures.

#include "PGliteWorkspaceTest.h"

#include "app/vector/SimilarRowsModel.h"
#include "app/vector/SimilarRowsSheet.h"

using namespace vorn;
using namespace vorn::test;

namespace {

ColumnInfo column(const char* name, const char* typeName) {
    ColumnInfo info;
    info.name = QString::fromLatin1(name);
    info.typeName = QString::fromLatin1(typeName);
    return info;
}

QStringList values(const SimilarRowsModel& model, int columnIndex) {
    QStringList texts;
    for (const ResultRow& row : model.rows())
        texts << row.values.value(columnIndex).displayText();
    return texts;
}

} // namespace

TEST(SimilarRowsSheetTest, TrailShowsTheLastFourLabelsFromTwoOn) {
    EXPECT_EQ(SimilarRowsSheet::trailText({}), "");
    EXPECT_EQ(SimilarRowsSheet::trailText({"id=1"}), "");
    EXPECT_EQ(SimilarRowsSheet::trailText({"id=1", "id=7"}), "id=1 \u2192 id=7");
    EXPECT_EQ(SimilarRowsSheet::trailText({"id=1", "id=2", "id=3", "id=4", "id=5"}),
              "id=2 \u2192 id=3 \u2192 id=4 \u2192 id=5");
}

TEST(SimilarRowsModelTest, VectorColumnsAreThoseWithACastType) {
    const QList<ColumnInfo> all{column("id", "integer"),     column("e", "vector(3)"),
                                column("b", "bit(64)"),      column("h", "halfvec (768)"),
                                column("s", "sparsevec(5)"), column("u", "VECTOR")};
    QStringList names;
    for (const ColumnInfo& c : SimilarRowsModel::vectorColumns(all))
        names << c.name;
    EXPECT_EQ(names, QStringList({"e", "h", "s"}));
}

// A workspace that never connected has no session: a run that reached the server would fail
// with "Not connected.", so the missing-value error shows that nothing was sent.
TEST_F(WorkspaceTest, SimilarRowsSourceWithoutAVectorSendsNothing) {
    const QList<ColumnInfo> columns{column("id", "integer"), column("e", "vector(3)")};
    WorkspaceModel& ws = *workspace(ConnectionConfig{}, std::nullopt);
    RelationInfo relation;
    relation.schema = QStringLiteral("public");
    relation.name = QStringLiteral("items");
    SimilarRowsModel model(&ws, relation, columns, RowIdentity::primaryKey({"id"}));
    const struct {
        SimilarRowsModel::SourceValues source;
        const char* column;
    } cases[] = {
        {{{"id", "1"}, {"e", std::nullopt}}, "e"}, // NULL vector
        {{{"id", "1"}}, "e"},                      // no entry for the column
        {{{"id", "1"}, {"x", "[1,2,3]"}}, "x"},    // no such table column
    };
    for (const auto& c : cases) {
        await(model.run(c.source, QString::fromLatin1(c.column)));
        EXPECT_EQ(model.error(),
                  "The selected row has no value in " + QString::fromLatin1(c.column) + ".");
        EXPECT_FALSE(model.isLoading());
        EXPECT_TRUE(model.trail().isEmpty());
        EXPECT_EQ(model.vectorColumnName(), ""); // the caption starts with " · "
        EXPECT_TRUE(model.isIndexed());
    }
    // With a vector the run goes on, and meets the missing session.
    await(model.run({{"id", "1"}, {"e", "[1,2,3]"}}, QStringLiteral("e")));
    EXPECT_EQ(model.error(), "Not connected.");
    EXPECT_FALSE(model.isLoading());
}

class SimilarRowsOnPGlite : public PGliteWorkspaceTest {
protected:
    void SetUp() override {
        VORN_REQUIRE_ENV("VORN_TEST_PGLITE_PORT");
        PGliteWorkspaceTest::SetUp();
        createSchema({"CREATE TABLE %1.items (id int PRIMARY KEY, title text, embedding vector(3))",
                      "INSERT INTO %1.items SELECT i, 'item ' || i, "
                      "ARRAY[i, i % 7, 1]::real[]::vector FROM generate_series(1, 40) i",
                      "CREATE INDEX ON %1.items USING hnsw (embedding vector_l2_ops)",
                      "CREATE TABLE %1.loose (title text, embedding vector(3))",
                      "INSERT INTO %1.loose SELECT 'loose ' || i, "
                      "ARRAY[i, 0, 1]::real[]::vector FROM generate_series(1, 5) i"},
                     {"items", "loose"});
        makeWorkspace(true);
    }

    std::unique_ptr<SimilarRowsModel> model(int table, RowIdentity identity) {
        return std::make_unique<SimilarRowsModel>(ws, tables[table].relation, tables[table].columns,
                                                  std::move(identity));
    }
};

TEST_F(SimilarRowsOnPGlite, NearestRowsWithoutTheSourceAndHops) {
    auto walk = model(0, RowIdentity::primaryKey({"id"}));
    await(walk->run({{"id", "20"}, {"title", "item 20"}, {"embedding", "[20,6,1]"}},
                    QStringLiteral("embedding")));
    ASSERT_EQ(walk->error(), std::nullopt);
    EXPECT_EQ(walk->metric(), VectorMetric::l2);
    EXPECT_TRUE(walk->isIndexed());
    ASSERT_EQ(walk->rows().size(), 25);
    ASSERT_EQ(walk->resultColumns().size(), 4);
    EXPECT_EQ(walk->resultColumns()[3].name, "distance");
    EXPECT_FALSE(values(*walk, 0).contains("20"));
    // Oracle: the server's own ranking, nearest first.
    QList<double> distances;
    for (const QString& text : values(*walk, 3))
        distances << text.toDouble();
    EXPECT_TRUE(std::is_sorted(distances.begin(), distances.end()));
    EXPECT_GT(distances.first(), 0);
    EXPECT_EQ(walk->trail(), QStringList({"id=20"}));

    const QString next = values(*walk, 0).first();
    await(walk->hop(0));
    ASSERT_EQ(walk->error(), std::nullopt);
    EXPECT_EQ(walk->trail(), QStringList({"id=20", "id=" + next}));
    EXPECT_FALSE(values(*walk, 0).contains(next));
    EXPECT_TRUE(values(*walk, 0).contains("20"));

    await(walk->hop(25)); // out of range: nothing
    EXPECT_EQ(walk->trail().size(), 2);

    // A source whose key is NULL cannot be left out of its own neighbours: nothing runs.
    await(walk->run({{"id", std::nullopt}, {"embedding", "[1,1,1]"}}, "embedding"));
    EXPECT_EQ(walk->error(), "The row has no value in its key column \"id\".");
    EXPECT_FALSE(walk->isLoading());
    EXPECT_EQ(walk->trail().size(), 2);
}

TEST_F(SimilarRowsOnPGlite, TableWithoutKeyKeepsTheSourceRow) {
    auto walk = model(1, RowIdentity::none());
    await(walk->run({{"title", "loose 3"}, {"embedding", "[3,0,1]"}}, QStringLiteral("embedding")));
    ASSERT_EQ(walk->error(), std::nullopt);
    EXPECT_FALSE(walk->isIndexed()); // no index: full scan
    EXPECT_EQ(walk->metric(), VectorMetric::cosine);
    ASSERT_EQ(walk->rows().size(), 5);
    EXPECT_EQ(values(*walk, 0).first(), "loose 3");
    EXPECT_EQ(values(*walk, 2).first().toDouble(), 0);
    EXPECT_EQ(walk->trail(), QStringList({"row"}));
}

TEST_F(SimilarRowsOnPGlite, TheLastStartedRunWins) {
    auto walk = model(0, RowIdentity::primaryKey({"id"}));
    // Both wait on the one session in order: the first answer arrives first and is dropped.
    auto first = walk->run({{"id", "5"}, {"embedding", "[5,5,1]"}}, QStringLiteral("embedding"));
    auto second = walk->run({{"id", "30"}, {"embedding", "[30,2,1]"}}, QStringLiteral("embedding"));
    ASSERT_TRUE(waitUntil([&] { return first.isReady(); }));
    if (!second.isReady()) { // on a busy machine both answers can be taken in one go
        EXPECT_TRUE(walk->isLoading());
        EXPECT_TRUE(walk->trail().isEmpty());
    }
    ASSERT_TRUE(waitUntil([&] { return second.isReady(); }));
    EXPECT_FALSE(walk->isLoading());
    EXPECT_EQ(walk->trail(), QStringList({"id=30"}));
    EXPECT_FALSE(values(*walk, 0).contains("30"));
    EXPECT_TRUE(values(*walk, 0).contains("31")); // the neighbours of 30, not of 5
}

// A statement that fails inside the user's open transaction aborts it: the workspace shows so.
TEST_F(WorkspaceTest, SimilarRowsFailureInsideTheUsersTransactionIsSeen) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    WorkspaceModel* pg = workspace(postgresTestConfig());
    await(pg->connectAndLoad());
    ASSERT_TRUE(pg->status().isConnected());
    auto admin = adminSession();
    const QString schema =
        QStringLiteral("vh_sim_") + QUuid::createUuid().toString(QUuid::Id128).left(8);
    run(*admin, "CREATE SCHEMA " + schema);
    run(*admin, "CREATE TABLE " + schema + ".t (id int PRIMARY KEY, e float8[])");
    RelationInfo relation;
    relation.schema = schema;
    relation.name = QStringLiteral("t");
    relation.oid =
        firstText(run(*admin, "SELECT $1::regclass::oid::text", {schema + ".t"})).toUInt();

    run(*pg->session(), QStringLiteral("BEGIN"));
    await(pg->refreshTransactionState());
    ASSERT_EQ(pg->transactionState(), TransactionState::inTransaction);
    // No pgvector on this server: the statement's cast to vector fails.
    SimilarRowsModel walk(pg, relation, {column("id", "integer"), column("e", "vector(3)")},
                          RowIdentity::primaryKey({"id"}));
    await(walk.run({{"id", "1"}, {"e", "[1,2,3]"}}, QStringLiteral("e")));
    ASSERT_TRUE(walk.error());
    EXPECT_TRUE(walk.error()->contains(QStringLiteral("vector"))) << qPrintable(*walk.error());
    EXPECT_FALSE(walk.isLoading());
    EXPECT_EQ(pg->transactionState(), TransactionState::failed);

    run(*pg->session(), QStringLiteral("ROLLBACK"));
    run(*admin, "DROP SCHEMA " + schema + " CASCADE");
    await(admin->disconnect());
}
