/*
 * Maps a schema name to a palette slot by running djb2 over its UTF-8 bytes, without building a
 * byte array.
 */
#include "data/diagram/ERDSchemaTint.h"

#include <cstdint>

namespace vorn::ERDSchemaTint {

int paletteIndex(const QString& schema, int paletteCount) {
    if (paletteCount <= 0)
        return 0;
    std::uint64_t h = 5381;
    // Encode to UTF-8 on the fly: the canvas calls this for every card it draws.
    const auto feed = [&h](std::uint32_t byte) { h = h * 33 + byte; };
    const qsizetype n = schema.size();
    const char16_t* units = reinterpret_cast<const char16_t*>(schema.utf16());
    for (qsizetype i = 0; i < n; ++i) {
        std::uint32_t cp = units[i];
        // A valid surrogate pair becomes one code point and both units are consumed; an unpaired
        // surrogate becomes '?'.
        if (QChar::isHighSurrogate(cp) && i + 1 < n && QChar::isLowSurrogate(units[i + 1])) {
            cp = QChar::surrogateToUcs4(char16_t(cp), units[i + 1]);
            ++i;
        } else if (QChar::isSurrogate(cp)) {
            cp = '?'; // a lone surrogate, encoded as QString::toUtf8() does
        }
        // The sequences are 1 byte below U+0080, 2 below U+0800, 3 below U+10000 and 4 above. They
        // match QString::toUtf8(), so the index equals hashing that output.
        if (cp < 0x80) {
            feed(cp);
        } else if (cp < 0x800) {
            feed(0xC0 | (cp >> 6));
            feed(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            feed(0xE0 | (cp >> 12));
            feed(0x80 | ((cp >> 6) & 0x3F));
            feed(0x80 | (cp & 0x3F));
        } else {
            feed(0xF0 | (cp >> 18));
            feed(0x80 | ((cp >> 12) & 0x3F));
            feed(0x80 | ((cp >> 6) & 0x3F));
            feed(0x80 | (cp & 0x3F));
        }
    }
    // The modulo keeps the result within 0..paletteCount-1.
    return int(h % std::uint64_t(paletteCount));
}

} // namespace vorn::ERDSchemaTint
