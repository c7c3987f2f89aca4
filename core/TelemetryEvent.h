#pragma once

#include "core/RawValue.h"

#include <QMap>
#include <QString>
#include <functional>
#include <variant>

namespace vorn {

// The closed set of usage signals. A signal carries enumerated values, booleans, small integers
// and the application's version text only: never SQL, identifiers, values or host names.
class TelemetryEvent {
public:
    enum class ConnectionFailure { auth, tls, host, timeout, other };
    enum class DurationBucket { under100ms, under1s, under10s, slow };
    enum class ResultShape { rows, empty, error };
    enum class Feature {
        erd,
        visualExplain,
        autocomplete,
        aiAssistant,
        mcpServer,
        activityMonitor,
        similarRows,
        vectorTools
    };
    enum class ExportFormat { csv, json, sql };
    enum class MutationKind { insert, update, delete_ };

    struct AppLaunched {
        int osVersionMajor;
        QString appVersion;
        bool operator==(const AppLaunched&) const = default;
    };
    struct ConnectionEstablished {
        bool tls;
        bool sshTunnel;
        int pgVersionMajor;
        bool operator==(const ConnectionEstablished&) const = default;
    };
    struct ConnectionFailed {
        ConnectionFailure category;
        bool operator==(const ConnectionFailed&) const = default;
    };
    struct QueryExecuted {
        DurationBucket duration;
        ResultShape shape;
        bool operator==(const QueryExecuted&) const = default;
    };
    struct FeatureOpened {
        Feature feature;
        bool operator==(const FeatureOpened&) const = default;
    };
    struct ExportPerformed {
        ExportFormat format;
        bool operator==(const ExportPerformed&) const = default;
    };
    struct MutationCommitted {
        MutationKind kind;
        bool operator==(const MutationCommitted&) const = default;
    };
    struct CrashedLastSessionRecovered {
        bool operator==(const CrashedLastSessionRecovered&) const = default;
    };

    using Payload = std::variant<AppLaunched, ConnectionEstablished, ConnectionFailed,
                                 QueryExecuted, FeatureOpened, ExportPerformed, MutationCommitted,
                                 CrashedLastSessionRecovered>;

    static TelemetryEvent appLaunched(int osVersionMajor, const QString& appVersion) {
        return {AppLaunched{osVersionMajor, appVersion}};
    }
    static TelemetryEvent connectionEstablished(bool tls, bool sshTunnel, int pgVersionMajor) {
        return {ConnectionEstablished{tls, sshTunnel, pgVersionMajor}};
    }
    static TelemetryEvent connectionFailed(ConnectionFailure category) {
        return {ConnectionFailed{category}};
    }
    static TelemetryEvent queryExecuted(DurationBucket duration, ResultShape shape) {
        return {QueryExecuted{duration, shape}};
    }
    static TelemetryEvent featureOpened(Feature feature) { return {FeatureOpened{feature}}; }
    static TelemetryEvent exportPerformed(ExportFormat format) { return {ExportPerformed{format}}; }
    static TelemetryEvent mutationCommitted(MutationKind kind) { return {MutationCommitted{kind}}; }
    static TelemetryEvent crashedLastSessionRecovered() { return {CrashedLastSessionRecovered{}}; }

    TelemetryEvent(Payload payload) : payload_(std::move(payload)) {}

    const Payload& payload() const { return payload_; }
    // The signal name, e.g. "Connection.established".
    QString name() const;
    // The signal's parameters, numbers in plain decimal and booleans as "true"/"false".
    QMap<QString, QString> parameters() const;

    bool operator==(const TelemetryEvent&) const = default;

private:
    Payload payload_;
};

QString rawValue(TelemetryEvent::ConnectionFailure value);
QString rawValue(TelemetryEvent::DurationBucket value);
QString rawValue(TelemetryEvent::ResultShape value);
QString rawValue(TelemetryEvent::Feature value);
QString rawValue(TelemetryEvent::ExportFormat value);
QString rawValue(TelemetryEvent::MutationKind value);
template <> const QList<TelemetryEvent::ConnectionFailure>& allCases();
template <> const QList<TelemetryEvent::DurationBucket>& allCases();
template <> const QList<TelemetryEvent::ResultShape>& allCases();
template <> const QList<TelemetryEvent::Feature>& allCases();
template <> const QList<TelemetryEvent::ExportFormat>& allCases();
template <> const QList<TelemetryEvent::MutationKind>& allCases();

// Where usage signals go once the user has opted in. The application shell provides the sender.
class AnalyticsClient {
public:
    virtual ~AnalyticsClient() = default;
    virtual void start() = 0;
    virtual void send(const QString& name, const QMap<QString, QString>& parameters) = 0;
};

// Sits in front of the analytics client: drops every event while usage signals are off, and starts
// the client once, on the first enable. Lives on the main thread; no lock.
class TelemetryGate {
public:
    TelemetryGate(bool enabled, std::function<void()> start,
                  std::function<void(const TelemetryEvent&)> send);
    // Feeds `client`, which must outlive the gate.
    TelemetryGate(bool enabled, AnalyticsClient& client);

    TelemetryGate(const TelemetryGate&) = delete;
    TelemetryGate& operator=(const TelemetryGate&) = delete;

    bool isEnabled() const { return isEnabled_; }
    // Turning on starts the client the first time; turning off only stops the events.
    void setEnabled(bool enabled);
    // Sends the event at once while enabled; otherwise it is dropped, never queued.
    void record(const TelemetryEvent& event);

private:
    std::function<void()> start_;
    std::function<void(const TelemetryEvent&)> send_;
    bool didStart_ = false;
    bool isEnabled_ = false;
};

} // namespace vorn
