#pragma once

#include <QString>

namespace vorn::DialogFolders {

// The folder an open or save panel starts in: the folder of the last file chosen in one, else
// the user's home folder (never the program's working folder).
QString startFolder();
// Remembers the folder of a file the user chose, for the next panel.
void remember(const QString& chosenFile);
// A proposed file name placed in the start folder; a name that already names a folder keeps it.
QString proposedPath(const QString& proposedName);

} // namespace vorn::DialogFolders
