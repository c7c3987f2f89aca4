#pragma once

#include "core/TaskOwner.h"
#include "security/KeychainStore.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>
#include <qcoro/qcorotask.h>

namespace vorn {

// An API key that belongs to whom it was typed for, its scope (a service, or a server's scheme,
// host and port), and is sent only there. Each scope keeps its own keyring item under one role, at
// an id derived from a shared id and the scope's text. The key as typed lives here; store()
// writes it when editing ends, so a half-typed key never lands in the keyring. When the scope
// changes the key stays with its own scope (a key typed and not yet stored is stored for it
// first) and the new scope's stored key is read in the background; a key typed before that read
// answers wins.
//
// Earlier versions kept keys elsewhere: one key for every scope in the shared item itself, and
// later one key per scope under a coarser scope text (a former scope). A scope without a key of
// its own takes over its former scope's key (when its owner names one, see begin() and follow()),
// and the scope in use at start (the one the shared key was used with) the shared key: the key
// is copied to the scope's own item, then removed where it was. A shared key without a scope at
// start stays where it is and goes nowhere. A key the user stores for the scope meanwhile is
// never overwritten by such a copy.
class ScopedKey : public QObject {
    Q_OBJECT
public:
    ScopedKey(KeychainStore keychain, QUuid sharedID, KeychainStore::Role role,
              QObject* parent = nullptr);
    ~ScopedKey() override;

    // The keyring id of a scope's key.
    static QUuid itemID(const QUuid& sharedID, const QString& scope);

    // The scope at start; none: no key at all. `former`: the scope text under which earlier
    // versions kept this scope's key, when the scope may take that key over.
    void begin(std::optional<QString> scope, std::optional<QString> former = std::nullopt);
    // The scope after a change of the settings; nothing happens when it stays the same.
    void follow(std::optional<QString> scope, std::optional<QString> former = std::nullopt);
    const std::optional<QString>& scope() const { return scope_; }

    // The key as typed; typing changes only this. Without a scope nothing can be typed.
    const QString& text() const { return text_; }
    void setText(const QString& text);
    // Saves the trimmed key for the current scope, or removes the scope's stored key when the
    // trimmed key is empty, in the background. A refusal shows in keychainError(); the typed key
    // still serves this run.
    void store();
    // The key with blanks trimmed; none when nothing is left. The only form ever sent.
    std::optional<QString> value() const;
    // Whether the current scope's stored key has been read (true without a scope).
    bool isLoaded() const { return loaded_; }
    // What the keyring refused last (reading or writing the key); none after it answered.
    const std::optional<QString>& keychainError() const { return keychainError_; }

signals:
    // The key changed: typed, read from the keyring, or gone with its scope.
    void textChanged();
    // The current scope's stored key has been read (after textChanged(), when it changed).
    void loaded();
    void keychainErrorChanged();

private:
    void enter(std::optional<QString> scope, std::optional<QString> former, bool adoptShared);
    QCoro::Task<void> load(quint64 generation, QString scope, std::optional<QString> former,
                           bool adoptShared);
    QCoro::Task<void> write(QString scope, std::optional<QString> key);
    void setKeychainError(std::optional<QString> error);

    KeychainStore keychain_;
    QUuid sharedID_;
    KeychainStore::Role role_;
    std::optional<QString> scope_;
    bool begun_ = false;
    QString text_;
    bool loaded_ = false;
    bool typed_ = false;     // since the scope's read started
    bool unsaved_ = false;   // typed after the last store()
    quint64 generation_ = 0; // counts scope changes: an older scope's read changes nothing
    QSet<QString> written_;  // scopes whose key the user has stored (or removed) in this run
    std::optional<QString> keychainError_;
    TaskOwner tasks_;
};

} // namespace vorn
