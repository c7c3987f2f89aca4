/*
 * Assembles the plan viewer: an optional verdict panel with a clickable row per finding, a
 * splitter holding the node grid and the detail pane, and a footer with timing stats, planner
 * settings and copy buttons. setContent is the entry point: it rebuilds the verdict panel and the
 * footer, then reloads the grid with rows flattened in pre-order and each node's most severe
 * finding. Every path that changes the selection (a click in the grid, selectNode, or a finding
 * row) updates selectedNodeID_ and then calls showDetail, which finds the node in the grid's model
 * and shows or hides the detail pane. The copy actions read content_ and do nothing while there is
 * none.
 */
#include "app/query/PlanView.h"

#include "app/query/PlanNodeDetail.h"
#include "app/widgets/ViewStyle.h"
#include "data/plan/ExplainTextRendering.h"
#include "data/plan/PlanNumberFormat.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

namespace vorn {

namespace PF = PlanNumberFormat;

namespace {

// Orders severities so that severities() can keep the worst finding per node. Positive ranks
// lowest, as does any value outside the handled cases.
int rank(Finding::Severity severity) {
    switch (severity) {
    case Finding::Severity::high:
        return 3;
    case Finding::Severity::medium:
        return 2;
    case Finding::Severity::low:
        return 1;
    case Finding::Severity::positive:
        return 0;
    }
    return 0;
}

// Depth-first pre-order: each node comes before its children, and children keep their order. The
// recursion goes as deep as the tree.
void walk(const PlanNode& node, int depth, std::vector<PlanRowItem>& rows) {
    rows.push_back({&node, depth});
    for (const PlanNode& child : node.children)
        walk(child, depth + 1, rows);
}

// One finding: a dot in its severity's colour and its sentence, on a tinted rounded background;
// the whole row is one button.
class FindingRow : public QAbstractButton {
public:
    // position is the finding's index in the verdict, and it is used for the object name. The
    // pointing cursor appears only when the finding names a node, since only then does a click
    // select anything.
    FindingRow(const Finding& finding, int position, QWidget* parent)
        : QAbstractButton(parent), color_(severityColor(finding.severity)) {
        setObjectName(QStringLiteral("plan-finding-") + QString::number(position));
        setCursor(finding.nodeID ? Qt::PointingHandCursor : Qt::ArrowCursor);
        setAccessibleName(finding.sentence);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(4, 2, 4, 2);
        row->setSpacing(4);
        const QFont caption = captionFont(font());
        auto* dot = new QLabel(QStringLiteral("●"), this);
        QFont dotFont = caption;
        // The dot is drawn at three quarters of the caption size.
        dotFont.setPointSizeF(caption.pointSizeF() * 0.75);
        dot->setFont(dotFont);
        setTextColor(dot, color_);
        // Both labels let mouse events pass through, so a click anywhere on the row reaches the
        // button.
        dot->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(dot, 0, Qt::AlignTop);
        auto* sentence = new QLabel(finding.sentence, this);
        sentence->setTextFormat(Qt::PlainText);
        sentence->setFont(caption);
        sentence->setWordWrap(true);
        sentence->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(sentence, 1);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = color_;
        // The tint darkens while the button is held down.
        fill.setAlphaF(isDown() ? 0.2 : 0.1);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 4, 4);
        painter.fillPath(path, fill);
    }

private:
    QColor color_;
};

} // namespace

// Each row points into the plan's own nodes, so the rows are valid only while the plan lives;
// setContent keeps the plan alive through content_.
std::vector<PlanRowItem> PlanView::rows(const ExplainPlan& plan) {
    std::vector<PlanRowItem> list;
    walk(plan.root, 0, list);
    return list;
}

// Findings without a node are skipped. When a node has several findings the highest rank wins: low
// then high gives high, and high then medium stays high.
std::map<int, Finding::Severity> PlanView::severities(const std::optional<Verdict>& verdict) {
    std::map<int, Finding::Severity> map;
    if (!verdict)
        return map;
    for (const Finding& finding : verdict->findings) {
        if (!finding.nodeID)
            continue;
        const auto [entry, inserted] = map.emplace(*finding.nodeID, finding.severity);
        if (!inserted && rank(finding.severity) > rank(entry->second))
            entry->second = finding.severity;
    }
    return map;
}

// Each stat appears only when its value is present. Trigger times are summed with missing times
// counted as 0, giving "1 trigger · 0.50 ms" or "3 triggers · 2.10 ms".
QStringList PlanView::planStats(const ExplainPlan& plan) {
    QStringList stats;
    if (plan.planningTime)
        stats << QStringLiteral("Planning ") + PF::fixed(*plan.planningTime, 2) +
                     QStringLiteral(" ms");
    if (plan.executionTime)
        stats << QStringLiteral("Execution ") + PF::fixed(*plan.executionTime, 2) +
                     QStringLiteral(" ms");
    if (plan.jit && plan.jit->totalTime)
        stats << QStringLiteral("JIT ") + PF::fixed(*plan.jit->totalTime, 2) +
                     QStringLiteral(" ms");
    if (!plan.triggers.empty()) {
        double total = 0;
        for (const PlanTrigger& trigger : plan.triggers)
            total += trigger.time.value_or(0);
        const qint64 count = qint64(plan.triggers.size());
        stats << PF::integer(count) + QStringLiteral(" trigger") +
                     (count == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" · ") +
                     PF::fixed(total, 2) + QStringLiteral(" ms");
    }
    return stats;
}

QStringList PlanView::settingsPairs(const ExplainPlan& plan) {
    QStringList pairs; // a std::map is sorted by key already
    for (const auto& [key, value] : plan.settings)
        pairs << key + QStringLiteral(" = ") + value;
    return pairs;
}

PlanView::PlanView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("plan-view"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);

    // The verdict panel goes above this divider; both hide without a verdict.
    verdictDivider_ = horizontalDivider(this);
    layout_->addWidget(verdictDivider_);

    split_ = new QSplitter(Qt::Horizontal, this);
    split_->setObjectName(QStringLiteral("plan-split"));
    split_->setChildrenCollapsible(false);
    table_ = new PlanNodeTable(split_);
    table_->setMinimumWidth(320);
    // The id is stored as well as shown, so the next setContent can re-apply it.
    table_->onSelectNode = [this](std::optional<int> id) {
        selectedNodeID_ = id;
        showDetail();
    };
    table_->copyText = [this] { copyText(); };
    table_->copyJSON = [this] { copyJSON(); };
    detail_ = new PlanNodeDetail(split_);
    detail_->setMinimumWidth(220);
    detail_->setMaximumWidth(420);
    split_->addWidget(table_);
    split_->addWidget(detail_);
    // The grid takes any extra width, and the detail pane keeps its size within its 220–420 px
    // limits.
    split_->setStretchFactor(0, 1);
    split_->setStretchFactor(1, 0);
    // The pane stays hidden until a node is selected; showDetail reveals it and sizes it.
    detail_->hide();
    layout_->addWidget(split_, 1);
    layout_->addWidget(horizontalDivider(this));

    auto* footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("plan-footer"));
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(12);
    stats_ = new QHBoxLayout;
    stats_->setSpacing(12);
    row->addLayout(stats_);
    settings_ = new QLabel(footer);
    settings_->setObjectName(QStringLiteral("plan-settings"));
    settings_->setTextFormat(Qt::PlainText);
    settings_->setFont(captionFont(settings_->font()));
    // The Ignored horizontal policy lets a long settings line be cut off instead of widening the
    // window.
    settings_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setTextColor(settings_, palette().color(QPalette::PlaceholderText));
    row->addWidget(settings_, 1);
    copyText_ = new QPushButton(QStringLiteral("Copy Text"), footer);
    copyText_->setObjectName(QStringLiteral("plan-copy-text"));
    copyJSON_ = new QPushButton(QStringLiteral("Copy JSON"), footer);
    copyJSON_->setObjectName(QStringLiteral("plan-copy-json"));
    for (QPushButton* button : {copyText_, copyJSON_}) {
        button->setFont(captionFont(button->font()));
        row->addWidget(button);
    }
    connect(copyText_, &QPushButton::clicked, this, [this] { copyText(); });
    connect(copyJSON_, &QPushButton::clicked, this, [this] { copyJSON(); });
    layout_->addWidget(footer);
}

PlanView::~PlanView() = default;

void PlanView::setContent(std::shared_ptr<const Content> content) {
    // The same content pointer changes nothing, so the panels are not rebuilt and the selection
    // and widths stay as they are.
    if (content == content_)
        return;
    content_ = std::move(content);
    rebuildVerdict();
    rebuildFooter();
    if (content_) {
        const ExplainPlan& plan = content_->plan;
        // The plan counts as analyzed when its root has an actual total time. The stored selection
        // is re-applied to the new rows, and since the table reports nothing back, showDetail
        // below brings the detail pane in line.
        table_->setRows(rows(plan), plan.root.actualTotalTime.has_value(),
                        severities(content_->verdict), selectedNodeID_);
    } else {
        // Without content the grid is emptied and falls back to the estimated column set.
        table_->setRows({}, false, {}, std::nullopt);
    }
    showDetail();
}

void PlanView::rebuildVerdict() {
    // The previous panel, if any, is deleted on every rebuild.
    delete verdictPanel_;
    verdictPanel_ = nullptr;
    const bool shown = content_ && content_->verdict;
    verdictDivider_->setVisible(shown);
    if (!shown)
        return;
    const Verdict& verdict = *content_->verdict;
    verdictPanel_ = new QWidget(this);
    verdictPanel_->setObjectName(QStringLiteral("plan-verdict"));
    auto* column = new QVBoxLayout(verdictPanel_);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(4);
    auto* headline = new QLabel(verdict.headline, verdictPanel_);
    headline->setObjectName(QStringLiteral("plan-headline"));
    headline->setTextFormat(Qt::PlainText);
    QFont font = captionFont(headline->font());
    font.setWeight(QFont::DemiBold);
    headline->setFont(font);
    headline->setWordWrap(true);
    headline->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(headline);
    for (size_t i = 0; i < verdict.findings.size(); ++i) {
        auto* row = new FindingRow(verdict.findings[i], int(i), verdictPanel_);
        // The index is captured, not the finding, and activateFinding checks it again against the
        // current content.
        connect(row, &QAbstractButton::clicked, this, [this, i] { activateFinding(int(i)); });
        column->addWidget(row);
    }
    // Index 0 puts the panel above the divider that the constructor added first.
    layout_->insertWidget(0, verdictPanel_);
}

void PlanView::rebuildFooter() {
    // Takes items until the layout is empty, deleting both each stat label and its layout item.
    while (QLayoutItem* item = stats_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QStringList stats = content_ ? planStats(content_->plan) : QStringList();
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPointSizeF(captionFont(font()).pointSizeF());
    for (const QString& text : stats) {
        // Created without a parent; adding it to stats_ gives it the footer as its parent.
        auto* label = new QLabel(text);
        label->setObjectName(QStringLiteral("plan-stat"));
        label->setFont(digits);
        setTextColor(label, palette().color(QPalette::PlaceholderText));
        stats_->addWidget(label);
    }
    const QStringList pairs = content_ ? settingsPairs(content_->plan) : QStringList();
    // Without settings the label is hidden, though its text is still updated.
    settings_->setVisible(!pairs.isEmpty());
    settings_->setText(QStringLiteral("Settings: ") + pairs.join(QStringLiteral(", ")));
    settings_->setToolTip(pairs.join(QLatin1Char('\n')));
    copyText_->setEnabled(bool(content_));
    // JSON can be copied only when the content carries the raw JSON text.
    copyJSON_->setEnabled(content_ && content_->rawJSON);
}

void PlanView::selectNode(std::optional<int> nodeID) {
    selectedNodeID_ = nodeID;
    table_->selectNode(nodeID);
    showDetail();
}

// Out-of-range positions are ignored, and so are findings that name no node.
void PlanView::activateFinding(int position) {
    if (!content_ || !content_->verdict || position < 0 ||
        size_t(position) >= content_->verdict->findings.size())
        return;
    if (const std::optional<int> id = content_->verdict->findings[size_t(position)].nodeID)
        selectNode(*id);
}

void PlanView::showDetail() {
    // The pane is hidden when nothing is selected or when the selected id has no row in the
    // current plan.
    const int row = selectedNodeID_ ? table_->planModel()->rowOf(*selectedNodeID_) : -1;
    if (row < 0) {
        detail_->hide();
        return;
    }
    detail_->setNode(*table_->planModel()->rows()[size_t(row)].node);
    // Sizes are set only when the pane first appears, so a width the user drags stays while it is
    // shown. A 1000 px splitter gives 700 and 300; a 500 px one gives 320 and 300.
    if (detail_->isHidden()) {
        detail_->show();
        const int total = split_->width();
        split_->setSizes({std::max(total - 300, 320), 300});
    }
}

void PlanView::copyText() const {
    if (!content_)
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(ExplainTextRendering::render(content_->plan));
}

void PlanView::copyJSON() const {
    if (!content_ || !content_->rawJSON)
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(*content_->rawJSON);
}

} // namespace vorn
