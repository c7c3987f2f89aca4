#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>
#include <variant>

namespace vorn {

// The JSON-RPC 2.0 error codes.
namespace JSONRPC {
inline constexpr int parseError = -32700;
inline constexpr int invalidRequest = -32600;
inline constexpr int methodNotFound = -32601;
inline constexpr int invalidParams = -32602;
inline constexpr int internalError = -32603;
} // namespace JSONRPC

// The id of a request. A string id and a numeric id are never equal, even when they read alike.
class JSONRPCID {
public:
    static JSONRPCID string(QString text) { return JSONRPCID(std::move(text)); }
    static JSONRPCID number(qint64 value) { return JSONRPCID(value); }

    // Strings and numbers give an id (fractions truncated toward zero, numbers beyond the
    // 64-bit range clamped to it, so the request is still answered); anything else gives none.
    static std::optional<JSONRPCID> fromJson(const QJsonValue& value);

    bool isString() const { return std::holds_alternative<QString>(value_); }
    std::optional<QString> stringValue() const;
    std::optional<qint64> numberValue() const;
    QJsonValue toJson() const;

    bool operator==(const JSONRPCID&) const = default;

private:
    explicit JSONRPCID(QString text) : value_(std::move(text)) {}
    explicit JSONRPCID(qint64 value) : value_(value) {}

    std::variant<QString, qint64> value_;
};

struct JSONRPCRequest {
    enum class Failure {
        notJSON,     // the body is not JSON text (an object or an array)
        notARequest, // it is JSON but not a request object
    };

    std::optional<JSONRPCID> id; // absent for a notification
    QString method;              // never empty
    QJsonObject params;          // empty when the request has none or they are not an object

    // Reads one request object from a message body.
    static std::variant<JSONRPCRequest, Failure> parse(const QByteArray& body);

    bool operator==(const JSONRPCRequest&) const = default;
};

// Writers of compact response bodies. They never fail: a value that cannot be written gives an
// empty body.
struct JSONRPCResponse {
    static QByteArray result(const std::optional<JSONRPCID>& id, const QJsonObject& result);
    static QByteArray error(const std::optional<JSONRPCID>& id, int code, const QString& message);
};

} // namespace vorn
