#include "ssh/SSHTunnelError.h"

#include "core/AppInfo.h"

#include <QDir>

namespace vorn {
namespace {

// A file under the home folder as "~/…", the way users write it.
QString shownPath(const QString& path) {
    const QString home = QDir::homePath();
    if (home.size() > 1 && path.startsWith(home + u'/'))
        return u'~' + path.mid(home.size());
    return path;
}

} // namespace

QString SSHTunnelError::userDescription() const {
    switch (kind) {
    case Kind::privateKeyUnreadable:
        return QStringLiteral("Cannot read or decrypt the SSH private key at ") + detail +
               QStringLiteral(". Check the path and passphrase.");
    case Kind::unsupportedKeyType:
        return QStringLiteral("Unsupported SSH key type: ") + detail +
               QStringLiteral(". Supported: ed25519, RSA, ECDSA (OpenSSH format).");
    case Kind::listenerFailed:
        return QStringLiteral("Could not open a local forwarding port.");
    case Kind::hostKeyNotTrusted:
        return QStringLiteral("The SSH host key for ") + detail + QStringLiteral(" is not in ") +
               shownPath(file) + QStringLiteral(" (") + fingerprint +
               QStringLiteral("). Connect to the host once with ssh to trust it — ") +
               AppInfo::name() + QStringLiteral(" never accepts unknown host keys silently.");
    case Kind::knownHostsUnreadable:
        return QStringLiteral("Cannot read ~/.ssh/known_hosts for SSH host verification.");
    case Kind::notStarted:
        return QStringLiteral("SSH tunnel is not running.");
    case Kind::targetPortInvalid:
        return QStringLiteral("The database port ") + QString::number(port) +
               QStringLiteral(" cannot be reached through an SSH tunnel: ports run from 0 "
                              "to 65535.");
    }
    return {};
}

QString SSHClientError::userDescription() const {
    if (!message.isEmpty())
        return message;
    return kind == Kind::authenticationFailed
               ? QStringLiteral("The SSH server refused the authentication.")
               : QStringLiteral("Could not connect to the SSH server.");
}

QString SSHError::userDescription() const {
    return std::visit([](const auto& error) { return error.userDescription(); }, m_error);
}

} // namespace vorn
