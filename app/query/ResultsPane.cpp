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

constexpr int stripMaximumHeight = 80;
constexpr int planMessagesMaximumHeight = 60;

} // namespace

ResultsPane::ResultsPane(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("results-pane"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_selector = new QTabBar;
    m_selector->setObjectName(QStringLiteral("result-selector"));
    m_selector->setAccessibleName(QStringLiteral("Result"));
    m_selector->setDrawBase(false);
    m_selector->setExpanding(false);
    m_selector->setContentsMargins(4, 4, 4, 4);
    connect(m_selector, &QTabBar::currentChanged, this, [this](int index) {
        if (index >= 0 && index != m_selectedIndex) {
            m_selectedIndex = index;
            rebuild();
        }
    });
    // The selector and the export button share a row above the grid, so the button never covers
    // the grid's header or its scroll bar.
    m_header = new QWidget(this);
    auto* headerLayout = new QHBoxLayout(m_header);
    headerLayout->setContentsMargins(0, 0, 4, 0);
    headerLayout->setSpacing(4);
    headerLayout->addWidget(m_selector);
    headerLayout->addStretch(1);
    layout->addWidget(m_header);

    m_main = new QStackedWidget(this);
    m_gridPage = new QWidget(m_main);
    auto* gridLayout = new QVBoxLayout(m_gridPage);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    m_grid = new ResultGridView(m_gridPage);
    gridLayout->addWidget(m_grid);
    m_export = new QToolButton(m_header);
    m_export->setObjectName(QStringLiteral("result-export"));
    m_export->setAutoRaise(true);
    m_export->setIcon(QIcon::fromTheme(QStringLiteral("document-export"),
                                       style()->standardIcon(QStyle::SP_DialogSaveButton)));
    m_export->setToolTip(QStringLiteral("Export this result set"));
    headerLayout->addWidget(m_export, 0, Qt::AlignRight | Qt::AlignVCenter);
    connect(m_export, &QToolButton::clicked, this, [this] {
        // The result shown when pressed; a run that replaced it meanwhile drops the press.
        const int index = shownIndex();
        if (index < m_results.size() && onExport)
            onExport(m_results[index]);
    });
    m_main->addWidget(m_gridPage);

    m_planPage = new QWidget(m_main);
    auto* planLayout = new QVBoxLayout(m_planPage);
    planLayout->setContentsMargins(0, 0, 0, 0);
    planLayout->setSpacing(0);
    m_planView = new PlanView(m_planPage);
    planLayout->addWidget(m_planView, 1);
    m_planDivider = horizontalDivider(m_planPage);
    planLayout->addWidget(m_planDivider);
    m_planMessages = new QueryMessagesView(Qt::AlignLeading, m_planPage);
    m_planMessages->setMaximumHeight(planMessagesMaximumHeight);
    planLayout->addWidget(m_planMessages);
    m_main->addWidget(m_planPage);

    m_mainMessages = new QueryMessagesView(Qt::AlignLeading, m_main);
    m_main->addWidget(m_mainMessages);

    m_emptyState = new QWidget(m_main);
    m_emptyState->setObjectName(QStringLiteral("results-empty"));
    auto* emptyLayout = new QVBoxLayout(m_emptyState);
    emptyLayout->setContentsMargins(12, 12, 12, 12);
    emptyLayout->addStretch();
    auto* title = new QLabel(QStringLiteral("No results"), m_emptyState);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    auto* description = new QLabel(QStringLiteral("Run a query with Ctrl+R"), m_emptyState);
    description->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(title);
    emptyLayout->addWidget(description);
    emptyLayout->addStretch();
    m_main->addWidget(m_emptyState);
    layout->addWidget(m_main, 1);

    m_stripDivider = horizontalDivider(this);
    layout->addWidget(m_stripDivider);
    m_strip = new QueryMessagesView(Qt::AlignTrailing, this);
    m_strip->setObjectName(QStringLiteral("query-message-strip"));
    m_strip->setMaximumHeight(stripMaximumHeight);
    layout->addWidget(m_strip);
    rebuild();
}

QString ResultsPane::resultLabel(const QueryResult& result, int index) {
    const QString number = QString::number(index + 1) + QStringLiteral(": ");
    if (result.columns.isEmpty())
        return number + result.command;
    return number + QString::number(result.rows.size()) + QStringLiteral(" rows");
}

void ResultsPane::setContent(QList<QueryResult> results, QStringList messages, bool runFailed) {
    const int before = selectorCount();
    m_results = std::move(results);
    m_messages = std::move(messages);
    m_runFailed = runFailed;
    if (selectorCount() != before && m_hasContent)
        m_selectedIndex = std::max(selectorCount() - 1, 0);
    m_hasContent = true;
    rebuild();
}

void ResultsPane::setPlan(std::shared_ptr<const PlanView::Content> plan) {
    if (plan == m_plan)
        return;
    m_plan = std::move(plan);
    rebuild();
}

QWidget* ResultsPane::currentPage() const {
    return m_main->currentWidget();
}

void ResultsPane::setSelectedResultIndex(int index) {
    m_selectedIndex = std::max(index, 0);
    rebuild();
}

int ResultsPane::selectorCount() const {
    const int results = int(m_results.size());
    return results + (m_runFailed && results > 0 ? 1 : 0);
}

int ResultsPane::shownIndex() const {
    return std::min(m_selectedIndex, std::max(selectorCount() - 1, 0));
}

void ResultsPane::rebuild() {
    const int shown = shownIndex();
    {
        const QSignalBlocker blocker(m_selector);
        while (m_selector->count() > 0)
            m_selector->removeTab(m_selector->count() - 1);
        if (selectorCount() >= 2) {
            for (int i = 0; i < m_results.size(); ++i)
                m_selector->addTab(resultLabel(m_results[i], i));
            if (selectorCount() > m_results.size()) {
                const int error = m_selector->addTab(QString::number(m_results.size() + 1) +
                                                     QStringLiteral(": Error"));
                m_selector->setTabTextColor(error, QColor(0xd7, 0x00, 0x15));
            }
            m_selector->setCurrentIndex(shown);
        }
    }
    m_selector->setVisible(selectorCount() >= 2);

    const bool showsGrid =
        !m_plan && shown < m_results.size() && !m_results[shown].columns.isEmpty();
    m_export->setVisible(showsGrid);
    m_header->setVisible(showsGrid || selectorCount() >= 2);
    m_planView->setContent(m_plan);
    if (m_plan) {
        m_planMessages->setMessages(m_messages);
        m_planMessages->setVisible(!m_messages.isEmpty());
        m_planDivider->setVisible(!m_messages.isEmpty());
        m_main->setCurrentWidget(m_planPage);
    } else if (showsGrid) {
        const QueryResult& result = m_results[shown];
        ResultGridInput input;
        input.columns = result.columns;
        input.rows = result.rows;
        m_grid->setInput(std::move(input));
        m_main->setCurrentWidget(m_gridPage);
    } else if (!m_messages.isEmpty()) {
        m_mainMessages->setMessages(m_messages);
        m_main->setCurrentWidget(m_mainMessages);
    } else {
        m_main->setCurrentWidget(m_emptyState);
    }

    const bool anyColumns = std::any_of(m_results.begin(), m_results.end(),
                                        [](const QueryResult& r) { return !r.columns.isEmpty(); });
    const bool strip = !m_messages.isEmpty() && anyColumns;
    m_strip->setMessages(m_messages);
    m_strip->setVisible(strip);
    m_stripDivider->setVisible(strip);
}

} // namespace vorn
