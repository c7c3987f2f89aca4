#pragma once

#include "app/query/PlanView.h"
#include "app/workspace/WorkspaceExtensions.h"
#include "core/TaskOwner.h"

#include <QList>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <memory>
#include <utility>

class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QSplitter;
class QToolButton;

namespace vorn {

class QueryTabModel;
class ResultsPane;
class SQLEditorView;

// The screen of one query tab: a conflict bar while the tab's file changed under it, the SQL
// editor, the run bar, and below a draggable split the results pane. The query screen keeps one
// of these and hands it the model of whichever tab is active; the split height and the selected
// result carry over from tab to tab.
class QueryTabView : public QWidget {
    Q_OBJECT
public:
    static constexpr int defaultEditorHeight = 240;
    static constexpr int minimumEditorHeight = 120;
    // What the split handle and the results pane keep below the editor block together.
    static constexpr int reservedResultsHeight = 160;
    static constexpr int handleHeight = 8;

    explicit QueryTabView(QueryTabModel* tab, QWidget* parent = nullptr);
    ~QueryTabView() override;

    QueryTabModel* tab() const;
    // Shows another tab (or none) in this view.
    void setTab(QueryTabModel* tab);

    // The wanted height of the editor block; the shown height follows the room there is.
    int editorHeight() const { return editorHeight_; }
    // The editor block's height for a main column of the given height.
    int shownEditorHeight(int columnHeight) const;

    SQLEditorView* editor() const { return editor_; }
    ResultsPane* resultsPane() const { return results_; }
    QToolButton* explainButton() const { return explain_; }
    QSplitter* splitter() const { return splitter_; }
    // The run-bar toggle of a side panel registered into the tab, by its object name; null
    // until a tab of a workspace was shown.
    QToolButton* panelToggle(const QString& objectName) const;
    // That side panel while it shows, else null.
    QWidget* sidePanel(const QString& toggleObjectName) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void bindTab();
    void run();
    void applySplit();
    void splitMoved();
    void refreshText();
    void refreshRunState();
    void refreshRunBar();
    void refreshFileState();
    void refreshCompletionSchema();
    // The registered side panels' toggles and columns, as each panel's workspace says.
    void refreshPanels();
    void buildPanelToggles(const QList<QueryTabPanel>& registered);
    void showResults();
    // Puts the Explain Analyze question to the user while the tab asks for it.
    void confirmExplainAnalyze();
    QCoro::Task<void> askExplainAnalyze(QPointer<QueryTabModel> tab);

    QPointer<QueryTabModel> tab_;
    // Parent of the connections to the shown tab and its workspace; replaced on every setTab.
    QObject* binding_ = nullptr;
    int editorHeight_ = defaultEditorHeight;
    bool applyingSplit_ = false;
    bool applyingEdit_ = false;         // the tab is taking the editor's own text
    bool askingExplainAnalyze_ = false; // the confirmation is open
    TaskOwner tasks_;                   // the Explain Analyze question

    QSplitter* splitter_ = nullptr;
    QWidget* editorBlock_ = nullptr;
    QWidget* conflictBar_ = nullptr;
    QWidget* conflictDivider_ = nullptr;
    QLabel* conflictLabel_ = nullptr;
    QWidget* conflictReload_ = nullptr;
    QWidget* conflictKeep_ = nullptr;
    SQLEditorView* editor_ = nullptr;
    QPushButton* run_ = nullptr;
    QPushButton* runCurrent_ = nullptr;
    QToolButton* explain_ = nullptr; // its menu: "Explain", "Explain Analyze…"
    QHBoxLayout* runBar_ = nullptr;
    struct SidePanel {
        QToolButton* toggle;
        QWidget* column; // made when the panel first shows
        QPointer<QWidget> panel;
    };
    QList<SidePanel> panels_; // by registered panel
    QProgressBar* spinner_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QWidget* badge_ = nullptr;
    QLabel* badgeIcon_ = nullptr;
    QLabel* badgeText_ = nullptr;
    QLabel* timing_ = nullptr;
    ResultsPane* results_ = nullptr;
    std::shared_ptr<const PlanView::Content> shownPlan_;
    std::pair<QUuid, quint64> shownPlanKey_; // the tab and explain the shown plan came from
};

} // namespace vorn
