#pragma once

#include <QJsonValue>
#include <QString>
#include <map>
#include <optional>
#include <variant>
#include <vector>

namespace vorn {

// A plain JSON value: the form in which tool arguments reach the tool dispatcher.
// Numbers are always doubles, so integers beyond 2^53 lose precision.
class JSONValue {
public:
    using Array = std::vector<JSONValue>;
    using Object = std::map<QString, JSONValue>;
    struct Null {
        bool operator==(const Null&) const = default;
    };
    enum class Kind { boolean, number, string, array, object, null };

    JSONValue() = default; // null
    JSONValue(bool value) : value_(value) {}
    JSONValue(double value) : value_(value) {}
    JSONValue(QString value) : value_(std::move(value)) {}
    JSONValue(Array value) : value_(std::move(value)) {}
    JSONValue(Object value) : value_(std::move(value)) {}
    JSONValue(Null) {}
    // Keep C strings and integers from picking the bool constructor.
    JSONValue(const char*) = delete;
    JSONValue(int value) : value_(double(value)) {}

    // Converts a value as the JSON reader produced it; never fails.
    static JSONValue fromJson(const QJsonValue& value);
    static Object fromJson(const QJsonObject& object);

    Kind kind() const { return Kind(value_.index()); }
    bool isNull() const { return kind() == Kind::null; }

    std::optional<bool> boolValue() const;
    std::optional<double> numberValue() const;
    // The text of a string value, otherwise nothing.
    std::optional<QString> stringValue() const;
    // A number with no fractional part inside the signed 64-bit range, otherwise nothing.
    std::optional<qint64> intValue() const;
    const Array* arrayValue() const { return std::get_if<Array>(&value_); }
    const Object* objectValue() const { return std::get_if<Object>(&value_); }

    bool operator==(const JSONValue&) const = default;

private:
    // Alternatives in the order of Kind.
    std::variant<bool, double, QString, Array, Object, Null> value_ = Null{};
};

} // namespace vorn
