#pragma once

#include <QString>
#include <QUuid>
#include <optional>

namespace vorn {

// Every secret of the application lives in the desktop's secret service, one item per
// (id, role); nothing secret is ever written to Vorn's own files, and there is no
// plaintext fallback when the secret service is missing or locked.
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
    std::optional<KeychainError> save(const QString& secret, const QUuid& id, Role role) const;
    ReadResult read(const QUuid& id, Role role) const;
    // An absent item counts as removed.
    std::optional<KeychainError> remove(const QUuid& id, Role role) const;
    // Removes the three connection secrets of a profile; failures are ignored.
    void removeAll(const QUuid& id) const;

private:
    QString service_;
};

} // namespace vorn
