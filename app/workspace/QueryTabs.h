#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUuid>

#include <optional>
#include <qcoro/qcorotask.h>

namespace vorn {

class QueryTabModel;
class WorkspaceModel;

// The query tabs of a workspace: their order, their models, the active one, and opening SQL
// files into new tabs. The tab models are children of the workspace.
class QueryTabs : public QObject {
    Q_OBJECT
public:
    explicit QueryTabs(WorkspaceModel& workspace);

    const QList<QUuid>& ids() const { return ids_; }
    QueryTabModel* tab(const QUuid& id) const { return models_.value(id); }
    std::optional<QUuid> activeID() const { return activeID_; }
    // The tab whose id is the active id; when none matches the last tab; none without tabs.
    std::optional<QUuid> active() const;
    QueryTabModel* activeModel() const;
    void setActiveID(std::optional<QUuid> id);

    // Adds an empty tab and makes it active.
    QueryTabModel* add();
    void close(const QUuid& id);
    void cycle(bool forward);
    // Reads the file off the GUI thread into a new, watched, active tab; null when the file
    // cannot be read or is not UTF-8 (the workspace's lastError says so).
    QCoro::Task<QueryTabModel*> openFile(QString path);
    // The file names of the file-backed tabs with unsaved edits, in tab order.
    QStringList dirtyFileTitles() const;

signals:
    void changed();

private:
    void append(QueryTabModel* model);

    WorkspaceModel& workspace_;
    QList<QUuid> ids_;
    QHash<QUuid, QueryTabModel*> models_; // children of the workspace
    std::optional<QUuid> activeID_;
};

} // namespace vorn
