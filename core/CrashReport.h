#pragma once

#include "core/JSONCoding.h"
#include "core/Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace vorn {

// The facts of one earlier crash as the crash handler collected them, before scrubbing.
struct RawCrashDiagnostic {
    std::optional<QString> appVersion;
    std::optional<QString> osVersion;
    std::optional<QString> exceptionType;
    std::optional<QString> exceptionCode;
    std::optional<QString> signal;
    std::optional<QString> terminationReason;       // never kept in a report
    std::optional<QString> virtualMemoryRegionInfo; // never kept in a report
    QByteArray callStackJSON;
};

// One stored crash record. It keeps only the fields below; nothing else of a diagnostic survives.
struct CrashReport {
    QUuid id;
    QDateTime capturedAt;
    std::optional<QString> appVersion;
    std::optional<QString> osVersion;
    std::optional<QString> exceptionType;
    std::optional<QString> exceptionCode;
    std::optional<QString> signal;
    QByteArray callStackJSON; // stored as base64 text, not as nested JSON

    // Keeps the versions, exception, signal and call stack; drops everything else.
    static CrashReport scrubbing(const RawCrashDiagnostic& diagnostic, const QUuid& id,
                                 const QDateTime& capturedAt);

    // Absent optional texts are left out.
    QJsonObject toJson() const;
    static Result<CrashReport, JSONDecodeError> fromJson(const QJsonObject& object);

    bool operator==(const CrashReport&) const = default;
};

// The saved crash reports (newest 20, oldest first) and whether a crash awaits recovery.
class CrashReportStore {
public:
    static constexpr qsizetype capacity = 20;

    const QList<CrashReport>& reports() const { return reports_; }
    bool pendingRecovery() const { return pendingRecovery_; }

    // Appends `report`, drops the oldest beyond `capacity`, and sets the pending-recovery flag.
    void record(CrashReport report);
    // Returns the flag and clears it.
    bool consumePendingRecovery();

    QJsonObject toJson() const;
    static Result<CrashReportStore, JSONDecodeError> fromJson(const QJsonObject& object);
    // The file form: compact JSON. Unreadable bytes are an error; the caller starts afresh.
    QByteArray toJsonBytes() const;
    static Result<CrashReportStore, JSONDecodeError> fromJsonBytes(const QByteArray& bytes);

    bool operator==(const CrashReportStore&) const = default;

private:
    QList<CrashReport> reports_;
    bool pendingRecovery_ = false;
};

} // namespace vorn
