/*
 * Turns tunnel and SSH client errors into sentences for the user. SSHTunnelError::userDescription
 * picks a text by kind, filling in its detail, file, line, fingerprint and port fields.
 * SSHClientError tells authentication failures apart from connection failures, and rewrites the
 * library's connection message through connectionFailure. SSHError forwards to whichever error its
 * variant holds. Small helpers shorten home paths, quote shell words and format host and port.
 */
#include "ssh/SSHTunnelError.h"

#include "core/AppInfo.h"

#include <QDir>

namespace vorn {
namespace {

// A file under the home folder as "~/…", the way users write it.
QString shownPath(const QString& path) {
    const QString home = QDir::homePath();
    // A home of "/" is skipped, since every absolute path would match it. The separator check
    // keeps "/home/al" from matching "/home/alice". For example, /home/u/.ssh/known_hosts becomes
    // ~/.ssh/known_hosts, because mid keeps the leading slash.
    if (home.size() > 1 && path.startsWith(home + u'/'))
        return u'~' + path.mid(home.size());
    return path;
}

// A shell word in double quotes, as ssh prints its ssh-keygen advice; the characters the
// shell still reads inside them are escaped.
QString doubleQuoted(const QString& word) {
    QString quoted = QStringLiteral("\"");
    for (const QChar c : word) {
        // For example, a$b becomes "a\$b"; single quotes and spaces are left as they are inside
        // the double quotes.
        if (c == u'"' || c == u'\\' || c == u'$' || c == u'`')
            quoted += u'\\';
        quoted += c;
    }
    return quoted + u'"';
}

// The library's words for a connection that could not be made, as ssh says them.
QString connectionFailure(const QString& message) {
    if (message.isEmpty())
        return QStringLiteral("could not connect");
    if (message.startsWith(QLatin1String("Timeout connecting")))
        return QStringLiteral("connection timed out");
    if (message.startsWith(QLatin1String("Failed to resolve hostname"))) {
        // The text after the first '(' is kept, up to a closing ')' at the end. For example,
        // "Failed to resolve hostname db (Name or service not known)" becomes "could not resolve
        // the host name (Name or service not known)".
        const qsizetype open = message.indexOf(u'(');
        QString text = QStringLiteral("could not resolve the host name");
        if (open > 0 && message.endsWith(u')'))
            text += QStringLiteral(" (") + message.sliced(open + 1).chopped(1) + u')';
        return text;
    }
    if (message == QLatin1String("Socket error: disconnected"))
        return QStringLiteral("connection closed by the server before SSH could start");
    // The system's sentence ("Connection refused", "No route to host") continues ours.
    if (message.size() > 1 && message[0].isUpper() && message[1].isLower())
        return message[0].toLower() + message.mid(1);
    // A message not caught above stays as the library wrote it if it does not begin with an
    // uppercase letter followed by a lowercase one; an acronym such as "SSH" at its start is not
    // lowered.
    return message;
}

} // namespace

QString sshServerName(const QString& host, int port) {
    // An IPv6 literal is bracketed so its colons do not mix with the port; for example, "::1" and
    // 22 give "[::1]:22".
    const QString shownHost = host.contains(u':') ? u'[' + host + u']' : host;
    return shownHost + u':' + QString::number(port);
}

QString SSHTunnelError::userDescription() const {
    switch (kind) {
    case Kind::privateKeyUnreadable:
        return QStringLiteral("Cannot read or decrypt the SSH private key at ") + detail +
               QStringLiteral(". Check the path and passphrase.");
    case Kind::unsupportedKeyType:
        return QStringLiteral("Unsupported SSH key type: ") + detail +
               QStringLiteral(". Supported: ed25519, RSA, ECDSA (OpenSSH format).");
    // The mode is masked to its permission bits and printed as at least three octal digits after a
    // literal 0; for example, 0644 shows as "0644" and 04 as "0004".
    case Kind::privateKeyTooOpen:
        // ssh's own words, so the advice found for them applies (chmod 600).
        return QString::asprintf("Permissions 0%3.3o for '", unsigned(permissions) & 0777u) +
               detail +
               QStringLiteral("' are too open. It is required that your private key files are "
                              "NOT accessible by others. This private key will be ignored.");
    case Kind::privateKeyPassphraseIncorrect:
        // ssh: "incorrect passphrase supplied to decrypt private key".
        return QStringLiteral("Incorrect passphrase for the SSH private key at ") + detail + u'.';
    case Kind::listenerFailed:
        return QStringLiteral("Could not open a local forwarding port.");
    case Kind::hostKeyNotTrusted:
        return QStringLiteral("The SSH host key for ") + detail + QStringLiteral(" is not in ") +
               shownPath(file) + QStringLiteral(" (") + fingerprint +
               QStringLiteral("). Connect to the host once with ssh to trust it — ") +
               AppInfo::name() + QStringLiteral(" never accepts unknown host keys silently.");
    // The "Listed in" line shows the shortened path, but the ssh-keygen command quotes the full
    // file path and the host name, so it can be pasted as written.
    case Kind::hostKeyChanged:
        // One fact a line, as ssh lays out its warning, so the fingerprints and the command
        // can be read and copied.
        return QStringLiteral("The SSH host key for ") + detail +
               QStringLiteral(" has changed. Someone could be intercepting the connection (a "
                              "man-in-the-middle attack), or the server's host key was "
                              "replaced. ") +
               AppInfo::name() + QStringLiteral(" did not connect.\nOffered by the server: ") +
               fingerprint + QStringLiteral("\nListed in ") + shownPath(file) + u':' +
               QString::number(line) + QStringLiteral(": ") + knownFingerprint +
               QStringLiteral("\nOnce you know the change is legitimate, remove the old line "
                              "with\nssh-keygen -f ") +
               doubleQuoted(file) + QStringLiteral(" -R ") + doubleQuoted(detail) +
               QStringLiteral("\nand connect to the host once with ssh to trust the new key.");
    case Kind::hostKeyRevoked:
        return QStringLiteral("The SSH host key for ") + detail + QStringLiteral(" (") +
               fingerprint + QStringLiteral(") is marked as revoked in ") + shownPath(file) + u':' +
               QString::number(line) +
               QStringLiteral(". A stolen key could be in use to impersonate the host. ") +
               AppInfo::name() + QStringLiteral(" did not connect.");
    case Kind::knownHostsUnreadable:
        return QStringLiteral("Cannot read ") + shownPath(file) +
               QStringLiteral(" for SSH host verification (") + detail + QStringLiteral(").");
    case Kind::notStarted:
        return QStringLiteral("SSH tunnel is not running.");
    case Kind::targetPortInvalid:
        return QStringLiteral("The database port ") + QString::number(port) +
               QStringLiteral(" cannot be reached through an SSH tunnel: ports run from 0 "
                              "to 65535.");
    }
    // Reached only for a kind value outside the enumerators listed above.
    return {};
}

QString SSHClientError::userDescription() const {
    if (kind == Kind::authenticationFailed) {
        // For example: "SSH user u@db: permission denied (publickey, password). The server refused
        // the password." The list and the last sentence are left out when their fields are empty.
        QString text = QStringLiteral("SSH user ") + user + QStringLiteral(": permission denied");
        if (!methods.isEmpty())
            text += QStringLiteral(" (") + methods + u')';
        text += u'.';
        if (!refused.isEmpty())
            text += QStringLiteral(" The server refused ") + refused + u'.';
        return text;
    }
    // Every other kind is a connection failure; for example, "SSH server [::1]:22: connection
    // timed out".
    return QStringLiteral("SSH server ") + server + QStringLiteral(": ") +
           connectionFailure(message);
}

QString SSHError::userDescription() const {
    return std::visit([](const auto& error) { return error.userDescription(); }, error_);
}

} // namespace vorn
