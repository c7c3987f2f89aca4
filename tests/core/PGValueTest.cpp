/*
 * Tests PGValue, a tagged value for one field. It checks displayText for each case, parameterText
 * (display text except for NULL), kind, and equality and hashing, which compare floats by number
 * and text after normalization. Float text is pinned to the shortest form that reads back exactly
 * and must not follow the process locale. hexString and bytesFromPGHexString convert bytes to and
 * from hex.
 */
#include "core/PGValue.h"

#include <QHash>
#include <QLocale>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

using namespace vorn;

TEST(PGValue, DisplayRules) {
    const QByteArray someBytes("\x00\xab\xff", 3);
    // The string "NULL" displays like null but is not null, and decimals keep their text exactly.
    // bytea and unknownBinary show "\x" plus lower-case hex, and UUIDs are lower case. Integral
    // floats drop ".0", magnitudes from 1e15 up switch to an exponent of at least two digits, inf
    // and nan are lower case, nan loses its sign and -0 keeps it.
    const std::vector<std::pair<PGValue, QString>> cases{
        {PGValue::null(), "NULL"},
        {PGValue::boolean(true), "true"},
        {PGValue::boolean(false), "false"},
        {PGValue::integer(42), "42"},
        {PGValue::integer(std::numeric_limits<qint64>::min()), "-9223372036854775808"},
        {PGValue::decimal("-12.50"), "-12.50"},
        {PGValue::decimal("NaN"), "NaN"},
        {PGValue::string("NULL"), "NULL"},
        {PGValue::string(""), ""},
        {PGValue::json("{\"a\": 1.10}"), "{\"a\": 1.10}"},
        {PGValue::typedText(PGTypeKind::date, "2024-02-29"), "2024-02-29"},
        {PGValue::uuid(QUuid::fromString(QStringLiteral("A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11"))),
         "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
        {PGValue::bytea({}), "\\x"},
        {PGValue::bytea(someBytes), "\\x00abff"},
        {PGValue::unknownBinary(someBytes), "\\x00abff"},
        {PGValue::floating(3.0), "3"},
        {PGValue::floating(-2.0), "-2"},
        {PGValue::floating(2.5), "2.5"},
        {PGValue::floating(-0.0), "-0"},
        {PGValue::floating(0.1), "0.1"},
        {PGValue::floating(999999999999999.0), "999999999999999"},
        {PGValue::floating(-999999999999999.0), "-999999999999999"},
        {PGValue::floating(1e15), "1e+15"},
        {PGValue::floating(-1e15), "-1e+15"},
        {PGValue::floating(1.5e300), "1.5e+300"},
        {PGValue::floating(1e-7), "1e-07"},
        {PGValue::floating(std::numeric_limits<double>::infinity()), "inf"},
        {PGValue::floating(-std::numeric_limits<double>::infinity()), "-inf"},
        {PGValue::floating(std::nan("")), "nan"},
        {PGValue::floating(-std::nan("")), "nan"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(value.displayText(), text) << text.toStdString();
}

TEST(PGValue, FloatsShortestFormRoundTrips) {
    // strtod must give back the exact double from each text, including the smallest subnormal and
    // the largest finite double.
    for (double x : {0.1 + 0.2, 1.0 / 3.0, 123456.789, 1e15 + 2, 5e-324, 1.7976931348623157e308}) {
        const QString text = pgText(x);
        EXPECT_EQ(std::strtod(text.toLatin1().constData(), nullptr), x) << text.toStdString();
    }
    // The shortest form still uses all 17 digits when fewer would not read back exactly.
    EXPECT_EQ(pgText(0.1 + 0.2), "0.30000000000000004");
}

TEST(PGValue, FloatDisplayIgnoresTheProcessLocale) {
    // Both Qt's default locale and the C locale switch to German, which writes a decimal comma, so
    // any locale-aware formatting would show up here; both are reset at the end.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    std::setlocale(LC_ALL, "de_DE.UTF-8"); // may be missing; the Qt default still changes
    EXPECT_EQ(PGValue::floating(2.5).displayText(), "2.5");
    EXPECT_EQ(PGValue::floating(1234567.25).displayText(), "1234567.25");
    EXPECT_EQ(PGValue::integer(1234567).displayText(), "1234567");
    std::setlocale(LC_ALL, "C");
    QLocale::setDefault(saved);
}

TEST(PGValue, ParameterTextIsDisplayTextExceptForNull) {
    // Only the null case gives nullopt; the string "NULL" is sent as text.
    EXPECT_EQ(PGValue::null().parameterText(), std::nullopt);
    EXPECT_EQ(PGValue::string("NULL").parameterText(), QString("NULL"));
    EXPECT_EQ(PGValue::boolean(true).parameterText(), QString("true"));
    EXPECT_EQ(PGValue::bytea(QByteArray("\x01", 1)).parameterText(), QString("\\x01"));
    EXPECT_EQ(PGValue::floating(4.0).parameterText(), QString("4"));
}

TEST(PGValue, KindOfEachCase) {
    EXPECT_EQ(PGValue::null().kind(), PGTypeKind::unknown);
    EXPECT_EQ(PGValue::boolean(true).kind(), PGTypeKind::boolean);
    EXPECT_EQ(PGValue::integer(1).kind(), PGTypeKind::integer);
    EXPECT_EQ(PGValue::floating(1).kind(), PGTypeKind::floating);
    EXPECT_EQ(PGValue::decimal("1").kind(), PGTypeKind::decimal);
    EXPECT_EQ(PGValue::string("a").kind(), PGTypeKind::text);
    EXPECT_EQ(PGValue::uuid(QUuid()).kind(), PGTypeKind::uuid);
    EXPECT_EQ(PGValue::bytea({}).kind(), PGTypeKind::bytea);
    EXPECT_EQ(PGValue::json("{}").kind(), PGTypeKind::json);
    EXPECT_EQ(PGValue::typedText(PGTypeKind::date, "2024-02-29").kind(), PGTypeKind::date);
    EXPECT_EQ(PGValue::unknownBinary({}).kind(), PGTypeKind::unknown);
    EXPECT_TRUE(PGValue().isNull());
    EXPECT_FALSE(PGValue::string("NULL").isNull());
}

TEST(PGValue, EqualityAndHashing) {
    const double nan = std::nan("");
    // NaN is never equal to itself, as with double ==, while 0.0 and -0.0 are equal and hash
    // alike, so hashing agrees with equality.
    EXPECT_NE(PGValue::floating(nan), PGValue::floating(nan));
    EXPECT_EQ(PGValue::floating(0.0), PGValue::floating(-0.0));
    EXPECT_EQ(qHash(PGValue::floating(0.0)), qHash(PGValue::floating(-0.0)));
    // The kind takes part in equality, so identical text with a different kind differs.
    EXPECT_NE(PGValue::typedText(PGTypeKind::date, "x"), PGValue::typedText(PGTypeKind::time, "x"));
    EXPECT_NE(PGValue::string("1"), PGValue::decimal("1"));
    EXPECT_NE(PGValue::bytea("a"), PGValue::unknownBinary("a"));
    EXPECT_NE(PGValue::null(), PGValue::string("NULL"));
    EXPECT_EQ(PGValue::null(), PGValue());

    // Canonically equivalent texts: precomposed é versus e with a combining acute accent.
    const PGValue composed = PGValue::string(QString::fromUtf8("caf\u00e9"));
    const PGValue decomposed = PGValue::string(QString::fromUtf8("cafe\u0301"));
    // Strings compare after canonical normalization, and hash the same way.
    EXPECT_EQ(composed, decomposed);
    EXPECT_EQ(qHash(composed), qHash(decomposed));
    EXPECT_NE(composed, PGValue::string("cafe"));

    // integer 7 and string "7" are separate keys, so the count is 2 for the integer and the hash
    // holds 2 keys.
    QHash<PGValue, int> counts;
    counts[PGValue::integer(7)]++;
    counts[PGValue::integer(7)]++;
    counts[PGValue::string("7")]++;
    EXPECT_EQ(counts.value(PGValue::integer(7)), 2);
    EXPECT_EQ(counts.size(), 2);
}

TEST(PGValue, HexString) {
    EXPECT_EQ(hexString({}), "");
    EXPECT_EQ(hexString(QByteArray("\x00\x0f\xf0", 3)), "000ff0");

    // The "\x" prefix is optional but must be lower case, hex digits may be either case and must
    // come in pairs, and empty input gives an empty array rather than nullopt. An odd digit count,
    // a non-hex character, "\X" or a second prefix fail.
    const std::vector<std::pair<QString, std::optional<QByteArray>>> cases{
        {"\\x", QByteArray()},
        {"", QByteArray()},
        {"00ff", QByteArray("\x00\xff", 2)},
        {"\\xDEADbeef", QByteArray("\xde\xad\xbe\xef", 4)},
        {"\\xabc", std::nullopt},
        {"\\xzz", std::nullopt},
        {"\\X00", std::nullopt},
        {"0g", std::nullopt},
        {"\\x\\x00", std::nullopt},
    };
    for (const auto& [text, bytes] : cases)
        EXPECT_EQ(bytesFromPGHexString(text), bytes) << text.toStdString();
}
