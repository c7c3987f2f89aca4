#pragma once

#include "core/Result.h"
#include "ssh/SSHPublicKey.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <optional>

namespace vorn {

// A key that one line of a known-hosts file lists, and the line's number (from 1).
struct KnownHostsEntry {
    SSHPublicKey key;
    int line = 0;

    bool operator==(const KnownHostsEntry&) const = default;
};

// What a known-hosts file says about one host.
struct KnownHostsMatch {
    QList<KnownHostsEntry> listed;  // the lines naming the host, in file order
    QList<KnownHostsEntry> revoked; // every "@revoked" line, whatever host it names

    // The listed keys that no revoked line names, in file order (a key listed twice comes
    // twice).
    QList<SSHPublicKey> trusted() const;
    // The revoked line naming `key`, if any.
    std::optional<KnownHostsEntry> revocation(const SSHPublicKey& key) const;
    // The first listed line with a key of the same type as `key` but another key: on file for
    // the host, that line says the server's key has changed.
    std::optional<KnownHostsEntry> conflicting(const SSHPublicKey& key) const;
};

// Why a known-hosts file could not be read.
struct KnownHostsReadError {
    QString file;
    QString reason; // the system's text, such as "Permission denied"

    bool operator==(const KnownHostsReadError&) const = default;
};

// Reads the host keys that an OpenSSH known-hosts file trusts for one server, matching names
// as ssh does: the file read as bytes, line by line, fields split at runs of spaces or tabs,
// CR LF line ends, comma-separated patterns with "*" and "?" wildcards and "!" exclusions,
// ASCII case ignored, hashed names. A line that cannot be read (bytes that are not UTF-8
// included) is skipped and the others still count. It never writes the file and never learns
// a key: a server the user has not reached once with ssh has no trusted key.
namespace KnownHosts {

// The name looked up: the host itself for port 22, "[host]:port" otherwise.
QString candidateName(const QString& host, int port);

// ~/.ssh/known_hosts in the user's home folder.
QString defaultFile();

// What the file (default: defaultFile()) says about host and port. A missing file lists
// nothing; a file that exists but cannot be read is an error.
Result<KnownHostsMatch, KnownHostsReadError> lookup(const QString& forHost, int port,
                                                    const std::optional<QString>& file);

// What the text of a known-hosts file says about host and port.
KnownHostsMatch match(QByteArrayView knownHosts, const QString& host, int port);

// The keys trusted for host and port in the given file (default: defaultFile()). A missing or
// unreadable file trusts nothing; this never fails.
QList<SSHPublicKey> publicKeys(const QString& forHost, int port,
                               const std::optional<QString>& file = std::nullopt);

// The keys trusted for host and port by the given text, in file order (a key listed twice
// comes twice). A key that any "@revoked" line names is never returned, whatever host that
// line lists.
QList<SSHPublicKey> keys(const QString& inKnownHosts, const QString& host, int port);

} // namespace KnownHosts
} // namespace vorn
