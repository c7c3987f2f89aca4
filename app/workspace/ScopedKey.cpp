#include "app/workspace/ScopedKey.h"

#include "data/text/Blanks.h"

#include <QPointer>

namespace vorn {

ScopedKey::ScopedKey(KeychainStore keychain, QUuid sharedID, KeychainStore::Role role,
                     QObject* parent)
    : QObject(parent), keychain_(std::move(keychain)), sharedID_(sharedID), role_(role) {}

ScopedKey::~ScopedKey() = default;

QUuid ScopedKey::itemID(const QUuid& sharedID, const QString& scope) {
    return QUuid::createUuidV5(sharedID, scope);
}

void ScopedKey::begin(std::optional<QString> scope, std::optional<QString> former) {
    begun_ = true;
    enter(std::move(scope), std::move(former), true);
}

void ScopedKey::follow(std::optional<QString> scope, std::optional<QString> former) {
    if (!begun_) {
        begin(std::move(scope), std::move(former));
        return;
    }
    if (scope == scope_)
        return;
    enter(std::move(scope), std::move(former), false);
}

void ScopedKey::enter(std::optional<QString> scope, std::optional<QString> former,
                      bool adoptShared) {
    if (scope_ && unsaved_)
        tasks_.start(write(*scope_, value()));
    scope_ = std::move(scope);
    const bool hadText = !text_.isEmpty();
    text_.clear();
    typed_ = false;
    unsaved_ = false;
    loaded_ = !scope_;
    ++generation_;
    if (hadText)
        emit textChanged();
    if (scope_)
        tasks_.start(load(generation_, *scope_, std::move(former), adoptShared));
    else
        emit loaded(); // nothing to read: whoever waits for the key goes on without one
}

// A failed read leaves the stored key alone; the field simply starts empty.
QCoro::Task<void> ScopedKey::load(quint64 generation, QString scope, std::optional<QString> former,
                                  bool adoptShared) {
    QPointer<ScopedKey> self(this);
    const QUuid item = itemID(sharedID_, scope);
    KeychainStore::ReadResult read = co_await keychain_.read(item, role_);
    if (!self)
        co_return;
    // Where earlier versions kept this scope's key, the closer place first.
    QList<QUuid> earlier;
    if (former)
        earlier.append(itemID(sharedID_, *former));
    if (adoptShared)
        earlier.append(sharedID_);
    for (const QUuid& place : earlier) {
        if (read.secret || read.error)
            break;
        read = co_await keychain_.read(place, role_);
        if (!self)
            co_return;
        if (!read.secret)
            continue;
        // A key the user stored (or removed) meanwhile is newer than the earlier version's: it is
        // not overwritten.
        const bool superseded = written_.contains(scope);
        std::optional<KeychainStore::KeychainError> saved;
        if (!superseded) {
            saved = co_await keychain_.save(*read.secret, item, role_);
            if (!self)
                co_return;
        }
        // Removed only once its copy is safe, or once the user's own key took its place.
        if (!saved) {
            const std::optional<KeychainStore::KeychainError> removed =
                co_await keychain_.remove(place, role_);
            if (!self)
                co_return;
            Q_UNUSED(removed); // a second copy left there is sent nowhere
        }
        if (superseded) {
            // The keyring answers in turn: this read comes after the user's write.
            read = co_await keychain_.read(item, role_);
            if (!self)
                co_return;
        }
    }
    if (generation != generation_)
        co_return;
    loaded_ = true;
    if (read.error)
        setKeychainError(read.error->userDescription());
    if (!typed_ && read.secret && *read.secret != text_) {
        text_ = *read.secret;
        emit textChanged();
    }
    emit loaded();
}

void ScopedKey::setText(const QString& text) {
    if (!scope_)
        return;
    typed_ = true;
    if (text == text_)
        return;
    text_ = text;
    unsaved_ = true;
    emit textChanged();
}

void ScopedKey::store() {
    if (!scope_)
        return;
    unsaved_ = false;
    tasks_.start(write(*scope_, value()));
}

QCoro::Task<void> ScopedKey::write(QString scope, std::optional<QString> key) {
    QPointer<ScopedKey> self(this);
    written_.insert(scope);
    const QUuid item = itemID(sharedID_, scope);
    std::optional<KeychainStore::KeychainError> error;
    if (key)
        error = co_await keychain_.save(*key, item, role_);
    else
        error = co_await keychain_.remove(item, role_);
    if (!self)
        co_return;
    setKeychainError(error ? std::optional<QString>(error->userDescription()) : std::nullopt);
}

std::optional<QString> ScopedKey::value() const {
    QString key = trimBlanks(text_);
    if (key.isEmpty())
        return std::nullopt;
    return key;
}

void ScopedKey::setKeychainError(std::optional<QString> error) {
    if (error == keychainError_)
        return;
    keychainError_ = std::move(error);
    emit keychainErrorChanged();
}

} // namespace vorn
