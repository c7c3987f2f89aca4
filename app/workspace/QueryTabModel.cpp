/*
 * Backs one query tab: it keeps the editor text and selection, splits them into statements with
 * StatementSplitter, and runs them or an EXPLAIN on the workspace's PostgresSession in coroutines
 * handed to tasks_. run and explainCurrent reset the shared run state (results, messages, error
 * marks, explain fields), and the task settles it and emits runStateChanged; runFinished follows
 * only after the transaction state is refreshed and the history entry is handed off. On the file
 * side, bindFile and write set the FileBufferState baseline and restart the FileWatcher, whose
 * callbacks go through fileChangedOnDisk. From there a change is marked clean, reloaded, or kept
 * as conflict text for reloadFromDisk or keepMine. Every coroutine checks a QPointer to itself
 * after each co_await, because the tab can be deleted while it waits.
 */
#include "app/workspace/QueryTabModel.h"

#include "app/workspace/AppModel.h"
#include "app/workspace/FileWatcher.h"
#include "app/workspace/WorkspaceModel.h"
#include "core/AwaitFuture.h"
#include "core/QueryHistoryEntry.h"
#include "data/sql/ExplainSQL.h"
#include "postgres/Introspector.h"
#include "postgres/PostgresSession.h"
#include "security/AtomicFile.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTextBoundaryFinder>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <charconv>

namespace vorn {

namespace QueryRunText {

namespace {
// Formats with std::to_chars into a 24-byte buffer, which holds the longest qint64 (20 characters
// with the sign); ptr marks one past the last digit written.
QString decimal(qint64 n) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, n).ptr;
    return QString::fromLatin1(buffer, int(end - buffer));
}
} // namespace

// Example: command "UPDATE", affectedRows 1, duration 0.012 s gives "UPDATE — 1 row · 12 ms"; an
// empty command reads "OK", and without affectedRows the count part is left out.
QString summaryLine(const QueryResult& result, qint64 rowLimit) {
    QString line = result.command.isEmpty() ? QStringLiteral("OK") : result.command;
    if (result.affectedRows) {
        const qint64 n = *result.affectedRows;
        line += QStringLiteral(" — ") + decimal(n) +
                (n == 1 ? QStringLiteral(" row") : QStringLiteral(" rows"));
    }
    // duration is in seconds; %.0f rounds the milliseconds to a whole number.
    line += QString::asprintf(" · %.0f ms", result.duration * 1000);
    // Only when rows were really dropped: a statement of exactly rowLimit rows lost nothing.
    if (result.truncated)
        line +=
            QStringLiteral(" · output truncated at ") + decimal(rowLimit) + QStringLiteral(" rows");
    return line;
}

// Example: statement "😀x" with characterPosition 2 (the x): the first step sees a surrogate pair
// and advances units to 2, characters to 2, and the result is 2 + 0 + 1 = 3, the x's 1-based
// UTF-16 position.
qint64 utf16Position(const QString& statement, qint64 characterPosition) {
    // The server counts characters (code points); the editor counts UTF-16 units, so every
    // character outside the BMP before the position shifts it by one.
    qint64 units = 0;
    // Starts at 1 because server positions are 1-based; the loop walks one character per step
    // until it reaches the target.
    qint64 characters = 1;
    while (characters < characterPosition && units < statement.size()) {
        units += (statement[units].isHighSurrogate() && units + 1 < statement.size() &&
                  statement[units + 1].isLowSurrogate())
                     ? 2
                     : 1;
        ++characters;
    }
    // Characters past the end of the text, if the position lies beyond it, count one unit each.
    return units + (characterPosition - characters) + 1;
}

// Skips whitespace, "--" comments up to their newline, and nested block comments. Example: "  --
// x\nSELECT" skips the spaces, the comment and the newline, stops at index 7 and returns 8.
qint64 firstTokenPosition(const QString& statement) {
    const qsizetype size = statement.size();
    qsizetype at = 0;
    while (at < size) {
        if (statement[at].isSpace()) {
            ++at;
        } else if (statement.mid(at, 2) == QLatin1String("--")) {
            while (at < size && statement[at] != u'\n')
                ++at;
        } else if (statement.mid(at, 2) == QLatin1String("/*")) {
            // Block comments nest in PostgreSQL.
            int depth = 0;
            do {
                if (statement.mid(at, 2) == QLatin1String("/*")) {
                    ++depth;
                    at += 2;
                } else if (statement.mid(at, 2) == QLatin1String("*/")) {
                    --depth;
                    at += 2;
                } else {
                    ++at;
                }
            } while (depth > 0 && at < size);
        } else {
            break;
        }
    }
    // Text that is only blanks and comments, or empty, yields position 1.
    return at < size ? at + 1 : 1;
}

// A string's UTF-16 length is never smaller than its grapheme count, so text of at most limit
// units is returned whole without segmenting. Otherwise the finder steps over limit graphemes, and
// the text is cut there so no surrogate pair or combining sequence is split.
QString leadingCharacters(const QString& text, int limit) {
    if (text.size() <= limit)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (count < limit && finder.toNextBoundary() != -1)
        ++count;
    // A finder position of -1 is taken as the end of the text.
    const qsizetype end = finder.position() == -1 ? text.size() : finder.position();
    return text.left(end);
}

} // namespace QueryRunText

namespace {

// Runs on a worker thread; returns the AtomicFile error's reason, or nothing when the write
// succeeded.
std::optional<QString> saveBytes(const QString& path, const QByteArray& bytes) {
    if (auto error = AtomicFile::write(path, bytes))
        return error->reason;
    return std::nullopt;
}

// Replaces the file on a worker thread; the error's text on failure.
QCoro::Task<std::optional<QString>> writeAtomically(const QString& path, const QByteArray& bytes) {
    // QtConcurrent::run puts saveBytes on the global thread pool, and awaitFuture lets the GUI
    // thread wait without blocking.
    return awaitFuture(QtConcurrent::run(saveBytes, path, bytes));
}

// Why the bound file no longer reads, looked up when it happens.
QString diskProblemText(const QString& path) {
    // The checks run in order. The last case is reached only for an existing, readable regular
    // file within FileWatcher::sizeLimit; since the watcher still reported no text, the message
    // blames the encoding. The size limit is shown in whole MB by integer division.
    const QFileInfo info(path);
    const QString name = QStringLiteral("“") + info.fileName() + QStringLiteral("”");
    QString what;
    if (!info.exists())
        what = QueryTabModel::tr("%1 was deleted or moved.").arg(name);
    else if (info.isDir())
        what = QueryTabModel::tr("%1 is now a folder.").arg(name);
    else if (!info.isFile())
        what = QueryTabModel::tr("%1 is no longer a regular file.").arg(name);
    else if (!info.isReadable())
        what = QueryTabModel::tr("%1 can no longer be read.").arg(name);
    else if (info.size() > FileWatcher::sizeLimit)
        what = QueryTabModel::tr("%1 is now larger than %2 MB.")
                   .arg(name)
                   .arg(FileWatcher::sizeLimit / (1024 * 1024));
    else
        what = QueryTabModel::tr("%1 is no longer valid UTF-8.").arg(name);
    return what + QLatin1Char(' ') +
           QueryTabModel::tr("Your text is kept here; save to write it again.");
}

// Only CR LF pairs become LF; a lone CR is left as it is.
QString normalizeLineEnds(QString text) {
    return text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

} // namespace

QString QueryTabModel::sqlContentType() {
    return tr("SQL files (*.sql);;Text files (*.txt);;All files (*)");
}

// workspace_ is a QPointer, so it reads null once the workspace is destroyed; run and
// explainCurrent check it before starting.
QueryTabModel::QueryTabModel(WorkspaceModel* workspace, QObject* parent)
    : QObject(parent), workspace_(workspace) {}

QueryTabModel::~QueryTabModel() = default;

// refreshDirty runs even when the text is unchanged, so the dirty flag follows changes to file_ or
// diskProblem_ made around this call, as in bindFile.
void QueryTabModel::setSql(const QString& sql) {
    if (sql != sql_) {
        sql_ = sql;
        emit sqlChanged();
    }
    refreshDirty();
}

void QueryTabModel::setSelectedRange(TextRange range) {
    if (range == selectedRange_)
        return;
    selectedRange_ = range;
    emit selectedRangeChanged();
}

// Example: location 5 and length 3 on a 6-unit text is absent, and so is a bare cursor (length 0).
std::optional<QString> QueryTabModel::selectedText() const {
    const auto [location, length] = selectedRange_;
    if (length <= 0 || location < 0 || location + length > sql_.size())
        return std::nullopt;
    return sql_.mid(location, length);
}

void QueryTabModel::setResults(QList<QueryResult> results) {
    results_ = std::move(results);
    emit runStateChanged();
}

void QueryTabModel::setMessages(QStringList messages) {
    messages_ = std::move(messages);
    emit runStateChanged();
}

// ---- Runs ----

QList<QueryTabModel::Statement> QueryTabModel::statementsToRun() const {
    // Statements split from the selection have offsets relative to it. Adding the selection's
    // location moves them into whole-text units; a selection at 10 with a statement at 2 inside it
    // gives 12.
    if (const auto selection = selectedText()) {
        QList<Statement> statements = StatementSplitter::split(*selection);
        for (Statement& statement : statements)
            statement.startOffset += selectedRange_.location;
        return statements;
    }
    return StatementSplitter::split(sql_);
}

void QueryTabModel::runAll() {
    run(statementsToRun());
}

// With a selection this behaves like runAll. Otherwise it runs the statement at the cursor, and
// nothing runs when there is none.
void QueryTabModel::runCurrent() {
    if (selectedText()) {
        run(statementsToRun());
        return;
    }
    if (auto statement = StatementSplitter::statement(selectedRange_.location, sql_))
        run({*statement});
}

// The run fields are cleared before the first co_await so views never mix a new run with old
// results. badge_.begin's generation goes to runTask, which hands it back to badge_.deliver with
// the badge.
void QueryTabModel::run(QList<Statement> statements) {
    if (!workspace_ || isRunning_ || statements.isEmpty())
        return;
    isRunning_ = true;
    results_.clear();
    messages_.clear();
    lastErrorPosition_.reset();
    lastServerError_.reset();
    failedStatement_.reset();
    runFailed_ = false;
    clearExplain();
    const quint64 generation = badge_.begin();
    emit runStateChanged();
    tasks_.start(runTask(std::move(statements), generation));
}

// ---- Explain ----

QString QueryTabModel::rollbackNote() {
    return QStringLiteral("Ran inside BEGIN…ROLLBACK — row changes were rolled back. Sequence "
                          "advancement, NOTIFY, locks, and WAL were not.");
}

// Only the selection's location is used, so with a selection this is the statement at its start.
std::optional<QueryTabModel::Statement> QueryTabModel::currentStatement() const {
    return StatementSplitter::statement(selectedRange_.location, sql_);
}

void QueryTabModel::setConfirmExplainAnalyze(bool confirm) {
    if (confirm == confirmExplainAnalyze_)
        return;
    confirmExplainAnalyze_ = confirm;
    emit confirmExplainAnalyzeChanged();
}

// Only statements ExplainSQL classifies as data-modifying get the rollback wording.
QString QueryTabModel::explainAnalyzeWarning() const {
    const std::optional<Statement> statement = currentStatement();
    if (statement &&
        ExplainSQL::classify(statement->sql) == ExplainSQL::StatementClass::dataModifying)
        return QStringLiteral(
            "EXPLAIN ANALYZE executes this data-modifying statement. VornDB wraps it in "
            "BEGIN…ROLLBACK so row changes are rolled back — but sequence advancement, NOTIFY, "
            "locks, and WAL are not.");
    return QStringLiteral("EXPLAIN ANALYZE executes the statement for real to measure it.");
}

void QueryTabModel::clearExplain() {
    explainPlan_.reset();
    explainVerdict_.reset();
    explainRawJSON_.reset();
    explainedStatement_.reset();
}

// Resets the same run state as run. An absent statement returns before isRunning_ is set, so
// nothing changes.
void QueryTabModel::explainCurrent(bool analyze) {
    if (!workspace_ || isRunning_)
        return;
    std::optional<Statement> statement = currentStatement();
    if (!statement)
        return;
    isRunning_ = true;
    results_.clear();
    messages_.clear();
    lastErrorPosition_.reset();
    clearExplain();
    lastServerError_.reset();
    failedStatement_.reset();
    runFailed_ = false;
    badge_.begin();
    emit runStateChanged();
    tasks_.start(explainTask(std::move(*statement), analyze));
}

QCoro::Task<void> QueryTabModel::explainTask(Statement statement, bool analyze) {
    QPointer<QueryTabModel> self(this);
    QPointer<WorkspaceModel> workspace = workspace_;
    const std::shared_ptr<PostgresSession> session = workspace->session();
    QElapsedTimer clock;
    clock.start();

    // Without known capabilities, 0 is passed as the server's major version.
    const int majorVersion =
        workspace->capabilities() ? workspace->capabilities()->majorVersion() : 0;
    const auto built = ExplainSQL::statement(statement.sql, majorVersion, analyze);
    bool succeeded = false;
    if (!built) {
        messages_.append(QStringLiteral("This statement has no plan. EXPLAIN covers SELECT, "
                                        "VALUES, TABLE, INSERT, UPDATE, DELETE, and MERGE."));
    } else if (!session) {
        messages_.append(tr("Not connected."));
    } else {
        const ExplainSQL::Statement& explain = built.value();
        auto output = co_await session->explain(explain.text, explain.needsTransactionWrap);
        // The tab may have been closed during the query; once self is null no member may be
        // touched.
        if (!self)
            co_return;
        if (!output) {
            const DatabaseError& error = output.error();
            messages_.append(WorkspaceModel::describe(error));
            const PGServerError* serverError = error.serverError();
            if (serverError && serverError->position) {
                // This takes the statement to end the built EXPLAIN text, so prefix is the number
                // of units in front of it. Example: a 30-unit prefix and a server position that
                // maps to 35 give 5 inside the statement, moved by startOffset into the whole
                // text. The max clamps positions inside the prefix to the statement's first unit.
                const qint64 prefix = explain.text.size() - statement.sql.size();
                const qint64 position =
                    QueryRunText::utf16Position(explain.text, *serverError->position);
                lastErrorPosition_ = statement.startOffset + std::max<qint64>(1, position - prefix);
            }
        } else {
            // Only the first plan of the parsed JSON is kept; an empty list counts as unparsable.
            auto plans = ExplainPlan::parse(output.value().toUtf8());
            if (!plans || plans.value().empty()) {
                messages_.append(
                    QStringLiteral("The server's EXPLAIN output could not be parsed."));
            } else {
                explainPlan_ = std::move(plans.value().front());
                explainVerdict_ = Verdict::assess(*explainPlan_);
                explainRawJSON_ = output.value();
                explainedStatement_ = statement.sql;
                if (explain.needsTransactionWrap)
                    messages_.append(rollbackNote());
                succeeded = true;
            }
        }
    }

    // Nanoseconds to seconds; the time includes waiting on the server.
    runDuration_ = double(clock.nsecsElapsed()) / 1e9;
    isRunning_ = false;
    badge_.clear();
    emit runStateChanged();

    // Awaited before the history entry and runFinished, so listeners of runFinished see the
    // refreshed transaction state.
    if (workspace) {
        co_await workspace->refreshTransactionState();
        if (!self)
            co_return;
    }
    // History keeps the built EXPLAIN text when there is one, otherwise the plain statement.
    recordHistory(workspace, built ? built.value().text : statement.sql, succeeded);
    emit runFinished();
}

// All statements use the one session captured here. Each success appends its notices, a summary
// line and its result, and then emits, so results show as they arrive. The first failure stops the
// loop.
QCoro::Task<void> QueryTabModel::runTask(QList<Statement> statements, quint64 generation) {
    QPointer<QueryTabModel> self(this);
    QPointer<WorkspaceModel> workspace = workspace_;
    const std::shared_ptr<PostgresSession> session = workspace->session();
    QElapsedTimer clock;
    clock.start();

    bool allSucceeded = true;
    for (const Statement& statement : statements) {
        // A missing session is reported once, before anything runs.
        if (!session) {
            allSucceeded = false;
            runFailed_ = true;
            messages_.append(tr("Not connected."));
            break;
        }
        auto outcome = co_await session->execute(statement.sql, {}, rowLimit);
        if (!self)
            co_return;
        if (outcome) {
            const QueryResult& result = outcome.value();
            messages_.append(result.notices);
            messages_.append(QueryRunText::summaryLine(result, rowLimit));
            results_.append(result);
            emit runStateChanged();
            continue;
        }
        allSucceeded = false;
        runFailed_ = true;
        const DatabaseError& error = outcome.error();
        messages_.append(WorkspaceModel::describe(error));
        // Errors without a server error (for example connection failures) leave only the message
        // line.
        if (const PGServerError* serverError = error.serverError()) {
            lastServerError_ = *serverError;
            failedStatement_ = statement.sql;
            // Server positions count within the statement; startOffset moves them into the whole
            // text.
            if (serverError->position)
                lastErrorPosition_ =
                    statement.startOffset +
                    QueryRunText::utf16Position(statement.sql, *serverError->position);
            else if (statements.size() > 1)
                // In a script the user cannot tell which statement failed: mark its start.
                lastErrorPosition_ =
                    statement.startOffset + QueryRunText::firstTokenPosition(statement.sql);
        }
        break;
    }

    // Both end paths of the loop, success and failure, arrive here and clear the running flag
    // before the badge check.
    runDuration_ = double(clock.nsecsElapsed()) / 1e9;
    isRunning_ = false;
    badge_.clear();
    emit runStateChanged();

    // The statement texts feed both the badge check and the history entry.
    QStringList texts;
    for (const Statement& statement : statements)
        texts.append(statement.sql);

    if (session && VectorIndexBadgeCheck::runQualifies(texts, allSucceeded) &&
        VectorIndexBadgeCheck::sessionAllows(session->transactionState())) {
        // Only the first statement is checked.
        auto badge = co_await vectorBadge(texts.first(), session);
        if (!self)
            co_return;
        // runStateChanged is emitted only when badge_ accepts the badge for this generation.
        if (badge_.deliver(generation, std::move(badge)))
            emit runStateChanged();
    }

    if (workspace) {
        co_await workspace->refreshTransactionState();
        if (!self)
            co_return;
    }
    // History gets every statement of the run joined with ";\n", failed or not.
    recordHistory(workspace, texts.join(QLatin1String(";\n")), allSucceeded);
    emit runFinished();
}

// Uses runDuration_, so it must be called after the task has set it. The SQL is cut to
// historySQLLimit user-perceived characters.
void QueryTabModel::recordHistory(WorkspaceModel* workspace, const QString& sql, bool succeeded) {
    if (!workspace || !workspace->appModel())
        return;
    QueryHistoryEntry entry;
    entry.id = QUuid::createUuid();
    entry.sql = QueryRunText::leadingCharacters(sql, historySQLLimit);
    entry.executedAt = QDateTime::currentDateTimeUtc();
    entry.durationSeconds = runDuration_;
    entry.succeeded = succeeded;
    entry.connectionName = workspace->config().displayName();
    tasks_.start(reportHistorySave(workspace->appModel()->recordHistory(std::move(entry))));
}

// A failed save shows up as a message line after the run has already finished.
QCoro::Task<void> QueryTabModel::reportHistorySave(QFuture<std::optional<FileWriteError>> saved) {
    QPointer<QueryTabModel> self(this);
    const std::optional<FileWriteError> error = co_await saved;
    if (!self || !error)
        co_return;
    messages_.append(error->userDescription());
    emit runStateChanged();
}

// A failed EXPLAIN or index lookup yields no badge. Only the lookUpIndex verdict needs the second
// query, which asks for the index's access method.
QCoro::Task<std::optional<VectorIndexBadge>>
QueryTabModel::vectorBadge(QString sql, std::shared_ptr<PostgresSession> session) {
    auto plan = co_await session->execute(VectorIndexBadgeCheck::explainStatement(sql));
    if (!plan)
        co_return std::nullopt;
    const auto verdict =
        VectorIndexBadgeCheck::verdict(sql, VectorIndexBadgeCheck::planText(plan.value()));
    switch (verdict.kind) {
    case VectorIndexBadgeCheck::Verdict::Kind::noBadge:
        co_return std::nullopt;
    case VectorIndexBadgeCheck::Verdict::Kind::badge:
        co_return verdict.badge;
    case VectorIndexBadgeCheck::Verdict::Kind::lookUpIndex:
        break;
    }
    // The access method of the index the plan names, when it is visible on the search path.
    const Introspector introspector(*session);
    auto method = co_await introspector.indexAccessMethod(verdict.indexName);
    if (!method)
        co_return std::nullopt;
    co_return VectorIndexBadge::indexed(method.value(), verdict.indexName);
}

// ---- Files ----

QString QueryTabModel::filePath() const {
    return file_.fileURL() ? file_.fileURL()->toLocalFile() : QString();
}

// One CR LF anywhere marks the file as CR LF, and every line end is then written back as CR LF.
QString QueryTabModel::fromDisk(const QString& diskText) {
    crlfFile_ = diskText.contains(QLatin1String("\r\n"));
    return normalizeLineEnds(diskText);
}

// setSql compares against the old binding first. The new FileBufferState then makes the read text
// the baseline, so the second refreshDirty leaves the tab clean.
void QueryTabModel::bindFile(const QString& path, const QString& diskText) {
    const QString text = fromDisk(diskText);
    setSql(text);
    file_ = FileBufferState(QUrl::fromLocalFile(path), text);
    diskConflictText_.reset();
    diskProblem_.reset();
    refreshDirty();
    startWatcher();
    emit fileStateChanged();
}

// Emits only when the flag flips.
void QueryTabModel::refreshDirty() {
    // Text whose file went away is held nowhere else.
    const bool dirty = file_.isDirty(sql_) || diskProblem_.has_value();
    if (dirty == hasUnsavedChanges_)
        return;
    hasUnsavedChanges_ = dirty;
    emit fileStateChanged();
}

// Emits only when a watcher was actually stopped.
void QueryTabModel::stopWatcher() {
    if (!watcher_)
        return;
    watcher_->stop();
    watcher_.reset();
    emit fileStateChanged();
}

// The callback holds a QPointer, so a change reported after the tab is destroyed is dropped.
void QueryTabModel::startWatcher() {
    stopWatcher();
    if (!file_.isFileBacked())
        return;
    QPointer<QueryTabModel> self(this);
    watcher_ =
        std::make_unique<FileWatcher>(filePath(), [self](const std::optional<QString>& text) {
            if (self)
                self->fileChangedOnDisk(text);
        });
    watcher_->start(); // a path that cannot be watched leaves a silent watcher
    emit fileStateChanged();
}

QCoro::Task<bool> QueryTabModel::saveFile() {
    if (file_.isFileBacked())
        co_return co_await write(filePath());
    co_return co_await saveFileAs();
}

// Without prompts, a cancelled dialog or an empty path, nothing is written and the result is
// false.
QCoro::Task<bool> QueryTabModel::saveFileAs() {
    WorkspacePrompts* prompts = workspace_ ? workspace_->prompts() : nullptr;
    if (!prompts)
        co_return false;
    QPointer<QueryTabModel> self(this);
    const QString proposed =
        file_.isFileBacked() ? filePath() : QString(QLatin1String("query.sql"));
    const std::optional<QString> path = co_await prompts->chooseQueryFileToSave(proposed);
    // The tab may have been closed while the user chose.
    if (!self || !path || path->isEmpty())
        co_return false;
    const bool written = co_await write(*path);
    co_return written;
}

// The text is taken before the await, so edits typed during the write stay dirty against the new
// baseline. The baseline is the LF text, not the CR LF bytes; for example "a\nb" goes to disk as
// "a\r\nb".
QCoro::Task<bool> QueryTabModel::write(QString path) {
    QPointer<QueryTabModel> self(this);
    const QString text = sql_;
    // A file read with CR LF line ends is written back with them (the editor shows LF).
    QString onDisk = text;
    if (crlfFile_)
        onDisk.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    const QByteArray bytes = FileBufferState::encode(onDisk);
    const std::optional<QString> failure = co_await writeAtomically(path, bytes);
    if (!self)
        co_return false;
    // On failure the binding, baseline and watcher are left as they were.
    if (failure) {
        messages_.append(tr("Could not save ") + QFileInfo(path).fileName() + QLatin1String(": ") +
                         *failure);
        emit runStateChanged();
        co_return false;
    }
    // Binds to the written path, which for Save As can differ from the old one, and watches that
    // path from now on.
    file_ = FileBufferState(QUrl::fromLocalFile(path), text);
    diskConflictText_.reset();
    diskProblem_.reset();
    refreshDirty();
    startWatcher();
    emit fileStateChanged();
    co_return true;
}

// Calls while unbound are ignored. fromDisk also updates crlfFile_ when the change ends in a
// conflict.
void QueryTabModel::fileChangedOnDisk(const std::optional<QString>& diskText) {
    if (!file_.isFileBacked())
        return;
    if (!diskText) {
        // Gone, unreadable or not UTF-8: the tab keeps its text and its binding, counts as
        // unsaved, and the watcher waits for the file to come back.
        diskProblem_ = diskProblemText(filePath());
        diskConflictText_.reset();
        refreshDirty();
        emit fileStateChanged();
        return;
    }
    diskProblem_.reset();
    const QString text = fromDisk(*diskText);
    // FileBufferState picks the action from the disk text and the editor text. markClean moves
    // only the baseline, showConflict keeps the disk text for the user to choose, and reload also
    // replaces the editor text.
    switch (file_.externalChangeAction(text, sql_)) {
    case FileBufferState::ExternalChangeAction::markClean:
        file_ = FileBufferState(file_.fileURL(), text);
        diskConflictText_.reset();
        break;
    case FileBufferState::ExternalChangeAction::showConflict:
        diskConflictText_ = text;
        break;
    case FileBufferState::ExternalChangeAction::reload:
        file_ = FileBufferState(file_.fileURL(), text);
        diskConflictText_.reset();
        setSql(text);
        break;
    }
    refreshDirty();
    emit fileStateChanged();
}

// The baseline is set before setSql, so the refreshDirty inside it finds the tab clean.
void QueryTabModel::reloadFromDisk() {
    if (!diskConflictText_)
        return;
    const QString text = *diskConflictText_;
    file_ = FileBufferState(file_.fileURL(), text);
    diskConflictText_.reset();
    setSql(text);
    emit fileStateChanged();
}

// The disk text becomes the baseline while the editor keeps its own text, so the tab counts as
// dirty when they differ and the next save overwrites the disk.
void QueryTabModel::keepMine() {
    if (!diskConflictText_)
        return;
    file_ = FileBufferState(file_.fileURL(), *diskConflictText_);
    diskConflictText_.reset();
    refreshDirty();
    emit fileStateChanged();
}

} // namespace vorn
