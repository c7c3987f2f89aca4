#include "app/workspace/FileWatcher.h"

#include "core/AwaitFuture.h"
#include "core/FileBufferState.h"

#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <coroutine>

namespace vorn {

namespace {

// Resumes the awaiting coroutine after a delay on the monotonic clock. (A QTimer owned by the
// coroutine frame would be destroyed inside its own timeout signal.)
struct Delay {
    std::chrono::milliseconds delay;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const {
        QTimer::singleShot(delay, Qt::PreciseTimer, [handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}
};

std::optional<QByteArray> readBytes(const QString& path) {
    // A device or FIFO behind the path could be read without end or block the thread for good.
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > FileWatcher::sizeLimit)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.read(FileWatcher::sizeLimit + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > FileWatcher::sizeLimit)
        return std::nullopt;
    return bytes;
}

} // namespace

FileWatcher::FileWatcher(QString path, ChangeHandler onChange, QObject* parent)
    : QObject(parent), path_(std::move(path)), onChange_(std::move(onChange)) {}

FileWatcher::~FileWatcher() = default;

bool FileWatcher::start() {
    stop();
    if (!QFileInfo(path_).isFile())
        return false;
    auto source = std::make_unique<QFileSystemWatcher>();
    if (!source->addPath(path_))
        return false;
    // Any event counts: a write, a rename over the file and a delete all end in a read.
    connect(source.get(), &QFileSystemWatcher::fileChanged, this, &FileWatcher::scheduleReload);
    source_ = std::move(source);
    return true;
}

bool FileWatcher::awaitReturn() {
    stop();
    auto source = std::make_unique<QFileSystemWatcher>();
    if (!source->addPath(QFileInfo(path_).absolutePath()))
        return false;
    // A file put back under the path shows as a change of its folder; one still there that
    // could not be read (its mode, its encoding) as a change of its own.
    if (QFileInfo::exists(path_))
        source->addPath(path_);
    connect(source.get(), &QFileSystemWatcher::directoryChanged, this,
            &FileWatcher::scheduleReload);
    connect(source.get(), &QFileSystemWatcher::fileChanged, this, &FileWatcher::scheduleReload);
    source_ = std::move(source);
    return true;
}

void FileWatcher::stop() {
    ++pendingReload_;
    source_.reset();
}

void FileWatcher::scheduleReload() {
    reloads_.start(reload(++pendingReload_));
}

QCoro::Task<void> FileWatcher::reload(quint64 generation) {
    QPointer<FileWatcher> self(this);
    const QString path = path_;

    co_await Delay{std::chrono::milliseconds(debounceMilliseconds)};
    if (!self || pendingReload_ != generation)
        co_return;
    std::optional<QByteArray> bytes = co_await read(path);
    if (!self || pendingReload_ != generation)
        co_return;
    if (!bytes) {
        co_await Delay{std::chrono::milliseconds(retryMilliseconds)};
        if (!self || pendingReload_ != generation)
            co_return;
        bytes = co_await read(path);
        if (!self || pendingReload_ != generation)
            co_return;
    }
    // An editor that saves by renaming a new file over the old one leaves the old watch on the
    // replaced file (which the system then forgets): arm again on what now has the path.
    if (!bytes || !start())
        awaitReturn();
    const ChangeHandler onChange = onChange_;
    onChange(bytes ? FileBufferState::decode(*bytes) : std::nullopt);
}

QCoro::Task<std::optional<QByteArray>> FileWatcher::read(QString path) {
    return awaitFuture(QtConcurrent::run(readBytes, std::move(path)));
}

} // namespace vorn
