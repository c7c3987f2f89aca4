#include "app/browse/TableExport.h"

#include "app/browse/DataBrowseModel.h"
#include "app/workspace/WorkspaceModel.h"
#include "core/SQLIdentifier.h"
#include "data/browse/BrowseSQL.h"
#include "postgres/PGValueDecoder.h"
#include "postgres/PostgresSession.h"
#include "security/AtomicFile.h"
#include "ssh/SSHTunnel.h"

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace vorn {

namespace {

constexpr qint64 batchSize = 5000;
// Bytes gathered before they go to the file in one write.
constexpr qsizetype flushSize = 256 * 1024;
const QString cursorName = QStringLiteral("vorn_export");

ExportOutcome failure(QString text) {
    return ExportOutcome{false, std::move(text)};
}

// The file side of a streamed export. Batches are written one at a time off the GUI thread, each
// after the previous one has finished, so only one thread touches it at a time.
struct ExportFile {
    ExportFile(const QString& path, PGTypeMap typeMap, QList<quint32> types, bool asText)
        : file(path), decoder(std::move(typeMap)), types(std::move(types)) {
        buffer.reserve(flushSize + 64 * 1024);
        for (qsizetype i = 0; i < this->types.size(); ++i) {
            if (!asText || !writtenAsSent(decoder.typeMap().kind(this->types[i])))
                decoded << i;
        }
    }

    // Kinds whose values a text export writes exactly as the server sent them: reading them
    // back would give the same text.
    static bool writtenAsSent(PGTypeKind kind) {
        switch (kind) {
        case PGTypeKind::boolean:
        case PGTypeKind::integer:
        case PGTypeKind::floating:
        case PGTypeKind::uuid:
        case PGTypeKind::bytea:
            return false;
        default:
            return true;
        }
    }

    // The cursor reads every column as text, under its own name and in order: the values are
    // read back by their columns' types, as the Data screen reads its page, so both give the
    // same file.
    bool writeRows(QList<ResultRow> rows) {
        for (ResultRow& row : rows) {
            for (const qsizetype i : std::as_const(decoded)) {
                if (i < row.values.size() && row.values[i].valueCase() == PGValue::Case::string)
                    row.values[i] = decoder.decodeText(*row.values[i].toText(), types[i]);
            }
            writer->appendRow(row, buffer);
            if (buffer.size() >= flushSize && !flush())
                return false;
        }
        return true;
    }
    bool flush() {
        if (!buffer.isEmpty())
            file.write(buffer);
        buffer.resize(0); // keeps its capacity
        return !file.error();
    }

    AtomicFileWriter file;
    PGValueDecoder decoder;
    QList<quint32> types;
    QList<qsizetype> decoded; // the columns read back by type
    QByteArray buffer;
    std::optional<ExportWriter> writer;
};

// Not in the coroutine: GCC 12 miscompiles lambdas there that capture the coroutine's locals.
QFuture<bool> writeRowsElsewhere(std::shared_ptr<ExportFile> file, QList<ResultRow> rows) {
    return QtConcurrent::run([file = std::move(file), rows = std::move(rows)]() mutable {
        return file->writeRows(std::move(rows));
    });
}

ExportWriter::Sink bufferSink(QByteArray& buffer) {
    return [&buffer](const QString& chunk) { buffer.append(chunk.toUtf8()); };
}

template <class T> QCoro::Task<T> awaitFuture(QFuture<T> future) {
    co_return co_await future;
}

// Reads the cursor on `session` inside its own transaction; the caller owns the session. The
// next FETCH is on its way while a batch is written, so the server, the session's thread and
// the writing thread each work on their own batch.
QCoro::Task<ExportOutcome> streamCursor(DatabaseSession& session, QString schema, QString table,
                                        QList<ColumnInfo> columns, QString path,
                                        ExportFormat format, ExportOptions options,
                                        QString tableName, PGTypeMap typeMap,
                                        std::shared_ptr<ExportProgress> progress) {
    QList<quint32> types;
    QList<ResultColumn> typed;
    for (const ColumnInfo& column : columns) {
        types << column.typeOID;
        typed << ResultColumn{column.name, column.typeOID, column.typeName,
                              typeMap.kind(column.typeOID)};
    }
    const bool asText = format == ExportFormat::csv || format == ExportFormat::tsv;
    const auto out = std::make_shared<ExportFile>(path, typeMap, types, asText);
    if (const auto error = out->file.open())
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

    out->writer.emplace(format, std::move(typed), options, tableName, bufferSink(out->buffer));
    out->writer->begin();

    if (progress->cancelRequested) {
        co_await rollBack();
        co_return ExportOutcome{true, std::nullopt};
    }
    std::optional<QCoro::Task<SessionResult<QueryResult>>> pending =
        session.execute(BrowseSQL::fetchCursor(cursorName, batchSize));
    qint64 total = 0;
    for (;;) {
        auto batch = co_await std::move(*pending);
        pending.reset();
        if (!batch) {
            co_await rollBack();
            co_return failure(WorkspaceModel::describe(batch.error()));
        }
        const qint64 count = batch->rows.size();
        const bool more = count >= batchSize;
        if (more && !progress->cancelRequested)
            pending = session.execute(BrowseSQL::fetchCursor(cursorName, batchSize));
        const bool written = co_await awaitFuture(writeRowsElsewhere(out, std::move(batch->rows)));
        if (!written || !more || progress->cancelRequested) {
            // A FETCH already on its way is answered before the ROLLBACK is.
            if (pending) {
                co_await std::move(*pending);
                pending.reset();
            }
        }
        if (!written) {
            co_await rollBack();
            co_return failure(out->file.error()->userDescription());
        }
        total += count;
        if (progress->onBatch)
            progress->onBatch(total);
        if (!more)
            break;
        if (progress->cancelRequested) {
            co_await rollBack();
            co_return ExportOutcome{true, std::nullopt};
        }
    }

    const auto committed = co_await session.execute(QStringLiteral("COMMIT"));
    if (!committed) {
        co_await rollBack();
        co_return failure(WorkspaceModel::describe(committed.error()));
    }
    out->writer->end();
    out->flush();
    if (const auto error = out->file.commit())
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
