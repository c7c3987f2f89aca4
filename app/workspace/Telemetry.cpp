/*
 * Sends opted-in analytics and holds the user's privacy switches. Telemetry reads both switches
 * and the endpoint from QSettings once, at construction, then builds the sender and puts a
 * TelemetryGate in front of it, seeded with the analytics switch. The setters write the setting
 * again on each call, and the analytics setter also updates the gate. The sender posts one compact
 * JSON object per signal and keeps no record of replies. The static connectionFailure overloads
 * map connect errors to the category a failure is recorded under.
 */
#include "app/workspace/Telemetry.h"

#include "app/workspace/AppSettings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>

namespace vorn {

AnalyticsSender::AnalyticsSender(QUrl endpoint) : endpoint_(std::move(endpoint)) {}

QString AnalyticsSender::appIdentifier() {
    return QStringLiteral("5B0E6C52-3F1D-4C8A-9E27-6D4A1B8F0C3E");
}

void AnalyticsSender::start() {
    // Until start runs with a valid, non-empty endpoint there is no network manager, and send
    // drops every signal. With no endpoint in the settings, the URL is empty and nothing is ever
    // sent.
    if (endpoint_.isValid() && !endpoint_.isEmpty())
        network_ = std::make_unique<QNetworkAccessManager>();
}

void AnalyticsSender::send(const QString& name, const QMap<QString, QString>& parameters) {
    if (!network_)
        return;
    // Each parameter becomes a JSON string value under its own key.
    QJsonObject params;
    for (auto it = parameters.begin(); it != parameters.end(); ++it)
        params.insert(it.key(), it.value());
    const QJsonObject body{{QStringLiteral("appID"), appIdentifier()},
                           {QStringLiteral("signal"), name},
                           {QStringLiteral("parameters"), params}};
    QNetworkRequest request(endpoint_);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // A reply that moves no data for 10000 ms (10 s) is aborted. Its finished signal still
    // arrives, so the reply is still deleted.
    request.setTransferTimeout(10000);
    QNetworkReply* reply =
        network_->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    // Fire and forget: a signal that cannot be delivered is not worth the user's attention.
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

Telemetry::Telemetry(QObject* parent) : QObject(parent) {
    const QSettings settings;
    // Both switches default to off when nothing is stored.
    analyticsEnabled_ = settings.value(AppSettings::analyticsEnabledKey, false).toBool();
    crashReportingEnabled_ = settings.value(AppSettings::crashReportingEnabledKey, false).toBool();
    // The gate keeps a reference to the sender, so the sender is created first. Because the
    // members are declared in that order, the sender is also destroyed after the gate.
    sender_ = std::make_unique<AnalyticsSender>(
        QUrl(settings.value(AppSettings::analyticsEndpointKey).toString()));
    gate_ = std::make_unique<TelemetryGate>(analyticsEnabled_, *sender_);
}

TelemetryEvent::ConnectionFailure Telemetry::connectionFailure(const DatabaseError& error) {
    // A server error whose SQLSTATE starts with "28" counts as auth, and any other server error as
    // other. Only errors without a server part reach the session-error switch below.
    if (const auto* server = error.serverError())
        return server->sqlState.startsWith(QLatin1String("28"))
                   ? TelemetryEvent::ConnectionFailure::auth
                   : TelemetryEvent::ConnectionFailure::other;
    switch (error.sessionError()->kind()) {
    case SessionError::Kind::invalidCertificate:
        return TelemetryEvent::ConnectionFailure::tls;
    case SessionError::Kind::queryLimitExceeded:
        return TelemetryEvent::ConnectionFailure::other;
    default:
        return TelemetryEvent::ConnectionFailure::host;
    }
}

TelemetryEvent::ConnectionFailure Telemetry::connectionFailure(const SSHError& error) {
    // The tunnel's own failures point at the host; the SSH client library's failures are
    // not tunnel errors and count as other.
    return error.tunnelError() ? TelemetryEvent::ConnectionFailure::host
                               : TelemetryEvent::ConnectionFailure::other;
}

// The setting and the gate are written even when the value is unchanged; only a real change emits
// the signal.
void Telemetry::setAnalyticsEnabled(bool enabled) {
    const bool changed = enabled != analyticsEnabled_;
    analyticsEnabled_ = enabled;
    QSettings().setValue(AppSettings::analyticsEnabledKey, enabled);
    gate_->setEnabled(enabled);
    if (changed)
        emit analyticsEnabledChanged(enabled);
}

void Telemetry::setCrashReportingEnabled(bool enabled) {
    const bool changed = enabled != crashReportingEnabled_;
    crashReportingEnabled_ = enabled;
    QSettings().setValue(AppSettings::crashReportingEnabledKey, enabled);
    if (changed)
        emit crashReportingEnabledChanged(enabled);
}

} // namespace vorn
