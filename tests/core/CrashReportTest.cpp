#include "core/CrashReport.h"

#include "support/QtPrinters.h"

#include <QJsonDocument>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace vorn;

namespace {

CrashReport report(int n) {
    RawCrashDiagnostic raw;
    raw.signal = QString::number(n);
    return CrashReport::scrubbing(raw, QUuid::createUuid(), QDateTime::currentDateTimeUtc());
}

} // namespace

TEST(CrashReport, ScrubbingKeepsOnlyTheReportFields) {
    const RawCrashDiagnostic raw{"1.2.0",
                                 "Debian 12",
                                 "EXC_BAD_ACCESS",
                                 "KERN_INVALID_ADDRESS",
                                 "SIGSEGV",
                                 "Namespace SIGNAL, Code 11",
                                 "0x0 is not in any region",
                                 R"({"frames":[1,2]})"};
    const QUuid id = QUuid::createUuid();
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1'765'000'000'500, QTimeZone::utc());
    const CrashReport scrubbed = CrashReport::scrubbing(raw, id, at);
    EXPECT_EQ(scrubbed, (CrashReport{id, at, "1.2.0", "Debian 12", "EXC_BAD_ACCESS",
                                     "KERN_INVALID_ADDRESS", "SIGSEGV", R"({"frames":[1,2]})"}));
    const QByteArray json = QJsonDocument(scrubbed.toJson()).toJson();
    EXPECT_FALSE(json.contains("Namespace SIGNAL"));
    EXPECT_FALSE(json.contains("not in any region"));
}

TEST(CrashReport, JsonFormAndRoundTrip) {
    CrashReport minimal;
    minimal.id = QUuid::createUuid();
    minimal.capturedAt = QDateTime::fromMSecsSinceEpoch(978'307'201'250, QTimeZone::utc());
    const QJsonObject json = minimal.toJson();
    EXPECT_EQ(json.keys(), (QStringList{"callStackJSON", "capturedAt", "id"}));
    EXPECT_EQ(json.value("callStackJSON").toString(), "");
    EXPECT_DOUBLE_EQ(json.value("capturedAt").toDouble(), 1.25); // 2001-01-01T00:00:01.25Z
    EXPECT_EQ(json.value("id").toString(), minimal.id.toString(QUuid::WithoutBraces).toUpper());

    auto back = CrashReport::fromJson(json);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, minimal);
    EXPECT_TRUE(back->callStackJSON.isEmpty());

    CrashReport full = report(11);
    full.callStackJSON = QByteArray("\x00\xff{\"a\":1}", 9);
    full.appVersion = "0.1.0";
    EXPECT_EQ(full.toJson().value("callStackJSON").toString(),
              QString(full.callStackJSON.toBase64()));
    back = CrashReport::fromJson(full.toJson());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, full);
}

TEST(CrashReport, ReadingRejectsMissingOrMistypedFields) {
    const QJsonObject good = report(1).toJson();
    for (const char* key : {"id", "capturedAt", "callStackJSON"}) {
        QJsonObject bad = good;
        bad.remove(key);
        EXPECT_FALSE(CrashReport::fromJson(bad).ok()) << key;
    }
    QJsonObject bad = good;
    bad["callStackJSON"] = "not base64!";
    EXPECT_FALSE(CrashReport::fromJson(bad).ok());
    bad = good;
    bad["signal"] = 11;
    EXPECT_FALSE(CrashReport::fromJson(bad).ok());
    bad = good;
    bad["unknown"] = true;
    bad.remove("signal");
    EXPECT_TRUE(CrashReport::fromJson(bad).ok());
}

TEST(CrashReportStore, KeepsTheNewest20AndFlagsRecovery) {
    CrashReportStore store;
    EXPECT_FALSE(store.consumePendingRecovery());

    QList<CrashReport> recorded;
    for (int n = 1; n <= 21; ++n) {
        recorded.append(report(n));
        store.record(recorded.last());
    }
    ASSERT_EQ(store.reports().size(), CrashReportStore::capacity);
    EXPECT_EQ(store.reports(), recorded.mid(1));
    EXPECT_TRUE(store.pendingRecovery());
    EXPECT_TRUE(store.consumePendingRecovery());
    EXPECT_FALSE(store.consumePendingRecovery());
}

TEST(CrashReportStore, FileFormRoundTripsAndRejectsIncompleteStores) {
    CrashReportStore store;
    store.record(report(1));
    store.record(report(2));
    auto back = CrashReportStore::fromJsonBytes(store.toJsonBytes());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, store);
    EXPECT_TRUE(back->pendingRecovery());

    QJsonObject json = store.toJson();
    json.remove("pendingRecovery");
    EXPECT_FALSE(CrashReportStore::fromJson(json).ok());

    json = store.toJson();
    QJsonArray reports = json["reports"].toArray();
    QJsonObject broken = reports[1].toObject();
    broken.remove("id");
    reports[1] = broken;
    json["reports"] = reports;
    const auto failed = CrashReportStore::fromJson(json);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().path, "reports[1].id");

    for (const char* bytes : {"", "not json", "[]", "{\"reports\": {}, \"pendingRecovery\": true}"})
        EXPECT_FALSE(CrashReportStore::fromJsonBytes(bytes).ok()) << bytes;
}
