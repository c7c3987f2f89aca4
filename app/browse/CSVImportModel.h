#pragma once

#include "core/CatalogRecords.h"
#include "core/TaskOwner.h"
#include "data/browse/CSVReader.h"
#include "postgres/DatabaseError.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QTimer;

namespace vorn {

class DataBrowseModel;
class WorkspaceModel;

// How the bytes of an imported file are read.
enum class ImportEncoding { utf8, latin1, utf16 };

// A table column and the CSV field that feeds it.
struct MappedColumn {
    QString name;
    QString typeName;
    int csvIndex = 0;
};

// What a run shares with the session thread it runs on: the Stop request and how far it got.
// Stop and the end of the rows race for the run; whichever comes first decides, so a Stop that
// wins is always rolled back and one that loses never claims to have stopped anything.
class ImportProgress {
public:
    // Asks the run to stop; false when the rows were already all stored and COMMIT under way.
    bool requestStop();
    bool stopRequested() const { return phase_.load() == Phase::stopped; }
    // Stop was pressed after COMMIT had been claimed: too late to take anything back.
    bool stopCameTooLate() const { return stopTooLate_.load(); }
    // For the run: every row is stored; true when the unit may commit (no Stop came first).
    bool claimCommit();

    std::atomic<bool> bodyStarted{false};
    std::atomic<bool> bodyFinished{false}; // the rows are in; a failure after is the unit's end
    std::atomic<bool> insideTransaction{false}; // under a savepoint in the user's transaction
    std::atomic<qint64> inserted{0};            // rows whose INSERT succeeded
    std::atomic<qint64> affectedRows{0};        // what the server says those INSERTs stored

    // Written by the run on the session's thread, read once the run is over.
    CSVRows::Lines failedLines;    // of the row that failed
    int refusedColumn = -1;        // the mapped column whose value the run refused to send
    bool deferrableChecks = false; // the table has constraints that can wait for COMMIT

private:
    enum class Phase { running, stopped, committing };
    std::atomic<Phase> phase_{Phase::running};
    std::atomic<bool> stopTooLate_{false};
};

// How an import ended, and the sentence that says so.
struct ImportReport {
    // unknown: the answer to COMMIT was lost, so the rows may be stored.
    enum class Outcome { imported, stopped, failed, unknown };
    Outcome outcome = Outcome::failed;
    QString text;
};

// Imports rows into a table in one exclusive unit of the workspace's session (a transaction, or a
// savepoint inside the user's open one) and reports how it ended. The rows go out pipelined;
// Stop is read before each row is sent and once more before the unit commits.
QCoro::Task<ImportReport> runCSVImport(QPointer<WorkspaceModel> workspace, QString schema,
                                       QString table, QList<MappedColumn> columns, CSVRows rows,
                                       std::shared_ptr<ImportProgress> progress);

// A CSV import into the browsed table: the chosen file read, decoded and parsed off the GUI
// thread, the mapping of its fields onto the table's columns, the run with its progress line,
// and the sentence that says how the run ended. GUI thread only.
class CSVImportModel : public QObject {
    Q_OBJECT
public:
    explicit CSVImportModel(DataBrowseModel& browse, QObject* parent = nullptr);
    ~CSVImportModel() override;

    // The table's columns a field can feed: all but the generated ones.
    QList<ColumnInfo> importableColumns() const;
    QString tableName() const;

    // Reads `path` as the chosen file and guesses whether its first line names the columns.
    void openFile(const QString& path);
    const std::optional<QString>& file() const { return file_; }
    const QString& delimiter() const { return delimiter_; }
    void setDelimiter(const QString& delimiter);
    ImportEncoding encoding() const { return encoding_; }
    void setEncoding(ImportEncoding encoding);
    bool hasHeader() const { return hasHeader_; }
    void setHasHeader(bool hasHeader);
    const QString& nullToken() const { return nullToken_; }
    void setNullToken(const QString& token);

    bool hasReader() const { return reader_.has_value(); }
    const std::optional<CSVReader>& reader() const { return reader_; }
    // The preview lines of the reader shown, read with it off the GUI thread.
    const QStringList& preview() const { return preview_; }
    // The preview lines of the first three data rows.
    static QStringList previewLines(const CSVReader& reader);
    // Why the chosen file gave no reader (unreadable, too large, not in the encoding, a quote
    // that never closes); none while a reader is shown or no file is chosen.
    const std::optional<QString>& fileProblem() const { return fileProblem_; }
    bool isParsing() const { return parseGeneration_ != appliedGeneration_; }

    // Column name to CSV field position; absent: the column is skipped.
    const QHash<QString, std::optional<int>>& mapping() const { return mapping_; }
    void setMapping(const QString& column, std::optional<int> csvIndex);
    QList<MappedColumn> mappedColumns() const;
    bool canImport() const;

    bool isImporting() const { return isImporting_; }
    // "200/5000 rows…" while a run goes on, counted in hundreds.
    const QString& progressText() const { return progressText_; }
    // The last finished run's report, and the reports of every run of the chosen file (the
    // newest last; a new file starts none).
    std::optional<QString> report() const;
    std::optional<ImportReport::Outcome> reportOutcome() const;
    struct RunReport {
        int run = 0; // 1 for the file's first run
        ImportReport report;
    };
    const QList<RunReport>& reports() const { return reports_; }
    // The chosen file's rows were (or may have been) stored already: another run would store
    // them again, so it takes a deliberate act, not the sheet's default key.
    bool importsAgain() const { return importedFile_; }

    // Starts the run; the workspace keeps it, so it goes on when the sheet closes.
    void runImport();
    // Stops the run in progress, rolling back what it stored; false when there is none to stop
    // (none runs, or its rows are all in and being committed).
    bool stop();

signals:
    // Anything shown changed.
    void changed();
    // Another reader (or none) is shown: the mapping and the preview are new.
    void readerChanged();

private:
    void reload(bool sniffHeader);
    QCoro::Task<void> parse(quint64 generation, QString path, ImportEncoding encoding,
                            QString delimiter, bool hasHeader, bool sniffHeader, QString nullToken);
    QCoro::Task<void> run(QList<MappedColumn> columns, CSVRows rows, quint64 fileGeneration);
    void rebuildMapping();
    void followProgress();

    QPointer<DataBrowseModel> browse_;
    std::optional<QString> file_;
    std::optional<CSVReader> reader_;
    QStringList preview_;
    std::optional<QString> fileProblem_;
    QString delimiter_ = QStringLiteral(",");
    bool hasHeader_ = true;
    QString nullToken_;
    ImportEncoding encoding_ = ImportEncoding::utf8;
    QHash<QString, std::optional<int>> mapping_;
    bool isImporting_ = false;
    QString progressText_;
    QList<RunReport> reports_;
    int runs_ = 0;               // of the chosen file
    quint64 fileGeneration_ = 0; // counts the files chosen, so a run knows whether its is shown
    bool importedFile_ = false;
    std::shared_ptr<ImportProgress> progress_;
    qint64 progressTotal_ = 0;
    QTimer* progressTimer_ = nullptr;
    TaskOwner parses_; // the parse in flight; a newer one makes its result stale
    quint64 parseGeneration_ = 0;
    quint64 appliedGeneration_ = 0;
};

} // namespace vorn
