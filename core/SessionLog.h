#pragma once

#include "core/RawValue.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace vorn {

// One statement run outside the query editor: a data-editor change or an agent's tool call.
struct SessionLogEntry {
    enum class Source { app, mcp };

    // A statement (and a parameter summary) is kept only up to this many characters, followed
    // by cutMark, so the log's memory stays bounded whatever the statements are.
    static constexpr qsizetype maxTextLength = 4096;
    static inline const QString cutMark = QStringLiteral("\u2026[cut]");

    SessionLogEntry(QDateTime timestamp, QString statement, QString parameterSummary,
                    std::optional<qint64> affectedRows, std::optional<QString> error, Source source,
                    std::optional<qint64> backendPID);

    QUuid id; // fresh for every entry, so two entries with equal fields still differ
    QDateTime timestamp;
    QString statement;        // cut to maxTextLength
    QString parameterSummary; // empty when the statement had no parameters; cut likewise
    std::optional<qint64> affectedRows;
    std::optional<QString> error; // absent on success
    Source source;
    std::optional<qint64> backendPID;

    bool operator==(const SessionLogEntry&) const = default;
};

QString rawValue(SessionLogEntry::Source source);
template <> const QList<SessionLogEntry::Source>& allCases<SessionLogEntry::Source>();
size_t qHash(SessionLogEntry::Source source, size_t seed = 0);

// The newest statements of one workspace, oldest first, kept in memory only.
class SessionLog {
public:
    static constexpr qsizetype capacity = 500;

    const QList<SessionLogEntry>& entries() const { return entries_; }
    // Appends `entry`, dropping the oldest ones beyond `capacity`.
    void record(SessionLogEntry entry);

    bool operator==(const SessionLog&) const = default;

private:
    QList<SessionLogEntry> entries_;
};

} // namespace vorn
