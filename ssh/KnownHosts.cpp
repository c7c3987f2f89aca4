#include "ssh/KnownHosts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>

namespace vorn {
namespace {

// OpenSSH reads the file as bytes: fields are separated by runs of spaces and tabs, names are
// compared after ASCII lower-casing, and a pattern's "?" stands for one byte.
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

QByteArray asciiLower(QByteArrayView text) {
    QByteArray lower = text.toByteArray();
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return lower;
}

// The fields of one line, without the blanks around and between them.
QList<QByteArrayView> fieldsOf(QByteArrayView line) {
    QList<QByteArrayView> fields;
    qsizetype i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i]))
            ++i;
        const qsizetype start = i;
        while (i < line.size() && !isBlank(line[i]))
            ++i;
        if (i > start)
            fields.append(line.sliced(start, i - start));
    }
    return fields;
}

// Lines end at a line feed; a carriage return before it (CR LF) belongs to the line break.
// A NUL byte ends the line, as it ends OpenSSH's C string.
template <class Visit> void forEachLine(QByteArrayView text, Visit visit) {
    qsizetype start = 0;
    int number = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        const qsizetype next = end < 0 ? text.size() : end + 1;
        if (end < 0)
            end = text.size();
        QByteArrayView line = text.sliced(start, end - start);
        if (const qsizetype nul = line.indexOf('\0'); nul >= 0)
            line = line.first(nul);
        if (line.endsWith('\r'))
            line.chop(1);
        visit(line, ++number);
        start = next;
    }
}

// Shell-style matching of one pattern: "*" is any run of bytes, "?" is one byte.
bool patternMatches(QByteArrayView name, QByteArrayView pattern) {
    qsizetype n = 0;
    qsizetype p = 0;
    qsizetype starAt = -1;
    qsizetype resumeAt = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starAt = p++;
            resumeAt = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (starAt >= 0) {
            p = starAt + 1;
            n = ++resumeAt;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// A comma-separated list of patterns, read in order as OpenSSH does: a matching "!pattern"
// excludes the name whatever else matches, and a pattern of 1023 bytes or more ends the
// list without a match.
bool listMatches(QByteArrayView name, QByteArrayView list) {
    constexpr qsizetype longestPattern = 1022;
    bool positive = false;
    qsizetype i = 0;
    while (i < list.size()) {
        const bool negated = list[i] == '!';
        if (negated)
            ++i;
        qsizetype end = list.indexOf(',', i);
        if (end < 0)
            end = list.size();
        if (end - i > longestPattern)
            return false;
        if (patternMatches(name, asciiLower(list.sliced(i, end - i)))) {
            if (negated)
                return false;
            positive = true;
        }
        i = end < list.size() ? end + 1 : end;
    }
    return positive;
}

bool hashedNameMatches(QByteArrayView hostField, const QByteArray& candidate) {
    const auto pieces = QString::fromLatin1(hostField).split(u'|', Qt::SkipEmptyParts);
    if (pieces.size() != 3 || pieces[0] != u"1")
        return false;
    const auto salt = decodeStrictBase64(pieces[1]);
    const auto hash = decodeStrictBase64(pieces[2]);
    if (!salt || !hash)
        return false;
    const QByteArray mac =
        QMessageAuthenticationCode::hash(candidate, *salt, QCryptographicHash::Sha1);
    return mac == *hash;
}

bool nameMatches(QByteArrayView hostField, const QByteArray& candidate) {
    // A field starting with "|" is a hashed name, never a list of patterns.
    if (hostField.startsWith('|'))
        return hashedNameMatches(hostField, candidate);
    return listMatches(candidate, hostField);
}

std::optional<SSHPublicKey> keyOf(QByteArrayView type, QByteArrayView base64) {
    return SSHPublicKey::fromOpenSSH(QString::fromUtf8(type), QString::fromLatin1(base64));
}

} // namespace

QList<SSHPublicKey> KnownHostsMatch::trusted() const {
    QList<SSHPublicKey> keys;
    for (const KnownHostsEntry& entry : listed)
        if (!revocation(entry.key))
            keys.append(entry.key);
    return keys;
}

std::optional<KnownHostsEntry> KnownHostsMatch::revocation(const SSHPublicKey& key) const {
    for (const KnownHostsEntry& entry : revoked)
        if (entry.key == key)
            return entry;
    return std::nullopt;
}

std::optional<KnownHostsEntry> KnownHostsMatch::conflicting(const SSHPublicKey& key) const {
    for (const KnownHostsEntry& entry : listed)
        if (entry.key.typeName() == key.typeName() && entry.key != key)
            return entry;
    return std::nullopt;
}

namespace KnownHosts {

QString candidateName(const QString& host, int port) {
    if (port == 22)
        return host;
    return QLatin1Char('[') + host + QLatin1String("]:") + QString::number(port);
}

QString defaultFile() {
    return QDir::homePath() + QStringLiteral("/.ssh/known_hosts");
}

KnownHostsMatch match(QByteArrayView knownHosts, const QString& host, int port) {
    const QByteArray candidate = asciiLower(candidateName(host, port).toUtf8());
    KnownHostsMatch found;
    forEachLine(knownHosts, [&](QByteArrayView line, int number) {
        const auto fields = fieldsOf(line);
        if (fields.isEmpty() || fields[0].startsWith('#'))
            return;
        if (fields[0].startsWith('@')) {
            // A revoked key is never trusted, for any host; certificate authorities and
            // unknown markers are not acted upon.
            if (fields.size() >= 4 && fields[0] == "@revoked") {
                if (auto key = keyOf(fields[2], fields[3]))
                    found.revoked.append({*key, number});
            }
            return;
        }
        if (fields.size() < 3 || !nameMatches(fields[0], candidate))
            return;
        if (auto key = keyOf(fields[1], fields[2]))
            found.listed.append({*key, number});
    });
    return found;
}

QList<SSHPublicKey> keys(const QString& inKnownHosts, const QString& host, int port) {
    return match(inKnownHosts.toUtf8(), host, port).trusted();
}

Result<KnownHostsMatch, KnownHostsReadError> lookup(const QString& forHost, int port,
                                                    const std::optional<QString>& file) {
    const QString path = file.value_or(defaultFile());
    // No file yet: ssh has not been told of any host, which is not a failure to read.
    if (!QFileInfo::exists(path))
        return KnownHostsMatch{};
    QFile input(path);
    if (!input.open(QIODevice::ReadOnly))
        return KnownHostsReadError{path, input.errorString()};
    const QByteArray bytes = input.readAll();
    if (input.error() != QFileDevice::NoError)
        return KnownHostsReadError{path, input.errorString()};
    return match(bytes, forHost, port);
}

QList<SSHPublicKey> publicKeys(const QString& forHost, int port,
                               const std::optional<QString>& file) {
    const auto found = lookup(forHost, port, file);
    return found ? found->trusted() : QList<SSHPublicKey>();
}

} // namespace KnownHosts
} // namespace vorn
