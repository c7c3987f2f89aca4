/*
 * Builds and drives the screen for one query tab model: a file-conflict bar, the SQL editor, a run
 * bar and a vertical splitter whose lower part is the results pane, with side-panel columns to the
 * right. setTab rebinds the view by replacing binding_, the object that parents every connection
 * to the tab and its workspace, then reloads the editor text and selection, the results and the
 * bars. Each refresh method reads the model and updates widgets, while editor edits flow back
 * through setSql and setSelectedRange. The wanted editor height lives in the view, so it carries
 * over between tabs.
 */
#include "app/query/QueryTabView.h"

#include "app/query/QueryView.h"
#include "app/query/ResultsPane.h"
#include "app/query/SQLEditorView.h"
#include "app/widgets/ExportSheet.h"
#include "app/widgets/SymbolIcons.h"
#include "app/widgets/ViewStyle.h"
#include "app/workspace/AppModel.h"
#include "app/workspace/AppSettings.h"
#include "app/workspace/QueryTabModel.h"
#include "app/workspace/WorkspaceModel.h"
#include "app/workspace/WorkspacePrompts.h"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSplitter>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace vorn {

QueryTabView::QueryTabView(QueryTabModel* tab, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("query-tab-view"));
    // The main column, and at its right the registered side panels while they show.
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    splitter_ = new QSplitter(Qt::Vertical, this);
    splitter_->setObjectName(QStringLiteral("query-split"));
    // The handle is exactly handleHeight tall, which applySplit subtracts from the column when it
    // sizes the results.
    splitter_->setHandleWidth(handleHeight);
    // Neither the editor block nor the results pane can be dragged down to nothing.
    splitter_->setChildrenCollapsible(false);
    layout->addWidget(splitter_, 1);

    // The editor block: conflict bar, editor, run bar.
    editorBlock_ = new QWidget(splitter_);
    editorBlock_->setObjectName(QStringLiteral("query-editor-block"));
    // The same floor that shownEditorHeight and splitMoved apply to the wanted height.
    editorBlock_->setMinimumHeight(minimumEditorHeight);
    auto* block = new QVBoxLayout(editorBlock_);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(0);

    auto* conflict = new QFrame(editorBlock_);
    // Kept so refreshFileState can show and hide the whole bar.
    conflictBar_ = conflict;
    conflict->setObjectName(QStringLiteral("file-conflict-bar"));
    conflict->setAutoFillBackground(true);
    {
        QPalette palette = conflict->palette();
        QColor yellow(Qt::yellow);
        // A 15% opaque yellow fill, so the bar is tinted rather than solid.
        yellow.setAlphaF(0.15);
        palette.setColor(QPalette::Window, yellow);
        conflict->setPalette(palette);
    }
    auto* conflictRow = new QHBoxLayout(conflict);
    conflictRow->setContentsMargins(8, 8, 8, 8);
    conflictRow->setSpacing(12);
    auto* conflictIcon = new QLabel(conflict);
    conflictIcon->setPixmap(symbolIcon(QStringLiteral("exclamationmark.triangle")).pixmap(14, 14));
    conflictRow->addWidget(conflictIcon);
    conflictLabel_ = new QLabel(conflict);
    conflictLabel_->setObjectName(QStringLiteral("file-conflict-label"));
    // Plain text, so a tab title or disk-problem message is never read as markup.
    conflictLabel_->setTextFormat(Qt::PlainText);
    conflictLabel_->setFont(captionFont(conflictLabel_->font()));
    conflictRow->addWidget(conflictLabel_);
    conflictRow->addStretch();
    auto* reload = new QPushButton(QStringLiteral("Reload"), conflict);
    conflictReload_ = reload;
    reload->setObjectName(QStringLiteral("file-conflict-reload"));
    conflictRow->addWidget(reload);
    auto* keep = new QPushButton(QStringLiteral("Keep Mine"), conflict);
    conflictKeep_ = keep;
    keep->setObjectName(QStringLiteral("file-conflict-keep"));
    conflictRow->addWidget(keep);
    // tab_ is a QPointer, so a click after the model was destroyed does nothing.
    connect(reload, &QPushButton::clicked, this, [this] {
        if (tab_)
            tab_->reloadFromDisk();
    });
    connect(keep, &QPushButton::clicked, this, [this] {
        if (tab_)
            tab_->keepMine();
    });
    block->addWidget(conflict);
    // Shown and hidden together with the conflict bar.
    conflictDivider_ = horizontalDivider(editorBlock_);
    block->addWidget(conflictDivider_);

    editor_ = new SQLEditorView(editorBlock_);
    // Stretch 1: the editor takes all spare height in the block; the bars above and below keep
    // their own.
    block->addWidget(editor_, 1);
    block->addWidget(horizontalDivider(editorBlock_));

    // The run bar.
    auto* runBar = new QFrame(editorBlock_);
    runBar->setObjectName(QStringLiteral("run-bar"));
    runBar->setAutoFillBackground(true);
    runBar->setBackgroundRole(QPalette::Window);
    auto* bar = new QHBoxLayout(runBar);
    bar->setContentsMargins(8, 8, 8, 8);
    bar->setSpacing(12);
    run_ = new QPushButton(symbolIcon(QStringLiteral("play.fill")), QStringLiteral("Run"), runBar);
    run_->setObjectName(QStringLiteral("run-query"));
    bar->addWidget(run_);
    runCurrent_ =
        new QPushButton(symbolIcon(QStringLiteral("play")), QStringLiteral("Run Current"), runBar);
    runCurrent_->setObjectName(QStringLiteral("run-current"));
    runCurrent_->setToolTip(
        QStringLiteral("Run the selection, or the statement under the cursor (Ctrl+Alt+R)"));
    bar->addWidget(runCurrent_);
    explain_ = new QToolButton(runBar);
    explain_->setObjectName(QStringLiteral("explain-menu"));
    explain_->setText(QStringLiteral("Explain"));
    explain_->setPopupMode(QToolButton::InstantPopup);
    explain_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    explain_->setFixedWidth(90);
    auto* explainMenu = new QMenu(explain_);
    explainMenu->setObjectName(QStringLiteral("explain-menu-items"));
    QAction* explainPlain = explainMenu->addAction(QStringLiteral("Explain"));
    explainPlain->setObjectName(QStringLiteral("explain"));
    QAction* explainAnalyze = explainMenu->addAction(QStringLiteral("Explain Analyze…"));
    explainAnalyze->setObjectName(QStringLiteral("explain-analyze"));
    explain_->setMenu(explainMenu);
    // Plain Explain runs at once; Explain Analyze only raises the tab's flag, and the question is
    // asked later through the queued confirmExplainAnalyzeChanged connection made in bindTab.
    connect(explainPlain, &QAction::triggered, this, [this] {
        if (tab_)
            tab_->explainCurrent(false);
    });
    connect(explainAnalyze, &QAction::triggered, this, [this] {
        if (tab_)
            tab_->setConfirmExplainAnalyze(true);
    });
    bar->addWidget(explain_);
    // buildPanelToggles inserts the toggles into this layout right after explain_.
    runBar_ = bar; // the side panels' toggles join it once a workspace shows what they are
    spinner_ = new QProgressBar(runBar);
    spinner_->setObjectName(QStringLiteral("query-spinner"));
    spinner_->setRange(0, 0); // busy indicator
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(40, 10);
    bar->addWidget(spinner_);
    cancel_ =
        new QPushButton(symbolIcon(QStringLiteral("stop.fill")), QStringLiteral("Cancel"), runBar);
    cancel_->setObjectName(QStringLiteral("cancel-query"));
    bar->addWidget(cancel_);
    bar->addStretch();

    // refreshRunBar shows the badge only when the tab has a vector-index badge and is not running.
    badge_ = new QWidget(runBar);
    auto* badgeRow = new QHBoxLayout(badge_);
    badgeRow->setContentsMargins(0, 0, 0, 0);
    badgeRow->setSpacing(4);
    badgeIcon_ = new QLabel(badge_);
    badgeRow->addWidget(badgeIcon_);
    badgeText_ = new QLabel(badge_);
    badgeText_->setObjectName(QStringLiteral("vector-badge-text"));
    badgeText_->setFont(captionFont(badgeText_->font()));
    badgeRow->addWidget(badgeText_);
    bar->addWidget(badge_);

    timing_ = new QLabel(runBar);
    timing_->setObjectName(QStringLiteral("run-duration"));
    {
        // Digits of one width, so the number does not jitter between runs.
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPointSizeF(captionFont(timing_->font()).pointSizeF());
        timing_->setFont(font);
    }
    setTextColor(timing_, palette().color(QPalette::PlaceholderText));
    bar->addWidget(timing_);
    block->addWidget(runBar);

    results_ = new ResultsPane(splitter_);
    // The split itself keeps room for the results (applySplit), so the pane may get small.
    results_->setMinimumHeight(1);
    // Each export opens its own sheet with the result's columns and rows; it deletes itself when
    // closed.
    results_->onExport = [this](const QueryResult& result) {
        auto* sheet = new ExportSheet(result.columns, result.rows, this);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
    };
    splitter_->addWidget(editorBlock_);
    splitter_->addWidget(results_);
    // Extra height goes to the results, though applySplit sets exact sizes on each resize anyway.
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    // A user drag records the new wanted editor height in splitMoved.
    connect(splitter_, &QSplitter::splitterMoved, this, [this] { splitMoved(); });

    connect(run_, &QPushButton::clicked, this, [this] { run(); });
    connect(runCurrent_, &QPushButton::clicked, this, [this] {
        if (tab_)
            tab_->runCurrent();
    });
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (tab_ && tab_->workspace())
            tab_->workspace()->cancelActiveQuery();
    });
    connect(editor_, &SQLEditorView::textEdited, this, [this](const QString& text) {
        if (!tab_)
            return;
        // The tab's change signal echoes the editor's own text: nothing to push back.
        const QScopedValueRollback echo(applyingEdit_, true);
        tab_->setSql(text);
    });
    connect(editor_, &SQLEditorView::selectionEdited, this, [this](qint64 location, qint64 length) {
        // The selection is mirrored into the tab, so bindTab can restore it when the tab is shown
        // again.
        if (tab_)
            tab_->setSelectedRange({location, length});
    });

    // binding_ is still null here, so setTab binds even when tab is null.
    setTab(tab);
}

QueryTabView::~QueryTabView() = default;

QueryTabModel* QueryTabView::tab() const {
    return tab_;
}

void QueryTabView::setTab(QueryTabModel* tab) {
    // The same tab already bound needs no rebinding; a null binding_ forces the first bind.
    if (tab == tab_ && binding_)
        return;
    tab_ = tab;
    bindTab();
}

void QueryTabView::bindTab() {
    // Deleting the old binding object drops every connection made for the previous tab and
    // workspace, including the watches handed binding_ by side panels.
    delete binding_;
    binding_ = new QObject(this);
    // Read before the results pane is reloaded and restored afterwards, so the selected result
    // index carries over to the new tab.
    const int selectedResult = results_->selectedResultIndex();

    editor_->setFontSize(AppSettings::editorFontSize());
    if (tab_) {
        connect(tab_, &QueryTabModel::sqlChanged, binding_, [this] { refreshText(); });
        connect(tab_, &QueryTabModel::runStateChanged, binding_, [this] { refreshRunState(); });
        connect(tab_, &QueryTabModel::fileStateChanged, binding_, [this] { refreshFileState(); });
        // Asked once the menu that set the flag has closed, never inside its signal.
        connect(
            tab_, &QueryTabModel::confirmExplainAnalyzeChanged, binding_,
            [this] { confirmExplainAnalyze(); }, Qt::QueuedConnection);
        // Losing the model leaves the view bound to no tab: empty editor and results.
        connect(tab_, &QObject::destroyed, binding_, [this] {
            tab_ = nullptr; // already cleared by now, so setTab(nullptr) would change nothing
            bindTab();
        });
        // Schema and side-panel changes belong to the workspace, not the tab, so they are watched
        // there.
        if (WorkspaceModel* workspace = tab_->workspace()) {
            connect(workspace, &WorkspaceModel::completionSchemaChanged, binding_,
                    [this] { refreshCompletionSchema(); });
            for (const QueryTabPanel& panel : workspace->extensions().queryTabPanels)
                if (panel.watch)
                    panel.watch(*workspace, binding_, [this] { refreshPanels(); });
        }

        // The editor shows this tab's text with its selection where the tab left it. Loading
        // the text reports a cursor at the start, so the tab's selection is taken first.
        const QueryTabModel::TextRange selection = tab_->selectedRange();
        editor_->loadText(tab_->sql());
        QPlainTextEdit* edit = editor_->textEdit();
        QTextCursor cursor(edit->document());
        const qint64 length = tab_->sql().size();
        // Example: text of 10 characters and stored selection {8, 5}: start 8, end clamps 13 down
        // to 10, so 8–10 is selected and the tab is told {8, 2}; a location of -3 becomes 0.
        const qint64 start = std::clamp<qint64>(selection.location, 0, length);
        const qint64 end = std::clamp<qint64>(start + selection.length, start, length);
        cursor.setPosition(int(start));
        cursor.setPosition(int(end), QTextCursor::KeepAnchor);
        edit->setTextCursor(cursor);
        // Writes the clamped range back, so the tab never keeps a selection reaching past its
        // text.
        tab_->setSelectedRange({start, end - start});
        showResults();
    } else {
        editor_->loadText(QString());
        // With no tab the results pane shows no results, no messages and no plan.
        results_->setContent({}, {});
        results_->setPlan(nullptr);
    }
    results_->setSelectedResultIndex(selectedResult);
    refreshCompletionSchema();
    refreshFileState();
    refreshRunState();
    refreshPanels();
    // A flag raised while another tab was shown is asked about now, queued like the signal path so
    // it runs after bindTab returns.
    if (tab_ && tab_->confirmExplainAnalyze())
        QMetaObject::invokeMethod(
            binding_, [this] { confirmExplainAnalyze(); }, Qt::QueuedConnection);
}

void QueryTabView::confirmExplainAnalyze() {
    // askingExplainAnalyze_ blocks a second prompt while one is open, for instance when both the
    // queued signal and bindTab's queued call arrive.
    if (!tab_ || !tab_->confirmExplainAnalyze() || askingExplainAnalyze_)
        return;
    // tasks_ holds the coroutine while it waits for the user.
    tasks_.start(askExplainAnalyze(tab_));
}

QCoro::Task<void> QueryTabView::askExplainAnalyze(QPointer<QueryTabModel> tab) {
    // The view may be destroyed while the prompt is open; self guards the write to
    // askingExplainAnalyze_ after resuming.
    QPointer<QueryTabView> self(this);
    askingExplainAnalyze_ = true;
    WorkspaceModel* workspace = tab->workspace();
    WorkspacePrompts* prompts = workspace ? workspace->prompts() : nullptr;
    bool confirmed = false;
    // Without a prompts object confirmed stays false, so the flag is only cleared below.
    if (prompts)
        confirmed = co_await prompts->confirmExplainAnalyze(tab->explainAnalyzeWarning());
    if (self)
        askingExplainAnalyze_ = false;
    // The tab may have been closed while the question was open.
    if (!tab)
        co_return;
    // Closed in any way: the flag goes back; only the confirm button analyzes.
    tab->setConfirmExplainAnalyze(false);
    if (confirmed)
        tab->explainCurrent(true);
}

void QueryTabView::showResults() {
    results_->setContent(tab_->results(), tab_->messages(), tab_->runFailed());
    if (!tab_->explainPlan()) {
        shownPlan_.reset();
        results_->setPlan(nullptr);
        return;
    }
    // One copy per explain: later changes of the run state keep the viewer as it is.
    const std::pair<QUuid, quint64> key{tab_->id(), tab_->runGeneration()};
    // A new copy is made only when the tab or its runGeneration differs from the shown one;
    // otherwise the same shared Content is passed again.
    if (!shownPlan_ || shownPlanKey_ != key) {
        shownPlan_ = std::make_shared<const PlanView::Content>(PlanView::Content{
            *tab_->explainPlan(), tab_->explainVerdict(), tab_->explainRawJSON()});
        shownPlanKey_ = key;
    }
    results_->setPlan(shownPlan_);
}

int QueryTabView::shownEditorHeight(int columnHeight) const {
    // Example: column 600 gives largest 440, and a wanted 240 shows as 240. Column 250 gives
    // largest max(90, 160) = 160, so a wanted 240 shows as 160. A wanted 50 is raised to 120.
    const int largest = std::max(columnHeight - reservedResultsHeight, reservedResultsHeight);
    return std::min(std::max(editorHeight_, minimumEditorHeight), largest);
}

void QueryTabView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applySplit();
}

void QueryTabView::applySplit() {
    const int height = splitter_->height();
    // Before the first layout the splitter has no height to divide.
    if (height <= 0)
        return;
    const int shown = shownEditorHeight(height);
    // Marks the change as programmatic so splitMoved ignores it.
    applyingSplit_ = true;
    // The results get what remains after the handle, at least 1. Example: height 600 and shown 240
    // give {240, 352}.
    splitter_->setSizes({shown, std::max(height - handleHeight - shown, 1)});
    applyingSplit_ = false;
}

void QueryTabView::splitMoved() {
    if (applyingSplit_)
        return;
    const int height = splitter_->height();
    // Same bounds as shownEditorHeight. Example: height 600 and a drag to 500 give largest 440, so
    // editorHeight_ becomes 440 and applySplit moves the handle back to 440.
    const int largest = std::max(height - reservedResultsHeight, reservedResultsHeight);
    const int dragged = splitter_->sizes().value(0);
    editorHeight_ = std::min(largest, std::max(minimumEditorHeight, dragged));
    if (editorHeight_ != dragged)
        applySplit();
}

void QueryTabView::run() {
    if (tab_)
        tab_->runAll(); // the selection's statements, else the whole text's
}

void QueryTabView::refreshText() {
    // The run bar comes first because its buttons depend on whether the text is empty.
    refreshRunBar();
    // A change made in the model (history insert, reload from disk): the editor replaces a text
    // that differs and reports its cursor, so the tab's selection never points into old text.
    if (tab_ && !applyingEdit_)
        editor_->setText(tab_->sql());
}

void QueryTabView::refreshRunState() {
    refreshRunBar();
    if (tab_) {
        // The tab's last error position is marked in the editor; with no tab the mark is cleared.
        editor_->setErrorPosition(tab_->lastErrorPosition());
        showResults();
    } else {
        editor_->setErrorPosition(std::nullopt);
    }
}

void QueryTabView::refreshRunBar() {
    const bool running = tab_ && tab_->isRunning();
    // Run, Run Current and Explain are disabled with no tab, while a query runs, or on empty SQL.
    const bool busyOrEmpty = !tab_ || running || tab_->sql().isEmpty();
    run_->setEnabled(!busyOrEmpty);
    runCurrent_->setEnabled(!busyOrEmpty);
    explain_->setEnabled(!busyOrEmpty);
    spinner_->setVisible(running);
    cancel_->setVisible(running);

    const std::optional<VectorIndexBadge> badge =
        tab_ ? tab_->vectorIndexBadge() : std::optional<VectorIndexBadge>();
    // Hidden while running, like the timing label.
    badge_->setVisible(badge && !running);
    if (badge) {
        const bool indexed = badge->kind() == VectorIndexBadge::Kind::indexed;
        badge_->setObjectName(badge->accessibilityIdentifier());
        badge_->setToolTip(badge->helpText());
        badgeText_->setText(badge->text());
        badgeIcon_->setPixmap(symbolIcon(indexed ? QStringLiteral("checkmark.circle")
                                                 : QStringLiteral("exclamationmark.triangle"))
                                  .pixmap(12, 12));
        setTextColor(badgeText_, indexed ? QColor(0x28, 0xa7, 0x45) : QColor(0xff, 0x95, 0x00));
    } else {
        // The object name carries a badge's identifier only while the tab has a badge.
        badge_->setObjectName(QString());
    }

    const double duration = tab_ ? tab_->runDuration() : 0;
    // runDuration is in seconds: 0.0427 shows as "43 ms".
    timing_->setText(QString::asprintf("%.0f ms", duration * 1000));
    // A zero duration, as with no tab, hides the label.
    timing_->setVisible(duration > 0 && !running);
}

void QueryTabView::refreshFileState() {
    // A conflict text shows the bar with Reload and Keep Mine; a disk problem alone shows its
    // message without the buttons. When both are set, the conflict wording wins.
    const bool conflict = tab_ && tab_->diskConflictText();
    const bool problem = tab_ && tab_->diskProblem();
    conflictBar_->setVisible(conflict || problem);
    conflictDivider_->setVisible(conflict || problem);
    conflictReload_->setVisible(conflict);
    conflictKeep_->setVisible(conflict);
    if (conflict) {
        conflictLabel_->setText(QStringLiteral("“") + QueryView::tabTitle(*tab_) +
                                QStringLiteral("” changed on disk."));
    } else if (problem) {
        conflictLabel_->setText(*tab_->diskProblem());
    }
}

void QueryTabView::refreshCompletionSchema() {
    const WorkspaceModel* workspace = tab_ ? tab_->workspace() : nullptr;
    editor_->setCompletionSchema(workspace ? workspace->completionSchema()
                                           : std::optional<CompletionSchema>());
}

QToolButton* QueryTabView::panelToggle(const QString& objectName) const {
    // Searches only toggles already built, so it returns null before any workspace's tab was
    // bound.
    for (const SidePanel& panel : panels_)
        if (panel.toggle->objectName() == objectName)
            return panel.toggle;
    return nullptr;
}

QWidget* QueryTabView::sidePanel(const QString& toggleObjectName) const {
    for (const SidePanel& panel : panels_)
        if (panel.toggle->objectName() == toggleObjectName)
            return panel.column && !panel.column->isHidden() ? panel.panel.data() : nullptr;
    return nullptr;
}

void QueryTabView::buildPanelToggles(const QList<QueryTabPanel>& registered) {
    // Toggles are only appended. When the registry holds more entries than panels_, the missing
    // ones are added at the end, each inserted after explain_ and the toggles already placed.
    if (panels_.size() == registered.size())
        return; // every workspace reads the same registry
    int at = runBar_->indexOf(explain_) + 1;
    for (qsizetype i = panels_.size(); i < registered.size(); ++i) {
        const QueryTabPanel& entry = registered[i];
        auto* toggle = new QToolButton(explain_->parentWidget());
        toggle->setObjectName(entry.toggleObjectName);
        toggle->setIcon(symbolIcon(entry.symbol));
        toggle->setText(entry.text);
        toggle->setToolTip(entry.toolTip);
        toggle->setAccessibleName(entry.accessibleName);
        toggle->setCheckable(true); // checked (accent) while the panel shows
        toggle->setAutoRaise(true);
        toggle->hide();
        // Captures the index, not the entry, and reads the registry at click time, so the toggle
        // acts on the workspace of whichever tab is bound then.
        connect(toggle, &QToolButton::clicked, this, [this, i] {
            WorkspaceModel* workspace = tab_ ? tab_->workspace() : nullptr;
            if (workspace && i < workspace->extensions().queryTabPanels.size())
                workspace->extensions().queryTabPanels[i].toggle(*workspace);
            refreshPanels(); // the toggle's checked state follows the workspace, not the click
        });
        runBar_->insertWidget(at++, toggle);
        // The column and panel stay null until the panel first shows.
        panels_.append({toggle, nullptr, nullptr});
    }
}

void QueryTabView::refreshPanels() {
    WorkspaceModel* workspace = tab_ ? tab_->workspace() : nullptr;
    if (workspace)
        buildPanelToggles(workspace->extensions().queryTabPanels);
    for (qsizetype i = 0; i < panels_.size(); ++i) {
        SidePanel& slot = panels_[i];
        const QueryTabPanel* entry = workspace && i < workspace->extensions().queryTabPanels.size()
                                         ? &workspace->extensions().queryTabPanels[i]
                                         : nullptr;
        // available decides whether the toggle shows; shown decides whether the column does.
        const bool available = entry && entry->available(*workspace);
        const bool shown = available && entry->shown(*workspace);
        slot.toggle->setVisible(available);
        slot.toggle->setChecked(entry && entry->shown(*workspace));
        if (!shown) {
            // A hidden column keeps its panel, so showing it again can reuse that panel.
            if (slot.column)
                slot.column->hide();
            continue;
        }
        if (!slot.column) {
            // Parented to this view and added to the outer horizontal layout, to the right of the
            // splitter; its first item is a vertical divider.
            slot.column = new QWidget(this);
            slot.column->setObjectName(QStringLiteral("side-panel-column"));
            auto* column = new QHBoxLayout(slot.column);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(0);
            auto* divider = new QFrame(slot.column);
            divider->setFrameShape(QFrame::VLine);
            divider->setFrameShadow(QFrame::Sunken);
            column->addWidget(divider);
            static_cast<QHBoxLayout*>(layout())->addWidget(slot.column);
        }
        // One panel per workspace: a tab of another workspace gets that workspace's.
        if (!slot.panel || !entry->fits(slot.panel, *workspace)) {
            delete slot.panel;
            slot.panel = entry->make(*workspace, slot.column);
            if (slot.panel)
                slot.column->layout()->addWidget(slot.panel);
        }
        slot.column->show();
    }
}

} // namespace vorn
