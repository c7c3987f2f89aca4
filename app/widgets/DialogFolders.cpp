/*
 * Keeps the folder of the last chosen file under one QSettings key and derives both the start
 * folder and proposed save paths from it.
 */
#include "app/widgets/DialogFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace vorn::DialogFolders {

namespace {

const QString lastFolderKey = QStringLiteral("lastDialogFolder");

} // namespace

QString startFolder() {
    const QString last = QSettings().value(lastFolderKey).toString();
    // A remembered folder that no longer exists as a directory falls back to home.
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    return QDir::homePath();
}

void remember(const QString& chosenFile) {
    if (chosenFile.isEmpty())
        return;
    // Stores the parent folder, not the file: choosing /data/out.csv stores /data.
    QSettings().setValue(lastFolderKey, QFileInfo(chosenFile).absolutePath());
}

QString proposedPath(const QString& proposedName) {
    if (proposedName.isEmpty())
        return startFolder();
    // An absolute name is returned unchanged and ignores the remembered folder.
    if (QFileInfo(proposedName).isAbsolute())
        return proposedName;
    return QDir(startFolder()).filePath(proposedName);
}

} // namespace vorn::DialogFolders
