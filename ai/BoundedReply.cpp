#include "ai/BoundedReply.h"

#include <QNetworkReply>
#include <QTimer>

namespace vorn {

void BoundedBody::readRest(QNetworkReply& reply, qsizetype cap) {
    // An aborted reply is closed: what it had is gone, and reading it only warns.
    if (reply.isOpen())
        bytes += reply.read(std::max<qint64>(0, cap + 1 - bytes.size()));
    passedCap = passedCap || bytes.size() > cap;
}

std::shared_ptr<BoundedBody> readBounded(QNetworkReply* reply,
                                         std::function<qsizetype(int status)> capForStatus,
                                         std::chrono::milliseconds deadline) {
    auto body = std::make_shared<BoundedBody>();
    reply->setReadBufferSize(BoundedBody::readAhead);
    QObject::connect(reply, &QNetworkReply::readyRead, reply,
                     [reply, body, capForStatus = std::move(capForStatus)] {
                         const int status =
                             reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                         body->readRest(*reply, capForStatus(status));
                         if (body->passedCap)
                             reply->abort();
                     });
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    // A coarse timer may fire early; the error says the whole time has passed.
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, reply, [reply, body] {
        body->timedOut = true;
        reply->abort();
    });
    timer->start(deadline);
    return body;
}

} // namespace vorn
