/*
 * Shows the outcome of a query run in a stacked area whose page is chosen by rebuild(). A set plan
 * wins over everything. Otherwise the grid shows a selected result with columns, then the message
 * lines, then an empty state. setContent, setPlan and setSelectedResultIndex each store state and
 * then call rebuild. rebuild recreates the selector tabs, picks the page and decides whether the
 * header, export button and bottom message strip are visible. The selector appears only with two
 * or more entries: one per result, plus an "Error" entry when a failed run still left results. The
 * export button hands the shown result to the onExport callback.
 */
#include "app/query/ResultsPane.h"

#include "app/widgets/ResultGridView.h"
#include "app/widgets/ViewStyle.h"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace vorn {

namespace {

// Height cap of the message strip shown below a grid.
constexpr int stripMaximumHeight = 80;
// Height cap of the message lines below a plan.
constexpr int planMessagesMaximumHeight = 60;

} // namespace

ResultsPane::ResultsPane(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("results-pane"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Created without a parent; adding it to the header layout reparents it.
    selector_ = new QTabBar;
    selector_->setObjectName(QStringLiteral("result-selector"));
    selector_->setAccessibleName(QStringLiteral("Result"));
    selector_->setDrawBase(false);
    selector_->setExpanding(false);
    selector_->setContentsMargins(4, 4, 4, 4);
    // Only user-driven changes get here, because rebuild blocks the bar's signals while re-adding
    // tabs. An index of -1, from an empty bar, is ignored.
    connect(selector_, &QTabBar::currentChanged, this, [this](int index) {
        if (index >= 0 && index != selectedIndex_) {
            selectedIndex_ = index;
            rebuild();
        }
    });
    // The selector and the export button share a row above the grid, so the button never covers
    // the grid's header or its scroll bar.
    header_ = new QWidget(this);
    auto* headerLayout = new QHBoxLayout(header_);
    headerLayout->setContentsMargins(0, 0, 4, 0);
    headerLayout->setSpacing(4);
    headerLayout->addWidget(selector_);
    headerLayout->addStretch(1);
    layout->addWidget(header_);

    main_ = new QStackedWidget(this);
    gridPage_ = new QWidget(main_);
    auto* gridLayout = new QVBoxLayout(gridPage_);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    grid_ = new ResultGridView(gridPage_);
    gridLayout->addWidget(grid_);
    export_ = new QToolButton(header_);
    export_->setObjectName(QStringLiteral("result-export"));
    export_->setAutoRaise(true);
    export_->setIcon(QIcon::fromTheme(QStringLiteral("document-export"),
                                      style()->standardIcon(QStyle::SP_DialogSaveButton)));
    export_->setToolTip(QStringLiteral("Export this result set"));
    // Sits after the stretch, so the button stays at the row's right end.
    headerLayout->addWidget(export_, 0, Qt::AlignRight | Qt::AlignVCenter);
    connect(export_, &QToolButton::clicked, this, [this] {
        // The result shown when pressed; a run that replaced it meanwhile drops the press.
        const int index = shownIndex();
        // Checking against results_ skips presses made while the Error entry is shown. An unset
        // onExport also makes the press do nothing.
        if (index < results_.size() && onExport)
            onExport(results_[index]);
    });
    main_->addWidget(gridPage_);

    planPage_ = new QWidget(main_);
    auto* planLayout = new QVBoxLayout(planPage_);
    planLayout->setContentsMargins(0, 0, 0, 0);
    planLayout->setSpacing(0);
    planView_ = new PlanView(planPage_);
    planLayout->addWidget(planView_, 1);
    planDivider_ = horizontalDivider(planPage_);
    planLayout->addWidget(planDivider_);
    planMessages_ = new QueryMessagesView(Qt::AlignLeading, planPage_);
    planMessages_->setMaximumHeight(planMessagesMaximumHeight);
    planLayout->addWidget(planMessages_);
    main_->addWidget(planPage_);

    mainMessages_ = new QueryMessagesView(Qt::AlignLeading, main_);
    main_->addWidget(mainMessages_);

    emptyState_ = new QWidget(main_);
    emptyState_->setObjectName(QStringLiteral("results-empty"));
    auto* emptyLayout = new QVBoxLayout(emptyState_);
    emptyLayout->setContentsMargins(12, 12, 12, 12);
    emptyLayout->addStretch();
    auto* title = new QLabel(QStringLiteral("No results"), emptyState_);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    // The "No results" title is bold and 1.3 times the default size.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    auto* description = new QLabel(QStringLiteral("Run a query with Ctrl+R"), emptyState_);
    description->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(title);
    emptyLayout->addWidget(description);
    emptyLayout->addStretch();
    main_->addWidget(emptyState_);
    layout->addWidget(main_, 1);

    stripDivider_ = horizontalDivider(this);
    layout->addWidget(stripDivider_);
    strip_ = new QueryMessagesView(Qt::AlignTrailing, this);
    strip_->setObjectName(QStringLiteral("query-message-strip"));
    strip_->setMaximumHeight(stripMaximumHeight);
    layout->addWidget(strip_);
    // Before any content arrives, this shows the empty state with the selector, header and strip
    // hidden.
    rebuild();
}

QString ResultsPane::resultLabel(const QueryResult& result, int index) {
    // Labels are one-based: index 1 with one row gives "2: 1 rows". A result without columns shows
    // its command text instead, for example "3: UPDATE 3".
    const QString number = QString::number(index + 1) + QStringLiteral(": ");
    if (result.columns.isEmpty())
        return number + result.command;
    return number + QString::number(result.rows.size()) + QStringLiteral(" rows");
}

void ResultsPane::setContent(QList<QueryResult> results, QStringList messages, bool runFailed) {
    // Counted before the replacement so a change in the number of selectors can be detected.
    const int before = selectorCount();
    results_ = std::move(results);
    messages_ = std::move(messages);
    runFailed_ = runFailed;
    // The very first setContent keeps the current selection. Later, a change in count selects the
    // last entry. For example, a previous run with 1 result followed by a run with 3 results
    // selects index 2. A failed run with 2 results has 3 selectors and selects the Error entry. An
    // unchanged count keeps the user's selection.
    if (selectorCount() != before && hasContent_)
        selectedIndex_ = std::max(selectorCount() - 1, 0);
    hasContent_ = true;
    rebuild();
}

void ResultsPane::setPlan(std::shared_ptr<const PlanView::Content> plan) {
    // Only the pointer is compared: the same shared content skips the rebuild, while a different
    // pointer to equal content still rebuilds.
    if (plan == plan_)
        return;
    plan_ = std::move(plan);
    rebuild();
}

QWidget* ResultsPane::currentPage() const {
    return main_->currentWidget();
}

void ResultsPane::setSelectedResultIndex(int index) {
    // Negative indices clamp to 0; an index that is too large is clamped later by shownIndex
    // without changing the stored value.
    selectedIndex_ = std::max(index, 0);
    rebuild();
}

int ResultsPane::selectorCount() const {
    const int results = int(results_.size());
    // The Error entry exists only when the run failed after at least one result. A failed run with
    // no results has no selectors, and its messages are shown directly.
    return results + (runFailed_ && results > 0 ? 1 : 0);
}

int ResultsPane::shownIndex() const {
    // Clamps the stored selection to the last selector. With 3 selectors a stored 5 shows index 2;
    // with none it shows 0.
    return std::min(selectedIndex_, std::max(selectorCount() - 1, 0));
}

void ResultsPane::rebuild() {
    const int shown = shownIndex();
    {
        // Blocking stops removeTab and addTab from emitting currentChanged, which would overwrite
        // selectedIndex_ with an index from the bar's intermediate state.
        const QSignalBlocker blocker(selector_);
        while (selector_->count() > 0)
            selector_->removeTab(selector_->count() - 1);
        // With fewer than two selectors the bar is left empty and hidden.
        if (selectorCount() >= 2) {
            for (int i = 0; i < results_.size(); ++i)
                selector_->addTab(resultLabel(results_[i], i));
            if (selectorCount() > results_.size()) {
                const int error = selector_->addTab(QString::number(results_.size() + 1) +
                                                    QStringLiteral(": Error"));
                // The Error entry's label is drawn in red.
                selector_->setTabTextColor(error, QColor(0xd7, 0x00, 0x15));
            }
            selector_->setCurrentIndex(shown);
        }
    }
    selector_->setVisible(selectorCount() >= 2);

    // The Error entry has index results_.size(), so it fails this test and falls through to the
    // message lines.
    const bool showsGrid = !plan_ && shown < results_.size() && !results_[shown].columns.isEmpty();
    export_->setVisible(showsGrid);
    // The header row is visible whenever it has something to show: the export button or the
    // selector.
    header_->setVisible(showsGrid || selectorCount() >= 2);
    // The plan view always receives the current plan, including null, so a cleared plan empties
    // it.
    planView_->setContent(plan_);
    if (plan_) {
        planMessages_->setMessages(messages_);
        planMessages_->setVisible(!messages_.isEmpty());
        planDivider_->setVisible(!messages_.isEmpty());
        main_->setCurrentWidget(planPage_);
    } else if (showsGrid) {
        const QueryResult& result = results_[shown];
        ResultGridInput input;
        input.columns = result.columns;
        input.rows = result.rows;
        grid_->setInput(std::move(input));
        main_->setCurrentWidget(gridPage_);
    } else if (!messages_.isEmpty()) {
        mainMessages_->setMessages(messages_);
        main_->setCurrentWidget(mainMessages_);
    } else {
        main_->setCurrentWidget(emptyState_);
    }

    // The bottom strip appears only when there are messages and at least one result has columns,
    // so message lines accompany a grid.
    const bool anyColumns = std::any_of(results_.begin(), results_.end(),
                                        [](const QueryResult& r) { return !r.columns.isEmpty(); });
    const bool strip = !messages_.isEmpty() && anyColumns;
    strip_->setMessages(messages_);
    strip_->setVisible(strip);
    stripDivider_->setVisible(strip);
}

} // namespace vorn
