#include "app/workspace/EmbeddingsSettingsModel.h"

#include "ai/ServiceURL.h"
#include "data/text/Blanks.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <QSettings>
#include <qcoro/qcorosignal.h>

namespace vorn {

EmbeddingsSettingsModel::EmbeddingsSettingsModel(KeychainStore keychain, QObject* parent)
    : QObject(parent), network_(new HTTPAccess(this)),
      key_(std::move(keychain), scopeID(), KeychainStore::Role::embeddingAPIKey) {
    const QSettings settings;
    endpoint_ = settings.value(endpointKey).toString();
    // An endpoint with a secret in it is never used: it leaves the settings file too.
    if (ServiceURL::hasCredentials(endpoint_)) {
        endpoint_.clear();
        QSettings().remove(endpointKey);
    }
    model_ = settings.value(modelKey).toString();
    connect(&key_, &ScopedKey::textChanged, this, &EmbeddingsSettingsModel::apiKeyChanged);
    connect(&key_, &ScopedKey::keychainErrorChanged, this,
            &EmbeddingsSettingsModel::keychainErrorChanged);
    // A key kept by earlier versions for every endpoint, or for this endpoint's host and port
    // alone, belongs to the endpoint set now.
    key_.begin(endpointOrigin(), formerOrigin(true));
}

EmbeddingsSettingsModel::~EmbeddingsSettingsModel() = default;

QUuid EmbeddingsSettingsModel::scopeID() {
    return KeychainStore::embeddingsKeyId();
}

QUuid EmbeddingsSettingsModel::keyItemID(const QString& origin) {
    return ScopedKey::itemID(scopeID(), origin);
}

QString EmbeddingsSettingsModel::trimmed(const QString& text) {
    return trimBlanks(text);
}

void EmbeddingsSettingsModel::setEndpoint(const QString& endpoint) {
    const bool refused = ServiceURL::hasCredentials(endpoint);
    // Typed one key at a time, a URL with a secret would leave prefixes of it behind.
    if (refused)
        QSettings().remove(endpointKey);
    else
        QSettings().setValue(endpointKey, endpoint);
    if (endpoint == endpoint_)
        return;
    endpoint_ = endpoint;
    key_.follow(endpointOrigin(), formerOrigin(false));
    if (refused)
        setTestState(TestState::failed(ServiceURL::credentialsRefusal()));
    emit endpointChanged();
}

void EmbeddingsSettingsModel::setModel(const QString& model) {
    QSettings().setValue(modelKey, model);
    if (model == model_)
        return;
    model_ = model;
    emit modelChanged();
}

void EmbeddingsSettingsModel::setApiKey(const QString& apiKey) {
    key_.setText(apiKey);
}

void EmbeddingsSettingsModel::storeApiKey() {
    key_.store();
}

void EmbeddingsSettingsModel::setTestState(TestState state) {
    if (state == testState_)
        return;
    testState_ = std::move(state);
    emit testStateChanged();
}

std::optional<QUrl> EmbeddingsSettingsModel::endpointURL() const {
    const QString endpoint = trimmed(endpoint_);
    const QUrl url(endpoint, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (endpoint.isEmpty() || !url.isValid() || url.host().isEmpty() ||
        ServiceURL::hasCredentials(endpoint) ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return std::nullopt;
    return url;
}

std::optional<QString> EmbeddingsSettingsModel::endpointOrigin() const {
    const std::optional<QUrl> url = endpointURL();
    if (!url)
        return std::nullopt;
    return ServiceURL::origin(*url);
}

std::optional<QString> EmbeddingsSettingsModel::formerOrigin(bool atStart) const {
    const std::optional<QUrl> url = endpointURL();
    if (!url)
        return std::nullopt;
    return ServiceURL::formerOrigin(*url, atStart);
}

std::optional<EmbeddingsClient::Configuration>
EmbeddingsSettingsModel::clientConfiguration() const {
    const std::optional<QUrl> url = endpointURL();
    const QString model = trimmed(model_);
    if (!url || model.isEmpty())
        return std::nullopt;
    // The key of this endpoint's origin only: key_ follows every change of the endpoint.
    return EmbeddingsClient::Configuration{*url, model, key_.value(), std::nullopt, 30};
}

QCoro::Task<void> EmbeddingsSettingsModel::testConnection() {
    const quint64 generation = ++testGeneration_;
    QPointer<EmbeddingsSettingsModel> self(this);
    // Sent without the stored key, the test would say the endpoint refuses it.
    if (!key_.isLoaded()) {
        setTestState(TestState::running());
        co_await qCoro(&key_, &ScopedKey::loaded);
        if (!self || generation != testGeneration_)
            co_return;
    }
    const std::optional<EmbeddingsClient::Configuration> configuration = clientConfiguration();
    if (!configuration) {
        setTestState(TestState::failed(ServiceURL::hasCredentials(endpoint_)
                                           ? ServiceURL::credentialsRefusal()
                                           : missingConfigurationText));
        co_return;
    }
    setTestState(TestState::running());
    const EmbeddingsClient client(*configuration, *network_);
    const auto result = co_await client.embed(probeText);
    // Only the newest test reports; an older one that finishes late says nothing.
    if (!self || generation != testGeneration_)
        co_return;
    setTestState(result ? TestState::succeeded(static_cast<int>(result->size()))
                        : TestState::failed(describe(result.error())));
}

void EmbeddingsSettingsModel::startTest() {
    tasks_.start(testConnection());
}

QString EmbeddingsSettingsModel::describe(const EmbeddingsError& error) {
    return error.userDescription();
}

} // namespace vorn
