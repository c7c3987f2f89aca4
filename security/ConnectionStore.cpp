/*
 * Reads and writes connection profiles and query history as JSON arrays in a per-user folder.
 * Every read-modify-write runs on a one-thread pool under a lock file shared with other processes.
 * Changes are therefore applied one at a time, within this process and across windows. A save
 * after a damaged read first moves the old file aside, then replaces it atomically with owner-only
 * permissions. The blocking calls wait on the worker, while `changeConnections` and
 * `appendHistory` return futures.
 */
#include "security/ConnectionStore.h"

#include "core/LogCategory.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLockFile>
#include <QStandardPaths>
#include <QtConcurrent>
#include <cerrno>

namespace vorn {

namespace {

const QLoggingCategory& storeLog() {
    return VornLog::logger(LogCategory::app);
}

const QString connectionsFile = QStringLiteral("connections.json");
const QString historyFile = QStringLiteral("query-history.json");

constexpr QFileDevice::Permissions privateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions privateFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// Long enough for another process's save of a large history on a slow disk; a lock left by a
// process that died is taken over at once (QLockFile checks its process id).
constexpr int lockWaitMs = 10000;

// LockFailedError means `tryLock` timed out while another process held the lock.
QString lockFailure(QLockFile::LockError error) {
    switch (error) {
    case QLockFile::LockFailedError:
        return QStringLiteral("another Vorn window is still saving it; try again");
    case QLockFile::PermissionError:
        return qt_error_string(EACCES);
    default:
        return QStringLiteral("its lock file could not be made");
    }
}

QByteArray encodeConnections(const QList<ConnectionConfig>& profiles) {
    return QJsonDocument(ConnectionConfig::toJsonArray(profiles)).toJson(QJsonDocument::Indented);
}

// Keeps the tail of the list. With 5 entries and a limit of 3, `mid(2)` returns the last 3. A
// negative limit clamps to 0 and yields an empty list.
QList<QueryHistoryEntry> newest(const QList<QueryHistoryEntry>& entries, int limit) {
    const qsizetype keep = std::clamp<qsizetype>(limit, 0, entries.size());
    return entries.mid(entries.size() - keep);
}

QByteArray encodeHistory(const QList<QueryHistoryEntry>& entries) {
    return QJsonDocument(QueryHistoryEntry::toJsonArray(entries)).toJson(QJsonDocument::Compact);
}

} // namespace

QString ConnectionStore::defaultDirectory() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Used only when Qt reports no data location.
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/Vorn");
}

ConnectionStore::ConnectionStore(std::optional<QString> directory)
    : directory_(directory.value_or(defaultDirectory())) {
    // One thread makes every queued job run in order, so no two changes of this store interleave.
    worker_.setMaxThreadCount(1);
    // A timeout of -1 keeps the thread from expiring between jobs.
    worker_.setExpiryTimeout(-1);
    QDir().mkpath(directory_);
    QFile::setPermissions(directory_, privateFolder);
}

ConnectionStore::~ConnectionStore() {
    // Queued jobs capture `this`, so they must finish before the members go away.
    worker_.waitForDone();
}

// Blocks the caller until the body has run on the worker thread. This is why callers may capture
// locals by reference.
template <class F> auto ConnectionStore::onWorker(F&& body) {
    auto future = QtConcurrent::run(&worker_, std::forward<F>(body));
    if constexpr (std::is_void_v<decltype(body())>)
        future.waitForFinished();
    else
        return future.result();
}

QString ConnectionStore::pathOf(const QString& fileName) const {
    return directory_ + QLatin1Char('/') + fileName;
}

template <class T> ConnectionStore::FileContent<T> ConnectionStore::read(const QString& fileName) {
    QFile file(pathOf(fileName));
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(storeLog) << "cannot read" << fileName << file.errorString();
        // Marking an unreadable file damaged makes a later save keep it aside instead of
        // overwriting entries that were never read.
        return {{}, true};
    }
    const SalvagedArray array = salvageArray(file.readAll());
    if (!array.complete)
        qCWarning(storeLog) << "damaged" << fileName << "- read" << array.elements.size()
                            << "readable entries";
    auto decoded = T::fromJsonArray(array.elements);
    for (const auto& failure : decoded.failures)
        qCWarning(storeLog) << "skipped entry" << failure.index << "of" << fileName
                            << failure.error.userDescription();
    // Damaged when the array was incomplete or any entry failed to decode.
    return {std::move(decoded.values), !array.complete || !decoded.complete()};
}

std::optional<FileWriteError> ConnectionStore::replace(const QString& fileName,
                                                       const QByteArray& bytes, bool damaged) {
    const QString path = pathOf(fileName);
    if (damaged && QFile::exists(path)) {
        const QString aside =
            path + QStringLiteral(".corrupt-") +
            QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'"));
        // Writing now would destroy entries we could not read: keep the old file instead.
        if (!QFile::rename(path, aside))
            return FileWriteError{path, QStringLiteral("the damaged file could not be kept aside")};
        qCWarning(storeLog) << "kept damaged" << fileName << "as" << aside;
    }
    // Owner-only, whatever the replaced file's permissions were.
    auto error = AtomicFile::write(path, bytes, privateFile);
    if (error)
        qCWarning(storeLog) << "cannot write" << fileName << error->reason;
    return error;
}

template <class T>
ConnectionStore::Saved<T>
ConnectionStore::change(const QString& fileName, const Change<T>& change,
                        const std::function<QByteArray(const QList<T>&)>& encode) {
    return onWorker([&] { return changeHere<T>(fileName, change, encode); });
}

template <class T>
ConnectionStore::Saved<T>
ConnectionStore::changeHere(const QString& fileName, const Change<T>& change,
                            const std::function<QByteArray(const QList<T>&)>& encode) {
    if (!QDir().mkpath(directory_))
        return FileWriteError{pathOf(fileName), qt_error_string(ENOENT)};
    // The lock is held until return. Another process cannot write between this read and the write,
    // so the change applies to the file's latest content. On timeout nothing is read or written.
    QLockFile lock(pathOf(fileName) + QStringLiteral(".lock"));
    if (!lock.tryLock(lockWaitMs))
        return FileWriteError{pathOf(fileName), lockFailure(lock.error())};
    FileContent<T> current = read<T>(fileName);
    change(current.values);
    if (auto error = replace(fileName, encode(current.values), current.damaged))
        return *error;
    return current.values;
}

QList<ConnectionConfig> ConnectionStore::loadConnections() {
    // Reads without the lock: the atomic replace means a reader sees a whole file, and the damaged
    // flag is dropped here.
    return onWorker([this] { return read<ConnectionConfig>(connectionsFile).values; });
}

std::optional<FileWriteError>
ConnectionStore::saveConnections(const QList<ConnectionConfig>& profiles) {
    const auto saved = updateConnections([&](QList<ConnectionConfig>& list) { list = profiles; });
    return saved ? std::nullopt : std::optional(saved.error());
}

ConnectionStore::Saved<ConnectionConfig>
ConnectionStore::updateConnections(const Change<ConnectionConfig>& change) {
    return this->change<ConnectionConfig>(connectionsFile, change, encodeConnections);
}

QFuture<ConnectionStore::Saved<ConnectionConfig>>
ConnectionStore::changeConnections(Change<ConnectionConfig> change) {
    // `this` outlives the write: the destructor waits for the worker.
    return QtConcurrent::run(&worker_, [this, change = std::move(change)] {
        return changeHere<ConnectionConfig>(connectionsFile, change, encodeConnections);
    });
}

QList<QueryHistoryEntry> ConnectionStore::loadHistory() {
    return onWorker([this] { return read<QueryHistoryEntry>(historyFile).values; });
}

std::optional<FileWriteError> ConnectionStore::saveHistory(const QList<QueryHistoryEntry>& entries,
                                                           int limit) {
    const auto saved =
        updateHistory([&](QList<QueryHistoryEntry>& list) { list = entries; }, limit);
    return saved ? std::nullopt : std::optional(saved.error());
}

ConnectionStore::Saved<QueryHistoryEntry>
ConnectionStore::updateHistory(const Change<QueryHistoryEntry>& change, int limit) {
    return this->change<QueryHistoryEntry>(
        historyFile,
        [&](QList<QueryHistoryEntry>& list) {
            change(list);
            // Trimming after the caller's change means a save through here never leaves more than
            // `limit` entries.
            list = newest(list, limit);
        },
        encodeHistory);
}

QFuture<ConnectionStore::Saved<QueryHistoryEntry>>
ConnectionStore::appendHistory(QList<QueryHistoryEntry> entries, int limit) {
    // `this` outlives the write: the destructor waits for the worker.
    return QtConcurrent::run(&worker_, [this, entries = std::move(entries), limit] {
        return changeHere<QueryHistoryEntry>(
            historyFile,
            [&](QList<QueryHistoryEntry>& list) {
                // Appends to whatever the file holds when the job runs, so entries added meanwhile
                // by other windows are kept.
                list.append(entries);
                // With 498 stored entries, 5 appended and a limit of 500, the list reaches 503 and
                // the first 3 are dropped.
                list = newest(list, limit);
            },
            encodeHistory);
    });
}

} // namespace vorn
