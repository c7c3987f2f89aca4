/*
 * Checks how FilterBuilder turns filter rules into SQL. Each FilterRule holds a column, a catalog
 * type, a PGTypeKind, an operator and a value, and `FilterBuilder::whereClause` turns a list of
 * them into one SQLFragment: SQL text plus ordered bind parameters. The tests pin the operator
 * labels and label lookup, which operators each kind offers, and the exact clause and parameters
 * of every operator. They also check that clauses join with AND while placeholder numbers run on
 * from a chosen start, and that one unusable value fails the whole build with a FilterError naming
 * the column. The `rule` and `build` helpers keep each case to one line.
 */
#include "data/browse/FilterBuilder.h"

#include <gtest/gtest.h>

using namespace vorn;

namespace {

// Each rule gets a fresh UUID, so two rules with equal fields stay distinct; the value defaults to
// empty, which the valueless operators such as isNull use.
FilterRule rule(const QString& column, const QString& type, PGTypeKind kind, FilterOperator op,
                const QString& value = {}) {
    return FilterRule{QUuid::createUuid(), column, type, kind, op, value};
}

// `first` is the number of the first placeholder, so the default 1 yields $1. On failure the
// helper records a non-fatal expectation carrying the error's user description and returns an
// empty fragment, so the caller's own comparison fails too instead of reading `value()` of an
// error.
SQLFragment build(const QList<FilterRule>& rules, int first = 1) {
    const auto result = FilterBuilder::whereClause(rules, first);
    EXPECT_TRUE(result.ok()) << result.error().userDescription().toStdString();
    return result.ok() ? result.value() : SQLFragment{};
}

// One operator applied to one catalog type and raw value, with the SQL and parameter list it must
// produce.
struct ClauseCase {
    FilterOperator op;
    QString type;
    QString value;
    QString sql;
    SQLParameters parameters;
};

} // namespace

TEST(FilterOperator, LabelsAndLookup) {
    // The operator list has 22 entries, and every label must map back to its own operator.
    EXPECT_EQ(allFilterOperators().size(), 22);
    for (const FilterOperator op : allFilterOperators())
        EXPECT_EQ(filterOperatorFromLabel(label(op)), op);
    // Lookup takes only the exact labels: "≠" finds notEquals, while the ASCII "!=" and the
    // capitalised word "Contains" find nothing.
    EXPECT_EQ(filterOperatorFromLabel(QStringLiteral("≠")), FilterOperator::notEquals);
    EXPECT_EQ(filterOperatorFromLabel(QStringLiteral("!=")), std::nullopt);
    EXPECT_EQ(filterOperatorFromLabel(QStringLiteral("Contains")), std::nullopt);
    EXPECT_EQ(label(FilterOperator::jsonContains), QStringLiteral("@> (JSON contains)"));

    // Exactly these four operators take no value, so needsValue is false for them and true for the
    // other 18.
    const QList<FilterOperator> valueless{FilterOperator::isNull, FilterOperator::isNotNull,
                                          FilterOperator::isTrue, FilterOperator::isFalse};
    for (const FilterOperator op : allFilterOperators())
        EXPECT_EQ(needsValue(op), !valueless.contains(op)) << label(op).toStdString();
}

TEST(FilterOperator, OperatorsPerKind) {
    using enum FilterOperator;
    // Booleans get only truth and null tests. Unknown kinds fall back to equality and null tests,
    // and vector gets that same fallback list.
    EXPECT_EQ(operatorsFor(PGTypeKind::boolean),
              (QList<FilterOperator>{isTrue, isFalse, isNull, isNotNull}));
    EXPECT_EQ(operatorsFor(PGTypeKind::unknown),
              (QList<FilterOperator>{equals, notEquals, isNull, isNotNull}));
    EXPECT_EQ(operatorsFor(PGTypeKind::vector), operatorsFor(PGTypeKind::unknown));
    // JSON offers containment as well as the text contains and not-contains tests.
    EXPECT_EQ(operatorsFor(PGTypeKind::json),
              (QList<FilterOperator>{jsonContains, contains, notContains, isNull, isNotNull}));
    EXPECT_EQ(operatorsFor(PGTypeKind::array),
              (QList<FilterOperator>{arrayContains, isNull, isNotNull}));
    EXPECT_EQ(operatorsFor(PGTypeKind::textsearch),
              (QList<FilterOperator>{textSearch, isNull, isNotNull}));
    // For decimal, enumerated, interval and network, only the size or one end of the list is
    // pinned.
    EXPECT_EQ(operatorsFor(PGTypeKind::decimal).size(), 10);
    EXPECT_EQ(operatorsFor(PGTypeKind::enumerated).size(), 13);
    EXPECT_EQ(operatorsFor(PGTypeKind::interval).last(), isNotNull);
    EXPECT_EQ(operatorsFor(PGTypeKind::network).first(), equals);
}

TEST(FilterBuilder, ClauseOfEachOperator) {
    using enum FilterOperator;
    // In the typed comparisons, the placeholder is cast to the type with its modifiers dropped:
    // character varying(5) becomes character varying, character(3) becomes bpchar and bit(8)
    // becomes bit varying. The value is bound as typed, even when it is too long for the column or
    // blank. contains, startsWith and endsWith escape %, _ and backslash (50%_off\x is bound as
    // 50\%\_off\\x) and add the wildcards in SQL, while like, ilike and regex bind the pattern
    // unchanged. Valueless operators ignore any leftover value and bind nothing. An array column
    // is itself cast only in the bit(8)[] case, to match the bit varying[] array.
    const QList<ClauseCase> cases{
        {equals, "integer", "42", R"("c" = $1::integer)", {"42"}},
        {notEquals,
         "character varying(5)",
         "abcdefg",
         R"("c" <> $1::character varying)",
         {"abcdefg"}},
        {greaterThan, "numeric(10,2)", "1.005", R"("c" > $1::numeric)", {"1.005"}},
        {greaterOrEqual,
         "timestamp(0) without time zone",
         "2024-01-01",
         R"("c" >= $1::timestamp without time zone)",
         {"2024-01-01"}},
        {lessThan, "character(3)", "ab", R"("c" < $1::bpchar)", {"ab"}},
        {lessOrEqual, "bit(8)", "101", R"("c" <= $1::bit varying)", {"101"}},
        {equals, "integer", " ", R"("c" = $1::integer)", {" "}},
        {contains,
         "text",
         "50%_off\\x",
         R"("c"::text ILIKE '%' || $1 || '%')",
         {"50\\%\\_off\\\\x"}},
        {notContains, "text", "a", R"("c"::text NOT ILIKE '%' || $1 || '%')", {"a"}},
        {startsWith, "text", "ab", R"("c"::text ILIKE $1 || '%')", {"ab"}},
        {endsWith, "text", "_", R"("c"::text ILIKE '%' || $1)", {"\\_"}},
        {like, "text", "ab%", R"("c"::text LIKE $1)", {"ab%"}},
        {ilike, "text", "a_", R"("c"::text ILIKE $1)", {"a_"}},
        {regex, "text", "^a.*$", R"("c"::text ~ $1)", {"^a.*$"}},
        {contains, "text", "", R"("c"::text ILIKE '%' || $1 || '%')", {""}},
        {isNull, "text", "left over", R"("c" IS NULL)", {}},
        {isNotNull, "text", "", R"("c" IS NOT NULL)", {}},
        {isTrue, "boolean", "yes", R"("c" IS TRUE)", {}},
        {isFalse, "boolean", "", R"("c" IS FALSE)", {}},
        {inList,
         "integer",
         " a , b,,c ",
         R"("c" IN ($1::integer, $2::integer, $3::integer))",
         {"a", "b", "c"}},
        {notInList, "character varying(5)", "x", R"("c" NOT IN ($1::character varying))", {"x"}},
        {inList, "text", " ", R"("c" IN ($1::text))", {""}},
        {inList, "text", "\u00a0x\t,\ny", R"("c" IN ($1::text, $2::text))", {"x", "\ny"}},
        {arrayContains, "integer[]", "5", R"("c" @> ARRAY[$1]::integer[])", {"5"}},
        {arrayContains,
         "character varying(3)[]",
         "ab",
         R"("c" @> ARRAY[$1]::character varying[])",
         {"ab"}},
        {arrayContains,
         "bit(8)[]",
         "101",
         R"("c"::bit varying[] @> ARRAY[$1]::bit varying[])",
         {"101"}},
        {arrayContains, "bit varying(8)[]", "1", R"("c" @> ARRAY[$1]::bit varying[])", {"1"}},
        {jsonContains, "json", R"({"a":1})", R"("c"::jsonb @> $1::jsonb)", {R"({"a":1})"}},
        {textSearch, "tsvector", "fat cats", R"("c" @@ plainto_tsquery($1))", {"fat cats"}},
    };
    // Every case uses kind unknown, so the clause depends only on the operator and the catalog
    // type.
    for (const ClauseCase& c : cases) {
        const SQLFragment fragment = build({rule("c", c.type, PGTypeKind::unknown, c.op, c.value)});
        // The operator label and raw value are printed so a failing case can be told apart from
        // the others.
        EXPECT_EQ(fragment.sql, c.sql) << label(c.op).toStdString() << " " << c.value.toStdString();
        EXPECT_EQ(fragment.parameters, c.parameters) << label(c.op).toStdString();
    }
}

TEST(FilterBuilder, RulesJoinWithNumbersRunningOn) {
    using enum FilterOperator;
    // No rules give an empty fragment: no SQL text and no parameters.
    EXPECT_EQ(build({}), SQLFragment{});

    // isNull consumes no placeholder, so the numbers run $1, then $2 and $3 for the two list
    // items, then $4. A quote inside a column name is doubled, so na"me is written as "na""me".
    const QList<FilterRule> rules{
        rule("C1", "integer", PGTypeKind::integer, equals, "42"),
        rule("C2", "text", PGTypeKind::text, isNull),
        rule("tags", "text", PGTypeKind::text, inList, "x,y"),
        rule("na\"me", "text", PGTypeKind::text, startsWith, "Ann"),
    };
    EXPECT_EQ(build(rules),
              (SQLFragment{R"("C1" = $1::integer AND "C2" IS NULL AND )"
                           R"("tags" IN ($2::text, $3::text) AND "na""me"::text ILIKE $4 || '%')",
                           {"42", "x", "y", "Ann"}}));
    // Starting at 3 shifts every placeholder by two, to $3 through $6, without changing the
    // parameters.
    EXPECT_EQ(
        build(rules, 3).sql,
        QStringLiteral(R"("C1" = $3::integer AND "C2" IS NULL AND )"
                       R"("tags" IN ($4::text, $5::text) AND "na""me"::text ILIKE $6 || '%')"));
    EXPECT_EQ(build(rules, 3).parameters, build(rules).parameters);
}

// Each bad rule follows a good one, and the result is still an error with no partial fragment.
TEST(FilterBuilder, EmptyValuesFailTheWholeBuild) {
    using enum FilterOperator;
    const FilterRule good = rule("id", "integer", PGTypeKind::integer, equals, "1");
    // The column in the error is the raw name, without quoting. An empty scalar value gives
    // emptyValue. A list that yields no items, such as ",," or "", gives emptyList instead.
    const struct {
        FilterRule bad;
        FilterError error;
    } cases[]{
        {rule("qty\"x", "integer", PGTypeKind::integer, equals, ""),
         {FilterError::Kind::emptyValue, "qty\"x"}},
        {rule("d", "date", PGTypeKind::date, lessOrEqual, ""),
         {FilterError::Kind::emptyValue, "d"}},
        {rule("tags", "text", PGTypeKind::text, inList, ",,"),
         {FilterError::Kind::emptyList, "tags"}},
        {rule("tags", "text", PGTypeKind::text, notInList, ""),
         {FilterError::Kind::emptyList, "tags"}},
    };
    for (const auto& c : cases) {
        const auto result = FilterBuilder::whereClause({good, c.bad});
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.error);
    }
    // The user description is the kind's name followed by the column in parentheses.
    EXPECT_EQ((FilterError{FilterError::Kind::emptyList, "tags"}).userDescription(),
              QStringLiteral(R"(emptyList(column: "tags"))"));
}
