#include "base/cp437.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/glyphs.h"

namespace {

// The UTF-8 bytes that the glyph table gives for code.
std::string EncodeGlyph(unsigned char code) {
  const Cp437Glyph& glyph = kCp437Glyphs[code];
  if (glyph.length < 1 || glyph.length > kGlyphCapacity) {
    ADD_FAILURE() << "length " << int{glyph.length} << " for byte " << int{code};
    return {};
  }
  return std::string(glyph.bytes, glyph.length);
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

// The bytes converted by the system's iconv from code page 437 to UTF-8; empty when iconv fails.
std::string ConvertWithIconv(const std::string& bytes) {
  std::string path = testing::TempDir() + "cp437-XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) {
    ADD_FAILURE() << "mkstemp " << path;
    return {};
  }
  const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  std::string utf8;
  if (written) {
    FILE* iconv = popen(("iconv -f CP437 -t UTF-8 " + path).c_str(), "r");
    if (iconv != nullptr) {
      char buffer[4096];
      for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, iconv)) > 0;) utf8.append(buffer, n);
      const int status = pclose(iconv);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "iconv status " << status;
    }
  }
  unlink(path.c_str());
  return utf8;
}

// UTF-8 text cut into its characters.
std::vector<std::string> SplitCharacters(const std::string& utf8) {
  std::vector<std::string> characters;
  for (char c : utf8) {
    if ((static_cast<unsigned char>(c) & 0xC0U) != 0x80U || characters.empty()) {
      characters.emplace_back();
    }
    characters.back() += c;
  }
  return characters;
}

TEST(Cp437Glyph, MatchesIconvForEveryCharacterByte) {
  // iconv turns the control bytes 0..31 and 127 into control characters, not the DOS screen's
  // glyphs: those are checked below.
  std::string bytes;
  for (int code = 32; code < 256; ++code) {
    if (code != 127) bytes += static_cast<char>(code);
  }
  const std::vector<std::string> glyphs = SplitCharacters(ConvertWithIconv(bytes));
  ASSERT_EQ(glyphs.size(), bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto code = static_cast<unsigned char>(bytes[i]);
    EXPECT_EQ(EncodeGlyph(code), glyphs[i]) << "byte " << int{code};
    if (code >= 128) {
      EXPECT_EQ(FindCp437Byte(static_cast<char32_t>(DecodeOneCharacter(glyphs[i]))), code)
          << "byte " << int{code};
    }
  }
}

TEST(Cp437Glyph, ShowsTheControlBytesAsTheDosScreenDoes) {
  // Byte 0 shows as a blank, 1..31 and 127 as these glyphs.
  const std::vector<std::string> glyphs = SplitCharacters(" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼");
  ASSERT_EQ(glyphs.size(), 32U);
  for (int code = 0; code < 32; ++code) {
    EXPECT_EQ(EncodeGlyph(static_cast<unsigned char>(code)), glyphs[code]) << "byte " << code;
  }
  EXPECT_EQ(EncodeGlyph(127), "⌂");
  EXPECT_EQ(FindCp437Byte(U'⌂'), 127);
}

TEST(Cp437Glyph, FindsEachByteFromItsGlyphAndNoControlByte) {
  for (int code = 0; code < 256; ++code) {
    const long cp = DecodeOneCharacter(EncodeGlyph(static_cast<unsigned char>(code)));
    ASSERT_GE(cp, 0) << "malformed glyph for byte " << code;
    EXPECT_EQ(Cp437CodePoint(static_cast<unsigned char>(code)), static_cast<char32_t>(cp));
    // The control bytes' glyphs are not found; byte 0's blank is the space.
    const int found = code == 0 ? ' ' : (code < 32 ? kNoCp437Byte : code);
    EXPECT_EQ(FindCp437Byte(static_cast<char32_t>(cp)), found) << "byte " << code;
  }
}

TEST(Cp437Glyph, FindsTheControlCodesAndAsciiAsThemselves) {
  for (int code = 0; code < 128; ++code) {
    EXPECT_EQ(FindCp437Byte(static_cast<char32_t>(code)), code) << "code " << code;
  }
}

TEST(Cp437Glyph, FindsNoByteForCodePointsOutsideCodePage437) {
  // U+0080 is a C1 control code, which code page 437 does not have.
  for (char32_t cp : {char32_t{0x80}, U'\u20AC', U'\u263A', U'\uFFFD', U'\U0001F600'}) {
    EXPECT_EQ(FindCp437Byte(cp), kNoCp437Byte)
        << "U+" << std::hex << static_cast<unsigned long>(cp);
  }
}

}  // namespace
