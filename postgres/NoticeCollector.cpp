/*
 * Keeps a mutex-guarded queue of notice lists, one per running statement: begin pushes a bucket,
 * append adds to the oldest, end pops it.
 */
#include "postgres/NoticeCollector.h"

namespace vorn {

void NoticeCollector::begin() {
    QMutexLocker locker(&lock_);
    buckets_.append(QStringList());
}

void NoticeCollector::append(const QString& severity, const QString& message,
                             const std::optional<QString>& detail,
                             const std::optional<QString>& hint) {
    // Formatted before locking, so the lock covers only the list change.
    const QString text = format(severity, message, detail, hint);
    QMutexLocker locker(&lock_);
    if (!buckets_.isEmpty())
        buckets_.first().append(text);
}

QStringList NoticeCollector::end() {
    QMutexLocker locker(&lock_);
    if (buckets_.isEmpty())
        return {};
    // Takes the oldest bucket, so statements must end in the order they began.
    return buckets_.takeFirst();
}

QString NoticeCollector::format(const QString& severity, const QString& message,
                                const std::optional<QString>& detail,
                                const std::optional<QString>& hint) {
    // For example, "warning" and "x" with a hint "y" give "WARNING: x\nHint: y".
    QString text = severity.toUpper() + QStringLiteral(": ") + message;
    if (detail)
        text += QStringLiteral("\nDetail: ") + *detail;
    if (hint)
        text += QStringLiteral("\nHint: ") + *hint;
    return text;
}

} // namespace vorn
