#pragma once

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
// It follows redirects as the request's redirect policy says (manual, no less safe, same
// origin), restarts the request's transfer timeout on every byte and reads bodies framed by
// Content-Length, chunked transfer coding or the end of the connection. The request body is
// sent as given; nothing is compressed or decompressed.
class HTTPReply : public QNetworkReply {
    Q_OBJECT
public:
    // What the socket may hold beyond the unread body.
    static constexpr qint64 socketBuffer = 64 * 1024;
    // The status line and headers of one answer may not pass this.
    static constexpr qsizetype maxHeadBytes = 64 * 1024;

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
    enum class Stage { connecting, status, headers, body, done };
    enum class Framing { none, length, chunked, untilClose };
    enum class ChunkStage { size, data, dataEnd, trailer };

    void connectTo(const QUrl& url);
    QNetworkProxy proxyFor(const QUrl& target) const;
    void sendRequest();
    void onReadable();
    void onDisconnected();
    void onSocketError();
    // Parses what arrived; false once the reply ended or the connection was replaced.
    // Parses what arrived; signals are sent afterwards by announce(), never from inside.
    void parse();
    bool parseStatus();
    bool parseHeaders();
    bool parseBody();
    bool parseChunked();
    // A complete head: interim answers are skipped, redirects followed, the body's framing set.
    bool headComplete();
    void followRedirect(const QUrl& target);
    void deliver(QByteArrayView bytes);
    qint64 unreadBody() const { return body_.size() - bodyRead_; }
    bool bodyFull() const;
    // Tells the caller what parse() found; the caller may abort or delete the reply meanwhile.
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

    std::unique_ptr<QTcpSocket> socket_;
    QTimer idle_;
    Stage stage_ = Stage::connecting;
    QByteArray in_; // bytes taken from the socket, not yet parsed
    int status_ = 0;
    QByteArray reason_;
    QList<QPair<QByteArray, QByteArray>> headers_;
    qsizetype headBytes_ = 0;
    Framing framing_ = Framing::none;
    ChunkStage chunkStage_ = ChunkStage::size;
    qint64 remaining_ = 0; // of the Content-Length or of the current chunk
    qint64 received_ = 0;  // body bytes so far
    qint64 total_ = -1;    // the Content-Length, if any
    QByteArray body_;      // the body not yet read by the caller, from bodyRead_ on
    qsizetype bodyRead_ = 0;
    bool readScheduled_ = false;
    bool blocked_ = false;    // reading paused until the caller reads
    bool peerClosed_ = false; // the socket ended; what it still holds is read first
    bool ended_ = false;      // the whole body arrived
    bool headNews_ = false;   // status and headers to announce
    bool bodyNews_ = false;   // body bytes to announce
};

} // namespace vorn
