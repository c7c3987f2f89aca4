#pragma once

#include "core/ConnectionConfig.h"
#include "core/TaskOwner.h"
#include "security/KeychainStore.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QStackedLayout;

namespace vorn {

class AppModel;

// What the connection screen needs to reach a server. The workspace provides the real
// implementation; the screen only knows these two steps.
struct ConnectionActions {
    // Connects a new workspace for the profile; on success it becomes the active workspace and
    // the callback gets none, otherwise the failure text ("Connection failed." when unknown).
    std::function<void(const ConnectionConfig&, std::optional<QString> password,
                       std::function<void(std::optional<QString> error)> done)>
        connect;
    // Opens and closes a throw-away session; the task ends with "OK — <version>", "Failed: ..."
    // or none when the session connected without reporting a version.
    std::function<QCoro::Task<std::optional<QString>>(
        const ConnectionConfig&, std::optional<QString> password, std::optional<QString> sshSecret)>
        test;
};

// The favorites list and the profile form: pick, edit, test, save and connect.
class ConnectionScreen : public QWidget {
    Q_OBJECT
public:
    ConnectionScreen(AppModel& app, ConnectionActions actions, QWidget* parent = nullptr);
    ~ConnectionScreen() override;

    static ConnectionConfig newProfile();

    const ConnectionConfig& draft() const { return draft_; }
    const QString& password() const { return password_; }
    // The two SSH secrets, each from its own field: the key's passphrase decrypts the private
    // key here and never leaves this computer; the SSH password is what the server checks.
    const QString& keyPassphrase() const { return keyPassphrase_; }
    const QString& sshPassword() const { return sshLoginPassword_; }
    // The secret the profile's authentication method uses; empty when none was typed.
    const QString& sshSecretInUse() const;
    std::optional<QUuid> selectedFavoriteID() const { return selectedFavoriteID_; }
    bool isConnecting() const { return isConnecting_; }
    const std::optional<QString>& testResult() const { return testResult_; }
    const std::optional<QString>& connectError() const { return connectError_; }
    // What went wrong with the form itself, shown next to the buttons: a save the file or the
    // system keyring refused, or a connection URL in Host that could not be read.
    const std::optional<QString>& formError() const { return formError_; }

    void newConnection();
    void selectFavorite(std::optional<QUuid> id);
    void activateFavorite(const QUuid& id); // double-click: load, then connect when possible
    void deleteFavorites(const QList<QUuid>& ids);
    void connectToServer();
    void testConnection();
    void saveFavorite();

protected:
    // Return in any field of the form connects: Connect is the screen's default button.
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildSidebar();
    QWidget* buildForm();
    QWidget* buildButtonBar();
    void loadFavorite(const ConnectionConfig& favorite);
    void setDraft(const ConnectionConfig& draft);
    void hostEdited(const QString& text);
    // Applies a connection URL left in the Host field, or puts the host back when it cannot be
    // read; the URL text itself never becomes the host.
    void commitHostField();
    // After a refused URL the action that ended the edit (Return, a click) does not go on.
    bool refusedURLStopsAction();
    void showDraft();
    void refreshFavorites();
    void refreshState();
    // Gives the message area the lines its messages need at its width.
    void fitMessages();
    void setConnecting(bool connecting);
    // The SSH secrets typed for the profile go to the keyring, each under its own role; the
    // text of a refusal.
    QCoro::Task<std::optional<QString>> storeSSHSecrets(ConnectionConfig profile);
    QCoro::Task<void> loadSavedPassword(QUuid id);
    // The keyring's answer for the profile `id` fills the password field, unless another
    // profile is in the form by now or the user typed meanwhile.
    void savedPasswordRead(const QUuid& id, const KeychainStore::ReadResult& read);
    // The password field for a save: none while the stored password has not been read, so the
    // save leaves the keyring as it is.
    std::optional<QString> knownPassword() const;
    // The password a connect or test of the profile `id` uses: the field's, or, while the stored
    // one is still being read, the keyring's answer (unless the user typed meanwhile). None: it
    // could not be read.
    QCoro::Task<std::optional<QString>> passwordForAction(QUuid id);
    QCoro::Task<void> deleteFavoritesTask(QList<QUuid> ids);
    QCoro::Task<void> connectTask();
    QCoro::Task<void> testTask();
    QCoro::Task<void> saveFavoriteTask();

    AppModel& app_;
    ConnectionActions actions_;

    ConnectionConfig draft_ = newProfile();
    QString password_;
    // Whether password_ is the user's text or what the keyring holds; false while the stored
    // password of the favorite in the form has not been read (the read is under way or failed).
    bool passwordKnown_ = true;
    QString keyPassphrase_;
    QString sshLoginPassword_;
    std::optional<QUuid> selectedFavoriteID_;
    bool isConnecting_ = false;
    std::optional<QString> testResult_;
    std::optional<QString> connectError_;
    std::optional<QString> formError_;
    QString hostText_; // the Host field's text after the last edit, to tell a paste from a key
    QString hostBeforeEdit_; // the host the current edit of the field started from
    bool urlRefused_ = false;
    TaskOwner tasks_;

    QListWidget* favoritesList_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* host_ = nullptr;
    QSpinBox* port_ = nullptr;
    QLineEdit* database_ = nullptr;
    QLineEdit* username_ = nullptr;
    QLineEdit* passwordField_ = nullptr;
    QCheckBox* savePassword_ = nullptr;
    QComboBox* sslMode_ = nullptr;
    QLineEdit* rootCertificate_ = nullptr;
    QLineEdit* clientCertificate_ = nullptr;
    QLineEdit* clientKey_ = nullptr;
    QCheckBox* sshEnabled_ = nullptr;
    QLineEdit* sshHost_ = nullptr;
    QSpinBox* sshPort_ = nullptr;
    QLineEdit* sshUser_ = nullptr;
    QComboBox* sshAuth_ = nullptr;
    QLineEdit* sshKeyPath_ = nullptr;
    QLineEdit* sshPassphrase_ = nullptr;
    QLineEdit* sshPassword_ = nullptr;
    QLineEdit* applicationName_ = nullptr;
    QSpinBox* connectTimeout_ = nullptr;
    QFormLayout* tlsForm_ = nullptr;
    QFormLayout* sshForm_ = nullptr;
    QWidget* messages_ = nullptr;
    QLabel* testOutcome_ = nullptr;
    QLabel* connectErrorLabel_ = nullptr;
    QLabel* formErrorLabel_ = nullptr;
    QPushButton* testButton_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QPushButton* connectButton_ = nullptr;
    QWidget* overlay_ = nullptr;
};

} // namespace vorn
