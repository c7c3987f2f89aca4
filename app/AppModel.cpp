/*
 * Holds the saved connection profiles and the query history in memory, and writes each change back
 * to the connection store. It keeps each profile's secrets in the keyring under the profile's id.
 * The constructor loads both lists and records one launch event. Each mutating method saves before
 * emitting its change signal, so listeners read what was stored.
 */
#include "app/AppModel.h"

#include "app/WorkspaceModel.h"
#include "core/AppInfo.h"

#include <QSysInfo>

namespace vorn {

AppModel::AppModel(QObject* parent) : AppModel(Options{}, parent) {}

AppModel::AppModel(Options options, QObject* parent)
    : QObject(parent), store_(std::make_unique<ConnectionStore>(options.storeDirectory)),
      keychain_(options.keychainService.isEmpty() ? AppInfo::identifier()
                                                  : options.keychainService),
      telemetry_(new Telemetry(this)) {
    favorites_ = store_->loadConnections();
    queryHistory_ = store_->loadHistory();
    // Keeps only the major part of the OS version, so a version such as 14.2.1 gives 14.
    const int osMajor = QSysInfo::productVersion().section(QLatin1Char('.'), 0, 0).toInt();
    telemetry_->gate().record(TelemetryEvent::appLaunched(osMajor, AppInfo::version()));
}

AppModel::~AppModel() = default;

std::optional<KeychainStore::KeychainError>
AppModel::saveFavorite(const ConnectionConfig& profile, const std::optional<QString>& password) {
    const auto existing = std::find_if(favorites_.begin(), favorites_.end(),
                                       [&](const auto& p) { return p.id == profile.id; });
    if (existing != favorites_.end())
        *existing = profile;
    else
        favorites_.append(profile);
    store_->saveConnections(favorites_);
    emit favoritesChanged();

    // An absent, empty or unwanted password deletes any stored one, so turning off saving also
    // clears the keyring entry.
    if (password && !password->isEmpty() && profile.savePassword)
        return keychain_.save(*password, profile.id, KeychainStore::Role::serverPassword);
    return keychain_.remove(profile.id, KeychainStore::Role::serverPassword);
}

void AppModel::deleteFavorite(const ConnectionConfig& profile) {
    const auto removed = favorites_.removeIf([&](const auto& p) { return p.id == profile.id; });
    store_->saveConnections(favorites_);
    keychain_.removeAll(profile.id);
    // The list is saved and the secrets are removed even when no profile matched, but listeners
    // hear only of a real removal.
    if (removed > 0)
        emit favoritesChanged();
}

WorkspaceModel* AppModel::activeWorkspace() const {
    return activeWorkspace_.data();
}

void AppModel::setActiveWorkspace(WorkspaceModel* workspace) {
    if (workspace == activeWorkspace_)
        return;
    WorkspaceModel* previous = activeWorkspace_;
    activeWorkspace_ = workspace;
    // Reparenting makes the model own the workspace; deleteLater defers destroying the old one
    // until control returns to the event loop.
    if (workspace)
        workspace->setParent(this);
    if (previous)
        previous->deleteLater();
    emit activeWorkspaceChanged();
}

void AppModel::recordHistory(const QueryHistoryEntry& entry) {
    queryHistory_.append(entry);
    // With the limit of 500, appending a 501st entry drops the single oldest one from the front.
    if (queryHistory_.size() > historyLimit)
        queryHistory_.remove(0, queryHistory_.size() - historyLimit);
    store_->saveHistory(queryHistory_, historyLimit);
    emit queryHistoryChanged();
}

} // namespace vorn
