#include "base/cp437.h"

namespace {

// The bytes that stand for themselves: the control codes, ASCII and DEL.
constexpr char32_t kFirstGlyphOnlyCode = 128;
// The first byte found by its glyph: 127, the house, then 128..255.
constexpr int kFirstGlyphByte = 127;

}  // namespace

int FindCp437Byte(char32_t cp) {
  if (cp < kFirstGlyphOnlyCode) return static_cast<int>(cp);
  for (int byte = kFirstGlyphByte; byte < kCp437ByteCount; ++byte) {
    if (kCp437CodePoints[byte] == cp) return byte;
  }
  return kNoCp437Byte;
}
