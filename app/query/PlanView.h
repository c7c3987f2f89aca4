#pragma once

#include "app/query/PlanNodeTable.h"
#include "data/plan/ExplainPlan.h"
#include "data/plan/Verdict.h"

#include <QStringList>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QSplitter;
class QVBoxLayout;

namespace vorn {

class PlanNodeDetail;

// The screen of one explained statement: the verdict's headline and findings, the node grid with
// the selected node's detail beside it, and a footer with the plan's timings, its non-default
// planner settings and the copy buttons. Its only own state is the selected node.
class PlanView : public QWidget {
    Q_OBJECT
public:
    struct Content {
        ExplainPlan plan;
        std::optional<Verdict> verdict;
        std::optional<QString> rawJSON; // the server's output exactly as returned
    };

    explicit PlanView(QWidget* parent = nullptr);
    ~PlanView() override;

    // Shows new content in the same place; the selected node stays selected when the new plan
    // has a node with its id.
    void setContent(std::shared_ptr<const Content> content);
    const std::shared_ptr<const Content>& content() const { return content_; }

    std::optional<int> selectedNodeID() const { return selectedNodeID_; }
    // Selects the node in the grid and shows its detail; none hides the detail.
    void selectNode(std::optional<int> nodeID);
    // Clicking a finding row: selects its node when it names one.
    void activateFinding(int position);

    void copyText() const;
    void copyJSON() const;

    PlanNodeTable* table() const { return table_; }
    PlanNodeDetail* detail() const { return detail_; }

    // Every node with its depth, in pre-order.
    static std::vector<PlanRowItem> rows(const ExplainPlan& plan);
    // The most severe finding of each node that has one.
    static std::map<int, Finding::Severity> severities(const std::optional<Verdict>& verdict);
    // "Planning 0.12 ms", "Execution 5.00 ms", "JIT 1.00 ms", "3 triggers · 7.25 ms".
    static QStringList planStats(const ExplainPlan& plan);
    // The settings as "key = value" pieces, sorted by key.
    static QStringList settingsPairs(const ExplainPlan& plan);

private:
    void rebuildVerdict();
    void rebuildFooter();
    void showDetail();

    std::shared_ptr<const Content> content_;
    std::optional<int> selectedNodeID_;

    QVBoxLayout* layout_ = nullptr;
    QWidget* verdictPanel_ = nullptr;
    QWidget* verdictDivider_ = nullptr;
    QSplitter* split_ = nullptr;
    PlanNodeTable* table_ = nullptr;
    PlanNodeDetail* detail_ = nullptr;
    QHBoxLayout* stats_ = nullptr;
    QLabel* settings_ = nullptr;
    QPushButton* copyText_ = nullptr;
    QPushButton* copyJSON_ = nullptr;
};

} // namespace vorn
