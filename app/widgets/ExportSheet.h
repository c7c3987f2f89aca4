#pragma once

#include "core/QueryResult.h"
#include "data/grid/ExportWriter.h"

#include <QDialog>
#include <QPointer>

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

class DataBrowseModel;
class WorkspaceModel;
struct ColumnInfo;

// What a running export shares with whoever watches it: the Cancel request and the progress.
struct ExportProgress {
    bool cancelRequested = false;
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

// Streams a whole relation to `path` through a forward-only cursor, 5000 rows a batch, in one
// REPEATABLE READ snapshot on a session of its own (the user's session and any transaction open
// on it are not touched). Cancel is read before every batch; the target is replaced only when
// the export completes. The columns written are the relation's, their values read by type as
// the Data screen reads them.
QCoro::Task<ExportOutcome> exportTable(QPointer<WorkspaceModel> workspace, QString schema,
                                       QString table, QList<ColumnInfo> columns, QString path,
                                       ExportFormat format, ExportOptions options,
                                       QString tableName, std::shared_ptr<ExportProgress> progress);

// The sheet that exports a query result, or a table's page, selection or all of it, to a file.
class ExportSheet : public QDialog {
    Q_OBJECT
public:
    enum class Scope { currentPage, selectedRows, entireTable };
    static QString label(Scope scope);

    // A query tab's result; its INSERT statements name the table query_result.
    ExportSheet(QList<ResultColumn> columns, QList<ResultRow> rows, QWidget* parent = nullptr);
    // The Data screen's table: reads the model's page, selected rows (selectedRowIndices) or,
    // for the whole table, streams it from the server when the export runs.
    explicit ExportSheet(DataBrowseModel& browse, QWidget* parent = nullptr);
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
    QCoro::Task<void> stream(QString path, ExportFormat format, ExportOptions options);

    QPointer<DataBrowseModel> browse_;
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

    QComboBox* formatPicker_ = nullptr;
    QComboBox* scopePicker_ = nullptr;
    QWidget* textOptions_ = nullptr;
    QCheckBox* header_ = nullptr;
    QLineEdit* nullField_ = nullptr;
    QWidget* progressRow_ = nullptr;
    QLabel* progressLabel_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QPushButton* exportButton_ = nullptr;
};

} // namespace vorn
