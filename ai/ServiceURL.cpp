/*
 * Checks and normalises service URLs typed into the settings. hasCredentials detects a user name
 * or password, and origin builds the scheme, host and port key that a secret is tied to.
 * formerOrigin gives the older host:port form and whether it may be taken over, and shownOrigin
 * shortens an origin as origin writes it for display.
 */
#include "ai/ServiceURL.h"

#include "data/text/Blanks.h"

#include <QCoreApplication>
#include <QUrl>

namespace vorn {

bool ServiceURL::hasCredentials(const QString& text) {
    const QString trimmed = trimBlanks(text);
    // A scheme is supplied when none is typed, so that text before an @ is read as user info.
    const QString withScheme =
        trimmed.contains(QLatin1String("://")) ? trimmed : QStringLiteral("http://") + trimmed;
    const QUrl url(withScheme);
    if (!url.userInfo().isEmpty())
        return true;
    // What QUrl would not parse still must not keep a secret: an @ before the path.
    const QString authority = withScheme.section(QLatin1String("://"), 1).section(u'/', 0, 0);
    return authority.contains(u'@');
}

QString ServiceURL::credentialsRefusal() {
    return QCoreApplication::translate(
        "ServiceURL", "A user name or password in the URL is not stored or sent; put the key in "
                      "the API key field.");
}

namespace {

bool isHTTPS(const QUrl& url) {
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

int portOf(const QUrl& url) {
    // When no port is written, https gets 443 and any other scheme gets 80.
    return url.port(isHTTPS(url) ? 443 : 80);
}

} // namespace

QString ServiceURL::origin(const QUrl& url) {
    QString host = url.host().toLower();
    if (host.contains(u':'))
        host = u'[' + host + u']'; // an IPv6 address, written as in a URL
    return url.scheme().toLower() + QLatin1String("://") + host + u':' +
           QString::number(portOf(url));
}

std::optional<QString> ServiceURL::formerOrigin(const QUrl& url, bool savedAtStart) {
    if (!savedAtStart && !isHTTPS(url))
        return std::nullopt;
    // The older form has no scheme, e.g. "api.example.com:443".
    return url.host().toLower() + u':' + QString::number(portOf(url));
}

QString ServiceURL::shownOrigin(QString origin) {
    const QLatin1StringView https("https://");
    const bool overTLS = origin.startsWith(https);
    const QLatin1StringView ownPort =
        overTLS ? QLatin1StringView(":443") : QLatin1StringView(":80");
    if (origin.endsWith(ownPort))
        origin.chop(ownPort.size());
    if (overTLS)
        origin.remove(0, https.size());
    return origin;
}

} // namespace vorn
