#include "app/browse/TableExport.h"

#include "app/browse/DataBrowseModel.h"
#include "app/workspace/WorkspaceModel.h"
#include "core/SQLIdentifier.h"
#include "data/browse/BrowseSQL.h"
#include "postgres/PGValueDecoder.h"
#include "postgres/PostgresSession.h"
#include "security/AtomicFile.h"
#include "ssh/SSHTunnel.h"

namespace vorn {

namespace {

constexpr qint64 batchSize = 5000;
const QString cursorName = QStringLiteral("vorn_export");

ExportOutcome failure(QString text) {
    return ExportOutcome{false, std::move(text)};
}

// Reads the cursor on `session` inside its own transaction; the caller owns the session.
QCoro::Task<ExportOutcome> streamCursor(DatabaseSession& session, QString schema, QString table,
                                        QList<ColumnInfo> columns, QString path,
                                        ExportFormat format, ExportOptions options,
                                        QString tableName, PGTypeMap typeMap,
                                        std::shared_ptr<ExportProgress> progress) {
    AtomicFileWriter file(path);
    if (const auto error = file.open())
        co_return failure(error->userDescription());

    const auto begun =
        co_await session.execute(QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ"));
    if (!begun)
        co_return failure(WorkspaceModel::describe(begun.error()));
    // Every other exit ends the transaction this export opened.
    const auto rollBack = [&session]() -> QCoro::Task<void> {
        co_await session.execute(QStringLiteral("ROLLBACK"));
    };

    const auto declared = co_await session.execute(
        BrowseSQL::declareExportCursor(cursorName, schema, table, columns));
    if (!declared) {
        co_await rollBack();
        co_return failure(WorkspaceModel::describe(declared.error()));
    }

    std::optional<ExportWriter> writer;
    qint64 total = 0;
    for (;;) {
        if (progress->cancelRequested) {
            co_await rollBack();
            co_return ExportOutcome{true, std::nullopt};
        }
        const auto batch = co_await session.execute(BrowseSQL::fetchCursor(cursorName, batchSize));
        if (!batch) {
            co_await rollBack();
            co_return failure(WorkspaceModel::describe(batch.error()));
        }
        // The cursor reads every column as text, under its own name and in order: the values
        // are read back by their columns' types, as the Data screen reads its page, so both
        // give the same file.
        QList<quint32> types;
        for (const ColumnInfo& column : columns)
            types << column.typeOID;
        if (!writer) {
            QList<ResultColumn> typed;
            for (const ColumnInfo& column : columns)
                typed << ResultColumn{column.name, column.typeOID, column.typeName,
                                      typeMap.kind(column.typeOID)};
            writer.emplace(format, std::move(typed), options, tableName,
                           [&file](const QString& chunk) { file.write(chunk.toUtf8()); });
            writer->begin();
        }
        QList<ResultRow> rows = batch->rows;
        PGValueDecoder(typeMap).decodeTextRows(rows, types);
        for (const ResultRow& row : std::as_const(rows))
            writer->appendRow(row);
        if (file.error()) {
            co_await rollBack();
            co_return failure(file.error()->userDescription());
        }
        total += batch->rows.size();
        if (progress->onBatch)
            progress->onBatch(total);
        if (batch->rows.size() < batchSize)
            break;
    }

    const auto committed = co_await session.execute(QStringLiteral("COMMIT"));
    if (!committed) {
        co_await rollBack();
        co_return failure(WorkspaceModel::describe(committed.error()));
    }
    writer->end();
    if (const auto error = file.commit())
        co_return failure(error->userDescription());
    co_return ExportOutcome{};
}

} // namespace

QCoro::Task<ExportOutcome> exportTable(QPointer<WorkspaceModel> workspace, QString schema,
                                       QString table, QList<ColumnInfo> columns, QString path,
                                       ExportFormat format, ExportOptions options,
                                       QString tableName,
                                       std::shared_ptr<ExportProgress> progress) {
    if (!workspace || !workspace->session())
        co_return failure(WorkspaceModel::describe(DatabaseError(SessionError::notConnected())));
    auto side = co_await workspace->makeSideSession();
    if (!side)
        co_return failure(WorkspaceModel::describe(side.error()));
    const EstablishedSession reading = std::move(side).value();
    QList<quint32> types;
    for (const ColumnInfo& column : columns)
        types << column.typeOID;
    PGTypeMap typeMap = co_await reading.session->typeMapCovering(types);
    const ExportOutcome outcome = co_await streamCursor(
        *reading.session, std::move(schema), std::move(table), std::move(columns), std::move(path),
        format, std::move(options), std::move(tableName), std::move(typeMap), std::move(progress));
    co_await closeSideSession(reading.session, reading.tunnel);
    co_return outcome;
}

QString ExportSheet::label(Scope scope) {
    switch (scope) {
    case Scope::currentPage:
        return QStringLiteral("Current page");
    case Scope::selectedRows:
        return QStringLiteral("Selected rows");
    case Scope::entireTable:
        return QStringLiteral("Entire table (streamed)");
    }
    return {};
}

TableExport::TableExport(DataBrowseModel& browse)
    : browse_(&browse),
      tableName_(SQLIdentifier::qualified(browse.relation().schema, browse.relation().name)) {}

QList<ResultColumn> TableExport::columns() const {
    return browse_ ? browse_->resultColumns() : QList<ResultColumn>();
}

InsertColumnRules TableExport::insertRules() const {
    return browse_ ? InsertColumnRules::of(browse_->columns()) : InsertColumnRules();
}

QList<ResultRow> TableExport::rows() const {
    return browse_ ? browse_->rows() : QList<ResultRow>();
}

QList<int> TableExport::selectedRows() const {
    return browse_ ? browse_->selectedRowIndices().values() : QList<int>();
}

bool TableExport::canStreamTable() const {
    return browse_ && browse_->workspace();
}

QCoro::Task<ExportOutcome> TableExport::streamTable(QString path, ExportFormat format,
                                                    ExportOptions options,
                                                    std::shared_ptr<ExportProgress> progress) {
    if (!browse_)
        co_return failure(WorkspaceModel::describe(DatabaseError(SessionError::notConnected())));
    const RelationInfo relation = browse_->relation();
    co_return co_await exportTable(browse_->workspace(), relation.schema, relation.name,
                                   browse_->columns(), std::move(path), format, std::move(options),
                                   tableName_, std::move(progress));
}

void TableExport::keepTask(QCoro::Task<void> task) {
    if (browse_ && browse_->workspace())
        browse_->workspace()->keepTask(std::move(task));
}

} // namespace vorn
