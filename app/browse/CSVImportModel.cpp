#include "app/browse/CSVImportModel.h"

#include "app/browse/DataBrowseModel.h"
#include "app/browse/ImportFile.h"
#include "app/workspace/WorkspaceModel.h"
#include "core/AwaitFuture.h"
#include "data/browse/InsertBuilder.h"
#include "postgres/PostgresSession.h"

#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

#include <qcoro/qcorofuture.h>

namespace vorn {

namespace {

// The fields of a row a preview line shows, and how much of each.
constexpr qsizetype previewFields = 500;
constexpr qsizetype previewFieldLength = 200;

// A parse's outcome: a reader and its preview lines, or the sentence that says why there is
// none.
struct ParsedFile {
    std::optional<CSVReader> reader;
    bool headerUsed = false;
    QString problem;
    QStringList preview;
};

CSVText::Encoding textEncoding(ImportEncoding encoding) {
    switch (encoding) {
    case ImportEncoding::latin1:
        return CSVText::Encoding::latin1;
    case ImportEncoding::utf16:
        return CSVText::Encoding::utf16;
    case ImportEncoding::utf8:
        break;
    }
    return CSVText::Encoding::utf8;
}

ParsedFile parseFile(const QString& path, ImportEncoding encoding, const QString& delimiter,
                     bool hasHeader, bool sniffHeader, const QString& nullToken) {
    try {
        const ImportFile file = ImportFile::read(path, textEncoding(encoding));
        if (!file.text)
            return ParsedFile{std::nullopt, false, file.problem, {}};
        const CSVText& text = *file.text;
        const bool header = sniffHeader ? CSVReader::looksLikeHeader(text, delimiter) : hasHeader;
        CSVReader reader(text, CSVReader::Options{delimiter, header, nullToken});
        // Read leniently, a stray quote would swallow the rest of the file into one value.
        if (const auto line = reader.unclosedQuoteLine())
            return ParsedFile{
                std::nullopt,
                header,
                QStringLiteral("The quote opened on line %1 is never closed, so the rest of the "
                               "file would be read as one value. Close the quote on line %1 in "
                               "the file, then choose the file again.")
                    .arg(*line),
                {}};
        // Read here, once: a row can be the whole file, too long to read again on every redraw.
        QStringList preview = CSVImportModel::previewLines(reader);
        return ParsedFile{std::move(reader), header, {}, std::move(preview)};
    } catch (const std::bad_alloc&) {
        return ParsedFile{
            std::nullopt, false, QStringLiteral("The file is too large to read into memory."), {}};
    }
}

// A NUL character cannot be stored in PostgreSQL text, and libpq would cut the value at it.
DatabaseError nulRefusal(qsizetype row, const MappedColumn& column) {
    PGServerError error;
    error.severity = QStringLiteral("ERROR");
    error.sqlState = QStringLiteral("22021");
    error.message = QStringLiteral("Row %1, column %2 (field %3 of the file) holds a NUL "
                                   "character, which PostgreSQL text cannot store.")
                        .arg(row)
                        .arg(column.name)
                        .arg(column.csvIndex + 1);
    return DatabaseError(std::move(error));
}

// The body's error when Stop came first; the report says so in its own words.
DatabaseError stoppedByUser() {
    PGServerError error;
    error.severity = QStringLiteral("ERROR");
    error.sqlState = QStringLiteral("57014");
    error.message = QStringLiteral("The import was stopped.");
    return DatabaseError(std::move(error));
}

// The rows as INSERTs, on the session's thread inside the exclusive unit. They go out through the
// pipeline, so Stop and a refused row end the sending at most one window after the row the
// report names; what was sent past it did not take effect and is rolled back with the rest.
PostgresSession::ExclusiveBody importBody(QString schema, QString table,
                                          QList<MappedColumn> columns, CSVRows rows,
                                          std::shared_ptr<ImportProgress> progress) {
    return [=](PostgresSession::ExclusiveUnit& unit) -> SessionResult<Done> {
        progress->insideTransaction = unit.insideTransaction();
        progress->bodyStarted = true;
        std::optional<DatabaseError> refused; // a row that cannot be sent
        QList<InsertBuilder::Column> targets;
        for (const MappedColumn& column : columns)
            targets.append({column.name, column.typeName});
        InsertBuilder inserts(schema, table, targets);
        const auto next =
            [&](qint64 i) -> std::optional<PostgresSession::ExclusiveUnit::Statement> {
            if (i >= rows.size() || progress->stopRequested())
                return std::nullopt;
            const CSVRow row = rows[i];
            QList<std::optional<QString>> values;
            values.reserve(columns.size());
            for (const MappedColumn& column : columns) {
                const bool present = column.csvIndex < row.size() && row[column.csvIndex];
                if (present && row[column.csvIndex]->contains(QChar(0))) {
                    refused = nulRefusal(i + 1, column);
                    return std::nullopt;
                }
                values.append(present ? row[column.csvIndex] : std::nullopt);
            }
            MutationStatement statement = inserts.statement(values);
            return PostgresSession::ExclusiveUnit::Statement{std::move(statement.sql),
                                                             std::move(statement.parameters)};
        };
        const auto done = [&](qint64 i, std::optional<qint64> affected) {
            progress->affectedRows += affected.value_or(0);
            progress->inserted = i + 1;
        };
        auto outcome = unit.executePipelined(next, done);
        // A Stop that came before this point rolls back whatever the server did with the rows:
        // the cancel may have hit nothing (every row in flight answered), or a row it cut short.
        if (outcome && !refused && progress->inserted == rows.size() && progress->claimCommit()) {
            progress->bodyFinished = true;
            return Done{};
        }
        if (progress->stopRequested() && outcome)
            return stoppedByUser();
        if (!outcome)
            return outcome.error();
        if (refused)
            return *refused;
        return stoppedByUser();
    };
}

// What became of the user's transaction, for a run under its savepoint that failed.
QString savepointNote(bool connected) {
    return connected ? QStringLiteral("the import's savepoint was rolled back; your transaction "
                                      "is still open.")
                     : QStringLiteral("the connection was lost, so the server rolls back your "
                                      "whole transaction.");
}

} // namespace

bool ImportProgress::requestStop() {
    Phase expected = Phase::running;
    if (phase_.compare_exchange_strong(expected, Phase::stopped) || expected == Phase::stopped)
        return true;
    stopTooLate_ = true;
    return false;
}

bool ImportProgress::claimCommit() {
    Phase expected = Phase::running;
    return phase_.compare_exchange_strong(expected, Phase::committing);
}

QCoro::Task<ImportReport> runCSVImport(QPointer<WorkspaceModel> workspace, QString schema,
                                       QString table, QList<MappedColumn> columns, CSVRows rows,
                                       std::shared_ptr<ImportProgress> progress) {
    using Outcome = ImportReport::Outcome;
    if (!workspace)
        co_return ImportReport{};
    const std::shared_ptr<PostgresSession> session = workspace->session();
    if (!session)
        co_return ImportReport{Outcome::failed, QStringLiteral("Could not begin transaction: ") +
                                                    WorkspaceModel::describe(DatabaseError(
                                                        SessionError::notConnected()))};
    auto outcome = co_await session->runExclusive(importBody(
        std::move(schema), std::move(table), std::move(columns), std::move(rows), progress));
    if (outcome) {
        // What the server stored: a trigger that swallows a row keeps it out of the count.
        QString text = QStringLiteral("Imported %1 rows.").arg(progress->affectedRows.load());
        if (progress->stopCameTooLate())
            text += QStringLiteral(" Stop came too late: every row had been stored and COMMIT "
                                   "was on its way.");
        co_return ImportReport{Outcome::imported, text};
    }
    const DatabaseError& error = outcome.error();
    const QString description = WorkspaceModel::describe(error);
    // A link given up (also by Stop, on a server that does not answer) ended the transaction.
    const bool connected = session->status().isConnected() &&
                           !error.isSessionError(SessionError::Kind::transportFailure);
    const bool nested = progress->insideTransaction;
    if (progress->stopRequested()) {
        QString text = QStringLiteral("Import stopped; nothing was imported.");
        if (!connected)
            text +=
                QStringLiteral("\nThe server did not answer Stop, so the connection was closed; "
                               "the server rolls the import back.");
        else if (nested)
            text += QStringLiteral("\nThe import's savepoint was rolled back; your transaction is "
                                   "still open.");
        co_return ImportReport{Outcome::stopped, text};
    }
    if (!progress->bodyStarted)
        co_return ImportReport{Outcome::failed,
                               QStringLiteral("Could not begin transaction: ") + description};
    if (error.sqlState() == commitOutcomeUnknownSQLState)
        // A retry could store every row twice.
        co_return ImportReport{
            Outcome::failed,
            QStringLiteral("Import outcome unknown: every row was sent, but the answer to COMMIT "
                           "was lost. Look at the table before importing again.\n") +
                description};
    if (progress->bodyFinished)
        // Every row was in: what failed was ending the unit (a deferred constraint, for one).
        co_return ImportReport{
            Outcome::failed,
            (nested ? QStringLiteral("Import failed when its savepoint was released; ") +
                          savepointNote(connected)
                    : QStringLiteral("Import failed at COMMIT; every row was rolled back.")) +
                QStringLiteral("\n") + description};
    co_return ImportReport{
        Outcome::failed,
        QStringLiteral("Import failed at row %1; ").arg(progress->inserted.load() + 1) +
            (nested ? savepointNote(connected) : QStringLiteral("transaction rolled back.")) +
            QStringLiteral("\n") + description};
}
CSVImportModel::CSVImportModel(DataBrowseModel& browse, QObject* parent)
    : QObject(parent), browse_(&browse), progressTimer_(new QTimer(this)) {
    // The run counts rows on the session's thread; the line follows it every hundredth row.
    progressTimer_->setInterval(100);
    connect(progressTimer_, &QTimer::timeout, this, &CSVImportModel::followProgress);
}

CSVImportModel::~CSVImportModel() = default;

QList<ColumnInfo> CSVImportModel::importableColumns() const {
    QList<ColumnInfo> columns;
    if (!browse_)
        return columns;
    for (const ColumnInfo& column : browse_->columns())
        if (!column.isGenerated)
            columns.append(column);
    return columns;
}

QString CSVImportModel::tableName() const {
    return browse_ ? browse_->relation().name : QString();
}

void CSVImportModel::openFile(const QString& path) {
    file_ = path;
    // The last run's report was about another file. A run still going reports when it ends.
    report_.reset();
    reload(true);
}

void CSVImportModel::setDelimiter(const QString& delimiter) {
    if (delimiter == delimiter_)
        return;
    delimiter_ = delimiter;
    reload(false);
}

void CSVImportModel::setEncoding(ImportEncoding encoding) {
    if (encoding == encoding_)
        return;
    encoding_ = encoding;
    reload(false);
}

void CSVImportModel::setHasHeader(bool hasHeader) {
    if (hasHeader == hasHeader_)
        return;
    hasHeader_ = hasHeader;
    reload(false);
}

void CSVImportModel::setNullToken(const QString& token) {
    if (token == nullToken_)
        return;
    nullToken_ = token;
    reload(false);
}

void CSVImportModel::reload(bool sniffHeader) {
    const quint64 generation = ++parseGeneration_; // a newer parse makes older results stale
    if (!file_) {
        appliedGeneration_ = generation;
        reader_.reset();
        preview_.clear();
        fileProblem_.reset();
        emit readerChanged();
        emit changed();
        return;
    }
    parses_.start(
        parse(generation, *file_, encoding_, delimiter_, hasHeader_, sniffHeader, nullToken_));
    emit changed();
}

QCoro::Task<void> CSVImportModel::parse(quint64 generation, QString path, ImportEncoding encoding,
                                        QString delimiter, bool hasHeader, bool sniffHeader,
                                        QString nullToken) {
    QPointer<CSVImportModel> self(this);
    ParsedFile parsed = co_await awaitFuture(
        QtConcurrent::run(parseFile, path, encoding, delimiter, hasHeader, sniffHeader, nullToken));
    if (!self || generation != parseGeneration_)
        co_return; // gone, or a newer parse started meanwhile
    appliedGeneration_ = generation;
    if (!parsed.reader) {
        const bool hadReader = reader_.has_value();
        reader_.reset();
        preview_.clear();
        mapping_.clear();
        fileProblem_ = parsed.problem;
        if (hadReader)
            emit readerChanged();
        emit changed();
        co_return;
    }
    fileProblem_.reset();
    const bool headerChanged = parsed.headerUsed != hasHeader_;
    hasHeader_ = parsed.headerUsed;
    reader_ = std::move(parsed.reader);
    preview_ = std::move(parsed.preview);
    rebuildMapping();
    report_.reset();
    emit readerChanged();
    emit changed();
    if (headerChanged)
        reload(false); // the guess counts as a change of the toggle
}

void CSVImportModel::rebuildMapping() {
    mapping_.clear();
    if (!reader_)
        return;
    const QStringList& header = reader_->header();
    for (const ColumnInfo& column : importableColumns()) {
        std::optional<int> found;
        for (qsizetype i = 0; i < header.size(); ++i) {
            if (header[i].compare(column.name, Qt::CaseInsensitive) == 0) {
                found = int(i);
                break;
            }
        }
        mapping_.insert(column.name, found);
    }
}

void CSVImportModel::setMapping(const QString& column, std::optional<int> csvIndex) {
    const auto at = mapping_.constFind(column);
    if (at != mapping_.cend() && *at == csvIndex)
        return;
    mapping_.insert(column, csvIndex);
    emit changed();
}

QList<MappedColumn> CSVImportModel::mappedColumns() const {
    QList<MappedColumn> mapped;
    for (const ColumnInfo& column : importableColumns()) {
        const std::optional<int> index = mapping_.value(column.name);
        if (index)
            mapped.append(MappedColumn{column.name, column.typeName, *index});
    }
    return mapped;
}

bool CSVImportModel::canImport() const {
    return reader_.has_value() && !isImporting_ && !mappedColumns().isEmpty();
}

QStringList CSVImportModel::previewLines(const CSVReader& reader) {
    QStringList lines;
    for (qsizetype r = 0; r < std::min<qsizetype>(3, reader.rows().size()); ++r) {
        QStringList values;
        // Only what a line can show: a very wide row would cost its whole width to lay out.
        const CSVRow row = reader.rows()[r];
        for (qsizetype i = 0; i < std::min<qsizetype>(row.size(), previewFields); ++i)
            values << (row[i] ? row[i]->left(previewFieldLength) : QStringLiteral("∅"));
        lines << values.join(QStringLiteral(" | "));
    }
    return lines;
}

std::optional<QString> CSVImportModel::report() const {
    if (!report_)
        return std::nullopt;
    return report_->text;
}

std::optional<ImportReport::Outcome> CSVImportModel::reportOutcome() const {
    if (!report_)
        return std::nullopt;
    return report_->outcome;
}

void CSVImportModel::runImport() {
    if (!reader_ || !browse_ || !browse_->workspace() || isImporting_)
        return;
    const QList<MappedColumn> columns = mappedColumns();
    if (columns.isEmpty())
        return;
    isImporting_ = true;
    report_.reset();
    progressText_.clear();
    progress_ = std::make_shared<ImportProgress>();
    progressTotal_ = reader_->rows().size();
    progressTimer_->start();
    emit changed();
    // The workspace owns the run: closing the sheet does not stop it.
    browse_->workspace()->keepTask(run(columns, reader_->rows()));
}

bool CSVImportModel::stop() {
    if (!progress_ || !isImporting_ || !progress_->requestStop())
        return false;
    // A row waiting on a lock (or a slow trigger) would hold Stop until it ends: cancel it. A
    // server that cannot even take the cancel has its connection closed after a grace period.
    if (progress_->bodyStarted && browse_ && browse_->workspace())
        browse_->workspace()->cancelActiveQuery();
    return true;
}

void CSVImportModel::followProgress() {
    if (!progress_)
        return;
    const qint64 done = progress_->inserted.load() / 100 * 100;
    if (done <= 0)
        return;
    const QString text = QStringLiteral("%1/%2 rows…").arg(done).arg(progressTotal_);
    if (text != progressText_) {
        progressText_ = text;
        emit changed();
    }
}

QCoro::Task<void> CSVImportModel::run(QList<MappedColumn> columns, CSVRows rows) {
    QPointer<CSVImportModel> self(this);
    QPointer<DataBrowseModel> browse = browse_;
    QPointer<WorkspaceModel> workspace = browse ? browse->workspace() : nullptr;
    const std::shared_ptr<ImportProgress> progress = progress_;
    const RelationInfo relation = browse ? browse->relation() : RelationInfo{};
    ImportReport report = co_await runCSVImport(workspace, relation.schema, relation.name,
                                                std::move(columns), std::move(rows), progress);
    if (report.outcome == ImportReport::Outcome::imported && browse)
        co_await browse->loadFirstPage();
    if (workspace && workspace->session())
        co_await workspace->refreshTransactionState();
    if (!self)
        co_return;
    progressTimer_->stop();
    isImporting_ = false;
    report_ = std::move(report);
    emit changed();
}

} // namespace vorn
