#pragma once

#include "app/browse/CSVImportModel.h"
#include "app/browse/DataBrowseModel.h"
#include "support/WorkspaceTestSupport.h"

#include <QFile>
#include <QProcess>

namespace vorn::test {

// A connected workspace over a schema of its own: a table to import into (with a default and a
// generated column), and one whose trigger swallows every row.
class ImportFixture : public WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        if (!env("VORN_TEST_PG_PORT"))
            GTEST_SKIP() << "needs the test server";
        admin = adminSession();
        schema = uniqueName(QStringLiteral("import"));
        for (const QString& sql : {
                 QStringLiteral("CREATE SCHEMA %1"),
                 QStringLiteral("CREATE TABLE %1.people (id int PRIMARY KEY, \"Name\" text, "
                                "created_at timestamptz DEFAULT now(), "
                                "twice int GENERATED ALWAYS AS (id * 2) STORED)"),
                 QStringLiteral("CREATE TABLE %1.swallowed (id int, name text)"),
                 QStringLiteral("CREATE FUNCTION %1.drop_row() RETURNS trigger LANGUAGE plpgsql "
                                "AS $$ BEGIN RETURN NULL; END $$"),
                 QStringLiteral("CREATE TRIGGER t BEFORE INSERT ON %1.swallowed FOR EACH ROW "
                                "EXECUTE FUNCTION %1.drop_row()"),
                 QStringLiteral("CREATE TABLE %1.slow (id int, name text)"),
                 QStringLiteral("CREATE FUNCTION %1.slow_row() RETURNS trigger LANGUAGE plpgsql "
                                "AS $$ BEGIN PERFORM pg_sleep(0.02); RETURN NEW; END $$"),
                 QStringLiteral("CREATE TRIGGER t BEFORE INSERT ON %1.slow FOR EACH ROW "
                                "EXECUTE FUNCTION %1.slow_row()"),
             })
            run(*admin, sql.arg(schema));
        ws = workspace(postgresTestConfig());
        await(ws->connectAndLoad());
        ASSERT_TRUE(ws->status().isConnected()) << qPrintable(ws->lastError().value_or(""));
    }
    void TearDown() override {
        if (admin)
            run(*admin, QStringLiteral("DROP SCHEMA %1 CASCADE").arg(schema));
        WorkspaceTest::TearDown();
    }

    DataBrowseModel* browse(const QString& table, WorkspaceModel* through = nullptr) {
        WorkspaceModel* in = through ? through : ws;
        in->select(in->relation(RelationID{schema, table}).value_or(RelationInfo{}));
        DataBrowseModel* model = DataBrowseModel::of(*in);
        EXPECT_TRUE(model);
        EXPECT_TRUE(waitUntil([&] { return !model->columns().isEmpty() && !model->isLoading(); }));
        return model;
    }
    QString file(const QByteArray& bytes) {
        const QString path = root.filePath(uniqueName(QStringLiteral("f")) + ".csv");
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size());
        return path;
    }
    static void parsed(CSVImportModel& import, int milliseconds = 10000) {
        EXPECT_TRUE(waitUntil([&] { return !import.isParsing(); }, milliseconds));
    }
    static QString imported(CSVImportModel& import) {
        import.runImport();
        EXPECT_TRUE(waitUntil([&] { return !import.isImporting(); }, 30000));
        return import.report().value_or(QString());
    }
    QString count(const QString& table) {
        return firstText(
            run(*admin, QStringLiteral("SELECT count(*) FROM %1.%2").arg(schema, table)));
    }
    // The same, as psql sees it.
    QString psqlCount(const QString& table) {
        QProcess psql;
        startPsql(psql,
                  {"-At", "-c", QStringLiteral("SELECT count(*) FROM %1.%2").arg(schema, table)});
        EXPECT_TRUE(psql.waitForFinished(60000));
        EXPECT_EQ(psql.exitCode(), 0) << psql.readAllStandardError().toStdString();
        return QString::fromUtf8(psql.readAllStandardOutput()).trimmed();
    }
    // Creates a table in the fixture's schema and shows it in the sidebar.
    void createTable(const QString& definition) {
        run(*admin, QStringLiteral("CREATE TABLE %1.%2").arg(schema, definition));
        ASSERT_FALSE(await(ws->reloadSidebar()).has_value());
    }
    // What psql's own \copy made of the CSV file at `path`, copied into `table` of the schema
    // (`options` follow the format and header ones): the oracle for what the import reads.
    struct PsqlCopy {
        int exitCode = -1;
        QString errors;
    };
    PsqlCopy psqlCopy(const QString& table, const QString& path, const QString& options = {}) {
        QProcess psql;
        startPsql(psql, {"-c", QStringLiteral("\\copy %1.%2 FROM '%3' WITH (FORMAT csv, HEADER "
                                              "true%4)")
                                   .arg(schema, table, path, options)});
        EXPECT_TRUE(psql.waitForFinished(60000));
        return {psql.exitCode(), QString::fromUtf8(psql.readAllStandardError())};
    }
    // Runs an import that fails inside the user's transaction: its report begins with `failure`,
    // and the transaction stays usable (a row inserted after it, by `insert`, is committed with
    // it, so `table` then holds one row).
    void expectFailureKeepsTheUsersTransaction(CSVImportModel& import, const QString& failure,
                                               const QString& table, const QString& insert) {
        ws->runTransactionCommand(QStringLiteral("BEGIN"));
        ASSERT_TRUE(
            waitUntil([&] { return ws->transactionState() == TransactionState::inTransaction; }));
        EXPECT_EQ(imported(import).section(u'\n', 0, 0), failure);
        EXPECT_EQ(ws->transactionState(), TransactionState::inTransaction);
        ASSERT_TRUE(await(ws->session()->execute(insert.arg(schema))).ok());
        ws->runTransactionCommand(QStringLiteral("COMMIT"));
        ASSERT_TRUE(waitUntil([&] { return ws->transactionState() == TransactionState::idle; }));
        EXPECT_EQ(count(table), "1");
    }
    // The rows counted in the progress line so far.
    static qint64 progressRows(const CSVImportModel& import) {
        return import.progressText().section(u'/', 0, 0).toLongLong();
    }

    std::unique_ptr<PostgresSession> admin;
    QString schema;
    WorkspaceModel* ws = nullptr;
};

} // namespace vorn::test
