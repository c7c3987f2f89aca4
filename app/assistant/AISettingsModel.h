#pragma once

#include "ai/AIProvider.h"
#include "app/workspace/ScopedKey.h"
#include "core/TaskOwner.h"
#include "security/KeychainStore.h"

#include "net/HTTPAccess.h"
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <optional>
#include <qcoro/qcorotask.h>

namespace vorn {

class AppModel;

// The assistant's chat provider as the user set it up: kind, model, base URL (user settings),
// API key (keyring), the models discovery found, and the connections whose schema and
// statements the user agreed to send to a given destination. One per process, on the GUI thread.
class AISettingsModel : public QObject {
    Q_OBJECT
public:
    enum class ProviderKind { anthropic, openAI, openAICompatible, ollama };

    static inline const QString kindKey = QStringLiteral("aiProviderKind");
    static inline const QString modelKey = QStringLiteral("aiModel");
    static inline const QString baseURLKey = QStringLiteral("aiBaseURL");
    static inline const QString consentKey = QStringLiteral("aiConsentedConnections");
    // Set (even empty): the assistant replays this text instead of calling a provider.
    static inline const char* const mockStreamVariable = "VORN_AI_MOCK_STREAM";

    static const QList<ProviderKind>& allKinds();
    static QString rawValue(ProviderKind kind);
    static std::optional<ProviderKind> kindFromRawValue(const QString& raw);
    static QString displayName(ProviderKind kind);
    // The provider picker's label: the display name, and for Ollama where its requests go,
    // "Ollama (local)" for this computer and "Ollama at <host>" for another one.
    QString pickerLabel(ProviderKind kind) const;
    static bool usesBaseURL(ProviderKind kind);
    // Ollama's own endpoint on this computer, used while no base URL is given.
    static QUrl defaultOllamaURL();
    // The keyring id of a key shared by every provider. Keys are kept per key scope, under ids
    // derived from this one; a key found in this shared item at start belongs to the provider
    // chosen then, and moves to that provider's item.
    static QUuid scopeID() { return KeychainStore::aiKeyId(); }
    // An absolute http or https URL with a host and no user name or password, from text with
    // blanks around it; else none.
    static std::optional<QUrl> httpURL(const QString& text);
    // Whether the host names this computer (localhost or a loopback address).
    static bool isLoopbackHost(const QString& host);

    // Where a request goes. Consent is given for one destination: a change of kind or host
    // asks again.
    struct Destination {
        ProviderKind kind = ProviderKind::anthropic;
        QString host; // lower case
        bool isLoopback() const { return isLoopbackHost(host); }
        bool operator==(const Destination&) const = default;
    };

    // Whom a key is typed for: a hosted service, or one OpenAI-compatible server (scheme, host
    // and port). A key is sent only within the scope it was typed for, so each scope keeps its
    // own key; Ollama is sent no key and has no scope.
    struct KeyScope {
        ProviderKind kind = ProviderKind::anthropic;
        QString origin; // ServiceURL::origin: scheme, "://", lower-case host, ":", port
        bool operator==(const KeyScope&) const = default;
    };
    // The keyring id of a scope's key.
    static QUuid keyItemID(const KeyScope& scope);

    explicit AISettingsModel(KeychainStore keychain, QObject* parent = nullptr);
    ~AISettingsModel() override;

    // The application's one settings model, made by the assistant's registration on first use
    // and kept for the whole run; none while the assistant is not registered.
    static QString featureName() { return QStringLiteral("aiSettings"); }
    static AISettingsModel* of(AppModel& app);

    ProviderKind kind() const { return kind_; }
    void setKind(ProviderKind kind);
    // The model name, typed or picked. A change of kind or base URL to another server empties
    // it: the previous server's model is never sent to the new one.
    const QString& model() const { return model_; }
    void setModel(const QString& model);
    const QString& baseURL() const { return baseURL_; }
    void setBaseURL(const QString& baseURL);

    // The scope of the current kind and base URL; none for Ollama and for a base URL that is not
    // a usable http(s) URL.
    std::optional<KeyScope> keyScope() const;
    // The key of the current scope, as typed. Typing only changes it here; storeAPIKey() writes
    // it to the keyring (when editing finishes), so a half-typed key never lands there. Without
    // a scope there is no key and typing changes nothing. When the kind or base URL leaves the
    // scope, the key goes with it (a key typed and not yet stored is stored for its own scope
    // first) and the new scope's stored key is read.
    const QString& apiKey() const { return key_.text(); }
    void setAPIKey(const QString& key);
    // Saves the trimmed key for the current scope, or removes the scope's stored key when the
    // trimmed key is empty, in the background. A keyring refusal shows in keychainError(); the
    // typed key still serves this run.
    void storeAPIKey();
    // Whether the current scope's stored key has been read (true without a scope). It is read in
    // the background; a key typed before the read answers wins.
    bool isAPIKeyLoaded() const { return key_.isLoaded(); }
    // What the keyring refused last (reading or writing the key); none after it answered.
    const std::optional<QString>& keychainError() const { return key_.keychainError(); }
    // The key with blanks trimmed; none when nothing is left. The only form ever sent.
    std::optional<QString> apiKeyValue() const;

    const std::optional<QString>& mockStream() const { return mockStream_; }

    // The provider of the current settings; none while they are incomplete.
    std::optional<AIProvider> provider() const;
    bool isConfigured() const { return provider().has_value(); }
    // The destination of provider(); none without a provider.
    std::optional<Destination> destination() const;
    // Why the key must not go to the chosen server: plain http to a host other than this
    // computer would show it to everyone on the way. None when the key may be sent.
    std::optional<QString> keyRefusal() const;

    const QStringList& discoveredModels() const { return discoveredModels_; }
    void setDiscoveredModels(const QStringList& models);
    const std::optional<QString>& discoveryError() const { return discoveryError_; }
    void setDiscoveryError(const std::optional<QString>& error);
    // Emptied when the kind or base URL changes the server the list comes from; filled again by
    // discovery.
    // Fetches the model list of the current kind. Only the newest discovery applies its result:
    // one that finishes after a newer one started, or after the kind, base URL or key changed,
    // changes nothing.
    QCoro::Task<void> discoverModels();
    // Runs discoverModels() in the background, kept by this model.
    void startDiscovery();

    // Records that the connection may send to the current destination.
    void grantConsent(const QUuid& connection);
    // True with a mock stream, else when the connection consented to the current destination.
    bool hasConsent(const QUuid& connection) const;

    HTTPAccess& network() { return network_; }

signals:
    // The kind, model, base URL or key changed (and with them possibly provider()).
    void changed();
    void discoveryChanged();
    // The current scope's stored key has been read (after changed()).
    void apiKeyLoaded();

private:
    QCoro::Task<void> discoverOllamaModels(quint64 generation);
    void applyDiscovery(quint64 generation, const QStringList& models, const QString& emptyText);
    void invalidateDiscovery() { ++discoveryGeneration_; }
    // The URL the model list of the current kind and base URL comes from; none while the base
    // URL is unusable.
    std::optional<QUrl> listSource() const;
    // After a change of base URL: the models (and the error) of another server than the one
    // chosen now are not offered.
    void forgetModelsOf(const std::optional<QUrl>& previousSource);
    // After a change of kind or base URL to another server: the model chosen for the previous
    // one is not sent to it; the field empties until a model of this server is typed or picked.
    void forgetModelOf(const std::optional<QUrl>& previousSource);
    std::optional<QString> consentEntry(const QUuid& connection) const;
    void followKeyScope();
    // The URL the key scope of the current kind and base URL is made from; none for Ollama and
    // an unusable base URL.
    std::optional<QUrl> keyScopeURL() const;
    // The scope text under which earlier versions kept the current scope's key, when the scope
    // may take it over (ServiceURL::formerOrigin).
    std::optional<QString> formerScopeText() const;
    // The text a scope's key item is derived from.
    static std::optional<QString> scopeText(const std::optional<KeyScope>& scope);

    std::optional<QString> mockStream_;
    ProviderKind kind_ = ProviderKind::anthropic;
    QString model_;
    QString baseURL_;
    // The origin of the base URL saved at start, whatever kind was chosen then: earlier versions
    // sent the key they kept for its host and port there.
    std::optional<QString> startBaseOrigin_;
    ScopedKey key_;
    QStringList discoveredModels_;
    std::optional<QString> discoveryError_;
    QSet<QString> consented_;
    quint64 discoveryGeneration_ = 0;
    HTTPAccess network_;
    TaskOwner tasks_;
};

} // namespace vorn
