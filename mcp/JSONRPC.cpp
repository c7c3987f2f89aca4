/*
 * Reads a message body into a JSONRPCRequest and writes compact result and error bodies. parse
 * either yields a request or names one of the two failures. When the object has an id, it goes
 * through JSONRPCID::fromJson. The writers echo that id back and write null when there is none.
 */
#include "mcp/JSONRPC.h"

#include <QCborValue>
#include <QJsonDocument>
#include <cmath>
#include <limits>

namespace vorn {

std::optional<JSONRPCID> JSONRPCID::fromJson(const QJsonValue& value) {
    if (value.isString())
        return string(value.toString());
    if (!value.isDouble())
        return std::nullopt;
    // The reader keeps whole numbers within the 64-bit range as exact integers.
    const QCborValue exact = QCborValue::fromJsonValue(value);
    if (exact.isInteger())
        return number(exact.toInteger());
    // Reached for numbers with a fraction or outside the 64-bit range: 2.9 becomes 2 and -2.9
    // becomes -2.
    const double truncated = std::trunc(value.toDouble());
    constexpr double limit = 9223372036854775808.0; // 2^63
    // For example, 1e19 truncates to itself and is clamped to the largest qint64.
    if (truncated >= limit)
        return number(std::numeric_limits<qint64>::max());
    if (truncated < -limit)
        return number(std::numeric_limits<qint64>::min());
    return number(qint64(truncated));
}

std::optional<QString> JSONRPCID::stringValue() const {
    if (const QString* text = std::get_if<QString>(&value_))
        return *text;
    return std::nullopt;
}

std::optional<qint64> JSONRPCID::numberValue() const {
    if (const qint64* number = std::get_if<qint64>(&value_))
        return *number;
    return std::nullopt;
}

QJsonValue JSONRPCID::toJson() const {
    if (const QString* text = std::get_if<QString>(&value_))
        return *text;
    return QJsonValue(std::get<qint64>(value_));
}

std::variant<JSONRPCRequest, JSONRPCRequest::Failure>
JSONRPCRequest::parse(const QByteArray& body) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // Empty and malformed bodies both end here.
    if (error.error != QJsonParseError::NoError || document.isNull())
        return Failure::notJSON;
    // A well-formed top-level array, such as a batch, is refused here rather than read.
    if (!document.isObject())
        return Failure::notARequest;
    const QJsonObject object = document.object();
    if (object.isEmpty())
        return Failure::notARequest;

    const QJsonValue method = object.value(QLatin1String("method"));
    if (!method.isString() || method.toString().isEmpty())
        return Failure::notARequest;
    // The version member may be left out, but when present it must be the string "2.0"; the number
    // 2 is refused.
    if (object.contains(QLatin1String("jsonrpc")) &&
        object.value(QLatin1String("jsonrpc")) != QJsonValue(QStringLiteral("2.0")))
        return Failure::notARequest;

    JSONRPCRequest request;
    request.method = method.toString();
    request.params = object.value(QLatin1String("params")).toObject();
    if (object.contains(QLatin1String("id"))) {
        // An id that is neither a string nor a number (null, an object, an array, a Boolean)
        // does not make a notification: the request is refused, not silently accepted.
        request.id = JSONRPCID::fromJson(object.value(QLatin1String("id")));
        if (!request.id)
            return Failure::notARequest;
    }
    return request;
}

namespace {

QByteArray envelope(const std::optional<JSONRPCID>& id, const QString& key,
                    const QJsonObject& payload) {
    QJsonObject message;
    message.insert(QLatin1String("jsonrpc"), QStringLiteral("2.0"));
    // A missing id is still written, as an explicit null member.
    message.insert(QLatin1String("id"), id ? id->toJson() : QJsonValue(QJsonValue::Null));
    message.insert(key, payload);
    // The compact form keeps the whole body on one line.
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

} // namespace

QByteArray JSONRPCResponse::result(const std::optional<JSONRPCID>& id, const QJsonObject& result) {
    return envelope(id, QStringLiteral("result"), result);
}

QByteArray JSONRPCResponse::error(const std::optional<JSONRPCID>& id, int code,
                                  const QString& message) {
    QJsonObject error;
    error.insert(QLatin1String("code"), code);
    error.insert(QLatin1String("message"), message);
    return envelope(id, QStringLiteral("error"), error);
}

} // namespace vorn
