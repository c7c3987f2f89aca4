#pragma once

#include <QByteArray>

#include <chrono>
#include <functional>
#include <memory>

class QNetworkReply;

namespace vorn {

// What a bounded read of a reply collected, shared with the connections that fill it.
struct BoundedBody {
    static constexpr qint64 readAhead = 64 * 1024;

    QByteArray bytes; // at most the cap and one byte more, so that a cut is known
    bool passedCap = false;
    bool timedOut = false;

    // Takes what is left of the body once the reply finished, up to the same cap.
    void readRest(QNetworkReply& reply, qsizetype cap);
};

// Reads the reply's body as it arrives and ends the reply once it passes the cap for its status or
// the whole request runs past the deadline: the transfer timeout restarts on every byte, so a peer
// that trickles would otherwise hold it for ever. The reply holds at most readAhead bytes unread.
std::shared_ptr<BoundedBody> readBounded(QNetworkReply* reply,
                                         std::function<qsizetype(int status)> capForStatus,
                                         std::chrono::milliseconds deadline);

} // namespace vorn
