#pragma once

#include <QByteArray>
#include <QHashFunctions>
#include <QString>
#include <QStringView>
#include <optional>

namespace vorn {

// An SSH public key as the wire knows it: the key type name and the key blob
// (RFC 4253 section 6.6). Two keys are the same key when both are equal.
class SSHPublicKey {
public:
    // Parses OpenSSH public-key text ("ssh-ed25519" and its base64 key) of the host-key
    // types the tunnel accepts: Ed25519 and ECDSA over P-256, P-384 and P-521. Anything
    // else, a type name that disagrees with the blob, or a malformed key gives nothing.
    static std::optional<SSHPublicKey> fromOpenSSH(QStringView typeName, QStringView base64);

    // Wraps a blob received from a server (any type the SSH library can read).
    static std::optional<SSHPublicKey> fromBlob(const QByteArray& blob);

    const QString& typeName() const { return typeName_; }
    const QByteArray& blob() const { return blob_; }

    // "SHA256:" and the unpadded base64 of the blob's SHA-256, as ssh-keygen -l shows it.
    QString fingerprint() const;

    bool operator==(const SSHPublicKey&) const = default;

private:
    SSHPublicKey(QString typeName, QByteArray blob)
        : typeName_(std::move(typeName)), blob_(std::move(blob)) {}

    QString typeName_;
    QByteArray blob_;
};

inline size_t qHash(const SSHPublicKey& key, size_t seed = 0) {
    return qHashMulti(seed, key.typeName(), key.blob());
}

// Strict standard base64 (RFC 4648 alphabet, padded to a multiple of four, nothing else).
std::optional<QByteArray> decodeStrictBase64(QStringView text);

} // namespace vorn
