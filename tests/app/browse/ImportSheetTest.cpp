#include "app/browse/ImportSheet.h"
#include "app/browse/DataBrowseModel.h"
#include "app/widgets/ExportSheet.h"
#include "support/DelayingProxy.h"
#include "support/WorkspaceTestSupport.h"

#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStringEncoder>
#include <QTest>

#include <csignal>
#include <sys/stat.h>

using namespace vorn;
using namespace vorn::test;

namespace {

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
    static void parsed(ImportSheet& sheet) {
        EXPECT_TRUE(waitUntil([&] { return !sheet.isParsing(); }));
    }
    static QString imported(ImportSheet& sheet) {
        sheet.runImport();
        EXPECT_TRUE(waitUntil([&] { return !sheet.isImporting(); }, 30000));
        return sheet.report().value_or(QString());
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
    // The rows counted in the progress line so far.
    static qint64 progressRows(const ImportSheet& sheet) {
        return sheet.progressText().section(u'/', 0, 0).toLongLong();
    }

    std::unique_ptr<PostgresSession> admin;
    QString schema;
    WorkspaceModel* ws = nullptr;
};

} // namespace

TEST_F(ImportFixture, MapsByNameGuessesTheHeaderAndImportsEveryRow) {
    ImportSheet sheet(*browse(QStringLiteral("people")));
    QByteArray csv = "NAME,id,twice\r\n";
    for (int i = 1; i <= 250; ++i)
        csv += QStringLiteral("person %1,%1,0\r\n").arg(i).toUtf8();
    sheet.openFile(file(csv));
    parsed(sheet);
    ASSERT_TRUE(sheet.hasReader());
    EXPECT_TRUE(sheet.hasHeader());
    EXPECT_EQ(sheet.reader()->rows().size(), 250);
    // Case-insensitive names; the generated column takes no part; created_at keeps its default.
    EXPECT_EQ(sheet.mapping().value(QStringLiteral("id")), std::optional<int>(1));
    EXPECT_EQ(sheet.mapping().value(QStringLiteral("Name")), std::optional<int>(0));
    EXPECT_EQ(sheet.mapping().value(QStringLiteral("created_at")), std::nullopt);
    EXPECT_FALSE(sheet.mapping().contains(QStringLiteral("twice")));
    EXPECT_EQ(ImportSheet::previewLines(*sheet.reader()).first(), "person 1 | 1 | 0");

    EXPECT_EQ(imported(sheet), "Imported 250 rows.");
    EXPECT_EQ(count(QStringLiteral("people")), "250");
    EXPECT_EQ(firstText(run(*admin, QStringLiteral("SELECT count(*) FROM %1.people WHERE "
                                                   "created_at IS NOT NULL AND twice = id * 2")
                                        .arg(schema))),
              "250");

    // A file of numbers has no header line.
    sheet.openFile(file("1,2\n3,4\n"));
    parsed(sheet);
    EXPECT_FALSE(sheet.hasHeader());
    EXPECT_EQ(sheet.reader()->header(), (QStringList{"column1", "column2"}));
}

TEST_F(ImportFixture, AFailedRowKeepsNothingAndSaysWhere) {
    ImportSheet sheet(*browse(QStringLiteral("people")));
    sheet.openFile(file("id,Name\n1,a\n2,b\nx,c\n4,d\n"));
    parsed(sheet);
    const QStringList report = imported(sheet).split(u'\n');
    ASSERT_GE(report.size(), 2);
    EXPECT_EQ(report[0], "Import failed at row 3; transaction rolled back.");
    EXPECT_TRUE(report[1].startsWith("ERROR:")) << qPrintable(report.join('\n'));
    EXPECT_EQ(count(QStringLiteral("people")), "0");
    EXPECT_EQ(ws->transactionState(), TransactionState::idle);
}

TEST_F(ImportFixture, EncodingsAndSwallowedRows) {
    ImportSheet people(*browse(QStringLiteral("people")));
    people.setEncoding(ImportEncoding::latin1);
    people.openFile(file("id,Name\n1,Jos\xe9\n"));
    parsed(people);
    EXPECT_EQ(imported(people), "Imported 1 rows.");
    people.setEncoding(ImportEncoding::utf16);
    QStringEncoder utf16(QStringConverter::Utf16, QStringConverter::Flag::WriteBom);
    people.openFile(file(utf16.encode(QStringLiteral("id,Name\n2,Zoë\n"))));
    parsed(people);
    EXPECT_EQ(imported(people), "Imported 1 rows.");
    EXPECT_EQ(firstText(run(*admin, QStringLiteral("SELECT string_agg(\"Name\", ',' ORDER BY id) "
                                                   "FROM %1.people")
                                        .arg(schema))),
              "José,Zoë");

    // A trigger that drops every row: nothing was stored, and the report says so.
    ImportSheet swallowed(*browse(QStringLiteral("swallowed")));
    swallowed.openFile(file("id,name\n1,a\n2,b\n"));
    parsed(swallowed);
    EXPECT_EQ(imported(swallowed), "Imported 0 rows.");
}

TEST_F(ImportFixture, InsideTheUsersTransactionNothingIsCommittedForThem) {
    ImportSheet sheet(*browse(QStringLiteral("people")));
    sheet.openFile(file("id,Name\n1,a\n2,b\n"));
    parsed(sheet);
    ws->runTransactionCommand(QStringLiteral("BEGIN"));
    ASSERT_TRUE(
        waitUntil([&] { return ws->transactionState() == TransactionState::inTransaction; }));
    EXPECT_EQ(imported(sheet), "Imported 2 rows.");
    EXPECT_EQ(ws->transactionState(), TransactionState::inTransaction); // still the user's
    EXPECT_EQ(count(QStringLiteral("people")), "0");                    // not committed yet
    ws->runTransactionCommand(QStringLiteral("COMMIT"));
    ASSERT_TRUE(waitUntil([&] { return ws->transactionState() == TransactionState::idle; }));
    EXPECT_EQ(count(QStringLiteral("people")), "2");
}

// Stop pressed at many points of a pipelined import, on loopback and over a link of 1 ms each
// way (where the server has often answered every row in flight before the cancel reaches it):
// every time psql finds the table empty and the sheet says, in its ordinary colour, that the
// import stopped.
TEST_F(ImportFixture, StopRollsBackWherePressed) {
    createTable(QStringLiteral("plain (id int, name text)"));
    constexpr int total = 200000;
    QByteArray csv = "id,name\n";
    for (int i = 1; i <= total; ++i)
        csv += QStringLiteral("%1,name %1\n").arg(i).toUtf8();
    const QString path = file(csv);
    DelayingProxy relay(quint16(postgresTestConfig().port), std::chrono::milliseconds(1));
    ConnectionConfig slow = postgresTestConfig();
    slow.port = relay.port();
    WorkspaceModel* relayed = workspace(slow);
    await(relayed->connectAndLoad());
    ASSERT_TRUE(relayed->status().isConnected()) << qPrintable(relayed->lastError().value_or(""));

    for (WorkspaceModel* through : {ws, relayed}) {
        for (const qint64 after : {0, 100, 300, 1000, 3000, 10000, 20000, 40000}) {
            SCOPED_TRACE(QStringLiteral("%1 after %2 rows")
                             .arg(through == ws ? "loopback" : "1 ms link")
                             .arg(after)
                             .toStdString());
            ImportSheet sheet(*browse(QStringLiteral("plain"), through));
            sheet.openFile(path);
            parsed(sheet);
            sheet.runImport();
            ASSERT_TRUE(waitUntil([&] { return progressRows(sheet) >= after; }, 60000));
            ASSERT_TRUE(sheet.stop()) << "the import ended before Stop";
            ASSERT_TRUE(waitUntil([&] { return !sheet.isImporting(); }, 60000));
            EXPECT_EQ(sheet.report(), "Import stopped; nothing was imported.");
            EXPECT_EQ(sheet.reportOutcome(), ImportReport::Outcome::stopped);
            EXPECT_EQ(psqlCount(QStringLiteral("plain")), "0");
        }
    }
    await(relayed->disconnect()); // before the relay goes
}

// A server process that cannot run (stopped with SIGSTOP) cannot take the cancel either: a few
// seconds after Stop the connection is closed and the sheet says so; the server rolls the import
// back once the process runs again and finds its client gone.
TEST_F(ImportFixture, StopClosesTheConnectionOfAServerThatHangs) {
    ImportSheet sheet(*browse(QStringLiteral("slow")));
    QByteArray csv = "id,name\n";
    for (int i = 1; i <= 400; ++i)
        csv += QStringLiteral("%1,n\n").arg(i).toUtf8();
    sheet.openFile(file(csv));
    parsed(sheet);
    const pid_t pid = pid_t(ws->session()->backendPID().value_or(0));
    ASSERT_GT(pid, 0);
    sheet.runImport();
    ASSERT_TRUE(waitUntil([&] { return progressRows(sheet) >= 100; }, 30000));
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    const auto resume = qScopeGuard([pid] { ::kill(pid, SIGCONT); });
    ASSERT_TRUE(sheet.stop());
    ASSERT_TRUE(waitUntil([&] { return !sheet.isImporting(); }, 30000));
    EXPECT_EQ(sheet.report(), "Import stopped; nothing was imported.\nThe server did not answer "
                              "Stop, so the connection was closed; the server rolls the import "
                              "back.");
    ::kill(pid, SIGCONT);
    ASSERT_TRUE(waitUntil(
        [&] {
            return firstText(run(*admin, QStringLiteral("SELECT count(*) FROM pg_stat_activity "
                                                        "WHERE pid = %1")
                                             .arg(pid))) == "0";
        },
        30000));
    EXPECT_EQ(psqlCount(QStringLiteral("slow")), "0");
}

// What failed where: a deferred constraint fails at COMMIT, not at a row past the file; inside
// the user's open transaction a failed row takes back only the import's savepoint.
TEST_F(ImportFixture, AFailureSaysWhatWasRolledBack) {
    createTable(QStringLiteral("deferred (id int UNIQUE DEFERRABLE INITIALLY DEFERRED)"));
    ImportSheet deferred(*browse(QStringLiteral("deferred")));
    QByteArray csv = "id\n";
    for (int i = 1; i <= 1000; ++i)
        csv += QByteArray::number(i == 1000 ? 1 : i) + "\n";
    deferred.openFile(file(csv));
    parsed(deferred);
    const QStringList atCommit = imported(deferred).split(u'\n');
    ASSERT_GE(atCommit.size(), 2);
    EXPECT_EQ(atCommit[0], "Import failed at COMMIT; every row was rolled back.");
    EXPECT_TRUE(atCommit[1].startsWith("ERROR: duplicate key value")) << qPrintable(atCommit[1]);
    EXPECT_EQ(deferred.reportOutcome(), ImportReport::Outcome::failed);
    EXPECT_EQ(count(QStringLiteral("deferred")), "0");

    ImportSheet people(*browse(QStringLiteral("people")));
    people.openFile(file("id,Name\n1,a\n2,b\nx,c\n"));
    parsed(people);
    ws->runTransactionCommand(QStringLiteral("BEGIN"));
    ASSERT_TRUE(
        waitUntil([&] { return ws->transactionState() == TransactionState::inTransaction; }));
    ASSERT_TRUE(await(ws->session()->execute(
                          QStringLiteral("INSERT INTO %1.people (id) VALUES (9)").arg(schema)))
                    .ok());
    const QStringList nested = imported(people).split(u'\n');
    ASSERT_GE(nested.size(), 2);
    EXPECT_EQ(nested[0], "Import failed at row 3; the import's savepoint was rolled back; your "
                         "transaction is still open.");
    EXPECT_EQ(ws->transactionState(), TransactionState::inTransaction);
    ws->runTransactionCommand(QStringLiteral("COMMIT"));
    ASSERT_TRUE(waitUntil([&] { return ws->transactionState() == TransactionState::idle; }));
    EXPECT_EQ(firstText(run(*admin, QStringLiteral("SELECT string_agg(id::text, ',') FROM "
                                                   "%1.people")
                                        .arg(schema))),
              "9"); // the user's row, none of the import's
}

// A quoted field is text even when it reads like the NULL token, as psql's \copy reads it. So
// the program's own CSV export, which quotes a text equal to the token, comes back as it was.
TEST_F(ImportFixture, AQuotedFieldIsNeverTheNullToken) {
    createTable(QStringLiteral("pair (id int, a text, b text)"));
    createTable(QStringLiteral("copied (id int, a text, b text)"));
    const QString path = file("id,a,b\n1,0,\"0\"\n2,\"0\",0\n3,\"\",\n4,x\"0\",0\n");
    QProcess psql;
    startPsql(psql, {"-c", QStringLiteral("\\copy %1.copied FROM '%2' WITH (FORMAT csv, HEADER "
                                          "true, NULL '0')")
                               .arg(schema, path)});
    ASSERT_TRUE(psql.waitForFinished(60000));
    ASSERT_EQ(psql.exitCode(), 0) << psql.readAllStandardError().toStdString();

    ImportSheet pair(*browse(QStringLiteral("pair")));
    pair.openFile(path);
    pair.setNullToken(QStringLiteral("0"));
    parsed(pair);
    EXPECT_EQ(imported(pair), "Imported 4 rows.");
    const auto rows = [&](const QString& table) {
        return firstText(run(*admin, QStringLiteral("SELECT string_agg(concat_ws(':', id, "
                                                    "coalesce(a, '<null>'), coalesce(b, "
                                                    "'<null>')), '|' ORDER BY id) FROM %1.%2")
                                         .arg(schema, table)));
    };
    EXPECT_EQ(rows(QStringLiteral("pair")), rows(QStringLiteral("copied")));
    EXPECT_EQ(rows(QStringLiteral("pair")), "1:<null>:0|2:0:<null>|3::|4:x0:<null>");

    // Exported with the token NULL, then imported with it.
    const QString exported = root.filePath(QStringLiteral("exported.csv"));
    const QList<ResultColumn> columns = {ResultColumn{"id", 23, "int4", PGTypeKind::integer},
                                         ResultColumn{"a", 25, "text", PGTypeKind::text}};
    const QList<ResultRow> values = {
        ResultRow{{PGValue::string("11"), PGValue::string("NULL")}},
        ResultRow{{PGValue::string("12"), PGValue::null()}},
        ResultRow{{PGValue::string("13"), PGValue::string("\"NULL\"")}},
    };
    ASSERT_EQ(exportRows(exported, ExportFormat::csv, columns,
                         ExportOptions{true, QStringLiteral("NULL"), {}}, "t", values)
                  .error,
              std::nullopt);
    pair.openFile(exported);
    pair.setNullToken(QStringLiteral("NULL"));
    parsed(pair);
    EXPECT_EQ(imported(pair), "Imported 3 rows.");
    EXPECT_EQ(firstText(run(*admin, QStringLiteral("SELECT string_agg(coalesce(a, '<null>'), '|' "
                                                   "ORDER BY id) FROM %1.pair WHERE id > 10")
                                        .arg(schema))),
              "NULL|<null>|\"NULL\"");
}

// A failed import's report makes the sheet taller; the mapping and the preview keep their room.
TEST_F(ImportFixture, AnErrorReportSqueezesNothing) {
    ImportSheet sheet(*browse(QStringLiteral("people")));
    sheet.openFile(file("id,Name,created_at\n1,a,2024-01-01\n2,b,2024-01-02\nx,c,soon\n"));
    parsed(sheet);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    const auto rowsInView = [&] {
        auto* scroll = sheet.findChild<QScrollArea*>();
        int shown = 0;
        for (auto* picker : scroll->widget()->findChildren<QComboBox*>())
            if (picker->geometry().bottom() < scroll->viewport()->height())
                ++shown;
        return shown;
    };
    EXPECT_EQ(rowsInView(), 3);
    EXPECT_TRUE(imported(sheet).startsWith("Import failed at row"));
    QCoreApplication::processEvents();
    EXPECT_EQ(rowsInView(), 3);
    QList<QRect> lines;
    for (auto* label : sheet.findChild<QGroupBox*>()->findChildren<QLabel*>())
        lines << label->geometry();
    ASSERT_EQ(lines.size(), 3);
    for (qsizetype i = 1; i < lines.size(); ++i)
        EXPECT_FALSE(lines[i].intersects(lines[i - 1])) << i; // not painted over each other
}

// The sheet after a failed import (docs/screenshots/import-sheet-error.png).
TEST_F(ImportFixture, ErrorScreenshot) {
    const QString folder = qEnvironmentVariable("VORN_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "VORN_SCREENSHOT_DIR not set";
    ImportSheet sheet(*browse(QStringLiteral("people")));
    sheet.openFile(file("id,Name,created_at\n1,a,2024-01-01\n2,b,2024-01-02\nx,c,soon\n"));
    parsed(sheet);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    imported(sheet);
    QTest::qWait(100);
    ASSERT_TRUE(sheet.grab().save(folder + "/import-sheet-error.png"));
}

// The sheet with a file read and mapped (docs/screenshots/import-sheet.png).
TEST_F(ImportFixture, Screenshot) {
    const QString folder = qEnvironmentVariable("VORN_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "VORN_SCREENSHOT_DIR not set";
    ImportSheet sheet(*browse(QStringLiteral("people")));
    const QString path = root.filePath(QStringLiteral("people.csv"));
    QFile::rename(file("name,id,created_at\r\nAda Lovelace,1,1843-07-01 10:00:00+00\r\n"
                       "\"Hopper, Grace\",2,1952-05-01 09:30:00+00\r\nAlan Turing,3,\r\n"),
                  path);
    sheet.openFile(path);
    parsed(sheet);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    QTest::qWait(100);
    ASSERT_TRUE(sheet.grab().save(folder + "/import-sheet.png"));
}

// libpq takes parameters as C strings: a NUL would cut the value. The row is refused by name
// and nothing is kept.
TEST_F(ImportFixture, ANulCharacterIsRefusedNamingRowAndColumn) {
    ImportSheet sheet(*browse(QStringLiteral("people")));
    sheet.openFile(file(QByteArray("id,Name\n1,a\n2,a\0b\n3,c\n", 22)));
    parsed(sheet);
    const QStringList report = imported(sheet).split(u'\n');
    ASSERT_GE(report.size(), 2) << qPrintable(report.join('\n'));
    EXPECT_EQ(report[0], "Import failed at row 2; transaction rolled back.");
    EXPECT_EQ(report[1], "ERROR: Row 2, column Name (field 2 of the file) holds a NUL character, "
                         "which PostgreSQL text cannot store.");
    EXPECT_EQ(count(QStringLiteral("people")), "0");

    // The next file, even one that cannot be read, does not show that report under it.
    sheet.openFile(file("id,Name\n1,Jos\xe9\n"));
    parsed(sheet);
    EXPECT_FALSE(sheet.hasReader());
    EXPECT_EQ(sheet.report(), std::nullopt);
    EXPECT_TRUE(sheet.findChild<QLabel*>(QStringLiteral("import-report"))->isHidden());
}

// psql's \copy refuses a file whose quote never closes; the sheet refuses it too, before anything
// is sent, naming the line where the quote opened.
TEST_F(ImportFixture, AQuoteThatNeverClosesIsRefusedBeforeAnythingIsSent) {
    run(*admin, QStringLiteral("CREATE TABLE %1.plain (id int, name text, note text)").arg(schema));
    ASSERT_FALSE(await(ws->reloadSidebar()).has_value());
    QByteArray stray = "id,name,note\n";
    for (int i = 1; i <= 1000; ++i)
        stray += i == 10 ? QByteArray("10,O\"Brien,n10\n")
                         : QStringLiteral("%1,name %1,n%1\n").arg(i).toUtf8();
    const std::pair<QByteArray, qsizetype> cases[] = {
        {stray, 11},
        {"id,name,note\n1,a,b\n2,\"open,c\n", 3},
    };
    for (const auto& [bytes, line] : cases) {
        const QString path = file(bytes);
        QProcess psql;
        startPsql(psql, {"-c", QStringLiteral("\\copy %1.plain FROM '%2' WITH (FORMAT csv, "
                                              "HEADER true)")
                                   .arg(schema, path)});
        ASSERT_TRUE(psql.waitForFinished(60000));
        EXPECT_NE(psql.exitCode(), 0);
        EXPECT_TRUE(psql.readAllStandardError().contains("unterminated CSV quoted field"));

        ImportSheet sheet(*browse(QStringLiteral("plain")));
        sheet.openFile(path);
        parsed(sheet);
        EXPECT_FALSE(sheet.hasReader());
        EXPECT_EQ(sheet.fileProblem(),
                  QStringLiteral("The quote opened on line %1 is never closed, so the rest of the "
                                 "file would be read as one value. Close the quote on line %1 in "
                                 "the file, then choose the file again.")
                      .arg(line));
    }
    EXPECT_EQ(count(QStringLiteral("plain")), "0");
}

// A file the sheet cannot read says why, and the sheet does not stay "parsing".
TEST_F(ImportFixture, AFileThatCannotBeReadSaysWhy) {
    ImportSheet sheet(*browse(QStringLiteral("people")));
    const QString fifo = root.filePath(QStringLiteral("pipe.csv"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString large = file("id,Name\n");
    {
        QFile grow(large);
        ASSERT_TRUE(grow.resize(qint64(257) * 1024 * 1024)); // sparse: no disk used
    }
    const std::pair<QString, QString> cases[] = {
        {file("id,Name\n1,Jos\xe9\n"),
         "The file is not valid UTF-8 on line 2, at byte 14 — choose another encoding."},
        {file("id,Name\r\n1,a\r\n2,b\rc\n3,\xff\n"),
         "The file is not valid UTF-8 on line 5, at byte 23 — choose another encoding."},
        {fifo, "The file cannot be imported: it is not a regular file."},
        {large, "The file is too large to import (the limit is 256 MB)."},
        {root.filePath(QStringLiteral("missing.csv")),
         "The file cannot be read: No such file or directory."},
    };
    for (const auto& [path, problem] : cases) {
        sheet.openFile(path);
        parsed(sheet);
        EXPECT_FALSE(sheet.hasReader()) << qPrintable(path);
        EXPECT_EQ(sheet.fileProblem(), std::optional<QString>(problem)) << qPrintable(path);
    }
    // Another encoding reads it, and the sentence goes.
    sheet.openFile(file("id,Name\n1,Jos\xe9\n"));
    sheet.setEncoding(ImportEncoding::latin1);
    parsed(sheet);
    EXPECT_TRUE(sheet.hasReader());
    EXPECT_EQ(sheet.fileProblem(), std::nullopt);
}

// A row waiting on a lock that is never let go: Stop cancels it, so the run ends while the lock
// is still held.
TEST_F(ImportFixture, StopCancelsARowThatWaits) {
    run(*admin, QStringLiteral("BEGIN"));
    run(*admin, QStringLiteral("INSERT INTO %1.people (id) VALUES (3)").arg(schema));
    ImportSheet sheet(*browse(QStringLiteral("people")));
    sheet.openFile(file("id,Name\n1,a\n2,b\n3,c\n4,d\n"));
    parsed(sheet);
    sheet.runImport();
    ASSERT_TRUE(waitUntil([&] {
        return firstText(run(*admin, QStringLiteral("SELECT count(*) FROM pg_locks WHERE NOT "
                                                    "granted"))) != "0";
    }));
    sheet.stop();
    ASSERT_TRUE(waitUntil([&] { return !sheet.isImporting(); }));
    EXPECT_EQ(sheet.report(), "Import stopped; nothing was imported.");
    run(*admin, QStringLiteral("ROLLBACK"));
    EXPECT_EQ(count(QStringLiteral("people")), "0");
}

// A file 20,001 fields wide: each picker offers a bounded list (with the field matched by name),
// so the mapping is built at once, and the import still reads the far field.
TEST_F(ImportFixture, AVeryWideFileGivesBoundedPickers) {
    QByteArray header = "skip0,Name";
    QByteArray row = "x,wide";
    for (int i = 2; i < 20000; ++i) {
        header += ",f" + QByteArray::number(i);
        row += ",v";
    }
    header += ",id\n";
    row += ",7\n";
    ImportSheet sheet(*browse(QStringLiteral("people")));
    sheet.openFile(file(header + row));
    parsed(sheet);
    ASSERT_TRUE(sheet.hasReader());
    EXPECT_EQ(sheet.mapping().value(QStringLiteral("id")), std::optional<int>(20000));
    auto* picker = sheet.findChild<QComboBox*>(QStringLiteral("import-mapping-id"));
    ASSERT_TRUE(picker);
    EXPECT_LE(picker->count(), 503);
    EXPECT_EQ(picker->currentData().toInt(), 20000);
    EXPECT_EQ(imported(sheet), "Imported 1 rows.");
    EXPECT_EQ(
        firstText(
            run(*admin, QStringLiteral("SELECT \"Name\" FROM %1.people WHERE id = 7").arg(schema))),
        "wide");
}

// A file of one very long row: its preview is read with the file, off the GUI thread. Redrawing
// the sheet (each change of the mapping) must not read the row again: ten redraws take less than
// three readings of it did.
TEST_F(ImportFixture, AVeryLongRowIsNotReadAgainOnEveryRedraw) {
    QByteArray csv = "id,Name\n1,";
    csv += QByteArray(40 * 1024 * 1024, 'x');
    csv += "\n";
    ImportSheet sheet(*browse(QStringLiteral("people")));
    sheet.openFile(file(csv));
    csv.clear();
    parsed(sheet);
    ASSERT_TRUE(sheet.hasReader());
    const QStringList preview = ImportSheet::previewLines(*sheet.reader());
    ASSERT_EQ(preview.size(), 1);
    EXPECT_EQ(preview[0], "1 | " + QString(200, u'x'));

    QElapsedTimer reading;
    reading.start();
    EXPECT_EQ(sheet.reader()->rows().at(0).size(), 2);
    const qint64 readMs = std::max<qint64>(reading.elapsed(), 1);
    QElapsedTimer redraws;
    redraws.start();
    for (int i = 0; i < 10; ++i)
        sheet.setMapping(QStringLiteral("Name"), i % 2 ? std::nullopt : std::optional<int>(1));
    EXPECT_LT(redraws.elapsed(), 3 * readMs) << "one reading of the row took " << readMs << " ms";
}
