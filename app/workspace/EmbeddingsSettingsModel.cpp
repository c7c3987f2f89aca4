#include "app/workspace/EmbeddingsSettingsModel.h"

#include "ai/ServiceURL.h"
#include "data/text/Blanks.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <QSettings>

namespace vorn {

EmbeddingsSettingsModel::EmbeddingsSettingsModel(KeychainStore keychain, QObject* parent)
    : QObject(parent), keychain_(std::move(keychain)), network_(new HTTPAccess(this)) {
    const QSettings settings;
    endpoint_ = settings.value(endpointKey).toString();
    // An endpoint with a secret in it is never used: it leaves the settings file too.
    if (ServiceURL::hasCredentials(endpoint_)) {
        endpoint_.clear();
        QSettings().remove(endpointKey);
    }
    model_ = settings.value(modelKey).toString();
    tasks_.start(loadApiKey());
}

// Only a read: a keyring that is locked or missing right now must not cost the stored key.
QCoro::Task<void> EmbeddingsSettingsModel::loadApiKey() {
    QPointer<EmbeddingsSettingsModel> self(this);
    const KeychainStore::ReadResult stored =
        co_await keychain_.read(scopeID(), KeychainStore::Role::embeddingAPIKey);
    if (!self)
        co_return;
    apiKeyLoaded_ = true;
    if (stored.error)
        setKeychainError(stored.error->userDescription());
    if (!apiKeyTyped_ && stored.secret && *stored.secret != apiKey_) {
        apiKey_ = *stored.secret;
        emit apiKeyChanged();
    }
}

EmbeddingsSettingsModel::~EmbeddingsSettingsModel() = default;

QUuid EmbeddingsSettingsModel::scopeID() {
    return KeychainStore::embeddingsKeyId();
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
    apiKeyTyped_ = true;
    if (apiKey == apiKey_)
        return;
    apiKey_ = apiKey;
    emit apiKeyChanged();
}

void EmbeddingsSettingsModel::storeApiKey() {
    tasks_.start(writeApiKey(trimmed(apiKey_)));
}

QCoro::Task<void> EmbeddingsSettingsModel::writeApiKey(QString key) {
    QPointer<EmbeddingsSettingsModel> self(this);
    std::optional<KeychainStore::KeychainError> error;
    if (key.isEmpty())
        error = co_await keychain_.remove(scopeID(), KeychainStore::Role::embeddingAPIKey);
    else
        error = co_await keychain_.save(key, scopeID(), KeychainStore::Role::embeddingAPIKey);
    if (!self)
        co_return;
    setKeychainError(error ? std::optional<QString>(error->userDescription()) : std::nullopt);
}

void EmbeddingsSettingsModel::setTestState(TestState state) {
    if (state == testState_)
        return;
    testState_ = std::move(state);
    emit testStateChanged();
}

void EmbeddingsSettingsModel::setKeychainError(std::optional<QString> error) {
    if (error == keychainError_)
        return;
    keychainError_ = std::move(error);
    emit keychainErrorChanged();
}

std::optional<EmbeddingsClient::Configuration>
EmbeddingsSettingsModel::clientConfiguration() const {
    const QString endpoint = trimmed(endpoint_);
    const QString model = trimmed(model_);
    if (endpoint.isEmpty() || model.isEmpty())
        return std::nullopt;
    const QUrl url(endpoint, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() || ServiceURL::hasCredentials(endpoint) ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return std::nullopt;
    const QString key = trimmed(apiKey_);
    return EmbeddingsClient::Configuration{
        url, model, key.isEmpty() ? std::nullopt : std::optional<QString>(key), std::nullopt, 30};
}

QCoro::Task<void> EmbeddingsSettingsModel::testConnection() {
    const quint64 generation = ++testGeneration_;
    const std::optional<EmbeddingsClient::Configuration> configuration = clientConfiguration();
    if (!configuration) {
        setTestState(TestState::failed(ServiceURL::hasCredentials(endpoint_)
                                           ? ServiceURL::credentialsRefusal()
                                           : missingConfigurationText));
        co_return;
    }
    setTestState(TestState::running());
    QPointer<EmbeddingsSettingsModel> self(this);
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
