/*
 * Converts history entries to and from the JSON form documented on the struct: one object per
 * entry, and an array of them for the file. qHash covers the same six fields that the defaulted
 * operator== compares.
 */
#include "core/QueryHistoryEntry.h"

#include <QHashFunctions>

namespace vorn {

QJsonObject QueryHistoryEntry::toJson() const {
    // These keys must match the ones fromJson reads exactly; renaming one here without changing it
    // there would make every saved entry unreadable.
    return {
        {QStringLiteral("id"), JSONCoding::uuidText(id)},
        {QStringLiteral("sql"), sql},
        {QStringLiteral("executedAt"), JSONCoding::secondsSinceReferenceDate(executedAt)},
        {QStringLiteral("durationSeconds"), durationSeconds},
        {QStringLiteral("succeeded"), succeeded},
        {QStringLiteral("connectionName"), connectionName},
    };
}

Result<QueryHistoryEntry, JSONDecodeError> QueryHistoryEntry::fromJson(const QJsonObject& object) {
    QueryHistoryEntry entry;
    // Each field is filled through VORN_TRY_READ from its own key, using the requireX reader that
    // matches the type toJson wrote for it.
    VORN_TRY_READ(entry.id, JSONCoding::requireUuid(object, QStringLiteral("id")));
    VORN_TRY_READ(entry.sql, JSONCoding::requireString(object, QStringLiteral("sql")));
    VORN_TRY_READ(entry.executedAt, JSONCoding::requireDate(object, QStringLiteral("executedAt")));
    VORN_TRY_READ(entry.durationSeconds,
                  JSONCoding::requireNumber(object, QStringLiteral("durationSeconds")));
    VORN_TRY_READ(entry.succeeded, JSONCoding::requireBool(object, QStringLiteral("succeeded")));
    VORN_TRY_READ(entry.connectionName,
                  JSONCoding::requireString(object, QStringLiteral("connectionName")));
    return entry;
}

QJsonArray QueryHistoryEntry::toJsonArray(const QList<QueryHistoryEntry>& entries) {
    QJsonArray array;
    for (const QueryHistoryEntry& entry : entries)
        array.append(entry.toJson());
    return array;
}

DecodedList<QueryHistoryEntry> QueryHistoryEntry::fromJsonArray(const QJsonArray& array) {
    // fromJson is the decoder for each element; decodeEachObject gathers the decoded entries and
    // the failures into the DecodedList.
    return decodeEachObject<QueryHistoryEntry>(array, &QueryHistoryEntry::fromJson);
}

size_t qHash(const QueryHistoryEntry& entry, size_t seed) noexcept {
    // All six fields go in, as the defaulted equality compares all six, so equal entries always
    // hash equal.
    return qHashMulti(seed, entry.id, entry.sql, entry.executedAt, entry.durationSeconds,
                      entry.succeeded, entry.connectionName);
}

} // namespace vorn
