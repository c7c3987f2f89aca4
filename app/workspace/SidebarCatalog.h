#pragma once

#include "app/workspace/WorkspaceModel.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <optional>
#include <qcoro/qcorotask.h>

namespace vorn {

class Introspector;

// What the sidebar shows of a workspace's database: the databases one may switch to, every
// schema, the relations of each visible schema, which folders are open, the filter, the
// selection and the selected relation's models, by the names their features registered.
class SidebarCatalog : public QObject {
    Q_OBJECT
public:
    explicit SidebarCatalog(WorkspaceModel& workspace);

    const QList<DatabaseInfo>& databases() const { return databases_; }
    const QList<SchemaInfo>& schemas() const { return schemas_; }
    const QHash<QString, QList<RelationInfo>>& relationsBySchema() const {
        return relationsBySchema_;
    }
    // The relations of the user's schemas without sequences: what completion knows about.
    QList<RelationInfo> userRelations() const;

    const QSet<QString>& expandedSchemas() const { return expandedSchemas_; }
    void setExpandedSchemas(QSet<QString> schemas);
    bool showSystemSchemas() const { return showSystemSchemas_; }
    void setShowSystemSchemas(bool show);
    const QString& filter() const { return filter_; }
    void setFilter(const QString& filter);

    // Reads the catalog again on a catalog session of the workspace; a failed read is returned
    // and leaves what was read before it. The first read opens the user schemas that hold
    // relations.
    [[nodiscard]] QCoro::Task<std::optional<ConnectError>> reload();

    const std::optional<SidebarItem>& selectedItem() const { return selected_; }
    void setSelectedItem(std::optional<SidebarItem> item);
    // Makes the relation the selection with fresh selection models (not loaded yet).
    void select(const RelationInfo& relation);
    QObject* selectionModel(const QString& name) const { return models_.value(name); }
    quint64 relationSelections() const { return relationSelections_; }
    // Loads, in registration order, the selection models that load at once and those waiting
    // for the screen shown when each is reached: the models selected when this runs.
    [[nodiscard]] QCoro::Task<void> loadSelection();
    // Loads the models that wait for `screen` and have not loaded yet.
    [[nodiscard]] QCoro::Task<void> loadForScreen(WorkspaceScreenID screen);
    // Reads every selection model again in place (after a reconnect).
    [[nodiscard]] QCoro::Task<void> reloadSelection();
    // The catalog record of a relation, none when the sidebar does not hold it.
    std::optional<RelationInfo> relation(const RelationID& id) const;

signals:
    void catalogChanged();
    void expandedSchemasChanged();
    void selectionChanged();

private:
    QCoro::Task<std::optional<DatabaseError>> read(const Introspector& introspector);
    enum class Loading { selected, shown, reconnected };
    QCoro::Task<void> loadModels(Loading loading, WorkspaceScreenID screen);

    WorkspaceModel& workspace_;
    QList<DatabaseInfo> databases_;
    QList<SchemaInfo> schemas_;
    QHash<QString, QList<RelationInfo>> relationsBySchema_;
    QSet<QString> expandedSchemas_;
    bool showSystemSchemas_ = false;
    QString filter_;
    std::optional<SidebarItem> selected_;
    QHash<QString, QPointer<QObject>> models_; // children of the workspace
    quint64 relationSelections_ = 0;
};

} // namespace vorn
