#include "core/PostgresURL.h"

#include <QUrl>
#include <QUrlQuery>

namespace vorn {

std::optional<PostgresURL> PostgresURL::parse(const QString& text) {
    const QString trimmed = text.trimmed();
    const QString lower = trimmed.toLower();
    if (!lower.startsWith(QStringLiteral("postgres://")) &&
        !lower.startsWith(QStringLiteral("postgresql://")))
        return std::nullopt;

    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;

    PostgresURL out;
    out.host = url.host(QUrl::FullyDecoded);
    if (out.host.isEmpty())
        return std::nullopt;

    // The last "sslmode" decides; a value that is no known mode leaves the mode unset.
    const QUrlQuery query(url.query(QUrl::FullyEncoded));
    for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (name == QStringLiteral("sslmode"))
            out.sslMode = sslModeFromRaw(value);
    }

    QString path = url.path(QUrl::FullyDecoded);
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    if (!path.isEmpty())
        out.database = path;

    if (url.port() >= 0)
        out.port = url.port();
    // Qt reads "@host" and "user:@host" as without user or password: nothing to apply either way.
    if (const QString user = url.userName(QUrl::FullyDecoded); !user.isNull())
        out.username = user;
    if (const QString password = url.password(QUrl::FullyDecoded); !password.isNull())
        out.password = password;
    return out;
}

ConnectionConfig PostgresURL::applied(ConnectionConfig profile) const {
    profile.host = host;
    if (port)
        profile.port = *port;
    if (database)
        profile.database = *database;
    if (username)
        profile.username = *username;
    if (sslMode)
        profile.sslMode = *sslMode;
    return profile;
}

} // namespace vorn
