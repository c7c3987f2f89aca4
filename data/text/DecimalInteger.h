#pragma once

#include <QStringView>
#include <optional>

namespace vorn {

// A whole text read as a decimal integer: an optional "+" or "-", then ASCII digits only, within
// the 64-bit range. No blanks, no other characters; absent otherwise.
std::optional<qint64> parseDecimalInt64(QStringView text);

} // namespace vorn
