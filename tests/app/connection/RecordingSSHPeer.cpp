/*
 * Runs a loopback SSH server for tests that records each authentication request's method, user
 * and, for password requests, the password, then refuses the request. The constructor generates an
 * Ed25519 host key in folder_, binds a listening socket on a kernel-chosen port, and writes a
 * known_hosts line for it. It then starts a thread that serves one client at a time and appends
 * attempts under mutex_ through record. attempts and passwords read copies under the same lock.
 * The destructor does nothing while listener_ is negative; otherwise it sets stopping_, shuts the
 * socket down to wake accept, and joins the thread.
 */
#include "RecordingSSHPeer.h"

#include <QFile>
#include <arpa/inet.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorn::test {

namespace {

// Maps a libssh auth subtype to the text stored in Attempt::method; passwords() filters on the
// exact "password" string produced here.
QString methodName(int subtype) {
    switch (subtype) {
    case SSH_AUTH_METHOD_NONE:
        return QStringLiteral("none");
    case SSH_AUTH_METHOD_PASSWORD:
        return QStringLiteral("password");
    case SSH_AUTH_METHOD_PUBLICKEY:
        return QStringLiteral("publickey");
    case SSH_AUTH_METHOD_INTERACTIVE:
        return QStringLiteral("keyboard-interactive");
    default:
        return QStringLiteral("other");
    }
}

} // namespace

RecordingSSHPeer::RecordingSSHPeer() {
    ssh_init();
    ssh_key hostKey = nullptr;
    // Each early return leaves listener_ unassigned, so the peer never serves and the destructor
    // skips teardown.
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &hostKey) != SSH_OK)
        return;
    const QByteArray keyPath = folder_.filePath(QStringLiteral("host_ed25519")).toUtf8();
    char* base64 = nullptr;
    // The host key is exported without a passphrase because the server thread later loads it from
    // keyPath without one.
    const bool written = ssh_pki_export_privkey_file(hostKey, nullptr, nullptr, nullptr,
                                                     keyPath.constData()) == SSH_OK &&
                         ssh_pki_export_pubkey_base64(hostKey, &base64) == SSH_OK;
    ssh_key_free(hostKey);
    if (!written)
        return;
    const QByteArray publicKey(base64);
    ssh_string_free_char(base64);

    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // sin_port stays zero from the value-initialisation, so bind picks a free port and getsockname
    // reads the real one back into address.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0)
            close(fd);
        return;
    }
    port_ = ntohs(address.sin_port);
    QFile knownHosts(knownHostsFile());
    if (!knownHosts.open(QIODevice::WriteOnly)) {
        close(fd);
        return;
    }
    knownHosts.write("[127.0.0.1]:" + QByteArray::number(port_) + " ssh-ed25519 " + publicKey +
                     "\n");
    knownHosts.close();
    listener_ = fd;
    // keyPath is captured by value because the constructor's local is gone once the thread runs.
    thread_ = std::thread([this, keyPath] {
        ssh_bind bind = ssh_bind_new();
        ssh_bind_options_set(bind, SSH_BIND_OPTIONS_HOSTKEY, keyPath.constData());
        while (!stopping_) {
            const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            // After the destructor's shutdown, accept4 fails and the loop re-checks stopping_;
            // other failures simply retry.
            if (client < 0)
                continue;
            // A client that goes quiet cannot hold the peer forever.
            const timeval patience{30, 0};
            setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
            ssh_session session = ssh_new();
            if (ssh_bind_accept_fd(bind, session, client) == SSH_OK &&
                ssh_handle_key_exchange(session) == SSH_OK) {
                // ssh_message_get yields null when the client disconnects or the 30-second receive
                // timeout fires, which ends this session and returns to accept.
                while (ssh_message message = ssh_message_get(session)) {
                    if (ssh_message_type(message) == SSH_REQUEST_AUTH) {
                        const int subtype = ssh_message_subtype(message);
                        Attempt attempt{methodName(subtype),
                                        QString::fromUtf8(ssh_message_auth_user(message)),
                                        {}};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
                        if (subtype == SSH_AUTH_METHOD_PASSWORD)
                            attempt.password =
                                QString::fromUtf8(ssh_message_auth_password(message));
#pragma GCC diagnostic pop
                        record(std::move(attempt));
                        // Advertising password and publickey in the refusal invites the client to
                        // keep trying those methods, so each later attempt is also recorded.
                        ssh_message_auth_set_methods(message, SSH_AUTH_METHOD_PASSWORD |
                                                                  SSH_AUTH_METHOD_PUBLICKEY);
                    }
                    ssh_message_reply_default(message); // refuses
                    ssh_message_free(message);
                }
            }
            ssh_disconnect(session);
            ssh_free(session);
        }
        ssh_bind_free(bind);
    });
}

RecordingSSHPeer::~RecordingSSHPeer() {
    if (listener_ < 0)
        return;
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR); // wakes the accept
    // The thread is joined before close so it can no longer be inside accept4 on listener_ when
    // the descriptor is released.
    thread_.join();
    close(listener_);
}

// Writes a fresh client key encrypted with passphrase to a fixed name in folder_, so a second call
// replaces the first; returns an empty string if generation, export or the owner-only permission
// change fails.
QString RecordingSSHPeer::writeClientKey(const QString& passphrase) const {
    ssh_key key = nullptr;
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK)
        return {};
    const QString path = folder_.filePath(QStringLiteral("id_ed25519_client"));
    const QByteArray secret = passphrase.toUtf8();
    const int rc = ssh_pki_export_privkey_file(key, secret.constData(), nullptr, nullptr,
                                               path.toUtf8().constData());
    ssh_key_free(key);
    if (rc != SSH_OK || !QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner))
        return {};
    return path;
}

void RecordingSSHPeer::record(Attempt attempt) {
    const std::lock_guard lock(mutex_);
    attempts_.append(std::move(attempt));
}

// Returns a copy taken under the lock so callers can iterate while the server thread keeps
// appending.
QList<RecordingSSHPeer::Attempt> RecordingSSHPeer::attempts() const {
    const std::lock_guard lock(mutex_);
    return attempts_;
}

// Collects passwords in arrival order, skipping attempts of any other method.
QStringList RecordingSSHPeer::passwords() const {
    QStringList passwords;
    for (const Attempt& attempt : attempts())
        if (attempt.method == QStringLiteral("password"))
            passwords.append(attempt.password);
    return passwords;
}

} // namespace vorn::test
