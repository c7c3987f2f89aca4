/*
 * Builds the workspace window's content and keeps it in step with the WorkspaceModel's signals.
 * The constructor puts the sidebar and the detail column in a splitter and makes one checkable
 * button per screen from the workspace's ordered screens. It then wires the model's screen,
 * selection, status and error signals to the update methods. updateScreen derives a ScreenKey and
 * rebuilds through makeScreen only when that key changes. updateAlert mirrors lastError in a
 * window-modal box and clears the error when the box is dismissed.
 */
#include "app/workspace/WorkspaceView.h"

#include "app/widgets/ContentUnavailableView.h"
#include "app/widgets/SymbolIcons.h"
#include "app/widgets/ViewStyle.h"
#include "app/workspace/SidebarView.h"
#include "app/workspace/StatusBar.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QSettings>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

namespace vorn {

WorkspaceView::WorkspaceView(WorkspaceModel& workspace, QWidget* parent)
    : QWidget(parent), workspace_(&workspace) {
    setObjectName(QStringLiteral("workspace"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setObjectName(QStringLiteral("workspace-split"));
    // Neither side can be dragged shut, so with the 200-pixel minimum below the sidebar stays
    // visible.
    splitter_->setChildrenCollapsible(false);
    layout->addWidget(splitter_);

    sidebar_ = new SidebarView(workspace, splitter_);
    sidebar_->setMinimumWidth(200);
    splitter_->addWidget(sidebar_);

    // The detail column: the screen switcher, the screen, the status bar.
    auto* detail = new QWidget(splitter_);
    detail->setObjectName(QStringLiteral("workspace-detail"));
    auto* column = new QVBoxLayout(detail);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* toolbar = new QWidget(detail);
    toolbar->setObjectName(QStringLiteral("workspace-toolbar"));
    auto* toolbarLayout = new QHBoxLayout(toolbar);
    toolbarLayout->setContentsMargins(8, 6, 8, 6);
    toolbarLayout->addStretch(1);
    auto* segments = new QFrame(toolbar);
    segments->setObjectName(QStringLiteral("workspace-tabs"));
    segments->setAccessibleName(tr("Screen"));
    segments->setFrameShape(QFrame::StyledPanel);
    auto* segmentsLayout = new QHBoxLayout(segments);
    segmentsLayout->setContentsMargins(1, 1, 1, 1);
    segmentsLayout->setSpacing(0);
    screenButtons_ = new QButtonGroup(this);
    screenButtons_->setExclusive(true);
    for (const WorkspaceScreen& screen : workspace.extensions().orderedScreens()) {
        auto* button = new QToolButton(segments);
        button->setObjectName(QStringLiteral("workspace-tab-") + screen.id.name().toLower());
        button->setText(screen.title);
        button->setIcon(symbolIcon(screen.symbol));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setCheckable(true);
        button->setAutoRaise(true);
        // The button id is the index its screen id gets in screenIDs_ on the next line, so the
        // third button has id 2 and maps to screenIDs_[2].
        screenButtons_->addButton(button, int(screenIDs_.size()));
        screenIDs_.append(screen.id);
        segmentsLayout->addWidget(button);
    }
    // workspace_ is a QPointer and reads null once the model is gone; QList::value gives a
    // default-constructed id for an id outside the list.
    connect(screenButtons_, &QButtonGroup::idClicked, this, [this](int id) {
        if (workspace_)
            workspace_->setSelectedScreen(screenIDs_.value(id));
    });
    toolbarLayout->addWidget(segments);
    toolbarLayout->addStretch(1);
    column->addWidget(toolbar);
    column->addWidget(horizontalDivider(detail));

    auto* screenArea = new QWidget(detail);
    screenArea->setObjectName(QStringLiteral("workspace-screen"));
    screenLayout_ = new QVBoxLayout(screenArea);
    screenLayout_->setContentsMargins(0, 0, 0, 0);
    column->addWidget(screenArea, 1);

    statusBar_ = new StatusBar(workspace, detail);
    column->addWidget(statusBar_);
    splitter_->addWidget(detail);
    // On resize only the detail column grows. 260/740 remain the sizes when restoreState finds no
    // usable saved bytes, as on a first start.
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    splitter_->setSizes({260, 740});
    // The sidebar keeps the width the user gave it, across windows and starts.
    static const QString splitKey = QStringLiteral("workspaceSidebarSplit");
    splitter_->restoreState(QSettings().value(splitKey).toByteArray());
    connect(splitter_, &QSplitter::splitterMoved, this,
            [this] { QSettings().setValue(splitKey, splitter_->saveState()); });

    // A screen change moves the checked button and may rebuild the screen; a selection change can
    // only affect the screen.
    connect(&workspace, &WorkspaceModel::selectedScreenChanged, this, [this] {
        updateScreenButtons();
        updateScreen();
    });
    connect(&workspace, &WorkspaceModel::selectionChanged, this, &WorkspaceView::updateScreen);
    connect(&workspace, &WorkspaceModel::statusChanged, this, &WorkspaceView::updateTitle);
    connect(&workspace, &WorkspaceModel::lastErrorChanged, this, &WorkspaceView::updateAlert);
    // Each update runs once so the view shows the model's current state before any signal arrives.
    updateScreenButtons();
    updateScreen();
    updateTitle();
    updateAlert();
}

// For name "prod" and version "PostgreSQL 15.5" this gives "prod — PostgreSQL 15.5"; with no
// version yet, just "prod".
QString WorkspaceView::titleFor(const WorkspaceModel& workspace) {
    const QString name = workspace.config().displayName();
    // Qt windows have no subtitle: the version follows the name.
    return workspace.serverVersion().isEmpty()
               ? name
               : name + QStringLiteral(" — ") + workspace.serverVersion();
}

void WorkspaceView::updateTitle() {
    if (workspace_)
        setWindowTitle(titleFor(*workspace_));
}

void WorkspaceView::updateScreenButtons() {
    if (!workspace_)
        return;
    // indexOf gives -1 when the selected screen has no button; button(-1) is null then and no
    // button changes.
    const qsizetype shown = screenIDs_.indexOf(workspace_->selectedScreen());
    if (QAbstractButton* button = screenButtons_->button(int(shown)))
        button->setChecked(true);
}

// Needs a live workspace_, which its callers check. The cases are tried in order. A screen that is
// not registered or needs no selection is independent. One needing a selection with nothing
// selected gets the placeholder. The Extensions item counts only for relationOrExtensions screens,
// so a relation-only screen with Extensions selected falls to the relation case.
WorkspaceView::ScreenKey WorkspaceView::screenKey() const {
    ScreenKey key;
    key.screen = workspace_->selectedScreen();
    const WorkspaceScreen* screen = workspace_->extensions().screen(key.screen);
    const std::optional<SidebarItem>& selected = workspace_->selectedSidebarItem();
    if (!screen || !screen->needsSelection())
        key.content = ScreenKey::Content::independent;
    else if (!selected)
        key.content = ScreenKey::Content::placeholder;
    else if (selected->isExtensions() &&
             screen->selection == WorkspaceScreen::Selection::relationOrExtensions)
        key.content = ScreenKey::Content::extensions;
    else {
        // Relations and Info keep showing the relation chosen before the Extensions item.
        key.content = ScreenKey::Content::relation;
        // Storing relationSelections() makes a new relation selection change the key and rebuild
        // the screen; the other contents leave it 0.
        key.relationSelection = workspace_->relationSelections();
    }
    return key;
}

void WorkspaceView::updateScreen() {
    if (!workspace_)
        return;
    const ScreenKey key = screenKey();
    // Same key: the current widget stays, with its state, when a signal changes nothing this
    // screen depends on.
    if (shownKey_ == key)
        return;
    shownKey_ = key;
    if (screen_) {
        // Later: the old screen may be the sender of the change that brought us here.
        screenLayout_->removeWidget(screen_);
        screen_->hide();
        screen_->deleteLater();
    }
    if (key.content == ScreenKey::Content::placeholder) {
        screen_ = new ContentUnavailableView(
            tr("Select a table"), QStringLiteral("sidebar.left"),
            tr("Choose a table or view from the sidebar, or open the Query tab."));
        screen_->setObjectName(QStringLiteral("select-table-placeholder"));
    } else {
        screen_ = makeScreen(key);
    }
    screenLayout_->addWidget(screen_);
    screen_->show();
}

// Extensions content comes only from the extensionsContent hook, every other content only from the
// screen's make, with no fallback between them. A missing hook, screen or make, or a null result,
// yields an empty QWidget, so screen_ is never null after updateScreen.
QWidget* WorkspaceView::makeScreen(const ScreenKey& key) const {
    const WorkspaceExtensions& extensions = workspace_->extensions();
    const WorkspaceScreen* screen = extensions.screen(key.screen);
    QWidget* made = nullptr;
    if (key.content == ScreenKey::Content::extensions && extensions.extensionsContent)
        made = extensions.extensionsContent(*workspace_);
    else if (key.content != ScreenKey::Content::extensions && screen && screen->make)
        made = screen->make(*workspace_);
    return made ? made : new QWidget; // nothing to show: an empty area, not an error
}

void WorkspaceView::updateAlert() {
    if (!workspace_)
        return;
    const std::optional<QString>& error = workspace_->lastError();
    // With the error cleared, done closes a shown alert; that emits finished and runs the handler
    // below.
    if (!error) {
        if (alert_)
            alert_->done(QMessageBox::Ok);
        return;
    }
    if (alert_) {
        // One message at a time: a newer error replaces the shown one.
        alert_->setText(*error);
        return;
    }
    // Window-modal with this view as parent, so it blocks only this window. WA_DeleteOnClose
    // deletes it on close, and the QPointer alert_ then reads null.
    alert_ = new QMessageBox(QMessageBox::Warning, tr("Error"), *error, QMessageBox::Ok, this);
    alert_->setObjectName(QStringLiteral("workspace-error-alert"));
    // Server and file errors quote the user's text; "<b>" in it is not markup.
    alert_->setTextFormat(Qt::PlainText);
    alert_->setWindowModality(Qt::WindowModal);
    alert_->setAttribute(Qt::WA_DeleteOnClose);
    connect(alert_, &QMessageBox::finished, this, [this] {
        // Cleared before setLastError, so an updateAlert that the error change brings finds no
        // alert to close. Clearing the error lets the next one open a fresh alert.
        alert_ = nullptr;
        if (workspace_)
            workspace_->setLastError(std::nullopt);
    });
    // open shows the box and returns at once; the answer arrives through finished.
    alert_->open();
}

void WorkspaceView::disconnectWorkspace() {
    sidebar_->disconnectWorkspace();
}

} // namespace vorn
