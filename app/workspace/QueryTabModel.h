#pragma once

#include "core/FileBufferState.h"
#include "core/PGServerError.h"
#include "core/QueryResult.h"
#include "core/TaskOwner.h"
#include "data/plan/ExplainPlan.h"
#include "data/plan/VectorIndexBadge.h"
#include "data/plan/Verdict.h"
#include "data/sql/StatementSplitter.h"
#include "security/AtomicFile.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace vorn {

class FileWatcher;
class WorkspaceModel;
class PostgresSession;

// One query tab of a workspace: the editor's text and selection, the tab's binding to an SQL
// file, and the outcome of its last run. Lives on the GUI thread.
class QueryTabModel : public QObject {
    Q_OBJECT
public:
    using Statement = StatementSplitter::Statement;

    // A selection or cursor in UTF-16 units of sql().
    struct TextRange {
        qint64 location = 0;
        qint64 length = 0;
        bool operator==(const TextRange&) const = default;
    };

    static constexpr qint64 rowLimit = 10000;
    // History entries keep at most this many user-perceived characters of SQL.
    static constexpr int historySQLLimit = 4000;
    // The file-dialog filter for SQL files.
    static QString sqlContentType();

    explicit QueryTabModel(WorkspaceModel* workspace, QObject* parent = nullptr);
    ~QueryTabModel() override;

    const QUuid& id() const { return id_; }
    WorkspaceModel* workspace() const { return workspace_; }

    const QString& sql() const { return sql_; }
    // Every assignment, also of an equal text, refreshes the dirty state.
    void setSql(const QString& sql);
    const TextRange& selectedRange() const { return selectedRange_; }
    void setSelectedRange(TextRange range);
    // The selected part of sql(); absent for an empty selection or one outside the text.
    std::optional<QString> selectedText() const;

    // Outcome of the last run.
    bool isRunning() const { return isRunning_; }
    const QList<QueryResult>& results() const { return results_; }
    void setResults(QList<QueryResult> results);
    const QStringList& messages() const { return messages_; }
    void setMessages(QStringList messages);
    // 1-based, in UTF-16 units of the whole sql().
    std::optional<qint64> lastErrorPosition() const { return lastErrorPosition_; }
    const std::optional<PGServerError>& lastServerError() const { return lastServerError_; }
    const std::optional<QString>& failedStatement() const { return failedStatement_; }
    // The last run stopped at a failing statement (its error is the last message line).
    bool runFailed() const { return runFailed_; }
    double runDuration() const { return runDuration_; } // seconds
    const std::optional<VectorIndexBadge>& vectorIndexBadge() const { return badge_.badge(); }
    quint64 runGeneration() const { return badge_.generation(); }

    // Runs the statements one after the other on the workspace's session; the first error stops
    // the run. Returns at once; does nothing while a run is going on or without statements.
    // Start offsets count from the start of the whole sql().
    void run(QList<Statement> statements);
    // Runs the selection's statements, else the whole text's.
    void runAll();
    // Runs the selection's statements, else the statement under the cursor.
    void runCurrent();
    // The statements of the selection (offsets moved to the whole text), else of the whole text.
    QList<Statement> statementsToRun() const;

    // Explains the statement under the cursor (with a selection, the one at its start) in JSON
    // form. With `analyze` the server runs it; a data-modifying statement then runs inside a
    // transaction that is rolled back. Returns at once; does nothing while a run is going on.
    void explainCurrent(bool analyze);
    // The outcome of the last explain; all absent after a run or a failed explain.
    const std::optional<ExplainPlan>& explainPlan() const { return explainPlan_; }
    const std::optional<Verdict>& explainVerdict() const { return explainVerdict_; }
    const std::optional<QString>& explainRawJSON() const { return explainRawJSON_; }
    const std::optional<QString>& explainedStatement() const { return explainedStatement_; }
    // The statement under the cursor, or none.
    std::optional<Statement> currentStatement() const;
    // True while the Explain Analyze confirmation is open; only its confirm button analyzes.
    bool confirmExplainAnalyze() const { return confirmExplainAnalyze_; }
    void setConfirmExplainAnalyze(bool confirm);
    // The title of the Explain Analyze confirmation for the statement under the cursor.
    QString explainAnalyzeWarning() const;
    // The note written after an analyze that ran inside a rolled-back transaction.
    static QString rollbackNote();

    // The file binding.
    const FileBufferState& file() const { return file_; }
    bool isFileBacked() const { return file_.isFileBacked(); }
    // The bound file's local path; empty when unbound.
    QString filePath() const;
    bool hasUnsavedChanges() const { return hasUnsavedChanges_; }
    const std::optional<QString>& diskConflictText() const { return diskConflictText_; }
    // What happened to the bound file when it can no longer be read (gone, moved, a folder, not
    // UTF-8); the binding stays and the tab counts as unsaved until the file is back or saved.
    const std::optional<QString>& diskProblem() const { return diskProblem_; }
    FileWatcher* watcher() const { return watcher_.get(); }
    // Binds the tab to a file whose text was just read and starts watching it. A file with CR LF
    // line ends shows with LF (as the editor does) and is saved back with CR LF.
    void bindFile(const QString& path, const QString& diskText);
    void refreshDirty();
    void startWatcher();
    void stopWatcher();
    // Writes to the bound file, or asks for a file when unbound; true when written.
    [[nodiscard]] QCoro::Task<bool> saveFile();
    [[nodiscard]] QCoro::Task<bool> saveFileAs();
    // Writes sql() atomically to the path and binds the tab to it; a failure is a message line.
    QCoro::Task<bool> write(QString path);
    void reloadFromDisk();
    void keepMine();

signals:
    void sqlChanged();
    void selectedRangeChanged();
    void fileStateChanged(); // binding, conflict text, dirty state, watcher
    void runStateChanged();  // running flag, results, messages, error mark, duration, badge
    // A run or explain has ended, including its history entry.
    void runFinished();
    void confirmExplainAnalyzeChanged();

private:
    QCoro::Task<void> runTask(QList<Statement> statements, quint64 generation);
    QCoro::Task<void> explainTask(Statement statement, bool analyze);
    void clearExplain();
    // Hands the finished run's or explain's entry to the app model's history.
    void recordHistory(WorkspaceModel* workspace, const QString& sql, bool succeeded);
    // A history entry that could not be saved is told among the run's messages.
    QCoro::Task<void> reportHistorySave(QFuture<std::optional<FileWriteError>> saved);
    QCoro::Task<std::optional<VectorIndexBadge>>
    vectorBadge(QString sql, std::shared_ptr<PostgresSession> session);
    void fileChangedOnDisk(const std::optional<QString>& text);
    QString fromDisk(const QString& diskText);

    const QUuid id_ = QUuid::createUuid();
    QPointer<WorkspaceModel> workspace_;
    QString sql_;
    TextRange selectedRange_;

    bool isRunning_ = false;
    QList<QueryResult> results_;
    QStringList messages_;
    std::optional<qint64> lastErrorPosition_;
    std::optional<PGServerError> lastServerError_;
    std::optional<QString> failedStatement_;
    bool runFailed_ = false;
    double runDuration_ = 0;
    VectorIndexBadgeSlot badge_;
    std::optional<ExplainPlan> explainPlan_;
    std::optional<Verdict> explainVerdict_;
    std::optional<QString> explainRawJSON_;
    std::optional<QString> explainedStatement_;
    bool confirmExplainAnalyze_ = false;

    FileBufferState file_{std::nullopt, QString()};
    bool hasUnsavedChanges_ = false;
    std::optional<QString> diskConflictText_;
    std::optional<QString> diskProblem_;
    std::unique_ptr<FileWatcher> watcher_;
    bool crlfFile_ = false; // the bound file ends its lines with CR LF
    TaskOwner tasks_;       // runs
};

namespace QueryRunText {
// "SELECT — 3 rows · 12 ms", with " · output truncated at 10000 rows" when rows were dropped.
QString summaryLine(const QueryResult& result, qint64 rowLimit);
// The server's 1-based character position inside `statement` as a 1-based UTF-16 position.
qint64 utf16Position(const QString& statement, qint64 characterPosition);
// The 1-based UTF-16 position of the statement's first token, after blanks and comments.
qint64 firstTokenPosition(const QString& statement);
// The first `limit` user-perceived characters.
QString leadingCharacters(const QString& text, int limit);
} // namespace QueryRunText

} // namespace vorn
