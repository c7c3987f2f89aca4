#include "ssh/KnownHosts.h"

#include <QDir>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QStringDecoder>

namespace vorn::KnownHosts {
namespace {

// Spaces, tabs and the other Unicode space separators; line breaks are not trimmed.
bool isBlank(QChar c) {
    return c == u' ' || c == u'\t' || c.category() == QChar::Separator_Space;
}

QStringView trimmed(QStringView line) {
    qsizetype begin = 0;
    qsizetype end = line.size();
    while (begin < end && isBlank(line[begin]))
        ++begin;
    while (end > begin && isBlank(line[end - 1]))
        --end;
    return line.mid(begin, end - begin);
}

// Lines end at a line feed. A carriage return right before it belongs to the same
// character (CR LF), so it does not end the line.
QList<QStringView> splitLines(QStringView text) {
    QList<QStringView> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'\n' || (i > 0 && text[i - 1] == u'\r'))
            continue;
        if (i > start)
            lines.append(text.mid(start, i - start));
        start = i + 1;
    }
    if (start < text.size())
        lines.append(text.mid(start));
    return lines;
}

bool hashedNameMatches(QStringView hostField, const QString& candidate) {
    const auto pieces = hostField.split(u'|', Qt::SkipEmptyParts);
    if (pieces.size() != 3 || pieces[0] != u"1")
        return false;
    const auto salt = decodeStrictBase64(pieces[1]);
    const auto hash = decodeStrictBase64(pieces[2]);
    if (!salt || !hash)
        return false;
    const QByteArray mac =
        QMessageAuthenticationCode::hash(candidate.toUtf8(), *salt, QCryptographicHash::Sha1);
    return mac == *hash;
}

bool nameMatches(QStringView hostField, const QString& candidate) {
    if (hostField.startsWith(u"|1|"))
        return hashedNameMatches(hostField, candidate);
    // Names compare literally: no wildcards, no negation.
    const auto names = hostField.split(u',', Qt::SkipEmptyParts);
    return std::any_of(names.begin(), names.end(),
                       [&](QStringView name) { return name == candidate; });
}

} // namespace

QString candidateName(const QString& host, int port) {
    if (port == 22)
        return host;
    return QLatin1Char('[') + host + QLatin1String("]:") + QString::number(port);
}

QList<SSHPublicKey> keys(const QString& inKnownHosts, const QString& host, int port) {
    const QString candidate = candidateName(host, port);
    QList<SSHPublicKey> found;
    QList<SSHPublicKey> revoked;
    for (QStringView rawLine : splitLines(inKnownHosts)) {
        const QStringView line = trimmed(rawLine);
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const auto fields = line.split(u' ', Qt::SkipEmptyParts);
        if (line.startsWith(u'@')) {
            // A revoked key must never be trusted, for any host; other markers
            // (certificate authorities) are not acted upon.
            if (fields.size() >= 4 && fields[0] == u"@revoked") {
                if (auto key = SSHPublicKey::fromOpenSSH(fields[2], fields[3]))
                    revoked.append(*key);
            }
            continue;
        }
        if (fields.size() < 3 || !nameMatches(fields[0], candidate))
            continue;
        if (auto key = SSHPublicKey::fromOpenSSH(fields[1], fields[2]))
            found.append(*key);
    }
    found.removeIf([&](const SSHPublicKey& key) { return revoked.contains(key); });
    return found;
}

QList<SSHPublicKey> publicKeys(const QString& forHost, int port,
                               const std::optional<QString>& file) {
    const QString path = file.value_or(QDir::homePath() + QStringLiteral("/.ssh/known_hosts"));
    QFile input(path);
    if (!input.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = input.readAll();
    if (input.error() != QFileDevice::NoError)
        return {};
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return {};
    return keys(text, forHost, port);
}

} // namespace vorn::KnownHosts
