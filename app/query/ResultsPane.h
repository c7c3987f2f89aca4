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
    int selectedResultIndex() const { return m_selectedIndex; }
    void setSelectedResultIndex(int index);

    // "2: 1 rows" for a result with columns, "3: UPDATE 3" for one without.
    static QString resultLabel(const QueryResult& result, int index);

    // Asked to export a copy of the shown result.
    std::function<void(const QueryResult& result)> onExport;

    ResultGridView* grid() const { return m_grid; }
    PlanView* planView() const { return m_planView; }
    // The page on display: the grid's, the plan's, the messages' or the empty state.
    QWidget* currentPage() const;

private:
    void rebuild();
    int shownIndex() const;
    // The results' selectors, and the error's after them.
    int selectorCount() const;

    QList<QueryResult> m_results;
    QStringList m_messages;
    bool m_runFailed = false;
    int m_selectedIndex = 0;
    bool m_hasContent = false;
    QWidget* m_header = nullptr;
    QTabBar* m_selector = nullptr;
    QStackedWidget* m_main = nullptr;
    QWidget* m_gridPage = nullptr;
    ResultGridView* m_grid = nullptr;
    QToolButton* m_export = nullptr;
    QueryMessagesView* m_mainMessages = nullptr;
    QWidget* m_emptyState = nullptr;
    std::shared_ptr<const PlanView::Content> m_plan;
    QWidget* m_planPage = nullptr;
    PlanView* m_planView = nullptr;
    QWidget* m_planDivider = nullptr;
    QueryMessagesView* m_planMessages = nullptr;
    QWidget* m_stripDivider = nullptr;
    QueryMessagesView* m_strip = nullptr;
};

} // namespace vorn
