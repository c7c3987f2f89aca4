#include "app/browse/DataBrowseModel.h"
#include "app/structure/StructureModel.h"
#include "app/workspace/AppSettings.h"
#include "app/workspace/StatusBar.h"
#include "support/WorkspaceTestSupport.h"

#include <QFile>
#include <QTest>
#include <QTimer>

#include <numeric>

using namespace vorn;
using namespace vorn::test;

namespace {

// The statements the server logged for one backend from the given line on, without the log
// prefix.
QStringList loggedStatements(qint64 pid, qsizetype fromLine) {
    QFile log(pgEnv("VORN_TEST_PG_LOG"));
    if (!log.open(QIODevice::ReadOnly))
        return {QStringLiteral("<cannot read the server log>")};
    const QStringList lines = QString::fromUtf8(log.readAll()).split(u'\n');
    const QString tag = QStringLiteral("[%1]").arg(pid);
    const QString marker = QStringLiteral(" LOG:  execute <unnamed>: ");
    QStringList mine;
    for (qsizetype i = fromLine; i < lines.size(); ++i) {
        const qsizetype at = lines[i].indexOf(marker);
        if (lines[i].contains(tag) && at >= 0)
            mine << lines[i].mid(at + marker.size());
    }
    return mine;
}

// The number of complete lines in the server log: the index of the next line to be written.
qsizetype logLength() {
    QFile log(pgEnv("VORN_TEST_PG_LOG"));
    return log.open(QIODevice::ReadOnly) ? log.readAll().count('\n') : 0;
}

// A connected workspace over a schema of its own: items (five rows, an enum and a generated
// column), a parent/child pair whose foreign key restricts deletes, a pair whose foreign key is
// checked at COMMIT, and a view.
class DataFixture : public WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        if (!env("VORN_TEST_PG_PORT") || !env("VORN_TEST_PG_LOG"))
            return;
        QSettings().setValue(AppSettings::defaultPageSizeKey, 2);
        admin = adminSession();
        schema = uniqueName(QStringLiteral("data"));
        for (const QString& sql : {
                 QStringLiteral("CREATE SCHEMA %1"),
                 QStringLiteral("CREATE TYPE %1.mood AS ENUM ('sad', 'happy')"),
                 QStringLiteral("CREATE TABLE %1.items (id int PRIMARY KEY, name text, qty int, "
                                "m %1.mood, twice int GENERATED ALWAYS AS (qty * 2) STORED)"),
                 QStringLiteral("INSERT INTO %1.items (id, name, qty, m) VALUES (1, 'e', 10, "
                                "'sad'), (2, 'd', 20, NULL), (3, 'c', 30, 'happy'), "
                                "(4, 'b', NULL, NULL), (5, 'a', 50, 'sad')"),
                 QStringLiteral("CREATE TABLE %1.parent (id int PRIMARY KEY)"),
                 QStringLiteral("INSERT INTO %1.parent VALUES (1), (2), (3)"),
                 QStringLiteral("CREATE TABLE %1.child (p int REFERENCES %1.parent ON DELETE "
                                "RESTRICT)"),
                 QStringLiteral("INSERT INTO %1.child VALUES (2)"),
                 QStringLiteral("CREATE TABLE %1.dparent (id int PRIMARY KEY)"),
                 QStringLiteral("INSERT INTO %1.dparent VALUES (1), (2)"),
                 QStringLiteral("CREATE TABLE %1.dchild (p int REFERENCES %1.dparent "
                                "DEFERRABLE INITIALLY DEFERRED)"),
                 QStringLiteral("INSERT INTO %1.dchild VALUES (1)"),
                 QStringLiteral("CREATE VIEW %1.v AS SELECT id, name FROM %1.items"),
             })
            run(*admin, sql.arg(schema));
        ws = workspace(postgresTestConfig());
        await(ws->connectAndLoad());
        ASSERT_TRUE(ws->status().isConnected()) << qPrintable(ws->lastError().value_or(""));
        pid = ws->session()->backendPID().value_or(0);
    }
    void TearDown() override {
        if (admin)
            run(*admin, QStringLiteral("DROP SCHEMA %1 CASCADE").arg(schema));
        WorkspaceTest::TearDown();
    }

    RelationInfo relation(const QString& name) const {
        return ws->relation(RelationID{schema, name}).value_or(RelationInfo{});
    }
    // Selects the relation and waits for its first page.
    DataBrowseModel* browse(const QString& name) {
        ws->select(relation(name));
        DataBrowseModel* model = DataBrowseModel::of(*ws);
        EXPECT_TRUE(model);
        EXPECT_TRUE(waitUntil([&] { return !model->rows().isEmpty() && !model->isLoading(); }));
        return model;
    }
    static bool idle(const DataBrowseModel* model) { return !model->isLoading(); }
    QStringList names(const DataBrowseModel& model) const {
        QStringList out;
        for (const ResultRow& row : model.rows())
            out << row.values.value(1).displayText();
        return out;
    }
    // The unfiltered, unsorted page query of two rows at the offset: it reads one row more, which
    // says whether a next page has rows.
    QString page(const DataBrowseModel& model, qint64 offset) const {
        return BrowseSQL::select(schema, model.relation().name, model.columns(), std::nullopt,
                                 std::nullopt, {}, 3, offset, model.rowIdentity().keyColumns())
            .sql;
    }
    QString value(const QString& sql) { return firstText(run(*admin, sql.arg(schema))); }
    QStringList sessionLog() const {
        QStringList out;
        for (const SessionLogEntry& entry : ws->sessionLog().entries())
            out << entry.statement + QStringLiteral(" | ") + entry.parameterSummary +
                       QStringLiteral(" | ") +
                       (entry.affectedRows ? QString::number(*entry.affectedRows)
                                           : QStringLiteral("-")) +
                       QStringLiteral(" | ") + entry.error.value_or(QStringLiteral("-"));
        return out;
    }
    QString deleteFrom(const QString& table) const {
        return QStringLiteral("DELETE FROM \"%1\".\"%2\" WHERE \"id\" = $1::integer")
            .arg(schema, table);
    }

    std::unique_ptr<PostgresSession> admin;
    QString schema;
    WorkspaceModel* ws = nullptr;
    qint64 pid = 0;
};

// The values of the shown row with this id; empty when it is not on the page.
QList<PGValue> row(const DataBrowseModel& model, qint64 id) {
    for (const ResultRow& shown : model.rows())
        if (shown.values.value(0) == PGValue::integer(id))
            return shown.values;
    return {};
}

RowKeyValues key(qint64 id) {
    return {{QStringLiteral("id"), PGValue::integer(id)}};
}

} // namespace

TEST_F(WorkspaceTest, PageSizeComesFromTheSetting) {
    const struct {
        QVariant setting;
        qint64 pageSize;
    } cases[] = {{QVariant(), 500}, {0, 500}, {200, 200}, {-5, 500}, {QStringLiteral("many"), 500}};
    WorkspaceModel* ws = workspace(postgresTestConfig());
    for (const auto& c : cases) {
        SCOPED_TRACE(qPrintable(c.setting.toString()));
        if (c.setting.isValid())
            QSettings().setValue(AppSettings::defaultPageSizeKey, c.setting);
        else
            QSettings().remove(AppSettings::defaultPageSizeKey);
        EXPECT_EQ(DataBrowseModel(ws, RelationInfo{}).pageSize(), c.pageSize);
    }
}

TEST_F(WorkspaceTest, WithoutASessionNothingRunsAndNothingChanges) {
    WorkspaceModel* ws = workspace(postgresTestConfig());
    RelationInfo table;
    table.schema = QStringLiteral("public");
    table.name = QStringLiteral("t");
    table.estimatedRowCount = -1;
    DataBrowseModel model(ws, table);
    EXPECT_EQ(model.statusText(), QStringLiteral("Rows 0\u20130 \u00b7 read-only"));
    PendingEdit edit{
        QUuid::createUuid(),
        MutationStatement{QStringLiteral("UPDATE \"public\".\"t\" SET \"v\" = $1::text "
                                         "WHERE \"id\"::text = $2"),
                          {QStringLiteral("x"), QStringLiteral("1")},
                          1},
        key(1), 1, QStringLiteral("x")};
    await(model.commit(edit));
    EXPECT_EQ(model.error(), QStringLiteral("Not connected."));
    EXPECT_TRUE(model.rows().isEmpty());
    EXPECT_TRUE(ws->sessionLog().entries().isEmpty());
    await(model.load());
    EXPECT_EQ(model.error(), QStringLiteral("Not connected."));
    EXPECT_FALSE(model.isLoading());
}

TEST_F(DataFixture, LoadsPagesCountsAndSorts) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    VORN_REQUIRE_ENV("VORN_TEST_PG_LOG");
    const RelationInfo items = relation(QStringLiteral("items"));
    qsizetype from = logLength();
    DataBrowseModel* model = browse(QStringLiteral("items"));
    // After the structure's reads: the columns, the constraints, the page, and the enum's labels.
    const QStringList logged = loggedStatements(pid, from);
    ASSERT_GE(logged.size(), 4) << qPrintable(logged.join(u'\n'));
    const QStringList first = logged.mid(logged.size() - 4);
    EXPECT_TRUE(first[0].contains(QLatin1String("attnum"))) << qPrintable(first.join(u'\n'));
    EXPECT_TRUE(first[1].contains(QLatin1String("conname")));
    EXPECT_EQ(first[2], page(*model, 0));
    EXPECT_TRUE(first[3].contains(QLatin1String("pg_enum")));

    // Values are read back by their column types; NULL stays NULL.
    ASSERT_EQ(model->rows().size(), 2);
    EXPECT_EQ(model->rows()[0].values[0], PGValue::integer(1));
    EXPECT_EQ(model->rows()[1].values[3], PGValue::null());
    EXPECT_EQ(model->rows()[0].values[4], PGValue::integer(20));
    EXPECT_EQ(model->editorSpecs()[3].editor.choices, (QStringList{"sad", "happy"}));
    EXPECT_TRUE(model->isEditable());
    const QString estimate =
        items.estimatedRowCount >= 0
            ? QStringLiteral(" of ~") + QString::number(items.estimatedRowCount)
            : QString();
    EXPECT_TRUE(model->statusText().startsWith(QStringLiteral("Rows 1\u20132") + estimate +
                                               QStringLiteral(" \u00b7 ")))
        << qPrintable(model->statusText());
    EXPECT_TRUE(model->statusText().endsWith(QLatin1String(" ms")));

    // The next page is one statement.
    from = logLength();
    await(model->nextPage());
    EXPECT_EQ(loggedStatements(pid, from), QStringList{page(*model, 2)});
    EXPECT_EQ(model->offset(), 2);

    // The count stays across page moves and goes when the conditions change.
    await(model->requestExactCount());
    EXPECT_EQ(model->exactCount(), 5);
    EXPECT_TRUE(model->statusText().startsWith(QStringLiteral("Rows 3\u20134 of 5 \u00b7")));
    await(model->previousPage());
    EXPECT_EQ(model->exactCount(), 5);
    model->setRawWhere(QStringLiteral("qty > 15")); // typed, not applied: same rows
    EXPECT_EQ(model->exactCount(), 5);
    model->setRawWhereEnabled(true);
    EXPECT_EQ(model->exactCount(), std::nullopt);
    await(model->requestExactCount());
    EXPECT_EQ(model->exactCount(), 3);
    model->setFilterRules(
        {FilterRule{QUuid::createUuid(), QStringLiteral("m"), QStringLiteral("mood"),
                    PGTypeKind::enumerated, FilterOperator::isNull, QString()}});
    EXPECT_EQ(model->exactCount(), 3); // rules not enabled yet
    model->setFiltersEnabled(true);
    EXPECT_EQ(model->exactCount(), std::nullopt);

    // A raw WHERE the server refuses keeps the page on screen.
    const QList<ResultRow> shown = model->rows();
    model->setRawWhere(QStringLiteral("qty >"));
    await(model->load());
    ASSERT_TRUE(model->error());
    EXPECT_TRUE(model->error()->endsWith(QLatin1String("[42601]"))) << qPrintable(*model->error());
    EXPECT_EQ(model->rows(), shown);
    model->setRawWhereEnabled(false);
    model->setFiltersEnabled(false);

    // The sort cycle: ascending, descending, off; each reloads from the first row.
    model->toggleSort(QStringLiteral("name"));
    ASSERT_TRUE(waitUntil([&] { return idle(model); }));
    EXPECT_EQ(names(*model), (QStringList{"a", "b"}));
    model->toggleSort(QStringLiteral("name"));
    ASSERT_TRUE(waitUntil([&] { return idle(model); }));
    EXPECT_EQ(model->sort(), (QList<SortDescriptor>{{QStringLiteral("name"), false}}));
    EXPECT_EQ(names(*model), (QStringList{"e", "d"}));
    model->toggleSort(QStringLiteral("name"));
    ASSERT_TRUE(waitUntil([&] { return idle(model); }));
    EXPECT_TRUE(model->sort().isEmpty());
    EXPECT_EQ(model->offset(), 0);
}

TEST_F(DataFixture, AnOlderLoadNeverOverwritesANewerOne) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    VORN_REQUIRE_ENV("VORN_TEST_PG_LOG");
    ws->select(relation(QStringLiteral("items")));
    DataBrowseModel* model = DataBrowseModel::of(*ws);
    // Usually the first load has its columns and is reading the constraints, so the sort's load
    // sends its page query before the first load's own, whose answer then comes last. On a loaded
    // machine the first load may be further on; either way the sorted page is what stays.
    ASSERT_TRUE(waitUntil([&] { return !model->columns().isEmpty(); }, 10000));
    const qsizetype from = logLength();
    model->toggleSort(QStringLiteral("name"));
    ASSERT_TRUE(waitUntil([&] { return idle(model); }));
    // The session answers in order: once this is answered, so is every page sent before it.
    ASSERT_TRUE(await(ws->session()->execute(QStringLiteral("SELECT 1"))).ok());
    QCoreApplication::processEvents();
    const QStringList pages = loggedStatements(pid, from).filter(QLatin1String("LIMIT 3"));
    ASSERT_FALSE(pages.isEmpty());
    EXPECT_TRUE(pages.first().contains(QLatin1String("\"name\" ASC")) ||
                pages.last().contains(QLatin1String("\"name\" ASC")))
        << qPrintable(pages.join(u'\n'));
    EXPECT_EQ(names(*model), (QStringList{"a", "b"}));
}

// Another session updates the rows of each page before the next is read: an UPDATE writes the
// new row versions at the end of the table, so pages read in the table's own order would show
// those rows again and skip the ones that moved up. Ordered by the key, every row comes once.
TEST_F(DataFixture, UnsortedPagesShowEveryRowOnceWhileRowsMove) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    VORN_REQUIRE_ENV("VORN_TEST_PG_LOG");
    run(*admin, QStringLiteral("CREATE TABLE %1.moving (id int PRIMARY KEY, note text) "
                               "WITH (autovacuum_enabled = off)")
                    .arg(schema));
    run(*admin, QStringLiteral("INSERT INTO %1.moving SELECT n, 'row ' || n "
                               "FROM generate_series(1, 2000) n")
                    .arg(schema));
    ASSERT_FALSE(await(ws->reloadSidebar()).has_value());
    DataBrowseModel* model = browse(QStringLiteral("moving"));
    model->setPageSize(500);
    await(model->loadFirstPage());
    QList<qint64> seen;
    for (int page = 0; page < 10; ++page) {
        ASSERT_EQ(model->error(), std::nullopt);
        ASSERT_EQ(model->offset(), page * 500);
        QStringList ids;
        for (const ResultRow& shown : model->rows()) {
            seen << shown.values.value(0).toInt().value_or(-1);
            ids << shown.values.value(0).displayText();
        }
        run(*admin,
            QStringLiteral("UPDATE %1.moving SET note = note || '+' WHERE id = ANY($1::int[])")
                .arg(schema),
            {QLatin1Char('{') + ids.join(u',') + QLatin1Char('}')});
        if (!model->hasNextPage())
            break;
        await(model->nextPage());
    }
    EXPECT_EQ(value(QStringLiteral("SELECT count(*) FROM %1.moving WHERE note LIKE '%+'")),
              QStringLiteral("2000"));
    QList<qint64> every(2000);
    std::iota(every.begin(), every.end(), 1);
    EXPECT_EQ(seen, every); // in key order, each once
}

TEST_F(DataFixture, CellEditsAreGuardedAndLogged) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    VORN_REQUIRE_ENV("VORN_TEST_PG_LOG");
    DataBrowseModel* model = browse(QStringLiteral("items"));
    model->setPageSize(10); // an updated row moves in the table: the page holds them all
    await(model->load());

    EXPECT_FALSE(model->stageUpdate(key(1), 4, QStringLiteral("9")));
    EXPECT_EQ(model->error(), QStringLiteral("Column twice is generated and cannot be edited."));
    model->setError(std::nullopt);

    // Idle session: BEGIN, the UPDATE, COMMIT, and one log entry.
    auto edit = model->stageUpdate(*model->keySnapshot(0), 2, QStringLiteral("11"));
    ASSERT_TRUE(edit);
    qsizetype from = logLength();
    await(model->commit(*edit));
    EXPECT_EQ(model->error(), std::nullopt);
    const QStringList statements = loggedStatements(pid, from);
    ASSERT_GE(statements.size(), 3);
    EXPECT_EQ(statements.mid(0, 3), (QStringList{"BEGIN", edit->statement.sql, "COMMIT"}));
    EXPECT_EQ(sessionLog(), QStringList{edit->statement.sql + " | $1 = '11', $2 = '1' | 1 | -"});
    // The reload shows what the server holds, the generated column too.
    EXPECT_EQ(row(*model, 1).value(2), PGValue::integer(11));
    EXPECT_EQ(row(*model, 1).value(4), PGValue::integer(22));

    // Inside the user's transaction the edit waits for the user's COMMIT.
    ws->runTransactionCommand(QStringLiteral("BEGIN"));
    ASSERT_TRUE(
        waitUntil([&] { return ws->transactionState() == TransactionState::inTransaction; }));
    edit = model->stageUpdate(key(1), 1, std::nullopt);
    ASSERT_TRUE(edit);
    await(model->commit(*edit));
    EXPECT_EQ(row(*model, 1).value(1), PGValue::null());
    EXPECT_EQ(ws->transactionState(), TransactionState::inTransaction);
    EXPECT_EQ(value(QStringLiteral("SELECT name FROM %1.items WHERE id = 1")), "e");
    ws->runTransactionCommand(QStringLiteral("COMMIT"));
    ASSERT_TRUE(waitUntil([&] { return ws->transactionState() == TransactionState::idle; }));
    EXPECT_EQ(value(QStringLiteral("SELECT name FROM %1.items WHERE id = 1")), "NULL");

    // A key that no longer matches: the error, one log entry with it, the page untouched.
    const QList<ResultRow> shown = model->rows();
    edit = model->stageUpdate(key(99), 1, QStringLiteral("x"));
    ASSERT_TRUE(edit);
    await(model->commit(*edit));
    ASSERT_TRUE(model->error());
    EXPECT_TRUE(model->error()->endsWith(QLatin1String("[VORN0]")));
    EXPECT_EQ(model->rows(), shown);
    EXPECT_EQ(ws->sessionLog().entries().size(), 3);
    EXPECT_EQ(ws->sessionLog().entries().last().error, model->error());
}

// An edit or a delete finds its row through the key's index: the server's plan for the very
// statement the model sent says so (a key compared as text could only be found by a scan).
TEST_F(DataFixture, EditsAndDeletesUseTheKeysIndex) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    VORN_REQUIRE_ENV("VORN_TEST_PG_LOG");
    DataBrowseModel* model = browse(QStringLiteral("items"));
    const auto plan = [&](const QString& sql, const SQLParameters& parameters) {
        run(*admin, QStringLiteral("SET enable_seqscan = off")); // the table is small
        QStringList lines;
        for (const ResultRow& line : run(*admin, QStringLiteral("EXPLAIN ") + sql, parameters).rows)
            lines << line.values.value(0).displayText();
        run(*admin, QStringLiteral("RESET enable_seqscan"));
        return lines.join(u'\n');
    };
    const auto edit = model->stageUpdate(key(3), 1, QStringLiteral("z"));
    ASSERT_TRUE(edit);
    EXPECT_TRUE(plan(edit->statement.sql, edit->statement.parameters).contains("Index Scan"))
        << qPrintable(plan(edit->statement.sql, edit->statement.parameters));
    // The preview shows the same parameter text as before: the key's display form.
    EXPECT_EQ(edit->statement.parameters, (SQLParameters{"z", "3"}));

    const qsizetype from = logLength();
    await(model->deleteRows({key(5)}));
    ASSERT_EQ(model->error(), std::nullopt);
    const QStringList sent = loggedStatements(pid, from);
    ASSERT_GE(sent.size(), 2);
    const QString removal = sent[1]; // after BEGIN
    ASSERT_TRUE(removal.startsWith(QLatin1String("DELETE"))) << qPrintable(removal);
    EXPECT_TRUE(plan(removal, {QStringLiteral("5")}).contains("Index Scan"))
        << qPrintable(plan(removal, {QStringLiteral("5")}));
    EXPECT_EQ(value(QStringLiteral("SELECT count(*) FROM %1.items WHERE id = 5")), "0");
}

TEST_F(DataFixture, ADeleteBatchIsAllOrNothing) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    VORN_REQUIRE_ENV("VORN_TEST_PG_LOG");
    DataBrowseModel* model = browse(QStringLiteral("parent"));
    const QString del = deleteFrom(QStringLiteral("parent"));

    // The second row is referenced: nothing is deleted and the third is never sent.
    qsizetype from = logLength();
    await(model->deleteRows({key(1), key(2), key(3)}));
    ASSERT_TRUE(model->error());
    EXPECT_TRUE(model->error()->endsWith(QLatin1String("[23503]"))) << qPrintable(*model->error());
    EXPECT_EQ(sessionLog(), (QStringList{del + " | $1 = '2' | - | " + *model->error(),
                                         del + " | $1 = '1' | - | Rolled back — the batch was "
                                               "aborted."}));
    EXPECT_EQ(loggedStatements(pid, from), (QStringList{"BEGIN", del, del, "ROLLBACK"}));
    EXPECT_EQ(value(QStringLiteral("SELECT count(*) FROM %1.parent")), "3");
    EXPECT_EQ(ws->transactionState(), TransactionState::idle);

    // A foreign key checked at COMMIT: every row is logged as rolled back.
    DataBrowseModel* deferred = browse(QStringLiteral("dparent"));
    await(deferred->deleteRows({key(1), key(2)}));
    ASSERT_TRUE(deferred->error());
    EXPECT_TRUE(deferred->error()->endsWith(QLatin1String("[23503]")));
    const QString ddel = deleteFrom(QStringLiteral("dparent"));
    EXPECT_EQ(sessionLog().mid(2),
              (QStringList{ddel + " | $1 = '1' | - | Rolled back — the batch was aborted.",
                           ddel + " | $1 = '2' | - | Rolled back — the batch was aborted."}));
    EXPECT_EQ(value(QStringLiteral("SELECT count(*) FROM %1.dparent")), "2");

    // Success: one entry per row after the COMMIT, then the page is read again.
    await(deferred->deleteRows({key(2)}));
    EXPECT_EQ(sessionLog().last(), ddel + " | $1 = '2' | 1 | -");
    EXPECT_EQ(deferred->rows().size(), 1);
}

TEST_F(DataFixture, ADeleteBatchNeverEndsTheUsersTransaction) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    VORN_REQUIRE_ENV("VORN_TEST_PG_LOG");
    DataBrowseModel* model = browse(QStringLiteral("parent"));
    ws->runTransactionCommand(QStringLiteral("BEGIN"));
    ASSERT_TRUE(
        waitUntil([&] { return ws->transactionState() == TransactionState::inTransaction; }));
    auto inserted = await(model->insertRow(
        {{QStringLiteral("id"), QStringLiteral("integer"), PGValue::string(QStringLiteral("7"))}}));
    ASSERT_TRUE(inserted.ok());

    // A failing batch goes back to its savepoint: the user's insert stays, still uncommitted.
    qsizetype from = logLength();
    await(model->deleteRows({key(1), key(2)}));
    ASSERT_TRUE(model->error());
    EXPECT_EQ(ws->transactionState(), TransactionState::inTransaction);
    const QStringList statements = loggedStatements(pid, from);
    EXPECT_EQ(statements.first(), QStringLiteral("SAVEPOINT vorn_unit"));
    EXPECT_FALSE(statements.contains(QStringLiteral("COMMIT")));
    EXPECT_FALSE(statements.contains(QStringLiteral("ROLLBACK")));
    EXPECT_EQ(value(QStringLiteral("SELECT count(*) FROM %1.parent WHERE id = 7")), "0");
    auto count = await(ws->session()->execute(
        QStringLiteral("SELECT count(*) FROM %1.parent WHERE id IN (1, 7)").arg(schema)));
    ASSERT_TRUE(count.ok());
    EXPECT_EQ(firstText(*count), "2");

    // A batch that succeeds is kept by the user's COMMIT, with the insert.
    model->setError(std::nullopt);
    await(model->deleteRows({key(1)}));
    EXPECT_EQ(model->error(), std::nullopt);
    ws->runTransactionCommand(QStringLiteral("COMMIT"));
    ASSERT_TRUE(waitUntil([&] { return ws->transactionState() == TransactionState::idle; }));
    EXPECT_EQ(value(QStringLiteral("SELECT string_agg(id::text, ',' ORDER BY id) FROM %1.parent")),
              "2,3,7");

    // In a failed transaction the batch is refused before anything is sent.
    ws->runTransactionCommand(QStringLiteral("BEGIN"));
    ASSERT_TRUE(
        waitUntil([&] { return ws->transactionState() == TransactionState::inTransaction; }));
    (void)await(ws->session()->execute(QStringLiteral("SELECT 1/0")));
    await(ws->refreshTransactionState());
    EXPECT_EQ(ws->transactionState(), TransactionState::failed);
    from = logLength();
    await(model->deleteRows({key(3)}));
    ASSERT_TRUE(model->error());
    EXPECT_TRUE(model->error()->endsWith(QLatin1String("[25P02]")));
    EXPECT_TRUE(loggedStatements(pid, from).isEmpty());
    ws->runTransactionCommand(QStringLiteral("ROLLBACK"));
    ASSERT_TRUE(waitUntil([&] { return ws->transactionState() == TransactionState::idle; }));
    EXPECT_EQ(value(QStringLiteral("SELECT count(*) FROM %1.parent")), "3");
}

TEST_F(DataFixture, NoOtherStatementRunsInsideADeleteBatch) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    VORN_REQUIRE_ENV("VORN_TEST_PG_LOG");
    DataBrowseModel* model = browse(QStringLiteral("items"));
    QList<RelationInfo> relations = ws->relationsBySchema().value(schema);
    const qsizetype from = logLength();
    // A completion build and a sidebar reload on the same session, started with the batch.
    auto build = WorkspaceModel::buildCompletionSchema(*ws->session(), relations);
    auto batch = model->deleteRows({key(1), key(2), key(3), key(4)});
    auto sidebar = ws->reloadSidebar();
    EXPECT_TRUE(await(std::move(build)).has_value());
    await(std::move(batch));
    EXPECT_FALSE(await(std::move(sidebar)).has_value());
    EXPECT_EQ(model->error(), std::nullopt);

    const QStringList statements = loggedStatements(pid, from);
    const qsizetype begin = statements.indexOf(QStringLiteral("BEGIN"));
    ASSERT_GE(begin, 1) << qPrintable(statements.join(u'\n')); // the build came first
    const QString del = deleteFrom(QStringLiteral("items"));
    EXPECT_EQ(statements.mid(begin, 6), (QStringList{"BEGIN", del, del, del, del, "COMMIT"}));
    EXPECT_GT(statements.size(), begin + 6); // the sidebar's reads came after
    EXPECT_EQ(model->rows().size(), 1);
}

TEST_F(DataFixture, DuplicatesLeaveOutGeneratedColumns) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    VORN_REQUIRE_ENV("VORN_TEST_PG_LOG");
    DataBrowseModel* model = browse(QStringLiteral("items"));
    // The key has no default, so the copy sends it again and the server refuses it.
    model->duplicateRow(0);
    ASSERT_TRUE(waitUntil([&] { return model->error().has_value(); }));
    EXPECT_TRUE(model->error()->endsWith(QLatin1String("[23505]")));
    EXPECT_EQ(ws->sessionLog().entries().last().statement,
              QStringLiteral("INSERT INTO \"%1\".\"items\" (\"id\", \"name\", \"qty\", \"m\") "
                             "VALUES ($1::integer, $2::text, $3::integer, $4::%1.mood)")
                  .arg(schema));
}

TEST_F(DataFixture, WorkspaceLoadsTheDataScreenWhenItShows) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    VORN_REQUIRE_ENV("VORN_TEST_PG_LOG");
    // Another screen shows: the selection reads its structure, not its rows.
    ws->setSelectedScreen(WorkspaceScreenID::structure());
    ws->select(relation(QStringLiteral("v")));
    DataBrowseModel* model = DataBrowseModel::of(*ws);
    ASSERT_TRUE(waitUntil([&] { return !StructureModel::of(*ws)->isLoading(); }));
    QTest::qWait(100);
    EXPECT_TRUE(model->rows().isEmpty());
    EXPECT_FALSE(model->isLoading());

    StatusBar bar(*ws);
    EXPECT_EQ(bar.itemText(QStringLiteral("data-status")), QString());
    ws->setSelectedScreen(WorkspaceScreenID::data());
    // The switch starts the read; an answer already in when the session is asked ends it
    // before the switch returns, so only the page it brings is looked at.
    ASSERT_TRUE(waitUntil([&] { return idle(model) && !model->rows().isEmpty(); }));
    EXPECT_EQ(model->rows().size(), 2);
    EXPECT_TRUE(model->statusText().endsWith(QStringLiteral(" \u00b7 read-only")))
        << qPrintable(model->statusText());
    EXPECT_EQ(bar.itemText(QStringLiteral("data-status")), model->statusText());

    // A reconnect reads the page again in place.
    await(model->nextPage());
    ws->setReconnectTimer(
        [](std::chrono::milliseconds, QObject* context, std::function<void()> fire) {
            QTimer::singleShot(0, context, std::move(fire));
        });
    run(*admin, QStringLiteral("SELECT pg_terminate_backend($1::int)"), {QString::number(pid)});
    ASSERT_TRUE(waitUntil([&] {
        return ws->status().isConnected() && ws->session()->backendPID().value_or(pid) != pid &&
               idle(model) && !ws->isAutoReconnecting();
    }));
    const qint64 newPID = ws->session()->backendPID().value_or(0);
    ASSERT_TRUE(waitUntil([&] {
        return loggedStatements(newPID, 0).filter(QLatin1String("LIMIT 3 OFFSET 2")).size() == 1;
    }));
    EXPECT_EQ(model->offset(), 2);
}

// A rejected edit, insert or duplicate inside the user's transaction is taken back to its own
// savepoint: the transaction stays usable and the user's COMMIT keeps their earlier work.
TEST_F(DataFixture, RejectedChangesLeaveTheUsersTransactionUsable) {
    VORN_REQUIRE_ENV("VORN_TEST_PG_PORT");
    VORN_REQUIRE_ENV("VORN_TEST_PG_LOG");
    DataBrowseModel* model = browse(QStringLiteral("items"));
    model->setPageSize(10);
    await(model->load());
    ws->runTransactionCommand(QStringLiteral("BEGIN"));
    ASSERT_TRUE(
        waitUntil([&] { return ws->transactionState() == TransactionState::inTransaction; }));
    auto inserted = await(model->insertRow(
        {{QStringLiteral("id"), QStringLiteral("integer"), PGValue::string(QStringLiteral("7"))}}));
    ASSERT_TRUE(inserted.ok());
    auto good = model->stageUpdate(key(1), 1, QStringLiteral("kept"));
    ASSERT_TRUE(good);
    await(model->commit(*good));
    ASSERT_EQ(model->error(), std::nullopt);

    auto bad = model->stageUpdate(key(2), 2, QStringLiteral("not a number"));
    ASSERT_TRUE(bad);
    await(model->commit(*bad));
    EXPECT_TRUE(model->error());
    EXPECT_EQ(ws->transactionState(), TransactionState::inTransaction);
    auto duplicate = await(model->insertRow(
        {{QStringLiteral("id"), QStringLiteral("integer"), PGValue::string(QStringLiteral("7"))}}));
    EXPECT_FALSE(duplicate.ok());
    EXPECT_EQ(ws->transactionState(), TransactionState::inTransaction);

    ws->runTransactionCommand(QStringLiteral("COMMIT"));
    ASSERT_TRUE(waitUntil([&] { return ws->transactionState() == TransactionState::idle; }));
    EXPECT_EQ(value(QStringLiteral("SELECT count(*) FROM %1.items WHERE id = 7")), "1");
    EXPECT_EQ(value(QStringLiteral("SELECT name FROM %1.items WHERE id = 1")), "kept");
}
