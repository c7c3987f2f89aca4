/*
 * Turns each telemetry event into a signal name and a map of text parameters by visiting its
 * payload variant, and derives each enum's raw names and case list from one list of names.
 * TelemetryGate holds a start and a send callback: enabling runs start at most once over the
 * gate's life, and record forwards an event only while enabled.
 */
#include "core/TelemetryEvent.h"

namespace vorn {

namespace {

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Merges the lambdas below into one visitor with a call operator per payload type, so std::visit
// runs the one matching the held alternative; a payload type without a lambda does not compile.
template <class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

} // namespace

// rawValue indexes the name list by the enum's numeric value, so names must follow declaration
// order, and allCases yields the values 0 up to the list's size, so both stay in step with one
// list; e.g. MutationKind::delete_ has value 2 and reads as "delete".
#define VORN_ENUM_NAMES(Enum, ...)                                                                 \
    QString rawValue(TelemetryEvent::Enum value) {                                                 \
        static const QStringList names{__VA_ARGS__};                                               \
        return names.at(static_cast<qsizetype>(value));                                            \
    }                                                                                              \
    template <> const QList<TelemetryEvent::Enum>& allCases() {                                    \
        static const QList<TelemetryEvent::Enum> cases = [] {                                      \
            QList<TelemetryEvent::Enum> out;                                                       \
            for (int i = 0; i < QStringList{__VA_ARGS__}.size(); ++i)                              \
                out.append(static_cast<TelemetryEvent::Enum>(i));                                  \
            return out;                                                                            \
        }();                                                                                       \
        return cases;                                                                              \
    }

VORN_ENUM_NAMES(ConnectionFailure, "auth", "tls", "host", "timeout", "other")
VORN_ENUM_NAMES(DurationBucket, "under100ms", "under1s", "under10s", "slow")
VORN_ENUM_NAMES(ResultShape, "rows", "empty", "error")
VORN_ENUM_NAMES(Feature, "erd", "visualExplain", "autocomplete", "aiAssistant", "mcpServer",
                "activityMonitor", "similarRows", "vectorTools")
VORN_ENUM_NAMES(ExportFormat, "csv", "json", "sql")
VORN_ENUM_NAMES(MutationKind, "insert", "update", "delete")

#undef VORN_ENUM_NAMES

QString TelemetryEvent::name() const {
    return std::visit(
        Overloaded{
            [](const AppLaunched&) { return QStringLiteral("App.launched"); },
            [](const ConnectionEstablished&) { return QStringLiteral("Connection.established"); },
            [](const ConnectionFailed&) { return QStringLiteral("Connection.failed"); },
            [](const QueryExecuted&) { return QStringLiteral("Query.executed"); },
            [](const FeatureOpened&) { return QStringLiteral("Feature.opened"); },
            [](const ExportPerformed&) { return QStringLiteral("Export.performed"); },
            [](const MutationCommitted&) { return QStringLiteral("Mutation.committed"); },
            [](const CrashedLastSessionRecovered&) {
                return QStringLiteral("App.crashedLastSessionRecovered");
            },
        },
        payload_);
}

QMap<QString, QString> TelemetryEvent::parameters() const {
    using Map = QMap<QString, QString>;
    return std::visit(
        Overloaded{
            [](const AppLaunched& e) {
                // The integer goes out in decimal, e.g. osVersionMajor 14 becomes "14"; the
                // version text passes unchanged.
                return Map{{QStringLiteral("osVersionMajor"), QString::number(e.osVersionMajor)},
                           {QStringLiteral("appVersion"), e.appVersion}};
            },
            [](const ConnectionEstablished& e) {
                return Map{{QStringLiteral("tls"), boolText(e.tls)},
                           {QStringLiteral("sshTunnel"), boolText(e.sshTunnel)},
                           {QStringLiteral("pgVersionMajor"), QString::number(e.pgVersionMajor)}};
            },
            [](const ConnectionFailed& e) {
                // Each enumerated parameter is sent as its rawValue name, e.g.
                // ConnectionFailure::tls as "tls".
                return Map{{QStringLiteral("category"), rawValue(e.category)}};
            },
            [](const QueryExecuted& e) {
                return Map{{QStringLiteral("durationBucket"), rawValue(e.duration)},
                           {QStringLiteral("resultShape"), rawValue(e.shape)}};
            },
            [](const FeatureOpened& e) {
                return Map{{QStringLiteral("feature"), rawValue(e.feature)}};
            },
            [](const ExportPerformed& e) {
                return Map{{QStringLiteral("format"), rawValue(e.format)}};
            },
            [](const MutationCommitted& e) {
                return Map{{QStringLiteral("kind"), rawValue(e.kind)}};
            },
            [](const CrashedLastSessionRecovered&) { return Map{}; },
        },
        payload_);
}

TelemetryGate::TelemetryGate(bool enabled, std::function<void()> start,
                             std::function<void(const TelemetryEvent&)> send)
    : start_(std::move(start)), send_(std::move(send)) {
    // Going through setEnabled means a gate built enabled starts its client here, in the
    // constructor.
    setEnabled(enabled);
}

// Both lambdas hold client by reference; each event reaches it as its name and parameter map.
TelemetryGate::TelemetryGate(bool enabled, AnalyticsClient& client)
    : TelemetryGate(
          enabled, [&client] { client.start(); },
          [&client](const TelemetryEvent& event) {
              client.send(event.name(), event.parameters());
          }) {}

void TelemetryGate::setEnabled(bool enabled) {
    isEnabled_ = enabled;
    // didStart_ lets start run once: enabling, disabling and enabling again makes one start call.
    // An empty start callback is skipped but still counts as started.
    if (enabled && !didStart_) {
        didStart_ = true;
        if (start_)
            start_();
    }
}

void TelemetryGate::record(const TelemetryEvent& event) {
    // An empty send callback drops events even while enabled.
    if (isEnabled_ && send_)
        send_(event);
}

} // namespace vorn
