#include "ai/ServiceURL.h"

#include "data/text/Blanks.h"

#include <QCoreApplication>
#include <QUrl>

namespace vorn {

bool ServiceURL::hasCredentials(const QString& text) {
    const QString trimmed = trimBlanks(text);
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

QString ServiceURL::origin(const QUrl& url) {
    const int port = url.port(url.scheme() == QStringLiteral("https") ? 443 : 80);
    return url.host().toLower() + u':' + QString::number(port);
}

QString ServiceURL::shownOrigin(QString origin) {
    for (QLatin1StringView port : {QLatin1StringView(":443"), QLatin1StringView(":80")})
        if (origin.endsWith(port))
            origin.chop(port.size());
    return origin;
}

} // namespace vorn
