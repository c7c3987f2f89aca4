/*
 * Builds the preferences form as a column of titled group boxes, one per area, and keeps each
 * control in step with where its value lives. Most controls write straight to QSettings under
 * AppSettings keys as the user changes them. The two privacy toggles go through the app's
 * Telemetry object in both directions. The constructor wires everything and then calls reload,
 * which fills the controls from stored values with their signals blocked, so showing a value never
 * writes it back.
 */
#include "app/shell/PreferencesView.h"

#include "app/assistant/AISettingsModel.h"
#include "app/assistant/AISettingsSection.h"
#include "app/mcp/MCPServerModel.h"
#include "app/widgets/ViewStyle.h"
#include "app/workspace/AppModel.h"
#include "app/workspace/AppSettings.h"
#include "app/workspace/WorkspaceModel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace vorn {

namespace {

// Builds the small, wrapping, placeholder-coloured note shown under a control; the label has no
// parent until a layout adopts it.
QLabel* caption(const QString& text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setFont(captionFont(label->font()));
    setTextColor(label, label->palette().color(QPalette::PlaceholderText));
    return label;
}

// An empty identifier leaves the object name unset; otherwise the identifier becomes the box's
// object name.
QCheckBox* toggle(const QString& text, const QString& identifier) {
    auto* box = new QCheckBox(text);
    if (!identifier.isEmpty())
        box->setObjectName(identifier);
    return box;
}

} // namespace

PreferencesView::PreferencesView(AppModel& app, QWidget* parent) : QWidget(parent), app_(app) {
    setObjectName(QStringLiteral("preferences"));
    setFixedWidth(formWidth);
    sections_ = new QVBoxLayout(this);

    // General
    auto* general = new QWidget;
    auto* generalLayout = new QVBoxLayout(general);
    editPreview_ = toggle(tr("Preview SQL before executing grid edits"),
                          QStringLiteral("preferences-edit-preview"));
    flattenSidebar_ = toggle(tr("Flatten schema hierarchy in the sidebar"),
                             QStringLiteral("preferences-flatten-sidebar"));
    generalLayout->addWidget(editPreview_);
    generalLayout->addWidget(flattenSidebar_);
    generalLayout->addWidget(caption(tr("Sidebar setting applies to newly opened connections.")));
    addSection(tr("General"), general);
    // Each toggle writes its key at once through a fresh QSettings, so nothing here is buffered or
    // waits for a later save.
    connect(editPreview_, &QCheckBox::toggled, this,
            [](bool on) { QSettings().setValue(AppSettings::showEditPreviewKey, on); });
    connect(flattenSidebar_, &QCheckBox::toggled, this,
            [](bool on) { QSettings().setValue(AppSettings::flattenSidebarKey, on); });

    // Data Browser
    auto* browser = new QWidget;
    auto* browserLayout = new QFormLayout(browser);
    browserLayout->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    pageSize_ = new QComboBox;
    pageSize_->setObjectName(QStringLiteral("preferences-page-size"));
    for (int size : pageSizes)
        pageSize_->addItem(QString::number(size), size);
    browserLayout->addRow(tr("Default page size"), pageSize_);
    addSection(tr("Data Browser"), browser);
    // activated fires only on a user's choice, not on setCurrentIndex. The value stored is the
    // item's data (the page size as an int), not its row index.
    connect(pageSize_, &QComboBox::activated, this, [this](int index) {
        QSettings().setValue(AppSettings::defaultPageSizeKey, pageSize_->itemData(index).toInt());
    });

    // Query Editor
    auto* editor = new QWidget;
    auto* editorLayout = new QHBoxLayout(editor);
    fontSizeText_ = new QLabel;
    fontSize_ = new QSlider(Qt::Horizontal);
    fontSize_->setObjectName(QStringLiteral("preferences-font-size"));
    fontSize_->setRange(minimumFontSize, maximumFontSize);
    fontSize_->setSingleStep(1);
    fontSize_->setPageStep(1);
    fontSize_->setTickPosition(QSlider::TicksBelow);
    fontSize_->setTickInterval(1);
    // Sized for the widest label, the one for maximumFontSize plus a space, so the slider does not
    // shift as the text changes width.
    fontSizeText_->setMinimumWidth(fontSizeText_->fontMetrics().horizontalAdvance(
        fontSizeLabel(maximumFontSize) + QLatin1Char(' ')));
    editorLayout->addWidget(fontSizeText_);
    editorLayout->addWidget(fontSize_, 1);
    addSection(tr("Query Editor"), editor);
    // Stores the size as a double, the type AppSettings::editorFontSize reads back; with tracking
    // on, each step of a drag writes.
    connect(fontSize_, &QSlider::valueChanged, this, [this](int points) {
        fontSizeText_->setText(fontSizeLabel(points));
        QSettings().setValue(AppSettings::editorFontSizeKey, double(points));
    });

    // MCP Server
    auto* mcp = new QWidget;
    auto* mcpLayout = new QVBoxLayout(mcp);
    mcpMaster_ = toggle(tr("Allow connections to expose an in-app MCP server"),
                        QStringLiteral("mcp-master-toggle"));
    mcpLayout->addWidget(mcpMaster_);
    mcpLayout->addWidget(
        caption(tr("Loopback-only and read-only. Off by default; enable per connection from the "
                   "sidebar.")));
    mcpSection_ = addSection(tr("MCP Server"), mcp);
    // Turning on only records the flag. Turning off also stops a server already present in the
    // active workspace; with no active workspace or no server, only the flag is written.
    connect(mcpMaster_, &QCheckBox::toggled, this, [this](bool on) {
        QSettings().setValue(AppSettings::mcpMasterEnabledKey, on);
        // Switched off: the running endpoint goes too, not only the next one.
        if (on)
            return;
        if (WorkspaceModel* workspace = app_.activeWorkspace())
            if (MCPServerModel* server = MCPServerModel::existing(*workspace))
                server->turnOff();
    });

    // Privacy
    auto* privacy = new QWidget;
    auto* privacyLayout = new QVBoxLayout(privacy);
    analytics_ =
        toggle(tr("Share anonymous usage analytics"), QStringLiteral("privacy-analytics-toggle"));
    privacyLayout->addWidget(analytics_);
    privacyLayout->addWidget(
        caption(tr("Which features get used, never your queries, data, or connections. Stored "
                   "in the EU. Turn off anytime.")));
    auto* disclosure = new QToolButton;
    disclosure->setText(tr("What's collected / What's never collected"));
    disclosure->setCheckable(true);
    disclosure->setChecked(false);
    disclosure->setArrowType(Qt::RightArrow);
    disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure->setAutoRaise(true);
    auto* details = new QWidget;
    auto* detailsLayout = new QVBoxLayout(details);
    detailsLayout->setContentsMargins(16, 0, 0, 0);
    detailsLayout->setSpacing(4);
    detailsLayout->addWidget(
        caption(tr("Collected: which features you open, connection shape (TLS, SSH tunnel, "
                   "PostgreSQL major version), query duration buckets, and result shape (rows / "
                   "empty / error).")));
    detailsLayout->addWidget(
        caption(tr("Never collected: host, port, database, schema, table or column names, "
                   "query text, row values, error text, or file paths.")));
    details->setVisible(false);
    // Arrow and visibility change together; the connection's context is details, so it ends if
    // details is destroyed.
    connect(disclosure, &QToolButton::toggled, details, [disclosure, details](bool open) {
        disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        details->setVisible(open);
    });
    privacyLayout->addWidget(disclosure);
    privacyLayout->addWidget(details);
    crashReporting_ = toggle(tr("Send a diagnostic report when VornDB crashes"),
                             QStringLiteral("privacy-crash-toggle"));
    privacyLayout->addWidget(crashReporting_);
    privacyLayout->addWidget(caption(tr("Call stacks only, no query text or data.")));
    addSection(tr("Privacy"), privacy);
    // The boxes and Telemetry are wired both ways: a click pushes the value into Telemetry, and
    // its change signals push values back. This cannot loop, because setChecked with the box's
    // current state emits no toggled.
    Telemetry* telemetry = &app_.telemetry();
    connect(analytics_, &QCheckBox::toggled, telemetry, &Telemetry::setAnalyticsEnabled);
    connect(crashReporting_, &QCheckBox::toggled, telemetry, &Telemetry::setCrashReportingEnabled);
    connect(telemetry, &Telemetry::analyticsEnabledChanged, analytics_, &QCheckBox::setChecked);
    connect(telemetry, &Telemetry::crashReportingEnabledChanged, crashReporting_,
            &QCheckBox::setChecked);

    // Added only when the app has an AI settings model. insertSection places it before the MCP
    // box, so this has to run after mcpSection_ has been set and added.
    if (AISettingsModel* settings = AISettingsModel::of(app_))
        insertSection(tr("AI Assistant"), new AISettingsSection(*settings));

    // The stretch follows every section and keeps them packed at the top; the AI insert above
    // lands before MCP and leaves it last.
    sections_->addStretch(1);
    // Runs last, since reload dereferences all seven controls.
    reload();
}

// Zeroes the content layout's own margins so only the box's 8/4 margins indent it; the box is
// returned without being added anywhere.
QGroupBox* PreferencesView::section(const QString& title, QWidget* content) {
    auto* box = new QGroupBox(title);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(8, 4, 8, 4);
    if (content->layout())
        content->layout()->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    return box;
}

QGroupBox* PreferencesView::addSection(const QString& title, QWidget* content) {
    QGroupBox* box = section(title, content);
    sections_->addWidget(box);
    return box;
}

QGroupBox* PreferencesView::insertSection(const QString& title, QWidget* content) {
    QGroupBox* box = section(title, content);
    // Inserting at MCP's index pushes MCP down by one; if indexOf returns -1, insertWidget appends
    // the box at the end.
    sections_->insertWidget(sections_->indexOf(mcpSection_), box);
    return box;
}

void PreferencesView::reload() {
    // Showing the stored values writes nothing.
    const QSignalBlocker blockers[] = {
        QSignalBlocker(editPreview_),   QSignalBlocker(flattenSidebar_), QSignalBlocker(pageSize_),
        QSignalBlocker(fontSize_),      QSignalBlocker(mcpMaster_),      QSignalBlocker(analytics_),
        QSignalBlocker(crashReporting_)};
    editPreview_->setChecked(AppSettings::showEditPreview());
    flattenSidebar_->setChecked(AppSettings::flattenSidebar());
    const int pageIndex = pageSize_->findData(AppSettings::defaultPageSize());
    // A stored size not offered in pageSizes, such as 300, gives -1 from findData, and the 500
    // entry is shown instead without being saved.
    pageSize_->setCurrentIndex(pageIndex >= 0 ? pageIndex : pageSizes.indexOf(500));
    const double points = AppSettings::editorFontSize();
    // Rounds to the nearest point, e.g. 12.6 becomes 13; NaN or infinity falls back to 13, and
    // setValue clamps to the slider's range.
    fontSize_->setValue(std::isfinite(points) ? int(std::lround(points)) : 13);
    // Set directly because the blocked valueChanged handler will not do it; the label uses the
    // unrounded stored value.
    fontSizeText_->setText(fontSizeLabel(points));
    mcpMaster_->setChecked(AppSettings::mcpMasterEnabled());
    analytics_->setChecked(app_.telemetry().analyticsEnabled());
    crashReporting_->setChecked(app_.telemetry().crashReportingEnabled());
}

QString PreferencesView::fontSizeLabel(double points) {
    // Truncated to a whole number; a stored value out of every sensible range shows the default.
    const double shown = std::isfinite(points) && std::abs(points) < 1e6 ? std::trunc(points) : 13;
    return tr("Font size: %1 pt").arg(qint64(shown));
}

} // namespace vorn
