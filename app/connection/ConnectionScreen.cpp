/*
 * Shows a favorites list beside a form that edits one connection profile, and runs connect, test,
 * save and delete for it. Every control edit copies draft_, changes one field and passes it to
 * setDraft; showDraft then pushes the draft back into the controls with their signals held back,
 * and refreshState derives the messages, the enabled buttons and the overlay from the members. The
 * server password, the SSH key passphrase and the SSH login password live beside the draft, not in
 * it, and passwordKnown_ tells a typed or read password apart from one still unknown. The host
 * field also takes a postgres URL, which is applied whole when it is pasted or finished. The
 * actions run as coroutines on tasks_, and each checks a QPointer to the screen after every
 * co_await, because the screen may be destroyed while it waits.
 */
#include "app/connection/ConnectionScreen.h"

#include "app/workspace/AppModel.h"
#include "core/PostgresURL.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace vorn {

namespace {

// The range starts at 0, so 0 can be entered. Callers pass 65535 for ports and 3600 for the
// timeout in seconds.
QSpinBox* wholeNumberField(int maximum) {
    auto* field = new QSpinBox;
    field->setRange(0, maximum);
    field->setGroupSeparatorShown(false); // 5432, never 5,432
    return field;
}

// The object name is set only for a non-empty identifier, so unnamed fields keep Qt's default
// name.
QLineEdit* textField(const QString& placeholder = {}, const QString& identifier = {}) {
    auto* field = new QLineEdit;
    field->setPlaceholderText(placeholder);
    if (!identifier.isEmpty())
        field->setObjectName(identifier);
    return field;
}

// Builds on textField, so it handles the placeholder and object name the same way; the Password
// echo mode only masks what is shown.
QLineEdit* secureField(const QString& placeholder = {}, const QString& identifier = {}) {
    QLineEdit* field = textField(placeholder, identifier);
    field->setEchoMode(QLineEdit::Password);
    return field;
}

// Text fields follow the edits at once; programmatic updates must not echo back.
void setText(QLineEdit* field, const QString& text) {
    // An unchanged text is left alone, so a field the user is typing in keeps its cursor and undo
    // history, which QLineEdit::setText would reset.
    if (field->text() != text) {
        const QSignalBlocker block(field);
        field->setText(text);
    }
}

// libpq's messages span lines, the later ones indented with a tab ("\tIs the server running
// on that host…?"), and pad with double spaces ("FATAL:  password…"): shown as plain lines.
std::optional<QString> plainMessage(const std::optional<QString>& text) {
    // No message stays no message, which the connect callback reads as success. Example: "FATAL:
    // bad\n\tIs it up?" becomes "FATAL: bad\nIs it up?", because simplified() drops the tab and
    // collapses the double space, and blank lines are skipped. A text of only blank lines becomes
    // an empty string that is still a value.
    if (!text)
        return std::nullopt;
    QStringList lines;
    for (const QString& line : text->split(QLatin1Char('\n')))
        if (const QString plain = line.simplified(); !plain.isEmpty())
            lines.append(plain);
    return lines.join(QLatin1Char('\n'));
}

// Text the user is entering as a connection URL rather than a host name: no host name holds a
// colon right after "postgres" or "postgresql".
bool looksLikeURL(const QString& text) {
    const QString lower = text.trimmed().toLower();
    return lower.startsWith(QStringLiteral("postgres:")) ||
           lower.startsWith(QStringLiteral("postgresql:"));
}

// Whether a URL being typed already holds a password: a colon in the user part, or, before the
// "@" is typed, any colon outside an IPv6 address (it may still turn out to be a port).
bool mayHoldPassword(const QString& url) {
    // Without "://" the text is still being typed, for example "postgres:", and no password can be
    // in it yet.
    const qsizetype scheme = url.indexOf(QStringLiteral("://"));
    if (scheme < 0)
        return false;
    QString authority = url.mid(scheme + 3);
    authority = authority.left(authority.indexOf(QRegularExpression(QStringLiteral("[/?#]"))));
    // The last "@" ends the user part. For "bob:pw@db" the user part "bob:pw" holds a colon, so
    // the password is masked.
    if (const qsizetype at = authority.lastIndexOf(QLatin1Char('@')); at >= 0)
        return authority.left(at).contains(QLatin1Char(':'));
    // A bracketed IPv6 address is skipped first, so its colons are not read as a password.
    // Example: "[::1]" leaves "" (no password), while "[::1]:5432" leaves ":5432" (possibly one).
    if (authority.startsWith(QLatin1Char('[')))
        authority = authority.mid(authority.indexOf(QLatin1Char(']')) + 1);
    return authority.contains(QLatin1Char(':'));
}

// More than one character arrived at once: a paste, a drop or an input method, not a key.
bool insertedSeveral(const QString& before, const QString& after) {
    // Trims the common prefix and then a common suffix that may not overlap the prefix; what
    // remains of `after` is the inserted text. Example: "localhost" to "localhost:5432" gives
    // prefix 9, suffix 0 and 14-9-0 = 5 inserted characters, a paste. "loca" to "local" gives 1, a
    // keystroke. For "aa" to "aaa" the overlap limit caps the suffix at 0, giving 1. Deletions
    // give 0 or less.
    qsizetype prefix = 0;
    while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    return after.size() - prefix - suffix > 1;
}

// commitHostField compares formError_ with this exact text, so it clears only this error and
// leaves others in place.
const QString unreadableURL = QStringLiteral(
    "The connection URL in Host could not be read (one host, a port from 1 to 65535, no "
    "spaces); the form was left as it was.");

} // namespace

// Removes every connection from host_ to this screen, not only editingFinished.
ConnectionScreen::~ConnectionScreen() {
    // Closing the window takes the focus from the host field, which would then commit it into a
    // screen already half destroyed.
    host_->disconnect(this);
}

// Each call makes a new random id. Favorites and keyring secrets are keyed by profile id, so a new
// profile never picks up a password stored for another.
ConnectionConfig ConnectionScreen::newProfile() {
    ConnectionConfig profile;
    profile.id = QUuid::createUuid();
    profile.name.clear();
    profile.host = QStringLiteral("localhost");
    profile.port = 5432;
    profile.database = QStringLiteral("postgres");
    profile.username.clear();
    profile.savePassword = true;
    profile.sslMode = SSLMode::prefer;
    profile.applicationName = QStringLiteral("Vorn");
    profile.connectTimeoutSeconds = 10;
    profile.ssh = SSHConfig{};
    profile.ssh.port = 22;
    profile.ssh.authMethod = SSHAuthMethod::privateKey;
    profile.colorTag.reset();
    profile.lastUsed.reset();
    return profile;
}

// The builders create every control before refreshFavorites and showDraft run, since both touch
// those members. The splitter starts at 220 and 680 pixels, and stretch factor 1 gives later
// growth to the form side.
ConnectionScreen::ConnectionScreen(AppModel& app, ConnectionActions actions, QWidget* parent)
    : QWidget(parent), app_(app), actions_(std::move(actions)) {
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->addWidget(buildSidebar());
    auto* detail = new QWidget;
    auto* detailLayout = new QVBoxLayout(detail);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->setSpacing(0);
    detailLayout->addWidget(buildForm(), 1);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    detailLayout->addWidget(divider);
    detailLayout->addWidget(buildButtonBar());
    split->addWidget(detail);
    split->setStretchFactor(1, 1);
    split->setSizes({220, 680});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(split);

    // The overlay covers the whole screen while a connect or test runs.
    overlay_ = new QWidget(this);
    overlay_->setObjectName(QStringLiteral("connecting-overlay"));
    overlay_->setAttribute(Qt::WA_StyledBackground);
    overlay_->setStyleSheet(QStringLiteral("#connecting-overlay { background: rgba(0,0,0,51); }"));
    auto* overlayLayout = new QVBoxLayout(overlay_);
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("connecting-card"));
    card->setStyleSheet(
        QStringLiteral("#connecting-card { background: palette(window); border-radius: 14px; }"));
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(28, 28, 28, 28);
    auto* spinner = new QProgressBar;
    // A range of 0 to 0 turns QProgressBar into a busy indicator with no value.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    cardLayout->addWidget(spinner);
    cardLayout->addWidget(new QLabel(tr("Connecting…")), 0, Qt::AlignHCenter);
    overlayLayout->addWidget(card, 0, Qt::AlignCenter);
    overlay_->hide();

    // The secrets-left-behind text is read in refreshState, so re-rendering the messages is enough
    // when it changes.
    connect(&app_, &AppModel::favoritesChanged, this, &ConnectionScreen::refreshFavorites);
    connect(&app_, &AppModel::secretsLeftBehindChanged, this, &ConnectionScreen::refreshState);
    refreshFavorites();
    // Seeds the host that a refused URL falls back to.
    hostBeforeEdit_ = draft_.host;
    showDraft();
}

QWidget* ConnectionScreen::buildSidebar() {
    auto* sidebar = new QWidget;
    sidebar->setMinimumWidth(180);
    auto* layout = new QVBoxLayout(sidebar);
    layout->setContentsMargins(6, 6, 6, 6);
    auto* header = new QHBoxLayout;
    header->addWidget(new QLabel(QStringLiteral("<b>%1</b>").arg(tr("Favorites"))));
    header->addStretch();
    auto* add = new QToolButton;
    add->setObjectName(QStringLiteral("new-connection"));
    add->setText(tr("New Connection"));
    add->setIcon(QIcon::fromTheme(QStringLiteral("list-add")));
    add->setToolTip(tr("New Connection"));
    connect(add, &QToolButton::clicked, this, &ConnectionScreen::newConnection);
    header->addWidget(add);
    layout->addLayout(header);

    favoritesList_ = new QListWidget;
    favoritesList_->setObjectName(QStringLiteral("favorites"));
    favoritesList_->setSelectionMode(QAbstractItemView::SingleSelection);
    favoritesList_->setContextMenuPolicy(Qt::CustomContextMenu);
    // Only user selections arrive here, because refreshFavorites and selectFavorite block the
    // list's signals while they change the selection. An empty selection passes no id, which
    // deselects without loading anything.
    connect(favoritesList_, &QListWidget::itemSelectionChanged, this, [this] {
        const auto items = favoritesList_->selectedItems();
        selectFavorite(items.isEmpty()
                           ? std::nullopt
                           : std::optional<QUuid>(items.first()->data(Qt::UserRole).toUuid()));
    });
    // An activated favorite may connect at once (see activateFavorite).
    connect(favoritesList_, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { activateFavorite(item->data(Qt::UserRole).toUuid()); });
    connect(favoritesList_, &QListWidget::customContextMenuRequested, this,
            [this](const QPoint& at) {
                // A right-click on empty space has no item and shows no menu.
                QListWidgetItem* item = favoritesList_->itemAt(at);
                if (!item)
                    return;
                const QUuid id = item->data(Qt::UserRole).toUuid();
                // Shown without waiting; it deletes itself once closed.
                auto* menu = new QMenu(this);
                menu->setAttribute(Qt::WA_DeleteOnClose);
                // The id is captured by value, so the menu deletes the favorite that was clicked
                // even if the selection moves while it is open.
                menu->addAction(tr("Delete Favorite"), this, [this, id] { deleteFavorites({id}); });
                menu->popup(favoritesList_->viewport()->mapToGlobal(at));
            });
    layout->addWidget(favoritesList_);
    return sidebar;
}

QWidget* ConnectionScreen::buildForm() {
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);

    auto* server = new QGroupBox(tr("PostgreSQL Server"));
    auto* serverForm = new QFormLayout(server);
    name_ = textField(tr("Optional label"), QStringLiteral("conn-name"));
    host_ = textField({}, QStringLiteral("conn-host"));
    port_ = wholeNumberField(65535);
    port_->setObjectName(QStringLiteral("conn-port"));
    database_ = textField({}, QStringLiteral("conn-database"));
    username_ = textField({}, QStringLiteral("conn-username"));
    passwordField_ = secureField({}, QStringLiteral("conn-password"));
    savePassword_ = new QCheckBox(tr("Save password in the system keyring"));
    serverForm->addRow(tr("Name"), name_);
    serverForm->addRow(tr("Host"), host_);
    serverForm->addRow(tr("Port"), port_);
    serverForm->addRow(tr("Database"), database_);
    serverForm->addRow(tr("Username"), username_);
    serverForm->addRow(tr("Password"), passwordField_);
    serverForm->addRow(QString(), savePassword_);
    layout->addWidget(server);

    auto* tls = new QGroupBox(tr("TLS"));
    tlsForm_ = new QFormLayout(tls);
    sslMode_ = new QComboBox;
    // Each item carries its SSLMode as an int, and showDraft finds it with findData, so the order
    // of allSSLModes decides only the display order.
    for (SSLMode mode : allSSLModes())
        sslMode_->addItem(rawValue(mode), QVariant::fromValue(static_cast<int>(mode)));
    rootCertificate_ = textField(tr("Path to CA certificate (PEM)"));
    clientCertificate_ = textField(tr("Optional path (PEM)"));
    clientKey_ = textField(tr("Optional path (PEM)"));
    tlsForm_->addRow(tr("SSL Mode"), sslMode_);
    tlsForm_->addRow(tr("Root Certificate"), rootCertificate_);
    tlsForm_->addRow(tr("Client Certificate"), clientCertificate_);
    tlsForm_->addRow(tr("Client Key"), clientKey_);
    layout->addWidget(tls);

    auto* ssh = new QGroupBox(tr("SSH Tunnel"));
    sshForm_ = new QFormLayout(ssh);
    sshEnabled_ = new QCheckBox(tr("Connect over SSH"));
    sshHost_ = textField();
    sshPort_ = wholeNumberField(65535);
    sshUser_ = textField();
    sshAuth_ = new QComboBox;
    // The int data is read back in the edit lambda below and matched by showDraft.
    sshAuth_->addItem(tr("Private Key"), static_cast<int>(SSHAuthMethod::privateKey));
    sshAuth_->addItem(tr("Password"), static_cast<int>(SSHAuthMethod::password));
    sshKeyPath_ = textField(QStringLiteral("~/.ssh/id_ed25519"));
    sshPassphrase_ = secureField(tr("Blank if unencrypted"));
    sshPassword_ = secureField();
    sshForm_->addRow(QString(), sshEnabled_);
    sshForm_->addRow(tr("SSH Host"), sshHost_);
    sshForm_->addRow(tr("SSH Port"), sshPort_);
    sshForm_->addRow(tr("SSH User"), sshUser_);
    sshForm_->addRow(tr("Authentication"), sshAuth_);
    sshForm_->addRow(tr("Private Key Path"), sshKeyPath_);
    sshForm_->addRow(tr("Key Passphrase"), sshPassphrase_);
    sshForm_->addRow(tr("SSH Password"), sshPassword_);
    layout->addWidget(ssh);

    auto* advanced = new QGroupBox(tr("Advanced"));
    auto* advancedForm = new QFormLayout(advanced);
    applicationName_ = textField();
    connectTimeout_ = wholeNumberField(3600);
    advancedForm->addRow(tr("Application Name"), applicationName_);
    advancedForm->addRow(tr("Connect Timeout (s)"), connectTimeout_);
    layout->addWidget(advanced);
    layout->addStretch();

    // Every edit goes straight into the draft.
    auto edit = [this](auto change) {
        return [this, change](auto&&... value) {
            ConnectionConfig next = draft_;
            change(next, value...);
            setDraft(next);
        };
    };
    connect(name_, &QLineEdit::textEdited, this,
            edit([](ConnectionConfig& c, const QString& v) { c.name = v; }));
    // The host does not go through edit, because hostEdited must keep a URL being typed out of the
    // draft.
    connect(host_, &QLineEdit::textEdited, this, &ConnectionScreen::hostEdited);
    connect(host_, &QLineEdit::editingFinished, this, &ConnectionScreen::commitHostField);
    // valueChanged fires for each typed digit and each arrow step, so the draft follows every one.
    connect(port_, &QSpinBox::valueChanged, this,
            edit([](ConnectionConfig& c, int v) { c.port = v; }));
    connect(database_, &QLineEdit::textEdited, this,
            edit([](ConnectionConfig& c, const QString& v) { c.database = v; }));
    connect(username_, &QLineEdit::textEdited, this,
            edit([](ConnectionConfig& c, const QString& v) { c.username = v; }));
    // The password stays out of the draft. Once it has been typed, even an empty field counts as
    // the password to use and save, rather than one still waiting on the keyring.
    connect(passwordField_, &QLineEdit::textEdited, this, [this](const QString& v) {
        password_ = v;
        passwordKnown_ = true;
    });
    connect(savePassword_, &QCheckBox::toggled, this,
            edit([](ConnectionConfig& c, bool v) { c.savePassword = v; }));
    // Reads the mode from the item data rather than the index argument, so the mapping does not
    // depend on item order.
    connect(sslMode_, &QComboBox::currentIndexChanged, this, edit([this](ConnectionConfig& c, int) {
                c.sslMode = static_cast<SSLMode>(sslMode_->currentData().toInt());
            }));
    connect(rootCertificate_, &QLineEdit::textEdited, this,
            edit([](ConnectionConfig& c, const QString& v) { c.rootCertificatePath = v; }));
    connect(clientCertificate_, &QLineEdit::textEdited, this,
            edit([](ConnectionConfig& c, const QString& v) { c.clientCertificatePath = v; }));
    connect(clientKey_, &QLineEdit::textEdited, this,
            edit([](ConnectionConfig& c, const QString& v) { c.clientKeyPath = v; }));
    connect(sshEnabled_, &QCheckBox::toggled, this,
            edit([](ConnectionConfig& c, bool v) { c.ssh.enabled = v; }));
    connect(sshHost_, &QLineEdit::textEdited, this,
            edit([](ConnectionConfig& c, const QString& v) { c.ssh.host = v; }));
    connect(sshPort_, &QSpinBox::valueChanged, this,
            edit([](ConnectionConfig& c, int v) { c.ssh.port = v; }));
    connect(sshUser_, &QLineEdit::textEdited, this,
            edit([](ConnectionConfig& c, const QString& v) { c.ssh.username = v; }));
    connect(sshAuth_, &QComboBox::currentIndexChanged, this, edit([this](ConnectionConfig& c, int) {
                c.ssh.authMethod = static_cast<SSHAuthMethod>(sshAuth_->currentData().toInt());
            }));
    connect(sshKeyPath_, &QLineEdit::textEdited, this,
            edit([](ConnectionConfig& c, const QString& v) { c.ssh.privateKeyPath = v; }));
    // Two secrets, two fields: a passphrase must never become the password the server sees.
    connect(sshPassphrase_, &QLineEdit::textEdited, this,
            [this](const QString& v) { keyPassphrase_ = v; });
    // Kept apart from the key passphrase. sshSecretInUse picks one of the two by authentication
    // method.
    connect(sshPassword_, &QLineEdit::textEdited, this,
            [this](const QString& v) { sshLoginPassword_ = v; });
    connect(applicationName_, &QLineEdit::textEdited, this,
            edit([](ConnectionConfig& c, const QString& v) { c.applicationName = v; }));
    connect(connectTimeout_, &QSpinBox::valueChanged, this,
            edit([](ConnectionConfig& c, int v) { c.connectTimeoutSeconds = v; }));

    // The form scrolls when the window is short; widgetResizable lets the content follow the
    // viewport's width.
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    return scroll;
}

QWidget* ConnectionScreen::buildButtonBar() {
    auto* bar = new QWidget;
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(12, 12, 12, 12);
    // One text line of the bar's font sizes both the message area and the button block.
    const int lineHeight = bar->fontMetrics().lineSpacing();
    messages_ = new QWidget;
    auto* messageLayout = new QVBoxLayout(messages_);
    messageLayout->setContentsMargins(0, 0, 0, 0);
    messageLayout->setSpacing(0);
    // All three labels start red; refreshState turns the test outcome green when it reports
    // success. The text is selectable so an error can be copied.
    const auto messageLabel = [&](const char* identifier) {
        auto* label = new QLabel;
        label->setObjectName(QString::fromLatin1(identifier));
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setStyleSheet(QStringLiteral("color: #c0392b;"));
        messageLayout->addWidget(label);
        return label;
    };
    testOutcome_ = messageLabel("test-outcome");
    connectErrorLabel_ = messageLabel("connect-error");
    formErrorLabel_ = messageLabel("form-error");
    messageLayout->addStretch();
    // Three lines at least, so short messages come and go without moving anything; a longer one
    // grows the bar upwards (fitMessages) while the buttons stay at its bottom.
    messages_->setFixedHeight(3 * lineHeight);
    messages_->installEventFilter(this); // its width decides how many lines a message takes
    layout->addWidget(messages_, 1);
    testButton_ = new QPushButton(tr("Test Connection"));
    testButton_->setObjectName(QStringLiteral("test-connection"));
    saveButton_ = new QPushButton(tr("Save Favorite"));
    saveButton_->setObjectName(QStringLiteral("save-favorite"));
    connectButton_ = new QPushButton(tr("Connect"));
    connectButton_->setObjectName(QStringLiteral("connect-button"));
    connectButton_->setDefault(true); // drawn as the default button; Return: keyPressEvent
    // Return on a focused button presses that button, as in a dialog.
    testButton_->setAutoDefault(true);
    saveButton_->setAutoDefault(true);
    connect(testButton_, &QPushButton::clicked, this, &ConnectionScreen::testConnection);
    connect(saveButton_, &QPushButton::clicked, this, &ConnectionScreen::saveFavorite);
    connect(connectButton_, &QPushButton::clicked, this, &ConnectionScreen::connectToServer);
    auto* buttons = new QWidget;
    auto* buttonLayout = new QHBoxLayout(buttons);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    buttonLayout->addWidget(testButton_);
    buttonLayout->addWidget(saveButton_);
    buttonLayout->addWidget(connectButton_);
    // The button block is at least as tall as three message lines. With AlignBottom, the buttons
    // stay at the bottom edge when the message area grows.
    buttons->setFixedHeight(std::max(3 * lineHeight, connectButton_->sizeHint().height()));
    layout->addWidget(buttons, 0, Qt::AlignBottom);
    return bar;
}

// Adds up the wrapped height of each label not explicitly hidden, at the area's current width, and
// clamps the sum between 3 and 12 lines. isHidden works even before the screen is shown. Example:
// with a 16-pixel line, labels of 20 and 64 pixels give clamp(84, 48, 192) = 84.
void ConnectionScreen::fitMessages() {
    const int lineHeight = messages_->fontMetrics().lineSpacing();
    int needed = 0;
    for (const QLabel* label : {testOutcome_, connectErrorLabel_, formErrorLabel_})
        if (!label->isHidden())
            needed += label->heightForWidth(messages_->width());
    // Past twelve lines the tooltip has the rest.
    messages_->setFixedHeight(std::clamp(needed, 3 * lineHeight, 12 * lineHeight));
}

// Wrapping depends on width, so each resize recomputes the height. The height set there causes one
// more resize at the same width, which yields the same value and ends. The base result is
// returned, so the event is not consumed.
bool ConnectionScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == messages_ && event->type() == QEvent::Resize)
        fitMessages();
    return QWidget::eventFilter(watched, event);
}

// Return or keypad Enter not taken by the focused child connects, as if the Connect button were
// pressed.
void ConnectionScreen::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The favorites list has its own Return: it connects the activated favorite.
    if (!enter || favoritesList_->isAncestorOf(focusWidget()) || focusWidget() == favoritesList_)
        return QWidget::keyPressEvent(event);
    // Accepted even when Connect is disabled, so the key goes no further up.
    event->accept();
    if (connectButton_->isEnabled())
        connectToServer();
}

// The early return skips showDraft when nothing changed. showDraft would otherwise reset the host
// field's echo mode and paste tracking.
void ConnectionScreen::setDraft(const ConnectionConfig& draft) {
    if (draft == draft_)
        return;
    draft_ = draft;
    showDraft();
}

// hostText_ keeps the previous text for paste detection. Each edit clears urlRefused_, so a
// refusal stops at most the action that follows it.
void ConnectionScreen::hostEdited(const QString& text) {
    const bool pasted = insertedSeveral(hostText_, text);
    hostText_ = text;
    urlRefused_ = false;
    // Plain host text goes into the draft with every keystroke. A URL being typed stays out of it,
    // and the draft keeps the last host.
    if (!looksLikeURL(text)) {
        host_->setEchoMode(QLineEdit::Normal);
        ConnectionConfig next = draft_;
        next.host = text;
        setDraft(next);
        return;
    }
    // A URL never becomes the host as typed: it is applied whole once pasted or finished, and a
    // password in it is hidden while it is typed.
    if (pasted) {
        commitHostField();
        urlRefused_ = false; // said at once; the next action goes ahead
        return;
    }
    host_->setEchoMode(mayHoldPassword(text) ? QLineEdit::Password : QLineEdit::Normal);
}

// Applies a URL still in the host field, such as one finished by pressing Return without leaving
// the field, before an action reads the draft. std::exchange returns the refusal and clears it, so
// a second press goes ahead with the restored host.
bool ConnectionScreen::refusedURLStopsAction() {
    commitHostField();
    return std::exchange(urlRefused_, false);
}

// Plain text is already in the draft (hostEdited put it there); here it only becomes the fallback
// for a later refused URL.
void ConnectionScreen::commitHostField() {
    const QString text = host_->text();
    if (!looksLikeURL(text)) {
        hostBeforeEdit_ = text;
        return;
    }
    host_->setEchoMode(QLineEdit::Normal);
    const auto url = PostgresURL::parse(text);
    // On a URL that does not parse, the draft and the field go back to the host from before the
    // edit. hostText_ follows, so the next edit is compared with the restored text, and the
    // refusal is remembered for refusedURLStopsAction.
    if (!url) {
        formError_ = unreadableURL;
        urlRefused_ = true;
        ConnectionConfig previous = draft_;
        previous.host = hostBeforeEdit_;
        setDraft(previous);
        setText(host_, hostBeforeEdit_);
        hostText_ = hostBeforeEdit_;
        refreshState();
        return;
    }
    // Only a non-empty URL password replaces the form's password; a URL with no password, or an
    // empty one, keeps what was typed or read.
    if (url->password && !url->password->isEmpty()) {
        password_ = *url->password;
        passwordKnown_ = true;
        setText(passwordField_, password_);
    }
    if (formError_ == unreadableURL)
        formError_.reset();
    // The next draft is built from the current one and the parsed URL, and the host field then
    // shows its bare host.
    const ConnectionConfig next = url->applied(draft_);
    setText(host_, next.host); // the field shows the bare host, not the URL
    hostText_ = next.host;
    hostBeforeEdit_ = next.host;
    // An equal draft would make setDraft return without refreshing, so refreshState is called
    // directly to show the cleared error.
    if (next != draft_)
        setDraft(next);
    else
        refreshState();
}

// Puts the draft into the controls without echoing their change signals back.
void ConnectionScreen::showDraft() {
    setText(name_, draft_.name);
    setText(host_, draft_.host);
    // Keeps paste detection in step with the text now shown.
    hostText_ = draft_.host;
    // The field now holds the draft's host, not a URL being typed, so any masking from
    // mayHoldPassword is lifted.
    host_->setEchoMode(QLineEdit::Normal);
    setText(database_, draft_.database);
    setText(username_, draft_.username);
    setText(rootCertificate_, draft_.rootCertificatePath);
    setText(clientCertificate_, draft_.clientCertificatePath);
    setText(clientKey_, draft_.clientKeyPath);
    setText(sshHost_, draft_.ssh.host);
    setText(sshUser_, draft_.ssh.username);
    setText(sshKeyPath_, draft_.ssh.privateKeyPath);
    setText(applicationName_, draft_.applicationName);
    // The secrets come from the members, not the draft, so switching profiles shows whatever
    // loadFavorite or newConnection left in them.
    setText(passwordField_, password_);
    setText(sshPassphrase_, keyPassphrase_);
    setText(sshPassword_, sshLoginPassword_);
    // Unlike textEdited, the valueChanged, toggled and currentIndexChanged signals fire on
    // programmatic changes too, so they are blocked by hand here to keep the edit slots from
    // writing back into the draft.
    for (QWidget* w : std::initializer_list<QWidget*>{port_, savePassword_, sslMode_, sshEnabled_,
                                                      sshPort_, sshAuth_, connectTimeout_})
        w->blockSignals(true);
    port_->setValue(draft_.port);
    savePassword_->setChecked(draft_.savePassword);
    sslMode_->setCurrentIndex(sslMode_->findData(static_cast<int>(draft_.sslMode)));
    sshEnabled_->setChecked(draft_.ssh.enabled);
    sshPort_->setValue(draft_.ssh.port);
    sshAuth_->setCurrentIndex(sshAuth_->findData(static_cast<int>(draft_.ssh.authMethod)));
    connectTimeout_->setValue(draft_.connectTimeoutSeconds);
    for (QWidget* w : std::initializer_list<QWidget*>{port_, savePassword_, sslMode_, sshEnabled_,
                                                      sshPort_, sshAuth_, connectTimeout_})
        w->blockSignals(false);

    // Hidden rows keep their values in the draft.
    tlsForm_->setRowVisible(rootCertificate_, verifiesCertificate(draft_.sslMode));
    const bool ssh = draft_.ssh.enabled;
    const bool key = draft_.ssh.authMethod == SSHAuthMethod::privateKey;
    // The host, port, user and method rows appear only with SSH enabled. The key path and
    // passphrase appear only for key authentication, and the password only for password
    // authentication.
    for (QWidget* row : std::initializer_list<QWidget*>{sshHost_, sshPort_, sshUser_, sshAuth_})
        sshForm_->setRowVisible(row, ssh);
    sshForm_->setRowVisible(sshKeyPath_, ssh && key);
    sshForm_->setRowVisible(sshPassphrase_, ssh && key);
    sshForm_->setRowVisible(sshPassword_, ssh && !key);
    refreshState();
}

// Rebuilds every message, enabled state and the overlay from the members, so any path may call it
// at any time.
void ConnectionScreen::refreshState() {
    const auto show = [](QLabel* label, const std::optional<QString>& text) {
        label->setVisible(text.has_value());
        label->setText(text.value_or(QString()));
        label->setToolTip(text.value_or(QString()));
    };
    std::optional<QString> outcome;
    if (testResult_) {
        // A test outcome beginning with "OK" is shown with a check mark in green; any other text
        // gets a cross in red.
        const bool ok = testResult_->startsWith(QStringLiteral("OK"));
        outcome = (ok ? QStringLiteral("✓ ") : QStringLiteral("✗ ")) + *testResult_;
        testOutcome_->setStyleSheet(ok ? QStringLiteral("color: #1e8e3e;")
                                       : QStringLiteral("color: #c0392b;"));
    }
    show(testOutcome_, outcome);
    show(connectErrorLabel_, connectError_);
    QStringList formTexts;
    // The form label joins this screen's error and the app's secrets-left-behind text, one per
    // line.
    for (const auto& text : {formError_, app_.secretsLeftBehindText()})
        if (text)
            formTexts.append(*text);
    show(formErrorLabel_,
         formTexts.isEmpty() ? std::nullopt : std::optional<QString>(formTexts.join(u'\n')));
    // The tooltips set above carry the full text when the area is capped at twelve lines.
    fitMessages();
    // Test needs only a host; Connect also needs a username. Both are off while a connect or test
    // runs.
    testButton_->setEnabled(!isConnecting_ && !draft_.host.isEmpty());
    connectButton_->setEnabled(!isConnecting_ && !draft_.host.isEmpty() &&
                               !draft_.username.isEmpty());
    overlay_->setVisible(isConnecting_);
    if (isConnecting_) {
        // Outside any layout, the overlay is resized to the screen each time it is shown, and
        // raised above widgets created after it.
        overlay_->setGeometry(rect());
        overlay_->raise();
    }
}

// Signals are blocked so that clearing and re-selecting do not reach selectFavorite and reload the
// form. A favorite that is gone simply has no item; selectedFavoriteID_ is left as it is here.
void ConnectionScreen::refreshFavorites() {
    const QSignalBlocker block(favoritesList_);
    favoritesList_->clear();
    for (const ConnectionConfig& favorite : app_.favorites()) {
        auto* item = new QListWidgetItem(
            QIcon::fromTheme(QStringLiteral("network-server-database")), favorite.displayName());
        item->setData(Qt::UserRole, favorite.id);
        favoritesList_->addItem(item);
        if (selectedFavoriteID_ == favorite.id)
            item->setSelected(true);
    }
}

// For a profile that saves its password, the password stays unknown until the keyring read answers
// or the user types one; a profile that saves none starts with a known empty one.
void ConnectionScreen::loadFavorite(const ConnectionConfig& favorite) {
    password_.clear();
    passwordKnown_ = !favorite.savePassword; // a profile that saves none has none stored
    if (favorite.savePassword)
        tasks_.start(loadSavedPassword(favorite.id));
    // A secret typed for another profile must never travel to this one's SSH server.
    if (favorite.id != draft_.id) {
        keyPassphrase_.clear();
        sshLoginPassword_.clear();
    }
    testResult_.reset();
    connectError_.reset();
    formError_.reset();
    // Assigned directly rather than through setDraft, so showDraft runs even when the favorite
    // equals the draft.
    draft_ = favorite;
    hostBeforeEdit_ = draft_.host;
    showDraft();
}

// The QPointer lets the read finish safely when the screen is destroyed meanwhile; the id is a
// by-value parameter, so it lives in the coroutine frame.
QCoro::Task<void> ConnectionScreen::loadSavedPassword(QUuid id) {
    QPointer<ConnectionScreen> self(this);
    const KeychainStore::ReadResult read =
        co_await app_.readSecret(id, KeychainStore::Role::serverPassword);
    if (self)
        savedPasswordRead(id, read);
}

// The read is dropped when another profile is in the form, when the user typed a password first,
// or when the keyring failed. A profile with nothing stored yields a known empty password.
void ConnectionScreen::savedPasswordRead(const QUuid& id, const KeychainStore::ReadResult& read) {
    // A failed read leaves the stored password unknown: a save then leaves it as it is.
    if (draft_.id != id || passwordKnown_ || read.error)
        return;
    password_ = read.secret.value_or(QString());
    passwordKnown_ = true;
    showDraft();
}

// No value means unknown, which is distinct from a known empty password the user may have cleared
// on purpose.
std::optional<QString> ConnectionScreen::knownPassword() const {
    if (!passwordKnown_)
        return std::nullopt;
    return password_;
}

// A known password returns at once; otherwise the keyring is read. The read also updates the form
// through savedPasswordRead. A failed read gives no value, and so does a screen destroyed while
// waiting. A password typed into the same profile during the wait takes precedence over what was
// read.
QCoro::Task<std::optional<QString>> ConnectionScreen::passwordForAction(QUuid id) {
    if (std::optional<QString> known = knownPassword())
        co_return known;
    QPointer<ConnectionScreen> self(this);
    const KeychainStore::ReadResult read =
        co_await app_.readSecret(id, KeychainStore::Role::serverPassword);
    if (!self)
        co_return std::nullopt;
    savedPasswordRead(id, read);
    std::optional<QString> password;
    if (!read.error)
        password = read.secret.value_or(QString());
    if (draft_.id == id && passwordKnown_)
        password = password_; // typed while the keyring answered
    co_return password;
}

// Selecting the current id again, including no id after no id, does nothing. With no id, only the
// list selection is cleared and the form is kept. An id missing from the favorites is recorded but
// loads nothing.
void ConnectionScreen::selectFavorite(std::optional<QUuid> id) {
    if (id == selectedFavoriteID_)
        return;
    selectedFavoriteID_ = id;
    {
        const QSignalBlocker block(favoritesList_);
        for (int i = 0; i < favoritesList_->count(); ++i) {
            QListWidgetItem* item = favoritesList_->item(i);
            item->setSelected(id && item->data(Qt::UserRole).toUuid() == *id);
        }
    }
    if (!id)
        return;
    for (const ConnectionConfig& favorite : app_.favorites())
        if (favorite.id == *id)
            return loadFavorite(favorite);
}

// Resetting selectedFavoriteID_ makes selectFavorite reload even the favorite already selected,
// dropping unsaved edits. Connect runs only under the rule the Connect button uses: a host and a
// username.
void ConnectionScreen::activateFavorite(const QUuid& id) {
    const auto& favorites = app_.favorites();
    const auto it = std::find_if(favorites.begin(), favorites.end(),
                                 [&](const ConnectionConfig& f) { return f.id == id; });
    if (it == favorites.end())
        return;
    const ConnectionConfig favorite = *it;
    selectedFavoriteID_.reset();
    selectFavorite(id);
    if (!isConnecting_ && !favorite.host.isEmpty() && !favorite.username.isEmpty())
        connectToServer();
}

// A fresh id has nothing in the keyring, so its empty password counts as known. The draft is set
// before the list is deselected, and showDraft runs last to show it.
void ConnectionScreen::newConnection() {
    draft_ = newProfile();
    password_.clear();
    passwordKnown_ = true;
    keyPassphrase_.clear(); // never carried over to another profile
    sshLoginPassword_.clear();
    hostBeforeEdit_ = draft_.host;
    selectFavorite(std::nullopt);
    showDraft();
}

// Runs on tasks_ so the deletion can await file writes.
void ConnectionScreen::deleteFavorites(const QList<QUuid>& ids) {
    tasks_.start(deleteFavoritesTask(ids));
}

namespace {

// A linear search that returns a copy, or no value when the id is absent.
std::optional<ConnectionConfig> favoriteWithID(const QList<ConnectionConfig>& favorites,
                                               const QUuid& id) {
    for (const ConnectionConfig& favorite : favorites)
        if (favorite.id == id)
            return favorite;
    return std::nullopt;
}

} // namespace

// Each id is looked up again after every await, because the favorites may change meanwhile, and
// ids already gone are skipped. The first failure stops the remaining deletions and is shown. The
// form keeps its draft; only a selection whose favorite is gone is cleared.
QCoro::Task<void> ConnectionScreen::deleteFavoritesTask(QList<QUuid> ids) {
    QPointer<ConnectionScreen> self(this);
    for (const QUuid& id : ids) {
        const std::optional<ConnectionConfig> favorite = favoriteWithID(app_.favorites(), id);
        if (!favorite)
            continue;
        const std::optional<FileWriteError> error = co_await app_.deleteFavorite(*favorite);
        if (!self)
            co_return;
        if (error) {
            formError_ = error->userDescription();
            break;
        }
    }
    if (selectedFavoriteID_ && !favoriteWithID(app_.favorites(), *selectedFavoriteID_))
        selectedFavoriteID_.reset();
    refreshState();
}

// Password authentication uses the login password; any other method uses the key passphrase. The
// member is returned by reference.
const QString& ConnectionScreen::sshSecretInUse() const {
    if (draft_.ssh.authMethod == SSHAuthMethod::password)
        return sshLoginPassword_;
    return keyPassphrase_;
}

// Nothing is stored when SSH is off. Both typed secrets are stored, whichever method is chosen,
// and the first failure returns its message and skips the rest.
QCoro::Task<std::optional<QString>> ConnectionScreen::storeSSHSecrets(ConnectionConfig profile) {
    if (!profile.ssh.enabled)
        co_return std::nullopt;
    // Each typed secret under its own role; an empty field leaves what is stored alone.
    const QList<std::pair<QString, KeychainStore::Role>> typed{
        {keyPassphrase_, KeychainStore::Role::sshKeyPassphrase},
        {sshLoginPassword_, KeychainStore::Role::sshPassword}};
    QPointer<ConnectionScreen> self(this);
    for (const auto& [secret, role] : typed) {
        if (secret.isEmpty())
            continue;
        const auto error = co_await app_.keychain().save(secret, profile.id, role);
        if (error)
            co_return error->userDescription() + tr(" The SSH secret was not stored.");
        if (!self)
            co_return std::nullopt;
    }
    co_return std::nullopt;
}

// Also shows or hides the overlay and sets the buttons' enabled state through refreshState.
void ConnectionScreen::setConnecting(bool connecting) {
    isConnecting_ = connecting;
    refreshState();
}

// What a failed save of a favorite leaves to say; a refused keyring does not cost the profile.
static QString favoriteSaveText(const AppModel::FavoriteSaveError& error) {
    if (error.file)
        return error.file->userDescription() + QObject::tr(" The favorite was not saved.");
    return error.keychain->userDescription() +
           QObject::tr(" The password was not stored; the form keeps it for this connection.");
}

// The first check stops a second connect while one runs, even when it comes from the Return key.
// The pending URL is applied before the enabled check, because it may change the host.
void ConnectionScreen::connectToServer() {
    if (isConnecting_)
        return;
    if (refusedURLStopsAction() || !connectButton_->isEnabled())
        return;
    // Each connect or test replaces what the last one said.
    testResult_.reset();
    connectError_.reset();
    formError_.reset();
    setConnecting(true);
    tasks_.start(connectTask());
}

// Saving the favorite and its secrets comes first: the workspace reads the SSH secret from the
// keyring when it connects.
QCoro::Task<void> ConnectionScreen::connectTask() {
    QPointer<ConnectionScreen> self(this);
    ConnectionConfig config = draft_;
    // Stamped on the copy only, so it reaches the draft's stored record only if it is saved below.
    config.lastUsed = QDateTime::currentDateTimeUtc();
    // A selected favorite, or a draft with a name, is saved. An unnamed, unselected profile
    // connects without becoming a favorite.
    const bool saving = selectedFavoriteID_ || !config.name.isEmpty();
    // A double-click connects before the stored password has come from the keyring: it is read
    // first, so the connect uses it and the save does not take the empty field for a password
    // the user cleared. None: it could not be read, and the keyring is left as it is.
    std::optional<QString> password = co_await passwordForAction(config.id);
    if (!self)
        co_return;
    if (saving) {
        // A failed save is reported but does not stop the connect.
        auto error = co_await app_.saveFavorite(config, password);
        if (!self)
            co_return;
        if (error)
            formError_ = favoriteSaveText(*error);
    }
    // SSH secrets are stored even when no favorite is saved, because the workspace reads them from
    // the keyring.
    auto sshError = co_await storeSSHSecrets(config);
    if (!self)
        co_return;
    if (sshError)
        formError_ = sshError;
    refreshState();
    // Without a connect action, the attempt ends at once with a generic failure and the overlay is
    // removed.
    if (!actions_.connect) {
        connectError_ = tr("Connection failed.");
        setConnecting(false);
        co_return;
    }
    // An empty password is passed as no password.
    if (password && password->isEmpty())
        password.reset();
    // The callback holds the QPointer by value. A callback with no error clears the message, and
    // either way the overlay is removed.
    actions_.connect(config, std::move(password), [self](std::optional<QString> error) {
        if (!self)
            return; // the workspace replaced the screen
        self->connectError_ = plainMessage(error);
        self->setConnecting(false);
    });
}

// Test needs only a host, matching the Test button's rule, and it saves nothing.
void ConnectionScreen::testConnection() {
    if (isConnecting_)
        return;
    if (refusedURLStopsAction() || draft_.host.isEmpty())
        return;
    testResult_.reset();
    connectError_.reset();
    formError_.reset();
    setConnecting(true);
    // Without a test action, the connecting state is undone at once; the old messages stay
    // cleared.
    if (!actions_.test) {
        setConnecting(false);
        return;
    }
    tasks_.start(testTask());
}

QCoro::Task<void> ConnectionScreen::testTask() {
    QPointer<ConnectionScreen> self(this);
    // Only the secret of the chosen method goes out: the password field's text to the server,
    // or the passphrase to decrypt the key.
    std::optional<QString> sshSecret;
    // The secret is taken before any await, so later typing does not change what this test sends.
    if (!sshSecretInUse().isEmpty())
        sshSecret = sshSecretInUse();
    const ConnectionConfig config = draft_;
    // Pressed before the stored password has come from the keyring, the test waits for it as a
    // connect does, rather than testing without it.
    std::optional<QString> password = co_await passwordForAction(config.id);
    if (!self)
        co_return;
    if (password && password->isEmpty())
        password.reset();
    const std::optional<QString> outcome =
        co_await actions_.test(config, std::move(password), std::move(sshSecret));
    if (!self)
        co_return;
    // No outcome leaves the test label hidden.
    testResult_ = plainMessage(outcome);
    setConnecting(false);
}

// Unlike connect and test, saving does not check isConnecting_; only a refused URL stops it.
void ConnectionScreen::saveFavorite() {
    if (refusedURLStopsAction())
        return;
    formError_.reset();
    tasks_.start(saveFavoriteTask());
}

QCoro::Task<void> ConnectionScreen::saveFavoriteTask() {
    QPointer<ConnectionScreen> self(this);
    // Taken before the await. No value leaves the stored password as it is, while an empty known
    // one is passed as empty.
    const std::optional<QString> typed = knownPassword();
    const ConnectionConfig saving = draft_;
    const auto error = co_await app_.saveFavorite(saving, typed);
    if (!self)
        co_return;
    // Only a file error means the profile itself was not saved. A keychain-only error goes on,
    // because the favorite exists.
    if (error && error->file) {
        formError_ = favoriteSaveText(*error);
        refreshState();
        co_return; // nothing was saved: nothing to select
    }
    const std::optional<QString> sshError = co_await storeSSHSecrets(saving);
    if (!self)
        co_return;
    // When the form has moved to another profile, nothing is selected and no message is set.
    if (draft_.id != saving.id)
        co_return; // another profile is in the form now
    selectFavorite(saving.id);
    // When selectFavorite reloads the profile, loadFavorite empties password_ and starts a keyring
    // read. This puts the typed text back when the keyring now holds it or refused it, and the
    // known flag makes that pending read be ignored.
    if (typed && (error || saving.savePassword)) {
        // What was typed is what the keyring now holds; after a refusal the user's text stays.
        password_ = *typed;
        passwordKnown_ = true;
        setText(passwordField_, password_);
    }
    // A keychain refusal is shown ahead of any SSH secret error; the SSH error appears only after
    // a clean save.
    if (error) {
        formError_ = favoriteSaveText(*error);
    } else {
        formError_ = sshError;
    }
    refreshState();
}

} // namespace vorn
