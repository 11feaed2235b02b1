#include "console/cp437.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string EncodeGlyph(unsigned char code) {
  char out[3];
  const int length = EncodeCp437Glyph(code, out);
  if (length < 1 || length > 3) {
    ADD_FAILURE() << "length " << length << " for byte " << int{code};
    return {};
  }
  return std::string(out, static_cast<std::size_t>(length));
}

// The code point of utf8 when it is exactly one well-formed UTF-8 character of one to three
// bytes, else -1.
long DecodeOneCharacter(const std::string& utf8) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(utf8[i]); };
  const auto is_continuation = [&](std::size_t i) { return (byte(i) & 0xC0U) == 0x80U; };
  if (utf8.size() == 1 && byte(0) < 0x80) return byte(0);
  if (utf8.size() == 2 && byte(0) >= 0xC2 && byte(0) < 0xE0 && is_continuation(1)) {
    return ((byte(0) & 0x1FL) << 6) | (byte(1) & 0x3FL);
  }
  if (utf8.size() == 3 && (byte(0) & 0xF0U) == 0xE0U && is_continuation(1) && is_continuation(2)) {
    const long cp = ((byte(0) & 0x0FL) << 12) | ((byte(1) & 0x3FL) << 6) | (byte(2) & 0x3FL);
    if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) return cp;
  }
  return -1;
}

TEST(Cp437Glyph, EncodesSampleBytesAsTheScreenShowsThem) {
  const struct {
    unsigned char code;
    std::string utf8;
  } cases[] = {
      {0, " "},
      {1, "\xe2\x98\xba"},   // ☺
      {7, "\xe2\x80\xa2"},   // •
      {10, "\xe2\x97\x99"},  // ◙
      {13, "\xe2\x99\xaa"},  // ♪
      {27, "\xe2\x86\x90"},  // ←
      {' ', " "},
      {'A', "A"},
      {'~', "~"},
      {127, "\xe2\x8c\x82"},  // ⌂
      {128, "\xc3\x87"},      // Ç
      {130, "\xc3\xa9"},      // é
      {158, "\xe2\x82\xa7"},  // ₧
      {159, "\xc6\x92"},      // ƒ
      {178, "\xe2\x96\x93"},  // ▓
      {196, "\xe2\x94\x80"},  // ─
      {219, "\xe2\x96\x88"},  // █
      {224, "\xce\xb1"},      // α
      {225, "\xc3\x9f"},      // ß
      {230, "\xc2\xb5"},      // µ
      {255, "\xc2\xa0"},      // no-break space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeGlyph(c.code), c.utf8) << "byte " << int{c.code};
  }
}

TEST(Cp437Glyph, FindsEachUpperByteFromItsGlyphAndNoLowerOne) {
  for (int code = 0; code < 256; ++code) {
    const long cp = DecodeOneCharacter(EncodeGlyph(static_cast<unsigned char>(code)));
    ASSERT_GE(cp, 0) << "malformed glyph for byte " << code;
    EXPECT_EQ(FindCp437Code(static_cast<char32_t>(cp)), code < 128 ? -1 : code) << "byte " << code;
  }
}

TEST(Cp437Glyph, FindsNoByteForCodePointsOutsideCodePage437) {
  for (char32_t cp : {U'\u20AC', U'\u263A', U'\u0000', U'\uFFFD', U'\U0001F600'}) {
    EXPECT_EQ(FindCp437Code(cp), -1) << "U+" << std::hex << static_cast<unsigned long>(cp);
  }
}

}  // namespace
