/*
 * Keeps a bounded, mutex-guarded queue of recent log records. Once capture is installed, a Qt
 * message handler copies every message from one of the application's channels into the
 * process-wide buffer, then passes the message on to the handler that was installed before.
 */
#include "core/LogBuffer.h"

namespace vorn {

namespace {

QtMessageHandler previousHandler = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Messages on other channels are not recorded; the time stamp is taken here, in UTC.
    if (const auto category = VornLog::categoryOfChannel(context.category))
        LogBuffer::process().append({QDateTime::currentDateTimeUtc(), *category, type, message});
    // When no earlier handler was returned, the message goes nowhere else.
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

QString LogRecord::line() const {
    return time.toUTC().toString(Qt::ISODate) + QStringLiteral(" [") + rawValue(category) +
           QStringLiteral("] ") + message;
}

// A capacity below one is raised to one, so a buffer built with 0 still keeps the newest record.
LogBuffer::LogBuffer(qsizetype capacity) : capacity_(std::max<qsizetype>(capacity, 1)) {}

void LogBuffer::append(LogRecord record) {
    const std::lock_guard lock(mutex_);
    records_.push_back(std::move(record));
    // Size never exceeds capacity between calls, so this drops only the single oldest record.
    while (static_cast<qsizetype>(records_.size()) > capacity_)
        records_.pop_front();
}

QList<LogRecord> LogBuffer::records() const {
    const std::lock_guard lock(mutex_);
    return QList<LogRecord>(records_.begin(), records_.end());
}

// Copies the records under the lock through records(), then formats them without holding it.
QStringList LogBuffer::lines() const {
    QStringList out;
    for (const LogRecord& record : records())
        out.append(record.line());
    return out;
}

LogBuffer& LogBuffer::process() {
    // Never destroyed: messages logged by static destructors at exit still land somewhere valid.
    static LogBuffer* buffer = new LogBuffer;
    return *buffer;
}

void LogBuffer::installCapture() {
    static std::once_flag installed;
    std::call_once(installed, [] { previousHandler = qInstallMessageHandler(captureMessage); });
}

} // namespace vorn
