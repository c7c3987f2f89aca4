/*
 * Parses a whole text as a signed 64-bit decimal: it checks the digits itself, then hands a plain
 * ASCII copy to std::from_chars, which does the range check.
 */
#include "data/text/DecimalInteger.h"

#include <charconv>
#include <string>

namespace vorn {

std::optional<qint64> parseDecimalInt64(QStringView text) {
    qsizetype begin = 0;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-'))
        begin = 1;
    // Rejects both the empty text and a lone sign.
    if (begin == text.size())
        return std::nullopt;
    std::string ascii;
    ascii.reserve(static_cast<size_t>(text.size()));
    // from_chars takes a leading "-" but no "+", so only a minus is copied. "-9223372036854775808"
    // fits, while "9223372036854775808" gives result_out_of_range and is rejected below.
    if (text.front() == u'-')
        ascii.push_back('-');
    for (qsizetype i = begin; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        ascii.push_back(static_cast<char>(c));
    }
    qint64 value = 0;
    const auto [end, error] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    if (error != std::errc{} || end != ascii.data() + ascii.size())
        return std::nullopt;
    return value;
}

} // namespace vorn
