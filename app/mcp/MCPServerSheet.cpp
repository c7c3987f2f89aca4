/*
 * Builds the window-modal dialog for one endpoint: an on/off box with notes, a status section, a
 * security note and a Done button. refresh() is the only place that maps the model and the master
 * preference onto the widgets. It runs on construction, on every changed signal, on show, on
 * activation, on a client pick and after each click on the switch. The switch mirrors isEnabled()
 * rather than the click, and the status section appears only while a port and token exist.
 */
#include "app/mcp/MCPServerSheet.h"

#include "app/mcp/MCPServerModel.h"
#include "app/widgets/SymbolIcons.h"
#include "app/widgets/ViewStyle.h"
#include "app/workspace/AppSettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace vorn {

namespace {

QLabel* captionLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(captionFont(label->font()));
    label->setWordWrap(true);
    // Plain text, so an error message holding angle brackets or ampersands is shown as written,
    // not read as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

MCPServerSheet::MCPServerSheet(MCPServerModel& server, QWidget* parent)
    : QDialog(parent), server_(&server) {
    setObjectName(QStringLiteral("mcp-server-sheet"));
    setWindowTitle(tr("MCP Server"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(480, 560);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* form = new QWidget(this);
    auto* sections = new QVBoxLayout(form);
    sections->setContentsMargins(16, 16, 16, 0);
    sections->setSpacing(12);
    // Stretch factor 1 gives the form all spare height and keeps the button row at the bottom.
    layout->addWidget(form, 1);

    // "MCP Server"
    auto* main = new QGroupBox(tr("MCP Server"), form);
    auto* mainLayout = new QVBoxLayout(main);
    enable_ = new QCheckBox(tr("Enable for this connection"), main);
    enable_->setObjectName(QStringLiteral("mcp-enable-toggle"));
    // clicked fires only on user action, not on setChecked, so refresh() can set the box without
    // starting a turn-on or turn-off.
    connect(enable_, &QCheckBox::clicked, this, &MCPServerSheet::switchToggled);
    mainLayout->addWidget(enable_);
    masterText_ =
        captionLabel(tr("Turn on the global MCP switch in Preferences ▸ MCP Server first. "
                        "Both gates must be on before a server can start."),
                     main);
    masterText_->setObjectName(QStringLiteral("mcp-master-off-text"));
    setTextColor(masterText_, QApplication::palette().color(QPalette::PlaceholderText));
    mainLayout->addWidget(masterText_);
    errorText_ = captionLabel(QString(), main);
    errorText_->setObjectName(QStringLiteral("mcp-error-text"));
    // Lets the user select and copy the error text.
    errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextColor(errorText_, MarkColor::red);
    mainLayout->addWidget(errorText_);
    sections->addWidget(main);

    // "Status", while the endpoint is on.
    status_ = new QGroupBox(tr("Status"), form);
    status_->setObjectName(QStringLiteral("mcp-status-section"));
    auto* statusLayout = new QFormLayout(status_);
    statusLayout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    address_ = new QLabel(status_);
    address_->setObjectName(QStringLiteral("mcp-status-port"));
    address_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusLayout->addRow(tr("Address"), address_);
    waiting_ = new SymbolLabel(status_);
    waiting_->setObjectName(QStringLiteral("mcp-activity-waiting"));
    waiting_->setSymbol(QStringLiteral("clock"));
    waiting_->setText(tr("Waiting for an agent to connect"));
    waiting_->setFont(captionFont(font()));
    waiting_->setColor(QColor(), true);
    activity_ = new SymbolLabel(status_);
    activity_->setObjectName(QStringLiteral("mcp-activity-indicator"));
    activity_->setSymbol(QStringLiteral("sparkle"));
    activity_->setFont(captionFont(font()));
    activity_->setColor(MarkColor::purple);
    // Symbol and text stay together at the leading edge.
    auto* activityRow = new QHBoxLayout;
    activityRow->setContentsMargins(0, 0, 0, 0);
    activityRow->addWidget(waiting_);
    activityRow->addWidget(activity_);
    activityRow->addStretch(1);
    statusLayout->addRow(activityRow);
    picker_ = new QComboBox(status_);
    picker_->setObjectName(QStringLiteral("mcp-client-picker"));
    // The item data holds the target as an int; the activated handler and refresh() convert it
    // back and forth.
    for (MCPClientTarget target : MCPClientTargets::allCases())
        picker_->addItem(MCPClientTargets::label(target), int(target));
    // activated fires only on user choice, so setCurrentIndex in refresh() does not call this
    // again.
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        target_ = MCPClientTarget(picker_->itemData(index).toInt());
        refresh();
    });
    statusLayout->addRow(tr("Client"), picker_);
    snippet_ = new QPlainTextEdit(status_);
    snippet_->setObjectName(QStringLiteral("mcp-config-snippet"));
    snippet_->setReadOnly(true);
    snippet_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    snippet_->setLineWrapMode(QPlainTextEdit::NoWrap);
    snippet_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    snippet_->setFont(captionFont(QFontDatabase::systemFont(QFontDatabase::FixedFont)));
    snippet_->setMaximumHeight(170);
    statusLayout->addRow(snippet_);
    copy_ = new QPushButton(status_);
    copy_->setObjectName(QStringLiteral("mcp-copy-config"));
    // Not auto-default, so Enter keeps going to Done rather than copying the token-bearing
    // snippet.
    copy_->setAutoDefault(false);
    connect(copy_, &QPushButton::clicked, this, &MCPServerSheet::copySnippet);
    auto* copyRow = new QHBoxLayout;
    copyRow->addWidget(copy_);
    copyRow->addStretch(1);
    statusLayout->addRow(copyRow);
    sections->addWidget(status_);

    // The security note.
    auto* note = new QGroupBox(form);
    auto* noteLayout = new QVBoxLayout(note);
    auto* noteText = captionLabel(
        tr("Any local process that has this token can run read-only queries on this connection. "
           "The token is the boundary — it is shown only here, never written to disk or logs, "
           "and a fresh one is generated each time you enable. For sensitive databases, point "
           "the connection at a restricted, read-only role."),
        note);
    noteText->setObjectName(QStringLiteral("mcp-threat-model-note"));
    setTextColor(noteText, QApplication::palette().color(QPalette::PlaceholderText));
    noteLayout->addWidget(noteText);
    sections->addWidget(note);
    sections->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(16, 16, 16, 16);
    buttons->addStretch(1);
    auto* done = new QPushButton(tr("Done"), this);
    done->setObjectName(QStringLiteral("mcp-done"));
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(done);
    layout->addLayout(buttons);

    // With the sheet as context, the connection ends when the sheet is destroyed.
    connect(&server, &MCPServerModel::changed, this, &MCPServerSheet::refresh);
    refresh();
}

// Example: 1 gives "1 agent query served", 0 or 3 give "queries". A long style "HH:mm:ss t" has "
// t", the zone field, removed, leaving "HH:mm:ss".
QString MCPServerSheet::activityText(int count, const std::optional<QDateTime>& lastAt,
                                     const QLocale& locale) {
    QString text = QString::number(count) + QStringLiteral(" agent quer") +
                   (count == 1 ? QStringLiteral("y") : QStringLiteral("ies")) +
                   QStringLiteral(" served");
    if (lastAt) {
        // The locale's long time style names the zone; the line shows the time alone.
        static const QRegularExpression zone(QStringLiteral("\\s*t+"));
        // trimmed() drops whitespace the removal leaves at either end.
        const QString format = locale.timeFormat(QLocale::LongFormat).remove(zone).trimmed();
        text +=
            QStringLiteral(" · last at ") + locale.toString(lastAt->toLocalTime().time(), format);
    }
    return text;
}

QString MCPServerSheet::copyButtonTitle(MCPClientTarget target) {
    return QStringLiteral("Copy ") + MCPClientTargets::label(target) + QStringLiteral(" config");
}

QString MCPServerSheet::snippet() const {
    // Empty when the model is gone or the endpoint has no port or token yet, so nothing is copied
    // from a half-enabled endpoint.
    if (!server_ || !server_->port() || !server_->token())
        return {};
    return MCPClientConfig::snippet(target_, *server_->port(), *server_->token(), host);
}

void MCPServerSheet::copySnippet() const {
    QClipboard* clipboard = QApplication::clipboard();
    // Clearing first drops whatever the clipboard held before the new data arrives.
    clipboard->clear();
    auto* data = new QMimeData;
    data->setText(snippet());
    // The snippet holds the bearer token: clipboard managers that honour this keep no history.
    data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    // The clipboard takes ownership of the QMimeData, which is why it is created with new and
    // never deleted here.
    clipboard->setMimeData(data);
}

void MCPServerSheet::changeEvent(QEvent* event) {
    // The master switch may have changed in the preferences meanwhile.
    if (event->type() == QEvent::ActivationChange)
        refresh();
    QDialog::changeEvent(event);
}

void MCPServerSheet::showEvent(QShowEvent* event) {
    // Catches changes made while the sheet was hidden, such as the master switch or an endpoint
    // turned off elsewhere.
    refresh();
    QDialog::showEvent(event);
}

// Example: clicking an unchecked box starts turnOn, and the refresh unchecks it again because
// isEnabled() is still false. It becomes checked when enable() publishes and emits changed.
void MCPServerSheet::switchToggled(bool on) {
    if (server_) {
        if (on)
            server_->turnOn();
        else
            server_->turnOff();
    }
    refresh(); // the switch shows the endpoint, not the click
}

void MCPServerSheet::refresh() {
    if (!server_)
        return;
    // Read on every refresh, not cached, so the box and note follow the preference.
    const bool masterEnabled = AppSettings::mcpMasterEnabled();
    enable_->setChecked(server_->isEnabled());
    // Disabled while the master switch is off, but still shown checked if the endpoint is on.
    enable_->setEnabled(masterEnabled);
    masterText_->setVisible(!masterEnabled);
    errorText_->setText(server_->lastError().value_or(QString()));
    errorText_->setVisible(server_->lastError().has_value());

    // All three must hold before the status section can show an address or build a snippet.
    const bool running = server_->isEnabled() && server_->port() && server_->token();
    status_->setVisible(running);
    if (!running)
        return;
    address_->setText(host + QLatin1Char(':') + QString::number(*server_->port()));
    const int count = server_->requestCount();
    // Until the first call is served the waiting line shows; from then on the count line replaces
    // it.
    waiting_->setVisible(count < 1);
    activity_->setVisible(count >= 1);
    activity_->setText(activityText(count, server_->lastActivityAt()));
    // Keeps the picker on target_, which survives refreshes while the status section is hidden.
    picker_->setCurrentIndex(picker_->findData(int(target_)));
    const QString text = snippet();
    // Setting unchanged text would reset the user's selection and scroll position on every
    // activity update.
    if (snippet_->toPlainText() != text)
        snippet_->setPlainText(text);
    // The button names the picked client, so it follows each pick.
    copy_->setText(copyButtonTitle(target_));
}

} // namespace vorn
