/*
 * Runs the distance histogram on its own side session in two queries: one picks a random anchor
 * vector, the other samples distances from it, and the results are parsed and binned into bins_.
 * Across each co_await, a QPointer to the model tells whether the model was destroyed; if it was,
 * only the session is closed and no member is touched. Each failure path closes the session, sets
 * an error unless a cancel was requested, and clears isLoading_. bins_ and sampleCount_ change
 * only after a successful sample.
 */
#include "app/vector/DistanceHistogramModel.h"

#include "app/workspace/WorkspaceModel.h"
#include "data/vector/SimilarRowsSQL.h"
#include "postgres/PostgresSession.h"
#include "ssh/SSHTunnel.h"

#include <charconv>
#include <limits>

namespace vorn {

namespace {

// Used as the row limit of each execute, so the client sets no cap; the sample SQL is built with
// sampleLimit.
constexpr qint64 allRows = std::numeric_limits<qint64>::max();

} // namespace

const QString DistanceHistogramModel::noVectorsMessage =
    QStringLiteral("The table has no non-NULL vectors.");

DistanceHistogramModel::DistanceHistogramModel(WorkspaceModel* workspace, RelationInfo relation,
                                               ColumnInfo vectorColumn, QList<IndexInfo> indexes,
                                               QObject* parent)
    : VectorToolModel(workspace, std::move(relation), std::move(vectorColumn), std::move(indexes),
                      parent) {}

// from_chars reads without locale, and a value counts only when the whole text was consumed:
// "0.25" and "1e-3" are read, while "0.25 " and an empty text are skipped. Each skipped text
// lowers sampleCount below the rows returned.
QList<double> DistanceHistogramModel::readDistances(const QStringList& texts) {
    QList<double> values;
    values.reserve(texts.size());
    for (const QString& text : texts) {
        const QByteArray bytes = text.toUtf8();
        double value = 0;
        const auto [end, failure] =
            std::from_chars(bytes.constData(), bytes.constData() + bytes.size(), value);
        if (failure == std::errc() && end == bytes.constData() + bytes.size() && !bytes.isEmpty())
            values << value;
    }
    return values;
}

QCoro::Task<void> DistanceHistogramModel::run() {
    QPointer<DistanceHistogramModel> self(this);
    if (!workspace())
        co_return;
    const RelationInfo& relation = this->relation();
    const ColumnInfo& column = vectorColumn();
    // A column type with no cast type ends the run before the loading state or error is touched.
    const std::optional<QString> castType = SimilarRowsSQL::castType(column.typeName);
    if (!castType)
        co_return;
    // The metric is set before loading begins, so the sheet's subtitle names it during the run.
    assign(metric_,
           SimilarRowsSQL::preferredMetric(column.name, column.typeName, indexes()).metric);
    // Cleared first, so a stop from an earlier run does not end this one.
    clearCancel();
    assign(isLoading_, true);
    setError(std::nullopt);

    std::optional<EstablishedSession> opened =
        co_await openSideSession(QStringLiteral("The distance histogram"));
    // The model was destroyed during the await; nothing is left to update.
    if (!self)
        co_return;
    // No session opened; only the loading state is cleared here.
    if (!opened) {
        assign(isLoading_, false);
        co_return;
    }
    EstablishedSession side = std::move(*opened);
    const std::shared_ptr<PostgresSession> session = side.session;

    const QString anchorSQL = DistanceHistogram::randomAnchor(
        relation.schema, relation.name, column.name, relation.estimatedRowCount);
    auto anchorResult = co_await session->execute(anchorSQL, SQLParameters{}, allRows);
    // The model was destroyed while the query ran; only the session is closed.
    if (!self) {
        co_await closeSideSession(std::move(side.session), std::move(side.tunnel));
        co_return;
    }
    if (!anchorResult) {
        this->side().close(std::move(side.session), std::move(side.tunnel));
        // A failure caused by a cancel sets no error.
        if (!cancelRequested())
            setError(WorkspaceModel::describe(anchorResult.error()));
        assign(isLoading_, false);
        co_return;
    }
    const QueryResult& anchorRows = anchorResult.value();
    // No row, or a row with no value, means the anchor query found no vector.
    if (anchorRows.rows.isEmpty() || anchorRows.rows.first().values.isEmpty()) {
        setError(noVectorsMessage);
        this->side().close(std::move(side.session), std::move(side.tunnel));
        assign(isLoading_, false);
        co_return;
    }
    const QString anchor = anchorRows.rows.first().values.first().displayText();
    // A stop between the two queries ends here, before sampling; the previous bins stay.
    if (cancelRequested()) {
        this->side().close(std::move(side.session), std::move(side.tunnel));
        assign(isLoading_, false);
        co_return;
    }

    const QString sampleSQL =
        DistanceHistogram::sampleDistances(relation.schema, relation.name, column.name, *castType,
                                           metric_, relation.estimatedRowCount, sampleLimit);
    // The anchor's display text is the only parameter of the sample query.
    const SQLParameters parameters{anchor};
    auto sampled = co_await session->execute(sampleSQL, parameters, allRows);
    if (!self) {
        co_await closeSideSession(std::move(side.session), std::move(side.tunnel));
        co_return;
    }
    // Closed as soon as the sample returns, before parsing, since no further query follows.
    this->side().close(std::move(side.session), std::move(side.tunnel));
    if (!sampled) {
        if (!cancelRequested())
            setError(WorkspaceModel::describe(sampled.error()));
        assign(isLoading_, false);
        co_return;
    }
    const QList<double> distances = readDistances(firstValues(sampled.value()));
    QList<DistanceHistogram::Bin> bins = DistanceHistogram::bins(distances, binCount);
    // When the sample count and bins equal the previous run's, no changed() is emitted.
    if (sampleCount_ != distances.size() || bins_ != bins) {
        sampleCount_ = int(distances.size());
        bins_ = std::move(bins);
        emit changed();
    }
    assign(isLoading_, false);
}

} // namespace vorn
