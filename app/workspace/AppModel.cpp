/*
 * Holds the state of the whole run and drives the work that spans windows. Favorite saves and
 * deletes first change the connection list on the store's worker, numbered so that a late result
 * never replaces a newer list on screen. Their keyring changes then run in turns chained through
 * futures, each turn waiting for the one taken before it. Removals refused by a locked keyring are
 * remembered and retried after the next keyring call that succeeds. Workspaces are opened and
 * closed as tasks owned by workspaceTasks_. Query history is shown at once and reconciled with
 * what the history writer reports as on disk.
 */
#include "app/workspace/AppModel.h"

#include "app/workspace/EmbeddingsSettingsModel.h"
#include "app/workspace/WorkspaceModel.h"
#include "core/AppInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSysInfo>
#include <qcoro/qcorofuture.h>

namespace vorn {

namespace {

// The settings file holds diagram layouts, consent entries and host names: readable by its owner
// only. Qt keeps a file's permissions when it rewrites it, so this holds for later saves too.
void keepSettingsFilePrivate() {
    const QString path = QSettings().fileName();
    if (path.isEmpty())
        return;
    // The folder may not exist before the first save; a missing file is created empty here so its
    // permissions can be set before any setting is written to it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // An existing file is never opened, only restricted; Append creates a missing file without
    // truncating, and a file that cannot be created is left unrestricted.
    if (!file.exists() && !file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.close();
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace

AppModel::AppModel(QObject* parent) : AppModel(Options{}, parent) {}

// store_ is declared before historyWriter_, so the writer is built on a constructed store and
// destroyed before it.
AppModel::AppModel(Options options, QObject* parent)
    : QObject(parent), store_(std::make_unique<ConnectionStore>(options.storeDirectory)),
      keychain_(options.keychainService.isEmpty() ? AppInfo::identifier()
                                                  : options.keychainService),
      telemetry_(new Telemetry(this)),
      historyWriter_(std::make_unique<HistoryWriter>(*store_, historyLimit)) {
    connect(historyWriter_.get(), &HistoryWriter::written, this, &AppModel::historyWritten);
    keepSettingsFilePrivate();
    // Read at construction on the GUI thread; favoritesShown_ is still 0, so the list of any later
    // write replaces this one.
    favorites_ = store_->loadConnections();
    queryHistory_ = store_->loadHistory();
    // Only the major part is kept: "14.2.1" gives 14, and a version without leading digits gives
    // 0.
    const int osMajor = QSysInfo::productVersion().section(QLatin1Char('.'), 0, 0).toInt();
    telemetry_->gate().record(TelemetryEvent::appLaunched(osMajor, AppInfo::version()));
}

AppModel::~AppModel() = default;

EmbeddingsSettingsModel& AppModel::embeddings() {
    // Made lazily as a child, so it is deleted with this model.
    if (!embeddings_)
        embeddings_ = new EmbeddingsSettingsModel(keychain_, this);
    return *embeddings_;
}

QObject* AppModel::featureModel(const QString& name) {
    // The QPointer entry reads null once that model was deleted, and the factory then makes a new
    // one.
    if (QObject* made = featureModels_.value(name))
        return made;
    // The first registration with the name wins; a factory returning null is not remembered, so
    // the next call asks it again.
    for (const AppFeatureModel& feature : extensions_.appFeatureModels) {
        if (feature.name != name)
            continue;
        QObject* model = feature.make(*this);
        if (!model)
            return nullptr;
        model->setParent(this);
        featureModels_.insert(name, model);
        return model;
    }
    return nullptr;
}

QString AppModel::FavoriteSaveError::userDescription() const {
    QStringList parts;
    // Either part, or both, with the file's message first and each part on its own line.
    if (file)
        parts.append(file->userDescription());
    if (keychain)
        parts.append(keychain->userDescription());
    return parts.join(QLatin1Char('\n'));
}

void AppModel::setFavorites(const QList<ConnectionConfig>& favorites) {
    // Equal lists emit nothing, so a write that changed nothing on disk does not redraw the views.
    if (favorites == favorites_)
        return;
    favorites_ = favorites;
    emit favoritesChanged();
}

AppModel::KeyringTurn AppModel::takeKeyringTurn() {
    // The returned before is the previous turn's future, and keyringChanges_ now holds this
    // turn's, so each turn chains onto the one taken just before it.
    auto mine = std::make_shared<QPromise<void>>();
    mine->start();
    // A promise released unfinished (its task abandoned) is cancelled and finished, so the
    // next turn never waits for ever.
    return {std::exchange(keyringChanges_, mine->future()), std::move(mine)};
}

void AppModel::showSavedFavorites(quint64 write, const QList<ConnectionConfig>& saved) {
    // If writes 3 and 4 are asked for in that order and 4's result arrives first, 4's list is
    // shown and 3's is dropped because 3 < 4; an equal number is shown again.
    if (write < favoritesShown_)
        return;
    favoritesShown_ = write;
    setFavorites(saved);
}

namespace {

// Built outside the coroutines that await them: a lambda made inside a coroutine must not
// capture its locals. The changes run on the store's worker.
QFuture<ConnectionStore::Saved<ConnectionConfig>> putProfile(ConnectionStore& store,
                                                             ConnectionConfig profile) {
    // Applied to the list as read from disk at that moment: a profile whose id is present keeps
    // its position, otherwise it goes last.
    return store.changeConnections([profile = std::move(profile)](QList<ConnectionConfig>& list) {
        const auto existing = std::find_if(list.begin(), list.end(),
                                           [&](const auto& p) { return p.id == profile.id; });
        if (existing != list.end())
            *existing = profile;
        else
            list.append(profile);
    });
}

QFuture<ConnectionStore::Saved<ConnectionConfig>> dropProfile(ConnectionStore& store, QUuid id) {
    return store.changeConnections([id](QList<ConnectionConfig>& list) {
        // Every entry with the id goes; an absent id leaves the list unchanged.
        list.removeIf([&](const auto& p) { return p.id == id; });
    });
}

} // namespace

// The keyring turn is taken, and the file write asked for, before the first await: both follow
// the order of the calls. A finished task's frame lives as long as its owner keeps it, so each
// turn is ended explicitly rather than by its frame going away.
QCoro::Task<std::optional<AppModel::FavoriteSaveError>>
AppModel::saveFavorite(ConnectionConfig profile, std::optional<QString> password) {
    // Numbered before the write is asked for, so the numbers follow the order of the calls.
    const quint64 write = ++favoritesWrites_;
    const KeyringTurn turn = takeKeyringTurn();
    QFuture<ConnectionStore::Saved<ConnectionConfig>> writing = putProfile(*store_, profile);
    const std::optional<FavoriteSaveError> error = co_await saveInTurn(
        write, std::move(writing), turn.before, std::move(profile), std::move(password));
    // Finished whatever saveInTurn returned, a failed file write or a deleted model included, so
    // later turns are never held up by this one.
    turn.mine->finish();
    co_return error;
}

QCoro::Task<std::optional<AppModel::FavoriteSaveError>>
AppModel::saveInTurn(quint64 write, QFuture<ConnectionStore::Saved<ConnectionConfig>> writing,
                     QFuture<void> before, ConnectionConfig profile,
                     std::optional<QString> password) {
    QPointer<AppModel> self(this);
    // A failed file write returns before anything is shown and before the keyring is touched.
    const ConnectionStore::Saved<ConnectionConfig> saved = co_await writing;
    if (!self)
        co_return std::nullopt;
    if (!saved)
        co_return FavoriteSaveError{saved.error(), std::nullopt};
    showSavedFavorites(write, saved.value());

    // The saved list is shown before waiting for earlier keyring turns, so a keyring that is slow
    // to answer does not delay it.
    co_await before;
    if (!self)
        co_return std::nullopt;
    const auto role = KeychainStore::Role::serverPassword;
    std::optional<KeychainStore::KeychainError> keychainError;
    // savePassword false with "x" removes; true with "" removes; true with "x" stores; true with
    // none leaves the keyring alone.
    if (!profile.savePassword || (password && password->isEmpty())) {
        keychainError = co_await keychain_.remove(profile.id, role);
    } else if (password) {
        keychainError = co_await keychain_.save(*password, profile.id, role);
    } else {
        co_return std::nullopt; // a password never read is never written nor removed
    }
    if (keychainError)
        co_return FavoriteSaveError{std::nullopt, keychainError};
    // Only a keyring change that succeeded retries the removals left behind.
    if (self)
        self->keyringAnswered();
    co_return std::nullopt;
}

QCoro::Task<std::optional<FileWriteError>> AppModel::deleteFavorite(ConnectionConfig profile) {
    QPointer<AppModel> self(this);
    const quint64 write = ++favoritesWrites_;
    KeyringTurn turn = takeKeyringTurn();
    const QFuture<ConnectionStore::Saved<ConnectionConfig>> writing =
        dropProfile(*store_, profile.id);
    const ConnectionStore::Saved<ConnectionConfig> saved = co_await writing;
    // Secrets go only once the file no longer holds the profile, in a task of its own that takes
    // over the turn; when the write failed or the model is gone, the turn ends here instead.
    if (self && saved) {
        showSavedFavorites(write, saved.value());
        tasks_.start(removeSecrets(profile.id, std::move(turn)));
    } else {
        turn.mine->finish();
    }
    if (!saved)
        co_return saved.error();
    co_return std::nullopt;
}

QCoro::Task<void> AppModel::removeSecrets(QUuid id, KeyringTurn turn) {
    co_await removeSecretsInTurn(id, turn.before);
    turn.mine->finish();
}

QCoro::Task<void> AppModel::removeSecretsInTurn(QUuid id, QFuture<void> before) {
    QPointer<AppModel> self(this);
    co_await before;
    // A removal already under way for this id is not started twice, since keyringAnswered can ask
    // again while one is running.
    if (!self || removingSecrets_.contains(id))
        co_return;
    removingSecrets_.append(id);
    const auto error = co_await keychain_.removeAll(id);
    if (!self)
        co_return;
    removingSecrets_.removeAll(id);
    // A refused removal adds the id once and signals; a later success removes the id, signals and
    // retries the other ids.
    const bool wasLeft = secretsLeftBehind_.contains(id);
    if (error && !wasLeft) {
        secretsLeftBehind_.append(id);
        emit secretsLeftBehindChanged();
    } else if (!error) {
        if (wasLeft) {
            secretsLeftBehind_.removeAll(id);
            emit secretsLeftBehindChanged();
        }
        keyringAnswered();
    }
}

void AppModel::keyringAnswered() {
    // Each retry takes its own turn, so it queues behind keyring changes already asked for.
    for (const QUuid& id : secretsLeftBehind_)
        if (!removingSecrets_.contains(id))
            tasks_.start(removeSecrets(id, takeKeyringTurn()));
}

QCoro::Task<KeychainStore::ReadResult> AppModel::readSecret(QUuid id, KeychainStore::Role role) {
    QPointer<AppModel> self(this);
    KeychainStore::ReadResult read = co_await keychain_.read(id, role);
    // A failed read, such as from a locked keyring, retries nothing.
    if (self && !read.error)
        self->keyringAnswered();
    co_return read;
}

std::optional<QString> AppModel::secretsLeftBehindText() const {
    if (secretsLeftBehind_.isEmpty())
        return std::nullopt;
    return tr("The system keyring is locked: the saved passwords of a deleted connection are "
              "still in it. They are removed the next time the keyring answers.");
}

WorkspaceModel* AppModel::activeWorkspace() const {
    return activeWorkspace_.data();
}

void AppModel::setActiveWorkspace(WorkspaceModel* workspace) {
    if (workspace == activeWorkspace_)
        return;
    WorkspaceModel* previous = activeWorkspace_;
    activeWorkspace_ = workspace;
    // The old workspace closes asynchronously, and activeWorkspaceChanged follows once that close
    // has started.
    if (workspace)
        workspace->setParent(this);
    if (previous)
        closeWorkspace(previous);
    emit activeWorkspaceChanged();
}

void AppModel::openWorkspace(ConnectionConfig config, std::optional<QString> password,
                             std::function<void(WorkspaceModel&)> setUp, OpenDone done) {
    // Once closeAllWorkspaces has begun, done hears at once and synchronously, and no workspace is
    // made.
    if (isQuitting_) {
        done(false, tr("%1 is quitting.").arg(AppInfo::name()));
        return;
    }
    auto* workspace = new WorkspaceModel(std::move(config), std::move(password), this, this);
    // Runs before the connect task starts, so what it sets applies to the first attempt.
    if (setUp)
        setUp(*workspace);
    workspaceTasks_.start(connectWorkspace(workspace, std::move(done)));
}

QCoro::Task<void> AppModel::connectWorkspace(QPointer<WorkspaceModel> workspace, OpenDone done) {
    // If the workspace is deleted during the await, the QPointer reads null and done is never
    // called.
    co_await workspace->connectAndLoad();
    if (!workspace)
        co_return;
    // A connect that finishes after quitting began is closed rather than shown.
    if (workspace->status().isConnected() && !isQuitting_) {
        setActiveWorkspace(workspace.data());
        done(true, std::nullopt);
        co_return;
    }
    // Read before the close, which ends in deleteLater.
    const std::optional<QString> error = workspace->lastError();
    closeWorkspace(workspace.data());
    done(false, error);
}

QCoro::Task<void> AppModel::closeAllWorkspaces() {
    QPointer<AppModel> self(this);
    isQuitting_ = true;
    // This closes the active workspace; closeWorkspace's duplicate check keeps the loop below from
    // closing it a second time.
    setActiveWorkspace(nullptr);
    const QList<WorkspaceModel*> workspaces =
        findChildren<WorkspaceModel*>(QString(), Qt::FindDirectChildrenOnly);
    for (WorkspaceModel* workspace : workspaces)
        closeWorkspace(workspace);
    // A connect that fails as its workspace closes starts one more close.
    while (self && self->workspaceTasks_.running() > 0)
        co_await self->workspaceTasks_.finishAll();
}

void AppModel::closeWorkspace(WorkspaceModel* workspace) {
    // Deleted workspaces leave null entries, dropped here so the list does not keep growing over a
    // long run.
    closingWorkspaces_.removeAll(nullptr);
    if (closingWorkspaces_.contains(workspace))
        return;
    closingWorkspaces_.append(workspace);
    // The workspace is passed as a parameter, not captured, so it lives in the coroutine frame
    // after the temporary lambda is gone.
    workspaceTasks_.start([](QPointer<WorkspaceModel> closing) -> QCoro::Task<void> {
        // Its own tasks (a database switch that made the replacement) may still be on the stack.
        co_await closing->disconnect();
        if (closing)
            closing->deleteLater();
    }(workspace));
}

QFuture<std::optional<FileWriteError>> AppModel::recordHistory(QueryHistoryEntry entry) {
    queryHistory_.append(entry);
    // With 500 entries, the 501st drops the oldest one, leaving 500.
    if (queryHistory_.size() > historyLimit)
        queryHistory_.remove(0, queryHistory_.size() - historyLimit);
    emit queryHistoryChanged();
    return historyWriter_->record(std::move(entry));
}

void AppModel::historyWritten(const QList<QueryHistoryEntry>& saved) {
    // The file as written (another window's entries included), then what waits for the next
    // write; entries that could not be saved before are not on disk and drop out of the list.
    QList<QueryHistoryEntry> shown = saved + historyWriter_->pending();
    // Trimmed to the newest 500 after the merge.
    if (shown.size() > historyLimit)
        shown.remove(0, shown.size() - historyLimit);
    // No signal when the merge matches what is shown, as after a write of only this window's
    // entries.
    if (shown == queryHistory_)
        return;
    queryHistory_ = std::move(shown);
    emit queryHistoryChanged();
}

} // namespace vorn
