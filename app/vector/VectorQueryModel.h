#pragma once

#include "core/CatalogRecords.h"
#include "core/PGTypeMap.h"
#include "core/QueryResult.h"
#include "core/TaskOwner.h"
#include "data/vector/VectorMetric.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <optional>
#include <qcoro/qcorotask.h>

namespace vorn {

class EmbeddingsSettingsModel;
class WorkspaceModel;

// The nearest-neighbour query builder: the table chosen and read from the catalog, its vector
// column searched, the metric, the query vector as typed (or embedded from search text through
// the configured embeddings endpoint), the limit and the columns returned. Produces the
// parameterised statement ($1 the vector, $2 the limit), checks the input, notes whether a
// vector index serves the query, and writes the statement into the active query tab or runs it
// there. GUI thread only.
class VectorQueryModel : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 maxLimit = 10000;

    // What validate() hands back: the vector as a pgvector literal and the limit.
    struct Input {
        QString vector;
        qint64 limit = 0;
        bool operator==(const Input&) const = default;
    };

    explicit VectorQueryModel(WorkspaceModel* workspace, QObject* parent = nullptr);
    ~VectorQueryModel() override;

    WorkspaceModel* workspace() const;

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

    // Reads the relation of that id (its columns, indexes and their types) when the choice
    // changed; the table's own settings start afresh. None (or an unknown id) keeps what is
    // shown; a failed read changes nothing, and only the newest choice is shown.
    void setSelectedRelationID(std::optional<RelationID> id);
    const std::optional<RelationID>& selectedRelationID() const { return selectedRelationID_; }
    bool isLoaded() const { return relation_.has_value(); }

    const QString& searchText() const { return searchText_; }
    void setSearchText(const QString& text);
    // Whether an embeddings endpoint is configured, so search text can be embedded.
    bool isEmbeddingOffered() const;
    bool canEmbed() const;
    const std::optional<QString>& embedError() const { return embedError_; }
    bool isEmbedding() const { return isEmbedding_; }
    // Embeds the trimmed search text into the query vector, held to the column's dimension
    // count. A newer request replaces one still waiting.
    void embedSearchText();

    // Writes the statement, values filled in, into the active query tab (a new one when there is
    // none) and shows the Query screen; false, with validationError set, when the input is not
    // valid.
    bool insertIntoEditor();
    // Runs the parameterised statement on the workspace's session and puts its result into the
    // active query tab; runFinished tells how it ended. The workspace keeps the run, so its
    // result still reaches the tab after the model is gone.
    void run();
    bool isRunning() const { return running_; }
    const std::optional<RelationInfo>& relation() const { return relation_; }
    const QList<ColumnInfo>& vectorColumns() const { return vectorColumns_; }
    const std::optional<ColumnInfo>& selectedColumn() const { return selectedColumn_; }
    VectorMetric metric() const { return metric_; }
    const QString& queryVector() const { return queryVector_; }
    qint64 limit() const { return limit_; }
    const QSet<QString>& returnColumns() const { return returnColumns_; }
    const QList<ColumnInfo>& allColumns() const { return allColumns_; }
    const std::optional<QString>& validationError() const { return validationError_; }
    const std::optional<QString>& indexNote() const { return indexNote_; }

    void setRelation(std::optional<RelationInfo> relation);
    void setVectorColumns(QList<ColumnInfo> columns);
    void setSelectedColumn(std::optional<ColumnInfo> column);
    void setMetric(VectorMetric metric);
    void setQueryVector(const QString& text);
    void setLimit(qint64 limit);
    void setReturnColumns(QSet<QString> names);
    void setAllColumns(QList<ColumnInfo> columns);
    void setValidationError(std::optional<QString> text);
    void setIndexNote(std::optional<QString> text);

    // Takes the table: its columns, the vector-kind ones among them (the first one selected) and
    // the first four columns as the returned ones. Metric, vector, limit and notes stay.
    void configure(const RelationInfo& relation, const QList<ColumnInfo>& columns,
                   const PGTypeMap& typeMap);

    // The metrics the selected column's type allows on the workspace's pgvector.
    QList<VectorMetric> availableMetrics() const;
    // The n of the selected column's type name "vector(n)".
    std::optional<qint64> expectedDimensions() const;
    // The statement with $1 for the vector and $2 for the limit; none without table or column.
    std::optional<QString> generatedSQL() const;
    // The same statement with the two values written in: the vector as a quoted literal and the
    // limit as a number, only where the placeholders stand.
    std::optional<QString> inlinedSQL(const Input& input) const;

    // Whether an HNSW or IVFFlat index of the table serves the selected column and metric. The
    // indexes are kept: a later change of column or metric writes the note again.
    void updateIndexNote(const QList<IndexInfo>& indexes);

    // Checks the vector, then the limit; sets or clears validationError.
    std::optional<Input> validate();

signals:
    void changed();
    // A table read was installed.
    void loaded();
    // An embedding's answer was handled.
    void embeddingFinished();
    // A run ended: its result is in the query tab, or its error in validationError.
    void runFinished(bool succeeded);

private:
    std::optional<QString> statement(const QString& vector, const QString& limit) const;
    void refreshIndexNote();
    EmbeddingsSettingsModel* embeddings() const;
    QCoro::Task<void> load(RelationInfo relation, quint64 generation);
    QCoro::Task<void> embed(QString text, quint64 generation);
    static QCoro::Task<void> execute(QPointer<VectorQueryModel> model,
                                     QPointer<WorkspaceModel> workspace, QString sql,
                                     QString vector, qint64 limit);
    void finishRun(bool succeeded);
    void showQueryScreen();

    QPointer<WorkspaceModel> workspace_;
    std::optional<RelationInfo> relation_;
    QList<ColumnInfo> vectorColumns_;
    std::optional<ColumnInfo> selectedColumn_;
    VectorMetric metric_ = VectorMetric::l2;
    QString queryVector_;
    qint64 limit_ = 10;
    QSet<QString> returnColumns_;
    QList<ColumnInfo> allColumns_;
    std::optional<QString> validationError_;
    std::optional<QString> indexNote_;
    std::optional<QList<IndexInfo>> indexes_; // none until updateIndexNote
    std::optional<RelationID> selectedRelationID_;
    quint64 loadGeneration_ = 0;
    quint64 shownLoad_ = 0; // the load whose table is shown
    QString searchText_;
    std::optional<QString> embedError_;
    bool isEmbedding_ = false;
    quint64 embedGeneration_ = 0;
    bool running_ = false;
    TaskOwner tasks_; // table reads and embeddings; a run is kept by the workspace
};

} // namespace vorn
