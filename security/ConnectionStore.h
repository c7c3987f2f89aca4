#pragma once

#include "core/ConnectionConfig.h"
#include "core/QueryHistoryEntry.h"

#include <QList>
#include <QString>
#include <QThreadPool>
#include <optional>
#include <set>

namespace vorn {

// The saved profiles ("connections.json") and the query history ("query-history.json").
// Every file operation runs one at a time on the store's own worker thread; callers wait for
// it, so a load always sees every save that returned before it. Files are replaced atomically
// and kept private (0600 in a 0700 folder): they hold SQL and connection details.
//
// A file that cannot be read whole is never silently overwritten: its readable entries are
// returned, and before the next save replaces it the original is moved aside as
// "<name>.corrupt-<UTC time>".
class ConnectionStore {
public:
    static constexpr int historyLimit = 500;

    // No folder: "Vorn" in the user's data folder.
    explicit ConnectionStore(std::optional<QString> directory = std::nullopt);
    ~ConnectionStore();
    ConnectionStore(const ConnectionStore&) = delete;
    ConnectionStore& operator=(const ConnectionStore&) = delete;

    const QString& directory() const { return directory_; }

    QList<ConnectionConfig> loadConnections();
    void saveConnections(const QList<ConnectionConfig>& profiles);
    QList<QueryHistoryEntry> loadHistory();
    // Writes the last `limit` entries (the newest, since callers keep the list oldest first).
    void saveHistory(const QList<QueryHistoryEntry>& entries, int limit = historyLimit);

    static QString defaultDirectory();

private:
    template <class F> auto onWorker(F&& body);
    // The raw array of a file, or none when it is missing (then nothing needs keeping aside).
    std::optional<QJsonArray> readArray(const QString& fileName);
    void write(const QString& fileName, const QByteArray& bytes);

    QString directory_;
    QThreadPool worker_;
    std::set<QString> keepAside_; // files whose last read was incomplete; worker thread only
};

} // namespace vorn
