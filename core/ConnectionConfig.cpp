/*
 * Converts the connection enums to and from their stored strings, and writes and reads connection
 * profiles, with nested SSH settings, as JSON objects. Unknown enum strings, an ssh value that is
 * missing or not an object, and integers outside int range are turned into a JSONDecodeError
 * naming the key. Errors from the nested SSH decode are placed under "ssh". The optional colorTag
 * and lastUsed are written only when set. The qHash overloads cover every field that toJson
 * writes.
 */
#include "core/ConnectionConfig.h"

#include <QHash>
#include <limits>

namespace vorn {

namespace {

// A required integer key that must also fit an int (ports, time-outs, tags).
Result<int, JSONDecodeError> requireInt(const QJsonObject& object, const QString& key) {
    const auto value = JSONCoding::requireInteger(object, key);
    if (!value)
        return value.error();
    // requireInteger yields a 64-bit value, so values beyond int are rejected here instead of
    // wrapping. For example, 4294967296 gives "is out of range".
    if (*value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        return JSONDecodeError{key, QStringLiteral("is out of range")};
    return static_cast<int>(*value);
}

} // namespace

QString rawValue(SSLMode mode) {
    switch (mode) {
    case SSLMode::disable:
        return QStringLiteral("disable");
    case SSLMode::allow:
        return QStringLiteral("allow");
    case SSLMode::prefer:
        return QStringLiteral("prefer");
    case SSLMode::require:
        return QStringLiteral("require");
    case SSLMode::verifyCA:
        return QStringLiteral("verify-ca");
    case SSLMode::verifyFull:
        return QStringLiteral("verify-full");
    }
    // Reached only for a value outside the declared enumerators, since the switch returns for each
    // one.
    return {};
}

const QList<SSLMode>& allSSLModes() {
    // This list's order is the order in which allSSLModes and allCases<SSLMode> present the modes,
    // and the order in which sslModeFromRaw scans them.
    static const QList<SSLMode> modes{SSLMode::disable, SSLMode::allow,    SSLMode::prefer,
                                      SSLMode::require, SSLMode::verifyCA, SSLMode::verifyFull};
    return modes;
}

std::optional<SSLMode> sslModeFromRaw(const QString& raw) {
    // The match is exact and case-sensitive: "verify-ca" parses, but "verify_ca" or "Require"
    // gives nullopt.
    for (const SSLMode mode : allSSLModes())
        if (rawValue(mode) == raw)
            return mode;
    return std::nullopt;
}

// Only verify-ca and verify-full check the server certificate, and of those only verify-full also
// checks the hostname.
bool verifiesCertificate(SSLMode mode) {
    return mode == SSLMode::verifyCA || mode == SSLMode::verifyFull;
}

bool verifiesHostname(SSLMode mode) {
    return mode == SSLMode::verifyFull;
}

QString rawValue(SSHAuthMethod method) {
    // Any value other than password is written as "privateKey".
    return method == SSHAuthMethod::password ? QStringLiteral("password")
                                             : QStringLiteral("privateKey");
}

const QList<SSHAuthMethod>& allSSHAuthMethods() {
    static const QList<SSHAuthMethod> methods{SSHAuthMethod::password, SSHAuthMethod::privateKey};
    return methods;
}

std::optional<SSHAuthMethod> sshAuthMethodFromRaw(const QString& raw) {
    for (const SSHAuthMethod method : allSSHAuthMethods())
        if (rawValue(method) == raw)
            return method;
    return std::nullopt;
}

QString rawValue(TransactionState state) {
    switch (state) {
    case TransactionState::idle:
        return QStringLiteral("idle");
    case TransactionState::inTransaction:
        return QStringLiteral("inTransaction");
    case TransactionState::failed:
        return QStringLiteral("failed");
    }
    return {};
}

// This specialisation is defined before transactionStateFromRaw, which instantiates fromRawValue
// over these cases.
template <> const QList<TransactionState>& allCases<TransactionState>() {
    static const QList<TransactionState> states{
        TransactionState::idle, TransactionState::inTransaction, TransactionState::failed};
    return states;
}

std::optional<TransactionState> transactionStateFromRaw(const QString& raw) {
    return fromRawValue<TransactionState>(raw);
}

template <> const QList<SSLMode>& allCases<SSLMode>() {
    // Forwards to the existing list, so generic code sees the same cases in the same order as
    // allSSLModes.
    return allSSLModes();
}
template <> const QList<SSHAuthMethod>& allCases<SSHAuthMethod>() {
    return allSSHAuthMethods();
}

// authMethod is stored by its raw name, not its integer value, so the saved text does not depend
// on the enum's numbering.
QJsonObject SSHConfig::toJson() const {
    return QJsonObject{
        {QStringLiteral("enabled"), enabled},
        {QStringLiteral("host"), host},
        {QStringLiteral("port"), port},
        {QStringLiteral("username"), username},
        {QStringLiteral("authMethod"), rawValue(authMethod)},
        {QStringLiteral("privateKeyPath"), privateKeyPath},
    };
}

Result<SSHConfig, JSONDecodeError> SSHConfig::fromJson(const QJsonObject& object) {
    using namespace JSONCoding;
    SSHConfig config;
    VORN_TRY_READ(config.enabled, requireBool(object, QStringLiteral("enabled")));
    VORN_TRY_READ(config.host, requireString(object, QStringLiteral("host")));
    VORN_TRY_READ(config.port, requireInt(object, QStringLiteral("port")));
    VORN_TRY_READ(config.username, requireString(object, QStringLiteral("username")));
    QString method;
    VORN_TRY_READ(method, requireString(object, QStringLiteral("authMethod")));
    // A string that names no known method is rejected with the key "authMethod", not mapped to a
    // default.
    const auto parsedMethod = sshAuthMethodFromRaw(method);
    if (!parsedMethod)
        return JSONDecodeError{QStringLiteral("authMethod"),
                               QStringLiteral("is not a known authentication method")};
    config.authMethod = *parsedMethod;
    VORN_TRY_READ(config.privateKeyPath, requireString(object, QStringLiteral("privateKeyPath")));
    return config;
}

QString ConnectionConfig::defaultHost() {
    return QStringLiteral("localhost");
}

QString ConnectionConfig::displayName() const {
    // An empty name falls back to user@host:port/database, for example "app@localhost:5432/shop".
    if (!name.isEmpty())
        return name;
    return username + QLatin1Char('@') + host + QLatin1Char(':') + QString::number(port) +
           QLatin1Char('/') + database;
}

QString ConnectionConfig::redactedDescription() const {
    // Built only from user, host, port, database and TLS mode, plus the SSH user, host and port
    // when SSH is enabled.
    QString text = username + QLatin1Char('@') + host + QLatin1Char(':') + QString::number(port) +
                   QLatin1Char('/') + database + QStringLiteral(" ssl=") + rawValue(sslMode);
    if (ssh.enabled)
        text += QStringLiteral(" ssh=") + ssh.username + QLatin1Char('@') + ssh.host +
                QLatin1Char(':') + QString::number(ssh.port);
    return text;
}

QJsonObject ConnectionConfig::toJson() const {
    QJsonObject object{
        {QStringLiteral("id"), JSONCoding::uuidText(id)},
        {QStringLiteral("name"), name},
        {QStringLiteral("host"), host},
        {QStringLiteral("port"), port},
        {QStringLiteral("database"), database},
        {QStringLiteral("username"), username},
        {QStringLiteral("savePassword"), savePassword},
        {QStringLiteral("sslMode"), rawValue(sslMode)},
        {QStringLiteral("rootCertificatePath"), rootCertificatePath},
        {QStringLiteral("clientCertificatePath"), clientCertificatePath},
        {QStringLiteral("clientKeyPath"), clientKeyPath},
        {QStringLiteral("applicationName"), applicationName},
        {QStringLiteral("connectTimeoutSeconds"), connectTimeoutSeconds},
        {QStringLiteral("ssh"), ssh.toJson()},
    };
    // Unset optionals leave their keys out of the object rather than writing null.
    if (colorTag)
        object.insert(QStringLiteral("colorTag"), *colorTag);
    if (lastUsed)
        object.insert(QStringLiteral("lastUsed"), JSONCoding::secondsSinceReferenceDate(*lastUsed));
    return object;
}

Result<ConnectionConfig, JSONDecodeError> ConnectionConfig::fromJson(const QJsonObject& object) {
    using namespace JSONCoding;
    ConnectionConfig config;
    VORN_TRY_READ(config.id, requireUuid(object, QStringLiteral("id")));
    VORN_TRY_READ(config.name, requireString(object, QStringLiteral("name")));
    VORN_TRY_READ(config.host, requireString(object, QStringLiteral("host")));
    VORN_TRY_READ(config.port, requireInt(object, QStringLiteral("port")));
    VORN_TRY_READ(config.database, requireString(object, QStringLiteral("database")));
    VORN_TRY_READ(config.username, requireString(object, QStringLiteral("username")));
    VORN_TRY_READ(config.savePassword, requireBool(object, QStringLiteral("savePassword")));
    QString mode;
    VORN_TRY_READ(mode, requireString(object, QStringLiteral("sslMode")));
    const auto parsedMode = sslModeFromRaw(mode);
    if (!parsedMode)
        return JSONDecodeError{QStringLiteral("sslMode"),
                               QStringLiteral("is not a known TLS mode")};
    config.sslMode = *parsedMode;
    VORN_TRY_READ(config.rootCertificatePath,
                  requireString(object, QStringLiteral("rootCertificatePath")));
    VORN_TRY_READ(config.clientCertificatePath,
                  requireString(object, QStringLiteral("clientCertificatePath")));
    VORN_TRY_READ(config.clientKeyPath, requireString(object, QStringLiteral("clientKeyPath")));
    VORN_TRY_READ(config.applicationName, requireString(object, QStringLiteral("applicationName")));
    VORN_TRY_READ(config.connectTimeoutSeconds,
                  requireInt(object, QStringLiteral("connectTimeoutSeconds")));

    // The ssh value is checked by hand to tell a missing key from a value of the wrong type. An
    // error from inside it is passed through under("ssh"), so it names the nested key within ssh.
    const QJsonValue ssh = object.value(QStringLiteral("ssh"));
    if (ssh.isUndefined())
        return JSONDecodeError{QStringLiteral("ssh"), QStringLiteral("is missing")};
    if (!ssh.isObject())
        return JSONDecodeError{QStringLiteral("ssh"), QStringLiteral("is not an object")};
    auto sshConfig = SSHConfig::fromJson(ssh.toObject());
    if (!sshConfig)
        return sshConfig.error().under(QStringLiteral("ssh"));
    config.ssh = *sshConfig;

    std::optional<qint64> tag;
    VORN_TRY_READ(tag, optionalInteger(object, QStringLiteral("colorTag")));
    // colorTag is read as a 64-bit value and range-checked the same way requireInt checks its
    // keys. For example, 3000000000 is rejected.
    if (tag && (*tag < std::numeric_limits<int>::min() || *tag > std::numeric_limits<int>::max()))
        return JSONDecodeError{QStringLiteral("colorTag"), QStringLiteral("is out of range")};
    config.colorTag = tag ? std::optional<int>(static_cast<int>(*tag)) : std::nullopt;

    VORN_TRY_READ(config.lastUsed, optionalDate(object, QStringLiteral("lastUsed")));
    return config;
}

QJsonArray ConnectionConfig::toJsonArray(const QList<ConnectionConfig>& profiles) {
    QJsonArray array;
    for (const ConnectionConfig& profile : profiles)
        array.append(profile.toJson());
    return array;
}

DecodedList<ConnectionConfig> ConnectionConfig::fromJsonArray(const QJsonArray& array) {
    return decodeEachObject<ConnectionConfig>(array, &ConnectionConfig::fromJson);
}

size_t qHash(const SSHConfig& config, size_t seed) {
    // The auth method is hashed as its integer value.
    return qHashMulti(seed, config.enabled, config.host, config.port, config.username,
                      static_cast<int>(config.authMethod), config.privateKeyPath);
}

size_t qHash(const ConnectionConfig& config, size_t seed) {
    // colorTag hashes value_or(-1) together with its presence flag, so an absent tag and a stored
    // -1 differ. lastUsed works the same way, with 0 and its flag.
    return qHashMulti(seed, config.id, config.name, config.host, config.port, config.database,
                      config.username, config.savePassword, static_cast<int>(config.sslMode),
                      config.rootCertificatePath, config.clientCertificatePath,
                      config.clientKeyPath, config.applicationName, config.connectTimeoutSeconds,
                      config.ssh, config.colorTag.value_or(-1), config.colorTag.has_value(),
                      config.lastUsed ? config.lastUsed->toMSecsSinceEpoch() : 0,
                      config.lastUsed.has_value());
}

} // namespace vorn
