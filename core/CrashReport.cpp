#include "core/CrashReport.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace vorn {

namespace {

void insertOptional(QJsonObject& object, const QString& key, const std::optional<QString>& text) {
    if (text)
        object.insert(key, *text);
}

} // namespace

CrashReport CrashReport::scrubbing(const RawCrashDiagnostic& diagnostic, const QUuid& id,
                                   const QDateTime& capturedAt) {
    return {id,
            capturedAt,
            diagnostic.appVersion,
            diagnostic.osVersion,
            diagnostic.exceptionType,
            diagnostic.exceptionCode,
            diagnostic.signal,
            diagnostic.callStackJSON};
}

QJsonObject CrashReport::toJson() const {
    QJsonObject object{
        {QStringLiteral("id"), JSONCoding::uuidText(id)},
        {QStringLiteral("capturedAt"), JSONCoding::secondsSinceReferenceDate(capturedAt)},
        {QStringLiteral("callStackJSON"), QString::fromLatin1(callStackJSON.toBase64())},
    };
    insertOptional(object, QStringLiteral("appVersion"), appVersion);
    insertOptional(object, QStringLiteral("osVersion"), osVersion);
    insertOptional(object, QStringLiteral("exceptionType"), exceptionType);
    insertOptional(object, QStringLiteral("exceptionCode"), exceptionCode);
    insertOptional(object, QStringLiteral("signal"), signal);
    return object;
}

Result<CrashReport, JSONDecodeError> CrashReport::fromJson(const QJsonObject& object) {
    using namespace JSONCoding;
    CrashReport report;
    VORN_TRY_READ(report.id, requireUuid(object, QStringLiteral("id")));
    VORN_TRY_READ(report.capturedAt, requireDate(object, QStringLiteral("capturedAt")));
    VORN_TRY_READ(report.appVersion, optionalString(object, QStringLiteral("appVersion")));
    VORN_TRY_READ(report.osVersion, optionalString(object, QStringLiteral("osVersion")));
    VORN_TRY_READ(report.exceptionType, optionalString(object, QStringLiteral("exceptionType")));
    VORN_TRY_READ(report.exceptionCode, optionalString(object, QStringLiteral("exceptionCode")));
    VORN_TRY_READ(report.signal, optionalString(object, QStringLiteral("signal")));
    QString stack;
    VORN_TRY_READ(stack, requireString(object, QStringLiteral("callStackJSON")));
    const auto decoded =
        QByteArray::fromBase64Encoding(stack.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || (stack.size() % 4) != 0)
        return JSONDecodeError{QStringLiteral("callStackJSON"), QStringLiteral("is not base64")};
    report.callStackJSON = *decoded;
    return report;
}

void CrashReportStore::record(CrashReport report) {
    reports_.append(std::move(report));
    if (reports_.size() > capacity)
        reports_.remove(0, reports_.size() - capacity);
    pendingRecovery_ = true;
}

bool CrashReportStore::consumePendingRecovery() {
    return std::exchange(pendingRecovery_, false);
}

QJsonObject CrashReportStore::toJson() const {
    QJsonArray reports;
    for (const CrashReport& report : reports_)
        reports.append(report.toJson());
    return {{QStringLiteral("reports"), reports},
            {QStringLiteral("pendingRecovery"), pendingRecovery_}};
}

Result<CrashReportStore, JSONDecodeError> CrashReportStore::fromJson(const QJsonObject& object) {
    CrashReportStore store;
    const QJsonValue reports = object.value(QStringLiteral("reports"));
    if (reports.isUndefined())
        return JSONDecodeError{QStringLiteral("reports"), QStringLiteral("is missing")};
    if (!reports.isArray())
        return JSONDecodeError{QStringLiteral("reports"), QStringLiteral("is not an array")};
    const QJsonArray array = reports.toArray();
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QString where = QStringLiteral("reports[%1]").arg(i);
        if (!array.at(i).isObject())
            return JSONDecodeError{where, QStringLiteral("is not an object")};
        auto report = CrashReport::fromJson(array.at(i).toObject());
        if (!report)
            return report.error().under(where);
        store.reports_.append(std::move(report).value());
    }
    if (store.reports_.size() > capacity) // a hand-edited file: keep the newest, as `record` would
        store.reports_.remove(0, store.reports_.size() - capacity);
    VORN_TRY_READ(store.pendingRecovery_,
                  JSONCoding::requireBool(object, QStringLiteral("pendingRecovery")));
    return store;
}

QByteArray CrashReportStore::toJsonBytes() const {
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}

Result<CrashReportStore, JSONDecodeError> CrashReportStore::fromJsonBytes(const QByteArray& bytes) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return JSONDecodeError{QString(), error.errorString()};
    if (!document.isObject())
        return JSONDecodeError{QString(), QStringLiteral("expected an object")};
    return fromJson(document.object());
}

} // namespace vorn
