/*
 * Formats plan numbers as plain ASCII with std::to_chars, so the output does not depend on the
 * locale. fixed writes a double with a given number of decimals and spells NaN and infinities by
 * name. integer writes a 64-bit integer, and saturatingAdd clamps to the qint64 range instead of
 * wrapping.
 */
#include "data/PlanNumberFormat.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace vorn {

QString PlanNumberFormat::fixed(double value, int decimals) {
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    char buffer[400]; // the longest fixed form of a double with a few decimals fits
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    // result.ptr marks the end of the written characters, and to_chars emits only ASCII, so the
    // Latin-1 conversion is exact.
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

QString PlanNumberFormat::integer(qint64 value) {
    // 24 bytes hold the 20 characters of the most negative qint64, "-9223372036854775808".
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

qint64 PlanNumberFormat::saturatingAdd(qint64 a, qint64 b) {
    qint64 sum = 0;
    if (!__builtin_add_overflow(a, b, &sum))
        return sum;
    // Overflow is only possible when both operands have the same sign, so the sign of b picks the
    // limit: max + 1 yields max, and min + (-1) yields min.
    return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

} // namespace vorn
