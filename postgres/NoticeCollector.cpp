#include "postgres/NoticeCollector.h"

namespace vorn {

void NoticeCollector::begin() {
    QMutexLocker locker(&m_lock);
    m_buckets.append(QStringList());
}

void NoticeCollector::append(const QString& severity, const QString& message,
                             const std::optional<QString>& detail,
                             const std::optional<QString>& hint) {
    const QString text = format(severity, message, detail, hint);
    QMutexLocker locker(&m_lock);
    if (!m_buckets.isEmpty())
        m_buckets.first().append(text);
}

QStringList NoticeCollector::end() {
    QMutexLocker locker(&m_lock);
    if (m_buckets.isEmpty())
        return {};
    return m_buckets.takeFirst();
}

QString NoticeCollector::format(const QString& severity, const QString& message,
                                const std::optional<QString>& detail,
                                const std::optional<QString>& hint) {
    QString text = severity.toUpper() + QStringLiteral(": ") + message;
    if (detail)
        text += QStringLiteral("\nDetail: ") + *detail;
    if (hint)
        text += QStringLiteral("\nHint: ") + *hint;
    return text;
}

} // namespace vorn
