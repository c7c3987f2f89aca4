#pragma once

#include "app/vector/VectorQueryModel.h"
#include "core/CatalogRecords.h"
#include "core/QueryResult.h"
#include "core/TaskOwner.h"

#include <QDialog>
#include <QHash>
#include <QPointer>

#include <optional>
#include <qcoro/qcorotask.h>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QWidget;

namespace vorn {

class EmbeddingsSettingsModel;
class WorkspaceModel;

// The modal sheet that builds a nearest-neighbour query over a vector column of one table: it
// loads the chosen table into a fresh VectorQueryModel, can embed plain search text through the
// configured embeddings endpoint, and either writes the statement (values filled in) into the
// active query tab or runs it on the workspace's session and shows the result in that tab.
class VectorQueryBuilderSheet : public QDialog {
    Q_OBJECT
public:
    explicit VectorQueryBuilderSheet(WorkspaceModel& workspace, QWidget* parent = nullptr);
    ~VectorQueryBuilderSheet() override;

    // Tables, partitioned tables and materialized views of every schema, ordered by their
    // "schema.name" text (code points of the composed forms).
    static QList<RelationInfo> vectorTables(const QHash<QString, QList<RelationInfo>>& bySchema);
    QList<RelationInfo> vectorTables() const;

    // "SELECT — 5 rows · 12 ms"
    static QString summaryLine(const QueryResult& result);
    // The message for an embedding whose length differs from the column's dimension count.
    static QString dimensionMismatchText(qint64 found, const std::optional<QString>& column,
                                         qint64 expected);
    // The message for an embedding that came back while no vector column is chosen.
    static QString noColumnText();

    // The model of the last table loaded; none until a load finished.
    VectorQueryModel* model() const { return model_; }
    const std::optional<RelationID>& selectedRelationID() const { return selectedRelationID_; }
    // Loads the relation of that id when the choice changed; none (or an unknown id) keeps
    // what is shown.
    void setSelectedRelationID(std::optional<RelationID> id);

    const QString& searchText() const { return searchText_; }
    void setSearchText(const QString& text);
    const std::optional<QString>& embedError() const { return embedError_; }
    bool isEmbedding() const { return isEmbedding_; }
    // Embeds the trimmed search text into the current model's query vector.
    void embedSearchText();

    // false: writes the statement into the active query tab and closes; true: runs it and puts
    // the result into that tab, closing on success.
    void insertSQL(bool execute);
    bool isRunning() const { return running_; }

    QComboBox* tablePicker() const { return tablePicker_; }
    QComboBox* columnPicker() const { return columnPicker_; }
    QComboBox* metricPicker() const { return metricPicker_; }
    QLineEdit* searchField() const { return searchField_; }
    QPushButton* embedButton() const { return embedButton_; }
    QPlainTextEdit* vectorInput() const { return vectorInput_; }
    QLineEdit* limitField() const { return limitField_; }
    QPushButton* insertButton() const { return insertButton_; }
    QPushButton* runButton() const { return runButton_; }

signals:
    // A table load installed its model.
    void modelLoaded();
    // An embedding's answer was handled.
    void embeddingFinished();
    // A run ended (result written, or its error shown).
    void runFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<void> loadTable(RelationInfo relation, quint64 generation);
    QCoro::Task<void> embed(QPointer<VectorQueryModel> model, QString text, quint64 generation);
    static QCoro::Task<void> run(QPointer<VectorQueryBuilderSheet> sheet,
                                 QPointer<WorkspaceModel> workspace,
                                 QPointer<VectorQueryModel> model, QString sql, QString vector,
                                 qint64 limit);
    void installModel(VectorQueryModel* model);
    void refresh();
    void refreshModelRows();
    void refreshSearchRow();
    EmbeddingsSettingsModel* embeddings() const;

    QPointer<WorkspaceModel> workspace_;
    QPointer<VectorQueryModel> model_;
    std::optional<RelationID> selectedRelationID_;
    QString searchText_;
    std::optional<QString> embedError_;
    bool isEmbedding_ = false;
    bool running_ = false;
    quint64 loadGeneration_ = 0;
    quint64 embedGeneration_ = 0;
    bool refreshing_ = false;

    QLabel* extensionLine_ = nullptr;
    QComboBox* tablePicker_ = nullptr;
    QLabel* columnLabel_ = nullptr;
    QComboBox* columnPicker_ = nullptr;
    QWidget* modelRows_ = nullptr;
    QComboBox* metricPicker_ = nullptr;
    QWidget* searchRow_ = nullptr;
    QLabel* searchLabel_ = nullptr;
    QLineEdit* searchField_ = nullptr;
    QPushButton* embedButton_ = nullptr;
    QProgressBar* embedProgress_ = nullptr;
    QLabel* embedErrorLabel_ = nullptr;
    QPlainTextEdit* vectorInput_ = nullptr;
    QLabel* dimensionHint_ = nullptr;
    QLineEdit* limitField_ = nullptr;
    QWidget* indexNoteRow_ = nullptr;
    QLabel* indexNote_ = nullptr;
    QGroupBox* sqlBox_ = nullptr;
    QLabel* sqlPreview_ = nullptr;
    QLabel* validationError_ = nullptr;
    QPushButton* insertButton_ = nullptr;
    QPushButton* runButton_ = nullptr;
    TaskOwner tasks_; // table loads and embeddings; a run is kept by the workspace
};

} // namespace vorn
