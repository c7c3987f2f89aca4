#pragma once

#include "core/LogCategory.h"

#include <QDateTime>
#include <QList>
#include <QStringList>
#include <deque>
#include <mutex>

namespace vorn {

// One message written on an application channel during this run.
struct LogRecord {
    QDateTime time; // UTC
    LogCategory category;
    QtMsgType type = QtInfoMsg;
    QString message;

    // "<ISO-8601 time> [<category>] <message>", the form the diagnostic export writes.
    QString line() const;
    bool operator==(const LogRecord&) const = default;
};

// The newest messages of this run, in order, bounded. Safe to use from any thread.
class LogBuffer {
public:
    static constexpr qsizetype defaultCapacity = 5000;

    explicit LogBuffer(qsizetype capacity = defaultCapacity);

    void append(LogRecord record);
    QList<LogRecord> records() const;
    QStringList lines() const;
    qsizetype capacity() const { return capacity_; }

    // The buffer that the application's channels feed once `installCapture` has run.
    static LogBuffer& process();
    // Routes every message of the application's channels into `process()` as well as to the
    // handler that was installed before. Later calls do nothing.
    static void installCapture();

private:
    const qsizetype capacity_;
    mutable std::mutex mutex_;
    std::deque<LogRecord> records_;
};

} // namespace vorn
