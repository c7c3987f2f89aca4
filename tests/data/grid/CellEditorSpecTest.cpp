/*
 * Tests CellEditorSpec, which forColumn builds from a column's type kind, type name, nullability
 * and optional enum labels. commitValue turns typed text into a non-null value, a NULL, or a
 * CellEditError. The tests also check the wording of each error's message, the editor chosen per
 * type, and how filter strips characters a type cannot hold. A Commit is compared both with
 * optional strings and with CellEditError values, so one table of cases covers all three outcomes.
 */
#include "data/grid/CellEditorSpec.h"

#include <gtest/gtest.h>

using namespace vorn;

namespace {

using Commit = CellEditorSpec::Commit;

// Wraps text as an engaged optional, the form a successful non-null commit takes; kNull, the empty
// optional, is what a NULL commit equals.
Commit value(const char* text) {
    return std::optional<QString>(QString::fromUtf8(text));
}
const Commit kNull = std::optional<QString>();

// One table row: the column's kind, its declared type name, whether it accepts NULL, the raw text
// the user typed, and the commit expected from that text.
struct CommitCase {
    PGTypeKind kind;
    const char* typeName;
    bool nullable;
    const char* typed;
    Commit expected;
};

} // namespace

TEST(CellEditorSpec, CommitCases) {
    using K = PGTypeKind;
    using E = CellEditError;
    // The bounds are spelled exactly as outOfRange embeds them in its message, so each error case
    // compares equal to the expected one.
    const QString intRange = QStringLiteral("-2147483648...2147483647");
    const QString bigRange = QStringLiteral("-9223372036854775808...9223372036854775807");
    // The cases show several rules. "--5" counts as out of range, not as not a number. Surrounding
    // blanks, including a no-break space, are trimmed while a leading plus stays. Blank input
    // commits NULL when the column allows it and valueRequired when it does not, while text keeps
    // blanks and empty strings as typed. "numeric(10,2)" errors name just "numeric", and money is
    // not checked. Only dash-separated dates are checked against the calendar, so slashes, words
    // and non-ASCII digits pass through. Time accepts 24:00 but not 24:01.
    const QList<CommitCase> cases{
        {K::integer, "integer", true, "2147483648", E::outOfRange("integer", intRange)},
        {K::integer, "integer", true, "-2147483648", value("-2147483648")},
        {K::integer, "smallint", true, "40000", E::outOfRange("smallint", "-32768...32767")},
        {K::integer, "bigint", true, "12345678901234567890", E::outOfRange("bigint", bigRange)},
        {K::integer, "bigint", true, "-9223372036854775808", value("-9223372036854775808")},
        {K::integer, "bigint", true, "12a", E::notANumber("bigint")},
        {K::integer, "bigint", true, "--5", E::outOfRange("bigint", bigRange)},
        {K::integer, "bigint", true, "+", E::notANumber("bigint")},
        {K::integer, "integer", true, " +5\u00a0", value("+5")},
        {K::integer, "integer", false, " \t", E::valueRequired()},
        {K::integer, "integer", true, "  ", kNull},
        {K::floating, "double precision", true, "abc", E::notANumber("double precision")},
        {K::floating, "double precision", true, "-Infinity", value("-Infinity")},
        {K::floating, "real", true, "1e-5", value("1e-5")},
        {K::floating, "double precision", true, "0x1p3", value("0x1p3")},
        {K::floating, "double precision", true, "1,5", E::notANumber("double precision")},
        {K::floating, "double precision", true, "1e3\n", E::notANumber("double precision")},
        {K::decimal, "numeric(10,2)", true, "1.2.3", E::notANumber("numeric")},
        {K::decimal, "numeric(10,2)", true, "1e3", value("1e3")},
        {K::decimal, "numeric", true, "NaN", value("NaN")},
        {K::decimal, "money", true, "1.2.3", value("1.2.3")},
        {K::uuid, "uuid", true, "6F9619FF-8B86-D011-B42D-00C04FC964FF",
         value("6F9619FF-8B86-D011-B42D-00C04FC964FF")},
        {K::uuid, "uuid", true, "6f9619ff8b86d011b42d00c04fc964ff", E::invalidUUID()},
        {K::date, "date", true, "2023-02-29",
         E::invalidDate("2023-02-29 does not exist in the calendar")},
        {K::date, "date", true, "2024-02-29", value("2024-02-29")},
        {K::date, "date", true, "2023-13-01",
         E::invalidDate("2023-13-01 does not exist in the calendar")},
        {K::date, "date", true, "2023/02/30", value("2023/02/30")},
        {K::date, "date", true, "yesterday", value("yesterday")},
        {K::date, "date", true, "٢٠٢٣-٠٢-٣٠", value("٢٠٢٣-٠٢-٣٠")},
        {K::timestamp, "timestamp(0) without time zone", true, "2023-02-30 10:00",
         E::invalidDate("2023-02-30 does not exist in the calendar")},
        {K::timestamp, "timestamp with time zone", true, "2023-02-30T10:00",
         E::invalidDate("2023-02-30 does not exist in the calendar")},
        {K::timestamp, "timestamp without time zone", true, "2024-02-29 25:00",
         value("2024-02-29 25:00")},
        {K::time, "time without time zone", true, "24:00", value("24:00")},
        {K::time, "time without time zone", true, "24:01",
         E::invalidDate("24:01 is not a valid time of day")},
        {K::time, "time without time zone", true, "12:75:00",
         E::invalidDate("12:75:00 is not a valid time of day")},
        {K::time, "time without time zone", true, "9:5", value("9:5")},
        {K::time, "time without time zone", true, "noon", value("noon")},
        {K::text, "text", false, "", value("")},
        {K::text, "text", true, "  ", value("  ")},
        {K::json, "jsonb", true, " {} ", value("{}")},
    };
    // Each case builds a fresh spec. The failure note shows the typed text inside angle brackets
    // so leading and trailing blanks stay visible.
    for (const CommitCase& c : cases) {
        const CellEditorSpec spec = CellEditorSpec::forColumn(c.kind, c.typeName, c.nullable);
        EXPECT_EQ(spec.commitValue(QString::fromUtf8(c.typed)), c.expected)
            << c.typeName << " <" << c.typed << ">";
    }
}

// Each error kind has its own fixed prefix; outOfRange puts its range in parentheses, and
// invalidDate appends its detail after a colon.
TEST(CellEditorSpec, Messages) {
    EXPECT_EQ(CellEditError::outOfRange("integer", "-2147483648...2147483647").message(),
              QStringLiteral("out of range for integer (-2147483648...2147483647)"));
    EXPECT_EQ(CellEditError::notANumber("numeric").message(),
              QStringLiteral("not a valid numeric"));
    EXPECT_EQ(CellEditError::invalidDate("24:01 is not a valid time of day").message(),
              QStringLiteral("not a valid date: 24:01 is not a valid time of day"));
    EXPECT_EQ(CellEditError::invalidUUID().message(), QStringLiteral("not a valid uuid"));
    EXPECT_EQ(CellEditError::valueRequired().message(),
              QStringLiteral("value required (column is NOT NULL)"));
}

TEST(CellEditorSpec, EditorsAndTyping) {
    using Editor = CellEditorSpec::Editor;
    const CellEditorSpec flag = CellEditorSpec::forColumn(PGTypeKind::boolean, "boolean", true);
    // A boolean column gets a pick list of the two literals. includesNull follows the nullable
    // flag, so the list offers NULL only when the column accepts it.
    EXPECT_EQ(flag.editor, Editor::pick({"true", "false"}));
    EXPECT_TRUE(flag.includesNull);
    EXPECT_FALSE(CellEditorSpec::forColumn(PGTypeKind::boolean, "boolean", false).includesNull);

    EXPECT_EQ(
        CellEditorSpec::forColumn(PGTypeKind::enumerated, "mood", true, QStringList{"sad", "ok"})
            .editor,
        Editor::pick({"sad", "ok"}));
    // Enumerated columns fall back to free text when the label list is empty or not given at all.
    EXPECT_EQ(CellEditorSpec::forColumn(PGTypeKind::enumerated, "mood", true, QStringList{}).editor,
              Editor::text());
    EXPECT_EQ(CellEditorSpec::forColumn(PGTypeKind::enumerated, "mood", true).editor,
              Editor::text());

    const CellEditorSpec number = CellEditorSpec::forColumn(PGTypeKind::integer, "integer", true);
    EXPECT_EQ(number.filter("12a3"), QStringLiteral("123"));
    EXPECT_EQ(number.filter("-1 2\u00a0😀+"), QStringLiteral("-12+"));
    const CellEditorSpec id = CellEditorSpec::forColumn(PGTypeKind::uuid, "uuid", true);
    // A uuid keeps hex digits of either case and dashes, so the "g" in "abg-F9" is dropped.
    EXPECT_EQ(id.filter("abg-F9"), QStringLiteral("ab-F9"));
    const CellEditorSpec text = CellEditorSpec::forColumn(PGTypeKind::text, "text", true);
    EXPECT_EQ(text.filter("any 😀 thing"), QStringLiteral("any 😀 thing"));
    // Text columns have no allowedCharacters at all, which is why filter returns input such as the
    // emoji unchanged.
    EXPECT_TRUE(text.isTextKind);
    EXPECT_FALSE(text.allowedCharacters.has_value());
}
