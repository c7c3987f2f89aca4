#pragma once

#include "core/ConnectionConfig.h"

#include <QString>
#include <optional>

namespace vorn {

// A "postgres://" or "postgresql://" URL as typed or pasted into the host field.
struct PostgresURL {
    QString host; // never empty; an IPv6 address comes without its brackets
    std::optional<int> port;
    std::optional<QString> database;
    std::optional<QString> username;
    std::optional<QString> password;
    std::optional<SSLMode> sslMode;

    // No result when the text is not a usable PostgreSQL URL (other scheme, no host, malformed).
    static std::optional<PostgresURL> parse(const QString& text);

    // The profile with host, and port/database/user/TLS mode where the URL has them, replaced.
    // The password is never applied: the caller routes it to the keyring.
    ConnectionConfig applied(ConnectionConfig profile) const;

    bool operator==(const PostgresURL&) const = default;
};

} // namespace vorn
