/*
 * Keeps a workspace's query tabs: ids_ holds the tab order and models_ maps each id to its
 * QueryTabModel, which is parented to the workspace. active() falls back to the last tab when
 * activeID_ is unset or no longer listed. Adding, opening, closing and switching tabs emit
 * changed. openFile reads the file through FileWatcher::read, decodes it as UTF-8 and binds a new
 * tab to it.
 */
#include "app/workspace/QueryTabs.h"

#include "app/workspace/FileWatcher.h"
#include "app/workspace/QueryTabModel.h"
#include "app/workspace/WorkspaceModel.h"
#include "core/FileBufferState.h"

#include <QFileInfo>
#include <QPointer>

namespace vorn {

// Parented to the workspace, so it is destroyed with it.
QueryTabs::QueryTabs(WorkspaceModel& workspace) : QObject(&workspace), workspace_(workspace) {}

std::optional<QUuid> QueryTabs::active() const {
    if (ids_.isEmpty())
        return std::nullopt;
    if (activeID_ && ids_.contains(*activeID_))
        return activeID_;
    return ids_.last();
}

QueryTabModel* QueryTabs::activeModel() const {
    const auto id = active();
    return id ? tab(*id) : nullptr;
}

void QueryTabs::setActiveID(std::optional<QUuid> id) {
    if (id == activeID_)
        return;
    activeID_ = id;
    emit changed();
}

// Each new tab becomes the active one.
void QueryTabs::append(QueryTabModel* model) {
    models_.insert(model->id(), model);
    ids_.append(model->id());
    activeID_ = model->id();
    emit changed();
}

QueryTabModel* QueryTabs::add() {
    auto* model = new QueryTabModel(&workspace_, &workspace_);
    append(model);
    return model;
}

// stopWatcher comes first so no disk callback reaches a tab that is waiting for deletion. An
// unknown id still emits changed.
void QueryTabs::close(const QUuid& id) {
    if (QueryTabModel* model = models_.take(id)) {
        model->stopWatcher();
        // Later: the caller may be one of the tab's own signal handlers. A run still under way
        // sees the tab gone and records nothing into it.
        model->deleteLater();
    }
    ids_.removeAll(id);
    // Closing the active tab activates the last remaining tab.
    if (activeID_ == id)
        activeID_ = ids_.isEmpty() ? std::nullopt : std::optional<QUuid>(ids_.last());
    emit changed();
}

void QueryTabs::cycle(bool forward) {
    const auto current = active();
    if (!current)
        return;
    const auto next = EditorTabs::cycled(int(ids_.indexOf(*current)), int(ids_.size()), forward);
    if (next)
        setActiveID(ids_[*next]);
}

// Both a failed read and text that is not UTF-8 end with one error on the workspace and a null
// result.
QCoro::Task<QueryTabModel*> QueryTabs::openFile(QString path) {
    QPointer<QueryTabs> self(this);
    const std::optional<QByteArray> bytes = co_await FileWatcher::read(path);
    if (!self)
        co_return nullptr;
    const std::optional<QString> text = bytes ? FileBufferState::decode(*bytes) : std::nullopt;
    if (!text) {
        workspace_.setLastError(tr("Could not open ") + QFileInfo(path).fileName() +
                                tr(" — not a readable UTF-8 file."));
        co_return nullptr;
    }
    auto* model = new QueryTabModel(&workspace_, &workspace_);
    model->bindFile(path, *text);
    append(model);
    co_return model;
}

// Lists only file-backed tabs with unsaved changes, in tab order; an absent title is an empty
// string.
QStringList QueryTabs::dirtyFileTitles() const {
    QStringList titles;
    for (const QUuid& id : ids_) {
        const QueryTabModel* model = tab(id);
        if (model && model->isFileBacked() && model->hasUnsavedChanges())
            titles.append(model->file().title().value_or(QString()));
    }
    return titles;
}

} // namespace vorn
