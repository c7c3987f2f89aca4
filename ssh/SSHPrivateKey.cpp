#include "ssh/SSHPrivateKey.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QtEndian>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn {
namespace {

// Reads one SSH string (32-bit big-endian length, then bytes) at `offset`.
std::optional<QByteArray> readString(const QByteArray& data, qsizetype& offset) {
    if (offset + 4 > data.size())
        return std::nullopt;
    const quint32 length = qFromBigEndian<quint32>(data.constData() + offset);
    if (length > quint32(data.size() - offset - 4))
        return std::nullopt;
    QByteArray value = data.mid(offset + 4, qsizetype(length));
    offset += 4 + qsizetype(length);
    return value;
}

// What an OpenSSH-format private key stores in the clear: the cipher of its secret part and
// the type name of its public half.
struct OpenSSHKeyHeader {
    QByteArray cipher; // "none" for a key stored unencrypted
    QByteArray typeName;
    bool complete = false; // the secret part follows, whole
};

// The header of an OpenSSH-format private key; nothing when the text is not in that format.
std::optional<OpenSSHKeyHeader> openSSHKeyHeader(const QByteArray& text) {
    static const QByteArray begin = "-----BEGIN OPENSSH PRIVATE KEY-----";
    static const QByteArray end = "-----END OPENSSH PRIVATE KEY-----";
    const qsizetype from = text.indexOf(begin);
    const qsizetype to = text.indexOf(end, from + 1);
    if (from < 0 || to < 0)
        return std::nullopt;
    const QByteArray body = text.mid(from + begin.size(), to - from - begin.size()).simplified();
    const QByteArray blob = QByteArray::fromBase64(QByteArray(body).replace(' ', ""));
    static const QByteArray magic("openssh-key-v1\0", 15);
    if (!blob.startsWith(magic))
        return std::nullopt;
    qsizetype offset = magic.size();
    const auto cipher = readString(blob, offset);
    if (!cipher || !readString(blob, offset) || !readString(blob, offset)) // KDF name, options
        return std::nullopt;
    if (offset + 4 > blob.size())
        return std::nullopt;
    offset += 4; // number of keys
    const auto publicKey = readString(blob, offset);
    if (!publicKey)
        return std::nullopt;
    qsizetype inner = 0;
    const auto typeName = readString(*publicKey, inner);
    if (!typeName)
        return std::nullopt;
    const bool complete = readString(blob, offset).has_value();
    return OpenSSHKeyHeader{*cipher, *typeName, complete};
}

// Whether the text is a whole private key whose secret part is encrypted, as the parts every
// format leaves in the clear tell: the OpenSSH format's cipher, the PEM formats' headers.
bool isEncryptedKey(const QByteArray& text) {
    if (const auto header = openSSHKeyHeader(text))
        return header->complete && header->cipher != "none";
    if (text.contains("-----BEGIN ENCRYPTED PRIVATE KEY-----")) // PKCS #8
        return text.contains("-----END ENCRYPTED PRIVATE KEY-----");
    // "-----BEGIN RSA PRIVATE KEY-----", then "Proc-Type: 4,ENCRYPTED" among its headers.
    const qsizetype begin = text.indexOf("-----BEGIN ");
    const qsizetype label = text.indexOf(" PRIVATE KEY-----", begin);
    if (begin < 0 || label < 0 || text.indexOf('\n', begin) < label)
        return false;
    const qsizetype encrypted = text.indexOf("\nProc-Type: 4,ENCRYPTED", label);
    const qsizetype end = text.indexOf("-----END ", label);
    return encrypted > 0 && end > encrypted;
}

bool isSupported(const QByteArray& typeName) {
    return typeName == "ssh-ed25519" || typeName == "ssh-rsa" ||
           typeName == "ecdsa-sha2-nistp256" || typeName == "ecdsa-sha2-nistp384" ||
           typeName == "ecdsa-sha2-nistp521";
}

QString describe(const QByteArray& typeName) {
    if (typeName == "ssh-dss")
        return QStringLiteral("DSA");
    if (typeName == "sk-ecdsa-sha2-nistp256@openssh.com")
        return QStringLiteral("ECDSA-SK (security key)");
    if (typeName == "sk-ssh-ed25519@openssh.com")
        return QStringLiteral("Ed25519-SK (security key)");
    return QString::fromLatin1(typeName);
}

// Never asks anyone for a passphrase: without one, an encrypted key stays unreadable.
int refusePassphrasePrompt(const char*, char*, size_t, int, int, void*) {
    return -1;
}

} // namespace

QString SSHPrivateKey::expandHome(const QString& path) {
    if (path == u"~")
        return QDir::homePath();
    if (path.startsWith(u"~/"))
        return QDir::homePath() + path.mid(1);
    return path;
}

Result<SSHPrivateKey, SSHTunnelError>
SSHPrivateKey::load(const QString& configuredPath, const std::optional<QString>& passphrase) {
    const auto unreadable = SSHTunnelError::privateKeyUnreadable(configuredPath);
    QFile file(expandHome(configuredPath));
    if (configuredPath.isEmpty() || !file.open(QIODevice::ReadOnly))
        return unreadable;
    // As ssh does: a key of this user that others may read is refused, whatever it holds.
    struct stat status {};
    if (fstat(file.handle(), &status) != 0)
        return unreadable;
    if (status.st_uid == getuid() && (status.st_mode & 077) != 0)
        return SSHTunnelError::privateKeyTooOpen(configuredPath, int(status.st_mode & 0777));
    const QByteArray text = file.readAll();
    QStringDecoder utf8(QStringDecoder::Utf8);
    (void)utf8.decode(text);
    if (file.error() != QFileDevice::NoError || text.isEmpty() || utf8.hasError())
        return unreadable;

    if (const auto header = openSSHKeyHeader(text); header && !isSupported(header->typeName))
        return SSHTunnelError::unsupportedKeyType(describe(header->typeName));

    const QByteArray secret = passphrase.value_or(QString()).toUtf8();
    ssh_key raw = nullptr;
    const int rc = ssh_pki_import_privkey_base64(text.constData(),
                                                 secret.isEmpty() ? nullptr : secret.constData(),
                                                 refusePassphrasePrompt, nullptr, &raw);
    if (rc != SSH_OK || raw == nullptr) {
        // An encrypted key that the passphrase given does not open: as ssh tells it, the
        // passphrase is wrong (the file itself may be damaged too, which no one can tell).
        if (!secret.isEmpty() && isEncryptedKey(text))
            return SSHTunnelError::privateKeyPassphraseIncorrect(configuredPath);
        return unreadable;
    }
    SSHPrivateKey key(raw);

    // Keys in other formats (PEM) are typed only once read.
    const char* typeName = ssh_key_type_to_char(ssh_key_type(raw));
    if (typeName == nullptr)
        return SSHTunnelError::unsupportedKeyType(QStringLiteral("unknown"));
    if (!isSupported(typeName))
        return SSHTunnelError::unsupportedKeyType(describe(typeName));
    return key;
}

} // namespace vorn
