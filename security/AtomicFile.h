#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <memory>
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
[[nodiscard]] std::optional<FileWriteError>
write(const QString& path, const QByteArray& bytes,
      std::optional<QFileDevice::Permissions> permissions = std::nullopt);

} // namespace AtomicFile

// Writes a file piece by piece into a temporary file beside its target and replaces the target
// only on commit(), with the same guarantees as AtomicFile::write. Destroyed without a
// successful commit (a failed or cancelled export), it removes the temporary file and the target
// keeps its old content.
class AtomicFileWriter {
public:
    // With permissions the file gets exactly these; without, those of the file it replaces (or
    // the umask's for a new one).
    explicit AtomicFileWriter(QString path,
                              std::optional<QFileDevice::Permissions> permissions = std::nullopt);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Creates the temporary file.
    [[nodiscard]] std::optional<FileWriteError> open();
    // Appends the bytes; false once any step has failed (error() tells why).
    bool write(const QByteArray& bytes);
    // Forces the content to the disk and renames it over the target.
    [[nodiscard]] std::optional<FileWriteError> commit();
    const std::optional<FileWriteError>& error() const { return error_; }

private:
    struct Temporary;
    QString path_;
    std::optional<QFileDevice::Permissions> permissions_;
    std::unique_ptr<Temporary> temporary_;
    std::optional<FileWriteError> error_;
};

} // namespace vorn
