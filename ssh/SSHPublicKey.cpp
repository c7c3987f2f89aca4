/*
 * Parses and checks SSH public keys given as OpenSSH text or as a server's blob, and computes
 * their fingerprint. Text is first decoded as strict base64. The type name in the blob's first SSH
 * string must match the stated name. libssh then imports the key and exports it again, so the
 * stored blob is libssh's encoding. The type libssh reports must match the name once more.
 * fromOpenSSH also limits keys to the listed host-key types, while fromBlob takes any type that
 * passes the parse.
 */
#include "ssh/SSHPublicKey.h"

#include <QCryptographicHash>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <libssh/libssh.h>
#include <memory>

namespace vorn {
namespace {

struct KeyDeleter {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};
using KeyPtr = std::unique_ptr<ssh_key_struct, KeyDeleter>;

// The host-key types fromOpenSSH keeps; fromBlob does not consult this list.
constexpr std::array acceptedHostKeyTypes{
    SSH_KEYTYPE_ED25519,
    SSH_KEYTYPE_ECDSA_P256,
    SSH_KEYTYPE_ECDSA_P384,
    SSH_KEYTYPE_ECDSA_P521,
};

// The first SSH string of a key blob: the type name the blob says it holds.
std::optional<QByteArray> blobTypeName(const QByteArray& blob) {
    // An SSH string is a 4-byte big-endian length followed by that many bytes; for example, 00 00
    // 00 0b followed by "ssh-ed25519" yields bytes 4 to 14.
    if (blob.size() < 4)
        return std::nullopt;
    const quint32 length = qFromBigEndian<quint32>(blob.constData());
    // Both sides are unsigned and size is at least 4 here, so a length larger than what follows is
    // refused rather than read past the end.
    if (length > quint32(blob.size() - 4))
        return std::nullopt;
    return blob.mid(4, qsizetype(length));
}

// Reads a key through libssh and hands back its type with the canonical blob.
std::optional<std::pair<ssh_keytypes_e, QByteArray>> readKey(const QByteArray& typeName,
                                                             const QByteArray& base64) {
    const ssh_keytypes_e declared = ssh_key_type_from_name(typeName.constData());
    if (declared == SSH_KEYTYPE_UNKNOWN)
        return std::nullopt;
    ssh_key raw = nullptr;
    if (ssh_pki_import_pubkey_base64(base64.constData(), declared, &raw) != SSH_OK)
        return std::nullopt;
    KeyPtr key(raw);
    char* exported = nullptr;
    if (ssh_pki_export_pubkey_base64(key.get(), &exported) != SSH_OK)
        return std::nullopt;
    // The blob kept is libssh's re-export, not the caller's bytes; the exported string must be
    // freed with ssh_string_free_char.
    const QByteArray canonical = QByteArray::fromBase64(exported);
    ssh_string_free_char(exported);
    return std::pair{ssh_key_type(key.get()), canonical};
}

// Parses type and base64 after checking that the blob names the same type.
std::optional<std::pair<ssh_keytypes_e, QByteArray>> parse(QStringView typeName,
                                                           QStringView base64) {
    const auto blob = decodeStrictBase64(base64);
    if (!blob)
        return std::nullopt;
    const auto inner = blobTypeName(*blob);
    if (!inner || *inner != typeName.toLatin1())
        return std::nullopt;
    // libssh is handed the original base64 text, not the already decoded blob.
    const auto read = readKey(*inner, base64.toLatin1());
    if (!read)
        return std::nullopt;
    // The key libssh found must be of the type the text names.
    const char* libraryName = ssh_key_type_to_char(read->first);
    if (libraryName == nullptr || typeName != QLatin1StringView(libraryName))
        return std::nullopt;
    return read;
}

} // namespace

std::optional<QByteArray> decodeStrictBase64(QStringView text) {
    if (text.isEmpty() || text.size() % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    // Any '=' may be followed only by more '='; for example, "QQ==" passes, while "QQ=A" and
    // "Q===" fail.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const bool alphabet = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
                              (c >= u'0' && c <= u'9') || c == u'+' || c == u'/';
        if (c == u'=') {
            ++padding;
            continue;
        }
        if (!alphabet || padding > 0)
            return std::nullopt; // a character after padding, or outside the alphabet
    }
    if (padding > 2)
        return std::nullopt;
    // Qt's aborting decoder is a last check once the alphabet, length and padding rules hold; for
    // example, "QUJD" decodes to "ABC".
    auto decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

std::optional<SSHPublicKey> SSHPublicKey::fromOpenSSH(QStringView typeName, QStringView base64) {
    const auto read = parse(typeName, base64);
    // A key that parses but is of another type, such as ssh-rsa, is refused here.
    if (!read || std::find(acceptedHostKeyTypes.begin(), acceptedHostKeyTypes.end(), read->first) ==
                     acceptedHostKeyTypes.end())
        return std::nullopt;
    return SSHPublicKey(typeName.toString(), read->second);
}

std::optional<SSHPublicKey> SSHPublicKey::fromBlob(const QByteArray& blob) {
    const auto inner = blobTypeName(blob);
    if (!inner)
        return std::nullopt;
    const QString typeName = QString::fromLatin1(*inner);
    // The blob is re-encoded to base64 so that server keys go through the same parse and checks as
    // text keys.
    const auto read = parse(typeName, QString::fromLatin1(blob.toBase64()));
    if (!read)
        return std::nullopt;
    return SSHPublicKey(typeName, read->second);
}

QString SSHPublicKey::fingerprint() const {
    // A 32-byte digest encodes to 44 base64 characters with one '='; omitting it leaves 43.
    const QByteArray digest = QCryptographicHash::hash(blob_, QCryptographicHash::Sha256);
    return QStringLiteral("SHA256:") +
           QString::fromLatin1(digest.toBase64(QByteArray::OmitTrailingEquals));
}

} // namespace vorn
