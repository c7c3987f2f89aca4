#pragma once

#include "app/query/PlanView.h"
#include "app/query/QueryMessagesView.h"
#include "core/QueryResult.h"

#include <QList>
#include <QStringList>
#include <QWidget>
#include <functional>

class QLabel;
class QScrollArea;
class QStackedWidget;
class QTabBar;
class QToolButton;
class QVBoxLayout;

namespace vorn {

class ResultGridView;

// The lower area of a query tab: the plan viewer of the tab's last explain, or a selector when a
// run left two or more results, then the shown result in a read-only grid with an export button,
// or the message lines, or an empty state; below a grid, a short strip of the message lines.
class ResultsPane : public QWidget {
    Q_OBJECT
public:
    explicit ResultsPane(QWidget* parent = nullptr);

    // Shows a run's results and message lines. A run that stopped at an error after some results
    // gets one more selector, "Error", that shows the message lines. When the number of selectors
    // changes the last one is selected, so a run shows its newest result or its error.
    void setContent(QList<QueryResult> results, QStringList messages, bool runFailed = false);
    // Shows the plan of the tab's last explain, which takes precedence over any results; none
    // goes back to the results.
    void setPlan(std::shared_ptr<const PlanView::Content> plan);
    int selectedResultIndex() const { return selectedIndex_; }
    void setSelectedResultIndex(int index);

    // "2: 1 rows" for a result with columns, "3: UPDATE 3" for one without.
    static QString resultLabel(const QueryResult& result, int index);

    // Asked to export a copy of the shown result.
    std::function<void(const QueryResult& result)> onExport;

    ResultGridView* grid() const { return grid_; }
    PlanView* planView() const { return planView_; }
    // The page on display: the grid's, the plan's, the messages' or the empty state.
    QWidget* currentPage() const;

private:
    void rebuild();
    int shownIndex() const;
    // The results' selectors, and the error's after them.
    int selectorCount() const;

    QList<QueryResult> results_;
    QStringList messages_;
    bool runFailed_ = false;
    int selectedIndex_ = 0;
    bool hasContent_ = false;
    QWidget* header_ = nullptr;
    QTabBar* selector_ = nullptr;
    QStackedWidget* main_ = nullptr;
    QWidget* gridPage_ = nullptr;
    ResultGridView* grid_ = nullptr;
    QToolButton* export_ = nullptr;
    QueryMessagesView* mainMessages_ = nullptr;
    QWidget* emptyState_ = nullptr;
    std::shared_ptr<const PlanView::Content> plan_;
    QWidget* planPage_ = nullptr;
    PlanView* planView_ = nullptr;
    QWidget* planDivider_ = nullptr;
    QueryMessagesView* planMessages_ = nullptr;
    QWidget* stripDivider_ = nullptr;
    QueryMessagesView* strip_ = nullptr;
};

} // namespace vorn
