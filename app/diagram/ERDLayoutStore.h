#pragma once

#include "data/diagram/ERDLayoutSnapshot.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>

namespace vorn {

// Why a named layout was not written.
struct ERDLayoutError {
    enum class Kind {
        nameTaken,       // another saved layout already has the new name
        storeUnreadable, // the stored list could not be read; it is kept, never overwritten
        notEncodable,    // the layout holds a number JSON cannot carry
        notSaved,        // the settings file could not be written, or stayed locked
    };
    Kind kind = Kind::nameTaken;
    QString name;   // the layout concerned
    QString detail; // what the store or the encoder said

    QString userDescription() const;
    bool operator==(const ERDLayoutError&) const = default;
};

// The named layouts of one connection, kept in the application settings as one value under
// "erd.layouts." and the connection's upper-case id. Every change reads the list as it is on
// disk, applies the change and writes it back under a lock file beside the settings, so two
// windows (or processes) saving at once both keep their layouts.
class ERDLayoutStore {
public:
    // Long enough for another window's save of many layouts on a slow disk; a lock left by a
    // process that died is taken over at once (QLockFile checks its process id).
    static constexpr int lockWaitMs = 5000;

    explicit ERDLayoutStore(const QUuid& connectionID);

    static QString key(const QUuid& connectionID);
    const QString& key() const { return key_; }

    // The list as last written; empty when nothing was saved.
    ERDSavedLayouts read() const;
    // The names of the readable layouts, in code point order.
    QStringList names() const;

    // One change of the stored list: whether to write it, or the error that stops it.
    struct Edit {
        bool write = true;
        std::optional<ERDLayoutError> error;
    };
    // Reads, changes and writes the list with other processes kept out meanwhile; an error
    // names `name`. A list that could not be read is never written over.
    [[nodiscard]] std::optional<ERDLayoutError>
    update(const QString& name, const std::function<Edit(ERDSavedLayouts&)>& change) const;

private:
    QString key_;
};

} // namespace vorn
