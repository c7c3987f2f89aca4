#pragma once

#include <QByteArrayView>

#include <optional>

namespace vorn {

// The 0-based offset of the first byte that does not begin or continue a well-formed UTF-8
// sequence (overlong forms, surrogates and code points above U+10FFFF are not well-formed), or
// none when all of the bytes are UTF-8. A sequence cut by the end counts as invalid where it began.
std::optional<qsizetype> firstInvalidUtf8Byte(QByteArrayView bytes);

} // namespace vorn
