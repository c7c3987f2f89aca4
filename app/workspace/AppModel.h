#pragma once

#include "app/workspace/HistoryWriter.h"
#include "app/workspace/Telemetry.h"
#include "app/workspace/WorkspaceExtensions.h"
#include "app/workspace/WorkspacePrompts.h"
#include "core/ConnectionConfig.h"
#include "core/QueryHistoryEntry.h"
#include "core/TaskOwner.h"
#include "security/ConnectionStore.h"
#include "security/KeychainStore.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <functional>
#include <memory>
#include <optional>

namespace vorn {

class EmbeddingsSettingsModel;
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
    // The embeddings endpoint settings, made on first use (its key is read from the keyring then).
    EmbeddingsSettingsModel& embeddings();
    // A feature's model of the whole run (its settings), by the name the feature registered it
    // under: made by the feature's factory on first use, then kept as a child of this model.
    // None while no feature registered the name.
    QObject* featureModel(const QString& name);

    // The workspace the main window shows; none while the connection screen shows. The model
    // owns it; a replaced workspace is closed: disconnected (its session's thread ended, its
    // tunnel stopped), then released once control is back in the event loop.
    WorkspaceModel* activeWorkspace() const;
    void setActiveWorkspace(WorkspaceModel* workspace);

    // The one way a workspace is made: for the profile and password, prepared by `setUp` (host
    // key file, reconnect timer), connected and loaded; when connected it becomes the active
    // workspace and `done` hears (true, none), else it is closed and `done` hears (false, the
    // workspace's last error). The model owns the workspace and the task from the start.
    using OpenDone = std::function<void(bool connected, std::optional<QString> error)>;
    void openWorkspace(ConnectionConfig config, std::optional<QString> password,
                       std::function<void(WorkspaceModel&)> setUp, OpenDone done);
    // The application quits: no workspace opens from now on, the active one is let go (the
    // window's screens of it go) and every workspace closes, connected, still connecting or
    // replaced. The task ends once they have disconnected and nothing they started still runs.
    [[nodiscard]] QCoro::Task<void> closeAllWorkspaces();

    // What refused to keep a favorite: the saved-connections file, the keyring, or both.
    struct FavoriteSaveError {
        std::optional<FileWriteError> file;
        std::optional<KeychainStore::KeychainError> keychain;
        QString userDescription() const;
        bool operator==(const FavoriteSaveError&) const = default;
    };

    // Inserts or replaces (by id, keeping its place) the profile in the saved list as it is on
    // disk now (another Vorn process may have changed it), saves it, and shows that list. The
    // server password in the keyring: stored when the profile saves passwords and `password` is
    // not empty; removed when the profile does not save passwords or `password` is empty (the
    // user cleared it); left as it is when `password` is none (the form never read it, so it
    // cannot have changed it). When the file cannot be written nothing changes (not the list,
    // not the keyring) and the error is returned; a keyring refusal is returned with the
    // profile saved all the same.
    // The file is written off the GUI thread; saves and deletes land on disk, and change the
    // keyring, in the order they were asked for.
    [[nodiscard]] QCoro::Task<std::optional<FavoriteSaveError>>
    saveFavorite(ConnectionConfig profile, std::optional<QString> password);
    // Removes the profile and, once the file no longer holds it, its connection secrets. A
    // keyring that refuses (locked) keeps them: the profile is noted in secretsLeftBehind() and
    // the removal is tried again at the next keyring access that succeeds. The task ends once
    // the file is written, with its error if it could not be (the profile then stays).
    [[nodiscard]] QCoro::Task<std::optional<FileWriteError>>
    deleteFavorite(ConnectionConfig profile);
    // Reads a profile's secret; a read that succeeds retries the removals left behind.
    [[nodiscard]] QCoro::Task<KeychainStore::ReadResult> readSecret(QUuid id,
                                                                    KeychainStore::Role role);
    // Profiles deleted whose secrets the keyring still holds, and what to tell the user.
    const QList<QUuid>& secretsLeftBehind() const { return secretsLeftBehind_; }
    std::optional<QString> secretsLeftBehindText() const;
    // Appends (the list shows it at once, the newest 500 kept) and saves in the background; the
    // future ends once the entry is on disk, with the error if it could not be saved. An entry
    // that cannot be saved stays in the list of this run.
    QFuture<std::optional<FileWriteError>> recordHistory(QueryHistoryEntry entry);

    // Who answers the models' questions (the main window's dialogs). None: nothing is asked,
    // and whatever needs an answer does not happen.
    WorkspacePrompts* prompts() const { return prompts_.get(); }
    void setPrompts(std::shared_ptr<WorkspacePrompts> prompts) { prompts_ = std::move(prompts); }

    // The places features register into, read by every workspace of the run. The program's
    // composition root fills them once at start.
    WorkspaceExtensions& extensions() { return extensions_; }
    const WorkspaceExtensions& extensions() const { return extensions_; }

signals:
    void favoritesChanged();
    void queryHistoryChanged();
    void activeWorkspaceChanged();
    void secretsLeftBehindChanged();

private:
    // The keyring changes of favorites run one at a time, in the order they were asked for: a
    // delete's removal never overtakes the store of a save asked for before it. A turn waits
    // for `before`; the next one waits until `mine` is finished.
    struct KeyringTurn {
        QFuture<void> before;
        std::shared_ptr<QPromise<void>> mine;
    };
    KeyringTurn takeKeyringTurn();
    void setFavorites(const QList<ConnectionConfig>& favorites);
    // The list as one file write left it; a write older than the one shown is not shown.
    void showSavedFavorites(quint64 write, const QList<ConnectionConfig>& saved);
    QCoro::Task<void> connectWorkspace(QPointer<WorkspaceModel> workspace, OpenDone done);
    void closeWorkspace(WorkspaceModel* workspace);
    QCoro::Task<std::optional<FavoriteSaveError>>
    saveInTurn(quint64 write, QFuture<ConnectionStore::Saved<ConnectionConfig>> writing,
               QFuture<void> before, ConnectionConfig profile, std::optional<QString> password);
    QCoro::Task<void> removeSecrets(QUuid id, KeyringTurn turn);
    QCoro::Task<void> removeSecretsInTurn(QUuid id, QFuture<void> before);
    // The keyring answered: removals it refused before are tried again.
    void keyringAnswered();
    void historyWritten(const QList<QueryHistoryEntry>& saved);

    std::unique_ptr<ConnectionStore> store_;
    KeychainStore keychain_;
    Telemetry* telemetry_;                          // child object
    EmbeddingsSettingsModel* embeddings_ = nullptr; // child object, made on first use
    WorkspaceExtensions extensions_;
    QHash<QString, QPointer<QObject>> featureModels_; // children, made on first use
    QList<ConnectionConfig> favorites_;
    quint64 favoritesWrites_ = 0;  // file writes of the favorites asked for
    quint64 favoritesShown_ = 0;   // the write whose list favorites_ shows
    QFuture<void> keyringChanges_; // the last keyring turn taken
    QList<QueryHistoryEntry> queryHistory_;
    std::unique_ptr<HistoryWriter> historyWriter_; // gone before the store it writes through
    QPointer<WorkspaceModel> activeWorkspace_;
    std::shared_ptr<WorkspacePrompts> prompts_;
    TaskOwner workspaceTasks_; // opening and closing workspaces
    QList<QPointer<WorkspaceModel>> closingWorkspaces_;
    bool isQuitting_ = false;
    QList<QUuid> secretsLeftBehind_;
    QList<QUuid> removingSecrets_; // removals under way
    TaskOwner tasks_;
};

} // namespace vorn
