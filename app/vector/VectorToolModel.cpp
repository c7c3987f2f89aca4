/*
 * Holds the state the vector-column tools share and routes their runs through a side session.
 * startRun hands run() to the side-session tasks. cancel marks the stop before cancelling the
 * statement in flight. openSideSession asks the workspace for a session and registers it, so a
 * later cancel reaches that session.
 */
#include "app/vector/VectorToolModel.h"

#include "app/vector/SideSessionFailure.h"
#include "app/workspace/WorkspaceModel.h"

namespace vorn {

VectorToolModel::VectorToolModel(WorkspaceModel* workspace, RelationInfo relation,
                                 ColumnInfo vectorColumn, QList<IndexInfo> indexes, QObject* parent)
    : QObject(parent), workspace_(workspace), relation_(std::move(relation)),
      vectorColumn_(std::move(vectorColumn)), indexes_(std::move(indexes)) {}

WorkspaceModel* VectorToolModel::workspace() const {
    return workspace_;
}

void VectorToolModel::startRun() {
    side_.start(run());
}

void VectorToolModel::cancel() {
    cancelRequested_ = true;
    side_.cancelStatement();
}

QCoro::Task<void> VectorToolModel::finishTasks() {
    co_await side_.finishAll();
}

QCoro::Task<std::optional<EstablishedSession>> VectorToolModel::openSideSession(QString tool) {
    QPointer<VectorToolModel> self(this);
    if (!workspace_)
        co_return std::nullopt;
    auto opened = co_await workspace_->makeSideSession();
    // The model can be destroyed while the workspace is opening the session. A session opened for
    // a model that is gone is closed here, and no member is touched.
    if (!self) {
        if (opened)
            co_await closeSideSession(opened.value().session, opened.value().tunnel);
        co_return std::nullopt;
    }
    if (!opened) {
        // A failure that follows Stop shows no error, because cancel promises that none is shown.
        if (!cancelRequested_)
            setError(sideSessionFailure(tool, opened.error()));
        co_return std::nullopt;
    }
    EstablishedSession side = std::move(opened).value();
    side_.setSession(side.session);
    co_return side;
}

} // namespace vorn
