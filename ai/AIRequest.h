#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QUrl>

namespace vorn {

// One HTTP request to a chat service, as a plain value (compared byte for byte in tests).
struct AIRequest {
    static constexpr int timeoutMs = 60'000;

    QUrl url;
    QByteArray method;
    // In the order they are set; names as sent.
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The header's value, or a null array when it is not set.
    QByteArray header(const QByteArray& name) const;
    QNetworkRequest toNetworkRequest() const;

    bool operator==(const AIRequest&) const = default;
};

} // namespace vorn
