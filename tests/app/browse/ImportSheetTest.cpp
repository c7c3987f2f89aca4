#include "app/browse/ImportSheet.h"

#include "ImportFixture.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

using namespace vorn;
using namespace vorn::test;

// Return imports a chosen file once. After its rows are in, the button says "Import Again" and
// is no longer the default: Return (also on the button) imports nothing, and only a click on it
// imports the file again; each run keeps its report. A newly chosen file imports on Return.
TEST_F(ImportFixture, ReturnAfterAFinishedImportDoesNotImportAgain) {
    createTable(QStringLiteral("orders (id int, item text)"));
    ImportSheet sheet(*browse(QStringLiteral("orders")));
    sheet.model().openFile(file("id,item\n1,a\n2,b\n3,c\n"));
    parsed(sheet.model());
    sheet.show();
    sheet.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    auto* button = sheet.findChild<QPushButton*>(QStringLiteral("import-run"));
    const auto pressReturn = [&] {
        QWidget* focused = QApplication::focusWidget();
        QTest::keyClick(focused ? focused : &sheet, Qt::Key_Return);
    };
    const auto finished = [&] {
        EXPECT_TRUE(waitUntil([&] { return !sheet.model().isImporting(); }, 30000));
        QCoreApplication::processEvents();
    };

    EXPECT_EQ(button->text(), "Import");
    pressReturn();
    finished();
    EXPECT_EQ(sheet.model().report(), "Imported 3 rows.");
    EXPECT_EQ(psqlCount(QStringLiteral("orders")), "3");
    EXPECT_EQ(button->text(), "Import Again");
    EXPECT_FALSE(button->isDefault());
    EXPECT_TRUE(button->isEnabled());

    pressReturn();
    button->setFocus();
    pressReturn();
    QTest::keyClick(&sheet, Qt::Key_Enter);
    QTest::qWait(200);
    finished();
    EXPECT_EQ(psqlCount(QStringLiteral("orders")), "3");
    EXPECT_EQ(sheet.model().reports().size(), 1);
    EXPECT_EQ(sheet.model().report(), "Imported 3 rows.");

    button->click();
    finished();
    EXPECT_EQ(psqlCount(QStringLiteral("orders")), "6");
    const QString shown = sheet.findChild<QLabel*>(QStringLiteral("import-report"))->text();
    EXPECT_TRUE(shown.contains("Run 1: Imported 3 rows.")) << qPrintable(shown);
    EXPECT_TRUE(shown.contains("Run 2: Imported 3 rows.")) << qPrintable(shown);

    sheet.model().openFile(file("id,item\n4,d\n"));
    parsed(sheet.model());
    QCoreApplication::processEvents();
    EXPECT_EQ(button->text(), "Import");
    EXPECT_TRUE(button->isDefault());
    pressReturn();
    finished();
    EXPECT_EQ(sheet.model().report(), "Imported 1 rows.");
    EXPECT_EQ(psqlCount(QStringLiteral("orders")), "7");
}

// The sheet keeps its size, and its buttons their places, whatever it comes to show: a file with
// a long name, a wide file, a failed run's long report, a file that cannot be read. A value with
// a line end stays on its one preview line, the line end shown as a mark.
TEST_F(ImportFixture, TheSheetKeepsItsSizeAndItsButtonsInPlace) {
    ImportSheet sheet(*browse(QStringLiteral("people")));
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    QTest::qWait(50);
    const QSize size = sheet.size();
    const auto place = [&](const char* name) {
        return sheet.findChild<QPushButton*>(name)->geometry();
    };
    const QRect close = place("import-close");
    const QRect run = place("import-run");
    const auto unchanged = [&](const char* step) {
        QTest::qWait(50);
        EXPECT_EQ(sheet.size(), size) << step;
        EXPECT_EQ(place("import-close"), close) << step;
        EXPECT_EQ(place("import-run"), run) << step;
    };

    const QString longName =
        root.filePath(QStringLiteral("a-file-whose-name-goes-on-and-on-").repeated(4) + ".csv");
    QFile::rename(file("id,Name\n1,\"two\nlines\"\n2,\"three\r\nlines\rhere\"\n"), longName);
    sheet.model().openFile(longName);
    parsed(sheet.model());
    unchanged("a long file name");
    EXPECT_EQ(sheet.model().preview(),
              (QStringList{"1 | two\u21B5lines", "2 | three\u21B5lines\u21B5here"}));
    int shownLines = 0;
    for (auto* line : sheet.findChild<QGroupBox*>()->findChildren<QLabel*>())
        shownLines += line->isVisible() && !line->text().isEmpty();
    EXPECT_EQ(shownLines, 2);

    QByteArray wide = "id,Name";
    QByteArray values = "1,x";
    for (int i = 0; i < 300; ++i) {
        wide += ",field " + QByteArray::number(i) + QByteArray(80, 'w');
        values += "," + QByteArray(200, 'v');
    }
    sheet.model().openFile(file(wide + "\n" + values + "\n"));
    parsed(sheet.model());
    unchanged("a wide file");

    sheet.model().openFile(file("id,Name\n1,a\n1,b\n"));
    parsed(sheet.model());
    EXPECT_TRUE(imported(sheet.model()).startsWith("Import failed at row 2"));
    unchanged("a failed run");
    sheet.model().setMapping(QStringLiteral("id"), std::nullopt);
    sheet.model().setMapping(QStringLiteral("id"), 0);
    EXPECT_TRUE(imported(sheet.model()).startsWith("Import failed at row 2"));
    unchanged("two failed runs");

    sheet.model().openFile(file("id,Name\n1,Jos\xe9\n"));
    parsed(sheet.model());
    unchanged("a file that cannot be read");
}

// A failed import's report shows in the sheet; the mapping and the preview keep their room.
TEST_F(ImportFixture, AnErrorReportSqueezesNothing) {
    ImportSheet sheet(*browse(QStringLiteral("people")));
    sheet.model().openFile(file("id,Name,created_at\n1,a,2024-01-01\n2,b,2024-01-02\nx,c,soon\n"));
    parsed(sheet.model());
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    const auto rowsInView = [&] {
        auto* scroll = sheet.findChild<QScrollArea*>(QStringLiteral("import-mapping"));
        int shown = 0;
        for (auto* picker : scroll->widget()->findChildren<QComboBox*>())
            if (picker->geometry().bottom() < scroll->viewport()->height())
                ++shown;
        return shown;
    };
    EXPECT_EQ(rowsInView(), 3);
    EXPECT_TRUE(imported(sheet.model()).startsWith("Import failed at row"));
    QCoreApplication::processEvents();
    EXPECT_EQ(rowsInView(), 3);
    QList<QRect> lines;
    for (auto* label : sheet.findChild<QGroupBox*>()->findChildren<QLabel*>())
        lines << label->geometry();
    ASSERT_EQ(lines.size(), 3);
    for (qsizetype i = 1; i < lines.size(); ++i)
        EXPECT_FALSE(lines[i].intersects(lines[i - 1])) << i; // not painted over each other
}

// The sheet after a failed import, a value with a line end in its preview
// (docs/screenshots/import-sheet-error.png).
TEST_F(ImportFixture, ErrorScreenshot) {
    const QString folder = qEnvironmentVariable("VORN_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "VORN_SCREENSHOT_DIR not set";
    ImportSheet sheet(*browse(QStringLiteral("people")));
    const QString path = root.filePath(QStringLiteral("people.csv"));
    QFile::rename(file("id,Name,created_at\n1,\"Ada\nLovelace\",2024-01-01\n2,b,2024-01-02\n"
                       "x,c,2024-01-03\n"),
                  path);
    sheet.model().openFile(path);
    parsed(sheet.model());
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    imported(sheet.model());
    QTest::qWait(100);
    ASSERT_TRUE(sheet.grab().save(folder + "/import-sheet-error.png"));
}

// The sheet after an import and a second run of the same file, which the button's label asked
// for (docs/screenshots/import-sheet-again.png).
TEST_F(ImportFixture, AgainScreenshot) {
    const QString folder = qEnvironmentVariable("VORN_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "VORN_SCREENSHOT_DIR not set";
    ImportSheet sheet(*browse(QStringLiteral("people")));
    const QString path = root.filePath(QStringLiteral("people.csv"));
    QFile::rename(file("id,Name\n1,Ada Lovelace\n2,Grace Hopper\n3,Alan Turing\n"), path);
    sheet.model().openFile(path);
    parsed(sheet.model());
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    imported(sheet.model());
    imported(sheet.model());
    QTest::qWait(100);
    ASSERT_TRUE(sheet.grab().save(folder + "/import-sheet-again.png"));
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
    sheet.model().openFile(path);
    parsed(sheet.model());
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    QTest::qWait(100);
    ASSERT_TRUE(sheet.grab().save(folder + "/import-sheet.png"));
}

// libpq takes parameters as C strings: a NUL would cut the value. The row is refused by name
// and nothing is kept.
TEST_F(ImportFixture, ANulCharacterIsRefusedNamingRowAndColumn) {
    ImportSheet sheet(*browse(QStringLiteral("people")));
    sheet.model().openFile(file(QByteArray("id,Name\n1,a\n2,a\0b\n3,c\n", 22)));
    parsed(sheet.model());
    const QStringList report = imported(sheet.model()).split(u'\n');
    ASSERT_GE(report.size(), 2) << qPrintable(report.join('\n'));
    EXPECT_EQ(report[0], "Import failed at row 2, line 3, column Name; transaction rolled back.");
    EXPECT_EQ(report[1], "ERROR: Row 2, column Name (field 2 of the file) holds a NUL character, "
                         "which PostgreSQL text cannot store.");
    EXPECT_EQ(count(QStringLiteral("people")), "0");

    // The next file, even one that cannot be read, does not show that report under it.
    sheet.model().openFile(file("id,Name\n1,Jos\xe9\n"));
    parsed(sheet.model());
    EXPECT_FALSE(sheet.model().hasReader());
    EXPECT_EQ(sheet.model().report(), std::nullopt);
    EXPECT_TRUE(sheet.findChild<QLabel*>(QStringLiteral("import-report"))->isHidden());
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
    sheet.model().openFile(file(header + row));
    parsed(sheet.model());
    ASSERT_TRUE(sheet.model().hasReader());
    EXPECT_EQ(sheet.model().mapping().value(QStringLiteral("id")), std::optional<int>(20000));
    auto* picker = sheet.findChild<QComboBox*>(QStringLiteral("import-mapping-id"));
    ASSERT_TRUE(picker);
    EXPECT_LE(picker->count(), 503);
    EXPECT_EQ(picker->currentData().toInt(), 20000);
    EXPECT_EQ(imported(sheet.model()), "Imported 1 rows.");
    EXPECT_EQ(
        firstText(
            run(*admin, QStringLiteral("SELECT \"Name\" FROM %1.people WHERE id = 7").arg(schema))),
        "wide");
}

// A file of one very long row: its preview is read once, with the file, off the GUI thread.
// Redrawing the sheet (each change of the mapping) shows the model's stored lines: the preview
// is neither read again nor rebuilt.
TEST_F(ImportFixture, AVeryLongRowIsNotReadAgainOnEveryRedraw) {
    QByteArray csv = "id,Name\n1,";
    csv += QByteArray(8 * 1024 * 1024, 'x');
    csv += "\n";
    ImportSheet sheet(*browse(QStringLiteral("people")));
    CSVImportModel& model = sheet.model();
    model.openFile(file(csv));
    csv.clear();
    // Opening returned before the file was read: the reading is another thread's.
    EXPECT_TRUE(model.isParsing());
    EXPECT_TRUE(model.preview().isEmpty());
    parsed(model, 120000); // nothing here is timed: a loaded machine may take its while
    ASSERT_TRUE(model.hasReader());
    EXPECT_EQ(model.reader()->rows().at(0).size(), 2);
    ASSERT_EQ(model.preview().size(), 1);
    // The line reads the row's first thousand characters, not the row.
    EXPECT_EQ(model.preview()[0], "1 | " + QString(998, u'x') + "…");

    auto* box = sheet.findChild<QGroupBox*>();
    const QList<QLabel*> shown = box->findChildren<QLabel*>();
    ASSERT_EQ(shown.size(), 3);
    EXPECT_TRUE(shown[0]->text().startsWith("1 | xxx")) << qPrintable(shown[0]->text());
    EXPECT_FALSE(shown[1]->isVisibleTo(box));
    const QString* stored = model.preview().constData();
    for (int i = 0; i < 10; ++i)
        model.setMapping(QStringLiteral("Name"), i % 2 ? std::nullopt : std::optional<int>(1));
    EXPECT_EQ(model.preview().constData(), stored); // the very lines read with the file
    EXPECT_EQ(box->findChildren<QLabel*>(), shown); // not rebuilt from the reader
}
