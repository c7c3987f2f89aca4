/*
 * Checks that CopyTextRow splits one line of PostgreSQL COPY text format into fields, with tabs
 * between fields, \N for NULL and backslash escapes inside fields. A table of hand-written lines
 * covers the format rules. A live test instead reads lines the server produced with COPY TO STDOUT
 * and compares every field with the same values returned by an ordinary SELECT. One row object is
 * reused for every line, so each read must replace the fields of the line before it. The live test
 * also stops a copy early through the line callback's return value and then checks that the
 * session still works.
 */
#include "postgres/CopyTextRow.h"
#include "SessionTestSupport.h"

using namespace vorn;
using namespace vorn::test;

namespace {

// Copies each field into an owned byte array so that whole rows compare with EXPECT_EQ. A NULL
// field becomes nullopt, while an empty field stays an empty array, so the two remain
// distinguishable.
std::vector<std::optional<QByteArray>> fieldsOf(const CopyTextRow& row) {
    std::vector<std::optional<QByteArray>> fields;
    for (qsizetype i = 0; i < row.size(); ++i) {
        const auto field = row.field(i);
        fields.push_back(field ? std::optional<QByteArray>(field->toByteArray()) : std::nullopt);
    }
    return fields;
}

} // namespace

TEST(CopyTextRow, ReadsFieldsNullsAndEscapes) {
    using Fields = std::vector<std::optional<QByteArray>>;
    struct Case {
        QByteArray line;
        Fields fields;
    };
    const std::vector<Case> cases = {
        {"1\tplain\n", {"1", "plain"}},
        {"\\N\t\t\\N\n", {std::nullopt, "", std::nullopt}},
        {"a\\tb\\nc\\rd\\\\e\n", {"a\tb\nc\rd\\e"}},
        // An escaped backslash before N is the text \N, not NULL.
        {"\\\\N\tx\\N\n", {"\\N", "xN"}},
        {"\\b\\f\\v\\101\\x41\\x4g\\q\n", {"\b\f\vAA\x04gq"}},
        {"caf\xc3\xa9\t\n", {"caf\xc3\xa9", ""}},
        {"\n", {""}},
    };
    // A single row object reads every case in turn, so a shorter line after a longer one shows
    // whether read drops the fields it parsed before.
    CopyTextRow row;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.constData());
        ASSERT_TRUE(row.read(c.line));
        EXPECT_EQ(fieldsOf(row), c.fields);
    }
    // A line without its newline is refused, and so is empty input; the bare "\n" case above shows
    // that the newline alone is enough for one empty field.
    EXPECT_FALSE(row.read("no line end"));
    EXPECT_FALSE(row.read(""));
}

// The server's own COPY text of awkward values reads back as the values it selects.
TEST(CopyTextRow, ReadsTheServersCopyOfAwkwardValues) {
    if (!env("VORN_TEST_PG_NOSSL_PORT"))
        GTEST_SKIP() << "needs the test server";
    auto session = connectedSession(postgresNoTLSConfig());
    const QString values =
        QStringLiteral("VALUES (1, E'tab\\there', NULL::text), (2, E'line\\nbreak\\r\\\\', '\\N'), "
                       "(3, '', E'caf\\u00e9 \\x01 \"q\"')");
    const QueryResult selected =
        run(*session, QStringLiteral("SELECT * FROM (%1) v(a, b, c) ORDER BY a").arg(values));
    std::vector<QByteArray> lines;
    // A line count can never be -1, so the first copy's callback always returns true and reads
    // every row; the second pass sets this to 1.
    qint64 stopAfter = -1;
    const auto copy = [&]() {
        return await(
            session->runExclusive([&](PostgresSession::ExclusiveUnit& unit) -> SessionResult<Done> {
                auto copied = unit.copyOut(
                    QStringLiteral(
                        "COPY (SELECT a, b, c FROM (%1) v(a, b, c) ORDER BY a) TO STDOUT")
                        .arg(values),
                    [&](QByteArrayView line) {
                        lines.push_back(line.toByteArray());
                        // Returning false asks copyOut to stop delivering lines; the line that
                        // returned false has already been recorded.
                        return qint64(lines.size()) != stopAfter;
                    });
                if (!copied)
                    return copied.error();
                return Done{};
            }));
    };
    ASSERT_TRUE(copy().ok());
    ASSERT_EQ(lines.size(), 3u);
    CopyTextRow row;
    for (size_t r = 0; r < lines.size(); ++r) {
        ASSERT_TRUE(row.read(lines[r]));
        ASSERT_EQ(row.size(), 3);
        for (qsizetype c = 0; c < 3; ++c) {
            const PGValue& value = selected.rows[qsizetype(r)].values[c];
            const auto field = row.field(c);
            // A NULL in the selected row must come back as a missing field, and a missing field
            // only as a NULL; the streamed row and column indexes identify the cell on failure.
            EXPECT_EQ(field.has_value(), !value.isNull()) << r << "," << c;
            if (field) {
                // The field bytes are decoded as UTF-8 before comparing, so the accented value in
                // row 3 must match character for character.
                EXPECT_EQ(QString::fromUtf8(*field), value.displayText()) << r << "," << c;
            }
        }
    }

    // Stopped after the first row: the rest is dropped, and the session goes on.
    lines.clear();
    stopAfter = 1;
    ASSERT_TRUE(copy().ok());
    EXPECT_EQ(lines.size(), 1u);
    // A plain query right after the stopped copy must return its own row, so nothing left over
    // from the copy can be read in its place.
    EXPECT_EQ(firstText(run(*session, QStringLiteral("SELECT 'next'"))), "next");
}
