#include "security/AtomicFile.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn {

QString FileWriteError::userDescription() const {
    return QStringLiteral("Could not save ") + QFileInfo(path).fileName() + QStringLiteral(": ") +
           reason;
}

namespace AtomicFile {

namespace {

mode_t toMode(QFileDevice::Permissions permissions) {
    mode_t mode = 0;
    const std::pair<QFileDevice::Permission, mode_t> bits[] = {
        {QFileDevice::ReadOwner, S_IRUSR},  {QFileDevice::WriteOwner, S_IWUSR},
        {QFileDevice::ExeOwner, S_IXUSR},   {QFileDevice::ReadGroup, S_IRGRP},
        {QFileDevice::WriteGroup, S_IWGRP}, {QFileDevice::ExeGroup, S_IXGRP},
        {QFileDevice::ReadOther, S_IROTH},  {QFileDevice::WriteOther, S_IWOTH},
        {QFileDevice::ExeOther, S_IXOTH}};
    for (const auto& [permission, bit] : bits)
        if (permissions.testFlag(permission))
            mode |= bit;
    return mode;
}

// The file a save replaces: the target of a symbolic link (even one that points nowhere yet),
// so that saving through a link keeps the link. None for a loop of links (or a chain as long
// as the system refuses to follow): a rename would replace the last link with a file.
std::optional<QString> finalTarget(const QString& path) {
    QString current = path;
    for (int hops = 0; hops <= 40; ++hops) { // the kernel follows at most 40
        const QFileInfo info(current);
        if (!info.isSymLink())
            return current;
        current = info.symLinkTarget();
    }
    return std::nullopt;
}

// Closes the descriptor and removes the temporary file unless released. Where the file system
// allows, the file has no name until it is linked in just before the rename, so a process killed
// while writing leaves nothing behind.
class TemporaryFile {
public:
    ~TemporaryFile() {
        if (fd_ >= 0)
            ::close(fd_);
        if (!name_.isEmpty())
            ::unlink(name_.constData());
    }
    int open(const QString& folder, const QString& fileName, mode_t mode) {
        folder_ = folder;
        fileName_ = fileName;
        fd_ = ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (fd_ >= 0)
            return fd_;
        for (int attempt = 0; attempt < 16; ++attempt) {
            const QByteArray encoded = candidateName();
            fd_ = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (fd_ >= 0) {
                name_ = encoded;
                return fd_;
            }
            if (errno != EEXIST)
                return -1;
        }
        return -1;
    }
    // Gives a file without a name one beside the target; false with errno set on failure.
    bool link() {
        if (!name_.isEmpty())
            return true;
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd_);
        for (int attempt = 0; attempt < 16; ++attempt) {
            const QByteArray encoded = candidateName();
            if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, encoded.constData(),
                         AT_SYMLINK_FOLLOW) == 0) {
                name_ = encoded;
                return true;
            }
            if (errno != EEXIST)
                return false;
        }
        return false;
    }
    // Closes now, so that a failing close (a late write error) is seen.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }
    const QByteArray& name() const { return name_; }
    void release() { name_.clear(); }

private:
    QByteArray candidateName() const {
        return QFile::encodeName(folder_ + QStringLiteral("/.") + fileName_ +
                                 QStringLiteral(".tmp-") +
                                 QString::number(QRandomGenerator::global()->generate64(), 36));
    }

    int fd_ = -1;
    QByteArray name_;
    QString folder_;
    QString fileName_;
};

bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += n;
    }
    return true;
}

} // namespace

std::optional<FileWriteError> write(const QString& path, const QByteArray& bytes,
                                    std::optional<QFileDevice::Permissions> permissions) {
    AtomicFileWriter writer(path, permissions);
    if (auto error = writer.open())
        return error;
    if (!writer.write(bytes))
        return writer.error();
    return writer.commit();
}

} // namespace AtomicFile

struct AtomicFileWriter::Temporary {
    AtomicFile::TemporaryFile file;
    int fd = -1;
    QByteArray targetName;
    QString folder;
    mode_t mode = 0666;
    bool exactMode = false;
};

AtomicFileWriter::AtomicFileWriter(QString path,
                                   std::optional<QFileDevice::Permissions> permissions)
    : path_(std::move(path)), permissions_(permissions) {}

AtomicFileWriter::~AtomicFileWriter() = default;

std::optional<FileWriteError> AtomicFileWriter::open() {
    auto temporary = std::make_unique<Temporary>();
    const std::optional<QString> target = AtomicFile::finalTarget(path_);
    if (!target) {
        error_ = FileWriteError{path_, qt_error_string(ELOOP)};
        return error_;
    }
    const QFileInfo info(*target);
    temporary->folder = info.absolutePath();
    temporary->targetName = QFile::encodeName(info.absoluteFilePath());
    struct stat existing {};
    const bool exists = ::stat(temporary->targetName.constData(), &existing) == 0;
    // A device, FIFO, socket or folder in the target's place would be replaced by a plain file.
    if (exists && !S_ISREG(existing.st_mode)) {
        error_ = FileWriteError{path_, QStringLiteral("it is not a regular file")};
        return error_;
    }
    if (permissions_) {
        temporary->mode = AtomicFile::toMode(*permissions_);
        temporary->exactMode = true;
    } else if (exists) {
        temporary->mode = existing.st_mode & 07777;
        temporary->exactMode = true;
    }
    temporary->fd =
        temporary->file.open(temporary->folder, info.fileName(),
                             temporary->exactMode ? (temporary->mode & 0600) : temporary->mode);
    if (temporary->fd < 0) {
        error_ = FileWriteError{path_, qt_error_string(errno)};
        return error_;
    }
    temporary_ = std::move(temporary);
    return std::nullopt;
}

bool AtomicFileWriter::write(const QByteArray& bytes) {
    if (error_ || !temporary_)
        return false;
    if (!AtomicFile::writeAll(temporary_->fd, bytes)) {
        error_ = FileWriteError{path_, qt_error_string(errno)};
        return false;
    }
    return true;
}

std::optional<FileWriteError> AtomicFileWriter::commit() {
    if (error_)
        return error_;
    if (!temporary_)
        return error_ = FileWriteError{path_, qt_error_string(EBADF)};
    const auto failed = [this](int error) {
        error_ = FileWriteError{path_, qt_error_string(error)};
        temporary_.reset();
        return error_;
    };
    Temporary& t = *temporary_;
    if (t.exactMode && ::fchmod(t.fd, t.mode) != 0)
        return failed(errno);
    // Without this a crash or power cut after the rename can leave an empty file in its place.
    if (::fsync(t.fd) != 0)
        return failed(errno);
    if (!t.file.link())
        return failed(errno);
    if (!t.file.close())
        return failed(errno);
    if (::rename(t.file.name().constData(), t.targetName.constData()) != 0)
        return failed(errno);
    t.file.release();
    // Makes the rename itself durable. The new content is in place already, so a folder that
    // cannot be synced (some file systems refuse) does not undo the save.
    if (const int dir = ::open(QFile::encodeName(t.folder).constData(), O_RDONLY | O_CLOEXEC);
        dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    temporary_.reset();
    return std::nullopt;
}

} // namespace vorn
