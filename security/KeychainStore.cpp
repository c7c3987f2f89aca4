#include "security/KeychainStore.h"

#include <QEventLoop>
#include <QMetaObject>
#include <qt6keychain/keychain.h>

namespace vorn {

namespace {

// The keyring library works with jobs that finish on the event loop; callers expect a plain
// blocking call, so each job runs in a local loop. Starting through the queue makes sure the
// loop is already running when the job reports back.
QKeychain::Error runJob(QKeychain::Job& job) {
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    QMetaObject::invokeMethod(&job, &QKeychain::Job::start, Qt::QueuedConnection);
    loop.exec();
    return job.error();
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

std::optional<KeychainStore::KeychainError> KeychainStore::save(const QString& secret,
                                                                const QUuid& id, Role role) const {
    QKeychain::WritePasswordJob job(service_);
    job.setKey(account(id, role));
    job.setTextData(secret);
    if (runJob(job) != QKeychain::NoError)
        return errorOf(job);
    return std::nullopt;
}

KeychainStore::ReadResult KeychainStore::read(const QUuid& id, Role role) const {
    QKeychain::ReadPasswordJob job(service_);
    job.setKey(account(id, role));
    switch (runJob(job)) {
    case QKeychain::NoError: {
        // Bytes that are not UTF-8 are not a secret we wrote.
        const QByteArray bytes = job.binaryData();
        const QString text = QString::fromUtf8(bytes);
        if (text.toUtf8() != bytes)
            return {};
        return {text, std::nullopt};
    }
    case QKeychain::EntryNotFound:
        return {};
    default:
        return {std::nullopt, errorOf(job)};
    }
}

std::optional<KeychainStore::KeychainError> KeychainStore::remove(const QUuid& id,
                                                                  Role role) const {
    QKeychain::DeletePasswordJob job(service_);
    job.setKey(account(id, role));
    const QKeychain::Error error = runJob(job);
    if (error == QKeychain::NoError || error == QKeychain::EntryNotFound)
        return std::nullopt;
    return errorOf(job);
}

void KeychainStore::removeAll(const QUuid& id) const {
    for (Role role : {Role::serverPassword, Role::sshPassword, Role::sshKeyPassphrase})
        (void)remove(id, role);
}

} // namespace vorn
