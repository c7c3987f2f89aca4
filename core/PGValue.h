#pragma once

#include "core/PGTypeKind.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <optional>
#include <variant>

namespace vorn {

// One cell value (one column of one row), as decoded from the server and shown by every view.
// Compared and hashed by value: same case and equal payloads; doubles compare numerically
// (NaN differs from itself, 0.0 equals -0.0) and texts by canonical equivalence.
class PGValue {
public:
    // The cases in declaration order; bool, int and float are spelled as their kinds.
    enum class Case {
        null,
        boolean,
        integer,
        floating,
        decimal,
        string,
        uuid,
        bytea,
        json,
        typedText,
        unknownBinary,
    };

    PGValue() = default; // NULL

    static PGValue null() { return {}; }
    static PGValue boolean(bool value);
    static PGValue integer(qint64 value);
    static PGValue floating(double value);
    static PGValue decimal(QString text); // exact text: "-12.50", "NaN", "Infinity", ...
    static PGValue string(QString text);
    static PGValue uuid(const QUuid& value);
    static PGValue bytea(QByteArray bytes);
    static PGValue json(QString text);
    static PGValue typedText(PGTypeKind kind, QString text);
    static PGValue unknownBinary(QByteArray bytes);

    Case valueCase() const { return case_; }
    bool isNull() const { return case_ == Case::null; }

    // Payload accessors: absent (or empty) when the value is of another case.
    std::optional<bool> toBool() const;
    std::optional<qint64> toInt() const;
    std::optional<double> toDouble() const;
    std::optional<QUuid> toUuid() const;
    // The text of decimal, string, json and typedText values.
    std::optional<QString> toText() const;
    // The bytes of bytea and unknownBinary values.
    std::optional<QByteArray> toBytes() const;

    // The kind the case stands for; typedText carries its own, null and unknownBinary are unknown.
    PGTypeKind kind() const;

    // The one display rule of every view.
    QString displayText() const;
    // The text sent as a positional parameter; absent means SQL NULL.
    std::optional<QString> parameterText() const;

    bool operator==(const PGValue& other) const;

private:
    friend size_t qHash(const PGValue& value, size_t seed) noexcept;

    using Payload = std::variant<std::monostate, bool, qint64, double, QString, QUuid, QByteArray>;

    PGValue(Case valueCase, Payload payload, PGTypeKind typedKind = PGTypeKind::unknown)
        : case_(valueCase), payload_(std::move(payload)), typedKind_(typedKind) {}

    Case case_ = Case::null;
    Payload payload_;
    PGTypeKind typedKind_ = PGTypeKind::unknown; // only meaningful for typedText
};

size_t qHash(const PGValue& value, size_t seed = 0) noexcept;

// The display form of a double: integral values below 1e15 in magnitude without fraction,
// others in the shortest round-trip form; "inf", "-inf", "nan". Independent of the locale.
QString pgText(double value);

// Two lower-case hexadecimal digits per byte, no separators.
QString hexString(const QByteArray& bytes);

// Reads PostgreSQL's hexadecimal bytea text ("\x" prefix optional); absent when malformed.
std::optional<QByteArray> bytesFromPGHexString(QStringView text);

} // namespace vorn
