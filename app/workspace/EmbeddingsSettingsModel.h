#pragma once

#include "app/workspace/ScopedKey.h"
#include "core/TaskOwner.h"
#include "embeddings/EmbeddingsClient.h"
#include "security/KeychainStore.h"

#include <QObject>
#include <QUuid>

#include <optional>
#include <qcoro/qcorotask.h>

namespace vorn {

// The user's embeddings endpoint: base URL and model in the settings, the API key in the system
// keyring, one key per endpoint scheme, host and port: a key is sent only to the endpoint it was
// typed for. Turns them into a client configuration when they are usable and runs the connection
// test. One per process, on the GUI thread.
class EmbeddingsSettingsModel : public QObject {
    Q_OBJECT
public:
    inline static const QString endpointKey = QStringLiteral("embeddingsEndpoint");
    inline static const QString modelKey = QStringLiteral("embeddingsModel");
    // The probe text of the connection test.
    inline static const QString probeText = QStringLiteral("vorn");
    inline static const QString missingConfigurationText =
        QStringLiteral("Enter an endpoint URL (including /v1) and a model name first.");

    struct TestState {
        enum class Kind { succeeded, failed, idle, running };
        Kind kind = Kind::idle;
        int dimensions = 0; // succeeded
        QString text;       // failed

        static TestState succeeded(int dimensions) { return {Kind::succeeded, dimensions, {}}; }
        static TestState failed(QString text) { return {Kind::failed, 0, std::move(text)}; }
        static TestState idle() { return {}; }
        static TestState running() { return {Kind::running, 0, {}}; }
        bool operator==(const TestState&) const = default;
    };

    // Reads the endpoint and model from the settings, and the endpoint's key from the keyring in
    // the background (isApiKeyLoaded()). A keyring that refuses the read leaves the key empty and
    // says so in keychainError(). A key typed before it answers wins.
    explicit EmbeddingsSettingsModel(KeychainStore keychain, QObject* parent = nullptr);
    ~EmbeddingsSettingsModel() override;

    // The id the key items of the endpoints derive from (role embeddingAPIKey). Earlier versions
    // kept one key for every endpoint in this item; the endpoint set at start takes it over.
    static QUuid scopeID();
    // The keyring id of the key for an endpoint's origin ("https://host:port",
    // ServiceURL::origin).
    static QUuid keyItemID(const QString& origin);

    const QString& endpoint() const { return endpoint_; }
    const QString& model() const { return model_; }
    // The key of the current endpoint, as typed or as stored; empty without a usable endpoint.
    const QString& apiKey() const { return key_.text(); }
    const TestState& testState() const { return testState_; }
    // The keyring's last refusal (reading, saving or removing the key); none after a success.
    const std::optional<QString>& keychainError() const { return key_.keychainError(); }
    // Whose key the field holds: the endpoint's origin; none while the endpoint is no usable
    // http(s) URL, when no key can be typed.
    const std::optional<QString>& keyOrigin() const { return key_.scope(); }

    // Each write stores the setting: the texts untrimmed in the settings. A change of endpoint
    // to another scheme, host or port puts that endpoint's stored key in place of the last one. The
    // key as typed is kept here only; storeApiKey() (when editing ends) writes it trimmed to the
    // keyring in the background, or removes its item when it trims to nothing.
    void setEndpoint(const QString& endpoint);
    void setModel(const QString& model);
    void setApiKey(const QString& apiKey);
    void storeApiKey();
    bool isApiKeyLoaded() const { return key_.isLoaded(); }
    void setTestState(TestState state);

    // Present when the trimmed endpoint is an http or https URL and the trimmed model is not
    // empty; 30 s time-out, no dimensions.
    std::optional<EmbeddingsClient::Configuration> clientConfiguration() const;
    bool isConfigured() const { return clientConfiguration().has_value(); }

    // Embeds the probe text and sets testState; of overlapping tests only the newest reports. A
    // test started before the endpoint's stored key was read waits for it.
    QCoro::Task<void> testConnection();
    // Starts testConnection() in a task this model keeps.
    void startTest();

    // The network access manager every embedding request of the process goes through.
    HTTPAccess& network() const { return *network_; }

    // The one line shown for an embedding failure.
    static QString describe(const EmbeddingsError& error);
    // Spaces (Unicode Zs) and tabs removed from both ends; line breaks stay.
    static QString trimmed(const QString& text);

signals:
    void endpointChanged();
    void modelChanged();
    void apiKeyChanged();
    void testStateChanged();
    void keychainErrorChanged();

private:
    // The endpoint as a URL a request may go to: http or https, a host, no user or password.
    std::optional<QUrl> endpointURL() const;
    std::optional<QString> endpointOrigin() const;
    // Where earlier versions kept the endpoint's key, when it may take it over.
    std::optional<QString> formerOrigin(bool atStart) const;

    HTTPAccess* network_; // child
    QString endpoint_;
    QString model_;
    ScopedKey key_;
    TestState testState_;
    quint64 testGeneration_ = 0;
    TaskOwner tasks_;
};

} // namespace vorn
