#pragma once

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <optional>

namespace vorn {

// Gathers the server's notices per statement. libpq hands notices over while a statement runs;
// each statement opens one bucket and closes it, and a notice goes to the oldest open bucket.
class NoticeCollector {
public:
    void begin();
    // Formats and keeps one notice; dropped when no statement is running.
    void append(const QString& severity, const QString& message,
                const std::optional<QString>& detail, const std::optional<QString>& hint);
    // Closes the oldest bucket and returns its notices (empty when none is open).
    QStringList end();

    // "SEVERITY: message", then "Detail: ..." and "Hint: ..." lines when present.
    static QString format(const QString& severity, const QString& message,
                          const std::optional<QString>& detail, const std::optional<QString>& hint);

private:
    QMutex lock_;
    QList<QStringList> buckets_;
};

} // namespace vorn
