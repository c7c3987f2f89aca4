/*
 * Formats plan figures as ASCII through std::to_chars, so no locale changes the digits or the
 * decimal point. The returning forms build an empty string and call the appending ones, and
 * saturatingAdd clamps 64-bit sums instead of wrapping.
 */
#include "data/plan/PlanNumberFormat.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace vorn {

void PlanNumberFormat::appendFixed(QString& out, double value, int decimals) {
    // NaN and the infinities are written here, before to_chars, so the fixed form below only ever
    // sees finite values.
    if (std::isnan(value)) {
        out += QLatin1StringView("nan");
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? QLatin1StringView("-inf") : QLatin1StringView("inf");
        return;
    }
    char buffer[400]; // the longest fixed form of a double with a few decimals fits
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    out += QLatin1StringView(buffer, result.ptr - buffer);
}

void PlanNumberFormat::appendInteger(QString& out, qint64 value) {
    // 24 characters hold the widest qint64, which is 20 characters with its minus sign.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out += QLatin1StringView(buffer, result.ptr - buffer);
}

QString PlanNumberFormat::fixed(double value, int decimals) {
    QString out;
    appendFixed(out, value, decimals);
    return out;
}

QString PlanNumberFormat::integer(qint64 value) {
    QString out;
    appendInteger(out, value);
    return out;
}

qint64 PlanNumberFormat::saturatingAdd(qint64 a, qint64 b) {
    qint64 sum = 0;
    if (!__builtin_add_overflow(a, b, &sum))
        return sum;
    // A signed add can only overflow when both operands share a sign, so b's sign tells which end
    // was passed: max + 1 gives max, and min + (-1) gives min.
    return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

} // namespace vorn
