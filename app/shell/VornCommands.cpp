#include "app/shell/VornCommands.h"

#include "app/activity/ActivityFeature.h"
#include "app/assistant/AIAssistantModel.h"
#include "app/assistant/AISettingsModel.h"
#include "app/shell/DiagnosticExport.h"
#include "app/shell/UpdateChecker.h"
#include "app/widgets/SymbolIcons.h"
#include "app/workspace/AppModel.h"
#include "app/workspace/QueryTabModel.h"
#include "core/AppInfo.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QWidget>

namespace vorn {

namespace {

bool assistantConfigured(AppModel* app) {
    const AISettingsModel* settings = app ? AISettingsModel::of(*app) : nullptr;
    return settings && settings->isConfigured();
}

QCoro::Task<void> saveTab(QPointer<QueryTabModel> tab, bool askForFile) {
    if (!tab)
        co_return;
    if (askForFile)
        co_await tab->saveFileAs();
    else
        co_await tab->saveFile();
}

QKeySequence ctrl(Qt::Key key, Qt::KeyboardModifiers more = Qt::NoModifier) {
    return QKeySequence(QKeyCombination(Qt::ControlModifier | more, key));
}

} // namespace

// A new command registers here: its item, title, keys, handler and when it is enabled. The
// handlers look the state up again and act only while enabled (a shortcut or a queued trigger
// may outlive the state that enabled it); menus place the items by their Item.
const QList<VornCommands::Command>& VornCommands::commands() {
    const auto always = [](const State&) { return true; };
    const auto withWorkspace = [](const State& s) { return s.workspace != nullptr; };
    const auto withTab = [](const State& s) { return s.workspace && s.tab; };
    const auto onDiagram = [](const State& s) {
        return s.workspace && s.workspace->selectedScreen() == WorkspaceScreenID::diagram();
    };
    static const QList<Command> list{
        {Item::newQueryTab,
         tr("New Query Tab"),
         {ctrl(Qt::Key_T)},
         &VornCommands::newQueryTab,
         withWorkspace},
        {Item::open, tr("Open…"), {ctrl(Qt::Key_O)}, &VornCommands::open, withWorkspace},
        {Item::save, tr("Save"), {ctrl(Qt::Key_S)}, &VornCommands::save, withTab},
        {Item::saveAs,
         tr("Save As…"),
         {ctrl(Qt::Key_S, Qt::ShiftModifier)},
         &VornCommands::saveAs,
         withTab},
        // Text fields and the editor take these keys themselves before a window shortcut is
        // looked up; the items reach the focused widget from the menu and from other widgets.
        {Item::undo, tr("Undo"), QKeySequence::keyBindings(QKeySequence::Undo), &VornCommands::undo,
         always},
        {Item::redo, tr("Redo"), QKeySequence::keyBindings(QKeySequence::Redo), &VornCommands::redo,
         always},
        {Item::cut, tr("Cut"), QKeySequence::keyBindings(QKeySequence::Cut), &VornCommands::cut,
         always},
        {Item::copy, tr("Copy"), QKeySequence::keyBindings(QKeySequence::Copy), &VornCommands::copy,
         always},
        {Item::paste, tr("Paste"), QKeySequence::keyBindings(QKeySequence::Paste),
         &VornCommands::paste, always},
        {Item::selectAll, tr("Select All"), QKeySequence::keyBindings(QKeySequence::SelectAll),
         &VornCommands::selectAll, always},
        {Item::find, tr("Find…"), QKeySequence::keyBindings(QKeySequence::Find),
         &VornCommands::find, always},
        {Item::toggleComment,
         tr("Toggle Comment"),
         {ctrl(Qt::Key_Slash)},
         &VornCommands::toggleComment,
         withTab},
        {Item::preferences,
         tr("Preferences…"),
         {ctrl(Qt::Key_Comma)},
         &VornCommands::showPreferences,
         always},
        // Ctrl+= too: on most keyboards "+" needs Shift on the same key.
        {Item::zoomIn,
         tr("Zoom In"),
         {ctrl(Qt::Key_Plus), ctrl(Qt::Key_Equal)},
         &VornCommands::zoomIn,
         onDiagram},
        {Item::zoomOut, tr("Zoom Out"), {ctrl(Qt::Key_Minus)}, &VornCommands::zoomOut, onDiagram},
        {Item::actualSize,
         tr("Actual Size"),
         {ctrl(Qt::Key_0)},
         &VornCommands::actualSize,
         onDiagram},
        {Item::executeAll,
         tr("Execute All"),
         {ctrl(Qt::Key_R)},
         &VornCommands::executeAll,
         [](const State& s) {
             return s.workspace && s.tab && s.workspace->selectedScreen() != activityScreen();
         }},
        {Item::executeCurrent,
         tr("Execute Selection or Current Statement"),
         {ctrl(Qt::Key_R, Qt::AltModifier)},
         &VornCommands::executeCurrent,
         withTab},
        {Item::cancelQuery,
         tr("Cancel Query"),
         {ctrl(Qt::Key_Period)},
         &VornCommands::cancelQuery,
         withWorkspace},
        {Item::explain,
         tr("Explain"),
         {ctrl(Qt::Key_E, Qt::ShiftModifier)},
         &VornCommands::explain,
         withTab},
        // Only opens the tab's confirmation; the query view runs the analyze when confirmed.
        {Item::explainAnalyze, tr("Explain Analyze…"), {}, &VornCommands::explainAnalyze, withTab},
        {Item::assistant,
         tr("Assistant"),
         {ctrl(Qt::Key_A, Qt::AltModifier)},
         &VornCommands::toggleAssistant,
         [](const State& s) {
             return s.workspace && s.tab && assistantConfigured(s.workspace->appModel());
         },
         [](const State& s) {
             return s.workspace && s.tab ? tr("Set an AI provider in Preferences ▸ AI Assistant")
                                         : QString();
         }},
        {Item::beginTransaction,
         tr("Begin Transaction"),
         {},
         &VornCommands::beginTransaction,
         withWorkspace},
        {Item::commit,
         tr("Commit"),
         {},
         &VornCommands::commit,
         [](const State& s) {
             return s.workspace &&
                    s.workspace->transactionState() == TransactionState::inTransaction;
         }},
        {Item::rollback,
         tr("Rollback"),
         {},
         &VornCommands::rollback,
         [](const State& s) {
             return s.workspace && s.workspace->transactionState() != TransactionState::idle;
         }},
        {Item::saveDiagnosticLogs,
         tr("Save Diagnostic Logs…"),
         {},
         &VornCommands::saveDiagnosticLogs,
         always},
        {Item::checkForUpdates,
         tr("Check for Updates…"),
         {},
         &VornCommands::checkForUpdates,
         [](const State& s) { return s.updater && s.updater->canCheck(); }},
        {Item::about, tr("About Vorn"), {}, &VornCommands::about, always},
    };
    return list;
}

const VornCommands::Command& VornCommands::command(Item item) {
    const QList<Command>& list = commands();
    for (const Command& c : list)
        if (c.item == item)
            return c;
    Q_UNREACHABLE(); // every Item is registered
}

const QList<VornCommands::Item>& VornCommands::allItems() {
    static const QList<Item> items = [] {
        QList<Item> all;
        for (const Command& c : commands())
            all.append(c.item);
        return all;
    }();
    return items;
}

VornCommands::VornCommands(AppModel& app, QWidget* window)
    : QObject(window), app_(app), window_(window) {
    for (const Command& c : commands())
        make(c);
    // Ctrl+1 … for the screens in switcher order.
    const QList<WorkspaceScreen> screens = app_.extensions().orderedScreens();
    for (qsizetype i = 0; i < screens.size(); ++i) {
        const WorkspaceScreenID id = screens[i].id;
        auto* action = new QAction(screens[i].title, window);
        if (i < 9)
            action->setShortcut(ctrl(Qt::Key(Qt::Key_1 + i)));
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, [this, id] { showScreen(id); });
        window->addAction(action);
        screenActions_.insert(id, action);
    }

    connect(&app_, &AppModel::activeWorkspaceChanged, this, &VornCommands::watchActiveWorkspace);
    if (AISettingsModel* settings = AISettingsModel::of(app_))
        connect(settings, &AISettingsModel::changed, this, &VornCommands::updateEnabled);
    watchActiveWorkspace();
}

QAction* VornCommands::make(const Command& command) {
    auto* action = new QAction(command.title, window_);
    action->setShortcuts(command.keys);
    // Window-wide, so the keys work while the SQL editor or a grid has the focus. Text widgets
    // still get the keys they use for typing and editing: those are claimed by the widget
    // before a window shortcut is looked up.
    action->setShortcutContext(Qt::WindowShortcut);
    if (command.handler)
        connect(action, &QAction::triggered, this, command.handler);
    window_->addAction(action);
    actions_.insert(command.item, action);
    return action;
}

void VornCommands::addFileItems(QMenu* file) const {
    file->addAction(action(Item::newQueryTab));
    file->addAction(action(Item::open));
    file->addSeparator();
    file->addAction(action(Item::save));
    file->addAction(action(Item::saveAs));
    file->addSeparator();
}

void VornCommands::addEditViewQueryMenus(QMenuBar* bar) const {
    QMenu* edit = bar->addMenu(tr("&Edit"));
    for (const Item item : {Item::undo, Item::redo})
        edit->addAction(action(item));
    edit->addSeparator();
    for (const Item item : {Item::cut, Item::copy, Item::paste, Item::selectAll})
        edit->addAction(action(item));
    edit->addSeparator();
    edit->addAction(action(Item::find));
    edit->addAction(action(Item::toggleComment));
    edit->addSeparator();
    edit->addAction(action(Item::preferences));

    QMenu* view = bar->addMenu(tr("&View"));
    for (const WorkspaceScreen& screen : app_.extensions().orderedScreens())
        view->addAction(screenAction(screen.id));
    view->addSeparator();
    view->addAction(action(Item::zoomIn));
    view->addAction(action(Item::zoomOut));
    view->addAction(action(Item::actualSize));

    QMenu* query = bar->addMenu(tr("&Query"));
    query->setToolTipsVisible(true); // a disabled item says what enables it
    query->addAction(action(Item::executeAll));
    query->addAction(action(Item::executeCurrent));
    query->addAction(action(Item::cancelQuery));
    query->addSeparator();
    query->addAction(action(Item::explain));
    query->addAction(action(Item::explainAnalyze));
    query->addSeparator();
    query->addAction(action(Item::assistant));
    query->addSeparator();
    query->addAction(action(Item::beginTransaction));
    query->addAction(action(Item::commit));
    query->addAction(action(Item::rollback));
}

void VornCommands::addHelpMenu(QMenuBar* bar) const {
    QMenu* help = bar->addMenu(tr("&Help"));
    help->addAction(action(Item::saveDiagnosticLogs));
    help->addAction(action(Item::checkForUpdates));
    help->addSeparator();
    help->addAction(action(Item::about));
}

// ---- Enabling ----

void VornCommands::watchActiveWorkspace() {
    for (const QMetaObject::Connection& connection : std::as_const(workspaceConnections_))
        disconnect(connection);
    workspaceConnections_.clear();
    if (WorkspaceModel* ws = app_.activeWorkspace()) {
        for (auto signal :
             {&WorkspaceModel::queryTabsChanged, &WorkspaceModel::selectedScreenChanged,
              &WorkspaceModel::transactionStateChanged})
            workspaceConnections_.append(connect(ws, signal, this, &VornCommands::updateEnabled));
        // A workspace that goes away without a replacement leaves the commands without one.
        workspaceConnections_.append(
            connect(ws, &QObject::destroyed, this, &VornCommands::updateEnabled));
    }
    updateEnabled();
}

WorkspaceModel* VornCommands::workspace() const {
    return app_.activeWorkspace();
}

QueryTabModel* VornCommands::tab() const {
    WorkspaceModel* ws = workspace();
    return ws ? ws->activeQueryTabModel() : nullptr;
}

VornCommands::State VornCommands::state() const {
    WorkspaceModel* ws = workspace();
    return {ws, ws ? ws->activeQueryTabModel() : nullptr, updater_.data()};
}

bool VornCommands::isEnabled(Item item) const {
    return command(item).isEnabled(state());
}

void VornCommands::updateEnabled() {
    const State now = state();
    for (const Command& c : commands()) {
        const bool enabled = c.isEnabled(now);
        QAction* item = action(c.item);
        item->setEnabled(enabled);
        // An empty tip falls back to the item's own text.
        item->setToolTip(!enabled && c.whyDisabled ? c.whyDisabled(now) : QString());
    }
    const bool hasWorkspace = workspace() != nullptr;
    for (QAction* screen : std::as_const(screenActions_))
        screen->setEnabled(hasWorkspace);
}

// ---- Actions ----
// Each looks the workspace and the tab up again and does nothing when the item is not enabled
// (a shortcut or a queued trigger may outlive the state that enabled it).

void VornCommands::newQueryTab() {
    if (isEnabled(Item::newQueryTab))
        workspace()->newQueryTab();
}

void VornCommands::open() {
    if (isEnabled(Item::open))
        workspace()->openQueryFile();
}

void VornCommands::save() {
    if (isEnabled(Item::save))
        tasks_.start(saveTab(tab(), false));
}

void VornCommands::saveAs() {
    if (isEnabled(Item::saveAs))
        tasks_.start(saveTab(tab(), true));
}

void VornCommands::toggleComment() {
    if (isEnabled(Item::toggleComment))
        sendToScreen(ScreenCommand::toggleComment);
}

void VornCommands::zoomIn() {
    if (isEnabled(Item::zoomIn))
        sendToScreen(ScreenCommand::zoomIn);
}

void VornCommands::zoomOut() {
    if (isEnabled(Item::zoomOut))
        sendToScreen(ScreenCommand::zoomOut);
}

void VornCommands::actualSize() {
    if (isEnabled(Item::actualSize))
        sendToScreen(ScreenCommand::actualSize);
}

void VornCommands::sendToScreen(ScreenCommand command) const {
    if (!window_)
        return;
    ScreenCommandTarget::send(command, window_->focusWidget(),
                              currentScreen_ ? currentScreen_() : nullptr);
}

// A run's results, a plan and the Explain Analyze question show only on the Query screen: show
// it first, so a shortcut never acts on a tab the user cannot see.
void VornCommands::onQueryScreen(Item item, void (*act)(QueryTabModel& tab)) {
    if (!isEnabled(item))
        return;
    QPointer<QueryTabModel> active = tab();
    workspace()->setSelectedScreen(WorkspaceScreenID::query());
    if (active)
        act(*active);
}

void VornCommands::executeAll() {
    // The selection's statements, else the whole text's.
    onQueryScreen(Item::executeAll, [](QueryTabModel& tab) { tab.runAll(); });
}

void VornCommands::executeCurrent() {
    if (isEnabled(Item::executeCurrent))
        tab()->runCurrent();
}

void VornCommands::explain() {
    onQueryScreen(Item::explain, [](QueryTabModel& tab) { tab.explainCurrent(false); });
}

void VornCommands::explainAnalyze() {
    // Only opens the question; the query view analyzes when the user confirms.
    onQueryScreen(Item::explainAnalyze,
                  [](QueryTabModel& tab) { tab.setConfirmExplainAnalyze(true); });
}

void VornCommands::toggleAssistant() {
    if (isEnabled(Item::assistant))
        if (AIAssistantModel* assistant = AIAssistantModel::of(*workspace()))
            assistant->toggleShown();
}

void VornCommands::cancelQuery() {
    if (isEnabled(Item::cancelQuery))
        workspace()->cancelActiveQuery();
}

void VornCommands::beginTransaction() {
    if (isEnabled(Item::beginTransaction))
        workspace()->runTransactionCommand(QStringLiteral("BEGIN"));
}

void VornCommands::commit() {
    if (isEnabled(Item::commit))
        workspace()->runTransactionCommand(QStringLiteral("COMMIT"));
}

void VornCommands::rollback() {
    if (isEnabled(Item::rollback))
        workspace()->runTransactionCommand(QStringLiteral("ROLLBACK"));
}

void VornCommands::saveDiagnosticLogs() {
    tasks_.start(DiagnosticExport::saveDiagnosticLogs(window_));
}

void VornCommands::setUpdateChecker(UpdateChecker* checker) {
    if (updater_)
        disconnect(updater_, nullptr, this, nullptr);
    updater_ = checker;
    if (checker)
        connect(checker, &UpdateChecker::canCheckChanged, this, &VornCommands::updateEnabled);
    updateEnabled();
}

void VornCommands::checkForUpdates() {
    if (isEnabled(Item::checkForUpdates))
        updater_->checkNow(window_);
}

void VornCommands::sendStandardKey(QKeySequence::StandardKey key) {
    QWidget* target = QApplication::focusWidget();
    const QList<QKeySequence> bindings = QKeySequence::keyBindings(key);
    if (!target || bindings.isEmpty())
        return;
    // The focused widget reads the key as if typed. A sent key press still meets the window's
    // shortcuts first when the widget does not claim it, and would come straight back to this
    // item: the items bound to that key are off while it is sent.
    const QKeyCombination combination = bindings.constFirst()[0];
    QList<QAction*> bound;
    for (QAction* action : std::as_const(actions_))
        if (action->isEnabled() && action->shortcuts().contains(QKeySequence(combination))) {
            bound.append(action);
            action->setEnabled(false);
        }
    QKeyEvent press(QEvent::KeyPress, combination.key(), combination.keyboardModifiers());
    QCoreApplication::sendEvent(target, &press);
    for (QAction* action : std::as_const(bound))
        action->setEnabled(true);
}

void VornCommands::about() {
    auto* box = new QMessageBox(window_);
    box->setObjectName(QStringLiteral("about-box"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(tr("About Vorn"));
    box->setIconPixmap(applicationIcon().pixmap(64, 64));
    box->setTextFormat(Qt::PlainText);
    box->setText(AppInfo::name() + QLatin1Char(' ') + AppInfo::version());
    box->setInformativeText(tr("A desktop client for PostgreSQL."));
    box->open(); // nothing to wait for: it only shows
}

void VornCommands::showScreen(const WorkspaceScreenID& screen) {
    if (WorkspaceModel* ws = workspace())
        ws->setSelectedScreen(screen); // nothing happens when it already shows
}

} // namespace vorn
