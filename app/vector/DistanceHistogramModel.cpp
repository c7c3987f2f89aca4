#include "app/vector/DistanceHistogramModel.h"

#include "app/vector/SideSessionFailure.h"
#include "app/workspace/SideSessionTasks.h"
#include "app/workspace/WorkspaceModel.h"
#include "data/vector/SimilarRowsSQL.h"
#include "postgres/PostgresSession.h"
#include "ssh/SSHTunnel.h"

#include <charconv>
#include <limits>

namespace vorn {

namespace {

constexpr qint64 allRows = std::numeric_limits<qint64>::max();

} // namespace

const QString DistanceHistogramModel::noVectorsMessage =
    QStringLiteral("The table has no non-NULL vectors.");

DistanceHistogramModel::DistanceHistogramModel(WorkspaceModel* workspace, RelationInfo relation,
                                               ColumnInfo vectorColumn, QList<IndexInfo> indexes,
                                               QObject* parent)
    : QObject(parent), workspace_(workspace), relation_(std::move(relation)),
      vectorColumn_(std::move(vectorColumn)), indexes_(std::move(indexes)) {}

WorkspaceModel* DistanceHistogramModel::workspace() const {
    return workspace_;
}

void DistanceHistogramModel::setMetric(VectorMetric metric) {
    if (metric_ == metric)
        return;
    metric_ = metric;
    emit changed();
}

void DistanceHistogramModel::setLoading(bool loading) {
    if (isLoading_ == loading)
        return;
    isLoading_ = loading;
    emit changed();
}

void DistanceHistogramModel::setError(std::optional<QString> error) {
    if (error_ == error)
        return;
    error_ = std::move(error);
    emit changed();
}

void DistanceHistogramModel::startRun() {
    side_.start(run());
}

void DistanceHistogramModel::cancel() {
    cancelRequested_ = true;
    side_.cancelStatement();
}

QCoro::Task<void> DistanceHistogramModel::finishTasks() {
    co_await side_.finishAll();
}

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
    if (!workspace_)
        co_return;
    const std::optional<QString> castType = SimilarRowsSQL::castType(vectorColumn_.typeName);
    if (!castType)
        co_return;
    setMetric(SimilarRowsSQL::preferredMetric(vectorColumn_.name, vectorColumn_.typeName, indexes_)
                  .metric);
    cancelRequested_ = false;
    setLoading(true);
    setError(std::nullopt);

    auto opened = co_await workspace_->makeSideSession();
    if (!self) {
        if (opened)
            co_await closeSideSession(opened.value().session, opened.value().tunnel);
        co_return;
    }
    if (!opened) {
        if (!cancelRequested_)
            setError(sideSessionFailure(QStringLiteral("The distance histogram"), opened.error()));
        setLoading(false);
        co_return;
    }
    EstablishedSession side = std::move(opened).value();
    side_.setSession(side.session);
    const std::shared_ptr<PostgresSession> session = side.session;

    const QString anchorSQL = DistanceHistogram::randomAnchor(
        relation_.schema, relation_.name, vectorColumn_.name, relation_.estimatedRowCount);
    auto anchorResult = co_await session->execute(anchorSQL, SQLParameters{}, allRows);
    if (!self) {
        co_await closeSideSession(std::move(side.session), std::move(side.tunnel));
        co_return;
    }
    if (!anchorResult) {
        side_.close(std::move(side.session), std::move(side.tunnel));
        if (!cancelRequested_)
            setError(WorkspaceModel::describe(anchorResult.error()));
        setLoading(false);
        co_return;
    }
    const QueryResult& anchorRows = anchorResult.value();
    if (anchorRows.rows.isEmpty() || anchorRows.rows.first().values.isEmpty()) {
        setError(noVectorsMessage);
        side_.close(std::move(side.session), std::move(side.tunnel));
        setLoading(false);
        co_return;
    }
    const QString anchor = anchorRows.rows.first().values.first().displayText();
    if (cancelRequested_) {
        side_.close(std::move(side.session), std::move(side.tunnel));
        setLoading(false);
        co_return;
    }

    const QString sampleSQL = DistanceHistogram::sampleDistances(
        relation_.schema, relation_.name, vectorColumn_.name, *castType, metric_,
        relation_.estimatedRowCount, sampleLimit);
    const SQLParameters parameters{anchor};
    auto sampled = co_await session->execute(sampleSQL, parameters, allRows);
    if (!self) {
        co_await closeSideSession(std::move(side.session), std::move(side.tunnel));
        co_return;
    }
    side_.close(std::move(side.session), std::move(side.tunnel));
    if (!sampled) {
        if (!cancelRequested_)
            setError(WorkspaceModel::describe(sampled.error()));
        setLoading(false);
        co_return;
    }
    QStringList texts;
    for (const ResultRow& row : sampled.value().rows)
        if (!row.values.isEmpty())
            texts << row.values.first().displayText();
    const QList<double> distances = readDistances(texts);
    QList<DistanceHistogram::Bin> bins = DistanceHistogram::bins(distances, binCount);
    if (sampleCount_ != distances.size() || bins_ != bins) {
        sampleCount_ = int(distances.size());
        bins_ = std::move(bins);
        emit changed();
    }
    setLoading(false);
}

} // namespace vorn
