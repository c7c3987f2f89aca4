/*
 * Builds the connection screen: a favorites list beside a form for one connection profile, with
 * test, save and connect buttons and a busy overlay. Every user edit produces an edited copy of
 * the draft profile. setDraft stores that copy and calls showDraft, which writes the whole draft
 * back into the controls with their signals blocked, so nothing echoes. The server password and
 * the SSH secret live outside the draft, in password_ and sshSecret_, and reach the keyring only
 * through the app model or storeSSHSecret. Connect and test go through the injected actions and
 * report back by callback; refreshState turns the outcome into labels, button states and the
 * overlay.
 */
#include "app/ConnectionView.h"

#include "app/AppModel.h"
#include "core/PostgresURL.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

namespace vorn {

namespace {

// Spin boxes for the ports and the timeout; 0 is the lowest value they accept.
QSpinBox* wholeNumberField(int maximum) {
    auto* field = new QSpinBox;
    field->setRange(0, maximum);
    field->setGroupSeparatorShown(false); // 5432, never 5,432
    return field;
}

QLineEdit* textField(const QString& placeholder = {}, const QString& identifier = {}) {
    auto* field = new QLineEdit;
    field->setPlaceholderText(placeholder);
    if (!identifier.isEmpty())
        field->setObjectName(identifier);
    return field;
}

QLineEdit* secureField(const QString& placeholder = {}, const QString& identifier = {}) {
    QLineEdit* field = textField(placeholder, identifier);
    field->setEchoMode(QLineEdit::Password);
    return field;
}

// Text fields follow the edits at once; programmatic updates must not echo back.
void setText(QLineEdit* field, const QString& text) {
    // Equal text is skipped, so a redraw does not reset the cursor of the field being typed in.
    // The blocker keeps the change from firing the field's own signals.
    if (field->text() != text) {
        const QSignalBlocker block(field);
        field->setText(text);
    }
}

} // namespace

// Defaults for a blank profile; the fresh random id means it matches no saved favorite until it is
// saved.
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
    // A new profile starts with no colour tag and no last-used time.
    profile.colorTag.reset();
    profile.lastUsed.reset();
    return profile;
}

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
    // Only the detail side grows when the window widens; 220 and 680 are the starting widths.
    split->setStretchFactor(1, 1);
    split->setSizes({220, 680});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(split);

    // The overlay covers the whole screen while a connect or test runs.
    overlay_ = new QWidget(this);
    // The object name lets the style sheet's id selector style only the overlay, so its children
    // do not take the translucent background.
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
    // A range of 0 to 0 makes the bar run as an indeterminate busy indicator.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    cardLayout->addWidget(spinner);
    cardLayout->addWidget(new QLabel(tr("Connecting…")), 0, Qt::AlignHCenter);
    overlayLayout->addWidget(card, 0, Qt::AlignCenter);
    // Hidden until refreshState sees a connect or test in progress.
    overlay_->hide();

    // Any save or delete through the model rebuilds the list. The first fill and the first
    // showDraft run here, so the screen starts consistent with the model.
    connect(&app_, &AppModel::favoritesChanged, this, &ConnectionScreen::refreshFavorites);
    refreshFavorites();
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
    // Selection is followed by id rather than by row, so a rebuilt list still maps to the right
    // profile; an empty selection passes none.
    connect(favoritesList_, &QListWidget::itemSelectionChanged, this, [this] {
        const auto items = favoritesList_->selectedItems();
        selectFavorite(items.isEmpty()
                           ? std::nullopt
                           : std::optional<QUuid>(items.first()->data(Qt::UserRole).toUuid()));
    });
    // Activating an item loads that profile and, where possible, connects at once.
    connect(favoritesList_, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { activateFavorite(item->data(Qt::UserRole).toUuid()); });
    connect(favoritesList_, &QListWidget::customContextMenuRequested, this,
            [this](const QPoint& at) {
                // A click on empty space opens no menu; the menu acts only on the item under the
                // cursor.
                QListWidgetItem* item = favoritesList_->itemAt(at);
                if (!item)
                    return;
                const QUuid id = item->data(Qt::UserRole).toUuid();
                QMenu menu;
                menu.addAction(tr("Delete Favorite"), this, [this, id] { deleteFavorites({id}); });
                menu.exec(favoritesList_->viewport()->mapToGlobal(at));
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
    // Each item carries the mode's integer value. The sslMode handler reads it back, and showDraft
    // finds the item again with findData.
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
    // Host edits go through hostEdited, which also accepts a pasted connection URL.
    connect(host_, &QLineEdit::textEdited, this, &ConnectionScreen::hostEdited);
    connect(port_, &QSpinBox::valueChanged, this,
            edit([](ConnectionConfig& c, int v) { c.port = v; }));
    connect(database_, &QLineEdit::textEdited, this,
            edit([](ConnectionConfig& c, const QString& v) { c.database = v; }));
    connect(username_, &QLineEdit::textEdited, this,
            edit([](ConnectionConfig& c, const QString& v) { c.username = v; }));
    // The password is kept apart from the draft, so it never enters the profile that is stored.
    connect(passwordField_, &QLineEdit::textEdited, this,
            [this](const QString& v) { password_ = v; });
    connect(savePassword_, &QCheckBox::toggled, this,
            edit([](ConnectionConfig& c, bool v) { c.savePassword = v; }));
    // The index argument is ignored; the mode comes from the selected item's data, so the order of
    // the items does not matter.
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
    // The passphrase and the SSH password share one secret: typing in either copies the text into
    // both. storeSSHSecret later picks the keyring role from the authentication method.
    for (QLineEdit* secret : {sshPassphrase_, sshPassword_}) {
        connect(secret, &QLineEdit::textEdited, this, [this](const QString& v) {
            sshSecret_ = v;
            setText(sshPassphrase_, v);
            setText(sshPassword_, v);
        });
    }
    connect(applicationName_, &QLineEdit::textEdited, this,
            edit([](ConnectionConfig& c, const QString& v) { c.applicationName = v; }));
    connect(connectTimeout_, &QSpinBox::valueChanged, this,
            edit([](ConnectionConfig& c, int v) { c.connectTimeoutSeconds = v; }));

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
    testOutcome_ = new QLabel;
    testOutcome_->setObjectName(QStringLiteral("test-outcome"));
    testOutcome_->setWordWrap(true);
    connectErrorLabel_ = new QLabel;
    connectErrorLabel_->setObjectName(QStringLiteral("connect-error"));
    connectErrorLabel_->setStyleSheet(QStringLiteral("color: #c0392b;"));
    connectErrorLabel_->setWordWrap(true);
    keychainErrorLabel_ = new QLabel;
    keychainErrorLabel_->setObjectName(QStringLiteral("keychain-error"));
    keychainErrorLabel_->setStyleSheet(QStringLiteral("color: #c0392b;"));
    keychainErrorLabel_->setWordWrap(true);
    layout->addWidget(testOutcome_, 1);
    layout->addWidget(connectErrorLabel_, 1);
    layout->addWidget(keychainErrorLabel_, 1);
    layout->addStretch();
    testButton_ = new QPushButton(tr("Test Connection"));
    testButton_->setObjectName(QStringLiteral("test-connection"));
    saveButton_ = new QPushButton(tr("Save Favorite"));
    saveButton_->setObjectName(QStringLiteral("save-favorite"));
    connectButton_ = new QPushButton(tr("Connect"));
    connectButton_->setObjectName(QStringLiteral("connect-button"));
    connectButton_->setDefault(true);
    connectButton_->setAutoDefault(true);
    connect(testButton_, &QPushButton::clicked, this, &ConnectionScreen::testConnection);
    connect(saveButton_, &QPushButton::clicked, this, &ConnectionScreen::saveFavorite);
    connect(connectButton_, &QPushButton::clicked, this, &ConnectionScreen::connectToServer);
    // Return in any field connects, like a dialog's default button.
    for (QLineEdit* field : findChildren<QLineEdit*>())
        connect(field, &QLineEdit::returnPressed, this, [this] {
            if (connectButton_->isEnabled())
                connectToServer();
        });
    layout->addWidget(testButton_);
    layout->addWidget(saveButton_);
    layout->addWidget(connectButton_);
    return bar;
}

void ConnectionScreen::setDraft(const ConnectionConfig& draft) {
    // An unchanged draft does not redraw the controls.
    if (draft == draft_)
        return;
    draft_ = draft;
    showDraft();
}

void ConnectionScreen::hostEdited(const QString& text) {
    const auto url = PostgresURL::parse(text);
    ConnectionConfig next = draft_;
    // Text that does not parse as a URL is taken as a plain host name.
    if (!url) {
        next.host = text;
        setDraft(next);
        return;
    }
    // A URL's password replaces the typed one only when it is present and not empty.
    if (url->password && !url->password->isEmpty()) {
        password_ = *url->password;
        setText(passwordField_, password_);
    }
    setDraft(url->applied(next));
    // This is still needed after setDraft. When the URL yields the draft already held, setDraft
    // returns early, and the field would otherwise keep showing the URL.
    setText(host_, draft_.host); // the field shows the bare host, not the URL
}

// Puts the draft into the controls without echoing their change signals back.
void ConnectionScreen::showDraft() {
    setText(name_, draft_.name);
    setText(host_, draft_.host);
    setText(database_, draft_.database);
    setText(username_, draft_.username);
    setText(rootCertificate_, draft_.rootCertificatePath);
    setText(clientCertificate_, draft_.clientCertificatePath);
    setText(clientKey_, draft_.clientKeyPath);
    setText(sshHost_, draft_.ssh.host);
    setText(sshUser_, draft_.ssh.username);
    setText(sshKeyPath_, draft_.ssh.privateKeyPath);
    setText(applicationName_, draft_.applicationName);
    setText(passwordField_, password_);
    setText(sshPassphrase_, sshSecret_);
    setText(sshPassword_, sshSecret_);
    // Spin boxes, check boxes and combo boxes also signal on programmatic changes. Blocking them
    // stops the edit handlers from calling setDraft again in the middle of this redraw.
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
    for (QWidget* row : std::initializer_list<QWidget*>{sshHost_, sshPort_, sshUser_, sshAuth_})
        sshForm_->setRowVisible(row, ssh);
    sshForm_->setRowVisible(sshKeyPath_, ssh && key);
    sshForm_->setRowVisible(sshPassphrase_, ssh && key);
    sshForm_->setRowVisible(sshPassword_, ssh && !key);
    refreshState();
}

void ConnectionScreen::refreshState() {
    testOutcome_->setVisible(testResult_.has_value());
    if (testResult_) {
        // A test outcome that starts with OK shows in green with a tick; any other text shows in
        // red with a cross.
        const bool ok = testResult_->startsWith(QStringLiteral("OK"));
        testOutcome_->setText((ok ? QStringLiteral("✓ ") : QStringLiteral("✗ ")) + *testResult_);
        testOutcome_->setStyleSheet(ok ? QStringLiteral("color: #1e8e3e;")
                                       : QStringLiteral("color: #c0392b;"));
    }
    connectErrorLabel_->setVisible(connectError_.has_value());
    connectErrorLabel_->setText(connectError_.value_or(QString()));
    keychainErrorLabel_->setVisible(keychainError_.has_value());
    keychainErrorLabel_->setText(keychainError_.value_or(QString()));
    // Testing needs a host; connecting needs a host and a username. Both buttons stay off while an
    // attempt runs.
    testButton_->setEnabled(!isConnecting_ && !draft_.host.isEmpty());
    connectButton_->setEnabled(!isConnecting_ && !draft_.host.isEmpty() &&
                               !draft_.username.isEmpty());
    overlay_->setVisible(isConnecting_);
    if (isConnecting_) {
        // The overlay is not in a layout, so each time it is shown it is stretched over the
        // current size and raised above the splitter.
        overlay_->setGeometry(rect());
        overlay_->raise();
    }
}

void ConnectionScreen::refreshFavorites() {
    // Blocked so that clearing and re-adding items does not fire itemSelectionChanged and reload
    // the draft; the selected id is marked again silently.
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

void ConnectionScreen::loadFavorite(const ConnectionConfig& favorite) {
    password_.clear();
    // The stored password is read only for profiles that save passwords; a read with no secret
    // leaves the field blank.
    if (favorite.savePassword)
        password_ = app_.keychain()
                        .read(favorite.id, KeychainStore::Role::serverPassword)
                        .secret.value_or(QString());
    // A secret typed for another profile must never travel to this one's SSH server.
    if (favorite.id != draft_.id)
        sshSecret_.clear();
    // The previous profile's outcomes are cleared; keychainError_ is left as it is.
    testResult_.reset();
    connectError_.reset();
    draft_ = favorite;
    showDraft();
}

void ConnectionScreen::selectFavorite(std::optional<QUuid> id) {
    // Reselecting the same id does nothing, which also keeps a rebuilt list from reloading the
    // draft over unsaved edits.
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
    // With no id, only the list selection is cleared and the draft stays. An id that no favorite
    // has loads nothing.
    if (!id)
        return;
    for (const ConnectionConfig& favorite : app_.favorites())
        if (favorite.id == *id)
            return loadFavorite(favorite);
}

void ConnectionScreen::activateFavorite(const QUuid& id) {
    const auto& favorites = app_.favorites();
    const auto it = std::find_if(favorites.begin(), favorites.end(),
                                 [&](const ConnectionConfig& f) { return f.id == id; });
    if (it == favorites.end())
        return;
    // Copied before selecting or connecting can change the favorites list that the iterator points
    // into.
    const ConnectionConfig favorite = *it;
    // Clearing the remembered id first defeats selectFavorite's same-id check. Activating the
    // favorite that is already selected therefore still reloads it from the store and the keyring.
    selectedFavoriteID_.reset();
    selectFavorite(id);
    // These are the same conditions that enable the Connect button.
    if (!isConnecting_ && !favorite.host.isEmpty() && !favorite.username.isEmpty())
        connectToServer();
}

void ConnectionScreen::newConnection() {
    // draft_ is assigned directly, bypassing setDraft, so showDraft is called explicitly at the
    // end.
    draft_ = newProfile();
    password_.clear();
    sshSecret_.clear(); // never carried over to another profile
    selectFavorite(std::nullopt);
    showDraft();
}

void ConnectionScreen::deleteFavorites(const QList<QUuid>& ids) {
    for (const QUuid& id : ids) {
        const auto& favorites = app_.favorites();
        const auto it = std::find_if(favorites.begin(), favorites.end(),
                                     [&](const ConnectionConfig& f) { return f.id == id; });
        if (it != favorites.end())
            app_.deleteFavorite(ConnectionConfig(*it));
    }
    // Forgets the selection only when its profile is gone; favoritesChanged has already rebuilt
    // the list by then.
    if (selectedFavoriteID_ &&
        std::none_of(app_.favorites().begin(), app_.favorites().end(),
                     [&](const auto& f) { return f.id == *selectedFavoriteID_; }))
        selectedFavoriteID_.reset();
}

void ConnectionScreen::storeSSHSecret(const ConnectionConfig& profile) {
    // Nothing is stored without SSH or with an empty secret, so an existing keyring entry stays as
    // it is in that case.
    if (!profile.ssh.enabled || sshSecret_.isEmpty())
        return;
    const auto role = profile.ssh.authMethod == SSHAuthMethod::privateKey
                          ? KeychainStore::Role::sshKeyPassphrase
                          : KeychainStore::Role::sshPassword;
    // A keyring failure is shown, but it does not stop the connect or save that called this.
    if (auto error = app_.keychain().save(sshSecret_, profile.id, role))
        keychainError_ = error->userDescription();
}

void ConnectionScreen::setConnecting(bool connecting) {
    isConnecting_ = connecting;
    refreshState();
}

void ConnectionScreen::connectToServer() {
    if (isConnecting_)
        return;
    connectError_.reset();
    keychainError_.reset();
    setConnecting(true);
    // Works on a copy, so the saved favorite carries the UTC time of this attempt as lastUsed
    // without changing the draft being edited.
    ConnectionConfig config = draft_;
    config.lastUsed = QDateTime::currentDateTimeUtc();
    // Only a selected favorite or a named draft is saved on connect; an unnamed new connection is
    // used once and not stored.
    if (selectedFavoriteID_ || !config.name.isEmpty()) {
        // When saving is off, no password is passed, which makes saveFavorite remove any stored
        // one.
        if (auto error = app_.saveFavorite(
                config, draft_.savePassword ? std::optional<QString>(password_) : std::nullopt))
            keychainError_ = error->userDescription();
    }
    storeSSHSecret(config);
    refreshState();
    // Without a connect action, the attempt fails at once with a generic message.
    if (!actions_.connect) {
        connectError_ = tr("Connection failed.");
        setConnecting(false);
        return;
    }
    // The callback may arrive after the screen is destroyed. The guarded pointer turns null then,
    // and the result is dropped.
    QPointer<ConnectionScreen> self(this);
    // The password goes to the connection even when saving is off; an empty one is sent as none.
    actions_.connect(config, password_.isEmpty() ? std::nullopt : std::optional<QString>(password_),
                     [self](std::optional<QString> error) {
                         if (!self)
                             return; // the workspace replaced the screen
                         self->connectError_ = error;
                         self->setConnecting(false);
                     });
}

void ConnectionScreen::testConnection() {
    if (isConnecting_)
        return;
    testResult_.reset();
    setConnecting(true);
    // Without a test action, the busy state is lifted again and no outcome is shown.
    if (!actions_.test) {
        setConnecting(false);
        return;
    }
    QPointer<ConnectionScreen> self(this);
    // Tests the unsaved draft with the current secrets; nothing is written to the store or the
    // keyring.
    actions_.test(draft_, password_.isEmpty() ? std::nullopt : std::optional<QString>(password_),
                  sshSecret_.isEmpty() ? std::nullopt : std::optional<QString>(sshSecret_),
                  [self](std::optional<QString> outcome) {
                      if (!self)
                          return;
                      self->testResult_ = outcome;
                      self->setConnecting(false);
                  });
}

void ConnectionScreen::saveFavorite() {
    keychainError_.reset();
    // Unlike connect, saving always stores the profile, named or not, and passes the typed
    // password even when it is empty.
    if (auto error = app_.saveFavorite(draft_, password_))
        keychainError_ = error->userDescription();
    storeSSHSecret(draft_);
    // The model has already rebuilt the list. Selecting the id marks it and, if it was not
    // selected before, reloads the draft from the saved copy and the keyring.
    selectFavorite(draft_.id);
    refreshState();
}

} // namespace vorn
