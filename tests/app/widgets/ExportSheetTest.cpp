#include "app/widgets/ExportSheet.h"
#include "app/browse/DataBrowseModel.h"
#include "app/browse/TableExport.h"
#include "data/grid/CopyRendering.h"
#include "security/AtomicFile.h"
#include "support/SmallDisk.h"
#include "support/WorkspaceTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace vorn;
using namespace vorn::test;

namespace {

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A connected workspace over a schema of its own holding a table of 10000 rows whose values
// are the hard ones: NULL next to the empty string, line breaks, quotes and backslashes.
class ExportFixture : public WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        if (!env("VORN_TEST_PG_PORT"))
            GTEST_SKIP() << "needs the test server";
        admin = adminSession();
        schema = uniqueName(QStringLiteral("export"));
        for (const QString& sql : {
                 QStringLiteral("CREATE SCHEMA %1"),
                 QStringLiteral("CREATE TABLE %1.items (id int PRIMARY KEY, note text, "
                                "data jsonb, raw bytea, amount numeric)"),
                 QStringLiteral(
                     "INSERT INTO %1.items SELECT i, CASE i % 5 WHEN 0 THEN NULL WHEN 1 THEN '' "
                     "WHEN 2 THEN E'line\\r\\nbreak, \"quoted\"' WHEN 3 THEN 'back\\''' "
                     "ELSE 'plain ' || i END, CASE WHEN i % 7 = 0 THEN NULL ELSE "
                     "'{\"n\": 12345678901234567890, \"p\": 1.10}' END::jsonb, "
                     "CASE WHEN i % 3 = 0 THEN '\\x00ff'::bytea END, "
                     "CASE WHEN i % 2 = 0 THEN 1e20 ELSE 1.10 END "
                     "FROM generate_series(1, 10000) i"),
                 QStringLiteral("CREATE TABLE %1.clone (LIKE %1.items)"),
                 QStringLiteral("CREATE TABLE %1.products (id int PRIMARY KEY, name text, "
                                "price numeric(10,2), attributes json, tags text[], "
                                "at timestamptz, ok boolean)"),
                 QStringLiteral("INSERT INTO %1.products VALUES (1, 'Lamp, \"big\"', 12.50, "
                                "E'{\"fragile\": false,\n  \"dims\": [1.50, 2], "
                                "\"note\": \"a  b\"}', '{a,\"b c\"}', "
                                "'2024-05-01 10:00:00+00', true), (2, NULL, NULL, NULL, NULL, "
                                "NULL, NULL), (3, '', 0.10, '[ ]', '{}', "
                                "'1999-12-31 23:59:59.5+00', false)"),
                 QStringLiteral("CREATE TABLE %1.counted (id int GENERATED ALWAYS AS IDENTITY "
                                "PRIMARY KEY, qty int, twice int GENERATED ALWAYS AS (qty * 2) "
                                "STORED)"),
                 QStringLiteral("INSERT INTO %1.counted (qty) VALUES (5), (NULL), (7)"),
                 QStringLiteral("CREATE TABLE %1.counted_copy (LIKE %1.counted INCLUDING "
                                "IDENTITY INCLUDING GENERATED)"),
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

    DataBrowseModel* browse(const QString& table) {
        ws->select(ws->relation(RelationID{schema, table}).value_or(RelationInfo{}));
        DataBrowseModel* model = DataBrowseModel::of(*ws);
        EXPECT_TRUE(model);
        EXPECT_TRUE(waitUntil([&] { return !model->columns().isEmpty() && !model->isLoading(); }));
        return model;
    }
    QString path(const QString& extension) {
        return root.filePath(uniqueName(QStringLiteral("out")) + "." + extension);
    }
    // Streams the whole items table; returns the progress texts seen.
    QStringList streamed(ExportFormat format, const QString& target) {
        ExportSheet sheet(std::make_shared<TableExport>(*browse(QStringLiteral("items"))));
        sheet.setFormat(format);
        sheet.setScope(ExportSheet::Scope::entireTable);
        QStringList texts;
        QObject::connect(&sheet, &ExportSheet::stateChanged, [&] {
            if (texts.isEmpty() || texts.last() != sheet.progressText())
                texts << sheet.progressText();
        });
        sheet.exportTo(target);
        EXPECT_TRUE(waitUntil([&] { return !sheet.isExporting(); }, 60000));
        EXPECT_EQ(sheet.error(), std::nullopt);
        texts.removeAll(QString());
        return texts;
    }
    // Runs psql on a script of these statements against the test server; returns its exit code.
    int psql(const QByteArray& statements) {
        QFile script(root.filePath(uniqueName(QStringLiteral("script")) + ".sql"));
        if (!script.open(QIODevice::WriteOnly) || script.write(statements) != statements.size()) {
            ADD_FAILURE() << "cannot write " << script.fileName().toStdString();
            return -1;
        }
        script.close();
        QProcess process;
        startPsql(process, {"-f", script.fileName()});
        if (!process.waitForFinished(60000))
            return -1;
        EXPECT_EQ(process.readAllStandardError(), QByteArray());
        return process.exitCode();
    }
    QString differences() {
        return firstText(
            run(*admin, QStringLiteral("SELECT (SELECT count(*) FROM (TABLE %1.items EXCEPT "
                                       "ALL TABLE %1.clone) a) + (SELECT count(*) FROM (TABLE "
                                       "%1.clone EXCEPT ALL TABLE %1.items) b)")
                            .arg(schema)));
    }

    std::unique_ptr<PostgresSession> admin;
    QString schema;
    WorkspaceModel* ws = nullptr;
};

} // namespace

TEST(ExportSheet, SuggestedFileNames) {
    const std::pair<QString, QString> cases[] = {
        {"\"public\".\"users\"", "public.users.csv"},
        {"query_result", "query_result.csv"},
        {"\"a\"\"b\".\"c\"", "ab.c.csv"},
        {"\"..\".\"/etc/passwd\"", "_.._etc_passwd.csv"},
        {"\"s\".\"line\nbreak\ttab\"", "s.line_break_tab.csv"},
    };
    for (const auto& [table, name] : cases)
        EXPECT_EQ(ExportSheet::suggestedFileName(table, ExportFormat::csv), name)
            << table.toStdString();
    EXPECT_EQ(ExportSheet::suggestedFileName("query_result", ExportFormat::sqlInsert),
              "query_result.sql");
}

TEST(ExportSheet, AQueryResultIsWrittenWhole) {
    QTemporaryDir dir;
    const QString target = dir.filePath("r.sql");
    ExportSheet sheet({ResultColumn{"a", 25, "text", PGTypeKind::text}},
                      {ResultRow{{PGValue::string("x")}}, ResultRow{{PGValue::null()}}});
    sheet.setFormat(ExportFormat::sqlInsert);
    sheet.exportTo(target);
    ASSERT_TRUE(waitUntil([&] { return !sheet.isExporting(); }));
    EXPECT_EQ(sheet.error(), std::nullopt);
    EXPECT_EQ(readFile(target), "SET standard_conforming_strings = on;\n"
                                "INSERT INTO query_result (\"a\") VALUES ('x');\n"
                                "INSERT INTO query_result (\"a\") VALUES (NULL);\n");

    // A folder that is not there: the error is shown and nothing is written.
    sheet.exportTo(dir.filePath("missing/r.sql"));
    ASSERT_TRUE(waitUntil([&] { return !sheet.isExporting(); }));
    ASSERT_TRUE(sheet.error().has_value());
    EXPECT_TRUE(sheet.error()->startsWith("Could not save r.sql: "))
        << sheet.error()->toStdString();
}

// 10000 rows stream in one COPY inside a REPEATABLE READ transaction on a session of their own,
// progress said every 5000, and the CSV reads back into the same rows with psql's \copy.
TEST_F(ExportFixture, StreamedCsvReadsBackIntoTheSameRows) {
    const QString log = env("VORN_TEST_PG_LOG").value_or(QString());
    const qint64 logStart = QFileInfo(log).size();
    ws->runTransactionCommand(QStringLiteral("BEGIN"));
    ASSERT_TRUE(
        waitUntil([&] { return ws->transactionState() == TransactionState::inTransaction; }));

    const QString target = path("csv");
    EXPECT_EQ(streamed(ExportFormat::csv, target), (QStringList{"5000 rows…", "10000 rows…"}));
    // The user's transaction is untouched by the export's own.
    EXPECT_EQ(ws->transactionState(), TransactionState::inTransaction);
    // Its lock on the table would keep the schema from being dropped.
    ws->runTransactionCommand(QStringLiteral("ROLLBACK"));
    ASSERT_TRUE(waitUntil([&] { return ws->transactionState() == TransactionState::idle; }));

    if (!log.isEmpty()) {
        QFile file(log);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        file.seek(logStart);
        const QString text = QString::fromUtf8(file.readAll());
        const QRegularExpression copy("\\[(\\d+)\\] [^\\n]*: COPY \\(SELECT [^\\n]* FROM [^\\n]*" +
                                      schema + "[^\\n]*items[^\\n]*\\) TO STDOUT\\n");
        const auto match = copy.match(text);
        ASSERT_TRUE(match.hasMatch());
        const QString pid = match.captured(1);
        EXPECT_EQ(text.count(QRegularExpression("\\[" + pid + "\\] [^\\n]*: COPY ")), 1);
        EXPECT_EQ(
            text.count(QRegularExpression(
                "\\[" + pid + "\\] [^\\n]*: SET TRANSACTION ISOLATION LEVEL REPEATABLE READ\\n")),
            1);
        EXPECT_EQ(text.count(QRegularExpression("\\[" + pid + "\\] [^\\n]*: COMMIT\\n")), 1);
    }

    ASSERT_EQ(psql(QStringLiteral("\\copy %1.clone FROM '%2' WITH (FORMAT csv, HEADER true)\n")
                       .arg(schema, target)
                       .toUtf8()),
              0);
    EXPECT_EQ(differences(), "0");
}

// Streamed CSV holds the bytes the server's own COPY writes for the table (quoting, NULL against
// the empty string, bytea, jsonb and numeric texts), with every line ending in CR LF.
TEST_F(ExportFixture, StreamedCsvIsTheServersCopyTextWithCrLf) {
    const QString target = path("csv");
    streamed(ExportFormat::csv, target);
    const QString copied = path("csv");
    ASSERT_EQ(psql(QStringLiteral("\\copy %1.items TO '%2' WITH (FORMAT csv, HEADER true)\n")
                       .arg(schema, copied)
                       .toUtf8()),
              0);
    QByteArray ours = readFile(target);
    QByteArray theirs = readFile(copied);
    ASSERT_EQ(ours.count("\r\n"), 10000 + 1 + 2000); // rows, header, and the values' own
    EXPECT_EQ(ours.count('\n'), ours.count("\r\n"));
    EXPECT_EQ(ours.replace("\r\n", "\n"), theirs.replace("\r\n", "\n"));
}

// Replayed by psql with standard_conforming_strings off or on, the INSERTs restore every value,
// backslashes and quotes included.
TEST_F(ExportFixture, StreamedInsertsReplayUnderEitherStringSetting) {
    const QString target = path("sql");
    streamed(ExportFormat::sqlInsert, target);
    QByteArray statements = readFile(target);
    statements.replace(QStringLiteral("INSERT INTO \"%1\".\"items\"").arg(schema).toUtf8(),
                       QStringLiteral("INSERT INTO \"%1\".\"clone\"").arg(schema).toUtf8());
    for (const char* setting : {"off", "on"}) {
        SCOPED_TRACE(setting);
        run(*admin, QStringLiteral("TRUNCATE %1.clone").arg(schema));
        ASSERT_EQ(
            psql(QByteArray("SET standard_conforming_strings = ") + setting + ";\n" + statements),
            0);
        EXPECT_EQ(differences(), "0");
    }
}

// Cancel before the first batch: the old file stays as it was and nothing is left beside it.
TEST_F(ExportFixture, CancelKeepsTheExistingFile) {
    const QString target = path("csv");
    ASSERT_EQ(AtomicFile::write(target, "precious"), std::nullopt);
    ExportSheet sheet(std::make_shared<TableExport>(*browse(QStringLiteral("items"))));
    sheet.setScope(ExportSheet::Scope::entireTable);
    sheet.exportTo(target);
    sheet.cancelExport();
    EXPECT_TRUE(waitUntil([&] { return !sheet.isExporting(); }, 60000));
    EXPECT_EQ(sheet.error(), std::nullopt);
    EXPECT_NE(sheet.result(), QDialog::Accepted);
    EXPECT_EQ(readFile(target), "precious");
    EXPECT_EQ(QDir(QFileInfo(target).absolutePath())
                  .entryList({QFileInfo(target).fileName() + "*"}, QDir::Files | QDir::Hidden)
                  .size(),
              1);
}

// The page road writes the selected rows in ascending order, skipping what is not on the page.
TEST_F(ExportFixture, SelectedRowsInPageOrder) {
    DataBrowseModel* model = browse(QStringLiteral("items"));
    model->setSelectedRowIndices({2, 0, 999999});
    ExportSheet sheet(std::make_shared<TableExport>(*model));
    sheet.setScope(ExportSheet::Scope::selectedRows);
    sheet.setFormat(ExportFormat::json);
    const QString target = path("json");
    sheet.exportTo(target);
    ASSERT_TRUE(waitUntil([&] { return !sheet.isExporting(); }));
    EXPECT_EQ(sheet.error(), std::nullopt);
    const QByteArray text = readFile(target);
    EXPECT_TRUE(text.startsWith("[\n{")) << text.toStdString();
    EXPECT_EQ(text.count("\"id\":"), 2);
    EXPECT_LT(text.indexOf("\"id\":1,"), text.indexOf("\"id\":3,"));
    EXPECT_TRUE(text.contains("\"data\":{\"n\":12345678901234567890,\"p\":1.10}"))
        << text.left(400).toStdString();
}

// The page and the streamed road write one table into the same bytes: values read by their
// column types, embedded json on the row's one line with its tokens as stored.
TEST_F(ExportFixture, BothRoadsWriteTheSameFile) {
    DataBrowseModel* model = browse(QStringLiteral("products"));
    ASSERT_EQ(model->rows().size(), 3);
    for (const ExportFormat format : {ExportFormat::json, ExportFormat::csv}) {
        SCOPED_TRACE(ExportFormats::rawValue(format).toStdString());
        QStringList targets;
        for (const auto scope :
             {ExportSheet::Scope::currentPage, ExportSheet::Scope::entireTable}) {
            ExportSheet sheet(std::make_shared<TableExport>(*model));
            sheet.setFormat(format);
            sheet.setScope(scope);
            targets << path(ExportFormats::fileExtension(format));
            sheet.exportTo(targets.last());
            ASSERT_TRUE(waitUntil([&] { return !sheet.isExporting(); }, 60000));
            ASSERT_EQ(sheet.error(), std::nullopt);
        }
        const QByteArray page = readFile(targets[0]);
        EXPECT_EQ(readFile(targets[1]), page);
        if (format == ExportFormat::json) {
            EXPECT_TRUE(page.contains("\"attributes\":{\"fragile\":false,\"dims\":[1.50,2],"
                                      "\"note\":\"a  b\"}"))
                << page.toStdString();
            EXPECT_TRUE(page.contains("\"id\":1,")) << page.toStdString();
            EXPECT_EQ(page.count('\n'), 5) << page.toStdString(); // [, three rows, ]
        }
    }
}

// A table's INSERTs leave generated columns out and override identity-always ones: psql replays
// the export and the copied rows into a table of the same shape, keeping every value.
TEST_F(ExportFixture, InsertsOfGeneratedColumnsReplay) {
    DataBrowseModel* model = browse(QStringLiteral("counted"));
    ASSERT_EQ(model->rows().size(), 3);
    const QString table = QStringLiteral("\"%1\".\"counted\"").arg(schema);
    const QString copy = QStringLiteral("\"%1\".\"counted_copy\"").arg(schema);
    const auto replayed = [&](QByteArray statements) {
        statements.replace(table.toUtf8(), copy.toUtf8());
        run(*admin, QStringLiteral("TRUNCATE %1.counted_copy").arg(schema));
        EXPECT_EQ(psql(statements), 0) << statements.toStdString();
        return firstText(
            run(*admin, QStringLiteral("SELECT (SELECT count(*) FROM (TABLE %1.counted EXCEPT ALL "
                                       "TABLE %1.counted_copy) a) + (SELECT count(*) FROM (TABLE "
                                       "%1.counted_copy EXCEPT ALL TABLE %1.counted) b)")
                            .arg(schema)));
    };

    ExportSheet sheet(std::make_shared<TableExport>(*model));
    sheet.setFormat(ExportFormat::sqlInsert);
    sheet.setScope(ExportSheet::Scope::entireTable);
    const QString target = path("sql");
    sheet.exportTo(target);
    ASSERT_TRUE(waitUntil([&] { return !sheet.isExporting(); }, 60000));
    ASSERT_EQ(sheet.error(), std::nullopt);
    EXPECT_EQ(replayed(readFile(target)), "0");

    const QString copied = CopyRendering::sqlInsert(table, model->resultColumns(), model->rows(),
                                                    InsertColumnRules::of(model->columns()));
    EXPECT_EQ(replayed(copied.toUtf8() + "\n"), "0");
}

// The sheet set to stream the whole table as CSV (docs/screenshots/export-sheet.png).
TEST_F(ExportFixture, Screenshot) {
    const QString folder = qEnvironmentVariable("VORN_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "VORN_SCREENSHOT_DIR not set";
    ExportSheet sheet(std::make_shared<TableExport>(*browse(QStringLiteral("items"))));
    sheet.setScope(ExportSheet::Scope::entireTable);
    sheet.setNullToken(QStringLiteral("\\N"));
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    QTest::qWait(100);
    ASSERT_TRUE(sheet.grab().save(folder + "/export-sheet.png"));
}

// A text equal to the NULL token and a lone \. are quoted, so psql's \copy reads every row back
// as it was: unquoted, the first would come back NULL and the second would end the data.
TEST_F(ExportFixture, TextsThatLookLikeNullOrTheEndMarkReadBack) {
    run(*admin, QStringLiteral("CREATE TABLE %1.tokens (id int, note text)").arg(schema));
    const ResultColumn columns[] = {ResultColumn{"id", 23, "int4", PGTypeKind::integer},
                                    ResultColumn{"note", 25, "text", PGTypeKind::text}};
    const QList<ResultRow> rows = {
        ResultRow{{PGValue::string("1"), PGValue::string("NULL")}},
        ResultRow{{PGValue::string("2"), PGValue::string("\\.")}},
        ResultRow{{PGValue::string("3"), PGValue::null()}},
        ResultRow{{PGValue::string("4"), PGValue::string("\"NULL\"")}},
    };
    for (const bool oneColumn : {false, true}) {
        SCOPED_TRACE(oneColumn ? "one column" : "two columns");
        run(*admin, QStringLiteral("TRUNCATE %1.tokens").arg(schema));
        QList<ResultRow> written = rows;
        QList<ResultColumn> writtenColumns(std::begin(columns), std::end(columns));
        if (oneColumn) { // a lone \. on a line of its own
            writtenColumns.removeFirst();
            for (ResultRow& row : written)
                row.values.removeFirst();
        }
        ExportSheet sheet(writtenColumns, written);
        sheet.setNullToken(QStringLiteral("NULL"));
        const QString target = path("csv");
        sheet.exportTo(target);
        ASSERT_TRUE(waitUntil([&] { return !sheet.isExporting(); }));
        ASSERT_EQ(sheet.error(), std::nullopt);
        ASSERT_EQ(psql(QStringLiteral("\\copy %1.tokens (%2) FROM '%3' WITH (FORMAT csv, "
                                      "HEADER true, NULL 'NULL')\n")
                           .arg(schema, oneColumn ? "note" : "id, note", target)
                           .toUtf8()),
                  0);
        EXPECT_EQ(firstText(run(*admin, QStringLiteral("SELECT string_agg(coalesce(note, '<null>'),"
                                                       " '|' ORDER BY ctid) FROM %1.tokens")
                                            .arg(schema))),
                  "NULL|\\.|<null>|\"NULL\"");
    }
}

// A NULL token that would change a row's fields or lines is refused with a sentence exactly where
// the server's COPY refuses it (a comma or quote in CSV, a tab in TSV, a line break in either),
// and nothing is written; every token COPY takes is taken.
TEST_F(ExportFixture, ANullTokenIsRefusedWhereCopyRefusesIt) {
    QTemporaryDir dir;
    ExportSheet sheet({ResultColumn{"a", 25, "text", PGTypeKind::text}},
                      {ResultRow{{PGValue::null()}}});
    auto* exportButton = sheet.findChild<QPushButton*>(QStringLiteral("export-run"));
    auto* problem = sheet.findChild<QLabel*>(QStringLiteral("export-null-token-problem"));
    const QString tokens[] = {"x,y", "\"", "a\tb", "a\nb", "a\rb", "\\N", "NULL", "-", ""};
    for (const ExportFormat format : {ExportFormat::csv, ExportFormat::tsv}) {
        for (const QString& token : tokens) {
            const bool csv = format == ExportFormat::csv;
            SCOPED_TRACE((ExportFormats::rawValue(format) + " " + token).toStdString());
            QString literal = token;
            literal.replace(u'\'', QStringLiteral("''"));
            const bool copyRefuses =
                !await(admin->execute(QStringLiteral("COPY (SELECT 1) TO STDOUT WITH (FORMAT %1, "
                                                     "NULL '%2')")
                                          .arg(csv ? "csv" : "text", literal)))
                     .ok();
            sheet.setFormat(format);
            sheet.setNullToken(token);
            EXPECT_EQ(sheet.nullTokenProblem().has_value(), copyRefuses);
            EXPECT_EQ(exportButton->isEnabled(), !copyRefuses);
            EXPECT_EQ(problem->isVisibleTo(&sheet), copyRefuses);
            const QString target = dir.filePath(QStringLiteral("out.txt"));
            sheet.exportTo(target);
            ASSERT_TRUE(waitUntil([&] { return !sheet.isExporting(); }));
            EXPECT_EQ(QFileInfo::exists(target), !copyRefuses);
            QFile::remove(target);
        }
    }
    sheet.setFormat(ExportFormat::csv);
    sheet.setNullToken(QStringLiteral("x,y"));
    EXPECT_EQ(problem->text(),
              "The NULL token must not contain a comma: in CSV it separates the fields.");
    sheet.setFormat(ExportFormat::json); // no NULL token there
    EXPECT_TRUE(exportButton->isEnabled());
}

// Cancel while the rows stream ends quietly as cancelled, and a full disk says so: neither reads
// as what the server answered the transaction after the copy was cut short. The file keeps its
// old content either way.
TEST_F(ExportFixture, CancelAndAFullDiskSayWhatHappened) {
    // Rows that come slowly after the first 5000, so Cancel lands while they stream.
    for (const QString& sql : {
             QStringLiteral("CREATE FUNCTION %1.slow_id(i int) RETURNS int LANGUAGE plpgsql AS "
                            "$$ BEGIN IF i > 5000 THEN PERFORM pg_sleep(0.01); END IF; RETURN i; "
                            "END $$"),
             QStringLiteral("CREATE VIEW %1.trickle AS SELECT %1.slow_id(i) AS id, "
                            "repeat('x', 1000) AS pad FROM generate_series(1, 20000) i"),
         })
        run(*admin, sql.arg(schema));
    ASSERT_FALSE(await(ws->reloadSidebar()).has_value());
    const QString target = path("csv");
    ASSERT_EQ(AtomicFile::write(target, "precious"), std::nullopt);
    {
        ExportSheet sheet(std::make_shared<TableExport>(*browse(QStringLiteral("trickle"))));
        sheet.setScope(ExportSheet::Scope::entireTable);
        sheet.exportTo(target);
        ASSERT_TRUE(waitUntil([&] { return sheet.progressText() == "5000 rows…"; }, 60000));
        sheet.cancelExport();
        ASSERT_TRUE(waitUntil([&] { return !sheet.isExporting(); }, 60000));
        EXPECT_EQ(sheet.error(), std::nullopt);
        EXPECT_NE(sheet.result(), QDialog::Accepted);
    }
    EXPECT_EQ(readFile(target), "precious");
    EXPECT_EQ(QDir(root.path())
                  .entryList({QFileInfo(target).fileName() + "*"}, QDir::Files | QDir::Hidden),
              QStringList{QFileInfo(target).fileName()});

    SmallDisk disk;
    VORN_REQUIRE_SMALL_DISK(disk);
    const QString full = disk.path() + QStringLiteral("/items.csv");
    ASSERT_EQ(AtomicFile::write(full, "precious"), std::nullopt);
    ExportSheet sheet(std::make_shared<TableExport>(*browse(QStringLiteral("items"))));
    sheet.setScope(ExportSheet::Scope::entireTable);
    sheet.exportTo(full);
    ASSERT_TRUE(waitUntil([&] { return !sheet.isExporting(); }, 60000));
    EXPECT_EQ(sheet.error(), "Could not save items.csv: " + qt_error_string(ENOSPC));
    EXPECT_EQ(readFile(full), "precious");
    EXPECT_EQ(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"items.csv"});
}
