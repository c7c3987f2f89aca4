#pragma once

#include "app/Telemetry.h"
#include "app/WorkspacePrompts.h"
#include "core/ConnectionConfig.h"
#include "core/QueryHistoryEntry.h"
#include "security/ConnectionStore.h"
#include "security/KeychainStore.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>

namespace vorn {

class WorkspaceModel;

// The one process-wide model: saved profiles, the query history, the local stores and the
// usage switches. Lives on the GUI thread for the whole run.
class AppModel : public QObject {
    Q_OBJECT
public:
    static constexpr int historyLimit = 500;

    struct Options {
        std::optional<QString> storeDirectory; // none: the user's data folder
        QString keychainService;               // empty: the application's own service name
    };

    explicit AppModel(QObject* parent = nullptr);
    explicit AppModel(Options options, QObject* parent = nullptr);
    ~AppModel() override;

    const QList<ConnectionConfig>& favorites() const { return favorites_; }
    const QList<QueryHistoryEntry>& queryHistory() const { return queryHistory_; }
    ConnectionStore& store() { return *store_; }
    const KeychainStore& keychain() const { return keychain_; }
    Telemetry& telemetry() { return *telemetry_; }

    // The workspace the main window shows; none while the connection screen shows. The model
    // owns it; a replaced workspace is released later, so that its own tasks (a database switch
    // disconnecting the old workspace) can finish safely.
    WorkspaceModel* activeWorkspace() const;
    void setActiveWorkspace(WorkspaceModel* workspace);

    // Inserts or replaces (by id, keeping its place) and saves the profiles; keeps the server
    // password in the keyring only while the profile saves passwords and one is given, removing
    // an earlier one otherwise. The profile is saved even when the keyring refuses; the refusal
    // is returned so the caller can tell the user.
    std::optional<KeychainStore::KeychainError>
    saveFavorite(const ConnectionConfig& profile, const std::optional<QString>& password);
    // Removes the profile and its connection secrets.
    void deleteFavorite(const ConnectionConfig& profile);
    // Appends, keeps the newest 500, saves.
    void recordHistory(const QueryHistoryEntry& entry);

    // Who answers the models' questions (the main window's dialogs). None: nothing is asked,
    // and whatever needs an answer does not happen.
    WorkspacePrompts* prompts() const { return prompts_.get(); }
    void setPrompts(std::shared_ptr<WorkspacePrompts> prompts) { prompts_ = std::move(prompts); }

signals:
    void favoritesChanged();
    void queryHistoryChanged();
    void activeWorkspaceChanged();

private:
    std::unique_ptr<ConnectionStore> store_;
    KeychainStore keychain_;
    Telemetry* telemetry_; // child object
    QList<ConnectionConfig> favorites_;
    QList<QueryHistoryEntry> queryHistory_;
    QPointer<WorkspaceModel> activeWorkspace_;
    std::shared_ptr<WorkspacePrompts> prompts_;
};

} // namespace vorn
