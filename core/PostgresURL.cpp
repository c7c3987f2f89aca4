#include "core/PostgresURL.h"

#include <QUrl>
#include <QUrlQuery>

namespace vorn {

namespace {

// The host part of the URL's authority as the user wrote it, percent-decoded only: the URL
// parser would lower-case it. IPv6 brackets are dropped, as the parser drops them.
QString hostAsWritten(const QString& text) {
    QStringView rest = QStringView(text).mid(text.indexOf(QLatin1String("://")) + 3);
    qsizetype end = 0;
    while (end < rest.size() && !QStringView(u"/?#").contains(rest[end]))
        ++end;
    QStringView authority = rest.left(end);
    if (const qsizetype at = authority.lastIndexOf(QLatin1Char('@')); at >= 0)
        authority = authority.mid(at + 1);
    QStringView host;
    if (authority.startsWith(QLatin1Char('['))) {
        const qsizetype close = authority.indexOf(QLatin1Char(']'));
        host = close < 0 ? authority : authority.mid(1, close - 1);
    } else {
        host = authority.left(authority.indexOf(QLatin1Char(':')));
    }
    return QUrl::fromPercentEncoding(host.toUtf8());
}

} // namespace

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
    out.host = hostAsWritten(trimmed);
    if (out.host.isEmpty() || url.host().isEmpty())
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
