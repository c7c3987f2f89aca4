#include "app/browse/CSVImportModel.h"

#include "app/browse/DataBrowseModel.h"
#include "app/browse/ImportFile.h"
#include "app/workspace/WorkspaceModel.h"
#include "core/AwaitFuture.h"
#include "data/browse/InsertBuilder.h"
#include "data/browse/MutationSQL.h"
#include "postgres/PostgresSession.h"

#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

#include <qcoro/qcorofuture.h>

namespace vorn {

namespace {

// How much of a row's text a preview line reads: more than a line of the widest screen shows,
// however long the row.
constexpr qsizetype previewCharacters = 1000;
// How much of a refused value a report quotes, as COPY quotes it.
constexpr qsizetype quotedValueLength = 100;
// The reports of a file's runs that are kept.
constexpr qsizetype keptReports = 10;

// A value on one line: each line break (LF, CR LF, CR) becomes a visible mark.
QString onOneLine(QString text) {
    static const QString mark = QStringLiteral("\u21B5");
    text.replace(QStringLiteral("\r\n"), mark);
    text.replace(u'\n', mark);
    text.replace(u'\r', mark);
    return text;
}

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
        // A line of more fields than a table could take is rather read with the wrong
        // delimiter; its names are not all kept, so it cannot be mapped as it stands.
        if (reader.firstRecordFields() > CSVReader::headerFieldLimit)
            return ParsedFile{
                std::nullopt,
                header,
                QStringLiteral("The first line has %1 fields, more than the %2 an import reads "
                               "(a table has at most 1600 columns). Check the delimiter, or "
                               "choose another file.")
                    .arg(reader.firstRecordFields())
                    .arg(CSVReader::headerFieldLimit),
                {}};
        // Read here, once: a row can be the whole file, too long to read again on every redraw.
        QStringList preview = CSVImportModel::previewLines(reader);
        return ParsedFile{std::move(reader), header, {}, std::move(preview)};
    } catch (const std::bad_alloc&) {
        return ParsedFile{
            std::nullopt, false, QStringLiteral("The file is too large to read into memory."), {}};
    }
}

// How many of a row's fields the mapped columns read: those after the last one mapped are not
// kept when the row is read.
qsizetype mappedFields(const QList<MappedColumn>& columns) {
    qsizetype fields = 0;
    for (const MappedColumn& column : columns)
        fields = std::max<qsizetype>(fields, column.csvIndex + 1);
    return fields;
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

// The body's error once it has looked for a refused value: nothing of the look is kept.
DatabaseError lookedAtValues() {
    PGServerError error;
    error.severity = QStringLiteral("ERROR");
    error.sqlState = QStringLiteral("VORNC");
    error.message = QStringLiteral("The values were looked at.");
    return DatabaseError(std::move(error));
}

// Whether the table has constraints that can be deferred to COMMIT: inside the user's
// transaction they are checked when the user commits, not when the import ends.
const QString deferrableChecksSQL =
    QStringLiteral("SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_constraint c "
                   "JOIN pg_catalog.pg_class r ON r.oid = c.conrelid "
                   "JOIN pg_catalog.pg_namespace n ON n.oid = r.relnamespace "
                   "WHERE n.nspname = $1 AND r.relname = $2 AND c.condeferrable)");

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
        if (unit.insideTransaction()) {
            auto deferrable = unit.execute(deferrableChecksSQL, {schema, table});
            if (!deferrable)
                return deferrable.error();
            progress->deferrableChecks = !deferrable->rows.isEmpty() &&
                                         !deferrable->rows[0].values.isEmpty() &&
                                         deferrable->rows[0].values[0] == PGValue::boolean(true);
        }
        std::optional<DatabaseError> refused; // a row that cannot be sent
        QList<InsertBuilder::Column> targets;
        for (const MappedColumn& column : columns)
            targets.append({column.name, column.typeName});
        InsertBuilder inserts(schema, table, targets);
        const qsizetype fieldsUsed = mappedFields(columns);
        const auto next =
            [&](qint64 i) -> std::optional<PostgresSession::ExclusiveUnit::Statement> {
            if (i >= rows.size() || progress->stopRequested())
                return std::nullopt;
            const CSVRow row = rows.at(i, fieldsUsed);
            QList<std::optional<QString>> values;
            values.reserve(columns.size());
            for (const MappedColumn& column : columns) {
                const bool present = column.csvIndex < row.size() && row[column.csvIndex];
                if (present && row[column.csvIndex]->contains(QChar(0))) {
                    refused = nulRefusal(i + 1, column);
                    progress->refusedColumn = int(values.size());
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
        // Where the failing row is in the file, read here, off the GUI thread.
        if (!progress->stopRequested() && progress->inserted < rows.size())
            progress->failedLines = rows.lines(progress->inserted);
        if (progress->stopRequested() && outcome)
            return stoppedByUser();
        if (!outcome)
            return outcome.error();
        if (refused)
            return *refused;
        return stoppedByUser();
    };
}

// A mapped column of a row and the value it refused.
struct RefusedValue {
    int column = 0; // in the mapped columns
    std::optional<QString> value;
};

// Whether the look at a value met the error that failed the import: the same SQLSTATE in the
// same words (two values can fail with one SQLSTATE for different reasons).
bool isTheRefusal(const DatabaseError& error, const PGServerError& refusal) {
    const PGServerError* server = error.serverError();
    return server && server->sqlState == refusal.sqlState && server->message == refusal.message;
}

// Stores the values of row `index` one at a time, in the mapped columns' order, into a
// temporary table of the same column types, and notes the first one the server refuses with the
// error that failed the import: the INSERT's error does not say which value it was (as COPY's
// does). A value that fails otherwise is passed over, its savepoint rolled back: the row's other
// columns, empty here, can fail on their own (a domain that allows no NULL). The unit always
// ends rolled back, so nothing of the look is kept.
PostgresSession::ExclusiveBody
refusedValueLook(QList<MappedColumn> columns, CSVRows rows, qint64 index, PGServerError refusal,
                 std::shared_ptr<std::optional<RefusedValue>> found) {
    return [=](PostgresSession::ExclusiveUnit& unit) -> SessionResult<Done> {
        const CSVRow row = rows.at(index, mappedFields(columns));
        QStringList definitions;
        for (qsizetype i = 0; i < columns.size(); ++i)
            definitions << QStringLiteral("c%1 %2").arg(i + 1).arg(columns[i].typeName);
        auto created = unit.execute(QStringLiteral("CREATE TEMPORARY TABLE vorn_import_look (") +
                                    definitions.join(QStringLiteral(", ")) + u')');
        if (!created)
            return created.error();
        for (qsizetype i = 0; i < columns.size(); ++i) {
            const MappedColumn& column = columns[i];
            if (column.csvIndex >= row.size() || !row[column.csvIndex])
                continue; // NULL is written as NULL, not sent
            auto marked = unit.execute(QStringLiteral("SAVEPOINT vorn_import_value"));
            if (!marked)
                return marked.error();
            const QString sql =
                QStringLiteral("INSERT INTO pg_temp.vorn_import_look (c%1) VALUES ($1::%2)")
                    .arg(i + 1)
                    .arg(MutationSQL::castType(column.typeName));
            auto stored = unit.execute(sql, {row[column.csvIndex]});
            if (stored)
                continue;
            if (isTheRefusal(stored.error(), refusal)) {
                *found = RefusedValue{int(i), row[column.csvIndex]};
                return lookedAtValues();
            }
            auto undone = unit.execute(QStringLiteral("ROLLBACK TO SAVEPOINT vorn_import_value"));
            if (!undone)
                return undone.error();
        }
        return lookedAtValues();
    };
}

// "line 5", or "lines 5–6" for a row with a quoted line end; empty when unknown.
QString linesText(const CSVRows::Lines& lines) {
    if (lines.first <= 0)
        return {};
    if (lines.last <= lines.first)
        return QStringLiteral("line %1").arg(lines.first);
    return QStringLiteral("lines %1–%2").arg(lines.first).arg(lines.last);
}

// A value as a report quotes it: on one line, its first characters.
QString quotedValue(const QString& value) {
    qsizetype length = std::min(value.size(), quotedValueLength);
    if (length < value.size() && value[length].isLowSurrogate())
        --length; // a character is not cut in two
    QString shown = onOneLine(value.left(length));
    if (length < value.size())
        shown += QStringLiteral("…");
    return u'"' + shown + u'"';
}

// Where a run failed, in COPY's words: "row 3, line 5, column id: "x"".
QString failurePlace(qint64 row, const CSVRows::Lines& lines,
                     const std::optional<RefusedValue>& refused,
                     const QList<MappedColumn>& columns) {
    QString place = QStringLiteral("row %1").arg(row);
    const QString inFile = linesText(lines);
    if (!inFile.isEmpty())
        place += QStringLiteral(", ") + inFile;
    if (refused && refused->column < columns.size()) {
        place += QStringLiteral(", column ") + columns[refused->column].name;
        if (refused->value)
            place += QStringLiteral(": ") + quotedValue(*refused->value);
    }
    return place;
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
    PostgresSession::ExclusiveBody body = importBody(schema, table, columns, rows, progress);
    auto outcome = co_await session->runExclusive(std::move(body));
    if (outcome) {
        // What the server stored: a trigger that swallows a row keeps it out of the count.
        QString text = QStringLiteral("Imported %1 rows.").arg(progress->affectedRows.load());
        if (progress->stopCameTooLate())
            text += QStringLiteral(" Stop came too late: every row had been stored and COMMIT "
                                   "was on its way.");
        // RELEASE SAVEPOINT checks no deferred constraint: the user's COMMIT does.
        if (progress->insideTransaction && progress->deferrableChecks)
            text += QStringLiteral("\nThe rows are in your open transaction: the table's "
                                   "deferred constraints are checked when you commit it.");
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
            Outcome::unknown,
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
    const qint64 row = progress->inserted.load() + 1;
    std::optional<RefusedValue> refused;
    if (progress->refusedColumn >= 0) {
        refused = RefusedValue{progress->refusedColumn, std::nullopt};
    } else if (connected && error.sqlState().startsWith(QLatin1String("22")) &&
               row <= rows.size()) {
        // A value the column's type does not take: COPY names it, so the report does too.
        auto found = std::make_shared<std::optional<RefusedValue>>();
        PostgresSession::ExclusiveBody look =
            refusedValueLook(columns, rows, row - 1, *error.serverError(), found);
        (void)co_await session->runExclusive(std::move(look));
        refused = *found;
    }
    QString what = nested ? savepointNote(connected) : QStringLiteral("transaction rolled back.");
    co_return ImportReport{Outcome::failed,
                           QStringLiteral("Import failed at ") +
                               failurePlace(row, progress->failedLines, refused, columns) +
                               QStringLiteral("; ") + what + QStringLiteral("\n") + description};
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
    ++fileGeneration_;
    // The reports were about another file. A run still going reports when it ends.
    reports_.clear();
    runs_ = 0;
    importedFile_ = false;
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
    // The guess is applied as read: parsing again with it would give the same reader. The
    // reports stay: they are about this file's runs.
    hasHeader_ = parsed.headerUsed;
    reader_ = std::move(parsed.reader);
    preview_ = std::move(parsed.preview);
    rebuildMapping();
    emit readerChanged();
    emit changed();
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
        // Only what a line can show: a row can be the whole file.
        const CSVRows::Head head = reader.rows().head(r, previewCharacters);
        QStringList values;
        for (const std::optional<QString>& value : head.values)
            values << (value ? onOneLine(*value) : QStringLiteral("∅"));
        QString line = values.join(QStringLiteral(" | "));
        if (head.cut)
            line += QStringLiteral("…");
        lines << line;
    }
    return lines;
}

std::optional<QString> CSVImportModel::report() const {
    if (reports_.isEmpty())
        return std::nullopt;
    return reports_.last().report.text;
}

std::optional<ImportReport::Outcome> CSVImportModel::reportOutcome() const {
    if (reports_.isEmpty())
        return std::nullopt;
    return reports_.last().report.outcome;
}

void CSVImportModel::runImport() {
    if (!reader_ || !browse_ || !browse_->workspace() || isImporting_)
        return;
    const QList<MappedColumn> columns = mappedColumns();
    if (columns.isEmpty())
        return;
    isImporting_ = true;
    progressText_.clear();
    progress_ = std::make_shared<ImportProgress>();
    progressTotal_ = reader_->rows().size();
    progressTimer_->start();
    emit changed();
    // The workspace owns the run: closing the sheet does not stop it.
    browse_->workspace()->keepTask(run(columns, reader_->rows(), fileGeneration_));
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

QCoro::Task<void> CSVImportModel::run(QList<MappedColumn> columns, CSVRows rows,
                                      quint64 fileGeneration) {
    QPointer<CSVImportModel> self(this);
    QPointer<DataBrowseModel> browse = browse_;
    QPointer<WorkspaceModel> workspace = browse ? browse->workspace() : nullptr;
    const std::shared_ptr<ImportProgress> progress = progress_;
    const RelationInfo relation = browse ? browse->relation() : RelationInfo{};
    // Closing the workspace would roll the import back: a quit, a disconnect or a database
    // switch asks first, also once the sheet has closed.
    std::shared_ptr<const QString> running;
    if (workspace)
        running = workspace->noteRunningWork(QStringLiteral("the import into ") + relation.name);
    ImportReport report = co_await runCSVImport(workspace, relation.schema, relation.name,
                                                std::move(columns), std::move(rows), progress);
    running.reset();
    if (report.outcome == ImportReport::Outcome::imported && browse)
        co_await browse->loadFirstPage();
    if (workspace && workspace->session())
        co_await workspace->refreshTransactionState();
    if (!self)
        co_return;
    progressTimer_->stop();
    isImporting_ = false;
    const bool stored = report.outcome == ImportReport::Outcome::imported ||
                        report.outcome == ImportReport::Outcome::unknown;
    if (stored && fileGeneration == fileGeneration_)
        importedFile_ = true;
    reports_.append(RunReport{++runs_, std::move(report)});
    while (reports_.size() > keptReports)
        reports_.removeFirst();
    emit changed();
}

} // namespace vorn
