#include "data/browse/CSVReader.h"

#include <gtest/gtest.h>

using namespace vorn;

namespace {

const std::optional<QString> null = std::nullopt;

CSVReader read(const QString& text, bool hasHeader, const QString& nullToken = {},
               const QString& delimiter = ",") {
    return CSVReader(text, CSVReader::Options{delimiter, hasHeader, nullToken});
}

QList<CSVRow> rows(std::initializer_list<CSVRow> list) {
    return QList<CSVRow>(list);
}

} // namespace

TEST(CSVReader, HeaderRowsAndLineEnds) {
    struct Case {
        const char* name;
        QString text;
        bool hasHeader;
        QString nullToken;
        QStringList header;
        QList<CSVRow> rows;
    };
    const Case cases[] = {
        {"empty with header", "", true, {}, {"column1"}, {}},
        {"empty without header", "", false, {}, {"column1"}, {}},
        {"one LF with header", "\n", true, {}, {""}, {}},
        {"one LF without header", "\n", false, {}, {"column1"}, rows({{null}})},
        {"trailing line end adds no row", "a,b\n1,2\n", true, {}, {"a", "b"}, rows({{"1", "2"}})},
        {"CR LF the same", "a,b\r\n1,2\r\n", true, {}, {"a", "b"}, rows({{"1", "2"}})},
        {"only one trailing empty record dropped",
         "a,b\n1,2\n\n",
         true,
         {},
         {"a", "b"},
         rows({{"1", "2"}, {null}})},
        {"same with a null token",
         "a,b\n1,2\n\n",
         true,
         "NULL",
         {"a", "b"},
         rows({{"1", "2"}, {""}})},
        {"quoted empty last line dropped", "a\n1\n\"\"", true, {}, {"a"}, rows({{"1"}})},
        {"empty line inside", "a\n1\n\n2\n", true, {}, {"a"}, rows({{"1"}, {null}, {"2"}})},
        {"quoted delimiter, doubled quote, line ends in quotes",
         "x,y\n\"a,\"\"b\r\nc\nd\",c\n",
         true,
         {},
         {"x", "y"},
         rows({{"a,\"b\r\nc\nd", "c"}})},
        {"empty token: unquoted empty is NULL",
         "1,,3\n1,\"\",3",
         false,
         {},
         {"column1", "column2", "column3"},
         rows({{"1", null, "3"}, {"1", "", "3"}})},
        {"token NULL: only unquoted is NULL",
         "NULL,\"NULL\",,N\"ULL\"",
         false,
         "NULL",
         {"column1", "column2", "column3", "column4"},
         rows({{null, "NULL", "", "NULL"}})},
        {"unclosed quote swallows the rest",
         "\"abc\n1,2",
         false,
         {},
         {"column1"},
         rows({{"abc\n1,2"}})},
        {"quotes anywhere in a field",
         "ab\"c,d\"e,f",
         false,
         {},
         {"column1", "column2"},
         rows({{"abc,de", "f"}})},
        {"a CR alone ends the record", "a\rb\r", false, {}, {"column1"}, rows({{"a"}, {"b"}})},
        {"CR-only file with header",
         "id,name\r1,x\r2,y",
         true,
         {},
         {"id", "name"},
         rows({{"1", "x"}, {"2", "y"}})},
        {"one leading BOM is not text",
         QString(QChar(0xFEFF)) + "id,name\n1,x\n",
         true,
         {},
         {"id", "name"},
         rows({{"1", "x"}})},
        {"ragged rows kept",
         "a,b\n1\n1,2,3\n",
         true,
         {},
         {"a", "b"},
         rows({{"1"}, {"1", "2", "3"}})},
        {"generated names from the first record",
         "1,2,3\n1,2,3,4\n",
         false,
         {},
         {"column1", "column2", "column3"},
         rows({{"1", "2", "3"}, {"1", "2", "3", "4"}})},
        {"spaces kept", " a , \"b\" \n", false, {}, {"column1", "column2"}, rows({{" a ", " b "}})},
    };
    for (const Case& c : cases) {
        const CSVReader reader = read(c.text, c.hasHeader, c.nullToken);
        EXPECT_EQ(reader.header(), c.header) << c.name;
        EXPECT_EQ(reader.rows(), c.rows) << c.name;
    }
}

TEST(CSVReader, DelimitersAreCharacters) {
    EXPECT_EQ(read("a,b;c\n", false, {}, ";").rows(), rows({{"a,b", "c"}}));
    EXPECT_EQ(read("a\tb\n", false, {}, "\t").rows(), rows({{"a", "b"}}));
    // A quote followed by a combining mark is one character, not a quote.
    const QString quoteWithMark = QStringLiteral("\"\u0301");
    EXPECT_EQ(read("a" + quoteWithMark + ",b", false).rows(), rows({{"a" + quoteWithMark, "b"}}));
    // A non-ASCII delimiter, matched under canonical equivalence.
    EXPECT_EQ(read(QStringLiteral("x\u00E9y"), false, {}, QStringLiteral("e\u0301")).rows(),
              rows({{"x", "y"}}));
}

TEST(CSVReader, ParseKeepsTheQuotedFlag) {
    const QList<CSVRecord> records =
        CSVReader::parse(QStringLiteral("\"\",x\"y\""), QStringLiteral(","));
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0], (CSVRecord{CSVField{"", true}, CSVField{"xy", true}}));
    EXPECT_EQ(CSVReader::parse(QString(), QStringLiteral(",")),
              QList<CSVRecord>{CSVRecord{CSVField{}}});
}

TEST(CSVReader, HeaderGuess) {
    const std::pair<QString, bool> cases[] = {
        {"id,name\n1,x", true},
        {"1,2\n3,4", false},
        {"id,,name", false},
        {"a,a", false},
        {"x,nan", false},
        {"", false},
        {"A,a", true},
        {" 1,b", true},
        {"x,0x1A", false},
        {"x,inf", false},
        {"x,1e3", false},
        {"x,-1.5", false},
        {"x,12a", true},
        {"x,12 ", true},
        {"x,1e999", false},
        {"x,snan", true},
        {QString(QChar(0xFEFF)) + "id,name", true},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(CSVReader::looksLikeHeader(text, QStringLiteral(",")), expected)
            << text.toStdString();
    // "1,5" with a comma is not one number: use ";" so the comma stays inside the name.
    EXPECT_FALSE(CSVReader::looksLikeHeader(QStringLiteral("x;1.5"), QStringLiteral(";")));
    EXPECT_TRUE(CSVReader::looksLikeHeader(QStringLiteral("x;1,5"), QStringLiteral(";")));
    // Only the first 4096 characters are read: a longer first line is cut there.
    const QString longName = QString(5000, u'a');
    EXPECT_TRUE(CSVReader::looksLikeHeader(longName + ",1\n", QStringLiteral(",")));
}

// A quote that never closes is still read (the rest is one field), and the line it opened on is
// known so the import can refuse the text; line ends inside earlier quoted fields count.
TEST(CSVReader, TheLineOfAQuoteThatNeverCloses) {
    const std::pair<QString, std::optional<qsizetype>> cases[] = {
        {"a,b\n1,2\n", std::nullopt},
        {"a,\"b\nc\"\n1,\"x\"\"y\"\n", std::nullopt},
        {"id,name\n10,O\"Brien,n10\n11,x,n11\n", 2},
        {"a\r\n\"multi\r\nline\"\r\n3,\"open", 4},
        {"a\rb\r\"c", 3},
        {"\"", 1},
    };
    for (const auto& [text, line] : cases)
        EXPECT_EQ(read(text, true).unclosedQuoteLine(), line) << qPrintable(text);
}

// Rows written out as CSV read back as themselves from a long text: quotes, delimiters and line
// ends inside quotes, combining marks and other non-ASCII text, wherever the reader's internal
// pieces of the text happen to end. The rows outlive the reader they came from.
TEST(CSVReader, LongTextReadsBackItsRows) {
    const QString choices[] = {
        QStringLiteral("plain"),
        QStringLiteral("say \"hi\", then\r\ngo"),
        QStringLiteral("e\u0301t\u00e9 \u65e5\u672c \U0001F600"),
        QString(),
        QStringLiteral("line\nbreak\r"),
        QStringLiteral("\"\""),
    };
    const auto field = [](const QString& value) -> QString {
        if (value.contains(u',') || value.contains(u'"') || value.contains(u'\r') ||
            value.contains(u'\n'))
            return u'"' + QString(value).replace(u'"', QStringLiteral("\"\"")) + u'"';
        return value;
    };
    QList<CSVRow> expected;
    QString text = QStringLiteral("id,a,b\r\n");
    for (int i = 0; i < 20000; ++i) {
        const QString a = choices[i % 6];
        const QString b = choices[(i / 6) % 6];
        text += QString::number(i) + u',' + field(a) + u',' + field(b) +
                (i % 2 ? QStringLiteral("\n") : QStringLiteral("\r\n"));
        expected << CSVRow{QString::number(i), a.isEmpty() ? null : std::optional(a),
                           b.isEmpty() ? null : std::optional(b)};
    }
    ASSERT_GT(text.size(), 256 * 1024);
    CSVRows rows;
    {
        const CSVReader reader = read(text, true);
        EXPECT_EQ(reader.header(), (QStringList{"id", "a", "b"}));
        EXPECT_EQ(reader.unclosedQuoteLine(), std::nullopt);
        rows = reader.rows();
    }
    ASSERT_EQ(rows.size(), expected.size());
    for (qsizetype i = 0; i < rows.size(); ++i)
        ASSERT_EQ(rows[i], expected[i]) << "row " << i;
}

namespace {

// A reader over a file's bytes reads what a reader over the decoded text reads: header, rows,
// the line of a quote that never closes, and the header guess.
void expectBytesReadAsText(const QByteArray& bytes, CSVText::Encoding encoding, bool hasHeader,
                           const QString& nullToken = {}, const QString& delimiter = ",") {
    const bool utf8 = encoding == CSVText::Encoding::utf8;
    const QString decoded = utf8 ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
    const std::optional<CSVText> text =
        utf8 ? CSVText::fromUtf8(bytes) : std::optional(CSVText::fromLatin1(bytes));
    ASSERT_TRUE(text);
    const CSVReader::Options options{delimiter, hasHeader, nullToken};
    const CSVReader fromBytes(*text, options);
    const CSVReader fromText(decoded, options);
    EXPECT_EQ(fromBytes.header(), fromText.header());
    EXPECT_EQ(fromBytes.rows(), fromText.rows().toList());
    EXPECT_EQ(fromBytes.unclosedQuoteLine(), fromText.unclosedQuoteLine());
    EXPECT_EQ(CSVReader::looksLikeHeader(*text, delimiter),
              CSVReader::looksLikeHeader(decoded, delimiter));
}

} // namespace

TEST(CSVReader, AFilesBytesReadAsTheirDecodedText) {
    using Encoding = CSVText::Encoding;
    const QByteArray shortCases[] = {
        "",
        "\n",
        "a,b\r\n1,2\r\n\r\n",
        "a\n1\n\"\"",
        "x,y\n\"a,\"\"b\r\nc\nd\",c\n",
        "NULL,\"NULL\",,N\"ULL\"\n",
        "a\rb\r\"c",
        "id,name\n10,O\"Brien,n10\n11,x,n11\n",
        // Byte-order marks: the first is dropped; one after it, or starting a row, is text.
        "\xEF\xBB\xBFid,name\n1,x\n",
        "\xEF\xBB\xBF\xEF\xBB\xBFid,name\n1,x\n",
        "id,name\n\xEF\xBB\xBF"
        "1,x\n",
        // A quote with a combining mark is no quote; two- to four-byte characters.
        "a\"\xCC\x81,b\nJos\xC3\xA9,\xE6\x97\xA5\xE6\x9C\xAC,\xF0\x9F\x98\x80\n",
    };
    for (const QByteArray& bytes : shortCases) {
        SCOPED_TRACE(bytes.toStdString());
        expectBytesReadAsText(bytes, Encoding::utf8, true);
        expectBytesReadAsText(bytes, Encoding::utf8, false, QStringLiteral("NULL"));
        expectBytesReadAsText(bytes, Encoding::latin1, true);
    }
    expectBytesReadAsText("a;b\xC3\xA9;c\n", Encoding::utf8, false, {}, QStringLiteral(";"));

    // Megabytes of rows with a quoted field of many lines across the first piece's end, then a
    // quote that never closes: the records and lines found a piece at a time are the same.
    QByteArray large = "id,note\n";
    int id = 0;
    while (large.size() < 1000 * 1000)
        large +=
            QByteArray::number(++id) + ",caf\xC3\xA9 \xF0\x9F\x98\x80 r\xC3\xA9sum\xC3\xA9\r\n";
    large += QByteArray::number(++id) + ",\"";
    for (int line = 0; line < 20000; ++line)
        large += "quoted, \"\"line\"\" \xE2\x82\xAC\n";
    large += "\"\n";
    while (large.size() < 3 * 1000 * 1000)
        large += QByteArray::number(++id) + ",\xC3\xA9t\xC3\xA9\n";
    expectBytesReadAsText(large, Encoding::utf8, true);
    expectBytesReadAsText(large, Encoding::latin1, true);
    expectBytesReadAsText(large + "7,\"open\nand on\n", Encoding::utf8, true);

    EXPECT_FALSE(CSVText::fromUtf8("id\n\xFF\n"));
}

// A row's head reads no further than its limit, however long the row: whole values before the
// cut, the value the cut falls in as the text read so far (never NULL), nothing after it. Bytes
// and decoded text give the same head.
TEST(CSVReader, ARowsHeadReadsNoFurtherThanItsLimit) {
    struct Case {
        const char* name;
        QByteArray text;
        qsizetype limit;
        CSVRow values;
        bool cut;
    };
    const QByteArray longField = QByteArray(100000, 'x');
    const Case cases[] = {
        {"whole row within the limit", "1,,\"a\nb\",c\n2\n", 100, {"1", null, "a\nb", "c"}, false},
        {"cut inside a field", "12345,abcdef,z\n", 8, {"12345", "ab"}, true},
        {"cut just after a delimiter", "12345,abcdef\n", 6, {"12345", ""}, true},
        {"cut inside quotes", "1,\"a,b,c\",d\n", 6, {"1", "a,b"}, true},
        {"a field of a whole line",
         "1," + longField + ",2\n3\n",
         50,
         {"1", QString(48, u'x')},
         true},
        {"the cut does not split a character", "ab\xC3\xA9z\n", 3, {"ab"}, true},
        {"the cut does not split CR LF", "abc\r\n2\r\n", 4, {"abc"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CSVReader fromBytes(*CSVText::fromUtf8(c.text),
                                  CSVReader::Options{QStringLiteral(","), false, {}});
        const CSVRows::Head head = fromBytes.rows().head(0, c.limit);
        EXPECT_EQ(head.values, c.values);
        EXPECT_EQ(head.cut, c.cut);
        if (!c.text.contains('\xC3')) { // a UTF-16 unit count differs from a byte count there
            const CSVRows::Head fromText =
                read(QString::fromUtf8(c.text), false).rows().head(0, c.limit);
            EXPECT_EQ(fromText.values, c.values);
            EXPECT_EQ(fromText.cut, c.cut);
        }
    }
}

// The lines a row starts and ends on, counted as the reader ends records (LF, CR LF, a CR alone),
// quoted line ends included; the header line counts.
TEST(CSVReader, TheLinesOfARow) {
    struct Case {
        const char* name;
        QByteArray text;
        bool hasHeader;
        QList<std::pair<qsizetype, qsizetype>> lines; // first and last, per row
    };
    const Case cases[] = {
        {"one line each", "a,b\n1,2\n3,4\n", true, {{2, 2}, {3, 3}}},
        {"a quoted line end before",
         "id,n\n1,a\n2,\"x\ny\"\n3,c\n",
         true,
         {{2, 2}, {3, 4}, {5, 5}}},
        {"CR LF and a quoted CR LF", "1,\"a\r\nb\r\nc\"\r\n2,d\r\n", false, {{1, 3}, {4, 4}}},
        {"a CR alone", "a\r1\r2", true, {{2, 2}, {3, 3}}},
        {"the last row without a line end", "a\n1,\"x\ny\"", true, {{2, 3}}},
        {"an empty line is a row", "a\n\n1\n", true, {{2, 2}, {3, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CSVReader fromBytes(*CSVText::fromUtf8(c.text),
                                  CSVReader::Options{QStringLiteral(","), c.hasHeader, {}});
        const CSVReader fromText = read(QString::fromUtf8(c.text), c.hasHeader);
        ASSERT_EQ(fromBytes.rows().size(), c.lines.size());
        for (qsizetype i = 0; i < c.lines.size(); ++i) {
            for (const CSVReader* reader : {&fromBytes, &fromText}) {
                const CSVRows::Lines lines = reader->rows().lines(i);
                EXPECT_EQ(lines.first, c.lines[i].first) << "row " << i;
                EXPECT_EQ(lines.last, c.lines[i].second) << "row " << i;
            }
        }
    }
}

// A first record of more fields than a header keeps: the header holds the first names, and the
// count says how many there were. Rows read for an import keep the fields asked for.
TEST(CSVReader, AHeaderKeepsAtMostItsLimitOfNames) {
    const qsizetype fields = CSVReader::headerFieldLimit + 2;
    const QString line = QStringLiteral("a,").repeated(fields - 1) + QStringLiteral("z\n");
    for (const bool hasHeader : {true, false}) {
        const CSVReader reader = read(line + line, hasHeader);
        EXPECT_EQ(reader.firstRecordFields(), fields);
        EXPECT_EQ(reader.header().size(), CSVReader::headerFieldLimit);
        EXPECT_EQ(reader.header().last(),
                  hasHeader ? QStringLiteral("a")
                            : QStringLiteral("column%1").arg(CSVReader::headerFieldLimit));
        EXPECT_EQ(reader.rows().at(0, 3), (CSVRow{"a", "a", "a"}));
        EXPECT_EQ(reader.rows().at(0).size(), fields);
    }
    EXPECT_EQ(read("1,2\n", false).firstRecordFields(), 2);
}
