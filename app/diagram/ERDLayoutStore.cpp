/*
 * Keeps the named diagram layouts of one connection as a single encoded settings value, and turns
 * each way a save can fail into a message for the user. Reading decodes the stored value without
 * taking any lock. A change goes through update, which takes a lock file in the settings folder,
 * reloads what other processes wrote, hands the decoded list to the caller's edit, and writes it
 * back only when the edit asks for that. Nothing is written when the edit reports an error or the
 * stored list could not be decoded.
 */
#include "app/diagram/ERDLayoutStore.h"

#include "data/diagram/ERDText.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>

#include <algorithm>

namespace vorn {

QString ERDLayoutError::userDescription() const {
    switch (kind) {
    case Kind::nameTaken:
        return QStringLiteral("A layout named “%1” already exists.").arg(name);
    case Kind::storeUnreadable:
        return QStringLiteral("The saved layouts of this connection could not be read. They "
                              "are kept as they are, and “%1” was not written.")
            .arg(name);
    case Kind::notEncodable:
    case Kind::notSaved:
        return QStringLiteral("The layout “%1” could not be saved: %2").arg(name, detail);
    }
    // A kind outside the enumerators gets past the switch and shows only the bare detail.
    return detail;
}

ERDLayoutStore::ERDLayoutStore(const QUuid& connectionID) : key_(key(connectionID)) {}

QString ERDLayoutStore::key(const QUuid& connectionID) {
    // The id loses its braces and is upper-cased, so the same connection always maps to the same
    // key.
    return QStringLiteral("erd.layouts.") + connectionID.toString(QUuid::WithoutBraces).toUpper();
}

ERDSavedLayouts ERDLayoutStore::read() const {
    return ERDSavedLayouts::decode(QSettings().value(key_).toByteArray());
}

QStringList ERDLayoutStore::names() const {
    QStringList names;
    for (const ERDLayoutSnapshot& snapshot : read().snapshots)
        names.append(snapshot.name);
    // Names are ordered by ERDText's code point comparison, not by locale collation.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return ERDText::compareCodePoints(a, b) < 0;
    });
    return names;
}

std::optional<ERDLayoutError>
ERDLayoutStore::update(const QString& name,
                       const std::function<Edit(ERDSavedLayouts&)>& change) const {
    const auto failed = [&](QString detail) {
        return ERDLayoutError{ERDLayoutError::Kind::notSaved, name, std::move(detail)};
    };
    // Every layout of a connection is one settings value: two windows that read, change and
    // write it at once would each drop the other's change. The lock keeps them in turn.
    QSettings settings;
    // The settings folder exists only once something was written there; the lock lives in it.
    const QString folder = QFileInfo(settings.fileName()).absolutePath();
    QDir().mkpath(folder);
    QLockFile lock(folder + QStringLiteral("/diagram-layouts.lock"));
    // tryLock waits up to lockWaitMs. LockFailedError means another holder kept the lock that
    // long; any other error means the lock file itself could not be created.
    if (!lock.tryLock(lockWaitMs))
        return failed(
            lock.error() == QLockFile::LockFailedError
                ? QStringLiteral("another Vorn window is still saving layouts; try again.")
                : QStringLiteral("the settings folder cannot be written."));
    settings.sync(); // what other processes wrote since this one last read
    ERDSavedLayouts layouts = ERDSavedLayouts::decode(settings.value(key_).toByteArray());
    const Edit edit = change(layouts);
    // An edit that declines to write and has no error returns nullopt, which callers see as
    // success.
    if (edit.error || !edit.write)
        return edit.error;
    // This is checked only after the edit runs, so the edit's own error, such as a taken name, is
    // reported first.
    if (layouts.storageUnreadable)
        return ERDLayoutError{ERDLayoutError::Kind::storeUnreadable, name, {}};
    auto data = layouts.encode();
    if (!data)
        return ERDLayoutError{ERDLayoutError::Kind::notEncodable, name,
                              data.error().userDescription()};
    settings.setValue(key_, data.value());
    settings.sync();
    // The status is read after the second sync, so it reflects the write to disk and not just the
    // in-memory change.
    if (settings.status() != QSettings::NoError)
        return failed(QStringLiteral("the settings file could not be written."));
    return std::nullopt;
}

} // namespace vorn
