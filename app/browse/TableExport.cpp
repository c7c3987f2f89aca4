#include "app/browse/TableExport.h"

#include "app/browse/DataBrowseModel.h"
#include "app/workspace/WorkspaceModel.h"
#include "core/AwaitFuture.h"
#include "core/SQLIdentifier.h"
#include "data/browse/BrowseSQL.h"
#include "postgres/CopyTextRow.h"
#include "postgres/PGValueDecoder.h"
#include "postgres/PostgresSession.h"
#include "security/AtomicFile.h"
#include "ssh/SSHTunnel.h"

#include <QCoreApplication>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace vorn {

namespace {

// Rows between two progress reports.
constexpr qint64 batchSize = 5000;
// Bytes gathered before they go to the file in one write.
constexpr qsizetype flushSize = 256 * 1024;

ExportOutcome failure(QString text) {
    return ExportOutcome{false, std::move(text)};
}

// The file side of a streamed export. The server's COPY rows are written on the session's
// thread as they arrive; the file is finished on a worker thread once the copy is done, so only
// one thread touches it at a time.
struct ExportFile {
    ExportFile(const QString& path, PGTypeMap typeMap, QList<quint32> types, bool asText)
        : file(path), decoder(std::move(typeMap)), types(std::move(types)), asText(asText) {
        buffer.reserve(flushSize + 64 * 1024);
        for (const quint32 type : this->types)
            readBack << (!asText || !writtenAsSent(decoder.typeMap().kind(type)));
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

    // The copy reads every column as text, under its own name and in order: values of the
    // other kinds are read back by their columns' types, as the Data screen reads its page, so
    // both give the same file. False when the row cannot be read or the file failed.
    bool writeRow(QByteArrayView line) {
        if (!row.read(line) || row.size() != types.size()) {
            unreadable = true;
            return false;
        }
        if (asText) {
            for (qsizetype i = 0; i < types.size(); ++i) {
                if (i > 0)
                    writer->appendSeparator(buffer);
                const std::optional<QByteArrayView> field = row.field(i);
                if (!field)
                    writer->appendField(PGValue::null(), buffer);
                else if (readBack[i])
                    writer->appendField(decoder.decodeText(QString::fromUtf8(*field), types[i]),
                                        buffer);
                else
                    writer->appendTextField(*field, buffer);
            }
            writer->appendLineEnd(buffer);
        } else {
            ResultRow values;
            values.values.reserve(types.size());
            for (qsizetype i = 0; i < types.size(); ++i) {
                const std::optional<QByteArrayView> field = row.field(i);
                values.values.append(field ? decoder.decodeText(QString::fromUtf8(*field), types[i])
                                           : PGValue::null());
            }
            writer->appendRow(values, buffer);
        }
        ++written;
        return buffer.size() < flushSize || flush();
    }
    bool flush() {
        if (!buffer.isEmpty())
            file.write(buffer);
        buffer.resize(0); // keeps its capacity
        return !file.error();
    }
    // Ends the text and replaces the target with it.
    std::optional<QString> finish() {
        writer->end();
        flush();
        if (const auto error = file.commit())
            return error->userDescription();
        return std::nullopt;
    }

    AtomicFileWriter file;
    PGValueDecoder decoder;
    QList<quint32> types;
    bool asText;
    QList<bool> readBack; // per column: read back by its type
    CopyTextRow row;
    QByteArray buffer;
    std::optional<ExportWriter> writer;
    qint64 written = 0;
    bool cancelled = false;
    bool unreadable = false;
};

// The body's error for a copy this side stopped; the export says why in its own words.
DatabaseError stoppedHere() {
    PGServerError error;
    error.severity = QStringLiteral("ERROR");
    error.sqlState = QStringLiteral("57014");
    error.message = QStringLiteral("The export stopped before the end of the table.");
    return DatabaseError(std::move(error));
}

ExportWriter::Sink bufferSink(QByteArray& buffer) {
    return [&buffer](const QString& chunk) { buffer.append(chunk.toUtf8()); };
}

// Not in the coroutine, so the lambda captures none of its locals.
QFuture<std::optional<QString>> finishElsewhere(std::shared_ptr<ExportFile> file) {
    return QtConcurrent::run([file = std::move(file)] { return file->finish(); });
}

// The copy, as one exclusive unit on the session's thread: one REPEATABLE READ snapshot, the
// server streaming every row while the last ones are escaped and written. Progress goes to the
// GUI thread every batch.
PostgresSession::ExclusiveBody copyBody(std::shared_ptr<ExportFile> out, QString sql,
                                        std::shared_ptr<ExportProgress> progress) {
    return [out = std::move(out), sql = std::move(sql), progress = std::move(progress)](
               PostgresSession::ExclusiveUnit& unit) -> SessionResult<Done> {
        auto isolated =
            unit.execute(QStringLiteral("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ"));
        if (!isolated)
            return isolated.error();
        auto copied = unit.copyOut(sql, [&](QByteArrayView line) {
            if (progress->cancelRequested) {
                out->cancelled = true;
                return false;
            }
            if (!out->writeRow(line))
                return false;
            if (out->written % batchSize == 0) {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [progress, written = out->written] {
                        if (progress->onBatch)
                            progress->onBatch(written);
                    },
                    Qt::QueuedConnection);
            }
            return true;
        });
        if (!copied)
            return copied.error();
        // A copy stopped here (Cancel, a failed write, a row that cannot be read) was cancelled
        // on the server, which leaves the transaction failed: it is rolled back, not committed.
        if (out->cancelled || out->unreadable || out->file.error())
            return stoppedHere();
        return Done{};
    };
}

// Streams the table into the file through `session`, which the caller owns.
QCoro::Task<ExportOutcome> streamCopy(PostgresSession& session, QString schema, QString table,
                                      QList<ColumnInfo> columns, QString path, ExportFormat format,
                                      ExportOptions options, QString tableName, PGTypeMap typeMap,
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
    out->writer.emplace(format, std::move(typed), options, tableName, bufferSink(out->buffer));
    out->writer->begin();
    if (progress->cancelRequested)
        co_return ExportOutcome{true, std::nullopt};

    const auto copied = co_await session.runExclusive(
        copyBody(out, BrowseSQL::copyExport(schema, table, columns), progress));
    // Why the copy stopped on this side comes first: what the server said of the transaction
    // after it was cut short is no news to the user.
    if (out->cancelled)
        co_return ExportOutcome{true, std::nullopt};
    if (const auto error = out->file.error())
        co_return failure(error->userDescription());
    if (out->unreadable)
        co_return failure(QStringLiteral("The server's rows could not be read."));
    if (!copied)
        co_return failure(WorkspaceModel::describe(copied.error()));
    // The last rows short of a batch.
    if (progress->onBatch && (out->written % batchSize != 0 || out->written == 0))
        progress->onBatch(out->written);
    if (const auto error = co_await awaitFuture(finishElsewhere(out)))
        co_return failure(*error);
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
    const ExportOutcome outcome = co_await streamCopy(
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
