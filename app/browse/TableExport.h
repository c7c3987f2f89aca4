#pragma once

#include "app/widgets/ExportSheet.h"
#include "core/CatalogRecords.h"

#include <QPointer>

#include <memory>
#include <qcoro/qcorotask.h>

namespace vorn {

class DataBrowseModel;
class WorkspaceModel;

// Streams a whole relation to `path` through a forward-only cursor, 5000 rows a batch, in one
// REPEATABLE READ snapshot on a session of its own (the user's session and any transaction open
// on it are not touched). Cancel is read before every batch; the target is replaced only when
// the export completes. The columns written are the relation's, their values read by type as
// the Data screen reads them.
QCoro::Task<ExportOutcome> exportTable(QPointer<WorkspaceModel> workspace, QString schema,
                                       QString table, QList<ColumnInfo> columns, QString path,
                                       ExportFormat format, ExportOptions options,
                                       QString tableName, std::shared_ptr<ExportProgress> progress);

// The Data screen's table as the export sheet reads it: the model's page and selected rows, and
// the whole table streamed from the server.
class TableExport final : public ExportSource {
public:
    explicit TableExport(DataBrowseModel& browse);

    QString tableName() const override { return tableName_; }
    QList<ResultColumn> columns() const override;
    QList<ResultRow> rows() const override;
    InsertColumnRules insertRules() const override;
    QList<int> selectedRows() const override;
    bool canStreamTable() const override;
    QCoro::Task<ExportOutcome> streamTable(QString path, ExportFormat format, ExportOptions options,
                                           std::shared_ptr<ExportProgress> progress) override;
    void keepTask(QCoro::Task<void> task) override;

private:
    QPointer<DataBrowseModel> browse_;
    QString tableName_;
};

} // namespace vorn
