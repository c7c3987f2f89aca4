// libFuzzer target over the stored JSON of profiles ("connections.json") and query history
// ("query-history.json"), and the postgres:// URL reader that fills a profile. Whatever a
// damaged or hand-edited file holds, decoding ends in values and errors without crashing, and
// what decodes is written back and read again unchanged.

#include "core/ConnectionConfig.h"
#include "core/PostgresURL.h"
#include "core/QueryHistoryEntry.h"

#include <QJsonDocument>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace vorn;

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

void checkURL(const QString& text) {
    const auto url = PostgresURL::parse(text);
    if (!url)
        return;
    check(!url->host.isEmpty());
    if (url->port)
        check(*url->port >= 0 && *url->port <= 65535);
    const ConnectionConfig profile = url->applied(ConnectionConfig());
    check(profile.host == url->host);
}

template <class T> void checkRoundTrip(const DecodedList<T>& decoded) {
    const QJsonArray written = T::toJsonArray(decoded.values);
    const auto reread = T::fromJsonArray(written);
    check(reread.complete());
    check(reread.values == decoded.values);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    checkURL(QString::fromUtf8(bytes));

    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    QJsonArray array = document.array();
    if (document.isObject())
        array.append(document.object());

    const auto profiles = ConnectionConfig::fromJsonArray(array);
    checkRoundTrip(profiles);
    for (const ConnectionConfig& profile : profiles.values)
        checkURL(profile.host);

    checkRoundTrip(QueryHistoryEntry::fromJsonArray(array));
    return 0;
}
