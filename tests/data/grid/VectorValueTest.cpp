/*
 * Checks how VectorValue reads dense "[...]" and sparse "{index:value,...}/count" texts, what it
 * writes back as a pg literal, a JSON array or a short preview, and which ParseError each
 * malformed text gives. It also checks the label, SQL operator, operator class and metric list
 * that the VectorMetric functions give for each metric and column type. The parsed helper marks
 * the running test failed on any parse error, so each test can chain calls straight onto its
 * result.
 */
#include "data/grid/VectorValue.h"
#include "data/vector/VectorMetric.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vorn;
using Dense = VectorValue::Dense;
using Sparse = VectorValue::Sparse;
using ParseError = VectorValue::ParseError;

namespace {

// Parses text, optionally against an expected dimension count, and records a failure that names
// the text and the error description when parsing does not succeed.
VectorValue parsed(const QString& text, std::optional<qint64> expected = std::nullopt) {
    const auto result = VectorValue::parse(text, expected);
    EXPECT_TRUE(result.ok()) << text.toStdString() << ": "
                             << (result.ok() ? "" : result.error().userDescription().toStdString());
    // A default VectorValue stands in on failure so the caller's later expectations fail instead
    // of reading an error result as a value.
    return result.ok() ? result.value() : VectorValue{};
}

// One refused text, the dimension count passed with it, and the exact ParseError it must produce.
struct ErrorCase {
    QString text;
    std::optional<qint64> expected;
    ParseError error;
};

} // namespace

TEST(VectorValue, ParsesDenseLiteralsAndWritesThemBackCompactly) {
    const VectorValue value = parsed("  [1, 2.5 ,-3]\n");
    // Leading and trailing blanks around the brackets and around each component are dropped, while
    // pgLiteral and jsonArray write the components with no spaces.
    EXPECT_EQ(value.form(), VectorValue::Form(Dense{1, 2.5, -3}));
    EXPECT_EQ(value.dimensions(), 3);
    EXPECT_EQ(value.pgLiteral(), "[1,2.5,-3]");
    EXPECT_EQ(value.jsonArray(), "[1,2.5,-3]");

    // Worked example: hex float 0x1p3 is 8, "+4" loses its sign, 1e-5 is written "1e-05", ".5"
    // becomes "0.5", and the sign of "-0" is kept.
    EXPECT_EQ(parsed("[0x1p3, +4, 1e-5, .5, -0]").pgLiteral(), "[8,4,1e-05,0.5,-0]");
    EXPECT_EQ(parsed("[1,2,3]", 3).dimensions(), 3);
    // Blanks around a component include no-break spaces and tabs.
    EXPECT_EQ(parsed(QStringLiteral("[1\u00A0,\t2]")).pgLiteral(), "[1,2]");

    // inf, -Infinity and NaN are accepted in any letter case and keep their special values, which
    // jsonArray later refuses.
    const Dense special = parsed("[inf,-Infinity,NaN]").denseValues();
    ASSERT_EQ(special.size(), 3);
    EXPECT_EQ(special[0], std::numeric_limits<double>::infinity());
    EXPECT_EQ(special[1], -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(special[2]));
}

TEST(VectorValue, ParsesSparseLiteralsInTextOrder) {
    const VectorValue value = parsed("{1:0.5,3:2}/5");
    // Pairs keep the order they were written in and carry the declared count, here 5.
    EXPECT_EQ(value.form(), VectorValue::Form(Sparse{5, {{1, 0.5}, {3, 2}}}));
    EXPECT_EQ(value.dimensions(), 5);
    // Expansion places each value at its 1-based index and fills the other positions with zero:
    // 1:0.5 goes to slot 0 and 3:2 to slot 2.
    EXPECT_EQ(value.denseValues(), (Dense{0.5, 0, 2, 0, 0}));
    EXPECT_EQ(value.jsonArray(), "[0.5,0,2,0,0]");
    EXPECT_EQ(value.pgLiteral(), "{1:0.5,3:2}/5");

    // An empty pair list, even one holding only blanks, is a valid all-zero vector.
    EXPECT_EQ(parsed("{}/5").form(), VectorValue::Form(Sparse{5, {}}));
    EXPECT_EQ(parsed("{ \t}/5").form(), VectorValue::Form(Sparse{5, {}}));
    // An empty slot between commas is skipped here, while the same slot holding a blank is refused
    // as malformed in the error cases below.
    EXPECT_EQ(parsed("{1:1,,2:2}/3").form(), VectorValue::Form(Sparse{3, {{1, 1}, {2, 2}}}));
    EXPECT_EQ(parsed("{ 2 : 7 }/3", 3).denseValues(), (Dense{0, 7, 0}));

    // Indices outside 1...dimensions are kept as written but play no part in the expansion;
    // a repeated index takes the later value.
    const VectorValue outside = parsed("{0:1,9:2,2:3,2:4}/3");
    EXPECT_EQ(outside.pgLiteral(), "{0:1,9:2,2:3,2:4}/3");
    // Worked example for a count of 3: index 0 and 9 fall outside 1...3 and are dropped, and 2:3
    // is then overwritten by 2:4, giving {0, 4, 0}.
    EXPECT_EQ(outside.denseValues(), (Dense{0, 4, 0}));

    // A value too large for a double becomes infinity in a sparse pair, whereas "[1e999]" in dense
    // form is refused as notANumber.
    EXPECT_TRUE(std::isinf(parsed("{1:1e999}/2").denseValues().at(0)));
    // A count that is not positive expands to nothing.
    EXPECT_EQ(parsed("{}/-3").denseValues(), Dense{});
    EXPECT_EQ(parsed("{}/-3").pgLiteral(), "{}/-3");
}

TEST(VectorValue, RefusesMalformedTextsWithTheFirstFailingCheck) {
    // The order of checks shows in these cases: "[]" counts as empty but "[ ]" is an empty
    // component, a newline inside a component is not trimmed, "{x}/3" is malformed before any
    // dimension comparison, and a count must follow the slash directly and fit in 64 bits.
    // dimensionMismatch takes the expected count first and the found count second.
    const std::vector<ErrorCase> cases{
        {"", {}, ParseError::empty()},
        {"   ", {}, ParseError::empty()},
        {"[]", {}, ParseError::empty()},
        {"[ ]", {}, ParseError::notANumber("")},
        {"[1,,2]", {}, ParseError::notANumber("")},
        {"[1,2,]", {}, ParseError::notANumber("")},
        {"[1,abc]", {}, ParseError::notANumber("abc")},
        {"[1,\n2]", {}, ParseError::notANumber("\n2")},
        {"[1e999]", {}, ParseError::notANumber("1e999")},
        {"[-nan]", {}, ParseError::notANumber("-nan")},
        {"[nan(1)]", {}, ParseError::notANumber("nan(1)")},
        {"[1,2", {}, ParseError::malformed()},
        {"1,2", {}, ParseError::malformed()},
        {"[1,2,3]", 4, ParseError::dimensionMismatch(4, 3)},
        {"{1:2}/ 3", {}, ParseError::malformed()},
        {"{1:2}/", {}, ParseError::malformed()},
        {"{1:2}", {}, ParseError::malformed()},
        {"{1:2/3", {}, ParseError::malformed()},
        {"{/3}", {}, ParseError::malformed()},
        {"{1:x}/3", {}, ParseError::malformed()},
        {"{1:1, ,2:2}/3", {}, ParseError::malformed()},
        {"{1:}/3", {}, ParseError::malformed()},
        {"{:5}/3", {}, ParseError::malformed()},
        {"{2:3:4}/3", {}, ParseError::malformed()},
        {"{1.5:3}/3", {}, ParseError::malformed()},
        {"{1:2}/99999999999999999999", {}, ParseError::malformed()},
        {"{1:2}/3", 4, ParseError::dimensionMismatch(4, 3)},
        {"{x}/3", 4, ParseError::malformed()},
        {"{1:2}/1000000001", {}, ParseError::tooManyDimensions(1000000001)},
        {"{1:2}/9223372036854775807", {}, ParseError::tooManyDimensions(9223372036854775807LL)},
    };
    // Each case must fail, and its error must compare equal to the listed one, including the text
    // or numbers it carries.
    for (const ErrorCase& c : cases) {
        const auto result = VectorValue::parse(c.text, c.expected);
        ASSERT_FALSE(result.ok()) << c.text.toStdString();
        EXPECT_EQ(result.error(), c.error)
            << c.text.toStdString() << " gave " << result.error().userDescription().toStdString();
    }
    // 1000000000 dimensions is still accepted, so the tooManyDimensions limit is that count
    // inclusive.
    EXPECT_TRUE(VectorValue::parse("{1:2}/1000000000", std::nullopt).ok());
}

TEST(VectorValue, ErrorTextsNameTheCaseAndItsValues) {
    // Each description is the case name followed by its values in parentheses with labels, and a
    // quoted string for notANumber.
    EXPECT_EQ(ParseError::malformed().userDescription(), "malformed");
    EXPECT_EQ(ParseError::empty().userDescription(), "empty");
    EXPECT_EQ(ParseError::notANumber("abc").userDescription(), "notANumber(\"abc\")");
    EXPECT_EQ(ParseError::dimensionMismatch(3, 4).userDescription(),
              "dimensionMismatch(expected: 3, found: 4)");
}

TEST(VectorValue, JSONArrayRefusesValuesJSONCannotHold) {
    // Any infinite or NaN entry inside the dimensions makes jsonArray return no value at all
    // rather than a partial array.
    EXPECT_EQ(parsed("[1,inf]").jsonArray(), std::nullopt);
    EXPECT_EQ(parsed("[NaN]").jsonArray(), std::nullopt);
    EXPECT_EQ(parsed("{2:1e999}/3").jsonArray(), std::nullopt);
    // An infinite entry outside the dimensions is not part of the array.
    EXPECT_EQ(parsed("{5:inf}/2").jsonArray(), "[0,0]");
}

TEST(VectorValue, PreviewShortensLongValues) {
    const VectorValue value = parsed("[1,2,3,4]");
    // preview(n) shows at most n components joined by ", ", ends with an ellipsis when some are
    // left out, and always appends the dimension count after a middle dot.
    EXPECT_EQ(value.preview(2), QStringLiteral("[1, 2, \u2026] \u00B7 4 dims"));
    EXPECT_EQ(value.preview(4), QStringLiteral("[1, 2, 3, 4] \u00B7 4 dims"));
    // A sparse value is not expanded for a preview; only its dimension count is shown.
    EXPECT_EQ(parsed("{1:1}/1536").preview(3), "sparse, 1536 dims");
}

// Each case pairs a metric with its raw label, SQL operator and the operator class for a vector
// column and for a halfvec column.
TEST(VectorMetric, LabelsOperatorsAndOperatorClasses) {
    struct Case {
        VectorMetric metric;
        QString label;
        QString op;
        QString vectorClass;
        QString halfvecClass;
    };
    // Hamming and Jaccard map to the bit operator classes whatever the column type passed in.
    const std::vector<Case> cases{
        {VectorMetric::l2, "L2 distance", "<->", "vector_l2_ops", "halfvec_l2_ops"},
        {VectorMetric::innerProduct, "Negative inner product", "<#>", "vector_ip_ops",
         "halfvec_ip_ops"},
        {VectorMetric::cosine, "Cosine distance", "<=>", "vector_cosine_ops", "halfvec_cosine_ops"},
        {VectorMetric::l1, "L1 distance", "<+>", "vector_l1_ops", "halfvec_l1_ops"},
        {VectorMetric::hamming, "Hamming distance", "<~>", "bit_hamming_ops", "bit_hamming_ops"},
        {VectorMetric::jaccard, "Jaccard distance", "<%>", "bit_jaccard_ops", "bit_jaccard_ops"},
    };
    // Collects the metrics in case order so the full list can be compared against allVectorMetrics
    // below.
    QList<VectorMetric> order;
    for (const Case& c : cases) {
        order.append(c.metric);
        EXPECT_EQ(rawValue(c.metric), c.label);
        // vectorMetricFromRawValue inverts rawValue exactly, which the lower-case lookup at the
        // end shows to be case sensitive.
        EXPECT_EQ(vectorMetricFromRawValue(c.label), c.metric);
        EXPECT_EQ(sqlOperator(c.metric), c.op);
        EXPECT_EQ(operatorClass(c.metric, "vector(1536)"), c.vectorClass);
        EXPECT_EQ(operatorClass(c.metric, "halfvec(3)"), c.halfvecClass);
    }
    // allVectorMetrics must list the six metrics in exactly the order of the cases above.
    EXPECT_EQ(allVectorMetrics(), order);
    // For the other metrics the class prefix follows the type name before its parenthesis, so
    // sparsevec and bit types give sparsevec_ and bit_ classes.
    EXPECT_EQ(operatorClass(VectorMetric::cosine, "sparsevec(9)"), "sparsevec_cosine_ops");
    EXPECT_EQ(operatorClass(VectorMetric::l2, "bit(64)"), "bit_l2_ops");
    EXPECT_EQ(vectorMetricFromRawValue(u"cosine distance"), std::nullopt);
}

TEST(VectorMetric, MetricsOfAColumnTypeDependOnTheExtensionVersion) {
    using M = VectorMetric;
    // With the second argument false, a bit column gets no metrics and a vector column gets only
    // L2, inner product and cosine; with it true, bit gets Hamming and Jaccard and halfvec adds
    // L1.
    EXPECT_EQ(vectorMetrics("bit(64)", false), QList<M>{});
    EXPECT_EQ(vectorMetrics("bit(64)", true), (QList<M>{M::hamming, M::jaccard}));
    EXPECT_EQ(vectorMetrics("vector(3)", false), (QList<M>{M::l2, M::innerProduct, M::cosine}));
    EXPECT_EQ(vectorMetrics("halfvec(3)", true),
              (QList<M>{M::l2, M::innerProduct, M::cosine, M::l1}));
}
