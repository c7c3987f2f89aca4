#pragma once

#include "core/TelemetryEvent.h"
#include "postgres/DatabaseError.h"
#include "ssh/SSHTunnelError.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>
#include <memory>

namespace vorn {

// Posts opted-in usage signals as small JSON objects to the configured endpoint. Signals carry
// only enumerated values and small numbers; without an endpoint nothing leaves the machine.
class AnalyticsSender : public AnalyticsClient {
public:
    explicit AnalyticsSender(QUrl endpoint);
    void start() override;
    void send(const QString& name, const QMap<QString, QString>& parameters) override;

    static QString appIdentifier(); // the fixed analytics id of the application

private:
    QUrl endpoint_;
    std::unique_ptr<QNetworkAccessManager> network_;
};

// The user's two privacy switches and the gate in front of the analytics sender.
class Telemetry : public QObject {
    Q_OBJECT
public:
    explicit Telemetry(QObject* parent = nullptr);

    bool analyticsEnabled() const { return analyticsEnabled_; }
    void setAnalyticsEnabled(bool enabled);
    bool crashReportingEnabled() const { return crashReportingEnabled_; }
    void setCrashReportingEnabled(bool enabled);

    TelemetryGate& gate() { return *gate_; }

    // The failure category a connect error is reported under.
    static TelemetryEvent::ConnectionFailure connectionFailure(const DatabaseError& error);
    static TelemetryEvent::ConnectionFailure connectionFailure(const SSHError& error);

signals:
    void analyticsEnabledChanged(bool enabled);
    void crashReportingEnabledChanged(bool enabled);

private:
    bool analyticsEnabled_ = false;
    bool crashReportingEnabled_ = false;
    std::unique_ptr<AnalyticsSender> sender_;
    std::unique_ptr<TelemetryGate> gate_;
};

} // namespace vorn
