#pragma once

#include "core/Result.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

// Unwraps a Result into `target`, or returns its error from the enclosing function.
#define VORN_TRY_READ(target, expr)                                                                \
    do {                                                                                           \
        auto vornRead_ = (expr);                                                                   \
        if (!vornRead_)                                                                            \
            return vornRead_.error();                                                              \
        target = std::move(vornRead_).value();                                                     \
    } while (false)

namespace vorn {

// Why a JSON value could not be read, with the key path that failed ("ssh.port").
struct JSONDecodeError {
    QString path;
    QString reason;

    QString userDescription() const;
    // The same error seen from one level up: "ssh" + "port" gives "ssh.port".
    JSONDecodeError under(const QString& key) const;
    bool operator==(const JSONDecodeError&) const = default;
};

// An array read element by element: the readable elements, and one error per unreadable one.
template <class T> struct DecodedList {
    struct Failure {
        qsizetype index = 0;
        JSONDecodeError error;
        bool operator==(const Failure&) const = default;
    };
    QList<T> values;
    QList<Failure> failures;

    bool complete() const { return failures.isEmpty(); }
    bool operator==(const DecodedList&) const = default;
};

// Decodes each element of `array` with `decode` (QJsonObject -> Result<T, JSONDecodeError>),
// keeping the good ones so one bad element never costs the rest.
template <class T, class Decode>
DecodedList<T> decodeEachObject(const QJsonArray& array, Decode&& decode) {
    DecodedList<T> out;
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonValue element = array.at(i);
        if (!element.isObject()) {
            out.failures.append({i, {QString(), QStringLiteral("expected an object")}});
            continue;
        }
        auto result = decode(element.toObject());
        if (result.ok())
            out.values.append(std::move(result).value());
        else
            out.failures.append({i, result.error()});
    }
    return out;
}

// The elements of a JSON array read from text that may be damaged (a wrong byte, a cut-off end):
// every element that reads on its own is kept, in order, and `complete` says whether the text
// was one whole, valid JSON array.
struct SalvagedArray {
    QJsonArray elements;
    bool complete = true;
};
SalvagedArray salvageArray(const QByteArray& text);

// The stored forms shared by every saved value: dates as seconds since 2001-01-01 00:00:00 UTC,
// UUIDs as upper-case hyphenated text.
namespace JSONCoding {

QDateTime referenceDate();
double secondsSinceReferenceDate(const QDateTime& date);
// An invalid QDateTime for seconds that are not finite or lie beyond +-100000 years.
QDateTime dateFromSecondsSinceReferenceDate(double seconds);

QString uuidText(const QUuid& id);
// Accepts exactly the 36-character hyphenated form, hex digits of either case.
std::optional<QUuid> uuidFromText(const QString& text);

// Typed reads of a required key; each names the key in its error.
Result<QString, JSONDecodeError> requireString(const QJsonObject& object, const QString& key);
Result<bool, JSONDecodeError> requireBool(const QJsonObject& object, const QString& key);
Result<qint64, JSONDecodeError> requireInteger(const QJsonObject& object, const QString& key);
Result<double, JSONDecodeError> requireNumber(const QJsonObject& object, const QString& key);
Result<QUuid, JSONDecodeError> requireUuid(const QJsonObject& object, const QString& key);
// A date stored as seconds since the reference date.
Result<QDateTime, JSONDecodeError> requireDate(const QJsonObject& object, const QString& key);

// Optional keys: missing or null is absent; a value of another type is an error.
Result<std::optional<QString>, JSONDecodeError> optionalString(const QJsonObject& object,
                                                               const QString& key);
Result<std::optional<qint64>, JSONDecodeError> optionalInteger(const QJsonObject& object,
                                                               const QString& key);
Result<std::optional<double>, JSONDecodeError> optionalNumber(const QJsonObject& object,
                                                              const QString& key);
Result<std::optional<QDateTime>, JSONDecodeError> optionalDate(const QJsonObject& object,
                                                               const QString& key);

} // namespace JSONCoding
} // namespace vorn
