#include "net/HTTPAccess.h"

#include "net/HTTPReply.h"

#include <QIODevice>

namespace vorn {

QNetworkReply* HTTPAccess::createRequest(Operation operation, const QNetworkRequest& request,
                                         QIODevice* outgoingData) {
    const QString scheme = request.url().scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return QNetworkAccessManager::createRequest(operation, request, outgoingData);
    // Request bodies here are a prompt or a few texts: read at once, resent on a redirect.
    QByteArray body = outgoingData ? outgoingData->readAll() : QByteArray();
    return new HTTPReply(operation, request, std::move(body), redirectPolicy(), transferTimeout(),
                         this);
}

} // namespace vorn
