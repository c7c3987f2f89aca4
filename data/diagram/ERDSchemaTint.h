#pragma once

#include <QString>

namespace vorn {

// A palette index for a schema name that never changes between runs, so every card of one
// schema shares one tint.
namespace ERDSchemaTint {

// djb2 over the name's UTF-8 bytes (wrapping 64-bit arithmetic), modulo paletteCount;
// 0 when paletteCount is 0 or negative.
int paletteIndex(const QString& schema, int paletteCount);

} // namespace ERDSchemaTint
} // namespace vorn
