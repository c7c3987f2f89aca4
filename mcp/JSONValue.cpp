/*
 * Turns values from Qt's JSON reader into JSONValue recursively, arrays element by element and
 * objects member by member. The typed accessors give nothing when the stored kind differs from the
 * one asked for.
 */
#include "mcp/JSONValue.h"

#include <QJsonArray>
#include <QJsonObject>
#include <cmath>

namespace vorn {

JSONValue JSONValue::fromJson(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Bool:
        return JSONValue(value.toBool());
    case QJsonValue::Double:
        // Every JSON number, whole or not, is kept as a double.
        return JSONValue(value.toDouble());
    case QJsonValue::String:
        return JSONValue(value.toString());
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        Array elements;
        elements.reserve(array.size());
        for (const QJsonValue& element : array)
            elements.push_back(fromJson(element));
        return JSONValue(std::move(elements));
    }
    case QJsonValue::Object:
        return JSONValue(fromJson(value.toObject()));
    // Null and Undefined both fall through to the default null value.
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return JSONValue();
}

JSONValue::Object JSONValue::fromJson(const QJsonObject& object) {
    Object members;
    // The map orders members by key. Keys from a QJsonObject are already unique, so emplace drops
    // none.
    for (auto it = object.begin(); it != object.end(); ++it)
        members.emplace(it.key(), fromJson(it.value()));
    return members;
}

std::optional<bool> JSONValue::boolValue() const {
    if (const bool* value = std::get_if<bool>(&value_))
        return *value;
    return std::nullopt;
}

std::optional<double> JSONValue::numberValue() const {
    if (const double* value = std::get_if<double>(&value_))
        return *value;
    return std::nullopt;
}

std::optional<QString> JSONValue::stringValue() const {
    if (const QString* value = std::get_if<QString>(&value_))
        return *value;
    return std::nullopt;
}

std::optional<qint64> JSONValue::intValue() const {
    const double* value = std::get_if<double>(&value_);
    // Rejects non-finite values and fractions: 3.0 gives 3, while 2.5 gives nothing.
    if (!value || !std::isfinite(*value) || std::trunc(*value) != *value)
        return std::nullopt;
    // 2^63 is exactly representable; every double below it and at or above -2^63 fits.
    constexpr double limit = 9223372036854775808.0;
    if (*value >= limit || *value < -limit)
        return std::nullopt;
    return qint64(*value);
}

} // namespace vorn
