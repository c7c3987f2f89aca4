#pragma once

#include "core/QueryResult.h"
#include "core/TaskOwner.h"
#include "data/grid/ExportWriter.h"

#include <QDialog>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QWidget;

namespace vorn {

// What a running export shares with whoever watches it: the Cancel request and the progress.
struct ExportProgress {
    std::atomic<bool> cancelRequested = false; // read by the copy on the session's thread
    std::function<void(qint64 rowsWritten)> onBatch;
};

// How an export ended: written, cancelled (the old file kept), or failed with its text.
struct ExportOutcome {
    bool cancelled = false;
    std::optional<QString> error;
};

// Writes rows held in memory to `path`, replacing it only when the whole file was written.
ExportOutcome exportRows(const QString& path, ExportFormat format,
                         const QList<ResultColumn>& columns, const ExportOptions& options,
                         const QString& tableName, const QList<ResultRow>& rows);

// The table behind a sheet of the Data screen: its page and selection as they are now, and the
// whole table read from the server when the export runs.
class ExportSource {
public:
    virtual ~ExportSource() = default;
    // The name INSERT statements use and the proposed file name starts from.
    virtual QString tableName() const = 0;
    virtual QList<ResultColumn> columns() const = 0;
    virtual QList<ResultRow> rows() const = 0;
    // Which columns a relation's INSERTs leave out or override (none for a query's rows).
    virtual InsertColumnRules insertRules() const { return {}; }
    // Indexes into rows().
    virtual QList<int> selectedRows() const = 0;
    // Whether streamTable can run now (the table still has its workspace).
    virtual bool canStreamTable() const = 0;
    // Streams the whole table to `path`; Cancel and progress go through `progress`.
    [[nodiscard]] virtual QCoro::Task<ExportOutcome>
    streamTable(QString path, ExportFormat format, ExportOptions options,
                std::shared_ptr<ExportProgress> progress) = 0;
    // Keeps a streamed export running when the sheet that started it goes away.
    virtual void keepTask(QCoro::Task<void> task) = 0;
};

// The sheet that exports a query result, or a table's page, selection or all of it, to a file.
class ExportSheet : public QDialog {
    Q_OBJECT
public:
    enum class Scope { currentPage, selectedRows, entireTable };
    static QString label(Scope scope);

    // A query tab's result; its INSERT statements name the table query_result.
    ExportSheet(QList<ResultColumn> columns, QList<ResultRow> rows, QWidget* parent = nullptr);
    // The Data screen's table: its page, selected rows or, for the whole table, streamed from
    // the server when the export runs.
    explicit ExportSheet(std::shared_ptr<ExportSource> table, QWidget* parent = nullptr);
    ~ExportSheet() override;

    // The proposed file name: the table name without double quotes, with "/", control
    // characters and a leading "." made "_", then the format's extension.
    static QString suggestedFileName(const QString& tableName, ExportFormat format);

    void setFormat(ExportFormat format);
    void setScope(Scope scope);
    void setIncludeHeader(bool include);
    void setNullToken(const QString& token);

    bool isExporting() const { return isExporting_; }
    const QString& progressText() const { return progressText_; }
    const std::optional<QString>& error() const { return error_; }
    // Why the NULL token cannot be used with the chosen format; Export waits until it can.
    std::optional<QString> nullTokenProblem() const;
    const QString& tableName() const { return tableName_; }

    // Asks for a file, then exports to it.
    void runExport();
    // Exports to `path` without asking.
    void exportTo(const QString& path);
    // Stops a running streamed export; the target file keeps what it held before.
    void cancelExport();

    void done(int result) override;

signals:
    void stateChanged();
    // An export ended: success, cancellation or failure (see error()).
    void exportFinished();

private:
    void build();
    void refresh();
    void finish(const ExportOutcome& outcome);
    QCoro::Task<void> write(QString path, QList<ResultColumn> columns, ExportOptions options,
                            QList<ResultRow> rows);
    QCoro::Task<void> stream(std::shared_ptr<ExportSource> table, QString path, ExportFormat format,
                             ExportOptions options);

    std::shared_ptr<ExportSource> table_;
    QList<ResultColumn> resultColumns_;
    QList<ResultRow> resultRows_;
    QString tableName_;

    ExportFormat format_ = ExportFormat::csv;
    Scope scope_ = Scope::currentPage;
    bool includeHeader_ = true;
    QString nullToken_;
    bool isExporting_ = false;
    QString progressText_;
    std::optional<QString> error_;
    std::shared_ptr<ExportProgress> progress_;
    TaskOwner tasks_; // page and selection exports being written

    QComboBox* formatPicker_ = nullptr;
    QComboBox* scopePicker_ = nullptr;
    QWidget* textOptions_ = nullptr;
    QCheckBox* header_ = nullptr;
    QLineEdit* nullField_ = nullptr;
    QLabel* nullProblem_ = nullptr;
    QWidget* progressRow_ = nullptr;
    QLabel* progressLabel_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QPushButton* exportButton_ = nullptr;
};

} // namespace vorn
