#pragma once

#include "ssh/SSHPublicKey.h"

#include <QList>
#include <QString>
#include <optional>

namespace vorn {

// Reads the host keys that an OpenSSH known-hosts file trusts for one server, matching names
// as ssh does: fields split at runs of spaces or tabs, CR LF line ends, comma-separated
// patterns with "*" and "?" wildcards and "!" exclusions, ASCII case ignored, hashed names.
// It never writes the file and never learns a key: a server the user has not reached once
// with ssh has no trusted key.
namespace KnownHosts {

// The name looked up: the host itself for port 22, "[host]:port" otherwise.
QString candidateName(const QString& host, int port);

// ~/.ssh/known_hosts in the user's home folder.
QString defaultFile();

// The keys trusted for host and port in the given file (default: defaultFile()).
// A missing, unreadable or non-UTF-8 file trusts nothing; this never fails.
QList<SSHPublicKey> publicKeys(const QString& forHost, int port,
                               const std::optional<QString>& file = std::nullopt);

// The keys of the matching lines, in file order (a key listed twice comes twice). A key
// that any "@revoked" line names is never returned, whatever host that line lists.
QList<SSHPublicKey> keys(const QString& inKnownHosts, const QString& host, int port);

} // namespace KnownHosts
} // namespace vorn
