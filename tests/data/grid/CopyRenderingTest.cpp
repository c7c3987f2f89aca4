/*
 * Tests the two ways result rows leave the grid. CopyRendering renders whole selections as TSV,
 * CSV, pretty-printed JSON, INSERT statements or an optional UPDATE script. ExportWriter streams a
 * file through a chunk callback: begin, then appendRow for each row, then end. The tests pin down
 * how NULL, empty text, quotes, line breaks, backslashes, bytea, floats, decimals and JSON cells
 * come out in each form. They also check that the byte-level writer paths produce the UTF-8 of the
 * text paths, and that inserts into a relation leave out the columns the server fills.
 */
#include "data/grid/CopyRendering.h"
#include "data/grid/ExportWriter.h"

#include "support/TestPrinting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vorn;

namespace {

// Columns carry only a name, with kind unknown, so every rendering below depends only on each
// PGValue's own case.
QList<ResultColumn> cols(const QStringList& names) {
    QList<ResultColumn> out;
    for (const QString& n : names)
        out.append(ResultColumn{n, 0, {}, PGTypeKind::unknown});
    return out;
}

// The table name is passed already quoted; the renderers place it in statements verbatim.
const QString kTable = QStringLiteral("\"public\".\"t\"");

// One row touching every awkward case: NULL, empty text, quotes, TAB, CR LF, backslash, bytea.
QList<ResultColumn> mixedColumns() {
    return cols({"id", "name", "note", "blob", "empty", "nothing"});
}
// The bytea holds bytes 0x0a and 0xff, which every form below writes in hex as \x0aff.
QList<ResultRow> mixedRows() {
    return {ResultRow{{PGValue::integer(7), PGValue::string("O'Brien \"Bob\""),
                       PGValue::string("a\tb\r\nc\\d"), PGValue::bytea(QByteArray("\x0a\xff", 2)),
                       PGValue::string(""), PGValue::null()}}};
}

} // namespace

TEST(CopyRendering, TextFormsOfMixedRow) {
    // TSV escapes tab, CR, LF and backslash with a backslash and writes NULL as the word NULL. CSV
    // quotes any field that holds a quote, a line break or nothing at all, so empty text becomes
    // "" and NULL an unquoted empty field. SQL doubles single quotes but leaves backslashes alone.
    EXPECT_EQ(CopyRendering::tsv(mixedColumns(), mixedRows(), true),
              "id\tname\tnote\tblob\tempty\tnothing\n"
              "7\tO'Brien \"Bob\"\ta\\tb\\r\\nc\\\\d\t\\\\x0aff\t\tNULL\n");
    EXPECT_EQ(CopyRendering::csv(mixedColumns(), mixedRows(), true),
              "id,name,note,blob,empty,nothing\r\n"
              "7,\"O'Brien \"\"Bob\"\"\",\"a\tb\r\nc\\d\",\\x0aff,\"\",\r\n");
    EXPECT_EQ(CopyRendering::sqlInsert(kTable, mixedColumns(), mixedRows()),
              "INSERT INTO \"public\".\"t\" (\"id\", \"name\", \"note\", \"blob\", \"empty\", "
              "\"nothing\") VALUES (7, 'O''Brien \"Bob\"', 'a\tb\r\nc\\d', '\\x0aff', '', NULL);");
    // Key columns go into WHERE and every other column into SET, in column order.
    EXPECT_EQ(*CopyRendering::sqlUpdate(kTable, mixedColumns(), mixedRows(), {"id"}),
              "UPDATE \"public\".\"t\" SET \"name\" = 'O''Brien \"Bob\"', \"note\" = "
              "'a\tb\r\nc\\d', \"blob\" = '\\x0aff', \"empty\" = '', \"nothing\" = NULL WHERE "
              "\"id\" = 7;");
}

TEST(CopyRendering, TsvHeaderIsRawAndNullMatchesTheWordNull) {
    const auto columns = cols({"a\tb", "c"});
    // The header is written without escaping even when a name holds a tab. NULL and the text
    // "NULL" both become NULL, so TSV cannot tell them apart.
    const QList<ResultRow> rows{{{PGValue::null(), PGValue::string("NULL")}}};
    EXPECT_EQ(CopyRendering::tsv(columns, rows, true), "a\tb\tc\nNULL\tNULL\n");
    // With the header off and no rows nothing is written; with the header on and no columns, only
    // the line feed is left.
    EXPECT_EQ(CopyRendering::tsv(columns, {}, false), "");
    EXPECT_EQ(CopyRendering::tsv({}, {}, true), "\n");
}

TEST(CopyRendering, CsvNullAndEmptyStayApart) {
    const QList<ResultRow> rows{{{PGValue::null(), PGValue::string("")}},
                                {{PGValue::string(" lead"), PGValue::string("x,y")}}};
    // A leading blank does not force quotes but a comma does, and header names follow the same
    // quoting rule.
    EXPECT_EQ(CopyRendering::csv(cols({"a", "b"}), rows, false), ",\"\"\r\n lead,\"x,y\"\r\n");
    EXPECT_EQ(CopyRendering::csv(cols({"a,b", "c"}), {}, true), "\"a,b\",c\r\n");
}

TEST(CopyRendering, JsonSortsKeysAndEmbedsJsonCells) {
    const QList<ResultRow> rows{
        {{PGValue::string("x"), PGValue::json("{\"k\": [1, 2]}"), PGValue::decimal("12.50")}},
        {{PGValue::null(), PGValue::json("not json"), PGValue::floating(std::nan(""))}}};
    // Keys come out sorted whatever the column order. A JSON cell that parses is embedded as JSON
    // and one that does not becomes a string. Decimals become strings, which keeps "12.50" intact,
    // and a NaN float becomes the string "nan".
    const QString text = CopyRendering::json(cols({"z", "a", "m"}), rows);
    EXPECT_EQ(text, "[\n"
                    "    {\n"
                    "        \"a\": {\"k\": [1, 2]},\n"
                    "        \"m\": \"12.50\",\n"
                    "        \"z\": \"x\"\n"
                    "    },\n"
                    "    {\n"
                    "        \"a\": \"not json\",\n"
                    "        \"m\": \"nan\",\n"
                    "        \"z\": null\n"
                    "    }\n"
                    "]");
    EXPECT_EQ(CopyRendering::json(cols({"a"}), {}), "[\n]");
}

TEST(CopyRendering, JsonPairsToTheShorterListAndLastDuplicateWins) {
    const QList<ResultRow> rows{
        {{PGValue::integer(1), PGValue::integer(2)}},
        {{PGValue::json("3"), PGValue::boolean(true), PGValue::integer(9)}}};
    // Row one has two values for three columns, so only two pairs exist: a→1 and then a→2, the
    // last one winning, with no "b" key. In row two, a→3 is overwritten by a→true, and b→9.
    const QString text = CopyRendering::json(cols({"a", "a", "b"}), rows);
    EXPECT_EQ(QString(text).remove(' ').remove('\n'), "[{\"a\":2},{\"a\":true,\"b\":9}]");
}

TEST(CopyRendering, InsertJoinsStatementsWithoutTrailingLineFeed) {
    // Statements are joined with a line feed and have none after the last; no rows gives an empty
    // string.
    const QList<ResultRow> rows{{{PGValue::integer(1)}}, {{PGValue::integer(-2)}}};
    EXPECT_EQ(
        CopyRendering::sqlInsert("\"table\"", cols({"n"}), rows),
        "INSERT INTO \"table\" (\"n\") VALUES (1);\nINSERT INTO \"table\" (\"n\") VALUES (-2);");
    EXPECT_EQ(CopyRendering::sqlInsert("\"table\"", cols({"n"}), {}), "");
}

TEST(CopyRendering, UpdateFollowsColumnOrderAndUsesIsNullForNullKeys) {
    const auto columns = cols({"b", "v", "a"});
    const QList<ResultRow> rows{
        {{PGValue::null(), PGValue::boolean(false), PGValue::integer(3)}},
        {{PGValue::string("k"), PGValue::floating(2.5), PGValue::integer(4)}}};
    // WHERE lists keys in column order (b before a) rather than in the order the keys were given.
    // A NULL key is matched with IS NULL, since "= NULL" matches nothing.
    EXPECT_EQ(*CopyRendering::sqlUpdate("t", columns, rows, {"a", "b"}),
              "UPDATE t SET \"v\" = FALSE WHERE \"b\" IS NULL AND \"a\" = 3;\n"
              "UPDATE t SET \"v\" = 2.5 WHERE \"b\" = 'k' AND \"a\" = 4;");
}

// Never an UPDATE whose WHERE could match other rows, nor one with nothing to set.
TEST(CopyRendering, UpdateIsAbsentWhenNoSafeStatementExists) {
    const auto columns = cols({"id", "name"});
    const QList<ResultRow> rows{{{PGValue::integer(1), PGValue::string("x")}}};
    struct Case {
        const char* why;
        QList<ResultColumn> columns;
        QList<ResultRow> rows;
        QStringList keys;
    };
    // In each case sqlUpdate returns nullopt, either because no key fully identifies the row
    // inside the copied data or because no column is left to set.
    const Case cases[] = {
        {"no key columns", columns, rows, {}},
        {"key not among the copied columns", columns, rows, {"id", "tenant"}},
        {"key names are case-sensitive", columns, rows, {"ID"}},
        {"every column is a key", columns, rows, {"id", "name"}},
        {"row too short to reach the key",
         cols({"name", "id"}),
         {{{PGValue::string("x")}}},
         {"id"}},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(CopyRendering::sqlUpdate("t", c.columns, c.rows, c.keys).has_value()) << c.why;
    // With valid keys but no rows the result is an engaged empty string, which differs from the
    // nullopt above.
    EXPECT_EQ(CopyRendering::sqlUpdate("t", columns, {}, {"id"}), QString());
}

TEST(ExportWriter, SqlLiteralCases) {
    const double inf = std::numeric_limits<double>::infinity();
    // Floats use the shortest form, keeping -0 and writing 1e20 as 1e+20, and infinity is quoted.
    // Decimals stay bare only for a plain number; NaN, Infinity, a leading blank and the 401-digit
    // value are quoted. Quotes are doubled while backslashes stay single.
    const std::pair<PGValue, QString> cases[] = {
        {PGValue::null(), "NULL"},
        {PGValue::boolean(true), "TRUE"},
        {PGValue::integer(-42), "-42"},
        {PGValue::floating(3.0), "3"},
        {PGValue::floating(-0.0), "-0"},
        {PGValue::floating(2.5), "2.5"},
        {PGValue::floating(1e20), "1e+20"},
        {PGValue::floating(-inf), "'-inf'"},
        {PGValue::decimal("-12.500"), "-12.500"},
        {PGValue::decimal("NaN"), "'NaN'"},
        {PGValue::decimal("Infinity"), "'Infinity'"},
        {PGValue::decimal(" 1"), "' 1'"},
        {PGValue::decimal("1" + QString(400, '0')), "'1" + QString(400, '0') + "'"},
        {PGValue::bytea(QByteArray("\x0a\xff", 2)), "'\\x0aff'"},
        {PGValue::string("a\\b'c"), "'a\\b''c'"},
        {PGValue::json("{\"a\":\"it's\"}"), "'{\"a\":\"it''s\"}'"},
    };
    for (const auto& [value, literal] : cases)
        EXPECT_EQ(ExportWriter::sqlLiteral(value), literal) << value.displayText().toStdString();
}

TEST(ExportWriter, FilesPerFormat) {
    const auto columns = cols({"a", "b"});
    const QList<ResultRow> rows{{{PGValue::integer(1), PGValue::null()}},
                                {{PGValue::string("x\\ty"), PGValue::string("p\r\nq")}}};
    // Drives a full export: begin, appendRow for each row, end, concatenating every chunk the
    // writer hands to the callback. The options are the header flag and the NULL token.
    auto write = [&](ExportFormat format, ExportOptions options) {
        QString out;
        ExportWriter writer(format, columns, options, "\"t\"", [&](const QString& c) { out += c; });
        writer.begin();
        for (const ResultRow& row : rows)
            writer.appendRow(row);
        writer.end();
        return out;
    };
    // A CSV NULL written with an empty token is an empty field. TSV uses its token and escapes the
    // backslash and the CR LF. File JSON puts one object per line. SQL starts with
    // standard_conforming_strings on so that backslashes in literals stay literal, and it ends
    // every statement with a line feed.
    EXPECT_EQ(write(ExportFormat::csv, {true, ""}), "a,b\r\n1,\r\nx\\ty,\"p\r\nq\"\r\n");
    EXPECT_EQ(write(ExportFormat::tsv, {false, "NULL"}), "1\tNULL\nx\\\\ty\tp\\r\\nq\n");
    EXPECT_EQ(write(ExportFormat::json, {true, ""}),
              "[\n{\"a\":1,\"b\":null},\n{\"a\":\"x\\\\ty\",\"b\":\"p\\r\\nq\"}\n]\n");
    EXPECT_EQ(write(ExportFormat::sqlInsert, {true, ""}),
              "SET standard_conforming_strings = on;\n"
              "INSERT INTO \"t\" (\"a\", \"b\") VALUES (1, NULL);\n"
              "INSERT INTO \"t\" (\"a\", \"b\") VALUES ('x\\ty', 'p\r\nq');\n");

    QString empty;
    // Even with no rows, begin and end still produce a valid empty array.
    ExportWriter json(ExportFormat::json, columns, {}, "t", [&](const QString& c) { empty += c; });
    json.begin();
    json.end();
    EXPECT_EQ(empty, "[\n]\n");
    // The raw value must match exactly, including case.
    EXPECT_EQ(ExportFormats::fromRawValue("SQL INSERT"), ExportFormat::sqlInsert);
    EXPECT_FALSE(ExportFormats::fromRawValue("sql insert").has_value());
}

// The values the formats tell apart, each written alone in every format.
TEST(ExportWriter, ValueKindsPerFormat) {
    // Holds a number too large for 64 bits and a trailing zero; file JSON must keep both digit for
    // digit.
    const QString big = R"({"n": 12345678901234567890, "p": 1.10})";
    struct Case {
        PGValue value;
        QString csv, tsv, json, sql;
    };
    const QList<Case> cases{
        {PGValue::null(), "", "", "null", "NULL"},
        {PGValue::string(""), R"("")", "", R"("")", "''"},
        {PGValue::string("a\r\nb"), "\"a\r\nb\"", R"(a\r\nb)", R"("a\r\nb")", "'a\r\nb'"},
        {PGValue::string(R"(say "hi", it's)"), R"("say ""hi"", it's")", R"(say "hi", it's)",
         R"("say \"hi\", it's")", R"('say "hi", it''s')"},
        {PGValue::string(R"(\')"), R"(\')", R"(\\')", R"("\\'")", R"('\''')"},
        {PGValue::bytea(QByteArray("\x00\xff", 2)), R"(\x00ff)", R"(\\x00ff)", R"("\\x00ff")",
         R"('\x00ff')"},
        {PGValue::floating(1e20), "1e+20", "1e+20", "1e+20", "1e+20"},
        {PGValue::json(big), "\"" + QString(big).replace("\"", "\"\"") + "\"", big, big,
         "'" + big + "'"},
        {PGValue::json("1.10"), "1.10", "1.10", "1.10", "'1.10'"},
        {PGValue::json("{broken"), "{broken", "{broken", R"("{broken")", "'{broken'"},
        {PGValue::string("tab\there\x01"), "tab\there\x01",
         R"(tab\there)"
         "\x01",
         R"("tab\there\u0001")", "'tab\there\x01'"},
    };
    const auto columns = cols({"v"});
    for (const Case& c : cases) {
        auto write = [&](ExportFormat format) {
            QString out;
            // Without begin and with the header off, the output is the row alone. A JSON row
            // therefore shows its leading "\n" and no comma, because the separator comes before
            // each row: in the file above, begin writes "[", row one "\n{…}", row two ",\n{…}",
            // and end "\n]\n".
            ExportWriter writer(format, columns, {false, ""}, "t",
                                [&](const QString& chunk) { out += chunk; });
            writer.appendRow({{c.value}});
            return out;
        };
        const std::string what = c.value.displayText().toStdString();
        EXPECT_EQ(write(ExportFormat::csv), c.csv + "\r\n") << what;
        EXPECT_EQ(write(ExportFormat::tsv), c.tsv + "\n") << what;
        // A file row is one line: an embedded json value loses the blanks between its tokens.
        QString oneLine = c.json;
        // Only real JSON cells are squeezed onto one line; the other expected strings are compared
        // as written.
        if (c.value.valueCase() == PGValue::Case::json)
            oneLine.remove(QLatin1Char(' '));
        EXPECT_EQ(write(ExportFormat::json), "\n{\"v\":" + oneLine + "}") << what;
        EXPECT_EQ(write(ExportFormat::sqlInsert), "INSERT INTO t (\"v\") VALUES (" + c.sql + ");\n")
            << what;
    }
}

// A streamed export escapes rows straight into UTF-8: the bytes are the row's text chunk
// encoded, for every format, NULL token and awkward value (non-ASCII around quotes, the token
// itself, COPY's end marker, a lone surrogate).
TEST(ExportWriter, RowBytesAreTheRowTextInUtf8) {
    // Covers NULL, empty text, text equal to a token, COPY's \. end marker, non-ASCII around
    // quotes, a combining accent, a lone surrogate and every other value case.
    const QList<PGValue> values{
        PGValue::null(),
        PGValue::string(""),
        PGValue::string("NULL"),
        PGValue::string("\\."),
        PGValue::string("caf\u00e9 \"\u00fcber\", \u65e5\u672c"),
        PGValue::string("\U0001F600\"x\"\U0001F600"),
        PGValue::string("e\u0301\r\n\t\\"),
        PGValue::string(QString(QChar(0xD800)) + "a"),
        PGValue::integer(-42),
        PGValue::floating(0.1),
        PGValue::boolean(true),
        PGValue::decimal("1.10"),
        PGValue::json("{\"k\": \"\u00e9\"}"),
        PGValue::bytea(QByteArray("\x00\xff", 2)),
    };
    const auto columns = cols({"a", "b", "c"});
    // Every format is run with three tokens: empty, "NULL" and "∅". One writer gathers text
    // chunks; the other has begin and end go through a callback that encodes to UTF-8, while
    // appendRow writes each row's bytes straight into the same array.
    for (const ExportFormat format : ExportFormats::allCases) {
        for (const QString& token : {QString(), QStringLiteral("NULL"), QStringLiteral("\u2205")}) {
            QString text;
            QByteArray bytes;
            ExportWriter byText(format, columns, {true, token}, "t",
                                [&](const QString& chunk) { text += chunk; });
            ExportWriter byBytes(format, columns, {true, token}, "t",
                                 [&](const QString& chunk) { bytes += chunk.toUtf8(); });
            byText.begin();
            byBytes.begin();
            for (qsizetype i = 0; i < values.size(); ++i) {
                // Row i takes values i, i+1 and i+5, each modulo 14. Every value then appears in
                // all three columns next to different neighbours; for example, i = 13 gives values
                // 13, 0 and 4.
                const ResultRow row{
                    {values[i], values[(i + 1) % values.size()], values[(i + 5) % values.size()]}};
                byText.appendRow(row);
                byBytes.appendRow(row, bytes);
            }
            byText.end();
            byBytes.end();
            EXPECT_EQ(bytes, text.toUtf8()) << ExportFormats::rawValue(format).toStdString()
                                            << " token " << token.toStdString();
        }
    }
}

// A text given as its UTF-8 bytes is written as the same text value is.
TEST(ExportWriter, TextFieldBytesAreWrittenAsTheTextValue) {
    const QStringList texts{"",      "NULL", "\\.",        "\\..",
                            "plain", "a,b",  "say \"hi\"", "\r",
                            "\n",    "\t\\", "\u2205",     "caf\u00e9 \"\u00fcber\"",
                            " lead", "NULX"};
    for (const ExportFormat format : {ExportFormat::csv, ExportFormat::tsv}) {
        for (const QString& token : {QString(), QStringLiteral("NULL"), QStringLiteral("\u2205")}) {
            // No begin and no callback are needed here, because appendField and appendTextField
            // write into the byte array they are given. The texts include near misses such as
            // "NULX" and "\\..".
            ExportWriter writer(format, cols({"a"}), {true, token}, "t", {});
            for (const QString& text : texts) {
                QByteArray byValue;
                QByteArray byBytes;
                writer.appendField(PGValue::string(text), byValue);
                writer.appendTextField(text.toUtf8(), byBytes);
                EXPECT_EQ(byBytes, byValue)
                    << ExportFormats::rawValue(format).toStdString() << " token "
                    << token.toStdString() << " text " << text.toStdString();
            }
        }
    }
}

TEST(CopyRendering, InsertsOfARelationLeaveOutWhatTheServerFills) {
    // The identity kind strings come from the relation's catalog data; per the cases below, "d"
    // needs no override and "a" does.
    ColumnInfo id, qty, twice, serial;
    id.name = "id";
    id.isIdentity = true;
    id.identityKind = QStringLiteral("a");
    qty.name = "qty";
    twice.name = "twice";
    twice.isGenerated = true;
    serial.name = "n";
    serial.isIdentity = true;
    serial.identityKind = QStringLiteral("d");
    // The rules are matched to the result columns by name. The generated column is dropped, and
    // the kind "a" identity keeps its value by adding OVERRIDING SYSTEM VALUE.
    const InsertColumnRules rules = InsertColumnRules::of({id, qty, twice, serial});
    const QList<ResultRow> rows{
        {{PGValue::integer(1), PGValue::integer(5), PGValue::integer(10), PGValue::integer(3)}}};
    EXPECT_EQ(CopyRendering::sqlInsert("t", cols({"id", "qty", "twice", "n"}), rows, rules),
              R"(INSERT INTO t ("id", "qty", "n") OVERRIDING SYSTEM VALUE VALUES (1, 5, 3);)");
    // Only identity-by-default and plain columns: no override is needed.
    EXPECT_EQ(CopyRendering::sqlInsert(
                  "t", cols({"qty", "twice", "n"}),
                  {{{PGValue::integer(5), PGValue::integer(10), PGValue::integer(3)}}}, rules),
              R"(INSERT INTO t ("qty", "n") VALUES (5, 3);)");
    // Query results know no such columns and keep every one.
    EXPECT_EQ(CopyRendering::sqlInsert("t", cols({"id", "twice"}),
                                       {{{PGValue::integer(1), PGValue::integer(10)}}}),
              R"(INSERT INTO t ("id", "twice") VALUES (1, 10);)");
}

TEST(CopyRendering, FileRowsEmbedJsonOnOneLine) {
    const QList<ResultColumn> columns = cols({"j"});
    // Whitespace between tokens, including CR, LF and tab, is removed. Spaces and escapes inside
    // strings stay, and so do the spelled digits 1.10 and 2e3.
    const ResultRow row{{PGValue::json("{\"a\": [1.10,\n  2e3],\r\n\t\"s\": \"x \\\" y\\n\"}")}};
    EXPECT_EQ(ExportWriter::jsonObjectText(columns, row),
              R"({"j":{"a":[1.10,2e3],"s":"x \" y\n"}})");
}

TEST(CopyRendering, JsonKeepsTheDigitsOfJsonCells) {
    // Unlike file rows, the copy keeps the cell's own spacing, and it keeps the oversized integer
    // and the trailing zero without reformatting.
    const QList<ResultRow> rows{{{PGValue::json("[12345678901234567890, 1.10]")}}};
    EXPECT_EQ(CopyRendering::json(cols({"j"}), rows),
              "[\n    {\n        \"j\": [12345678901234567890, 1.10]\n    }\n]");
}
