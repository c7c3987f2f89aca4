#include "app/vector/RecallLabSheet.h"

#include "support/WorkspaceTestSupport.h"

#include <QCategoryAxis>
#include <QLabel>
#include <QPushButton>

using namespace vorn;
using namespace vorn::test;

namespace {

RecallLabModel::SweepPoint point(int id, double latencyMs) {
    return {id, 0.5, latencyMs};
}

RecallLabModel* labModel(QList<IndexInfo> indexes) {
    ColumnInfo column;
    column.name = QStringLiteral("embedding");
    column.typeName = QStringLiteral("vector(3)");
    RelationInfo relation;
    relation.schema = QStringLiteral("public");
    relation.name = QStringLiteral("items");
    return new RecallLabModel(nullptr, relation, column, std::move(indexes));
}

} // namespace

TEST(RecallLabSheet, TheLatencyAxisSpansTheSlowestPoint) {
    const QLocale c = QLocale::c();
    const struct {
        QList<RecallLabModel::SweepPoint> points;
        double max;
        QStringList labels;
    } cases[] = {
        {{point(10, 2.0), point(20, 8.0)}, 8.0, {"0.0 ms", "2.0 ms", "4.0 ms", "6.0 ms", "8.0 ms"}},
        {{point(10, 0.0005)}, 0.001, {"0.0 ms", "0.0 ms", "0.0 ms", "0.0 ms", "0.0 ms"}},
        {{}, 1.0, {}},
    };
    for (const auto& c2 : cases) {
        EXPECT_EQ(RecallLabSheet::maxLatency(c2.points), c2.max);
        if (!c2.labels.isEmpty()) {
            EXPECT_EQ(RecallLabSheet::latencyLabels(c2.max, c), c2.labels);
        }
    }
    const QStringList oneMs = RecallLabSheet::latencyLabels(1.0, c);
    EXPECT_EQ(oneMs.first(), "0.0 ms");
    EXPECT_EQ(oneMs.last(), "1.0 ms");
    EXPECT_EQ(RecallLabSheet::latencyLabels(8.0, QLocale(QLocale::German)).value(1), "2,0 ms");
    EXPECT_EQ(RecallLabSheet::percentLabel(0.5, c), "50%");
    EXPECT_EQ(RecallLabSheet::percentLabel(NAN, c), "");
}

TEST(RecallLabSheet, WithoutAnIndexRunIsOffAndThePlaceholderSaysWhy) {
    IndexInfo hnsw;
    hnsw.name = QStringLiteral("items_hnsw");
    hnsw.method = QStringLiteral("hnsw");
    hnsw.columns = {QStringLiteral("embedding")};
    const struct {
        QList<IndexInfo> indexes;
        bool runEnabled;
        QString placeholder;
        QString subtitle;
    } cases[] = {
        {{},
         false,
         "This column has no hnsw or ivfflat index to tune. Create one, then run the sweep.",
         ""},
        {{hnsw},
         true,
         "Run the sweep to chart recall against latency.",
         "hnsw index · sweeping hnsw.ef_search · recall@10 over 20 sampled queries"},
    };
    for (const auto& c : cases) {
        RecallLabSheet sheet(labModel(c.indexes));
        EXPECT_EQ(sheet.findChild<QPushButton*>("recall-lab-run")->isEnabled(), c.runEnabled);
        auto* placeholder = sheet.findChild<QLabel*>("recall-lab-placeholder");
        EXPECT_FALSE(placeholder->isHidden());
        EXPECT_EQ(placeholder->text(), c.placeholder);
        EXPECT_EQ(sheet.subtitle(), c.subtitle);
        EXPECT_TRUE(sheet.findChild<QLabel*>("recall-lab-explanation")->isHidden());
        EXPECT_TRUE(sheet.findChild<QPushButton*>("recall-lab-stop")->isHidden());
        EXPECT_EQ(sheet.findChild<QLabel*>("recall-lab-title")->text(),
                  "Recall lab — items.embedding");
        // Before any run the chart's series follow the chosen k.
        sheet.model().setK(20);
        EXPECT_EQ(sheet.recallSeriesName(), "recall@20");
        QStringList axis = sheet.latencyAxis()->categoriesLabels();
        for (QString& label : axis)
            label = label.trimmed();
        EXPECT_EQ(axis, RecallLabSheet::latencyLabels(1.0, QLocale()));
    }
}
