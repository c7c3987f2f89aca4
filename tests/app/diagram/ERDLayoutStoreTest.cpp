/*
 * Checks that ERDLayoutStore::update leaves the stored settings bytes exactly as they were
 * whenever a save fails. The test points QSettings at an INI file in a temporary folder, saves one
 * layout named "kept" through update, and records the raw bytes under store.key(). Three failing
 * updates then follow. The first runs while another QLockFile holds the layouts lock beside the
 * settings file, the second carries a NaN zoom, and the third has an edit callback that empties
 * the list and then returns a refusal. After each one, the stored bytes must match the recorded
 * ones.
 */
#include "app/diagram/ERDLayoutStore.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

using namespace vorn;

namespace {

// Builds a one-table snapshot: public.t at (0, 0), 160 × 50, not pinned, with the given zoom and a
// default pan. The zoom is the field the NaN case uses to make encoding fail.
ERDLayoutSnapshot snapshot(const QString& name, double zoom = 1) {
    return ERDLayoutSnapshot(name,
                             {{ERDTableKey(QStringLiteral("public"), QStringLiteral("t")),
                               ERDRect(0, 0, 160, 50), false}},
                             zoom, ERDPoint{});
}

} // namespace

// Every failure leaves the stored list exactly as it was.
TEST(ERDLayoutStore, FailuresLeaveTheStoredListAsItWas) {
    QTemporaryDir root;
    // Settings go to an INI file under the temporary folder and are then cleared, so the store
    // starts empty.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root.path());
    QSettings().clear();
    const ERDLayoutStore store(QUuid::createUuid());
    // update returns std::nullopt on success. Its callback edits the loaded list in place and
    // returns an Edit, here a default one.
    ASSERT_EQ(store.update(QStringLiteral("kept"),
                           [](ERDSavedLayouts& layouts) {
                               layouts.snapshots.append(snapshot(QStringLiteral("kept")));
                               return ERDLayoutStore::Edit{};
                           }),
              std::nullopt);
    const QByteArray stored = QSettings().value(store.key()).toByteArray();
    ASSERT_FALSE(stored.isEmpty());
    // Makes a fresh callback for each zoom, so every failing update appends the same "new"
    // snapshot and only the zoom differs.
    const auto addNew = [](double zoom) {
        return [zoom](ERDSavedLayouts& layouts) {
            layouts.snapshots.append(snapshot(QStringLiteral("new"), zoom));
            return ERDLayoutStore::Edit{};
        };
    };

    // Another window holds the lock for longer than a save waits.
    {
        // The lock sits at the settings file's folder plus diagram-layouts.lock. tryLock(0) takes
        // it without waiting, so the save below finds it held and gives up with notSaved.
        QLockFile other(QFileInfo(QSettings().fileName()).absolutePath() +
                        QStringLiteral("/diagram-layouts.lock"));
        ASSERT_TRUE(other.tryLock(0));
        const auto failure = store.update(QStringLiteral("new"), addNew(1));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind, ERDLayoutError::Kind::notSaved);
        EXPECT_EQ(failure->userDescription(),
                  QStringLiteral("The layout “new” could not be saved: another Vorn window is "
                                 "still saving layouts; try again."));
    }
    // other has left its scope, so the lock is free again before the bytes are compared.
    EXPECT_EQ(QSettings().value(store.key()).toByteArray(), stored);

    // A number JSON cannot carry.
    const auto unencodable =
        store.update(QStringLiteral("new"), addNew(std::numeric_limits<double>::quiet_NaN()));
    // The NaN zoom makes the list impossible to write as JSON. The failure is reported as
    // notEncodable, not as a lock or save failure.
    ASSERT_TRUE(unencodable);
    EXPECT_EQ(unencodable->kind, ERDLayoutError::Kind::notEncodable);
    EXPECT_EQ(QSettings().value(store.key()).toByteArray(), stored);

    // The change refuses, after changing the list it was given.
    const ERDLayoutError refusal{ERDLayoutError::Kind::nameTaken, QStringLiteral("new"), {}};
    // The callback clears the list it was given and returns the refusal in its Edit. update must
    // hand back exactly that error and drop the cleared list instead of writing it.
    EXPECT_EQ(store.update(QStringLiteral("new"),
                           [&](ERDSavedLayouts& layouts) {
                               layouts.snapshots.clear();
                               return ERDLayoutStore::Edit{true, refusal};
                           }),
              refusal);
    EXPECT_EQ(QSettings().value(store.key()).toByteArray(), stored);
    // names() reads the store again, so this confirms through the store itself that only "kept"
    // remains.
    EXPECT_EQ(store.names(), QStringList{"kept"});
}
