#pragma once

#include <QString>

#include <optional>

namespace vorn {

// One chat message; every prompt is one system message followed by one user message.
struct AIMessage {
    enum class Role { system, user };

    Role role = Role::user;
    QString content;

    static QString rawValue(Role role) {
        return role == Role::system ? QStringLiteral("system") : QStringLiteral("user");
    }
    static std::optional<Role> roleFromRawValue(const QString& raw) {
        if (raw == u"system")
            return Role::system;
        if (raw == u"user")
            return Role::user;
        return std::nullopt;
    }

    bool operator==(const AIMessage&) const = default;
};

} // namespace vorn
