/*
 * Checks JSONValue, the tree that JSONValue::fromJson builds from a QJsonValue. Equality is deep
 * and sensitive to kind, numbers are held as doubles, and intValue and stringValue give a value
 * only when its kind and range allow.
 */
#include "mcp/JSONValue.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <gtest/gtest.h>

using namespace vorn;

namespace {

JSONValue valueOf(const char* json) {
    // Wrapping the text in an array lets bare scalars such as true or 1 go through QJsonDocument,
    // whose top level is an array or object; the first element is then the value under test.
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray("[") + json + "]");
    EXPECT_TRUE(document.isArray()) << json;
    return JSONValue::fromJson(document.array().at(0));
}

} // namespace

TEST(JSONValue, ConversionFromJson) {
    EXPECT_EQ(valueOf("true"), JSONValue(true));
    EXPECT_EQ(valueOf("1"), JSONValue(1.0));
    EXPECT_NE(valueOf("true"), valueOf("1")); // booleans are never numbers
    EXPECT_NE(valueOf("false"), valueOf("0"));
    EXPECT_EQ(valueOf("null"), JSONValue());
    EXPECT_EQ(valueOf("\"a\""), JSONValue(QString("a")));
    EXPECT_EQ(valueOf("[1,\"x\",null,[false]]"),
              JSONValue(JSONValue::Array{1.0, QString("x"), JSONValue(), JSONValue::Array{false}}));
    // Member order in an object does not count (the text has b before a), while array order does,
    // as the next check shows.
    EXPECT_EQ(valueOf(R"({"b":{"c":[]},"a":2.5})"),
              JSONValue(JSONValue::Object{{"a", 2.5},
                                          {"b", JSONValue::Object{{"c", JSONValue::Array{}}}}}));
    EXPECT_NE(valueOf("[1,2]"), valueOf("[2,1]"));
    EXPECT_NE(valueOf(R"({"a":1})"), valueOf(R"({"a":1,"b":1})"));
    EXPECT_NE(valueOf(R"({"a":null})"), valueOf("{}"));
    EXPECT_NE(valueOf("\"1\""), valueOf("1"));
    // Numbers are doubles: integers past 2^53 lose precision, and say so.
    EXPECT_EQ(valueOf("9007199254740993"), JSONValue(9007199254740992.0));
}

// intValue gives a number only when the double is whole and within qint64: 3.0 and -0.0 qualify,
// while 2.5 and ±1e300 do not. -2^63 is exact as a double and fits, and any non-number gives
// nullopt.
TEST(JSONValue, Accessors) {
    struct Case {
        const char* json;
        std::optional<qint64> intValue;
    };
    const std::vector<Case> cases{
        {"3.0", 3},
        {"3", 3},
        {"2.5", std::nullopt},
        {"-0.0", 0},
        {"-7", -7},
        {"1e300", std::nullopt},
        {"-1e300", std::nullopt},
        {"9223372036854775807", std::nullopt}, // read as 2^63, one past the range
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"4611686018427387904", qint64(1) << 62},
        {"true", std::nullopt},
        {"\"3\"", std::nullopt},
        {"null", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(valueOf(c.json).intValue(), c.intValue) << c.json;

    EXPECT_EQ(valueOf("\"s\"").stringValue(), "s");
    EXPECT_EQ(valueOf("1").stringValue(), std::nullopt);
    EXPECT_EQ(valueOf("null").stringValue(), std::nullopt);
    EXPECT_EQ(valueOf("1").kind(), JSONValue::Kind::number);
    EXPECT_EQ(valueOf("{}").kind(), JSONValue::Kind::object);
    EXPECT_TRUE(valueOf("null").isNull());
}
