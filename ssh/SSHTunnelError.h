#pragma once

#include <QString>
#include <variant>

namespace vorn {

// The tunnel's own failures, each with the text the workspace shows as the connection error.
struct SSHTunnelError {
    enum class Kind {
        privateKeyUnreadable, // payload: the key path as configured
        unsupportedKeyType,   // payload: a description of the detected key type
        listenerFailed,
        hostKeyNotTrusted, // payload: the host as known_hosts names it, the key's fingerprint
                           // and the known-hosts file read
        knownHostsUnreadable,
        notStarted,
        targetPortInvalid, // payload: the database port that cannot be carried
    };

    Kind kind = Kind::notStarted;
    QString detail;      // path, key type or host, by kind
    QString fingerprint; // hostKeyNotTrusted only
    int port = 0;        // targetPortInvalid only
    QString file;        // hostKeyNotTrusted only

    static SSHTunnelError privateKeyUnreadable(QString path) {
        return {Kind::privateKeyUnreadable, std::move(path), {}, 0, {}};
    }
    static SSHTunnelError unsupportedKeyType(QString description) {
        return {Kind::unsupportedKeyType, std::move(description), {}, 0, {}};
    }
    static SSHTunnelError listenerFailed() { return {Kind::listenerFailed, {}, {}, 0, {}}; }
    static SSHTunnelError hostKeyNotTrusted(QString host, QString fingerprint, QString file) {
        return {Kind::hostKeyNotTrusted, std::move(host), std::move(fingerprint), 0,
                std::move(file)};
    }
    static SSHTunnelError knownHostsUnreadable() {
        return {Kind::knownHostsUnreadable, {}, {}, 0, {}};
    }
    static SSHTunnelError notStarted() { return {Kind::notStarted, {}, {}, 0, {}}; }
    static SSHTunnelError targetPortInvalid(int port) {
        return {Kind::targetPortInvalid, {}, {}, port, {}};
    }

    QString userDescription() const;

    bool operator==(const SSHTunnelError&) const = default;
};

// A failure of the SSH connection itself, with the SSH library's own text.
struct SSHClientError {
    enum class Kind {
        connectionFailed,     // unreachable server, time-out, key exchange or protocol failure
        authenticationFailed, // the server refused the password or the key
    };

    Kind kind = Kind::connectionFailed;
    QString message; // the library's description

    QString userDescription() const;

    bool operator==(const SSHClientError&) const = default;
};

// What starting a tunnel can fail with.
class SSHError {
public:
    SSHError(SSHTunnelError error) : m_error(std::move(error)) {}
    SSHError(SSHClientError error) : m_error(std::move(error)) {}

    const SSHTunnelError* tunnelError() const { return std::get_if<SSHTunnelError>(&m_error); }
    const SSHClientError* clientError() const { return std::get_if<SSHClientError>(&m_error); }

    QString userDescription() const;

    bool operator==(const SSHError&) const = default;

private:
    std::variant<SSHTunnelError, SSHClientError> m_error;
};

} // namespace vorn
