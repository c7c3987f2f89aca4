#pragma once

#include <QString>
#include <QUuid>
#include <optional>
#include <qcoro/qcorotask.h>

namespace vorn {

// Every secret of the application lives in the desktop's secret service, one item per
// (id, role); nothing secret is ever written to Vorn's own files, and there is no
// plaintext fallback when the secret service is missing or locked. Every call is a task that
// waits for the secret service's answer on the event loop (an unlock prompt may take as long as
// the user likes); the task holds its own copy of the service name, so the store may go away
// while one is pending. Callers re-check their own objects after each await.
class KeychainStore {
public:
    enum class Role { serverPassword, sshPassword, sshKeyPassphrase, embeddingAPIKey, aiAPIKey };

    static QString rawValue(Role role);
    static std::optional<Role> roleFromRawValue(const QString& raw);

    // A refusal of the secret service. `status` is the keyring library's error code.
    struct KeychainError {
        int status = 0;
        QString detail;
        QString userDescription() const;
        bool operator==(const KeychainError&) const = default;
    };

    struct ReadResult {
        std::optional<QString> secret; // absent when there is no item
        std::optional<KeychainError> error;
    };

    // Ids that belong to no profile: the two API keys of the settings.
    static QUuid embeddingsKeyId();
    static QUuid aiKeyId();

    explicit KeychainStore(QString service);

    const QString& service() const { return service_; }

    // "<UPPER-UUID>.<role>"
    static QString account(const QUuid& id, Role role);

    // Replaces the item's value, creating the item when there is none.
    [[nodiscard]] QCoro::Task<std::optional<KeychainError>> save(QString secret, QUuid id,
                                                                 Role role) const;
    [[nodiscard]] QCoro::Task<ReadResult> read(QUuid id, Role role) const;
    // An absent item counts as removed.
    [[nodiscard]] QCoro::Task<std::optional<KeychainError>> remove(QUuid id, Role role) const;
    // Removes the three connection secrets of a profile; the first refusal is returned (the
    // others are still tried).
    [[nodiscard]] QCoro::Task<std::optional<KeychainError>> removeAll(QUuid id) const;

private:
    QString service_;
};

} // namespace vorn
