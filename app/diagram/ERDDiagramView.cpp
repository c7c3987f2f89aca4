/*
 * The diagram screen: a toolbar with layouts, Expand All and export menus sits above a stage. On
 * the stage the canvas view fills the area, with an empty-state table search and a notice banner
 * on top. The view model's diagramChanged and changed signals, and each schema change of the
 * workspace, run refresh(). refresh() redoes only what differs from what it last showed: the
 * banner, the layouts menu and the search rows. Menu items and buttons call model operations,
 * whose results return through those signals. Picture export takes the canvas picture on the GUI
 * thread and writes the file on a worker thread inside a coroutine.
 */
#include "app/diagram/ERDDiagramView.h"

#include "app/diagram/ERDCanvas.h"
#include "app/diagram/ERDCanvasView.h"
#include "app/diagram/ERDViewModel.h"
#include "app/widgets/ContentUnavailableView.h"
#include "app/widgets/DialogFolders.h"
#include "app/widgets/SymbolIcons.h"
#include "app/widgets/ViewStyle.h"
#include "app/workspace/WorkspaceModel.h"
#include "data/diagram/ERDTextExport.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace vorn {

namespace {

// Menu texts show names verbatim: "&" would otherwise mark a shortcut letter.
QString menuText(QString text) {
    // Example: a layout named "R&D" becomes "R&&D", which the menu shows as "R&D" with no
    // underlined letter.
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

// Takes a widget or action out of sight now and deletes it once control is back in the event
// loop, so one that is emitting the signal that led here is not deleted under its own feet.
template <typename Object> void discardLater(Object* object) {
    // Unparenting takes the object out of its parent's children at once, so findChildren and
    // layouts no longer see it; a widget without a parent is also hidden.
    object->setParent(nullptr);
    object->deleteLater();
}

// Every toolbar button shares this look: text beside the icon, drawn raised only under the
// pointer.
QToolButton* toolbarButton(const QString& text, const QString& symbol, const QString& help,
                           const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setIcon(symbolIcon(symbol));
    button->setToolTip(help);
    button->setObjectName(name);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    return button;
}

} // namespace

// The schema revision at construction counts as already shown, so only a later revision makes the
// model refresh itself.
ERDDiagramView::ERDDiagramView(WorkspaceModel& workspace, QWidget* parent)
    : QWidget(parent), workspace_(&workspace), model_(ERDViewModel::of(workspace)),
      shownRevision_(workspace.completionSchemaRevision()) {
    setObjectName(QStringLiteral("erd-screen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    buildToolbar(layout);
    layout->addWidget(horizontalDivider(this));

    // The canvas fills the stage; the empty state and the banner lie on top of it.
    stage_ = new QWidget(this);
    stage_->setObjectName(QStringLiteral("erd-stage"));
    stage_->installEventFilter(this);
    // The stage has no layout: placeOverlays gives the canvas view and both overlays the stage's
    // whole rect on each stage resize.
    canvasView_ = new ERDCanvasView(*model_, stage_);
    // Made after the canvas view, the overlays are later siblings and so are drawn above it.
    buildEmptyState();
    buildBanner();
    layout->addWidget(stage_, 1);

    // refresh compares against what it last showed, so running it for either signal costs little
    // when nothing it shows has changed.
    connect(model_, &ERDViewModel::diagramChanged, this, &ERDDiagramView::refresh);
    connect(model_, &ERDViewModel::changed, this, &ERDDiagramView::refresh);
    // The model is told of the new schema first, so refresh then sees its updated state as well as
    // whether a schema is loaded for Expand All.
    connect(&workspace, &WorkspaceModel::completionSchemaChanged, this, [this] {
        schemaRevisionChanged();
        refresh();
    });
    // Sets button states and overlay visibility before any signal arrives.
    refresh();
}

ERDDiagramView::~ERDDiagramView() = default;

ERDViewModel& ERDDiagramView::model() const {
    return *model_; // the workspace keeps its diagram model for its whole life
}

// Works only through the workspace's own diagram model: it switches to the diagram screen when it
// is not already shown, asks the model to load foreign keys, then adds the table.
void ERDDiagramView::showTable(WorkspaceModel& workspace, const ERDTableKey& key) {
    ERDViewModel& model = *ERDViewModel::of(workspace);
    if (workspace.selectedScreen() != WorkspaceScreenID::diagram())
        workspace.setSelectedScreen(WorkspaceScreenID::diagram());
    model.loadForeignKeysIfNeeded();
    model.addTable(key);
}

void ERDDiagramView::buildToolbar(QVBoxLayout* layout) {
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("erd-toolbar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(6);
    // The leading stretch pushes all three buttons to the right edge.
    row->addStretch(1);

    layouts_ = toolbarButton(tr("Layouts"), QStringLiteral("square.stack.3d.up"),
                             tr("Save and switch named diagram layouts for this connection"),
                             QStringLiteral("erd-layouts-menu"), bar);
    layoutsMenu_ = new QMenu(layouts_);
    layoutsMenu_->setObjectName(QStringLiteral("erd-layouts"));
    layouts_->setMenu(layoutsMenu_);
    // With InstantPopup a click opens the menu directly; the button has no action of its own.
    layouts_->setPopupMode(QToolButton::InstantPopup);
    row->addWidget(layouts_);

    expandAll_ = toolbarButton(tr("Expand All"), QStringLiteral("rectangle.3.group"),
                               tr("Lay out the entire schema (replaces the current layout)"),
                               QStringLiteral("erd-expand-all"), bar);
    // Expand All has no menu; its click goes through requestExpandAll, which may ask before
    // replacing the layout.
    connect(expandAll_, &QToolButton::clicked, this, &ERDDiagramView::requestExpandAll);
    row->addWidget(expandAll_);

    export_ = toolbarButton(tr("Export"), QStringLiteral("square.and.arrow.up"),
                            tr("Export the diagram as PDF, PNG, DBML, or mermaid"),
                            QStringLiteral("erd-export"), bar);
    auto* exportMenu = new QMenu(export_);
    exportMenu->setObjectName(QStringLiteral("erd-export-menu"));
    // Each export item gets an object name, and its callable is connected with this view as
    // context, so it stops running once the view is gone.
    auto addExport = [&](const QString& text, const QString& name, auto action) {
        QAction* item = exportMenu->addAction(text);
        item->setObjectName(name);
        connect(item, &QAction::triggered, this, action);
    };
    // PDF and PNG open a save panel first; the two text formats go straight to the clipboard.
    addExport(tr("PDF…"), QStringLiteral("erd-export-pdf"),
              [this] { openExportPanel(ERDPictureExport::Format::pdf); });
    addExport(tr("PNG…"), QStringLiteral("erd-export-png"),
              [this] { openExportPanel(ERDPictureExport::Format::png); });
    exportMenu->addSeparator();
    addExport(tr("Copy as DBML"), QStringLiteral("erd-export-dbml"), [this] { copyDBML(); });
    addExport(tr("Copy as mermaid"), QStringLiteral("erd-export-mermaid"),
              [this] { copyMermaid(); });
    export_->setMenu(exportMenu);
    export_->setPopupMode(QToolButton::InstantPopup);
    row->addWidget(export_);
    layout->addWidget(bar);
}

void ERDDiagramView::buildEmptyState() {
    empty_ = new QWidget(stage_);
    empty_->setObjectName(QStringLiteral("erd-empty-state"));
    auto* column = new QVBoxLayout(empty_);
    column->setSpacing(8);
    // This stretch and the one at the end centre the panel, the field, the status and the results
    // vertically.
    column->addStretch(1);

    auto* panel = new ContentUnavailableView(
        tr("Start a diagram"), QStringLiteral("point.3.connected.trianglepath.dotted"),
        tr("Add a table, then expand its relationships from there."), empty_);
    // A Maximum vertical policy keeps the panel at its preferred height, so the stretches take the
    // spare space.
    panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    column->addWidget(panel);

    search_ = new QLineEdit(empty_);
    search_->setObjectName(QStringLiteral("erd-empty-search"));
    search_->setPlaceholderText(tr("Search tables"));
    search_->setClearButtonEnabled(true);
    search_->setFixedWidth(280);
    // query_ is what counts: refreshSearch writes it back into the field, so clearing query_ after
    // a table is added also empties the field.
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        query_ = text;
        refreshSearch();
    });
    column->addWidget(search_, 0, Qt::AlignHCenter);

    searchStatus_ = new QLabel(empty_);
    searchStatus_->setObjectName(QStringLiteral("erd-empty-status"));
    searchStatus_->setFont(captionFont(searchStatus_->font()));
    setTextColor(searchStatus_, QApplication::palette().color(QPalette::PlaceholderText));
    column->addWidget(searchStatus_, 0, Qt::AlignHCenter);

    results_ = new QFrame(empty_);
    results_->setObjectName(QStringLiteral("erd-search-results"));
    results_->setFixedWidth(280);
    // A quiet rounded backdrop under the rows.
    results_->setStyleSheet(QStringLiteral("#erd-search-results { background: rgba(128, 128, "
                                           "128, 0.12); border-radius: 6px; }"));
    auto* rows = new QVBoxLayout(results_);
    rows->setContentsMargins(0, 2, 0, 2);
    rows->setSpacing(2);
    column->addWidget(results_, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

void ERDDiagramView::buildBanner() {
    banner_ = new QFrame(stage_);
    banner_->setObjectName(QStringLiteral("erd-notice"));
    banner_->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(banner_);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(8);
    auto* icon = new QLabel(banner_);
    icon->setPixmap(symbolPixmap(QStringLiteral("info.circle"), 16));
    row->addWidget(icon, 0, Qt::AlignVCenter);
    bannerText_ = new QLabel(banner_);
    bannerText_->setObjectName(QStringLiteral("erd-notice-text"));
    // Plain text: a notice shows as given, with no markup interpreted.
    bannerText_->setTextFormat(Qt::PlainText);
    row->addWidget(bannerText_, 0, Qt::AlignVCenter);
    auto* dismiss = new QToolButton(banner_);
    dismiss->setObjectName(QStringLiteral("erd-notice-dismiss"));
    dismiss->setAutoRaise(true);
    // A quiet mark: dismissing is no error.
    dismiss->setIcon(QIcon(symbolPixmap(QStringLiteral("xmark.circle.fill"), 16,
                                        QApplication::palette().color(QPalette::PlaceholderText))));
    dismiss->setToolTip(tr("Dismiss"));
    // This only clears the model's notice; the banner hides when refresh next finds no notice.
    connect(dismiss, &QToolButton::clicked, this, [this] {
        if (model_)
            model_->setNotice(std::nullopt);
    });
    row->addWidget(dismiss, 0, Qt::AlignVCenter);
    // The banner stays hidden until refresh finds a notice.
    banner_->hide();
}

void ERDDiagramView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only changes of the schema after this moment count as refreshes.
    if (workspace_)
        shownRevision_ = workspace_->completionSchemaRevision();
    // Asked on every show; whether anything is loaded is left to the model.
    if (model_)
        model_->loadForeignKeysIfNeeded();
    // The stage may have been sized before the view was shown, so the overlays are placed again.
    placeOverlays();
}

bool ERDDiagramView::eventFilter(QObject* watched, QEvent* event) {
    // The filter only watches stage resizes; the event then goes on as usual.
    if (watched == stage_ && event->type() == QEvent::Resize)
        placeOverlays();
    return QWidget::eventFilter(watched, event);
}

void ERDDiagramView::placeOverlays() {
    const QRect area = stage_->rect();
    canvasView_->setGeometry(area);
    empty_->setGeometry(area);
    // The banner takes its preferred size, but at most the stage less 16 wide and 8 high. Example:
    // a 600×40 hint on a 400×300 stage becomes 384×40, placed at x = (400 − 384) / 2 = 8, y = 8.
    const QSize banner = banner_->sizeHint().boundedTo(area.size() - QSize(16, 8));
    banner_->setGeometry((area.width() - banner.width()) / 2, 8, banner.width(), banner.height());
    // A capsule: the corners are half the height.
    if (banner.height() / 2 == bannerRadius_)
        return;
    bannerRadius_ = banner.height() / 2;
    banner_->setStyleSheet(
        QStringLiteral("#erd-notice { background: palette(window); border: 1px solid "
                       "palette(mid); border-radius: %1px; }")
            .arg(bannerRadius_));
}

void ERDDiagramView::schemaRevisionChanged() {
    // While the screen is hidden, nothing is done; showEvent then takes the revision current at
    // that moment as shown.
    if (!workspace_ || !model_ || !isVisible())
        return;
    const int revision = workspace_->completionSchemaRevision();
    // An equal revision brings nothing new, for example the one showEvent already recorded.
    if (revision == shownRevision_)
        return;
    shownRevision_ = revision;
    model_->schemaDidRefresh();
}

void ERDDiagramView::refresh() {
    if (!model_ || !workspace_)
        return;
    const bool hasNodes = !model_->graph().nodes.isEmpty();
    // Expand All needs a loaded schema, while Export needs at least one card.
    expandAll_->setEnabled(workspace_->completionSchema().has_value());
    export_->setEnabled(hasNodes);
    empty_->setVisible(!hasNodes);
    // Search results are only worked out while the empty state, which holds them, is visible.
    if (!hasNodes)
        refreshSearch();

    // The diagram changes at every step of a drag: only what did change is redone.
    const std::optional<QString>& notice = model_->notice();
    // A drag changes the diagram at every step, so the banner and overlay placement are redone
    // only when the notice text or its presence changed.
    if (notice != shownNotice_) {
        shownNotice_ = notice;
        bannerText_->setText(notice.value_or(QString()));
        banner_->setVisible(notice.has_value());
        if (notice) {
            // adjustSize fits the banner to the new text before placeOverlays, and raise keeps it
            // above the canvas view and the empty state.
            banner_->adjustSize();
            banner_->raise();
        }
        placeOverlays();
    }
    // The menu depends on the saved names, the current name and whether any card exists (Save is
    // disabled without one); the menu is rebuilt only when one of these differs.
    LayoutsMenuState menu{model_->layoutNames(), model_->currentLayoutName(), hasNodes};
    if (menu != shownMenu_) {
        shownMenu_ = std::move(menu);
        refreshLayoutsMenu();
    }
}

void ERDDiagramView::refreshLayoutsMenu() {
    // Every item leaves the menu now, but only items the menu owns are deleted, and only later,
    // since the triggered item may be what led here.
    for (QAction* item : layoutsMenu_->actions()) {
        layoutsMenu_->removeAction(item);
        if (item->parent() == layoutsMenu_)
            discardLater(item);
    }
    const QStringList names = model_->layoutNames();
    const std::optional<QString> current = model_->currentLayoutName();
    // A disabled placeholder keeps the menu from opening with no layout entries.
    if (names.isEmpty()) {
        QAction* none = layoutsMenu_->addAction(tr("No saved layouts"));
        none->setObjectName(QStringLiteral("erd-layouts-none"));
        none->setEnabled(false);
    }
    for (const QString& name : names) {
        QAction* entry = layoutsMenu_->addAction(menuText(name));
        // The object name uses the raw name; only the visible text escapes "&".
        entry->setObjectName(QStringLiteral("erd-layout-") + name);
        entry->setCheckable(true);
        // The current layout's entry shows checked.
        entry->setChecked(current == name);
        // The name is captured by value, so each entry loads its own layout whatever the menu
        // shows later.
        connect(entry, &QAction::triggered, this, [this, name] {
            if (model_)
                model_->loadLayout(name);
        });
    }
    layoutsMenu_->addSeparator();
    QAction* save = layoutsMenu_->addAction(tr("Save Current as…"));
    save->setObjectName(QStringLiteral("erd-layout-save"));
    save->setEnabled(!model_->graph().nodes.isEmpty());
    connect(save, &QAction::triggered, this, &ERDDiagramView::openSaveDialog);
    QAction* fresh = layoutsMenu_->addAction(tr("New Layout"));
    fresh->setObjectName(QStringLiteral("erd-layout-new"));
    connect(fresh, &QAction::triggered, this, [this] {
        if (model_)
            model_->newLayout();
    });
    // Rename and Delete appear only while a saved layout is current.
    if (!current)
        return;
    QAction* rename = layoutsMenu_->addAction(menuText(tr("Rename “%1”…").arg(*current)));
    rename->setObjectName(QStringLiteral("erd-layout-rename"));
    connect(rename, &QAction::triggered, this, &ERDDiagramView::openRenameDialog);
    QAction* remove = layoutsMenu_->addAction(menuText(tr("Delete “%1”").arg(*current)));
    remove->setObjectName(QStringLiteral("erd-layout-delete"));
    // Copied now, so Delete removes the layout that was current when the menu was built.
    const QString name = *current;
    connect(remove, &QAction::triggered, this, [this, name] {
        if (model_)
            (void)model_->deleteLayout(name); // a failure shows in the model's notice
    });
}

void ERDDiagramView::refreshSearch() {
    if (!model_ || !workspace_)
        return;
    // setText emits textChanged, which sets query_ to the same value and runs this again once;
    // this test stops that inner pass from writing the field again.
    if (search_->text() != query_)
        search_->setText(query_);
    QStringList found;
    QString status;
    QList<ERDTableKey> keys;
    // Three cases: no schema yet shows "Loading schema…"; an empty query shows nothing; a query
    // lists matches, cut to maxSearchResults, or shows "No matching tables".
    if (!workspace_->completionSchema())
        status = tr("Loading schema…");
    else if (!query_.isEmpty()) {
        keys = model_->searchableTables(query_);
        if (keys.isEmpty())
            status = tr("No matching tables");
        else if (keys.size() > maxSearchResults)
            keys.resize(maxSearchResults);
    }
    for (const ERDTableKey& key : keys)
        found.append(key.description());
    searchStatus_->setText(status);
    searchStatus_->setVisible(!status.isEmpty());
    results_->setVisible(!keys.isEmpty());
    // Status and visibility are set every time, but the rows are rebuilt only when the list of
    // descriptions changed.
    if (found == shownResults_)
        return;
    shownResults_ = found;
    // Old rows are deleted later, since the clicked row's own signal may be what led here.
    for (QPushButton* row : results_->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly))
        discardLater(row);
    for (const ERDTableKey& key : keys) {
        auto* row = new QPushButton(symbolIcon(QStringLiteral("tablecells")),
                                    menuText(key.description()), results_);
        row->setObjectName(QStringLiteral("erd-add-") + key.description());
        row->setFlat(true);
        row->setStyleSheet(QStringLiteral("text-align: left; padding: 3px 6px;"));
        row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(row, &QPushButton::clicked, this, [this, key] {
            if (!model_)
                return;
            // Adding the first table gives the diagram a card, so the refresh that follows hides
            // the empty state.
            model_->addTable(key);
            query_.clear();
            refreshSearch();
        });
        results_->layout()->addWidget(row);
    }
}

void ERDDiagramView::requestExpandAll() {
    if (!model_ || !workspace_ || !workspace_->completionSchema())
        return;
    // Up to expandAllWithoutAsking tables expand at once; more asks for confirmation first. While
    // that dialog is open, a second request does nothing.
    const qsizetype count = model_->allTableKeys().size();
    if (count <= expandAllWithoutAsking) {
        expandAll();
        return;
    }
    if (expandAllDialog_)
        return;
    auto* dialog = new QMessageBox(this);
    dialog->setObjectName(QStringLiteral("erd-expand-all-confirm"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setIcon(QMessageBox::Question);
    dialog->setWindowTitle(tr("Lay out the whole schema?"));
    dialog->setText(tr("Lay out the whole schema?"));
    dialog->setInformativeText(
        tr("This lays out all %1 tables and replaces the current diagram layout.")
            .arg(QString::number(count)));
    QPushButton* expand = dialog->addButton(tr("Expand All"), QMessageBox::AcceptRole);
    expand->setObjectName(QStringLiteral("erd-expand-all-confirm-button"));
    QPushButton* cancel = dialog->addButton(QMessageBox::Cancel);
    // Cancel is the default, so Enter does not replace the layout.
    dialog->setDefaultButton(cancel);
    // Only the Expand All button expands; Cancel or closing just deletes the dialog.
    connect(expand, &QPushButton::clicked, this, &ERDDiagramView::expandAll);
    expandAllDialog_ = dialog;
    dialog->open();
}

void ERDDiagramView::expandAll() {
    if (!model_)
        return;
    // The model's change signal makes the canvas view queue its update for the event loop, so this
    // flag is already set when that update runs and fits the layout it has just drawn.
    model_->expandAllSchema();
    // The canvas fits at the end of its next update, which draws the new layout.
    canvasView_->canvas()->setPendingZoomToFit(true);
}

QDialog* ERDDiagramView::makeNameDialog(const QString& title, const QString& fieldName,
                                        const QString& acceptText, const QString& acceptName,
                                        const QString& message) {
    auto* dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    dialog->setMinimumWidth(360);
    auto* column = new QVBoxLayout(dialog);
    auto* heading = new QLabel(title, dialog);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    column->addWidget(heading);
    // The field starts from layoutName_ and writes every edit back to it; the callers read
    // layoutName_ when the dialog finishes.
    auto* field = new QLineEdit(layoutName_, dialog);
    field->setObjectName(fieldName);
    field->setPlaceholderText(tr("Layout name"));
    connect(field, &QLineEdit::textChanged, this,
            [this](const QString& text) { layoutName_ = text; });
    column->addWidget(field);
    if (!message.isEmpty()) {
        auto* text = new QLabel(message, dialog);
        text->setWordWrap(true);
        column->addWidget(text);
    }
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* accept = buttons->addButton(acceptText, QDialogButtonBox::AcceptRole);
    // With an empty name, the accept button keeps no object name (the rename dialog passes none).
    if (!acceptName.isEmpty())
        accept->setObjectName(acceptName);
    accept->setDefault(true);
    buttons->addButton(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    column->addWidget(buttons);
    return dialog;
}

void ERDDiagramView::openSaveDialog() {
    if (!model_ || model_->graph().nodes.isEmpty() || saveDialog_)
        return;
    // Cleared so that the field starts empty.
    layoutName_.clear();
    QDialog* dialog =
        makeNameDialog(tr("Save Layout"), QStringLiteral("erd-layout-name-field"), tr("Save"),
                       QStringLiteral("erd-layout-save-confirm"),
                       tr("Name this diagram layout. It is saved for this connection only."));
    dialog->setObjectName(QStringLiteral("erd-layout-save-dialog"));
    connect(dialog, &QDialog::finished, this, [this](int result) {
        // The model trims the name and ignores a blank one.
        if (result == QDialog::Accepted && model_)
            (void)model_->saveLayout(layoutName_); // a failure shows in its notice
        // Cleared on Accept and on Cancel alike, so the next dialog starts from its own value.
        layoutName_.clear();
    });
    saveDialog_ = dialog;
    dialog->open();
}

void ERDDiagramView::openRenameDialog() {
    if (!model_ || renameDialog_)
        return;
    const std::optional<QString> current = model_->currentLayoutName();
    if (!current)
        return;
    // The field starts with the current name.
    layoutName_ = *current;
    QDialog* dialog = makeNameDialog(tr("Rename Layout"), QStringLiteral("erd-layout-rename-field"),
                                     tr("Rename"), QString(), QString());
    dialog->setObjectName(QStringLiteral("erd-layout-rename-dialog"));
    connect(dialog, &QDialog::finished, this, [this](int result) {
        // The layout in use when the button is pressed is the one renamed.
        const QString to = layoutName_;
        layoutName_.clear();
        if (result != QDialog::Accepted || !model_)
            return;
        // The current name is read again at close time, since the layout in use may have changed
        // while the dialog was open.
        const std::optional<QString> from = model_->currentLayoutName();
        if (!from)
            return;
        // Taking the name of another saved layout drops that one: only when the user says so.
        if (to.trimmed() != *from && model_->hasLayout(to))
            confirmReplacingLayout(*from, to);
        else
            (void)model_->renameLayout(*from, to); // a failure shows in its notice
    });
    renameDialog_ = dialog;
    dialog->open();
}

void ERDDiagramView::confirmReplacingLayout(const QString& from, const QString& to) {
    auto* dialog = new QMessageBox(this);
    dialog->setObjectName(QStringLiteral("erd-layout-replace-confirm"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setIcon(QMessageBox::Warning);
    dialog->setWindowTitle(tr("Replace Layout"));
    dialog->setText(tr("A layout named “%1” already exists.").arg(to.trimmed()));
    dialog->setInformativeText(tr("Renaming “%1” replaces it. This cannot be undone.").arg(from));
    QPushButton* replace = dialog->addButton(tr("Replace"), QMessageBox::DestructiveRole);
    replace->setObjectName(QStringLiteral("erd-layout-replace"));
    // Cancel is the default, so Enter does not replace a saved layout.
    dialog->setDefaultButton(dialog->addButton(QMessageBox::Cancel));
    // Only the Replace button calls renameLayout with its third argument set; Cancel changes
    // nothing.
    connect(replace, &QPushButton::clicked, this, [this, from, to] {
        if (model_)
            (void)model_->renameLayout(from, to, true); // a failure shows in its notice
    });
    replaceDialog_ = dialog;
    dialog->open();
}

void ERDDiagramView::copyDBML() {
    // The text is built from the diagram's graph and the model's foreign keys, and it replaces the
    // clipboard contents.
    if (model_)
        QGuiApplication::clipboard()->setText(
            ERDTextExport::dbml(model_->graph(), model_->foreignKeys()));
}

void ERDDiagramView::copyMermaid() {
    if (model_)
        QGuiApplication::clipboard()->setText(
            ERDTextExport::mermaid(model_->graph(), model_->foreignKeys()));
}

void ERDDiagramView::openExportPanel(ERDPictureExport::Format format) {
    if (!model_)
        return;
    const bool pdf = format == ERDPictureExport::Format::pdf;
    const QString extension = ERDPictureExport::extension(format);
    auto* panel = new QFileDialog(this, pdf ? tr("Export PDF") : tr("Export PNG"));
    panel->setObjectName(QStringLiteral("erd-export-panel"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setNameFilter(pdf ? tr("PDF document (*.pdf)") : tr("PNG image (*.png)"));
    panel->setDefaultSuffix(extension);
    // The proposed file name comes from the model's export base name and the format's extension,
    // in the folder DialogFolders proposes.
    panel->selectFile(DialogFolders::proposedPath(
        ERDPictureExport::proposedFileName(model_->exportBaseName(), extension)));
    // Window-modal: the panel blocks only this window, and open() returns at once, so the result
    // arrives through fileSelected.
    panel->setWindowModality(Qt::WindowModal);
    connect(panel, &QFileDialog::fileSelected, this, [this, format](const QString& path) {
        if (path.isEmpty())
            return;
        DialogFolders::remember(path);
        // The picture is taken only now, from what the canvas shows at this moment.
        std::optional<ERDPictureExport::Picture> picture = canvasView_->canvas()->exportPicture();
        if (!picture)
            return; // no placed card: nothing to write
        // exportTasks_ holds the coroutine, so it keeps running after this handler returns.
        exportTasks_.start(saveExport(std::move(*picture), path, format));
    });
    panel->open();
}

QCoro::Task<void> ERDDiagramView::saveExport(ERDPictureExport::Picture picture, QString path,
                                             ERDPictureExport::Format format) {
    // The write runs on a worker thread, and the view may be destroyed before it resumes, so it
    // checks a guarded pointer to itself first.
    QPointer<ERDDiagramView> self(this);
    const ERDPictureExport::Outcome outcome = co_await QtConcurrent::run(
        ERDPictureExport::write, std::move(picture), format, std::move(path));
    if (!self)
        co_return;
    // Nothing drawn stays silent; an error shows a warning; a PNG written below pngScale shows a
    // note on the scale used. exportFinished follows in each case while the view still exists.
    if (!outcome.drawn) {
        // nothing could be drawn: nothing was written
    } else if (outcome.error) {
        showExportMessage(QMessageBox::Warning, *outcome.error);
    } else if (format == ERDPictureExport::Format::png &&
               outcome.usedScale < ERDPictureExport::pngScale) {
        showExportMessage(QMessageBox::Information,
                          ERDPictureExport::scaledDownNote(outcome.usedScale));
    }
    emit exportFinished();
}

void ERDDiagramView::showExportMessage(QMessageBox::Icon icon, const QString& text) {
    auto* box = new QMessageBox(icon, tr("Export"), text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("erd-export-message"));
    // Plain text, so the message shows exactly as given.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

bool ERDDiagramView::perform(ScreenCommand command) {
    ERDCanvas* canvas = canvasView_->canvas();
    switch (command) {
    // Zoom commands go straight to the canvas, which reports its new viewport to the model itself.
    case ScreenCommand::zoomIn:
        canvas->zoomIn();
        return true;
    case ScreenCommand::zoomOut:
        canvas->zoomOut();
        return true;
    case ScreenCommand::actualSize:
        canvas->zoomReset();
        return true;
    case ScreenCommand::toggleComment:
        // false reports commands this screen does not handle.
        return false;
    }
    // Reached only for a value outside the listed commands.
    return false;
}

} // namespace vorn
