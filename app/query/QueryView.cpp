/*
 * The Query screen of a workspace, with one chip widget per query tab. QueryView builds a strip of
 * QueryTabChip widgets from the workspace's tab list. Below the strip sits a stacked body that
 * shows a placeholder or a QueryTabView of the active tab. The strip also holds the toolbar
 * buttons that extensions registered, a History button and three keyboard shortcuts. Each
 * queryTabsChanged rebuilds the chips, rebinds the body and re-enables the shortcuts. Chips only
 * emit activate and close requests, and QueryView forwards these to the workspace. Closing a
 * file-backed tab with unsaved changes opens one save prompt at a time; its answer either discards
 * the tab or starts a coroutine that saves and then closes.
 */
#include "app/query/QueryView.h"

#include "app/query/HistorySheet.h"
#include "app/query/QueryTabView.h"
#include "app/widgets/ContentUnavailableView.h"
#include "app/widgets/SymbolIcons.h"
#include "app/widgets/ViewStyle.h"
#include "app/workspace/QueryTabModel.h"
#include "app/workspace/WorkspaceModel.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace vorn {

namespace {

// Appended to a chip's title while its tab has unsaved changes, giving for example "report.sql •".
const QString dirtyMark = QStringLiteral(" •");

} // namespace

// ---- Chip ----

QueryTabChip::QueryTabChip(QueryTabModel* tab, bool active, QWidget* parent)
    : QFrame(parent), tab_(tab), active_(active) {
    setObjectName(QStringLiteral("query-tab-chip"));
    setCursor(Qt::ArrowCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 4, 12, 4);
    row->setSpacing(4);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("query-tab-title"));
    // Plain text, so a title containing markup characters such as "<" or "&" is shown literally
    // rather than parsed as rich text.
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(captionFont(title_->font()));
    row->addWidget(title_);
    close_ = new QToolButton(this);
    close_->setAutoRaise(true);
    close_->setIcon(symbolIcon(QStringLiteral("xmark")));
    close_->setIconSize(QSize(8, 8));
    close_->setText(QStringLiteral("×"));
    close_->setToolTip(QStringLiteral("Close Tab"));
    row->addWidget(close_);
    // The click only becomes the chip's closeRequested signal; the chip never closes anything
    // itself, and QueryView decides whether a prompt is needed.
    connect(close_, &QToolButton::clicked, this, &QueryTabChip::closeRequested);
    // With a null tab the chip keeps an empty title and never updates; with a tab, the title and
    // dirty mark follow every fileStateChanged.
    if (tab)
        connect(tab, &QueryTabModel::fileStateChanged, this, [this] { refresh(); });
    refresh();
}

QueryTabModel* QueryTabChip::tab() const {
    return tab_;
}

QString QueryTabChip::shownTitle() const {
    if (!tab_)
        return QString();
    // Reads the tab's current state on each call, so the result changes as soon as the tab becomes
    // dirty or is saved.
    return QueryView::tabTitle(*tab_) + (tab_->hasUnsavedChanges() ? dirtyMark : QString());
}

void QueryTabChip::refresh() {
    title_->setText(shownTitle());
    // The close button's object name is built from the tab title, for example
    // "close-tab-report.sql". Unbound tabs all share the title "Query", so these names need not be
    // unique.
    close_->setObjectName(QStringLiteral("close-tab-") +
                          (tab_ ? QueryView::tabTitle(*tab_) : QString()));
}

// A left press anywhere on the chip requests activation; presses on the close button reach that
// child button first. Other mouse buttons fall through to QFrame.
void QueryTabChip::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        emit activateRequested();
        event->accept();
        return;
    }
    QFrame::mousePressEvent(event);
}

void QueryTabChip::paintEvent(QPaintEvent* event) {
    // active_ is fixed when the chip is built. A change of active tab is shown by rebuildStrip
    // creating new chips, not by updating this flag. The highlight is drawn before QFrame paints,
    // so the frame is drawn on top of it.
    if (active_) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor accent = palette().color(QPalette::Highlight);
        // A highlight at 20% opacity, so the title stays readable over it.
        accent.setAlphaF(0.2);
        painter.setPen(Qt::NoPen);
        painter.setBrush(accent);
        painter.drawRoundedRect(QRectF(rect()), 5, 5);
    }
    QFrame::paintEvent(event);
}

// ---- Screen ----

QueryView::QueryView(WorkspaceModel& workspace, QWidget* parent)
    : QWidget(parent), workspace_(&workspace) {
    setObjectName(QStringLiteral("query-view"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    strip_ = new QWidget(this);
    strip_->setObjectName(QStringLiteral("query-tab-strip"));
    auto* strip = new QHBoxLayout(strip_);
    strip->setContentsMargins(8, 8, 8, 8);
    strip->setSpacing(2);
    // Chips live in their own nested layout placed before the new-tab button. rebuildStrip can
    // therefore empty and refill it without touching the buttons that follow.
    chips_ = new QHBoxLayout();
    chips_->setContentsMargins(0, 0, 0, 0);
    chips_->setSpacing(2);
    strip->addLayout(chips_);
    auto* newTab = new QToolButton(strip_);
    newTab->setObjectName(QStringLiteral("new-query-tab"));
    newTab->setAutoRaise(true);
    newTab->setIcon(symbolIcon(QStringLiteral("plus")));
    newTab->setText(QStringLiteral("+"));
    newTab->setToolTip(QStringLiteral("New Query Tab"));
    strip->addWidget(newTab);
    strip->addStretch();
    // The workspace creates the tab; its queryTabsChanged signal then rebuilds the strip and body,
    // so nothing else is updated here.
    connect(newTab, &QToolButton::clicked, this, [this] {
        if (workspace_)
            workspace_->newQueryTab();
    });

    // The screen's toolbar group, at the trailing end of the strip.
    // The buttons features registered into the screen, then the screen's own.
    const QList<QueryScreenButton>& registered = workspace.extensions().queryScreenButtons;
    // Each button captures its index i, so buttons_, buttonSheets_ and the registry share the same
    // positions. The strip holds buttons only for the entries present when the screen is built.
    for (qsizetype i = 0; i < registered.size(); ++i) {
        const QueryScreenButton& entry = registered[i];
        auto* button = new QToolButton(strip_);
        button->setObjectName(entry.objectName);
        button->setText(entry.text);
        button->setIcon(symbolIcon(entry.symbol));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setAutoRaise(true);
        button->setToolTip(entry.toolTip);
        strip->addWidget(button);
        connect(button, &QToolButton::clicked, this, [this, i] { openButtonSheet(i); });
        buttons_ << button;
    }
    // One sheet slot per registered button, null until openButtonSheet fills it. Each QPointer
    // clears itself when its sheet is deleted on close.
    buttonSheets_.resize(buttons_.size());
    auto* history = new QToolButton(strip_);
    history->setObjectName(QStringLiteral("history-button"));
    history->setText(QStringLiteral("History"));
    history->setIcon(symbolIcon(QStringLiteral("clock")));
    history->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    history->setAutoRaise(true);
    strip->addWidget(history);
    connect(history, &QToolButton::clicked, this, [this] { showHistory(); });
    layout->addWidget(strip_);

    // A thin divider separates the strip from the body.
    layout->addWidget(horizontalDivider(this));

    // The body's pages are the placeholder and the tab view; refreshBody switches between them.
    body_ = new QStackedWidget(this);
    placeholder_ = new ContentUnavailableView(QStringLiteral("No query tab"),
                                              QStringLiteral("terminal"), QString(), body_);
    placeholder_->setObjectName(QStringLiteral("no-query-tab"));
    body_->addWidget(placeholder_);
    // Built with no tab; refreshBody hands it the active tab.
    tabView_ = new QueryTabView(nullptr, body_);
    body_->addWidget(tabView_);
    layout->addWidget(body_, 1);

    // Only while this screen is shown: a hidden widget's shortcuts never fire, and the slots
    // check the workspace's screen as well.
    closeShortcut_ = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), this);
    nextShortcut_ = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), this);
    // Previous takes two key sequences, because with Shift held Tab is commonly delivered as
    // Backtab.
    previousShortcut_ = new QShortcut(this);
    previousShortcut_->setKeys({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
                                QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab)});
    // Goes through requestClose like the chip's button, so a dirty file-backed tab still gets the
    // save prompt.
    connect(closeShortcut_, &QShortcut::activated, this, [this] {
        if (isScreenShown() && workspace_)
            requestClose(workspace_->activeQueryTabModel());
    });
    connect(nextShortcut_, &QShortcut::activated, this, [this] {
        if (isScreenShown() && workspace_)
            workspace_->cycleQueryTab(true);
    });
    connect(previousShortcut_, &QShortcut::activated, this, [this] {
        if (isScreenShown() && workspace_)
            workspace_->cycleQueryTab(false);
    });

    // The strip, body and shortcuts all read the workspace's current tab list and active tab, so
    // each tab change refreshes all three.
    connect(&workspace, &WorkspaceModel::queryTabsChanged, this, [this] {
        rebuildStrip();
        refreshBody();
        refreshShortcuts();
    });
    connect(&workspace, &WorkspaceModel::selectedScreenChanged, this,
            [this] { refreshShortcuts(); });
    // Only the registered buttons' enabled state and tooltips depend on capabilities.
    connect(&workspace, &WorkspaceModel::capabilitiesChanged, this, [this] { refreshButtons(); });
    // Brings everything in step with the workspace once, using the same steps as the signal
    // handlers.
    refreshButtons();
    rebuildStrip();
    refreshBody();
    refreshShortcuts();
}

QueryView::~QueryView() = default;

QueryTabModel* QueryView::pendingClose() const {
    return pendingClose_;
}

QMessageBox* QueryView::closePrompt() const {
    return prompt_;
}

HistorySheet* QueryView::historySheet() const {
    return history_;
}

QString QueryView::tabTitle(const QueryTabModel& tab) {
    // A tab whose file has no title falls back to "Query".
    return tab.file().title().value_or(QStringLiteral("Query"));
}

QString QueryView::closePromptTitle(const QString& title) {
    return QStringLiteral("Save changes to “") + title + QStringLiteral("”?");
}

bool QueryView::isScreenShown() const {
    // The shortcut handlers require both that this widget is visible and that the workspace has
    // the query screen selected.
    return isVisible() && workspace_ && workspace_->selectedScreen() == WorkspaceScreenID::query();
}

void QueryView::refreshShortcuts() {
    // Enabling depends on the selected screen only, not on visibility. Close additionally needs an
    // active tab, so Ctrl+W does nothing when no tab is open.
    const bool shown = workspace_ && workspace_->selectedScreen() == WorkspaceScreenID::query();
    closeShortcut_->setEnabled(shown && workspace_->activeQueryTab().has_value());
    nextShortcut_->setEnabled(shown);
    previousShortcut_->setEnabled(shown);
}

void QueryView::rebuildStrip() {
    // Old chips go later: this may run inside a chip's own close button handler.
    while (QLayoutItem* item = chips_->takeAt(0)) {
        if (QWidget* chip = item->widget()) {
            chip->hide();
            chip->deleteLater();
        }
        delete item;
    }
    if (!workspace_)
        return;
    // The tab the body shows (the last one when the stored id names no tab).
    const std::optional<QUuid> active = workspace_->activeQueryTab();
    for (const QUuid& id : workspace_->queryTabs()) {
        QueryTabModel* tab = workspace_->queryTab(id);
        if (!tab)
            continue;
        // The chip is highlighted when the workspace's active id equals this tab's id; an empty
        // optional matches no chip.
        auto* chip = new QueryTabChip(tab, active == id, strip_);
        // The close handler holds a QPointer, so a click on the chip of a tab that has since been
        // destroyed is ignored. Activation sends only the id and lets the workspace resolve it.
        const QPointer<QueryTabModel> target(tab);
        connect(chip, &QueryTabChip::activateRequested, this, [this, id] {
            if (workspace_)
                workspace_->setActiveQueryTabID(id);
        });
        connect(chip, &QueryTabChip::closeRequested, this, [this, target] {
            if (target)
                requestClose(target);
        });
        chips_->addWidget(chip);
        chip->show(); // at once, also when the strip is already on screen
    }
}

void QueryView::refreshBody() {
    // With no workspace or no active tab model, the tab view is given null and the placeholder is
    // shown.
    QueryTabModel* tab = workspace_ ? workspace_->activeQueryTabModel() : nullptr;
    tabView_->setTab(tab);
    body_->setCurrentWidget(tab ? static_cast<QWidget*>(tabView_) : placeholder_);
}

void QueryView::requestClose(QueryTabModel* tab) {
    // Nothing happens while a prompt is already open: a second close request is dropped, not
    // queued.
    if (!tab || !workspace_ || prompt_)
        return;
    // Tabs not bound to a file, and clean file-backed tabs, close at once without asking, even
    // when an unbound tab has unsaved text.
    if (!(tab->isFileBacked() && tab->hasUnsavedChanges())) {
        workspace_->closeQueryTab(tab->id());
        return;
    }
    pendingClose_ = tab;
    auto* prompt = new QMessageBox(this);
    prompt_ = prompt;
    prompt->setObjectName(QStringLiteral("close-prompt"));
    // The prompt deletes itself once closed, which clears prompt_ and lets the next close request
    // open a new prompt.
    prompt->setAttribute(Qt::WA_DeleteOnClose);
    prompt->setIcon(QMessageBox::NoIcon);
    // Keeps a file name containing markup characters from being parsed as rich text.
    prompt->setTextFormat(Qt::PlainText); // a file name is never markup
    prompt->setWindowTitle(QStringLiteral("Close Tab"));
    prompt->setText(closePromptTitle(tabTitle(*tab)));
    prompt->addButton(QStringLiteral("Save"), QMessageBox::AcceptRole)
        ->setObjectName(QStringLiteral("close-prompt-save"));
    prompt->addButton(QStringLiteral("Don’t Save"), QMessageBox::DestructiveRole)
        ->setObjectName(QStringLiteral("close-prompt-discard"));
    QPushButton* cancel = prompt->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("close-prompt-cancel"));
    // Cancel is both the default and the escape button, so Return or Esc keeps the tab open.
    prompt->setDefaultButton(cancel);
    prompt->setEscapeButton(cancel);
    // finished is emitted however the prompt closes. If no button was clicked, for example when
    // the window is closed, the answer counts as RejectRole and the tab stays.
    connect(prompt, &QMessageBox::finished, this, [this, prompt] {
        QAbstractButton* clicked = prompt->clickedButton();
        answerPrompt(clicked ? int(prompt->buttonRole(clicked)) : int(QMessageBox::RejectRole));
    });
    // open() shows the prompt window-modally and returns at once; the answer arrives later through
    // finished.
    prompt->open();
}

void QueryView::answerPrompt(int role) {
    // The tab is copied before pendingClose_ is cleared on every answer. If the tab was destroyed
    // while the prompt was open, the answer does nothing.
    const QPointer<QueryTabModel> tab = pendingClose_;
    // Whichever the answer, the prompt is over.
    pendingClose_.clear();
    if (!tab || !workspace_)
        return;
    switch (QMessageBox::ButtonRole(role)) {
    case QMessageBox::AcceptRole:
        // The save runs asynchronously under tasks_. The workspace and tab are passed as QPointers
        // because either may be gone by the time the save completes.
        tasks_.start(saveAndClose(workspace_, tab));
        break;
    case QMessageBox::DestructiveRole:
        workspace_->closeQueryTab(tab->id());
        break;
    // Cancel, or any other role, leaves the tab open.
    default:
        break;
    }
}

QCoro::Task<void> QueryView::saveAndClose(QPointer<WorkspaceModel> workspace,
                                          QPointer<QueryTabModel> tab) {
    if (!tab)
        co_return;
    // Both pointers are checked again after the await, since the tab or workspace may have been
    // destroyed while saving.
    const bool saved = co_await tab->saveFile();
    // A failed save leaves the tab open with the failure among its messages.
    if (saved && workspace && tab)
        workspace->closeQueryTab(tab->id());
}

void QueryView::refreshButtons() {
    // Without a workspace the conditional yields an empty list, so every button is disabled below.
    const QList<QueryScreenButton>& registered =
        workspace_ ? workspace_->extensions().queryScreenButtons : QList<QueryScreenButton>();
    for (qsizetype i = 0; i < buttons_.size(); ++i) {
        // A button is enabled only if its entry still exists and that entry's enabled predicate
        // accepts the current workspace.
        const bool enabled =
            workspace_ && i < registered.size() && registered[i].enabled(*workspace_);
        buttons_[i]->setEnabled(enabled);
        // A disabled button says what would enable it.
        if (i < registered.size())
            buttons_[i]->setToolTip(enabled || registered[i].disabledToolTip.isEmpty()
                                        ? registered[i].toolTip
                                        : registered[i].disabledToolTip);
    }
}

void QueryView::openButtonSheet(qsizetype index) {
    // The click is ignored when that button's sheet is still open or the button is disabled, so a
    // button has at most one sheet.
    if (!workspace_ || index >= buttons_.size() || buttonSheets_[index] ||
        !buttons_[index]->isEnabled())
        return;
    const QList<QueryScreenButton>& registered = workspace_->extensions().queryScreenButtons;
    if (index >= registered.size())
        return;
    // The registered entry builds the dialog; a null result means there is nothing to show, and
    // the slot stays empty.
    QDialog* sheet = registered[index].open(*workspace_, this);
    if (!sheet)
        return;
    buttonSheets_[index] = sheet;
    // Deleting the sheet on close clears its QPointer slot, which lets the next click open a fresh
    // sheet.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

QToolButton* QueryView::button(const QString& objectName) const {
    // Linear search; if several buttons share an object name, the first registered wins.
    for (QToolButton* button : buttons_)
        if (button->objectName() == objectName)
            return button;
    return nullptr;
}

QDialog* QueryView::buttonSheet(const QString& objectName) const {
    // Returns null when the matching button's sheet has been closed, since the QPointer has
    // cleared itself.
    for (qsizetype i = 0; i < buttons_.size(); ++i)
        if (buttons_[i]->objectName() == objectName)
            return buttonSheets_[i];
    return nullptr;
}

void QueryView::showHistory() {
    // Only one history sheet at a time. WA_DeleteOnClose below clears history_ when it closes.
    if (history_ || !workspace_)
        return;
    auto* sheet = new HistorySheet(*workspace_, this);
    history_ = sheet;
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

} // namespace vorn
