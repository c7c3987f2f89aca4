/*
 * Builds the Activity screen around an ActivityModel it owns and keeps the widgets in step with
 * it. Each changed() from the model runs showModel, which replaces the grid's input only when the
 * data or callbacks differ, reapplies the model's pid-kept selection, and updates the buttons,
 * blocking sentence, message and count. Buttons and grid callbacks go to the model: Refresh and
 * Pause directly, Cancel Query through the pids of the chosen rows, and Terminate through a
 * confirmation that fixes its pids when it opens. Showing the widget starts the model's refresh
 * loop and hiding it suspends the loop.
 */
#include "app/activity/ActivityView.h"

#include "app/widgets/CellViewerSheet.h"

#include "app/activity/ActivityModel.h"
#include "app/widgets/ResultGridView.h"
#include "app/widgets/SymbolIcons.h"
#include "app/widgets/ViewStyle.h"
#include "app/workspace/WorkspaceModel.h"
#include "data/activity/ActivitySQL.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <algorithm>

namespace vorn {

namespace {

// Both verbs go to ActivityModel::kill, which puts them into its message when it names the pids
// the server declined.
const QString cancelVerb = QStringLiteral("cancel the query of");
const QString terminateVerb = QStringLiteral("terminate");

// Both bars share 16 px side and 8 px vertical margins; only the spacing differs (8 for the
// buttons, 12 for the detail row).
QHBoxLayout* barLayout(int spacing) {
    auto* layout = new QHBoxLayout;
    layout->setSpacing(spacing);
    layout->setContentsMargins(16, 8, 16, 8);
    return layout;
}

// Room beside a window title for the window manager's icon and buttons.
constexpr int titleBarControlsWidth = 160;

// A message box is as wide as its text, and a window manager cuts a longer window title in the
// middle, where the pids are. Widens the dialog to hold its title in a bold title-bar font (as
// far as the screen allows; the text inside wraps, so it always shows the title whole).
void makeRoomForTitle(QMessageBox& dialog) {
    // Only a grid layout can take the spacer; with any other layout the dialog keeps its natural
    // width.
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (!grid)
        return;
    // The MDI title-bar font in bold approximates the font the window manager draws titles in.
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    // Worked case: a 900 px title gives 900 + 160 = 1060. On a screen with 1000 px available, the
    // cap is 1000 * 9 / 10 = 900, so the width becomes 900.
    int width = QFontMetrics(font).horizontalAdvance(dialog.windowTitle()) + titleBarControlsWidth;
    if (const QScreen* screen = dialog.screen())
        width = std::min(width, screen->availableGeometry().width() * 9 / 10);
    // A fixed-width spacer with zero height, in a new last row spanning every column, raises the
    // grid's minimum width without adding any visible space.
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

// A QSet has no order, so the rows are sorted. The pids are then sent, and the labels read, top to
// bottom.
QList<int> ascending(const QSet<int>& rows) {
    QList<int> ordered(rows.begin(), rows.end());
    std::sort(ordered.begin(), ordered.end());
    return ordered;
}

} // namespace

// Each view makes its own model, so every Activity screen has its own side session.
ActivityView::ActivityView(WorkspaceModel& workspace, QWidget* parent)
    : QWidget(parent), workspace_(&workspace), model_(std::make_unique<ActivityModel>(&workspace)) {
    setObjectName(QStringLiteral("activity-screen"));
    // Query texts and other cells open read-only in the cell viewer the Data screen uses.
    onShowCell = [this](const PGValue& value, const std::optional<ResultColumn>& column) {
        auto* viewer =
            new CellViewerSheet(CellViewerContext::readOnly(value, column), nullptr, this);
        // Nothing keeps a pointer to the sheet, so it deletes itself when it closes.
        viewer->setAttribute(Qt::WA_DeleteOnClose);
        viewer->open();
    };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* controls = barLayout(8);
    refresh_ = new QPushButton(symbolIcon(QStringLiteral("arrow.clockwise")), tr("Refresh"), this);
    refresh_->setObjectName(QStringLiteral("activity-refresh"));
    refresh_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    refresh_->setToolTip(tr("Refresh now (Ctrl+R). Auto-refreshes every 5 s while visible."));
    pause_ = new QCheckBox(tr("Pause auto-refresh"), this);
    pause_->setObjectName(QStringLiteral("activity-pause"));
    cancel_ = new QPushButton(tr("Cancel Query"), this);
    cancel_->setObjectName(QStringLiteral("activity-cancel-query"));
    cancel_->setToolTip(tr("pg_cancel_backend \u2014 stops the session's current query, keeps its "
                           "connection (Delete)"));
    terminate_ = new QPushButton(tr("Terminate Connection\u2026"), this);
    terminate_->setObjectName(QStringLiteral("activity-terminate"));
    terminate_->setToolTip(tr("pg_terminate_backend \u2014 ends the backend process entirely"));
    controls->addWidget(refresh_);
    controls->addWidget(pause_);
    controls->addStretch(1);
    controls->addWidget(cancel_);
    controls->addWidget(terminate_);
    layout->addLayout(controls);
    layout->addWidget(horizontalDivider(this));

    grid_ = new ResultGridView(this);
    grid_->setObjectName(QStringLiteral("activity-grid"));
    layout->addWidget(grid_, 1);
    layout->addWidget(horizontalDivider(this));

    auto* detail = barLayout(12);
    const QFont caption = captionFont(font());
    blocking_ = new SymbolLabel(this);
    blocking_->setObjectName(QStringLiteral("activity-blocking-detail"));
    blocking_->setSymbol(QStringLiteral("lock.fill"));
    blocking_->setColor(MarkColor::orange);
    blocking_->setFont(caption);
    blocking_->setSelectable(true);
    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("activity-message"));
    message_->setTextFormat(Qt::PlainText); // server text: "<" is not markup
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    message_->setWordWrap(true);
    message_->setFont(caption);
    // A long server error is limited to two caption lines, so it can't push the grid up. Any text
    // past that is cut off.
    message_->setMaximumHeight(QFontMetrics(caption).lineSpacing() * 2);
    setTextColor(message_, MarkColor::red);
    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("activity-session-count"));
    count_->setFont(caption);
    // The placeholder role gives the count a muted colour next to the red message.
    count_->setForegroundRole(QPalette::PlaceholderText);
    detail->addWidget(blocking_);
    detail->addWidget(message_, 1);
    detail->addStretch(0);
    detail->addWidget(count_);
    layout->addLayout(detail);

    connect(refresh_, &QPushButton::clicked, this, [this] { model_->startRefresh(); });
    connect(pause_, &QCheckBox::toggled, this, [this](bool on) { model_->setPaused(on); });
    connect(cancel_, &QPushButton::clicked, this, [this] { cancelSelected(); });
    connect(terminate_, &QPushButton::clicked, this, [this] { requestTerminate(); });
    // Every model change redraws the whole screen through showModel.
    connect(model_.get(), &ActivityModel::changed, this, [this] { showModel(); });
    // The first fill shows the empty model before any refresh has run.
    showModel();
}

// The destructor is defined here, where ActivityModel is a complete type, as std::unique_ptr
// requires.
ActivityView::~ActivityView() = default;

void ActivityView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each show restarts the loop, and the loop refreshes at once.
    model_->startAutoRefresh();
}

void ActivityView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Suspending keeps the side session, so showing the screen again doesn't have to open a new
    // one.
    model_->suspendAutoRefresh();
}

void ActivityView::showModel() {
    const ActivityModel& model = *model_;
    const ResultGridInput& shown = grid_->input();
    // The input is replaced only when a refresh brings other columns or rows, or on the first
    // call, when the grid has no callbacks yet.
    if (shown.columns != model.columns() || shown.rows != model.rows() ||
        !shown.onSelectionChange) {
        ResultGridInput input;
        input.columns = model.columns();
        input.rows = model.rows();
        // Selection reports that arrive while the view itself is changing the grid are ignored, so
        // they can't overwrite the model's pid-kept selection.
        input.onSelectionChange = [this](const QSet<int>& rows) {
            if (!applyingInput_)
                model_->setSelectedRowIndices(rows);
        };
        input.onDoubleClickCell = [this](int row, int column) { showCell(row, column); };
        input.onDeleteRows = [this](const QList<int>& rows) { cancelRows(rows); };
        applyingInput_ = true;
        grid_->setInput(std::move(input));
        applyingInput_ = false;
    }
    // This runs even when the input is unchanged: after a refresh, the selected pids may sit in
    // other rows.
    applySelectionToGrid();

    // The check box is set only when it differs from the model, so its toggled handler sees only
    // real changes.
    if (pause_->isChecked() != model.isPaused())
        pause_->setChecked(model.isPaused());
    const bool hasSelection = !model.selectedRowIndices().isEmpty();
    cancel_->setEnabled(hasSelection);
    terminate_->setEnabled(hasSelection);

    const std::optional<QString> blocking = model.blockingDetail();
    blocking_->setVisible(blocking.has_value());
    blocking_->setText(blocking.value_or(QString()));
    message_->setVisible(model.message().has_value());
    message_->setText(model.message().value_or(QString()));
    const qsizetype sessions = model.rows().size();
    count_->setText(sessions == 1 ? tr("1 session") : tr("%1 sessions").arg(sessions));
}

void ActivityView::applySelectionToGrid() {
    // The model keeps the selection by pid: after a refresh its rows may sit elsewhere.
    QItemSelectionModel* selection = grid_->selectionModel();
    // Before the grid has a model, there is nothing to select.
    if (!selection || !grid_->model())
        return;
    QSet<int> shown;
    for (const QModelIndex& index : selection->selectedRows())
        shown.insert(index.row());
    const QSet<int>& wanted = model_->selectedRowIndices();
    // When the grid already shows the wanted rows, it is left alone.
    if (shown == wanted)
        return;
    QItemSelection rows;
    // std::max keeps lastColumn at 0 when there are no columns. index(row, -1) would be an invalid
    // index.
    const int lastColumn = std::max(0, int(grid_->model()->columnCount()) - 1);
    for (const int row : wanted)
        rows.select(grid_->model()->index(row, 0), grid_->model()->index(row, lastColumn));
    applyingInput_ = true;
    // ClearAndSelect replaces the whole selection, so an empty wanted set clears the grid's
    // selection.
    selection->select(rows, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    applyingInput_ = false;
}

void ActivityView::cancelRows(const QList<int>& rows) {
    // model_->pids skips rows without an integer pid. When no row has one, kill receives an empty
    // list.
    model_->kill(ActivitySQL::cancel, cancelVerb, model_->pids(rows));
}

void ActivityView::cancelSelected() {
    cancelRows(ascending(model_->selectedRowIndices()));
}

void ActivityView::requestTerminate() {
    const QList<int> rows = ascending(model_->selectedRowIndices());
    QStringList labels;
    for (const int row : rows) {
        // Rows without an integer pid are skipped here as in pids(), so the labels match the pids
        // that are sent.
        const std::optional<PGValue> pid = model_->value(QStringLiteral("pid"), row);
        if (!pid || !pid->toInt())
            continue;
        const std::optional<PGValue> user = model_->value(QStringLiteral("user"), row);
        // Worked case: pid 4242 with user app gives "4242 (app)". A missing user column gives
        // "4242 (?)".
        labels << QString::number(*pid->toInt()) + QStringLiteral(" (") +
                      (user ? user->displayText() : QStringLiteral("?")) + u')';
    }
    const QList<qint64> pids = model_->pids(rows);
    // With no pid to terminate, no dialog opens.
    if (pids.isEmpty())
        return;
    // Only one confirmation is open at a time: an older one is closed before the new one opens.
    if (terminateDialog_)
        terminateDialog_->close();

    const QString title = tr("Terminate pid %1?").arg(labels.join(QStringLiteral(", ")));
    // The title is also the body text. If the window manager cuts the title short, the text inside
    // still shows the pids whole.
    auto* dialog = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, this);
    dialog->setObjectName(QStringLiteral("activity-terminate-dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setTextFormat(Qt::PlainText);
    dialog->setInformativeText(tr("pg_terminate_backend ends the backend process: its transaction "
                                  "rolls back and the client is disconnected."));
    QPushButton* confirm = dialog->addButton(tr("Terminate"), QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("activity-terminate-confirm"));
    QPushButton* dismiss = dialog->addButton(tr("Cancel"), QMessageBox::RejectRole);
    // Cancel is both the default and the escape button, so neither Enter nor Esc terminates
    // anything.
    dialog->setDefaultButton(dismiss);
    dialog->setEscapeButton(dismiss);
    makeRoomForTitle(*dialog);
    // The pids chosen now: a refresh while the dialog is open changes nothing it sends.
    connect(dialog, &QMessageBox::finished, this, [this, dialog, confirm, pids] {
        // Only the Terminate button sends anything. Closing the dialog any other way sends
        // nothing.
        if (dialog->clickedButton() == confirm)
            model_->kill(ActivitySQL::terminate, terminateVerb, pids);
    });
    // terminateDialog_ is a QPointer, so it turns null once the dialog deletes itself on close.
    terminateDialog_ = dialog;
    dialog->open();
}

void ActivityView::showCell(int row, int column) {
    const QList<ResultRow>& rows = model_->rows();
    // The column is checked against the row's own values, so a row shorter than the column list
    // can't be read past its end.
    if (row < 0 || row >= rows.size() || column < 0 || column >= rows[row].values.size())
        return;
    std::optional<ResultColumn> header;
    // A column past the header list opens without a header.
    if (column < model_->columns().size())
        header = model_->columns()[column];
    // The owner may clear onShowCell, and then a double-click does nothing.
    if (onShowCell)
        onShowCell(rows[row].values[column], header);
}

} // namespace vorn
