/*
 * Keeps the assistant's provider choice in user settings and its API key in a ScopedKey, and turns
 * them into an AIProvider, a consent destination and a key scope. The constructor reads kind,
 * model, base URL and consent entries from QSettings, drops a stored base URL that carries
 * credentials, and starts the key for the scope of what it loaded. setKind and setBaseURL then
 * persist the value, move the key with followKeyScope, and clear the models listed by or chosen
 * for the previous server. Model discovery runs as coroutines tagged with discoveryGeneration_,
 * which every change of kind, base URL or key bumps, so only the newest listing lands. A non-empty
 * mock stream replaces the provider, and a set mock variable grants consent.
 */
#include "app/assistant/AISettingsModel.h"

#include "ai/AIClient.h"
#include "ai/ServiceURL.h"
#include "app/assistant/AIAssistantModel.h"
#include "app/workspace/AppModel.h"
#include "data/text/Blanks.h"

#include <QHostAddress>
#include <QPointer>
#include <QSettings>

namespace vorn {

namespace {

// Only an exactly empty text falls back to the default endpoint; blanks alone pass through, and
// httpURL then gives none for them.
QString ollamaEndpointText(const QString& baseURL) {
    return baseURL.isEmpty() ? AISettingsModel::defaultOllamaURL().toString() : baseURL;
}

} // namespace

// The order kindFromRawValue searches in; built once, on the first call.
const QList<AISettingsModel::ProviderKind>& AISettingsModel::allKinds() {
    static const QList<ProviderKind> kinds{ProviderKind::anthropic, ProviderKind::openAI,
                                           ProviderKind::openAICompatible, ProviderKind::ollama};
    return kinds;
}

// These strings are stored under kindKey and are part of scope texts and consent entries, so
// changing one would orphan what is already stored.
QString AISettingsModel::rawValue(ProviderKind kind) {
    switch (kind) {
    case ProviderKind::anthropic:
        return QStringLiteral("anthropic");
    case ProviderKind::openAI:
        return QStringLiteral("openAI");
    case ProviderKind::openAICompatible:
        return QStringLiteral("openAICompatible");
    case ProviderKind::ollama:
        return QStringLiteral("ollama");
    }
    // Reached only by a value outside the enum; it gives an empty string, which matches no stored
    // kind.
    return {};
}

// An unknown or empty string gives none; the constructor then falls back to anthropic.
std::optional<AISettingsModel::ProviderKind> AISettingsModel::kindFromRawValue(const QString& raw) {
    for (ProviderKind kind : allKinds())
        if (rawValue(kind) == raw)
            return kind;
    return std::nullopt;
}

QString AISettingsModel::displayName(ProviderKind kind) {
    switch (kind) {
    case ProviderKind::anthropic:
        return QStringLiteral("Anthropic");
    case ProviderKind::openAI:
        return QStringLiteral("OpenAI");
    case ProviderKind::openAICompatible:
        return QStringLiteral("OpenAI-compatible");
    case ProviderKind::ollama:
        return QStringLiteral("Ollama");
    }
    return {};
}

QString AISettingsModel::pickerLabel(ProviderKind kind) const {
    if (kind != ProviderKind::ollama)
        return displayName(kind);
    const std::optional<QUrl> url =
        trimBlanks(baseURL_).isEmpty() ? std::optional(defaultOllamaURL()) : httpURL(baseURL_);
    if (!url)
        return displayName(kind);
    if (isLoopbackHost(url->host()))
        return tr("Ollama (local)");
    return tr("Ollama at %1").arg(url->host());
}

bool AISettingsModel::usesBaseURL(ProviderKind kind) {
    return kind == ProviderKind::openAICompatible || kind == ProviderKind::ollama;
}

QUrl AISettingsModel::defaultOllamaURL() {
    return QUrl(QStringLiteral("http://127.0.0.1:11434"));
}

std::optional<QUrl> AISettingsModel::httpURL(const QString& text) {
    const QString trimmed = trimBlanks(text);
    // The scheme as typed: QUrl would lower-case an "HTTP" scheme.
    if (!trimmed.startsWith(QStringLiteral("http://")) &&
        !trimmed.startsWith(QStringLiteral("https://")))
        return std::nullopt;
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || ServiceURL::hasCredentials(trimmed))
        return std::nullopt;
    return url;
}

// Names other than localhost fail setAddress and count as remote, so a host name that merely
// resolves to this computer is not treated as loopback.
bool AISettingsModel::isLoopbackHost(const QString& host) {
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

AISettingsModel::AISettingsModel(KeychainStore keychain, QObject* parent)
    : QObject(parent), key_(std::move(keychain), scopeID(), KeychainStore::Role::aiAPIKey) {
    // Set even to an empty value, the variable still enables the mock; provider() below uses it
    // only when non-empty.
    if (qEnvironmentVariableIsSet(mockStreamVariable))
        mockStream_ = qEnvironmentVariable(mockStreamVariable);
    const QSettings settings;
    // The stored kind is used as is; unlike setKind, nothing is written back here.
    kind_ = kindFromRawValue(settings.value(kindKey).toString()).value_or(ProviderKind::anthropic);
    model_ = settings.value(modelKey).toString();
    baseURL_ = settings.value(baseURLKey).toString();
    // A base URL with a secret in it is never used: it leaves the settings file too.
    if (ServiceURL::hasCredentials(baseURL_)) {
        baseURL_.clear();
        QSettings().remove(baseURLKey);
    }
    // Recorded once, from the base URL as loaded, before any setter runs; formerScopeText compares
    // against it.
    if (const std::optional<QUrl> url = httpURL(baseURL_))
        startBaseOrigin_ = ServiceURL::origin(*url);
    const QStringList consented = settings.value(consentKey).toStringList();
    consented_ = QSet<QString>(consented.begin(), consented.end());
    // A new key can change what listing returns, so a running discovery's result is dropped.
    connect(&key_, &ScopedKey::textChanged, this, [this] {
        invalidateDiscovery();
        emit changed();
    });
    connect(&key_, &ScopedKey::keychainErrorChanged, this, &AISettingsModel::changed);
    connect(&key_, &ScopedKey::loaded, this, [this] {
        emit changed();
        emit apiKeyLoaded();
    });
    // A key found in the shared item, or kept for this server's host and port alone, belongs to
    // the provider chosen now.
    key_.begin(scopeText(keyScope()), formerScopeText());
}

// Null when the feature model is absent or is not an AISettingsModel.
AISettingsModel* AISettingsModel::of(AppModel& app) {
    return qobject_cast<AISettingsModel*>(app.featureModel(featureName()));
}

// scopeText returns a value for any given scope, so the dereference holds.
QUuid AISettingsModel::keyItemID(const KeyScope& scope) {
    return ScopedKey::itemID(scopeID(), *scopeText(scope));
}

std::optional<QString> AISettingsModel::scopeText(const std::optional<KeyScope>& scope) {
    if (!scope)
        return std::nullopt;
    return rawValue(scope->kind) + u' ' + scope->origin;
}

// The hosted kinds use their fixed endpoint; the empty model name matters nothing here, since only
// the URL is read.
std::optional<QUrl> AISettingsModel::keyScopeURL() const {
    switch (kind_) {
    case ProviderKind::anthropic:
        return AIProvider::anthropic(QString()).endpoint();
    case ProviderKind::openAI:
        return AIProvider::openAI(QString()).endpoint();
    case ProviderKind::openAICompatible:
        return httpURL(baseURL_);
    case ProviderKind::ollama:
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<AISettingsModel::KeyScope> AISettingsModel::keyScope() const {
    const std::optional<QUrl> url = keyScopeURL();
    if (!url)
        return std::nullopt;
    return KeyScope{kind_, ServiceURL::origin(*url)};
}

// formerOrigin is told whether the current origin equals the one saved at start, which decides
// whether an older host-and-port key may be taken over.
std::optional<QString> AISettingsModel::formerScopeText() const {
    const std::optional<QUrl> url = keyScopeURL();
    if (!url)
        return std::nullopt;
    const std::optional<QString> origin =
        ServiceURL::formerOrigin(*url, ServiceURL::origin(*url) == startBaseOrigin_);
    if (!origin)
        return std::nullopt;
    return rawValue(kind_) + u' ' + *origin;
}

// Called after every change of kind or base URL: the key belongs to the scope it was typed for
// and never follows the settings to another one.
void AISettingsModel::followKeyScope() {
    key_.follow(scopeText(keyScope()), formerScopeText());
}

AISettingsModel::~AISettingsModel() = default;

// The setting is written even when the kind is unchanged. The list source is captured before kind_
// changes, so forgetModelOf can compare the old server with the new.
void AISettingsModel::setKind(ProviderKind kind) {
    QSettings().setValue(kindKey, rawValue(kind));
    if (kind == kind_)
        return;
    const std::optional<QUrl> source = listSource();
    kind_ = kind;
    // Bumped before the key moves, so a listing still in flight for the old kind cannot apply its
    // result.
    invalidateDiscovery();
    followKeyScope();
    // Another kind lists another service's models, even at the same address.
    setDiscoveredModels({});
    setDiscoveryError(std::nullopt);
    forgetModelOf(source);
    emit changed();
}

// The value is persisted even when equal, but changed() fires only on a real change.
void AISettingsModel::setModel(const QString& model) {
    QSettings().setValue(modelKey, model);
    if (model == model_)
        return;
    model_ = model;
    emit changed();
}

// A refused URL is still held in memory so the field keeps what was typed; httpURL rejects it, so
// it yields no provider, key scope or list source.
void AISettingsModel::setBaseURL(const QString& baseURL) {
    const bool refused = ServiceURL::hasCredentials(baseURL);
    // Typed one key at a time, a URL with a secret would leave prefixes of it behind.
    if (refused)
        QSettings().remove(baseURLKey);
    else
        QSettings().setValue(baseURLKey, baseURL);
    if (baseURL == baseURL_)
        return;
    const std::optional<QUrl> source = listSource();
    baseURL_ = baseURL;
    invalidateDiscovery();
    followKeyScope();
    // Unlike setKind, which always clears the list, this keeps it when the trimmed URL still names
    // the same server.
    forgetModelsOf(source);
    forgetModelOf(source);
    if (refused)
        setDiscoveryError(ServiceURL::credentialsRefusal());
    emit changed();
}

void AISettingsModel::setAPIKey(const QString& key) {
    key_.setText(key);
}

void AISettingsModel::storeAPIKey() {
    key_.store();
}

std::optional<QString> AISettingsModel::apiKeyValue() const {
    return key_.value();
}

// The mock points at port 0 on loopback with the model "mock"; consent and the model name are then
// not checked.
std::optional<AIProvider> AISettingsModel::provider() const {
    if (mockStream_ && !mockStream_->isEmpty())
        return AIProvider::openAICompatible(QUrl(QStringLiteral("http://127.0.0.1:0/v1")),
                                            QStringLiteral("mock"));
    const QString model = trimBlanks(model_);
    if (model.isEmpty())
        return std::nullopt;
    switch (kind_) {
    case ProviderKind::anthropic:
        // The hosted services need a key; an OpenAI-compatible server works without one.
        if (!apiKeyValue())
            return std::nullopt;
        return AIProvider::anthropic(model);
    case ProviderKind::openAI:
        if (!apiKeyValue())
            return std::nullopt;
        return AIProvider::openAI(model);
    case ProviderKind::openAICompatible: {
        const std::optional<QUrl> url = httpURL(baseURL_);
        if (!url)
            return std::nullopt;
        return AIProvider::openAICompatible(*url, model);
    }
    case ProviderKind::ollama: {
        const std::optional<QUrl> url = httpURL(ollamaEndpointText(baseURL_));
        if (!url)
            return std::nullopt;
        return AIProvider::ollama(*url, model);
    }
    }
    return std::nullopt;
}

std::optional<AISettingsModel::Destination> AISettingsModel::destination() const {
    const std::optional<AIProvider> chosen = provider();
    if (!chosen)
        return std::nullopt;
    return Destination{kind_, chosen->endpoint().host().toLower()};
}

std::optional<QString> AISettingsModel::keyRefusal() const {
    // Ollama gets no key; the hosted services are reached over https only.
    if (kind_ != ProviderKind::openAICompatible || !apiKeyValue())
        return std::nullopt;
    const std::optional<QUrl> url = httpURL(baseURL_);
    if (!url || url->scheme() != QStringLiteral("http") || isLoopbackHost(url->host()))
        return std::nullopt;
    return tr("The API key is sent only over https, or over http to this computer. Use an "
              "https base URL, or remove the key.");
}

// Emitting only on change keeps views from refreshing for nothing.
void AISettingsModel::setDiscoveredModels(const QStringList& models) {
    if (models == discoveredModels_)
        return;
    discoveredModels_ = models;
    emit discoveryChanged();
}

void AISettingsModel::setDiscoveryError(const std::optional<QString>& error) {
    if (error == discoveryError_)
        return;
    discoveryError_ = error;
    emit discoveryChanged();
}

// Unlike keyScopeURL, Ollama has a source here: its endpoint, or the default one.
std::optional<QUrl> AISettingsModel::listSource() const {
    switch (kind_) {
    case ProviderKind::anthropic:
        return AIProvider::anthropic(QString()).endpoint();
    case ProviderKind::openAI:
        return AIProvider::openAI(QString()).endpoint();
    case ProviderKind::openAICompatible:
        return httpURL(baseURL_);
    case ProviderKind::ollama:
        return httpURL(ollamaEndpointText(baseURL_));
    }
    return std::nullopt;
}

// When both sources are none, the list is cleared too, since the condition also requires a
// previous source.
void AISettingsModel::forgetModelsOf(const std::optional<QUrl>& previousSource) {
    // Blanks around the URL, say, leave the server and its list as they are.
    if (listSource() == previousSource && previousSource)
        return;
    setDiscoveredModels({});
    setDiscoveryError(std::nullopt);
}

// Persisted at once, so a restart does not send the old server's model to the new one.
void AISettingsModel::forgetModelOf(const std::optional<QUrl>& previousSource) {
    // A name typed while no server was set belongs to none: it stays.
    if (!previousSource || listSource() == previousSource || model_.isEmpty())
        return;
    model_.clear();
    QSettings().setValue(modelKey, model_);
}

// tasks_ keeps the coroutine alive after this call returns.
void AISettingsModel::startDiscovery() {
    tasks_.start(discoverModels());
}

QCoro::Task<void> AISettingsModel::discoverModels() {
    // Taken before any await, so a later call or setting change makes this one stale.
    const quint64 generation = ++discoveryGeneration_;
    if (kind_ == ProviderKind::ollama) {
        co_await discoverOllamaModels(generation);
        co_return;
    }
    // The ollama case below is never reached, since the branch above returns first.
    setDiscoveryError(std::nullopt);
    AIProvider listed = AIProvider::anthropic(QString());
    switch (kind_) {
    case ProviderKind::anthropic:
        break;
    case ProviderKind::openAI:
        listed = AIProvider::openAI(QString());
        break;
    case ProviderKind::openAICompatible:
    case ProviderKind::ollama: {
        const std::optional<QUrl> url = httpURL(baseURL_);
        if (!url) {
            setDiscoveryError(tr("Enter a valid http(s) base URL first."));
            co_return;
        }
        listed = AIProvider::openAICompatible(*url, QString());
        break;
    }
    }
    // Checked before any request, so the key never leaves over plain http to a remote host.
    if (const std::optional<QString> refusal = keyRefusal()) {
        setDiscoveryError(refusal);
        co_return;
    }
    QPointer<AISettingsModel> self(this);
    const AIClient client(network_);
    const Result<QStringList, AIError> models = co_await client.listModels(listed, apiKeyValue());
    // The model may be destroyed while the request waits; the guard stops any use of this.
    if (!self)
        co_return;
    if (models)
        applyDiscovery(generation, models.value(), tr("No models returned for this provider."));
    else if (generation == discoveryGeneration_)
        setDiscoveryError(AIAssistantModel::describe(models.error()));
}

QCoro::Task<void> AISettingsModel::discoverOllamaModels(quint64 generation) {
    setDiscoveryError(std::nullopt);
    const std::optional<QUrl> url = httpURL(ollamaEndpointText(baseURL_));
    if (!url) {
        setDiscoveryError(tr("Enter a valid http(s) Ollama endpoint first."));
        co_return;
    }
    QPointer<AISettingsModel> self(this);
    const AIClient client(network_);
    // No key is passed: Ollama is sent none.
    const Result<QStringList, AIError> models = co_await client.listOllamaModels(*url);
    if (!self)
        co_return;
    if (models)
        applyDiscovery(generation, models.value(),
                       tr("No models found. Pull one with `ollama pull …` first."));
    else if (generation == discoveryGeneration_)
        setDiscoveryError(AIAssistantModel::describe(models.error()));
}

// A stale generation changes nothing; an empty list sets the given text as the error, so the user
// sees why the picker is empty.
void AISettingsModel::applyDiscovery(quint64 generation, const QStringList& models,
                                     const QString& emptyText) {
    if (generation != discoveryGeneration_)
        return;
    setDiscoveredModels(models);
    setDiscoveryError(models.isEmpty() ? std::optional<QString>(emptyText) : std::nullopt);
}

std::optional<QString> AISettingsModel::consentEntry(const QUuid& connection) const {
    const std::optional<Destination> where = destination();
    if (!where)
        return std::nullopt;
    return connection.toString(QUuid::WithoutBraces).toUpper() + u' ' + rawValue(where->kind) +
           u' ' + where->host;
}

// Without a destination nothing is recorded. The list is sorted so the stored order does not
// follow QSet's hash order.
void AISettingsModel::grantConsent(const QUuid& connection) {
    const std::optional<QString> entry = consentEntry(connection);
    if (!entry)
        return;
    consented_.insert(*entry);
    QStringList stored(consented_.begin(), consented_.end());
    stored.sort();
    QSettings().setValue(consentKey, stored);
}

bool AISettingsModel::hasConsent(const QUuid& connection) const {
    // Any set mock variable counts, even an empty one that gives no mock provider.
    if (mockStream_)
        return true;
    const std::optional<QString> entry = consentEntry(connection);
    return entry && consented_.contains(*entry);
}

} // namespace vorn
