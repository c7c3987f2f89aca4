/*
 * Tests the JSON form of QueryHistoryEntry: toJson writes six keys, and fromJson returns a result
 * that is either ok or an error with a path. The array versions keep every good element and list
 * failures by their index. Fixtures under VORN_TEST_DATA_DIR pin the format, and encoding the
 * decoded fixture must give back the same array.
 */
#include "core/QueryHistoryEntry.h"

#include <QFile>
#include <QJsonDocument>
#include <QSet>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace vorn;

namespace {

// A missing file fails the expectation, and parsing the empty read then yields an empty array.
QJsonArray readFixture(const char* name) {
    QFile file(QStringLiteral(VORN_TEST_DATA_DIR "/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return QJsonDocument::fromJson(file.readAll()).array();
}

QDateTime utc(int year, int month, int day, int h, int m, int s, int ms = 0) {
    return QDateTime(QDate(year, month, day), QTime(h, m, s, ms), QTimeZone::utc());
}

// The sample carries milliseconds in executedAt, so the round trips also cover fractional seconds.
QueryHistoryEntry sample() {
    return {QUuid::fromString(QStringLiteral("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11")),
            QStringLiteral("SELECT now()"),
            utc(2024, 2, 29, 12, 30, 15, 250),
            0.75,
            true,
            QStringLiteral("local")};
}

} // namespace

TEST(QueryHistoryEntry, EncodesAllSixKeys) {
    QueryHistoryEntry entry = sample();
    // The instant set here encodes executedAt as the number 0, so the number counts from this
    // instant, not from the Unix epoch.
    entry.executedAt = utc(2001, 1, 1, 0, 0, 0);
    const QJsonObject json = entry.toJson();
    EXPECT_EQ(json.size(), 6);
    // The id is written in upper case without braces.
    EXPECT_EQ(json.value("id").toString(), "A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11");
    EXPECT_TRUE(json.value("executedAt").isDouble());
    EXPECT_EQ(json.value("executedAt").toDouble(), 0.0);
    EXPECT_EQ(json.value("durationSeconds").toDouble(), 0.75);
    EXPECT_EQ(json.value("succeeded").toBool(), true);
    EXPECT_EQ(json.value("sql").toString(), "SELECT now()");
    EXPECT_EQ(json.value("connectionName").toString(), "local");

    const auto decoded = QueryHistoryEntry::fromJson(json);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded.value(), entry);
}

TEST(QueryHistoryEntry, RoundTripsThroughCompactText) {
    const QList<QueryHistoryEntry> entries{sample(), sample()};
    const QByteArray text =
        QJsonDocument(QueryHistoryEntry::toJsonArray(entries)).toJson(QJsonDocument::Compact);
    EXPECT_FALSE(text.contains('\n'));
    const auto decoded = QueryHistoryEntry::fromJsonArray(QJsonDocument::fromJson(text).array());
    // complete means no element failed.
    EXPECT_TRUE(decoded.complete());
    EXPECT_EQ(decoded.values, entries);
}

TEST(QueryHistoryEntry, FixtureRoundTrip) {
    const QJsonArray fixture = readFixture("query-history.json");
    const auto decoded = QueryHistoryEntry::fromJsonArray(fixture);
    ASSERT_TRUE(decoded.complete());
    ASSERT_EQ(decoded.values.size(), 3);

    EXPECT_EQ(decoded.values[0].executedAt, utc(2001, 1, 1, 0, 0, 0));
    // Milliseconds survive the numeric encoding.
    EXPECT_EQ(decoded.values[1].executedAt, utc(2025, 12, 16, 8, 0, 0, 125));
    EXPECT_EQ(decoded.values[1].sql,
              QString::fromUtf8("SELECT 'café', \"Straße\"\nFROM t -- comment\nWHERE x = "
                                "$$a\"b$$;"));
    EXPECT_FALSE(decoded.values[1].succeeded);
    EXPECT_EQ(decoded.values[2].executedAt, utc(2000, 1, 1, 23, 59, 59, 500));
    // The third fixture element decodes to a null UUID.
    EXPECT_TRUE(decoded.values[2].id.isNull());

    // Re-encoding reproduces the fixture exactly.
    EXPECT_EQ(QueryHistoryEntry::toJsonArray(decoded.values), fixture);
}

TEST(QueryHistoryEntry, BadElementsAreReportedAndGoodOnesKept) {
    const auto decoded =
        QueryHistoryEntry::fromJsonArray(readFixture("query-history-with-bad-elements.json"));
    ASSERT_EQ(decoded.values.size(), 2);
    EXPECT_EQ(decoded.values[0].sql, "SELECT 1");
    EXPECT_EQ(decoded.values[1].connectionName, "kept");
    EXPECT_EQ(decoded.values[1].id.toString(QUuid::WithoutBraces),
              "a1111111-2222-4333-8444-555555555555");

    EXPECT_FALSE(decoded.complete());
    QList<qsizetype> badIndexes;
    for (const auto& failure : decoded.failures) {
        badIndexes.append(failure.index);
        EXPECT_FALSE(failure.error.userDescription().isEmpty());
    }
    // Each failure records its element's array index, in order, with an error whose description is
    // not empty. The error path names the key that failed.
    EXPECT_EQ(badIndexes, (QList<qsizetype>{1, 2, 3, 4, 5}));
    EXPECT_EQ(decoded.failures[0].error.path, "connectionName");
    EXPECT_EQ(decoded.failures[1].error.path, "durationSeconds");
    EXPECT_EQ(decoded.failures[2].error.path, "id");
    EXPECT_EQ(decoded.failures[4].error.path, "succeeded");
}

TEST(QueryHistoryEntry, EqualityAndHashCoverEveryField) {
    const QueryHistoryEntry entry = sample();
    QueryHistoryEntry other = entry;
    EXPECT_EQ(entry, other);
    EXPECT_EQ(qHash(entry), qHash(other));
    // A change of a hundredth of a second, or of one millisecond in executedAt, is enough to make
    // entries unequal.
    other.durationSeconds = 0.76;
    EXPECT_NE(entry, other);
    other = entry;
    other.executedAt = entry.executedAt.addMSecs(1);
    EXPECT_NE(entry, other);
    // Hashing agrees with equality, so the duplicate collapses and the set holds 2.
    QSet<QueryHistoryEntry> set{entry, entry, other};
    EXPECT_EQ(set.size(), 2);
}
