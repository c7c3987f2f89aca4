#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <optional>

namespace vorn {

// Why a file could not be written; the file on disk is then as it was before.
struct FileWriteError {
    QString path;
    QString reason; // the system's description, e.g. "No space left on device"

    // "Could not save <file name>: <reason>"
    QString userDescription() const;
    bool operator==(const FileWriteError&) const = default;
};

// Replaces a file in one step, so a reader sees the old content or the whole new one, never a
// part. Every file Vorn writes goes through here.
namespace AtomicFile {

// Writes `bytes` to a temporary file beside `path`, checking every write, forces it to the disk,
// then renames it over `path` (a symbolic link is followed and its target replaced). On any
// failure the temporary file is removed, `path` keeps its old content and the error is returned.
// The new file gets `permissions` when given, else those of the file it replaces, else the
// usual ones for a new file (0666 less the umask).
std::optional<FileWriteError>
write(const QString& path, const QByteArray& bytes,
      std::optional<QFileDevice::Permissions> permissions = std::nullopt);

} // namespace AtomicFile
} // namespace vorn
