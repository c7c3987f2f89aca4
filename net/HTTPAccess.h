#pragma once

#include <QNetworkAccessManager>

namespace vorn {

// The network access manager of every client that talks to a peer it does not control (the AI
// services, the embeddings endpoint, the update feed): its http and https replies are
// HTTPReply, which holds no more of an answer than its reader allows, whatever the status.
// Qt's own reader keeps a 401 or 407 answer whole before the caller sees a byte of it.
class HTTPAccess : public QNetworkAccessManager {
    Q_OBJECT
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request,
                                 QIODevice* outgoingData) override;
};

} // namespace vorn
