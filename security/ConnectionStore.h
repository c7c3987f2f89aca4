#pragma once

#include "core/ConnectionConfig.h"
#include "core/QueryHistoryEntry.h"
#include "core/Result.h"
#include "security/AtomicFile.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <QThreadPool>
#include <functional>
#include <optional>

namespace vorn {

// The saved profiles ("connections.json") and the query history ("query-history.json").
// Every file operation runs one at a time on the store's own worker thread, in the order it was
// asked for, so a load always sees every save asked for before it. The GUI thread uses the
// operations that return a future and awaits them; the others wait for the worker and serve
// the start-up load, helpers and tests. Files are replaced atomically and kept private (0600 in
// a 0700 folder): they hold SQL and connection details.
//
// Several Vorn processes may share the folder: each change takes a lock file beside its store
// ("<name>.lock"), reads the list as it is on disk at that moment, changes it and writes it, so
// no process overwrites what another saved.
//
// A damaged file (a wrong byte, a cut-off end, an unreadable entry) is read as far as it can be:
// every readable entry before and after the damage is returned. It is never silently
// overwritten: before the next save replaces it the original is moved aside as
// "<name>.corrupt-<UTC time>".
class ConnectionStore {
public:
    static constexpr int historyLimit = 500;

    template <class T> using Saved = Result<QList<T>, FileWriteError>;
    template <class T> using Change = std::function<void(QList<T>&)>;

    // No folder: "Vorn" in the user's data folder.
    explicit ConnectionStore(std::optional<QString> directory = std::nullopt);
    ~ConnectionStore();
    ConnectionStore(const ConnectionStore&) = delete;
    ConnectionStore& operator=(const ConnectionStore&) = delete;

    const QString& directory() const { return directory_; }

    QList<ConnectionConfig> loadConnections();
    // Replaces the whole list. On failure the file keeps its former content.
    [[nodiscard]] std::optional<FileWriteError>
    saveConnections(const QList<ConnectionConfig>& profiles);
    // Applies `change` to the profiles on disk and saves them; the list as saved.
    Saved<ConnectionConfig> updateConnections(const Change<ConnectionConfig>& change);
    // The same without waiting: the change runs on the worker after every operation asked for
    // before it, so changes land on disk in the order they were asked for.
    [[nodiscard]] QFuture<Saved<ConnectionConfig>>
    changeConnections(Change<ConnectionConfig> change);

    QList<QueryHistoryEntry> loadHistory();
    // Writes the last `limit` entries (the newest, since callers keep the list oldest first).
    [[nodiscard]] std::optional<FileWriteError> saveHistory(const QList<QueryHistoryEntry>& entries,
                                                            int limit = historyLimit);
    // Applies `change` to the history on disk and saves its newest `limit` entries.
    Saved<QueryHistoryEntry> updateHistory(const Change<QueryHistoryEntry>& change,
                                           int limit = historyLimit);
    // Appends the entries to the history on disk and saves its newest `limit`, without waiting:
    // the write runs after every operation asked for before it. The store waits for it when it
    // is destroyed.
    [[nodiscard]] QFuture<Saved<QueryHistoryEntry>> appendHistory(QList<QueryHistoryEntry> entries,
                                                                  int limit = historyLimit);

    static QString defaultDirectory();

private:
    template <class F> auto onWorker(F&& body);
    template <class T> struct FileContent {
        QList<T> values;
        bool damaged = false; // something in the file could not be read
    };
    template <class T> FileContent<T> read(const QString& fileName);
    // Locks the file against other processes, reads it, applies the change and writes it back.
    template <class T>
    Saved<T> change(const QString& fileName, const Change<T>& change,
                    const std::function<QByteArray(const QList<T>&)>& encode);
    // The same, on the calling thread (the worker's).
    template <class T>
    Saved<T> changeHere(const QString& fileName, const Change<T>& change,
                        const std::function<QByteArray(const QList<T>&)>& encode);
    // Writes the bytes, first moving a damaged original aside.
    std::optional<FileWriteError> replace(const QString& fileName, const QByteArray& bytes,
                                          bool damaged);
    QString pathOf(const QString& fileName) const;

    QString directory_;
    QThreadPool worker_;
};

} // namespace vorn
