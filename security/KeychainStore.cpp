#include "security/KeychainStore.h"

#include <QMetaObject>
#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

#include <memory>

namespace vorn {

namespace {

// The keyring library works with jobs that report on the event loop. The job is started through
// the queue so that the await below is in place before it can finish; the task owns the job.
QCoro::Task<QKeychain::Error> runJob(QKeychain::Job& job) {
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    QMetaObject::invokeMethod(&job, &QKeychain::Job::start, Qt::QueuedConnection);
    co_await qCoro(&job, &QKeychain::Job::finished);
    co_return job.error();
}

KeychainStore::KeychainError errorOf(const QKeychain::Job& job) {
    return {static_cast<int>(job.error()), job.errorString()};
}

} // namespace

QString KeychainStore::rawValue(Role role) {
    switch (role) {
    case Role::serverPassword:
        return QStringLiteral("server-password");
    case Role::sshPassword:
        return QStringLiteral("ssh-password");
    case Role::sshKeyPassphrase:
        return QStringLiteral("ssh-key-passphrase");
    case Role::embeddingAPIKey:
        return QStringLiteral("embedding-api-key");
    case Role::aiAPIKey:
        return QStringLiteral("ai-api-key");
    }
    return {};
}

std::optional<KeychainStore::Role> KeychainStore::roleFromRawValue(const QString& raw) {
    for (Role role : {Role::serverPassword, Role::sshPassword, Role::sshKeyPassphrase,
                      Role::embeddingAPIKey, Role::aiAPIKey}) {
        if (rawValue(role) == raw)
            return role;
    }
    return std::nullopt;
}

// In plain words: the secret service's own text ("Object does not exist at path …", which is
// what a cancelled unlock prompt gives) means nothing to the user; it stays in `detail`.
QString KeychainStore::KeychainError::userDescription() const {
    switch (static_cast<QKeychain::Error>(status)) {
    case QKeychain::AccessDeniedByUser:
        return QStringLiteral("The system keyring refused the request: it was cancelled.");
    case QKeychain::AccessDenied:
        return QStringLiteral("The system keyring refused the request: access was denied.");
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return QStringLiteral("No system keyring is available to keep the secret.");
    default:
        return QStringLiteral("The system keyring refused the request: it may be locked, or its "
                              "unlock prompt was cancelled.");
    }
}

QUuid KeychainStore::embeddingsKeyId() {
    return QUuid(QStringLiteral("7C3D6E44-7E68-6B6C-3C5B-511676452845"));
}

QUuid KeychainStore::aiKeyId() {
    return QUuid(QStringLiteral("8E1A0C77-5A17-4E5D-9B3A-000000000003"));
}

KeychainStore::KeychainStore(QString service) : service_(std::move(service)) {}

QString KeychainStore::account(const QUuid& id, Role role) {
    return id.toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('.') + rawValue(role);
}

// Each task takes the service name by value: it must not reach back into the store.
namespace {

QCoro::Task<std::optional<KeychainStore::KeychainError>> saveItem(QString service, QString key,
                                                                  QString secret) {
    QKeychain::WritePasswordJob job(service);
    job.setKey(key);
    job.setTextData(secret);
    if (co_await runJob(job) != QKeychain::NoError)
        co_return errorOf(job);
    co_return std::nullopt;
}

QCoro::Task<KeychainStore::ReadResult> readItem(QString service, QString key) {
    QKeychain::ReadPasswordJob job(service);
    job.setKey(key);
    switch (co_await runJob(job)) {
    case QKeychain::NoError: {
        // Bytes that are not UTF-8 are not a secret we wrote.
        const QByteArray bytes = job.binaryData();
        const QString text = QString::fromUtf8(bytes);
        if (text.toUtf8() != bytes)
            co_return KeychainStore::ReadResult{};
        co_return KeychainStore::ReadResult{text, std::nullopt};
    }
    case QKeychain::EntryNotFound:
        co_return KeychainStore::ReadResult{};
    default:
        co_return KeychainStore::ReadResult{std::nullopt, errorOf(job)};
    }
}

QCoro::Task<std::optional<KeychainStore::KeychainError>> removeItem(QString service, QString key) {
    QKeychain::DeletePasswordJob job(service);
    job.setKey(key);
    const QKeychain::Error error = co_await runJob(job);
    if (error == QKeychain::NoError || error == QKeychain::EntryNotFound)
        co_return std::nullopt;
    co_return errorOf(job);
}

QCoro::Task<std::optional<KeychainStore::KeychainError>> removeItems(QString service,
                                                                     QStringList keys) {
    std::optional<KeychainStore::KeychainError> first;
    for (const QString& key : keys) {
        auto error = co_await removeItem(service, key);
        if (error && !first)
            first = std::move(error);
    }
    co_return first;
}

} // namespace

QCoro::Task<std::optional<KeychainStore::KeychainError>>
KeychainStore::save(QString secret, QUuid id, Role role) const {
    return saveItem(service_, account(id, role), std::move(secret));
}

QCoro::Task<KeychainStore::ReadResult> KeychainStore::read(QUuid id, Role role) const {
    return readItem(service_, account(id, role));
}

QCoro::Task<std::optional<KeychainStore::KeychainError>> KeychainStore::remove(QUuid id,
                                                                               Role role) const {
    return removeItem(service_, account(id, role));
}

QCoro::Task<std::optional<KeychainStore::KeychainError>> KeychainStore::removeAll(QUuid id) const {
    QStringList keys;
    for (Role role : {Role::serverPassword, Role::sshPassword, Role::sshKeyPassphrase})
        keys.append(account(id, role));
    return removeItems(service_, std::move(keys));
}

} // namespace vorn
