#pragma once

#include "app/workspace/WorkspaceSession.h"
#include "core/CatalogRecords.h"
#include "core/Result.h"
#include "core/TaskOwner.h"
#include "data/schema/CompletionSchema.h"

#include <QList>
#include <QObject>

#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace vorn {

class DatabaseSession;

// A workspace's completion schema, built in the background on side sessions of its own so it
// never reads inside the user's transaction. The newest build wins: a superseded or cancelled
// build never publishes, and a failed one keeps the schema published before.
class CompletionSchemaBuilder : public QObject {
    Q_OBJECT
public:
    using SideSessionMaker = std::function<QCoro::Task<Result<EstablishedSession, ConnectError>>()>;

    explicit CompletionSchemaBuilder(SideSessionMaker makeSideSession, QObject* parent = nullptr);

    const std::optional<CompletionSchema>& schema() const { return schema_; }
    int revision() const { return revision_; }
    bool isBuilding() const { return isBuilding_; }

    // Supersedes a running build by a new one over `relations`; none once closed.
    void rebuild(QList<RelationInfo> relations);
    // The workspace is disconnecting: the running build stops at its next read and never
    // publishes, and no new one starts (a sidebar reload that ends meanwhile would otherwise
    // open a side session that nobody waits for).
    void close();
    // A connect starts again on the same workspace (after a failed one): builds may run again.
    void open() { isClosed_ = false; }
    // Waits until every build started so far has closed its session.
    [[nodiscard]] QCoro::Task<void> finishBuilds();

    // Reads the relations' columns, keys, indexes and enum labels, handed to the session together
    // (the foreign keys to `keysSession` instead, when given, so both servers read at once);
    // none when a required read fails or isCancelled says so (looked at before the reads are
    // handed over and once they are in).
    [[nodiscard]] static QCoro::Task<std::optional<CompletionSchema>>
    build(DatabaseSession& session, QList<RelationInfo> relations,
          std::function<bool()> isCancelled = {}, DatabaseSession* keysSession = nullptr);

signals:
    void schemaChanged();

private:
    QCoro::Task<void> run(quint64 build, QList<RelationInfo> relations);

    SideSessionMaker makeSideSession_;
    std::optional<CompletionSchema> schema_;
    int revision_ = 0;
    quint64 build_ = 0; // the current build's number; older builds never publish
    bool isBuilding_ = false;
    bool isClosed_ = false;
    // Builds still running or winding down (closing their sessions).
    TaskOwner builds_;
};

} // namespace vorn
