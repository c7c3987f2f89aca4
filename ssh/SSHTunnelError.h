#pragma once

#include <QString>
#include <variant>

namespace vorn {

// The tunnel's own failures, each with the text the workspace shows as the connection error.
struct SSHTunnelError {
    enum class Kind {
        privateKeyUnreadable, // payload: the key path as configured
        unsupportedKeyType,   // payload: a description of the detected key type
        privateKeyTooOpen,    // payload: the key path as configured and the file's mode bits
        privateKeyPassphraseIncorrect, // payload: the key path as configured
        listenerFailed,
        // The host key checks, payload: the host as known_hosts names it, the fingerprint of
        // the key the server offered and the known-hosts file read; for a changed or revoked
        // key also the line on file (and for a changed key that line's fingerprint).
        hostKeyNotTrusted,
        hostKeyChanged,
        hostKeyRevoked,
        knownHostsUnreadable, // payload: the file and the system's reason
        notStarted,
        targetPortInvalid, // payload: the database port that cannot be carried
    };

    Kind kind = Kind::notStarted;
    QString detail;           // path, key type, host or reason, by kind
    QString fingerprint;      // host key checks: the key the server offered
    int port = 0;             // targetPortInvalid only
    QString file;             // host key checks and knownHostsUnreadable
    int line = 0;             // hostKeyChanged and hostKeyRevoked: the line on file
    QString knownFingerprint; // hostKeyChanged: the key that line lists
    int permissions = 0;      // privateKeyTooOpen: the file's mode bits

    static SSHTunnelError privateKeyUnreadable(QString path) {
        return {Kind::privateKeyUnreadable, std::move(path), {}, 0, {}, 0, {}};
    }
    static SSHTunnelError unsupportedKeyType(QString description) {
        return {Kind::unsupportedKeyType, std::move(description), {}, 0, {}, 0, {}};
    }
    static SSHTunnelError privateKeyTooOpen(QString path, int permissions) {
        return {Kind::privateKeyTooOpen, std::move(path), {}, 0, {}, 0, {}, permissions};
    }
    static SSHTunnelError privateKeyPassphraseIncorrect(QString path) {
        return {Kind::privateKeyPassphraseIncorrect, std::move(path), {}, 0, {}, 0, {}};
    }
    static SSHTunnelError listenerFailed() { return {Kind::listenerFailed, {}, {}, 0, {}, 0, {}}; }
    static SSHTunnelError hostKeyNotTrusted(QString host, QString fingerprint, QString file) {
        return {Kind::hostKeyNotTrusted,
                std::move(host),
                std::move(fingerprint),
                0,
                std::move(file),
                0,
                {}};
    }
    static SSHTunnelError hostKeyChanged(QString host, QString offered, QString file, int line,
                                         QString onFile) {
        return {Kind::hostKeyChanged, std::move(host), std::move(offered), 0, std::move(file), line,
                std::move(onFile)};
    }
    static SSHTunnelError hostKeyRevoked(QString host, QString fingerprint, QString file,
                                         int line) {
        return {Kind::hostKeyRevoked,
                std::move(host),
                std::move(fingerprint),
                0,
                std::move(file),
                line,
                {}};
    }
    static SSHTunnelError knownHostsUnreadable(QString file, QString reason) {
        return {Kind::knownHostsUnreadable, std::move(reason), {}, 0, std::move(file), 0, {}};
    }
    static SSHTunnelError notStarted() { return {Kind::notStarted, {}, {}, 0, {}, 0, {}}; }
    static SSHTunnelError targetPortInvalid(int port) {
        return {Kind::targetPortInvalid, {}, {}, port, {}, 0, {}};
    }

    QString userDescription() const;

    bool operator==(const SSHTunnelError&) const = default;
};

// A failure of the SSH connection itself, named as ssh names it: the server for a connection
// that could not be made, the user for a refused login.
struct SSHClientError {
    enum class Kind {
        connectionFailed,     // unreachable server, time-out, key exchange or protocol failure
        authenticationFailed, // the server refused the password or the key
    };

    Kind kind = Kind::connectionFailed;
    QString message; // the SSH library's own description
    QString server;  // "host:port" as dialled
    QString user;    // authenticationFailed: "user@host"
    QString methods; // authenticationFailed: what the server accepts, "publickey, password"
    QString refused; // authenticationFailed: what it refused, "the password", "the key at …"

    static SSHClientError connectionFailed(QString server, QString message) {
        return {Kind::connectionFailed, std::move(message), std::move(server), {}, {}, {}};
    }
    static SSHClientError authenticationFailed(QString server, QString user, QString methods,
                                               QString refused, QString message) {
        return {Kind::authenticationFailed, std::move(message), std::move(server), std::move(user),
                std::move(methods),         std::move(refused)};
    }

    QString userDescription() const;

    bool operator==(const SSHClientError&) const = default;
};

// What starting a tunnel can fail with.
class SSHError {
public:
    SSHError(SSHTunnelError error) : error_(std::move(error)) {}
    SSHError(SSHClientError error) : error_(std::move(error)) {}

    const SSHTunnelError* tunnelError() const { return std::get_if<SSHTunnelError>(&error_); }
    const SSHClientError* clientError() const { return std::get_if<SSHClientError>(&error_); }

    QString userDescription() const;

    bool operator==(const SSHError&) const = default;

private:
    std::variant<SSHTunnelError, SSHClientError> error_;
};

// An SSH server as the texts name it: "host:port", an IPv6 address in brackets.
QString sshServerName(const QString& host, int port);

} // namespace vorn
