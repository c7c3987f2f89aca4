#include "ai/AIRequest.h"

namespace vorn {

QByteArray AIRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

QNetworkRequest AIRequest::toNetworkRequest() const {
    QNetworkRequest request(url);
    for (const auto& [key, value] : headers)
        request.setRawHeader(key, value);
    // An idle timeout: it restarts with every byte, so a long answer that keeps streaming lives.
    request.setTransferTimeout(timeoutMs);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    return request;
}

} // namespace vorn
