#include "ImportFixture.h"

#include "app/widgets/ExportSheet.h"
#include "support/DelayingProxy.h"
#include "support/PeakMemory.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStringEncoder>

#include <csignal>
#include <sys/stat.h>

using namespace vorn;
using namespace vorn::test;

TEST_F(ImportFixture, MapsByNameGuessesTheHeaderAndImportsEveryRow) {
    CSVImportModel model(*browse(QStringLiteral("people")));
    QByteArray csv = "NAME,id,twice\r\n";
    for (int i = 1; i <= 250; ++i)
        csv += QStringLiteral("person %1,%1,0\r\n").arg(i).toUtf8();
    model.openFile(file(csv));
    parsed(model);
    ASSERT_TRUE(model.hasReader());
    EXPECT_TRUE(model.hasHeader());
    EXPECT_EQ(model.reader()->rows().size(), 250);
    // Case-insensitive names; the generated column takes no part; created_at keeps its default.
    EXPECT_EQ(model.mapping().value(QStringLiteral("id")), std::optional<int>(1));
    EXPECT_EQ(model.mapping().value(QStringLiteral("Name")), std::optional<int>(0));
    EXPECT_EQ(model.mapping().value(QStringLiteral("created_at")), std::nullopt);
    EXPECT_FALSE(model.mapping().contains(QStringLiteral("twice")));
    EXPECT_EQ(model.preview().first(), "person 1 | 1 | 0");

    EXPECT_EQ(imported(model), "Imported 250 rows.");
    EXPECT_EQ(count(QStringLiteral("people")), "250");
    EXPECT_EQ(firstText(run(*admin, QStringLiteral("SELECT count(*) FROM %1.people WHERE "
                                                   "created_at IS NOT NULL AND twice = id * 2")
                                        .arg(schema))),
              "250");

    // A file of numbers has no header line.
    model.openFile(file("1,2\n3,4\n"));
    parsed(model);
    EXPECT_FALSE(model.hasHeader());
    EXPECT_EQ(model.reader()->header(), (QStringList{"column1", "column2"}));
}

TEST_F(ImportFixture, AFailedRowKeepsNothingAndSaysWhere) {
    CSVImportModel model(*browse(QStringLiteral("people")));
    model.openFile(file("id,Name\n1,a\n2,b\nx,c\n4,d\n"));
    parsed(model);
    const QStringList report = imported(model).split(u'\n');
    ASSERT_GE(report.size(), 2);
    EXPECT_EQ(report[0], "Import failed at row 3, line 4, column id: \"x\"; transaction rolled "
                         "back.");
    EXPECT_TRUE(report[1].startsWith("ERROR:")) << qPrintable(report.join('\n'));
    EXPECT_EQ(count(QStringLiteral("people")), "0");
    EXPECT_EQ(ws->transactionState(), TransactionState::idle);
}

namespace {

// What COPY's error context names: the line, and for a value its column's type refuses, the
// column and the value.
struct CopyPlace {
    qsizetype line = 0;
    QString column;
    QString value;
};

// COPY's context line ("COPY t, line 4, column id: "x"") in psql's error output; a value's line
// ends are written as the import's reports write them, one mark each.
std::optional<CopyPlace> copyPlace(const QString& errors) {
    static const QRegularExpression context(
        QStringLiteral(R"(CONTEXT:\s+COPY [^,]+, line (\d+)(?:, column ([^:]+): \"(.*)\")?)"),
        QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = context.match(errors.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    QString value = match.captured(3);
    value.replace(QStringLiteral("\r\n"), QStringLiteral("\u21B5")).replace(u'\n', u'\u21B5');
    return CopyPlace{match.captured(1).toLongLong(), match.captured(2), value};
}

} // namespace

// A failed row is named as psql's \copy names it: the line it ends on (quoted line ends before it
// and inside it count), and for a value its column's type does not take (a conversion, a length,
// a bad date), the column and the value; a key that is already there names no column. The row's
// first line is named too, where it spans several.
TEST_F(ImportFixture, AFailureNamesItsLineColumnAndValueAsCopyDoes) {
    createTable(QStringLiteral("typed (id int PRIMARY KEY, code varchar(3), day date)"));
    createTable(QStringLiteral("copied (id int PRIMARY KEY, code varchar(3), day date)"));
    struct Case {
        const char* name;
        QByteArray csv;
        QString place; // as the report names it
    };
    const Case cases[] = {
        {"not an integer after a quoted line end",
         "id,code,day\n1,\"a\nb\",2024-01-01\nx,c,2024-01-02\n", "row 2, line 4, column id: \"x\""},
        {"too long, on two lines", "id,code,day\n1,ab,2024-01-01\n2,\"ab\ncd\",2024-01-02\n",
         "row 2, lines 3–4, column code: \"ab\u21B5cd\""},
        {"not a date, CR LF line ends",
         "id,code,day\r\n1,\"\r\n\",2024-01-01\r\n2,ok,2024-13-45\r\n",
         "row 2, line 4, column day: \"2024-13-45\""},
        {"a key already there", "id,code,day\n1,a,2024-01-01\n1,b,2024-01-02\n", "row 2, line 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = file(c.csv);
        const std::optional<CopyPlace> copy =
            copyPlace(psqlCopy(QStringLiteral("copied"), path).errors);
        ASSERT_TRUE(copy);

        CSVImportModel model(*browse(QStringLiteral("typed")));
        model.openFile(path);
        parsed(model);
        const QStringList report = imported(model).split(u'\n');
        EXPECT_EQ(report[0],
                  QStringLiteral("Import failed at %1; transaction rolled back.").arg(c.place));
        // COPY names the line the row ends on.
        EXPECT_TRUE(c.place.contains(
            QRegularExpression(QStringLiteral("lines? (\\d+–)?%1(,|$)").arg(copy->line))))
            << copy->line;
        if (copy->column.isEmpty())
            EXPECT_FALSE(c.place.contains(QStringLiteral("column")));
        else
            EXPECT_TRUE(c.place.endsWith(
                QStringLiteral(", column %1: \"%2\"").arg(copy->column, copy->value)));
        EXPECT_EQ(count(QStringLiteral("typed")), "0");
    }
    EXPECT_EQ(count(QStringLiteral("copied")), "0");

    // Inside the user's transaction the look at the values leaves it as it was.
    CSVImportModel model(*browse(QStringLiteral("typed")));
    model.openFile(file(cases[0].csv));
    parsed(model);
    expectFailureKeepsTheUsersTransaction(
        model,
        "Import failed at row 2, line 4, column id: \"x\"; the import's savepoint was rolled "
        "back; your transaction is still open.",
        QStringLiteral("typed"), QStringLiteral("INSERT INTO %1.typed (id) VALUES (9)"));
}

// A row's value is looked for alone, the row's other columns left empty; one of those may then
// fail on its own (a domain that allows no NULL) before the value is reached. The look goes past
// such errors to the value that fails as the import did, and names it as COPY does.
TEST_F(ImportFixture, AFailureNamesItsValuePastOtherColumnsErrors) {
    run(*admin, QStringLiteral("CREATE DOMAIN %1.counted AS int NOT NULL").arg(schema));
    for (const char* table : {"counts", "copied"})
        createTable(
            QStringLiteral("%1 (code varchar(3), n %2.counted, id int)").arg(table, schema));
    const QString path = file("code,n,id\nab,1,1\nab,2,x\n");
    const std::optional<CopyPlace> copy =
        copyPlace(psqlCopy(QStringLiteral("copied"), path).errors);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->line, 3);
    EXPECT_EQ(copy->column, "id");
    EXPECT_EQ(copy->value, "x");

    CSVImportModel model(*browse(QStringLiteral("counts")));
    model.openFile(path);
    parsed(model);
    const QStringList report = imported(model).split(u'\n');
    ASSERT_GE(report.size(), 2);
    EXPECT_EQ(report[0], "Import failed at row 2, line 3, column id: \"x\"; transaction rolled "
                         "back.");
    EXPECT_TRUE(report[1].contains("invalid input syntax for type integer"))
        << qPrintable(report.join(u'|'));
    EXPECT_EQ(count(QStringLiteral("counts")), "0");

    // Inside the user's transaction, the savepoints of the look leave it as it was.
    expectFailureKeepsTheUsersTransaction(
        model,
        "Import failed at row 2, line 3, column id: \"x\"; the import's savepoint was rolled "
        "back; your transaction is still open.",
        QStringLiteral("counts"), QStringLiteral("INSERT INTO %1.counts VALUES ('a', 1, 1)"));
}

TEST_F(ImportFixture, EncodingsAndSwallowedRows) {
    CSVImportModel people(*browse(QStringLiteral("people")));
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
    CSVImportModel swallowed(*browse(QStringLiteral("swallowed")));
    swallowed.openFile(file("id,name\n1,a\n2,b\n"));
    parsed(swallowed);
    EXPECT_EQ(imported(swallowed), "Imported 0 rows.");
}

TEST_F(ImportFixture, InsideTheUsersTransactionNothingIsCommittedForThem) {
    CSVImportModel model(*browse(QStringLiteral("people")));
    model.openFile(file("id,Name\n1,a\n2,b\n"));
    parsed(model);
    ws->runTransactionCommand(QStringLiteral("BEGIN"));
    ASSERT_TRUE(
        waitUntil([&] { return ws->transactionState() == TransactionState::inTransaction; }));
    EXPECT_EQ(imported(model), "Imported 2 rows.");
    EXPECT_EQ(ws->transactionState(), TransactionState::inTransaction); // still the user's
    EXPECT_EQ(count(QStringLiteral("people")), "0");                    // not committed yet
    ws->runTransactionCommand(QStringLiteral("COMMIT"));
    ASSERT_TRUE(waitUntil([&] { return ws->transactionState() == TransactionState::idle; }));
    EXPECT_EQ(count(QStringLiteral("people")), "2");
}

// Stop pressed at many points of a pipelined import, on loopback and over a link of 1 ms each
// way (where the server has often answered every row in flight before the cancel reaches it):
// every time psql finds the table empty and the report says that the import stopped.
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
            CSVImportModel model(*browse(QStringLiteral("plain"), through));
            model.openFile(path);
            parsed(model);
            model.runImport();
            ASSERT_TRUE(waitUntil([&] { return progressRows(model) >= after; }, 60000));
            ASSERT_TRUE(model.stop()) << "the import ended before Stop";
            ASSERT_TRUE(waitUntil([&] { return !model.isImporting(); }, 60000));
            EXPECT_EQ(model.report(), "Import stopped; nothing was imported.");
            EXPECT_EQ(model.reportOutcome(), ImportReport::Outcome::stopped);
            EXPECT_EQ(psqlCount(QStringLiteral("plain")), "0");
        }
    }
    await(relayed->disconnect()); // before the relay goes
}

// A server process that cannot run (stopped with SIGSTOP) cannot take the cancel either: a few
// seconds after Stop the connection is closed and the model says so; the server rolls the import
// back once the process runs again and finds its client gone.
TEST_F(ImportFixture, StopClosesTheConnectionOfAServerThatHangs) {
    CSVImportModel model(*browse(QStringLiteral("slow")));
    QByteArray csv = "id,name\n";
    for (int i = 1; i <= 400; ++i)
        csv += QStringLiteral("%1,n\n").arg(i).toUtf8();
    model.openFile(file(csv));
    parsed(model);
    const pid_t pid = pid_t(ws->session()->backendPID().value_or(0));
    ASSERT_GT(pid, 0);
    model.runImport();
    ASSERT_TRUE(waitUntil([&] { return progressRows(model) >= 100; }, 30000));
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    const auto resume = qScopeGuard([pid] { ::kill(pid, SIGCONT); });
    ASSERT_TRUE(model.stop());
    ASSERT_TRUE(waitUntil([&] { return !model.isImporting(); }, 30000));
    EXPECT_EQ(model.report(), "Import stopped; nothing was imported.\nThe server did not answer "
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
    CSVImportModel deferred(*browse(QStringLiteral("deferred")));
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

    CSVImportModel people(*browse(QStringLiteral("people")));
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
    EXPECT_EQ(nested[0], "Import failed at row 3, line 4, column id: \"x\"; the import's savepoint "
                         "was rolled back; your transaction is still open.");
    EXPECT_EQ(ws->transactionState(), TransactionState::inTransaction);
    ws->runTransactionCommand(QStringLiteral("COMMIT"));
    ASSERT_TRUE(waitUntil([&] { return ws->transactionState() == TransactionState::idle; }));
    EXPECT_EQ(firstText(run(*admin, QStringLiteral("SELECT string_agg(id::text, ',') FROM "
                                                   "%1.people")
                                        .arg(schema))),
              "9"); // the user's row, none of the import's
}

// RELEASE SAVEPOINT checks no deferred constraint: inside the user's transaction the import
// succeeds and the user's COMMIT fails, as with psql's \copy inside a transaction. The report
// says so for a table whose constraints can be deferred, and only there.
TEST_F(ImportFixture, InsideTheUsersTransactionDeferredConstraintsWaitForItsCommit) {
    createTable(QStringLiteral("deferred (id int UNIQUE DEFERRABLE INITIALLY DEFERRED)"));
    QByteArray csv = "id\n";
    for (int i = 1; i <= 1000; ++i)
        csv += QByteArray::number(i == 1000 ? 1 : i) + "\n";
    const QString path = file(csv);
    QProcess psql;
    startPsql(psql, {"-At", "-c", "BEGIN", "-c",
                     QStringLiteral("\\copy %1.deferred FROM '%2' WITH (FORMAT csv, HEADER true)")
                         .arg(schema, path),
                     "-c", QStringLiteral("SELECT count(*) FROM %1.deferred").arg(schema), "-c",
                     "COMMIT"});
    ASSERT_TRUE(psql.waitForFinished(60000));
    EXPECT_EQ(QString::fromUtf8(psql.readAllStandardOutput()).trimmed(), "1000");
    EXPECT_TRUE(psql.readAllStandardError().contains("duplicate key value"));

    CSVImportModel model(*browse(QStringLiteral("deferred")));
    model.openFile(path);
    parsed(model);
    ws->runTransactionCommand(QStringLiteral("BEGIN"));
    ASSERT_TRUE(
        waitUntil([&] { return ws->transactionState() == TransactionState::inTransaction; }));
    EXPECT_EQ(imported(model), "Imported 1000 rows.\nThe rows are in your open transaction: the "
                               "table's deferred constraints are checked when you commit it.");
    EXPECT_EQ(model.reportOutcome(), ImportReport::Outcome::imported);
    ws->runTransactionCommand(QStringLiteral("COMMIT"));
    ASSERT_TRUE(waitUntil([&] { return ws->transactionState() == TransactionState::idle; }));
    EXPECT_EQ(count(QStringLiteral("deferred")), "0");

    // Outside a transaction of the user's, the import's own COMMIT checks them.
    CSVImportModel own(*browse(QStringLiteral("deferred")));
    own.openFile(path);
    parsed(own);
    EXPECT_TRUE(imported(own).startsWith("Import failed at COMMIT; every row was rolled back."));
}

// A quoted field is text even when it reads like the NULL token, as psql's \copy reads it. So
// the program's own CSV export, which quotes a text equal to the token, comes back as it was.
TEST_F(ImportFixture, AQuotedFieldIsNeverTheNullToken) {
    createTable(QStringLiteral("pair (id int, a text, b text)"));
    createTable(QStringLiteral("copied (id int, a text, b text)"));
    const QString path = file("id,a,b\n1,0,\"0\"\n2,\"0\",0\n3,\"\",\n4,x\"0\",0\n");
    const PsqlCopy copied = psqlCopy(QStringLiteral("copied"), path, QStringLiteral(", NULL '0'"));
    ASSERT_EQ(copied.exitCode, 0) << qPrintable(copied.errors);

    CSVImportModel pair(*browse(QStringLiteral("pair")));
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

// psql's \copy refuses a file whose quote never closes; the model refuses it too, before anything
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
        const PsqlCopy copied = psqlCopy(QStringLiteral("plain"), path);
        EXPECT_NE(copied.exitCode, 0);
        EXPECT_TRUE(copied.errors.contains("unterminated CSV quoted field"));

        CSVImportModel model(*browse(QStringLiteral("plain")));
        model.openFile(path);
        parsed(model);
        EXPECT_FALSE(model.hasReader());
        EXPECT_EQ(model.fileProblem(),
                  QStringLiteral("The quote opened on line %1 is never closed, so the rest of the "
                                 "file would be read as one value. Close the quote on line %1 in "
                                 "the file, then choose the file again.")
                      .arg(line));
    }
    EXPECT_EQ(count(QStringLiteral("plain")), "0");
}

// A file of one long line is ready after bounded work: its preview reads only the start of the
// row, and a line of more fields than an import reads is refused with the reason instead of being
// kept name by name (ten million names took a gigabyte and many seconds).
TEST_F(ImportFixture, AFileOfOneLongLineIsReadInBoundedWork) {
    CSVImportModel model(*browse(QStringLiteral("people")));
    const QString wide = file(QByteArray("a,").repeated(10000000) + "a\n");
    const qint64 before = peakResidentBytes();
    model.openFile(wide);
    parsed(model, 120000);
    EXPECT_LT(peakResidentBytes() - before, qint64(400) * 1024 * 1024);
    EXPECT_FALSE(model.hasReader());
    EXPECT_EQ(model.fileProblem(),
              "The first line has 10000001 fields, more than the 100000 an import reads (a table "
              "has at most 1600 columns). Check the delimiter, or choose another file.");

    model.openFile(file("id,Name\n7,\"" + QByteArray(10 * 1000 * 1000, 'x') + "\"\n"));
    parsed(model, 120000);
    ASSERT_TRUE(model.hasReader());
    EXPECT_EQ(model.preview(), QStringList{"7 | " + QString(997, u'x') + "…"});
    EXPECT_EQ(imported(model), "Imported 1 rows.");
    EXPECT_EQ(firstText(run(*admin,
                            QStringLiteral("SELECT length(\"Name\") FROM %1.people").arg(schema))),
              "10000000");
}

// A file that cannot be read says why, and the model does not stay "parsing".
TEST_F(ImportFixture, AFileThatCannotBeReadSaysWhy) {
    CSVImportModel model(*browse(QStringLiteral("people")));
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
        model.openFile(path);
        parsed(model);
        EXPECT_FALSE(model.hasReader()) << qPrintable(path);
        EXPECT_EQ(model.fileProblem(), std::optional<QString>(problem)) << qPrintable(path);
    }
    // Another encoding reads it, and the sentence goes.
    model.openFile(file("id,Name\n1,Jos\xe9\n"));
    model.setEncoding(ImportEncoding::latin1);
    parsed(model);
    EXPECT_TRUE(model.hasReader());
    EXPECT_EQ(model.fileProblem(), std::nullopt);
}

// A row waiting on a lock that is never let go: Stop cancels it, so the run ends while the lock
// is still held.
TEST_F(ImportFixture, StopCancelsARowThatWaits) {
    run(*admin, QStringLiteral("BEGIN"));
    run(*admin, QStringLiteral("INSERT INTO %1.people (id) VALUES (3)").arg(schema));
    CSVImportModel model(*browse(QStringLiteral("people")));
    model.openFile(file("id,Name\n1,a\n2,b\n3,c\n4,d\n"));
    parsed(model);
    model.runImport();
    ASSERT_TRUE(waitUntil([&] {
        return firstText(run(*admin, QStringLiteral("SELECT count(*) FROM pg_locks WHERE NOT "
                                                    "granted"))) != "0";
    }));
    model.stop();
    ASSERT_TRUE(waitUntil([&] { return !model.isImporting(); }));
    EXPECT_EQ(model.report(), "Import stopped; nothing was imported.");
    run(*admin, QStringLiteral("ROLLBACK"));
    EXPECT_EQ(count(QStringLiteral("people")), "0");
}
