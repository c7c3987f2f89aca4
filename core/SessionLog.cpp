/*
 * Builds log entries whose statement and parameter texts are bounded when constructed, and keeps a
 * session log to its newest capacity entries by trimming from the front after each append.
 */
#include "core/SessionLog.h"

#include <QHash>

namespace vorn {
namespace {

// The first maxTextLength characters and the mark; a copy that owns only what it keeps.
QString bounded(QString text) {
    if (text.size() <= SessionLogEntry::maxTextLength)
        return text;
    qsizetype keep = SessionLogEntry::maxTextLength;
    // With 4096 units kept, a high surrogate at index 4095 would lose its partner, so the cut
    // moves one back and the result is 4095 units followed by cutMark.
    if (text[keep - 1].isHighSurrogate())
        --keep;
    return text.first(keep) + SessionLogEntry::cutMark;
}

} // namespace

SessionLogEntry::SessionLogEntry(QDateTime timestamp, QString statement, QString parameterSummary,
                                 std::optional<qint64> affectedRows, std::optional<QString> error,
                                 Source source, std::optional<qint64> backendPID)
    : id(QUuid::createUuid()), timestamp(std::move(timestamp)),
      statement(bounded(std::move(statement))),
      parameterSummary(bounded(std::move(parameterSummary))), affectedRows(affectedRows),
      error(std::move(error)), source(source), backendPID(backendPID) {}

QString rawValue(SessionLogEntry::Source source) {
    // Any value other than app reads as "mcp".
    return source == SessionLogEntry::Source::app ? QStringLiteral("app") : QStringLiteral("mcp");
}

template <> const QList<SessionLogEntry::Source>& allCases<SessionLogEntry::Source>() {
    static const QList<SessionLogEntry::Source> cases{SessionLogEntry::Source::app,
                                                      SessionLogEntry::Source::mcp};
    return cases;
}

size_t qHash(SessionLogEntry::Source source, size_t seed) {
    // Hashes the raw text, so equal hashes follow rawValue rather than the enum's numbering.
    return qHash(rawValue(source), seed);
}

void SessionLog::record(SessionLogEntry entry) {
    entries_.append(std::move(entry));
    // With capacity 500, the 501st append removes exactly the one oldest entry.
    if (entries_.size() > capacity)
        entries_.remove(0, entries_.size() - capacity);
}

} // namespace vorn
