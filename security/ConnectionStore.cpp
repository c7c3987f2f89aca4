#include "security/ConnectionStore.h"

#include "core/LogCategory.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtConcurrent>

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

} // namespace

QString ConnectionStore::defaultDirectory() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/Vorn");
}

ConnectionStore::ConnectionStore(std::optional<QString> directory)
    : directory_(directory.value_or(defaultDirectory())) {
    worker_.setMaxThreadCount(1);
    worker_.setExpiryTimeout(-1);
    QDir().mkpath(directory_);
    QFile::setPermissions(directory_, privateFolder);
}

ConnectionStore::~ConnectionStore() {
    worker_.waitForDone();
}

template <class F> auto ConnectionStore::onWorker(F&& body) {
    auto future = QtConcurrent::run(&worker_, std::forward<F>(body));
    if constexpr (std::is_void_v<decltype(body())>)
        future.waitForFinished();
    else
        return future.result();
}

std::optional<QJsonArray> ConnectionStore::readArray(const QString& fileName) {
    QFile file(directory_ + QLatin1Char('/') + fileName);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(storeLog) << "cannot read" << fileName << file.errorString();
        keepAside_.insert(fileName);
        return QJsonArray();
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (!document.isArray()) {
        qCWarning(storeLog) << "not a JSON array:" << fileName << error.errorString();
        keepAside_.insert(fileName);
        return QJsonArray();
    }
    return document.array();
}

void ConnectionStore::write(const QString& fileName, const QByteArray& bytes) {
    const QString path = directory_ + QLatin1Char('/') + fileName;
    if (keepAside_.count(fileName) && QFile::exists(path)) {
        const QString aside =
            path + QStringLiteral(".corrupt-") +
            QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'"));
        if (!QFile::rename(path, aside)) {
            // Writing now would destroy entries we could not read: keep the old file instead.
            qCWarning(storeLog) << "cannot move aside" << fileName << "- not saving";
            return;
        }
        qCWarning(storeLog) << "kept unreadable" << fileName << "as" << aside;
    }
    keepAside_.erase(fileName);
    QDir().mkpath(directory_);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        qCWarning(storeLog) << "cannot write" << fileName << file.errorString();
        return;
    }
    QFile::setPermissions(path, privateFile);
}

QList<ConnectionConfig> ConnectionStore::loadConnections() {
    return onWorker([this] {
        const auto array = readArray(connectionsFile);
        if (!array)
            return QList<ConnectionConfig>();
        auto decoded = ConnectionConfig::fromJsonArray(*array);
        for (const auto& failure : decoded.failures)
            qCWarning(storeLog) << "skipped profile" << failure.index << "of" << connectionsFile
                                << failure.error.userDescription();
        if (!decoded.complete())
            keepAside_.insert(connectionsFile);
        return decoded.values;
    });
}

void ConnectionStore::saveConnections(const QList<ConnectionConfig>& profiles) {
    const QByteArray bytes =
        QJsonDocument(ConnectionConfig::toJsonArray(profiles)).toJson(QJsonDocument::Indented);
    onWorker([&] { write(connectionsFile, bytes); });
}

QList<QueryHistoryEntry> ConnectionStore::loadHistory() {
    return onWorker([this] {
        const auto array = readArray(historyFile);
        if (!array)
            return QList<QueryHistoryEntry>();
        auto decoded = QueryHistoryEntry::fromJsonArray(*array);
        for (const auto& failure : decoded.failures)
            qCWarning(storeLog) << "skipped history entry" << failure.index << "of" << historyFile
                                << failure.error.userDescription();
        if (!decoded.complete())
            keepAside_.insert(historyFile);
        return decoded.values;
    });
}

void ConnectionStore::saveHistory(const QList<QueryHistoryEntry>& entries, int limit) {
    const qsizetype keep = std::clamp<qsizetype>(limit, 0, entries.size());
    const QByteArray bytes =
        QJsonDocument(QueryHistoryEntry::toJsonArray(entries.mid(entries.size() - keep)))
            .toJson(QJsonDocument::Compact);
    onWorker([&] { write(historyFile, bytes); });
}

} // namespace vorn
