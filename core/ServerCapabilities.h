#pragma once

#include "core/CatalogRecords.h"

#include <QList>
#include <QString>

#include <optional>

namespace vorn {

// What the connected server is: its version and installed extensions. Made once per connect.
struct ServerCapabilities {
    qint64 versionNumber = 0;        // server_version_num, e.g. 150004
    QString versionString;           // the full version() banner
    QList<ExtensionInfo> extensions; // in the order the session loaded them

    // versionNumber / 10000, remainder dropped (90624 gives 9).
    int majorVersion() const;
    // Exact, case-sensitive name match.
    bool hasExtension(const QString& name) const;
    // The version of the first extension named "vector".
    std::optional<QString> pgvectorVersion() const;
    // pgvector 0.7 or later (halfvec, sparsevec and the newer metrics); the version is compared
    // number by number, and one with fewer than two numbers never counts.
    bool pgvectorSupportsExtendedTypes() const;
};

} // namespace vorn
