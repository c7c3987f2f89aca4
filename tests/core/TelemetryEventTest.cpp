/*
 * Checks that each TelemetryEvent factory yields a fixed event name and a map of string
 * parameters, and that the enumerations round-trip through raw strings. It also checks that
 * TelemetryGate passes events to an analytics client only while enabled. The gate starts the
 * client on the first switch to enabled and never again; events recorded while off are dropped,
 * not queued.
 */
#include "core/TelemetryEvent.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace vorn;
using Event = TelemetryEvent;
using Params = QMap<QString, QString>;

TEST(TelemetryEvent, NamesAndParameters) {
    const struct {
        TelemetryEvent event;
        QString name;
        Params parameters;
    } cases[] = {
        {Event::appLaunched(12, "0.1.0"),
         "App.launched",
         {{"osVersionMajor", "12"}, {"appVersion", "0.1.0"}}},
        {Event::appLaunched(-1, ""),
         "App.launched",
         {{"osVersionMajor", "-1"}, {"appVersion", ""}}},
        {Event::connectionEstablished(true, false, 16),
         "Connection.established",
         {{"tls", "true"}, {"sshTunnel", "false"}, {"pgVersionMajor", "16"}}},
        {Event::connectionFailed(Event::ConnectionFailure::tls),
         "Connection.failed",
         {{"category", "tls"}}},
        {Event::queryExecuted(Event::DurationBucket::under100ms, Event::ResultShape::empty),
         "Query.executed",
         {{"durationBucket", "under100ms"}, {"resultShape", "empty"}}},
        {Event::featureOpened(Event::Feature::erd), "Feature.opened", {{"feature", "erd"}}},
        {Event::exportPerformed(Event::ExportFormat::json),
         "Export.performed",
         {{"format", "json"}}},
        {Event::mutationCommitted(Event::MutationKind::delete_),
         "Mutation.committed",
         {{"kind", "delete"}}},
        {Event::crashedLastSessionRecovered(), "App.crashedLastSessionRecovered", {}},
    };
    // Parameters are compared as a QMap, so key order in the expected lists does not matter; the
    // name is streamed on failure to tell the cases apart.
    for (const auto& c : cases) {
        EXPECT_EQ(c.event.name(), c.name);
        EXPECT_EQ(c.event.parameters(), c.parameters) << c.name.toStdString();
    }
    // A change in pgVersionMajor alone makes two events unequal, while two identical featureOpened
    // events are equal.
    EXPECT_NE(Event::connectionEstablished(true, false, 16),
              Event::connectionEstablished(true, false, 15));
    EXPECT_EQ(Event::featureOpened(Event::Feature::erd), Event::featureOpened(Event::Feature::erd));
}

TEST(TelemetryEvent, ParameterEnumerations) {
    QStringList features;
    // The order that allCases returns is checked, not only its members.
    for (const auto feature : allCases<Event::Feature>())
        features << rawValue(feature);
    EXPECT_EQ(features,
              (QStringList{"erd", "visualExplain", "autocomplete", "aiAssistant", "mcpServer",
                           "activityMonitor", "similarRows", "vectorTools"}));
    EXPECT_EQ(allCases<Event::ConnectionFailure>().size(), 5);
    EXPECT_EQ(fromRawValue<Event::DurationBucket>("under10s"), Event::DurationBucket::under10s);
    // Raw values are case-sensitive, and delete_ maps to the raw value delete.
    EXPECT_EQ(fromRawValue<Event::DurationBucket>("Under10s"), std::nullopt);
    EXPECT_EQ(fromRawValue<Event::MutationKind>("delete"), Event::MutationKind::delete_);
    EXPECT_EQ(fromRawValue<Event::ResultShape>("error"), Event::ResultShape::error);
}

namespace {

// Records each send as the event name followed by its parameter keys joined by commas, so the test
// sees which events got through without checking their values.
struct RecordingClient : AnalyticsClient {
    int starts = 0;
    QStringList sent;
    void start() override { ++starts; }
    void send(const QString& name, const Params& parameters) override {
        sent << name + (parameters.isEmpty() ? "" : " " + parameters.keys().join(","));
    }
};

} // namespace

TEST(TelemetryGate, DropsWhileOffAndStartsTheClientOnce) {
    RecordingClient client;
    TelemetryGate gate(false, client);
    gate.record(Event::crashedLastSessionRecovered());
    gate.record(Event::featureOpened(Event::Feature::erd));
    EXPECT_EQ(client.starts, 0);
    EXPECT_TRUE(client.sent.isEmpty());

    // The first switch on starts the client; a second setEnabled(true) while already on must not
    // start it again.
    gate.setEnabled(true);
    EXPECT_EQ(client.starts, 1);
    gate.setEnabled(true);
    EXPECT_EQ(client.starts, 1);
    gate.record(Event::featureOpened(Event::Feature::erd));

    // Turning the gate off and on again does not restart the client, which stays started from
    // before.
    gate.setEnabled(false);
    EXPECT_FALSE(gate.isEnabled());
    gate.record(Event::appLaunched(12, "0.1.0")); // lost, never sent later
    gate.setEnabled(true);
    gate.record(Event::crashedLastSessionRecovered());

    EXPECT_EQ(client.starts, 1);
    // Only the two events recorded while on are sent; the featureOpened event carries its one key,
    // feature.
    EXPECT_EQ(client.sent,
              (QStringList{"Feature.opened feature", "App.crashedLastSessionRecovered"}));
}

TEST(TelemetryGate, CreatedEnabledStartsBeforeReturning) {
    int starts = 0;
    QList<TelemetryEvent> sent;
    // This constructor takes a start callback and a send callback instead of an AnalyticsClient;
    // when created enabled, it calls start before the constructor returns.
    TelemetryGate gate(
        true, [&] { ++starts; }, [&](const TelemetryEvent& e) { sent << e; });
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(gate.isEnabled());
    gate.record(Event::connectionFailed(Event::ConnectionFailure::auth));
    EXPECT_EQ(sent, QList<TelemetryEvent>{Event::connectionFailed(Event::ConnectionFailure::auth)});
}
