#pragma once

#include "app/vector/SideSessionTasks.h"
#include "core/CatalogRecords.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>
#include <qcoro/qcorotask.h>

namespace vorn {

class WorkspaceModel;

// What the tools that measure one vector column share: the table, the column and its indexes,
// the error shown, and the side session their runs go through, one run at a time, with the tasks
// around it. Lives on the GUI thread.
class VectorToolModel : public QObject {
    Q_OBJECT
public:
    WorkspaceModel* workspace() const;
    const RelationInfo& relation() const { return relation_; }
    const ColumnInfo& vectorColumn() const { return vectorColumn_; }
    const QList<IndexInfo>& indexes() const { return indexes_; }
    const std::optional<QString>& error() const { return error_; }
    bool hasSideSession() const { return side_.session() != nullptr; }

    // One run; every outcome ends in the model's fields. Never fails.
    virtual QCoro::Task<void> run() = 0;
    // run() in a task of the model.
    void startRun();
    // Stops the run: no error is shown, and the statement in flight is cancelled on the server.
    void cancel();
    // Waits for the runs and side-session closes started so far. Cancel requests are not waited
    // for: a server that never answers one must not hold anything up.
    QCoro::Task<void> finishTasks();

signals:
    void changed();

protected:
    VectorToolModel(WorkspaceModel* workspace, RelationInfo relation, ColumnInfo vectorColumn,
                    QList<IndexInfo> indexes, QObject* parent);

    // Sets the field and tells the views, when the value is new.
    template <class T> void assign(T& field, T value) {
        if (field == value)
            return;
        field = std::move(value);
        emit changed();
    }
    void setError(std::optional<QString> error) { assign(error_, std::move(error)); }

    bool cancelRequested() const { return cancelRequested_; }
    // A new run: a Stop of the last one no longer counts.
    void clearCancel() { cancelRequested_ = false; }

    // Opens the run's side session and makes it the one Stop cancels. None when the model went
    // away meanwhile (the session is closed) or when it could not be opened: then the error says
    // why `tool` (a subject such as "The recall lab") could not connect, unless Stop came first.
    // Check the model is still there before using it after this.
    QCoro::Task<std::optional<EstablishedSession>> openSideSession(QString tool);
    SideSessionTasks& side() { return side_; }

private:
    QPointer<WorkspaceModel> workspace_;
    const RelationInfo relation_;
    const ColumnInfo vectorColumn_;
    const QList<IndexInfo> indexes_;
    std::optional<QString> error_;
    bool cancelRequested_ = false;
    SideSessionTasks side_;
};

} // namespace vorn
