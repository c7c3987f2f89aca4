/*
 * Turns one plan node into titled groups of label and value strings and shows them in a pane that
 * scrolls only vertically. groups is static: FieldList adds a field only when its optional value
 * is present, and a group with no fields is dropped, so a sparse node yields few groups. Each
 * setNode call builds a fresh content widget from those groups and hands it to the scroll area.
 * Values are read-only ValueText editors whose height follows their width, which lets long text
 * wrap instead of scrolling sideways.
 */
#include "app/query/PlanNodeDetail.h"

#include "app/widgets/ViewStyle.h"
#include "data/plan/PlanNumberFormat.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace vorn {

namespace PF = PlanNumberFormat;

namespace {

// Fields appear in the order the helpers are called. Each helper skips an absent value and formats
// a present one through PlanNumberFormat.
class FieldList {
public:
    void text(const char* label, const std::optional<QString>& value) {
        if (value)
            add(label, *value);
    }
    void integer(const char* label, std::optional<qint64> value) {
        if (value)
            add(label, PF::integer(*value));
    }
    void fixed(const char* label, std::optional<double> value, int decimals,
               const QString& unit = {}) {
        // The unit follows the formatted number directly, so it must carry its own leading blank,
        // as " ms" does.
        if (value)
            add(label, PF::fixed(*value, decimals) + unit);
    }
    void add(const char* label, const QString& value) { add(QString::fromUtf8(label), value); }
    void add(const QString& label, const QString& value) {
        fields << PlanNodeDetail::Field{label, value};
    }
    QList<PlanNodeDetail::Field> fields;
};

// A field's value: selectable, and wrapping at blanks or, in a long name or expression without
// one, anywhere, so that the pane never scrolls sideways. A label wraps only at blanks.
class ValueText : public QTextEdit {
public:
    ValueText(const QString& text, const QFont& font, QWidget* parent) : QTextEdit(parent) {
        setObjectName(QStringLiteral("plan-node-detail-value"));
        setFont(font);
        setPlainText(text);
        setReadOnly(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
        setFrameShape(QFrame::NoFrame);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setLineWrapMode(QTextEdit::WidgetWidth);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        document()->setDocumentMargin(0);
        // With no background fill on either the widget or its viewport, the pane's background
        // shows through behind each value.
        viewport()->setAutoFillBackground(false);
        setAutoFillBackground(false);
        // Expanding width with a fixed, height-for-width height: the layout gives the value its
        // wrapped height rather than stretching it. The minimum width of 1 lets it shrink to any
        // width.
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        setMinimumWidth(1);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        // Measures a clone, so setting a text width does not disturb the shown document. A width
        // of 0 is measured as 1.
        const std::unique_ptr<QTextDocument> copy(document()->clone());
        copy->setTextWidth(std::max(width, 1));
        // Rounds a fractional height up, so the last line is not clipped.
        return int(std::ceil(copy->size().height()));
    }
    // 120 is only a preferred width; the height always comes from the current width.
    QSize sizeHint() const override { return {120, heightForWidth(width())}; }
    QSize minimumSizeHint() const override { return {1, heightForWidth(width())}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QTextEdit::resizeEvent(event);
        // A new width can change the wrapped height. The layout is asked to re-query only when the
        // height no longer fits, so a fitting value triggers no further relayout.
        if (height() != heightForWidth(width()))
            updateGeometry();
    }
};

} // namespace

QList<PlanNodeDetail::Group> PlanNodeDetail::groups(const PlanNode& node) {
    const QString ms = QStringLiteral(" ms");
    FieldList general;
    general.add("Node Type", node.displayName());
    general.text("Parent Relationship", node.parentRelationship);
    general.text("Subplan", node.subplanName);
    general.text("Schema", node.schemaName);
    general.text("Relation", node.relationName);
    general.text("Alias", node.alias);
    general.text("Index", node.indexName);
    general.text("CTE", node.cteName);
    // objectName appears as "Tuplestore" for a Named Tuplestore Scan and as "Function" for any
    // other node type.
    general.text(node.nodeType == QStringLiteral("Named Tuplestore Scan") ? "Tuplestore"
                                                                          : "Function",
                 node.objectName);
    // Cost is shown as startup..total, and only when both figures are present; the same holds for
    // Actual Time.
    if (node.startupCost && node.totalCost)
        general.add("Cost", PF::fixed(*node.startupCost, 2) + QStringLiteral("..") +
                                PF::fixed(*node.totalCost, 2));
    general.fixed("Plan Rows", node.planRows, 0);
    general.integer("Plan Width", node.planWidth);
    if (node.actualStartupTime && node.actualTotalTime)
        general.add("Actual Time", PF::fixed(*node.actualStartupTime, 3) + QStringLiteral("..") +
                                       PF::fixed(*node.actualTotalTime, 3) + ms);
    general.fixed("Actual Rows / loop", node.actualRows, 0);
    general.integer("Loops", node.actualLoops);
    general.fixed("Total Time", node.totalTime, 3, ms);
    general.fixed("Exclusive Time", node.exclusiveTime, 3, ms);
    if (node.share)
        general.add("Share", PF::fixed(*node.share * 100, 1) + QLatin1Char('%'));
    // Shown only for a node with an estimation that is not exact, as planned rows, actual rows,
    // and the factor marked over or under.
    if (const auto estimation = node.estimation();
        estimation && estimation->direction != RowEstimation::Direction::exact)
        general.add("Estimate",
                    PF::fixed(estimation->plannedRows, 0) + QStringLiteral(" planned, ") +
                        PF::fixed(estimation->actualRows, 0) + QStringLiteral(" actual (") +
                        PF::fixed(estimation->factor, 1) + QStringLiteral("× ") +
                        (estimation->direction == RowEstimation::Direction::over
                             ? QStringLiteral("over")
                             : QStringLiteral("under")) +
                        QLatin1Char(')'));
    general.text("Filter", node.filter);
    general.fixed("Rows Removed by Filter", node.rowsRemovedByFilter, 0);
    general.text("Join Filter", node.joinFilter);
    general.fixed("Rows Removed by Join Filter", node.rowsRemovedByJoinFilter, 0);
    general.text("Index Cond", node.indexCond);
    general.text("Recheck Cond", node.recheckCond);
    general.text("Hash Cond", node.hashCond);
    general.text("Merge Cond", node.mergeCond);
    general.text("One-Time Filter", node.oneTimeFilter);
    if (node.output)
        general.add("Output", node.output->join(QStringLiteral(", ")));

    // A plain EXPLAIN with BUFFERS reports every counter of every node as 0, since nothing ran:
    // the counts mean something only for a node that was executed (one with actual loops).
    const bool executed = node.actualLoops.has_value();
    FieldList io;
    // Buffer and WAL figures are added only for an executed node, and each counter is still
    // skipped when absent.
    if (const auto& b = node.buffers; b && executed) {
        io.integer("Shared Hit", b->sharedHit);
        io.integer("Shared Read", b->sharedRead);
        io.integer("Shared Dirtied", b->sharedDirtied);
        io.integer("Shared Written", b->sharedWritten);
        io.integer("Local Hit", b->localHit);
        io.integer("Local Read", b->localRead);
        io.integer("Local Dirtied", b->localDirtied);
        io.integer("Local Written", b->localWritten);
        io.integer("Temp Read", b->tempRead);
        io.integer("Temp Written", b->tempWritten);
    }
    if (const auto& w = node.wal; w && executed) {
        io.integer("WAL Records", w->records);
        io.integer("WAL FPI", w->fpi);
        io.integer("WAL Bytes", w->bytes);
    }

    FieldList workers;
    workers.integer("Workers Planned", node.workersPlanned);
    workers.integer("Workers Launched", node.workersLaunched);
    if (node.singleCopy)
        workers.add("Single Copy", *node.singleCopy ? QStringLiteral("yes") : QStringLiteral("no"));

    FieldList misc;
    misc.text("Sort Method", node.sortMethod);
    // Formats a sort's memory: a used value and a type "Memory" give the formatted number, then "
    // kB (Memory)". With no type only " kB" follows.
    const auto sortSpace = [](qint64 used, const std::optional<QString>& type) {
        QString space = PF::integer(used) + QStringLiteral(" kB");
        if (type)
            space += QStringLiteral(" (") + *type + QLatin1Char(')');
        return space;
    };
    if (node.sortSpaceUsed)
        misc.add("Sort Space", sortSpace(*node.sortSpaceUsed, node.sortSpaceType));
    // Each worker of a parallel sort sorted its own share: the node's figures are the leader's.
    for (const PlanWorker& worker : node.workers)
        if (worker.sortSpaceUsed && worker.number)
            misc.add(QStringLiteral("Sort Space, worker ") + PF::integer(*worker.number),
                     sortSpace(*worker.sortSpaceUsed, worker.sortSpaceType));
    misc.integer("Heap Blocks Exact", node.heapBlocksExact);
    misc.integer("Heap Blocks Lossy", node.heapBlocksLossy);
    misc.integer("Heap Fetches", node.heapFetches);

    QList<Group> result;
    // Groups always come in this order; a group with no fields is left out.
    const std::pair<const char*, const FieldList*> all[] = {
        {"General", &general}, {"IO & Buffers", &io}, {"Workers", &workers}, {"Misc", &misc}};
    for (const auto& [title, list] : all)
        if (!list->fields.isEmpty())
            result << Group{QString::fromUtf8(title), list->fields};
    return result;
}

PlanNodeDetail::PlanNodeDetail(QWidget* parent) : QScrollArea(parent) {
    setObjectName(QStringLiteral("plan-node-detail"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // The vertical scroll bar stays visible, so the width available to values does not change when
    // content grows past the pane.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Values wrap, a long name without blanks too, so the pane only scrolls down.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void PlanNodeDetail::setNode(const PlanNode& node) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(12);

    // Labels and values use the caption size minus one point; the title is semibold at caption
    // size, and group headings are semibold at the smaller size.
    const QFont caption = captionFont(font());
    QFont smaller = caption;
    smaller.setPointSizeF(caption.pointSizeF() - 1);
    QFont semibold = caption;
    semibold.setWeight(QFont::DemiBold);
    QFont groupTitle = smaller;
    groupTitle.setWeight(QFont::DemiBold);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(smaller.pointSizeF());
    const QColor secondary = palette().color(QPalette::PlaceholderText);

    // The title names the relation, often one long name without a blank: it wraps as a value does.
    auto* title = new ValueText(node.displayLabel(), semibold, content);
    title->setObjectName(QStringLiteral("plan-node-detail-title"));
    column->addWidget(title);

    for (const Group& group : groups(node)) {
        auto* block = new QWidget(content);
        auto* lines = new QVBoxLayout(block);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(2);
        auto* heading = new QLabel(group.title, block);
        heading->setTextFormat(Qt::PlainText);
        heading->setFont(groupTitle);
        setTextColor(heading, secondary);
        lines->addWidget(heading);
        for (const Field& field : group.fields) {
            auto* line = new QHBoxLayout;
            line->setSpacing(4);
            auto* label = new QLabel(field.label, block);
            label->setTextFormat(Qt::PlainText);
            label->setFont(smaller);
            // Every label has the same fixed width, so values line up in one column across all
            // groups.
            label->setFixedWidth(110);
            setTextColor(label, secondary);
            auto* value = new ValueText(field.value, mono, block);
            // Top alignment keeps a one-line label level with the first line of a value that
            // wraps.
            line->addWidget(label, 0, Qt::AlignTop);
            line->addWidget(value, 1, Qt::AlignTop);
            lines->addLayout(line);
        }
        column->addWidget(block);
    }
    // The stretch keeps the groups at the top when the content is shorter than the pane.
    column->addStretch();
    setWidget(content); // replaces (and deletes) the previous node's content
}

} // namespace vorn
