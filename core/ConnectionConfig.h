#pragma once

#include "core/JSONCoding.h"
#include "core/RawValue.h"
#include "core/Result.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace vorn {

// TLS modes, in the order the connection screen offers them. The raw value ("verify-ca", ...) is
// the mode's identity, its JSON form and its display text.
enum class SSLMode { disable, allow, prefer, require, verifyCA, verifyFull };

QString rawValue(SSLMode mode);
std::optional<SSLMode> sslModeFromRaw(const QString& raw); // exact, case-sensitive
const QList<SSLMode>& allSSLModes();
bool verifiesCertificate(SSLMode mode); // verify-ca and verify-full
bool verifiesHostname(SSLMode mode);    // verify-full only
template <> const QList<SSLMode>& allCases<SSLMode>();

enum class SSHAuthMethod { password, privateKey };

QString rawValue(SSHAuthMethod method);
std::optional<SSHAuthMethod> sshAuthMethodFromRaw(const QString& raw);
const QList<SSHAuthMethod>& allSSHAuthMethods();
template <> const QList<SSHAuthMethod>& allCases<SSHAuthMethod>();

// Tunnel settings of a profile. No secret lives here: passwords and passphrases are in the keyring.
struct SSHConfig {
    bool enabled = false;
    QString host;
    int port = 22;
    QString username;
    SSHAuthMethod authMethod = SSHAuthMethod::privateKey;
    QString privateKeyPath; // a leading "~" is expanded when the key is read

    QJsonObject toJson() const;
    static Result<SSHConfig, JSONDecodeError> fromJson(const QJsonObject& object);

    bool operator==(const SSHConfig&) const = default;
};

// One saved connection profile. Secrets are never part of it; they are keyed by `id`.
struct ConnectionConfig {
    static QString defaultHost(); // "localhost"

    QUuid id = QUuid::createUuid();
    QString name;
    QString host = defaultHost();
    int port = 5432;
    QString database = QStringLiteral("postgres");
    QString username;
    bool savePassword = true;
    SSLMode sslMode = SSLMode::prefer;
    QString rootCertificatePath;
    QString clientCertificatePath;
    QString clientKeyPath;
    QString applicationName = QStringLiteral("Vorn");
    int connectTimeoutSeconds = 10;
    SSHConfig ssh;
    std::optional<int> colorTag;
    std::optional<QDateTime> lastUsed;

    // `name` when set (untrimmed), else "user@host:port/database".
    QString displayName() const;
    // "user@host:port/database ssl=mode[ ssh=user@host:port]": never a secret, never the name.
    QString redactedDescription() const;

    // Every required key; "colorTag" and "lastUsed" only when present.
    QJsonObject toJson() const;
    static Result<ConnectionConfig, JSONDecodeError> fromJson(const QJsonObject& object);

    static QJsonArray toJsonArray(const QList<ConnectionConfig>& profiles);
    // Reads each profile on its own: the readable ones are kept, the others reported by index.
    static DecodedList<ConnectionConfig> fromJsonArray(const QJsonArray& array);

    bool operator==(const ConnectionConfig&) const = default;
};

size_t qHash(const SSHConfig& config, size_t seed = 0);
size_t qHash(const ConnectionConfig& config, size_t seed = 0);

// A session's connection state; two statuses are equal when case and payload text are.
class ConnectionStatus {
public:
    enum class Kind { connected, lost, disconnected, connecting };

    static ConnectionStatus connected(const QString& serverVersion) {
        return {Kind::connected, serverVersion};
    }
    static ConnectionStatus lost(const QString& reason) { return {Kind::lost, reason}; }
    static ConnectionStatus disconnected() { return {Kind::disconnected, {}}; }
    static ConnectionStatus connecting() { return {Kind::connecting, {}}; }

    Kind kind() const { return kind_; }
    bool isConnected() const { return kind_ == Kind::connected; }
    // The payload: the server's version text when connected, the reason when lost, else empty.
    QString serverVersion() const { return kind_ == Kind::connected ? text_ : QString(); }
    QString reason() const { return kind_ == Kind::lost ? text_ : QString(); }

    bool operator==(const ConnectionStatus&) const = default;

private:
    ConnectionStatus(Kind kind, QString text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    QString text_;
};

enum class TransactionState { idle, inTransaction, failed };

QString rawValue(TransactionState state);
std::optional<TransactionState> transactionStateFromRaw(const QString& raw);
template <> const QList<TransactionState>& allCases<TransactionState>();

} // namespace vorn
