/*
 * Runs the recall-lab experiment as coroutines on the model. run() picks the index, cast type and
 * metric, fixes the k and sample size the new points belong to, opens a side session and hands it
 * to measure(). measure() samples query vectors, takes an exact top-k baseline per query, then
 * sweeps the index's search setting and publishes one averaged point per value as soon as that
 * value is done, so the chart grows while the run goes on. After every co_await a QPointer check
 * comes before any member is touched, because the model may have been destroyed meanwhile.
 */
#include "app/vector/RecallLabModel.h"

#include "app/workspace/WorkspaceModel.h"
#include "data/vector/RecallLab.h"
#include "data/vector/SimilarRowsSQL.h"
#include "postgres/PostgresSession.h"
#include "ssh/SSHTunnel.h"

#include <chrono>
#include <limits>
#include <numeric>

namespace vorn {

namespace {

// The largest qint64, passed to execute when the sample is read.
constexpr qint64 allRows = std::numeric_limits<qint64>::max();

// Linear scan, so the first matching entry in list order wins; a multi-column index matches when
// any of its columns is the vector column.
std::optional<IndexInfo> firstIndex(const QList<IndexInfo>& indexes, const QString& method,
                                    const QString& column) {
    for (const IndexInfo& index : indexes)
        if (index.method == method && index.columns.contains(column))
            return index;
    return std::nullopt;
}

// Empty input yields 0 instead of dividing by zero; {0.5, 1.0} gives 1.5 / 2 = 0.75.
double mean(const QList<double>& values) {
    if (values.isEmpty())
        return 0;
    return std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
}

} // namespace

const QString RecallLabModel::noIndexMessage =
    QStringLiteral("This column has no hnsw or ivfflat index to tune.");
const QString RecallLabModel::noVectorsMessage =
    QStringLiteral("The table has no non-NULL vectors to sample.");
const QList<int> RecallLabModel::kChoices{5, 10, 20, 50};
const QList<int> RecallLabModel::sampleSizeChoices{10, 20, 50, 100};

RecallLabModel::RecallLabModel(WorkspaceModel* workspace, RelationInfo relation,
                               ColumnInfo vectorColumn, QList<IndexInfo> indexes, QObject* parent)
    : VectorToolModel(workspace, std::move(relation), std::move(vectorColumn), std::move(indexes),
                      parent) {}

void RecallLabModel::setK(int k) {
    assign(k_, k);
}

void RecallLabModel::setSampleSize(int sampleSize) {
    assign(sampleSize_, sampleSize);
}

// hnsw is tried before ivfflat, and an index whose method has no known search setting also yields
// nullopt; lists is parsed from the index definition.
std::optional<RecallLabModel::IndexChoice> RecallLabModel::indexInfo() const {
    std::optional<IndexInfo> index =
        firstIndex(indexes(), QStringLiteral("hnsw"), vectorColumn().name);
    if (!index)
        index = firstIndex(indexes(), QStringLiteral("ivfflat"), vectorColumn().name);
    if (!index)
        return std::nullopt;
    const std::optional<QString> guc = RecallLab::gucName(index->method);
    if (!guc)
        return std::nullopt;
    return IndexChoice{index->method, *guc, RecallLab::lists(index->definition)};
}

int RecallLabModel::chartK() const {
    return points_.isEmpty() ? k_ : pointsK_;
}

int RecallLabModel::chartSampleSize() const {
    return points_.isEmpty() ? sampleSize_ : pointsSampleSize_;
}

QCoro::Task<void> RecallLabModel::run() {
    QPointer<RecallLabModel> self(this);
    const std::optional<IndexChoice> index = indexInfo();
    const ColumnInfo& column = vectorColumn();
    const std::optional<QString> castType = SimilarRowsSQL::castType(column.typeName);
    // A missing workspace, index or cast type all end in the same no-index message.
    if (!workspace() || !index || !castType) {
        setError(noIndexMessage);
        co_return;
    }
    RunInputs inputs;
    inputs.k = k_;
    inputs.sampleSize = sampleSize_;
    inputs.index = *index;
    inputs.castType = *castType;
    inputs.metric = SimilarRowsSQL::preferredMetric(column.name, column.typeName, indexes()).metric;

    // The cancel flag is cleared before anything else, so a Stop left over from an earlier run
    // cannot end this one; pointsK_ and pointsSampleSize_ come from the captured inputs, so a k
    // chosen during the run does not relabel its points.
    clearCancel();
    pointsK_ = inputs.k;
    pointsSampleSize_ = inputs.sampleSize;
    setRunning(true);
    setPoints({});
    setError(std::nullopt);
    setProgressText(QStringLiteral("Connecting…"));

    std::optional<EstablishedSession> opened =
        co_await openSideSession(QStringLiteral("The recall lab"));
    if (!self)
        co_return;
    // Without a session the run just ends; no error is set here.
    if (!opened) {
        setRunning(false);
        setProgressText(QString());
        co_return;
    }
    EstablishedSession side = std::move(*opened);

    const Measured measured = co_await measure(side.session, inputs);
    // When the model is gone, side() cannot be used, so the session and tunnel are closed through
    // closeSideSession instead.
    if (!self || measured.outcome == Outcome::gone) {
        co_await closeSideSession(std::move(side.session), std::move(side.tunnel));
        co_return;
    }
    this->side().close(std::move(side.session), std::move(side.tunnel));
    // A stopped run sets no error and keeps its points; a failure that arrives after a stop
    // request is not shown either.
    if (measured.outcome == Outcome::noVectors)
        setError(noVectorsMessage);
    else if (measured.outcome == Outcome::failed && !cancelRequested() && measured.failure)
        setError(WorkspaceModel::describe(*measured.failure));
    setRunning(false);
    setProgressText(QString());
}

QCoro::Task<RecallLabModel::Measured>
RecallLabModel::measure(std::shared_ptr<PostgresSession> session, RunInputs inputs) {
    QPointer<RecallLabModel> self(this);
    const QString& schema = relation().schema;
    const QString& table = relation().name;
    const QString& column = vectorColumn().name;

    setProgressText(QStringLiteral("Sampling %1 query vectors…").arg(inputs.sampleSize));
    // The table's estimated row count goes to the sampling SQL along with the sample size.
    const QString sampleSQL = RecallLab::sampleVectors(
        schema, table, column, relation().estimatedRowCount, inputs.sampleSize);
    auto sampled = co_await session->execute(sampleSQL, SQLParameters{}, allRows);
    if (!self)
        co_return Measured{Outcome::gone, std::nullopt};
    if (!sampled)
        co_return Measured{Outcome::failed, sampled.error()};
    // Only the first column of each sampled row is used as a query vector; an empty sample ends
    // the run with the no-vectors outcome.
    const QStringList queries = firstValues(sampled.value());
    if (queries.isEmpty())
        co_return Measured{Outcome::noVectors, std::nullopt};

    const QString topK =
        RecallLab::topKQuery(schema, table, column, inputs.castType, inputs.metric, inputs.k);
    setProgressText(QStringLiteral("Exact baseline (index disabled)…"));
    QList<QStringList> exact;
    // One transaction per query, each with the exact-scan setup; exact[i] is kept in the same
    // order as queries[i] so the sweep can compare them by index.
    for (int i = 0; i < queries.size(); ++i) {
        if (cancelRequested())
            co_return Measured{Outcome::stopped, std::nullopt};
        setProgressText(QStringLiteral("Exact baseline %1/%2…").arg(i + 1).arg(queries.size()));
        auto rows =
            co_await runTopKTransaction(session, RecallLab::exactScanSetup, topK, queries[i]);
        if (!self)
            co_return Measured{Outcome::gone, std::nullopt};
        if (!rows)
            co_return Measured{Outcome::failed, rows.error()};
        exact << std::move(rows).value();
    }

    // Which values are swept depends on the method, k and, where present, the index's lists.
    const QList<int> sweep =
        RecallLab::sweepValues(inputs.index.method, inputs.k, inputs.index.lists);
    for (const int value : sweep) {
        if (cancelRequested())
            co_return Measured{Outcome::stopped, std::nullopt};
        setProgressText(QStringLiteral("%1 = %2…").arg(inputs.index.guc).arg(value));
        // The setup is built once per value and run after BEGIN in each query's own transaction.
        const QStringList setup{RecallLab::setLocalStatement(inputs.index.guc, value)};
        QList<double> latencies;
        QList<double> recalls;
        for (int i = 0; i < queries.size(); ++i) {
            if (cancelRequested())
                co_return Measured{Outcome::stopped, std::nullopt};
            // The timed span covers the whole transaction round trip, not only the top-k query.
            const auto start = std::chrono::steady_clock::now();
            auto rows = co_await runTopKTransaction(session, setup, topK, queries[i]);
            const auto elapsed = std::chrono::steady_clock::now() - start;
            if (!self)
                co_return Measured{Outcome::gone, std::nullopt};
            if (!rows)
                co_return Measured{Outcome::failed, rows.error()};
            latencies << std::chrono::duration<double, std::milli>(elapsed).count();
            // Recall compares this query's index result with its own exact baseline.
            recalls << RecallLab::recall(exact[i], rows.value());
        }
        // A copy is extended and assigned so that each finished value raises its own change: a
        // sweep of three values redraws the chart three times.
        QList<SweepPoint> points = points_;
        points << SweepPoint{value, mean(recalls), mean(latencies)};
        setPoints(std::move(points));
    }
    co_return Measured{Outcome::finished, std::nullopt};
}

// Wraps queryInOwnTransaction and keeps only the first column of each returned row.
QCoro::Task<SessionResult<QStringList>> runTopKTransaction(std::shared_ptr<PostgresSession> session,
                                                           QStringList setup, QString topK,
                                                           QString vector) {
    auto found = co_await queryInOwnTransaction(std::move(session), std::move(setup),
                                                std::move(topK), std::move(vector));
    if (!found)
        co_return found.error();
    co_return firstValues(found.value());
}

} // namespace vorn
