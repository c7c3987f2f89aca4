#pragma once

#include "data/plan/ExplainPlan.h"
#include "data/plan/Verdict.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QStringList>
#include <QTableView>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace vorn {

// One row of the plan grid: a node and how deep it sits under the root.
struct PlanRowItem {
    const PlanNode* node = nullptr;
    int depth = 0;
};

// The texts of the grid's cells; numbers never depend on the locale.
namespace PlanCellText {
// "12.35 ms · 26%"; empty without an exclusive time.
QString time(const PlanNode& node);
// Actual rows over all loops when analyzed, else the planned rows.
QString rows(const PlanNode& node, bool analyzed);
// "=", "↓ 3.4×", "↑ 120×"; empty without an estimation.
QString estimate(const PlanNode& node);
QString loops(const PlanNode& node);
// "120 hit · 4 read · 8 temp"; empty when every count is 0.
QString buffers(const BufferUsage& buffers);
QString cost(const PlanNode& node);
} // namespace PlanCellText

// The platform colour of a finding's severity.
QColor severityColor(Finding::Severity severity);

// The rows of a plan grid. Column sets: analyzed "Node Time Rows Est Loops Buffers", estimated
// "Node Cost Plan Rows".
class PlanNodeTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum class Column { node, time, rows, est, loops, buffers, cost };
    // The share of execution time of a Time cell (double), for its bar.
    static constexpr int shareRole = Qt::UserRole + 1;
    // The depth of a Node cell (int) and its dot's colour (QColor, invalid without a finding).
    static constexpr int depthRole = Qt::UserRole + 2;
    static constexpr int dotColorRole = Qt::UserRole + 3;

    using QAbstractTableModel::QAbstractTableModel;

    void setRows(std::vector<PlanRowItem> rows, bool analyzed,
                 std::map<int, Finding::Severity> severities);
    const std::vector<PlanRowItem>& rows() const { return rows_; }
    bool analyzed() const { return analyzed_; }
    const QList<Column>& columns() const;
    // The row of the node with that id, or -1.
    int rowOf(int nodeID) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<PlanRowItem> rows_;
    bool analyzed_ = false;
    std::map<int, Finding::Severity> severities_;
};

// The plan viewer's grid: one row per node in pre-order, the Node column indented and dotted
// by its most severe finding, the Time column with a bar of the node's share of execution time.
// Its context menu copies the plan as text or as JSON.
class PlanNodeTable : public QTableView {
    Q_OBJECT
public:
    explicit PlanNodeTable(QWidget* parent = nullptr);

    // Reloads every row. The columns are rebuilt only when `analyzed` changes, so the widths the
    // user set survive a new plan of the same kind. The selection is re-applied from `selected`.
    void setRows(std::vector<PlanRowItem> rows, bool analyzed,
                 std::map<int, Finding::Severity> severities, std::optional<int> selected);
    // Selects and reveals the node's row, or clears the selection; reports nothing back.
    void selectNode(std::optional<int> nodeID);
    PlanNodeTableModel* planModel() const { return model_; }
    QStringList columnTitles() const;

    std::function<void(std::optional<int> nodeID)> onSelectNode; // the user's selection
    std::function<void()> copyText;
    std::function<void()> copyJSON;

private:
    void showMenu(const QPoint& position);

    PlanNodeTableModel* model_ = nullptr;
    std::optional<bool> builtForAnalyzed_;
    bool applyingSelection_ = false;
};

} // namespace vorn
