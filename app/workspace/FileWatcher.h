#pragma once

#include "core/TaskOwner.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QFileSystemWatcher;

namespace vorn {

// Watches one file path and reports its new text after outside changes, and keeps watching for
// its return when it goes away. A burst of events gives
// one read 150 ms after the last event; a failed read is tried once more 250 ms later, so a file
// that is deleted and written anew is reloaded rather than given up. Lives on the GUI thread;
// the reads run on a worker thread.
class FileWatcher : public QObject {
    Q_OBJECT
public:
    // The file's new text, or absent when it cannot be read or is not UTF-8.
    using ChangeHandler = std::function<void(const std::optional<QString>& text)>;

    static constexpr int debounceMilliseconds = 150;
    static constexpr int retryMilliseconds = 250;

    FileWatcher(QString path, ChangeHandler onChange, QObject* parent = nullptr);
    ~FileWatcher() override;

    const QString& path() const { return path_; }
    bool isArmed() const { return source_ != nullptr; }

    // The largest file read; a larger one reads as unreadable.
    static constexpr qint64 sizeLimit = 64 * 1024 * 1024;

    // Arms the watcher on whatever file has the path now; false when it cannot be watched.
    bool start();
    // Arms it on the path's folder, for a file that is gone or cannot be read: its return is
    // read like any change. False when the folder cannot be watched.
    bool awaitReturn();
    // Disarms it and drops a pending read; no callback follows.
    void stop();

    // The whole file, read on a worker thread; absent on any error.
    static QCoro::Task<std::optional<QByteArray>> read(QString path);

private:
    void scheduleReload();
    QCoro::Task<void> reload(quint64 generation);

    const QString path_;
    const ChangeHandler onChange_;
    std::unique_ptr<QFileSystemWatcher> source_;
    // Each scheduled read has its number; a read whose number is no longer current ends.
    quint64 pendingReload_ = 0;
    TaskOwner reloads_;
};

} // namespace vorn
