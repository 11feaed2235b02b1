/*
 * Encodes the code page 437 code points as UTF-8 at compile time, so the finished table needs no
 * start-up initialization.
 */
#include "console/glyphs.h"

namespace {

// The UTF-8 form of code point cp, which lies below U+10000.
constexpr Cp437Glyph EncodeGlyph(unsigned cp) {
  if (cp < 0x80) return {{static_cast<char>(cp), 0, 0}, 1};
  if (cp < 0x800) {
    return {{static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F)), 0}, 2};
  }
  // U+2302 becomes E2 8C 82.
  return {{static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
           static_cast<char>(0x80 | (cp & 0x3F))},
          3};
}

constexpr std::array<Cp437Glyph, kCp437ByteCount> MakeGlyphTable() {
  std::array<Cp437Glyph, kCp437ByteCount> table = {};
  for (int code = 0; code < kCp437ByteCount; ++code) {
    table[code] = EncodeGlyph(kCp437CodePoints[code]);
  }
  return table;
}

}  // namespace

// The extern declaration in glyphs.h gives this table external linkage; constexpr alone would make
// it internal.
constexpr std::array<Cp437Glyph, kCp437ByteCount> kCp437Glyphs = MakeGlyphTable();
