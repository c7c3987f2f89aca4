/*
 * Builds and reads PGValue cells: each factory pairs a Case with one payload alternative, the
 * typed accessors return it only for that case, and displayText is the single text form that
 * parameterText also uses. Equality and qHash follow the same rules: both need the same case (and
 * the same kind for typedText), both treat texts after NFC normalisation, and both put -0.0
 * together with 0.0. The free functions give the text forms of doubles and bytes;
 * bytesFromPGHexString reads back what hexString writes, with or without the "\x" prefix.
 */
#include "core/PGValue.h"

#include <charconv>
#include <cmath>

namespace vorn {

namespace {

// Canonically equivalent texts compare equal. Text made only of code units below U+0300 is
// already in NFC, which spares the normalisation for the common (ASCII, Latin-1) case.
bool isTriviallyNormalized(const QString& text) {
    // The check is per UTF-16 code unit, so any surrogate (0xD800 and up) also counts as not
    // trivial and sends the text to full normalisation.
    for (QChar c : text) {
        if (c.unicode() >= 0x300)
            return false;
    }
    return true;
}

QString canonical(const QString& text) {
    // The text itself comes back when it is already trivially normalised; qHash and
    // canonicallyEqual both go through here, so values that compare equal also hash equal.
    return isTriviallyNormalized(text) ? text : text.normalized(QString::NormalizationForm_C);
}

bool canonicallyEqual(const QString& a, const QString& b) {
    if (a == b)
        return true;
    // Two different texts that both lie below U+0300 are already NFC, so normalising would change
    // neither of them and they stay unequal.
    if (isTriviallyNormalized(a) && isTriviallyNormalized(b))
        return false;
    return canonical(a) == canonical(b);
}

// Integral doubles below this magnitude print as plain integers; the bound lies well inside
// qint64, so the cast in pgText cannot overflow.
constexpr double integralDisplayLimit = 1e15;

} // namespace

PGValue PGValue::boolean(bool value) {
    // The private constructor picks the Payload alternative from the argument type, so each
    // factory stores exactly the alternative its accessor reads back.
    return {Case::boolean, value};
}
PGValue PGValue::integer(qint64 value) {
    return {Case::integer, value};
}
PGValue PGValue::floating(double value) {
    return {Case::floating, value};
}
PGValue PGValue::decimal(QString text) {
    return {Case::decimal, std::move(text)};
}
PGValue PGValue::string(QString text) {
    return {Case::string, std::move(text)};
}
PGValue PGValue::uuid(const QUuid& value) {
    return {Case::uuid, value};
}
PGValue PGValue::bytea(QByteArray bytes) {
    return {Case::bytea, std::move(bytes)};
}
PGValue PGValue::json(QString text) {
    return {Case::json, std::move(text)};
}
PGValue PGValue::typedText(PGTypeKind kind, QString text) {
    // typedText is the only case that stores a kind; every other factory leaves typedKind_ at
    // unknown, and operator== ignores it for those cases.
    return {Case::typedText, std::move(text), kind};
}
PGValue PGValue::unknownBinary(QByteArray bytes) {
    return {Case::unknownBinary, std::move(bytes)};
}

std::optional<bool> PGValue::toBool() const {
    if (case_ == Case::boolean)
        return std::get<bool>(payload_);
    return std::nullopt;
}

std::optional<qint64> PGValue::toInt() const {
    if (case_ == Case::integer)
        return std::get<qint64>(payload_);
    return std::nullopt;
}

std::optional<double> PGValue::toDouble() const {
    if (case_ == Case::floating)
        return std::get<double>(payload_);
    return std::nullopt;
}

std::optional<QUuid> PGValue::toUuid() const {
    if (case_ == Case::uuid)
        return std::get<QUuid>(payload_);
    return std::nullopt;
}

// Goes by the variant alternative rather than case_, so every case stored as a QString (decimal,
// string, json, typedText) answers here.
std::optional<QString> PGValue::toText() const {
    if (const auto* text = std::get_if<QString>(&payload_))
        return *text;
    return std::nullopt;
}

std::optional<QByteArray> PGValue::toBytes() const {
    if (const auto* bytes = std::get_if<QByteArray>(&payload_))
        return *bytes;
    return std::nullopt;
}

PGTypeKind PGValue::kind() const {
    switch (case_) {
    case Case::null:
        return PGTypeKind::unknown;
    case Case::boolean:
        return PGTypeKind::boolean;
    case Case::integer:
        return PGTypeKind::integer;
    case Case::floating:
        return PGTypeKind::floating;
    case Case::decimal:
        return PGTypeKind::decimal;
    case Case::string:
        return PGTypeKind::text;
    case Case::uuid:
        return PGTypeKind::uuid;
    case Case::bytea:
        return PGTypeKind::bytea;
    case Case::json:
        return PGTypeKind::json;
    case Case::typedText:
        return typedKind_;
    case Case::unknownBinary:
        return PGTypeKind::unknown;
    }
    // Reached only for a case_ value outside the enumeration.
    return PGTypeKind::unknown;
}

// Example: floating(2.0) shows as "2", and a bytea holding the bytes 0x01 0xAB shows as "\x01ab".
QString PGValue::displayText() const {
    switch (case_) {
    case Case::null:
        return QStringLiteral("NULL");
    case Case::boolean:
        return std::get<bool>(payload_) ? QStringLiteral("true") : QStringLiteral("false");
    case Case::integer:
        return QString::number(std::get<qint64>(payload_));
    case Case::floating:
        return pgText(std::get<double>(payload_));
    case Case::decimal:
    case Case::string:
    case Case::json:
    case Case::typedText:
        return std::get<QString>(payload_);
    case Case::uuid:
        return std::get<QUuid>(payload_).toString(QUuid::WithoutBraces);
    case Case::bytea:
    case Case::unknownBinary:
        return QStringLiteral("\\x") + hexString(std::get<QByteArray>(payload_));
    }
    return {};
}

std::optional<QString> PGValue::parameterText() const {
    // NULL displays as the word NULL, so it is split off before displayText; otherwise a null
    // parameter would be sent as that literal text.
    if (case_ == Case::null)
        return std::nullopt;
    return displayText();
}

bool PGValue::operator==(const PGValue& other) const {
    // Cases are compared first, so integer(1) and floating(1.0) are unequal even though their
    // numbers match.
    if (case_ != other.case_)
        return false;
    if (case_ == Case::typedText && typedKind_ != other.typedKind_)
        return false;
    // Equal cases mean equal alternatives, so the other payload is known to hold a QString here.
    if (const auto* text = std::get_if<QString>(&payload_))
        return canonicallyEqual(*text, std::get<QString>(other.payload_));
    // double compares numerically through the variant: NaN != NaN, 0.0 == -0.0.
    return payload_ == other.payload_;
}

size_t qHash(const PGValue& value, size_t seed) noexcept {
    using ::qHash;
    // The case is mixed into the seed first, as operator== compares it first; equal payloads of
    // different cases still feed different inputs.
    seed = qHashMulti(seed, static_cast<int>(value.case_));
    switch (value.case_) {
    case PGValue::Case::null:
        return seed;
    case PGValue::Case::boolean:
        return qHash(std::get<bool>(value.payload_), seed);
    case PGValue::Case::integer:
        return qHash(std::get<qint64>(value.payload_), seed);
    case PGValue::Case::floating: {
        const double number = std::get<double>(value.payload_);
        return qHash(number == 0.0 ? 0.0 : number, seed); // -0.0 hashes like 0.0
    }
    case PGValue::Case::typedText:
        // typedText mixes in its kind, matching the kind check in operator==, and then hashes its
        // text like the other text cases.
        seed = qHash(value.typedKind_, seed);
        [[fallthrough]];
    case PGValue::Case::decimal:
    case PGValue::Case::string:
    case PGValue::Case::json:
        // The canonical form is hashed so that texts that are canonically equal, and therefore
        // compare equal, also hash equal.
        return qHash(canonical(std::get<QString>(value.payload_)), seed);
    case PGValue::Case::uuid:
        return qHash(std::get<QUuid>(value.payload_), seed);
    case PGValue::Case::bytea:
    case PGValue::Case::unknownBinary:
        return qHash(std::get<QByteArray>(value.payload_), seed);
    }
    return seed;
}

// Example: 3.0 gives "3", 2.5 gives "2.5" and 1e20 gives "1e+20", because 1e20 is above the
// integral limit and to_chars picks its shortest form.
QString pgText(double value) {
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    const double rounded = std::round(value); // halves away from zero
    // This check comes after NaN and infinity; -0.0 equals its rounded value, so without it the
    // value would print as "0".
    if (value == 0 && std::signbit(value))
        return QStringLiteral("-0"); // as PostgreSQL writes a negative zero
    if (value == rounded && std::fabs(value) < integralDisplayLimit)
        return QString::number(static_cast<qint64>(rounded));
    // Shortest text that reads back as the same double; never depends on the process locale.
    char buffer[32];
    // 32 characters hold the shortest form of any double, so to_chars succeeds and result.ptr
    // marks where the text ends.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

QString hexString(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex());
}

// Example: "\x01ab" gives the bytes 0x01 0xAB, the empty text gives no bytes, and "abc" (odd
// length) or "zz" (no hex digits) give nothing.
std::optional<QByteArray> bytesFromPGHexString(QStringView text) {
    if (text.startsWith(QLatin1String("\\x")))
        text = text.mid(2);
    // Odd lengths are refused up front, so text[i + 1] in the loop is always in range.
    if (text.size() % 2 != 0)
        return std::nullopt;
    const auto digit = [](QChar c) -> int {
        const char16_t u = c.unicode();
        if (u >= u'0' && u <= u'9')
            return u - u'0';
        if (u >= u'a' && u <= u'f')
            return u - u'a' + 10;
        if (u >= u'A' && u <= u'F')
            return u - u'A' + 10;
        return -1;
    };
    QByteArray bytes;
    bytes.reserve(text.size() / 2);
    for (qsizetype i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]);
        const int low = digit(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // high and low are each at most 15, so the sum fits in 0..255 before the cast to char.
        bytes.append(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

} // namespace vorn
