#pragma once

#include "net/HTTPResponseReader.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <memory>

class QTcpSocket;

namespace vorn {

// One HTTP/1.1 exchange over its own connection, read on the thread that owns the reply, as a
// QNetworkReply. Unlike Qt's own reader, which keeps a 401 or 407 answer's whole body before it
// hands out any of it, this one treats every status alike: the socket holds at most socketBuffer
// bytes, and once the unread body reaches readBufferSize() (when set) nothing more is taken from
// the peer until the caller reads. abort() closes the connection at once.
//
// It follows redirects as the request's redirect policy says (manual, no less safe, same origin,
// or once the caller emits redirectAllowed()); from the first redirect to another origin on, the
// request goes without the headers that carry credentials (Authorization, Cookie, API keys). It
// restarts the request's transfer timeout on every byte; HTTPResponseReader reads the answer.
// The request body is sent as given; nothing is compressed or decompressed.
class HTTPReply : public QNetworkReply {
    Q_OBJECT
public:
    // What the socket may hold beyond the unread body.
    static constexpr qint64 socketBuffer = 64 * 1024;

    HTTPReply(QNetworkAccessManager::Operation operation, const QNetworkRequest& request,
              QByteArray body, QNetworkRequest::RedirectPolicy defaultPolicy,
              int defaultTransferTimeout, QObject* parent);
    ~HTTPReply() override;

    void abort() override;
    void close() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }
    void setReadBufferSize(qint64 size) override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    enum class Stage { connecting, reading, redirecting, done };

    void connectTo(const QUrl& url);
    QNetworkProxy proxyFor(const QUrl& target) const;
    void sendRequest();
    void onReadable();
    void onDisconnected();
    void onSocketError();
    // Acts on what the reader found; false once the reply ended or the connection was replaced.
    // Signals are sent afterwards by announce(), never from inside.
    bool handle(const QList<HTTPResponseReader::Event>& events);
    // A complete head: redirects followed, or its status and headers kept for the caller.
    bool headComplete(const HTTPResponseReader::Head& head);
    void redirect(const QUrl& target);
    void followRedirect(const QUrl& target);
    void onRedirectAllowed();
    void deliver(const QByteArray& bytes);
    qint64 unreadBody() const { return body_.size() - bodyRead_; }
    bool bodyFull() const;
    // Tells the caller what was found; the caller may abort or delete the reply meanwhile.
    void announce();
    void fail(NetworkError code, const QString& text);
    void finish();
    void dropSocket();
    void scheduleRead();

    QNetworkAccessManager::Operation operation_;
    QByteArray method_;
    QByteArray requestBody_;
    QNetworkRequest::RedirectPolicy policy_;
    int redirectsLeft_;
    QUrl current_;
    QUrl pendingRedirect_;     // waiting for redirectAllowed()
    bool keysDropped_ = false; // a redirect left the first origin: credentials stay behind

    std::unique_ptr<QTcpSocket> socket_;
    std::unique_ptr<HTTPResponseReader> reader_; // of the current connection
    QTimer idle_;
    Stage stage_ = Stage::connecting;
    int status_ = 0;
    QByteArray reason_;
    qint64 received_ = 0; // body bytes so far
    qint64 total_ = -1;   // the Content-Length, if any
    QByteArray body_;     // the body not yet read by the caller, from bodyRead_ on
    qsizetype bodyRead_ = 0;
    bool readScheduled_ = false;
    bool blocked_ = false;    // reading paused until the caller reads
    bool peerClosed_ = false; // the socket ended; what it still holds is read first
    bool ended_ = false;      // the whole body arrived
    bool headNews_ = false;   // status and headers to announce
    bool bodyNews_ = false;   // body bytes to announce
};

} // namespace vorn
