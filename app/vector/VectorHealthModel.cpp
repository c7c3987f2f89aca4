/*
 * Works out the health of one pgvector column for the Vector tab. It builds index reports from the
 * catalog records and two search settings, loads column statistics with one scan, and on request
 * runs a recall check that compares approximate and exact top-k results for sampled vectors.
 * load() and runRecallCheck() read settings on the workspace session, open a side session through
 * openSideSession(), run their statements there and close it through closeSide() or
 * closeDetached() on every way out. beginOperation() and endOperation() count the running work and
 * use up a pending cancel, while cancel() repeats server cancels on the stored side session. Each
 * field change goes through assign(), so changed() fires only on a real difference.
 */
#include "app/vector/VectorHealthModel.h"

#include "app/vector/SideSessionFailure.h"
#include "app/vector/SideSessionTasks.h"
#include "app/widgets/ViewStyle.h"
#include "app/workspace/WorkspaceModel.h"
#include "data/text/DecimalInteger.h"
#include "data/vector/RecallLab.h"
#include "data/vector/SimilarRowsSQL.h"
#include "postgres/PostgresSession.h"
#include "ssh/SSHTunnel.h"

#include <qcoro/qcorotimer.h>

namespace vorn {

namespace {

// Every execute() in this file passes this as its row limit, so no result is cut short.
constexpr qint64 allRows = DatabaseSession::noRowLimit;
const QString middleDot = QStringLiteral(" \u00b7 ");

// Closes a side session without awaiting it; the workspace keeps the task when it still exists,
// otherwise the task runs on alone (it holds only the session and the tunnel).
void closeDetached(WorkspaceModel* workspace, EstablishedSession side) {
    auto closing = closeSideSession(std::move(side.session), std::move(side.tunnel));
    if (workspace)
        workspace->keepTask(std::move(closing));
}

} // namespace

const QString VectorHealthModel::noSampleMessage =
    QStringLiteral("The table has no non-NULL vectors to sample.");
const QString VectorHealthModel::noIndexMessage =
    QStringLiteral("No hnsw or ivfflat index serves this column, so a recall check has nothing "
                   "to measure: it compares an index's answers with an exact scan.");

// The relation, column and index list are const for the model's life; only the derived state
// (stats, reports, recall, flags) changes.
VectorHealthModel::VectorHealthModel(WorkspaceModel* workspace, RelationInfo relation,
                                     ColumnInfo column, QList<IndexInfo> indexes, QObject* parent)
    : QObject(parent), workspace_(workspace), relation_(std::move(relation)),
      column_(std::move(column)), indexes_(std::move(indexes)) {}

WorkspaceModel* VectorHealthModel::workspace() const {
    return workspace_;
}

// Recomputed on each call instead of cached; since indexes_ and column_ are const, every call
// gives the same list.
QList<IndexInfo> VectorHealthModel::vectorIndexes() const {
    QList<IndexInfo> found;
    for (const IndexInfo& index : indexes_)
        if ((index.method == QLatin1String("hnsw") || index.method == QLatin1String("ivfflat")) &&
            index.columns.contains(column_.name))
            found << index;
    return found;
}

// A cancel with nothing running is refused exactly once: cancel() sets the flag, the next start
// sees zero running, clears it and returns false. A cancel while one operation runs refuses every
// further start until endOperation() brings the count to zero.
bool VectorHealthModel::beginOperation() {
    if (cancelRequested_) {
        if (runningOperations_ == 0)
            cancelRequested_ = false; // used up: the next start goes ahead
        return false;
    }
    ++runningOperations_;
    return true;
}

void VectorHealthModel::endOperation() {
    // The last operation to end clears the flag, so a cancel aimed at finished work cannot block
    // the next start.
    if (--runningOperations_ == 0)
        cancelRequested_ = false;
}

// The flag is set first because both operations also test it between statements. A server cancel
// is only sent when a side session is stored, so a readSetting() on the workspace session is never
// interrupted.
void VectorHealthModel::cancel() {
    cancelRequested_ = true;
    if (sideSession_ && workspace_)
        workspace_->keepTask(cancelStatement(this, sideSession_));
}

// Static, taking a QPointer, so the retry loop outlives the model safely. With 20 attempts 250 ms
// apart it gives up after about 5 s. It stops early once the model is gone, the cancel was used up
// by endOperation(), or a newer side session replaced this one.
QCoro::Task<void> VectorHealthModel::cancelStatement(QPointer<VectorHealthModel> self,
                                                     std::shared_ptr<PostgresSession> session) {
    // The server drops a cancel request that arrives between the protocol messages of a
    // statement, so it is sent again while the operation still waits on this session.
    for (int attempt = 0; attempt < cancelAttempts; ++attempt) {
        // Whether the request went out is ignored; only the model's state decides whether to send
        // again.
        auto sent = co_await session->cancelCurrentQuery();
        Q_UNUSED(sent);
        // Awaiting the timer itself: QTimer::timeout's private-signal argument must not reach an
        // awaiter that binds it by reference.
        co_await QCoro::sleepFor(cancelRetryInterval);
        if (!self || !self->cancelRequested_ || self->sideSession_ != session)
            co_return;
    }
}

// A later operation may already have stored its own side session; only the matching one is
// forgotten, so the newer one stays reachable for cancel().
void VectorHealthModel::closeSide(EstablishedSession side) {
    if (sideSession_ == side.session)
        sideSession_.reset();
    closeDetached(workspace_, std::move(side));
}

// After a cancel, the error is the cancelled statement's own failure, so it is not shown.
void VectorHealthModel::setFailure(const QString& text) {
    if (!cancelRequested_)
        assign(error_, std::optional<QString>(text));
}

// The workspace pointer is copied before the await because the model may be deleted while the
// connection is made.
QCoro::Task<std::optional<EstablishedSession>> VectorHealthModel::openSideSession(QString tool) {
    QPointer<VectorHealthModel> self(this);
    QPointer<WorkspaceModel> workspace = workspace_;
    if (!workspace)
        co_return std::nullopt;
    auto opened = co_await workspace->makeSideSession();
    // The model is gone but the connection may have succeeded; it is still closed, using only the
    // local workspace pointer.
    if (!self) {
        if (opened)
            closeDetached(workspace, std::move(opened).value());
        co_return std::nullopt;
    }
    if (!opened) {
        setFailure(sideSessionFailure(tool, opened.error()));
        co_return std::nullopt;
    }
    EstablishedSession side = std::move(opened).value();
    if (cancelRequested_) {
        // The cancel reached no statement while the connection was made: stop before any work.
        closeSide(std::move(side));
        co_return std::nullopt;
    }
    // Stored so that cancel() can reach the statement this operation will run.
    sideSession_ = side.session;
    co_return side;
}

// Runs on the workspace's own session, not a side session. It yields none when there is no
// workspace or session, when the query fails, when the row or its value is missing or NULL, or
// when the text does not parse; callers then fall back to defaults.
QCoro::Task<std::optional<qint64>> VectorHealthModel::readSetting(QString name) {
    if (!workspace_)
        co_return std::nullopt;
    const std::shared_ptr<PostgresSession> session = workspace_->session();
    if (!session)
        co_return std::nullopt;
    const SQLParameters parameters{name};
    auto result =
        co_await session->execute(VectorIndexHealth::currentSettingSQL, parameters, allRows);
    if (!result || result.value().rows.isEmpty() || result.value().rows[0].values.isEmpty())
        co_return std::nullopt;
    const PGValue& value = result.value().rows[0].values[0];
    if (value.isNull())
        co_return std::nullopt;
    const QString text = value.displayText();
    co_return parseDecimalInt64(text);
}

// Without capabilities, extended is false. Each ivfflat report shows lists (when the definition
// yields it) and the probes setting; the other branch shows m and ef_construction only when
// parsed, then ef_search. With m 16, ef_construction 64 and a setting of 40, paramsLine reads "m =
// 16 · ef_construction = 64 · hnsw.ef_search = 40".
void VectorHealthModel::buildReports(int efSearch, int probes) {
    const bool extended = workspace_ && workspace_->capabilities() &&
                          workspace_->capabilities()->pgvectorSupportsExtendedTypes();
    QList<IndexReport> reports;
    for (const IndexInfo& index : vectorIndexes()) {
        IndexReport report;
        report.name = index.name;
        report.method = index.method;
        QStringList parameters;
        if (index.method == QLatin1String("ivfflat")) {
            // Both findings need the parsed lists count; without it the card shows only the probes
            // setting.
            if (const std::optional<int> lists = RecallLab::lists(index.definition)) {
                parameters << QStringLiteral("lists = ") + QString::number(*lists);
                if (auto finding =
                        VectorIndexHealth::listsFinding(*lists, relation_.estimatedRowCount))
                    report.findings << *finding;
                if (auto finding = VectorIndexHealth::probesFinding(probes, *lists))
                    report.findings << *finding;
            }
            parameters << QStringLiteral("ivfflat.probes = ") + QString::number(probes);
        } else {
            const VectorIndexHealth::HNSWParams hnsw =
                VectorIndexHealth::hnswParams(index.definition);
            if (hnsw.m)
                parameters << QStringLiteral("m = ") + QString::number(*hnsw.m);
            if (hnsw.efConstruction)
                parameters << QStringLiteral("ef_construction = ") +
                                  QString::number(*hnsw.efConstruction);
            parameters << QStringLiteral("hnsw.ef_search = ") + QString::number(efSearch);
            if (auto finding = VectorIndexHealth::efSearchFinding(efSearch, recallDepth))
                report.findings << *finding;
        }
        // An operator class that gives no metric gets a fixed sentence instead of a metric note.
        const std::optional<VectorMetric> metric = VectorIndexHealth::metric(index.operatorClasses);
        report.metricLine = metric
                                ? VectorIndexHealth::metricNote(*metric, column_.typeName, extended)
                                : QStringLiteral("Unrecognized operator class.");
        report.sizeText = byteCountText(index.sizeBytes);
        report.paramsLine = parameters.join(middleDot);
        reports << report;
    }
    // IndexReport compares by value, so rebuilding identical reports emits no changed() and the
    // section keeps its cards.
    assign(reports_, std::move(reports));
}

// Order: count the operation in, read both settings, rebuild reports, then scan statistics on a
// side session. finish() uses this, so it is only called after self has been checked.
QCoro::Task<void> VectorHealthModel::load() {
    QPointer<VectorHealthModel> self(this);
    // A refused start sets no loading flag and leaves the current state as it is.
    if (!workspace_ || !beginOperation())
        co_return;
    assign(isLoading_, true);
    assign(error_, std::optional<QString>());
    auto finish = [this] {
        assign(isLoading_, false);
        endOperation();
    };

    const std::optional<qint64> efSearch = co_await readSetting(QStringLiteral("hnsw.ef_search"));
    // The model is gone: returning without finish() is required, because finish() touches members.
    if (!self)
        co_return;
    const std::optional<qint64> probes = co_await readSetting(QStringLiteral("ivfflat.probes"));
    if (!self)
        co_return;
    // Missing settings fall back to the defaults, so the reports are always rebuilt.
    buildReports(int(efSearch.value_or(VectorIndexHealth::defaultEfSearch)),
                 int(probes.value_or(VectorIndexHealth::defaultProbes)));

    // A column type with no cast gets reports but no statistics scan.
    const std::optional<QString> castType = SimilarRowsSQL::castType(column_.typeName);
    // A cancel that came while the settings were read: no connection, no table scan.
    if (!castType || cancelRequested_ || !workspace_) {
        finish();
        co_return;
    }
    // Kept locally so a side session can still be closed after the model is deleted.
    QPointer<WorkspaceModel> workspace = workspace_;
    std::optional<EstablishedSession> opened =
        co_await openSideSession(QStringLiteral("Reading the column's statistics"));
    if (!self)
        co_return;
    if (!opened) {
        finish();
        co_return;
    }
    EstablishedSession side = std::move(*opened);
    const std::shared_ptr<PostgresSession> session = side.session;
    const SQLParameters none;
    auto result = co_await session->execute(
        VectorIndexHealth::statsQuery(relation_.schema, relation_.name, column_.name, *castType),
        none, allRows);
    // closeSide() would touch the deleted model; closeDetached() uses only locals.
    if (!self) {
        closeDetached(workspace, std::move(side));
        co_return;
    }
    // Closed before the result is read, so success and failure both release the session.
    closeSide(std::move(side));
    if (!result) {
        setFailure(WorkspaceModel::describe(result.error()));
    } else if (!result.value().rows.isEmpty()) {
        QList<std::optional<QString>> texts;
        for (const PGValue& value : result.value().rows[0].values)
            texts << (value.isNull() ? std::nullopt : std::optional<QString>(value.displayText()));
        assign(stats_, VectorIndexHealth::Stats::fromTextRow(texts));
    }
    finish();
}

QCoro::Task<void> VectorHealthModel::runRecallCheck() {
    QPointer<VectorHealthModel> self(this);
    if (!workspace_)
        co_return;
    // These checks come before beginOperation(), so their early returns count no operation and
    // show no busy state.
    const std::optional<QString> castType = SimilarRowsSQL::castType(column_.typeName);
    const QList<IndexInfo> candidates = vectorIndexes();
    if (!castType)
        co_return;
    if (candidates.isEmpty()) {
        // Nothing to run, but the press gets an answer.
        assign(recallSummary_, std::optional<QString>());
        assign(error_, std::optional<QString>(noIndexMessage));
        co_return;
    }
    // Only the first matching index, in indexes_ order, is checked.
    const IndexInfo index = candidates.first();
    const std::optional<QString> guc = RecallLab::gucName(index.method);
    if (!guc)
        co_return;
    const int defaultValue = index.method == QLatin1String("hnsw")
                                 ? VectorIndexHealth::defaultEfSearch
                                 : VectorIndexHealth::defaultProbes;
    // An operator class that gives no metric is queried as cosine.
    const VectorMetric metric =
        VectorIndexHealth::metric(index.operatorClasses).value_or(VectorMetric::cosine);
    if (!beginOperation())
        co_return;
    assign(isCheckingRecall_, true);
    assign(recallSummary_, std::optional<QString>());
    assign(error_, std::optional<QString>());
    auto finish = [this] {
        assign(isCheckingRecall_, false);
        assign(progressText_, QString());
        endOperation();
    };

    const std::optional<qint64> setting = co_await readSetting(*guc);
    if (!self)
        co_return;
    // When the setting cannot be read, the index method's default is used, e.g. defaultEfSearch
    // for hnsw.
    const int value = int(setting.value_or(defaultValue));
    if (cancelRequested_ || !workspace_) {
        finish();
        co_return;
    }
    assign(progressText_, QStringLiteral("Connecting\u2026"));
    QPointer<WorkspaceModel> workspace = workspace_;
    std::optional<EstablishedSession> opened =
        co_await openSideSession(QStringLiteral("The recall check"));
    if (!self)
        co_return;
    if (!opened) {
        finish();
        co_return;
    }
    EstablishedSession side = std::move(*opened);
    const std::shared_ptr<PostgresSession> session = side.session;
    // Every way out from here on closes the side session first.
    auto fail = [&](const DatabaseError& error) {
        closeSide(side);
        setFailure(WorkspaceModel::describe(error));
        finish();
    };

    assign(progressText_, QStringLiteral("Sampling %1 query vectors\u2026").arg(recallSampleSize));
    const SQLParameters none;
    auto sampled = co_await session->execute(
        RecallLab::sampleVectors(relation_.schema, relation_.name, column_.name,
                                 relation_.estimatedRowCount, recallSampleSize),
        none, allRows);
    if (!self) {
        closeDetached(workspace, std::move(side));
        co_return;
    }
    if (!sampled) {
        fail(sampled.error());
        co_return;
    }
    // An empty sample is not a server error, so it gets its own message instead of fail().
    const QStringList vectors = firstValues(sampled.value());
    if (vectors.isEmpty()) {
        closeSide(side);
        assign(error_, std::optional<QString>(noSampleMessage));
        finish();
        co_return;
    }

    // Both passes use the same top-k text; they differ only in the setup statements run before it.
    const QString topK = RecallLab::topKQuery(relation_.schema, relation_.name, column_.name,
                                              *castType, metric, recallDepth);
    const QStringList approximateSetup{RecallLab::setLocalStatement(*guc, value)};
    QList<double> recalls;
    for (int i = 0; i < vectors.size(); ++i) {
        // Cancel is tested between statements; a statement already running is stopped by
        // cancelStatement().
        if (cancelRequested_) {
            closeSide(side);
            finish();
            co_return;
        }
        assign(progressText_, QStringLiteral("Query %1/%2\u2026").arg(i + 1).arg(vectors.size()));
        auto exact =
            co_await queryInOwnTransaction(session, RecallLab::exactScanSetup, topK, vectors[i]);
        if (!self) {
            closeDetached(workspace, std::move(side));
            co_return;
        }
        if (!exact) {
            fail(exact.error());
            co_return;
        }
        if (cancelRequested_) {
            closeSide(side);
            finish();
            co_return;
        }
        auto approximate =
            co_await queryInOwnTransaction(session, approximateSetup, topK, vectors[i]);
        if (!self) {
            closeDetached(workspace, std::move(side));
            co_return;
        }
        if (!approximate) {
            fail(approximate.error());
            co_return;
        }
        // One recall value per sampled vector, from comparing the exact and approximate result
        // lists.
        recalls << RecallLab::recall(firstValues(exact.value()), firstValues(approximate.value()));
    }
    // Reaching here means every sampled vector added a value, so with 10 samples the average
    // covers 10 recalls; the 0 fallback is never used on this path.
    const double average = VectorIndexHealth::averageRecall(recalls).value_or(0);
    assign(recallSummary_, std::optional<QString>(VectorIndexHealth::recallSentence(
                               average, recallDepth, int(recalls.size()))));
    closeSide(std::move(side));
    finish();
}

} // namespace vorn
