#include "base/unicode.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <iterator>
#include <string>
#include <vector>

#include "base/code_points.h"
#include "base/cp437.h"
#include "base/message_line.h"
#include "base/text.h"
#include "base/widths.h"
#include "fixtures.h"

namespace {

using namespace std::string_literals;
using qmtest::Repeat;

// Every code point, U+0000 to U+10FFFF.
constexpr char32_t kCodePointEnd = 0x110000;

bool IsSurrogate(char32_t cp) {
  return cp >= kFirstSurrogate && cp <= kLastSurrogate;
}

std::string Hex(char32_t cp) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(cp));
  return text;
}

std::string Bytes(const std::string& s) {
  std::string hex;
  for (const char c : s) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02X ", static_cast<unsigned char>(c));
    hex += byte;
  }
  return hex;
}

// The UTF-8 form of cp, as utf8proc writes it.
std::string Utf8(char32_t cp) {
  utf8proc_uint8_t bytes[4];
  const utf8proc_ssize_t length = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), bytes);
  return {reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)};
}

// s composed to NFC by utf8proc.
std::string ComposeWithUtf8proc(const std::string& s) {
  utf8proc_uint8_t* composed = nullptr;
  const utf8proc_ssize_t length = utf8proc_map(
      reinterpret_cast<const utf8proc_uint8_t*>(s.data()), static_cast<utf8proc_ssize_t>(s.size()),
      &composed, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  std::string result;
  if (length >= 0) result.assign(reinterpret_cast<const char*>(composed), length);
  std::free(composed);
  EXPECT_GE(length, 0) << Bytes(s);
  return result;
}

// The code page 437 byte that the NFC form of s is, as utf8proc composes it: kNoCp437Byte when it
// is not one code page 437 character.
int ComposedByteByUtf8proc(const std::string& s) {
  const std::string composed = ComposeWithUtf8proc(s);
  utf8proc_int32_t cp = -1;
  const utf8proc_ssize_t length =
      utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(composed.data()),
                       static_cast<utf8proc_ssize_t>(composed.size()), &cp);
  if (length <= 0 || static_cast<std::size_t>(length) != composed.size()) return kNoCp437Byte;
  return FindCp437Byte(static_cast<char32_t>(cp));
}

// A line fed to the check as the store reads it, in the given pieces; its encoding.
LineEncoding CheckInPieces(const std::string& line, const std::vector<std::size_t>& cuts) {
  Utf8LineCheck check;
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    CheckUtf8Bytes(check, reinterpret_cast<const unsigned char*>(line.data()) + at, cut - at);
    at = cut;
  }
  CheckUtf8Bytes(check, reinterpret_cast<const unsigned char*>(line.data()) + at, line.size() - at);
  return FindLineEncoding(check);
}

LineEncoding CheckLine(const std::string& line) {
  return CheckInPieces(line, {});
}

// A message file line as the store turns it into a text: checked whole, then converted.
std::string ReadLineText(const std::string& line, std::size_t columns = kShownLineWidth) {
  Text text;
  ConvertLineBytes(line, CheckLine(line), columns, text);
  return std::string(text.View());
}

bool IsControlCode(char32_t cp) {
  return cp < kFirstPrintable || cp == kDeleteCharacter;
}

// Whether utf8proc's data shows code point cp as U+FFFD: a C1 control, a surrogate, a line or
// paragraph separator, or a format character that a text does not keep.
bool IsReplacedByCategory(char32_t cp) {
  const utf8proc_category_t category = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  return (cp >= kFirstC1Control && cp <= kLastC1Control) || IsSurrogate(cp) ||
         category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP ||
         (category == UTF8PROC_CATEGORY_CF && !IsKeptFormatCharacter(cp));
}

TEST(UnicodeTables, ShowTheCharactersWithoutAGlyphAsReplacement) {
  for (char32_t cp = 0; cp < kCodePointEnd; ++cp) {
    const bool replaced = IsReplacedByCategory(cp);
    ASSERT_EQ(IsShownAsReplacement(cp), replaced) << Hex(cp);
    ASSERT_EQ(IsRefusedCharacter(cp), replaced || IsControlCode(cp)) << Hex(cp);
    // What shows as U+FFFD or as a glyph takes the one column of either.
    if (replaced || IsControlCode(cp)) {
      ASSERT_EQ(CharacterColumns(cp), kNarrowColumns) << Hex(cp);
    }
  }
  EXPECT_TRUE(IsShownAsReplacement(kCodePointEnd));
  EXPECT_TRUE(IsRefusedCharacter(kCodePointEnd));
}

// The columns that glibc's wcwidth gives code point cp in the C.UTF-8 locale; -1 for a code point
// that it takes as no printable character.
int GlibcColumns(char32_t cp) {
  return wcwidth(static_cast<wchar_t>(cp));
}

bool IsInRange(char32_t cp, char32_t first, char32_t last) {
  return cp >= first && cp <= last;
}

// A way in which the program's columns differ from glibc's on purpose, and why.
struct AllowedDifference {
  const char* reason;
  bool (*applies)(char32_t cp);
};
const AllowedDifference kAllowedDifferences[] = {
    {"a control code shows as its code page 437 glyph, one column", IsControlCode},
    {"a code point shown as U+FFFD takes the one column of U+FFFD", IsShownAsReplacement},
    {"U+3248 to U+324F, circled numbers on black squares: East Asian Width Ambiguous, one column; "
     "glibc counts them wide",
     [](char32_t cp) { return IsInRange(cp, 0x3248, 0x324F); }},
    {"U+4DC0 to U+4DFF, the hexagram symbols: not Wide in utf8proc's East Asian Width, one column; "
     "glibc counts them wide",
     [](char32_t cp) { return IsInRange(cp, 0x4DC0, 0x4DFF); }},
};

TEST(UnicodeTables, CountColumnsAsGlibcsWcwidthDoes) {
#ifndef __GLIBC__
  GTEST_SKIP() << "the columns are compared with glibc's wcwidth, and this C library is not glibc";
#else
  const char* const previous = std::setlocale(LC_CTYPE, nullptr);
  const std::string restore = previous != nullptr ? previous : "C";
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  std::vector<int> met(std::size(kAllowedDifferences), 0);
  for (char32_t cp = 0; cp < kCodePointEnd; ++cp) {
    const int ours = CharacterColumns(cp);
    const int glibc = GlibcColumns(cp);
    if (ours == glibc) continue;
    std::size_t rule = 0;
    while (rule < std::size(kAllowedDifferences) && !kAllowedDifferences[rule].applies(cp)) ++rule;
    if (rule < std::size(kAllowedDifferences)) {
      ++met[rule];
      continue;
    }
    // A code point that the data of either does not hold (glibc 2.36 has Unicode 14.0, utf8proc
    // 2.8 Unicode 15.0) is passed over: the other's count of it is not a rule it knows.
    const bool unknown =
        glibc < 0 || utf8proc_category(static_cast<utf8proc_int32_t>(cp)) == UTF8PROC_CATEGORY_CN;
    if (unknown) continue;
    ADD_FAILURE() << Hex(cp) << " takes " << ours << " columns, glibc's wcwidth " << glibc;
  }
  std::setlocale(LC_CTYPE, restore.c_str());
  // Each difference listed is one that the tables make.
  for (std::size_t rule = 0; rule < std::size(kAllowedDifferences); ++rule) {
    EXPECT_GT(met[rule], 0) << kAllowedDifferences[rule].reason;
  }
#endif
}

TEST(UnicodeTables, CountColumnsAsTheTerminalsDraw) {
  struct Case {
    char32_t cp;
    int columns;
  };
  const Case cases[] = {
      {U'a', kNarrowColumns},
      {0x43F, kNarrowColumns},      // п
      {0x301, kZeroWidthColumns},   // a combining acute accent (Mn)
      {0x20DD, kZeroWidthColumns},  // an enclosing circle (Me)
      {kZeroWidthJoiner, kZeroWidthColumns},
      {0xFE0F, kZeroWidthColumns},  // a variation selector
      {0x915, kNarrowColumns},      // क
      {0x93F, kNarrowColumns},      // the Devanagari vowel sign i, a spacing mark (Mc)
      {0x94D, kZeroWidthColumns},   // the virama (Mn)
      {0xBCD, kZeroWidthColumns},   // the Tamil virama
      {0xBBE, kNarrowColumns},      // the Tamil vowel sign aa (Mc)
      {0x1100, kWideColumns},       // a Hangul jamo initial
      {0x1161, kZeroWidthColumns},  // a jamo vowel
      {0x11A8, kZeroWidthColumns},  // a jamo final
      {0xD7B0, kZeroWidthColumns},  // an extended jamo vowel
      {0xD7FB, kZeroWidthColumns},  // an extended jamo final
      {0xAC00, kWideColumns},       // 가, a precomposed syllable
      {0x302E, kWideColumns},       // a Hangul tone mark: a spacing mark, Wide
      {0x65E5, kWideColumns},       // 日
      {0xFF21, kWideColumns},       // fullwidth A
      {0x1F600, kWideColumns},      // 😀
      {0x1F3FB, kWideColumns},      // a skin tone
      {0x263A, kNarrowColumns},     // ☺, shown as text
      {0x20000, kWideColumns},      // an ideograph of the second plane
      {0x2FFFD, kWideColumns},      // unassigned there: Wide before it is assigned
      {0x40000, kNarrowColumns},    // unassigned elsewhere
      {0xE000, kNarrowColumns},     // private use
      {kReplacementCharacter, kNarrowColumns},
  };
  for (const Case& c : cases) EXPECT_EQ(CharacterColumns(c.cp), c.columns) << Hex(c.cp);
}

TEST(UnicodeTables, KeepTheFormatCharactersOfTheirTextAndShowTheOthersAsReplacement) {
  // Embeddings, overrides and isolates, the byte order mark, the language tag, a Mongolian vowel
  // separator, a prepended concatenation mark, separators, C1 controls.
  for (char32_t cp : {0x202A, 0x202E, 0x2066, 0x2069, 0xFEFF, 0xE0001, 0x180E, 0x600, 0x2028,
                      0x2029, 0x85, 0x9B}) {
    EXPECT_TRUE(IsShownAsReplacement(cp)) << Hex(cp);
    EXPECT_TRUE(IsRefusedCharacter(cp)) << Hex(cp);
  }
  // The zero-width space, non-joiner, joiner, word joiner, direction marks and tag characters:
  // characters of their text, zero columns wide; the soft hyphen, one column wide.
  struct Case {
    char32_t cp;
    int columns;
  };
  const Case kept[] = {
      {kZeroWidthSpace, kZeroWidthColumns},
      {kZeroWidthNonJoiner, kZeroWidthColumns},
      {kZeroWidthJoiner, kZeroWidthColumns},
      {kLeftToRightMark, kZeroWidthColumns},
      {kRightToLeftMark, kZeroWidthColumns},
      {kWordJoiner, kZeroWidthColumns},
      {kArabicLetterMark, kZeroWidthColumns},
      {0xE0020, kZeroWidthColumns},
      {0xE0067, kZeroWidthColumns},
      {0xE007F, kZeroWidthColumns},
      {kSoftHyphen, kNarrowColumns},
      {U'\u0301', kZeroWidthColumns},
      {U'\uFE0F', kZeroWidthColumns},
      {U'é', kNarrowColumns},
      {kReplacementCharacter, kNarrowColumns},
  };
  for (const Case& c : kept) {
    EXPECT_FALSE(IsShownAsReplacement(c.cp)) << Hex(c.cp);
    EXPECT_FALSE(IsRefusedCharacter(c.cp)) << Hex(c.cp);
    EXPECT_EQ(CharacterColumns(c.cp), c.columns) << Hex(c.cp);
  }
}

TEST(Utf8, EncodesEveryCodePointAsUtf8procDoesAndDecodesItBack) {
  for (char32_t cp = 0; cp < kCodePointEnd; ++cp) {
    char bytes[kUtf8CharacterCapacity];
    const std::size_t length = EncodeUtf8Character(cp, bytes);
    if (IsSurrogate(cp)) {
      ASSERT_EQ(length, 0U) << Hex(cp);
      continue;
    }
    const std::string encoded(bytes, length);
    ASSERT_EQ(encoded, Utf8(cp)) << Hex(cp);
    const Utf8Character decoded = DecodeUtf8Character(encoded + "x");
    ASSERT_EQ(decoded.code_point, cp) << Hex(cp);
    ASSERT_EQ(decoded.length, length) << Hex(cp);
  }
  char bytes[kUtf8CharacterCapacity];
  EXPECT_EQ(EncodeUtf8Character(kCodePointEnd, bytes), 0U);
}

TEST(Utf8, DecodesOnlyWellFormedCharacters) {
  struct Case {
    std::string bytes;
    char32_t code_point;
    std::size_t length;  // 0: not well-formed
  };
  const Case cases[] = {
      {"A", 'A', 1},
      {"\x7F", 0x7F, 1},
      {"\xC2\x80", 0x80, 2},
      {"\xC3\xA9!", 0xE9, 2},
      {"\xDF\xBF", 0x7FF, 2},
      {"\xE0\xA0\x80", 0x800, 3},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xED\x9F\xBF", 0xD7FF, 3},
      {"\xEE\x80\x80", 0xE000, 3},
      {"\xEF\xBF\xBF", 0xFFFF, 3},
      {"\xF0\x90\x80\x80", 0x10000, 4},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"", 0, 0},
      {"\xC0\x80", 0, 0},          // overlong NUL
      {"\xC1\xBF", 0, 0},          // overlong DEL
      {"\xE0\x80\xAF", 0, 0},      // overlong /
      {"\xE0\x9F\xBF", 0, 0},      // overlong U+07FF
      {"\xF0\x8F\xBF\xBF", 0, 0},  // overlong U+FFFF
      {"\xED\xA0\x80", 0, 0},      // surrogate U+D800
      {"\xED\xBF\xBF", 0, 0},      // surrogate U+DFFF
      {"\xF4\x90\x80\x80", 0, 0},  // U+110000
      {"\xF5\x80\x80\x80", 0, 0},
      {"\xFF", 0, 0},
      {"\x80", 0, 0},  // a lone continuation byte
      {"\xBF"
       "A",
       0, 0},
      {"\xC3", 0, 0},  // cut off
      {"\xE2\x82", 0, 0},
      {"\xF0\x9F\x98", 0, 0},
      {"\xC3"
       "A",
       0, 0},  // no continuation byte
      {"\xE2\x82"
       "A",
       0, 0},
  };
  for (const Case& c : cases) {
    const Utf8Character decoded = DecodeUtf8Character(c.bytes);
    EXPECT_EQ(decoded.length, c.length) << Bytes(c.bytes);
    if (c.length != 0) {
      EXPECT_EQ(decoded.code_point, c.code_point) << Bytes(c.bytes);
    }
    // Fed a byte at a time, the decoder ends the same character at the same byte, or none.
    Utf8Decoder decoder;
    Utf8Step step = Utf8Step::kMore;
    std::size_t fed = 0;
    while (step == Utf8Step::kMore && fed < c.bytes.size()) {
      step = StepUtf8(decoder, static_cast<unsigned char>(c.bytes[fed++]));
    }
    if (c.length == 0) {
      EXPECT_NE(step, Utf8Step::kCharacter) << Bytes(c.bytes);
    } else {
      EXPECT_EQ(step, Utf8Step::kCharacter) << Bytes(c.bytes);
      EXPECT_EQ(fed, c.length) << Bytes(c.bytes);
      EXPECT_EQ(decoder.code_point, c.code_point) << Bytes(c.bytes);
      EXPECT_TRUE(IsBetweenCharacters(decoder)) << Bytes(c.bytes);
    }
  }
}

TEST(LineCheck, ReadsValidUtf8WithAMultibyteCharacterAsUtf8) {
  struct Case {
    std::string line;
    LineEncoding encoding;
  };
  const Case cases[] = {
      {"", LineEncoding::kCp437},
      {"Dentist at 4 pm on Friday.", LineEncoding::kCp437},
      {"\x01\x1A\x7F tabs\tand controls", LineEncoding::kCp437},
      // A DOS file: box drawing and accented letters.
      {"\xC9\xCD\xCD\xBB Caf\x82 \xA0 la cr\x8Ame", LineEncoding::kCp437},
      {"\xB0\xB1\xB2\xDB", LineEncoding::kCp437},
      {"Café at 5€", LineEncoding::kUtf8},
      {"Привет мир", LineEncoding::kUtf8},
      {"日本語のメッセージ", LineEncoding::kUtf8},
      {"😀 👨‍👩‍👧 🇫🇷", LineEncoding::kUtf8},
      {"e\u0301 a\u0308", LineEncoding::kUtf8},
      {"a\xC2\x85"
       "b \u202Eevil\u202C",
       LineEncoding::kUtf8},
      // Code page 437 bytes that happen to be valid UTF-8 (box drawing, then an accented letter).
      {"\xC3\xA9", LineEncoding::kUtf8},
      {"Caf\xC3", LineEncoding::kCp437},            // cut off by the line end
      {"\xC0\xAF overlong", LineEncoding::kCp437},  // an overlong /
      {"\xE0\x80\xAF overlong", LineEncoding::kCp437},
      {"\xF0\x82\x82\xAC overlong", LineEncoding::kCp437},  // an overlong €
      {"lone \x80 continuation", LineEncoding::kCp437},
      {"\xED\xA0\x80 surrogate", LineEncoding::kCp437},
      {"\xF4\x90\x80\x80 too high", LineEncoding::kCp437},
      {"Привет \xE2\x82 мир", LineEncoding::kCp437},  // a cut-off character inside
      {"Привет\xFF", LineEncoding::kCp437},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckLine(c.line), c.encoding) << Bytes(c.line);
    // Read in any two pieces, and a byte at a time, the answer is the same.
    std::vector<std::size_t> every_byte;
    for (std::size_t cut = 0; cut <= c.line.size(); ++cut) {
      EXPECT_EQ(CheckInPieces(c.line, {cut}), c.encoding) << Bytes(c.line) << "cut at " << cut;
      every_byte.push_back(cut);
    }
    EXPECT_EQ(CheckInPieces(c.line, every_byte), c.encoding) << Bytes(c.line);
  }
}

TEST(LineCheck, FindsOneByteAnywhereInALongLine) {
  // Runs of ASCII are passed by blocks and words: a byte at any place in or after them counts.
  const std::string ascii(700, 'x');
  for (std::size_t at = 0; at <= ascii.size(); ++at) {
    const std::string before = ascii.substr(0, at);
    const std::string after = ascii.substr(at);
    ASSERT_EQ(CheckLine(before + "é" + after), LineEncoding::kUtf8) << at;
    ASSERT_EQ(CheckLine("é" + before + "\x80" + after), LineEncoding::kCp437) << at;
    ASSERT_EQ(CheckLine("é" + before + "\xFE" + after), LineEncoding::kCp437) << at;
    ASSERT_EQ(CheckLine(before + "\xE2\x82" + after), LineEncoding::kCp437) << at;
  }
  // The store's blocks: a character cut in two by a block's end.
  const std::string line = std::string(65535, 'x') + "€" + std::string(100, 'y');
  EXPECT_EQ(CheckInPieces(line, {65536}), LineEncoding::kUtf8);
  EXPECT_EQ(CheckInPieces(line, {65536, 65537}), LineEncoding::kUtf8);
}

TEST(LineText, ShowsEachLineAsItWasWritten) {
  struct Case {
    std::string line;
    std::string text;
  };
  const Case cases[] = {
      {"Dentist at 4 pm on Friday.", "Dentist at 4 pm on Friday."},
      // Control codes stay the bytes that they are, in either encoding.
      {"a\x01\x1A\x7F"
       "b",
       "a\x01\x1A\x7F"
       "b"},
      {"\x01\x82",
       "\x01"
       "é"},
      // A DOS file in code page 437.
      {"\xC9\xCD\xCD\xBB Caf\x82 \xE0\xFF", "╔══╗ Café α\u00A0"},
      {"Café at 5€", "Café at 5€"},
      {"Привет мир", "Привет мир"},
      {"日本語", "日本語"},
      {"😀 👨‍👩‍👧", "😀 👨‍👩‍👧"},
      {"e\u0301 a\u0308", "e\u0301 a\u0308"},
      // Not UTF-8: code page 437, byte by byte.
      {"\xC0\xAF", "└»"},
      {"\x80"
       "abc",
       "Çabc"},
      {"\xED\xA0\x80", "φáÇ"},
      {"Caf\xE2\x82", "CafΓé"},
      {"\xC3\xA9", "é"},
      // C1 controls and format characters but the joiner show as U+FFFD.
      {"a\xC2\x85"
       "b\xC2\x9B",
       "a\uFFFDb\uFFFD"},
      {"\u202Eabc\u202C \u2066x\u2069 \u200E\u200F", "\uFFFDabc\uFFFD \uFFFDx\uFFFD \u200E\u200F"},
      {"a\u200Bb\u2060c\uFEFFd\u00ADe\U000E0001", "a\u200Bb\u2060c\uFFFDd\u00ADe\uFFFD"},
      // The format characters of their text: a non-joiner in a Persian word, a mark of direction
      // first in a Hebrew line, the tags of a flag.
      {"می\u200Cخواهم", "می\u200Cخواهم"},
      {"\u200Fשלום", "\u200Fשלום"},
      {"🏴\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F",
       "🏴\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadLineText(c.line), c.text) << Bytes(c.line);
}

TEST(LineText, IsCutAtItsColumnsAndNeverInsideACharacter) {
  struct Case {
    std::string line;
    std::size_t columns;
    std::string text;
  };
  const std::string a73(73, 'a');
  const std::string a74(74, 'a');
  const Case cases[] = {
      {std::string(79, 'x'), 74, std::string(74, 'x')},
      {Repeat("日", 80), 74, Repeat("日", 37)},
      // A wide character that would take the 74th and a 75th column is left out.
      {"a" + Repeat("日", 40), 74, "a" + Repeat("日", 36)},
      // Combining marks at the cut stay with their character.
      {a73 + "e\u0301\u0323x", 74, a73 + "e\u0301\u0323"},
      {a74 + "\u0301", 74, a74 + "\u0301"},
      {a74 + "\u200D😀", 74, a74 + "\u200D"},
      // A character that would pass the cut is left out whole: a family, a flag, a thumb with
      // its skin tone, a letter and its vowel sign; a syllable of jamo that fits is kept whole.
      {a73.substr(1) + "👨\u200D👩\u200D👧", 74, a73.substr(1)},
      {a73 + "🇫🇷", 74, a73},
      {a73.substr(3) + "👍🏽x", 74, a73.substr(3) + "👍🏽"},
      {a73 + "कि", 74, a73},
      {a73.substr(1) + "\u1112\u1161\u11AB", 74, a73.substr(1) + "\u1112\u1161\u11AB"},
      {a73 + "\u1112\u1161\u11AB", 74, a73},
      {"\u0301\u0301a", 1, "\u0301\u0301a"},
      {"日本", 3, "日"},
      {"abc", 0, ""},
      // In code page 437 every byte is one column.
      {std::string(80, '\xDB'), 74, Repeat("█", 74)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadLineText(c.line, c.columns), c.text) << Bytes(c.line);
    // The whole line's text, cut as a text is cut, is the same.
    const std::string whole = ReadLineText(c.line, kTextCapacity);
    EXPECT_EQ(CutText(whole, c.columns, kTextCapacity), c.text.size()) << Bytes(c.line);
    EXPECT_LE(TextColumns(c.text), c.columns) << Bytes(c.line);
  }
}

TEST(LineText, HoldsAtMostATextsBytesAndTakesNoMarkWithoutItsCharacter) {
  const std::string marks127 = Repeat("\u0301", 127);  // 254 bytes
  // e and 127 marks fill the text to its last byte; one mark more, and the whole character is
  // left out.
  EXPECT_EQ(ReadLineText("e" + marks127), "e" + marks127);
  EXPECT_EQ(ReadLineText("ab" + ("e" + marks127)), "ab");
  EXPECT_EQ(ReadLineText(marks127 + "\u0301\u0301"), "");
  // A C1 control of two bytes becomes the three of U+FFFD: 85 of them fill the text.
  EXPECT_EQ(ReadLineText(Repeat("\xC2\x85", 90), kTextCapacity), Repeat("\uFFFD", 85));
  EXPECT_EQ(ReadLineText(Repeat("€", 90), kTextCapacity), Repeat("€", 85));
  EXPECT_EQ(CutText(Repeat("€", 90), kTextCapacity, 10), 9U);
}

TEST(LineText, IsMadeFromTheFirstSourceBytesOfTheLine) {
  // The store keeps kLineSourceCapacity bytes of a line: what they give is the whole line's text.
  const std::string lines[] = {
      Repeat("\U0001D173", 200),  // format characters of four bytes each, shown as U+FFFD
      Repeat("\xC2\x85", 300),    // C1 controls
      "e" + Repeat("\u0301", 300), Repeat("日", 300),     Repeat("a\u0301", 300),
      std::string(600, '\xB2'),    std::string(600, 'x'),
  };
  for (const std::string& line : lines) {
    ASSERT_GT(line.size(), kLineSourceCapacity);
    const LineEncoding encoding = CheckLine(line);
    for (std::size_t columns : {kShownLineWidth, kStoredLineWidth, kTextCapacity}) {
      Text whole;
      Text start;
      ConvertLineBytes(line, encoding, columns, whole);
      ConvertLineBytes(line.substr(0, kLineSourceCapacity), encoding, columns, start);
      EXPECT_EQ(start.View(), whole.View()) << Bytes(line.substr(0, 8)) << columns;
    }
  }
}

// Whether utf8proc's data joins Indic conjuncts into one character (Unicode 15.1 and later): a
// consonant, a virama and a consonant.
bool KeepsConjunctsWhole() {
  int major = 0;
  int minor = 0;
  std::sscanf(utf8proc_unicode_version(), "%d.%d", &major, &minor);
  return major > 15 || (major == 15 && minor >= 1);
}

TEST(TextCharacters, TakeEachCharacterAsAReaderSeesIt) {
  struct Case {
    std::string text;
    std::size_t columns;
    std::size_t first;  // NextCharacterLength
    std::size_t last;   // FindLastCharacter
  };
  const Case cases[] = {
      {"", 0, 0, 0},
      {"a", 1, 1, 0},
      {"ab\x01", 3, 1, 2},
      {"e\u0301x", 2, 3, 3},
      {"xe\u0301\u0323", 2, 1, 1},
      {"\u0301\u0302a", 1, 4, 4},  // marks with nothing before them: a character of their own
      {"日本語", 6, 3, 6},
      {"Привет", 6, 2, 10},
      {"\xB2\xB2", 2, 1, 1},  // a byte that starts no character counts as U+FFFD
      {"\r\n", 2, 1, 1},      // control codes are characters of their own, CR LF too
      // A spacing mark belongs to its base: Devanagari and Tamil vowel signs.
      {"कि", 2, 6, 0},
      {"காசு", 4, 6, 6},
      // Hangul syllables of conjoining jamo: an initial, a vowel and a final, or two initials.
      {"\u1112\u1161\u11AB\u1100\u1173\u11AF", 4, 9, 9},
      {"\u1100\u1100\u1161", 4, 9, 0},
      // Emoji: a family joined by the joiner, flags as pairs of regional indicators, a skin tone.
      {"👨\u200D👩", 4, 11, 0},
      {"👨\u200D👩\u200D👧\u200D👦x", 9, 25, 25},
      {"a\u200D👩", 3, 4, 4},  // the joiner joins an emoji only after one
      {"🇫🇷🇩🇪", 4, 8, 8},
      {"🇫🇷🇩", 3, 8, 8},
      {"👍🏽👍", 6, 8, 8},
      {"🏴\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F", 2, 28, 0},
      // The non-joiner stays inside a Persian word; a direction mark is a character of its own.
      {"می\u200Cخ", 3, 2, 7},
      {"ש\u200Fל", 2, 2, 5},
      // A prepended mark belongs to what follows it.
      {"\u0D4Eക", 2, 6, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextColumns(c.text), c.columns) << Bytes(c.text);
    EXPECT_EQ(NextCharacterLength(c.text), c.first) << Bytes(c.text);
    EXPECT_EQ(FindLastCharacter(c.text), c.last) << Bytes(c.text);
  }
  // A conjunct of a virama is one character from Unicode 15.1 on, two before.
  const std::string conjunct = "क्ष";
  EXPECT_EQ(NextCharacterLength(conjunct), KeepsConjunctsWhole() ? 9U : 6U);
  EXPECT_EQ(CutText("日本語", 10, 7), 6U);
  EXPECT_EQ(CutText("ae\u0301", 10, 3), 1U);
  EXPECT_EQ(CutText("ab🇫🇷", 3, 20), 2U);
  EXPECT_EQ(CutText("a👍🏽", 4, 20), 1U);
}

TEST(TextCharacters, EndAndJoinAsTheyBegin) {
  struct Case {
    std::string text;
    std::size_t at;
    std::size_t end;  // FindCharacterEnd
  };
  const Case cases[] = {
      {"", 0, 0},         {"ab", 0, 1},       {"ab", 1, 2},
      {"ab", 5, 2},       {"e\u0301x", 0, 3}, {"e\u0301x", 1, 3},
      {"e\u0301x", 3, 4}, {"🇫🇷🇩🇪", 4, 8},     {"x👨\u200D👩", 1, 12},
  };
  for (const Case& c : cases) EXPECT_EQ(FindCharacterEnd(c.text, c.at), c.end) << Bytes(c.text);
  struct Join {
    std::string text;
    char32_t cp;
    bool continues;
  };
  const Join joins[] = {
      {"", 0x301, false},
      {"e", 0x301, true},
      {"e", U'x', false},
      {"क", 0x93F, true},
      {"🇫", 0x1F1F7, true},
      {"🇫🇷", 0x1F1E9, false},
      {"👨\u200D", 0x1F469, true},
      {"a\u200D", 0x1F469, false},
      {"\u1100", 0x1161, true},
      {"\u1100", 0xAC00, true},
      {"\uAC00", 0x1100, false},
      {"a", kRightToLeftMark, false},
      {"a", kZeroWidthNonJoiner, true},
      {"\x01", 0x301, false},
      {"a", 0x202E, false},
  };
  for (const Join& j : joins) {
    EXPECT_EQ(ContinuesLastCharacter(j.text, j.cp), j.continues) << Bytes(j.text) << Hex(j.cp);
  }
}

// Whether utf8proc's own rules begin a character at the last of code points.
bool BeginsByUtf8proc(const std::u32string& code_points) {
  utf8proc_int32_t state = 0;
  bool begins = true;
  for (std::size_t i = 1; i < code_points.size(); ++i) {
    begins =
        utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(code_points[i - 1]),
                                         static_cast<utf8proc_int32_t>(code_points[i]), &state);
  }
  return begins;
}

std::string Utf8Of(const std::u32string& code_points) {
  std::string utf8;
  for (const char32_t cp : code_points) utf8 += Utf8(cp);
  return utf8;
}

TEST(TextCharacters, BeginWhereUtf8procsRulesBeginThem) {
  // Code points of every kind that a rule names: a letter, a mark, a spacing mark, a prepended
  // mark, the jamo and precomposed syllables, a regional indicator, an emoji, the joiner, a
  // control code, the zero-width space, a consonant and a virama of Devanagari.
  const std::u32string kinds = {U'a',   0x301,  0x93F,  0xD4E,   0x1100,  0x1161,
                                0x11A8, 0xAC00, 0xAC01, 0x1F1E6, 0x1F600, kZeroWidthJoiner,
                                0x1,    0x200B, 0x915,  0x94D};
  // What comes before a code point in the rules that look further back: an emoji and its
  // extension before a joiner, regional indicators, a conjunct's consonant and virama.
  const std::u32string befores[] = {
      {0x1F600, kZeroWidthJoiner},
      {0x1F600, 0x301, kZeroWidthJoiner},
      {0x1F1E6},
      {0x1F1E6, 0x1F1E6},
      {0x915, 0x94D},
      {0x915, 0x301, 0x94D},
      {U'a', 0x94D},
  };
  for (char32_t cp = 0; cp < kCodePointEnd; ++cp) {
    // Each control code is a character of its own, unlike CR LF in the rules; what shows as
    // U+FFFD breaks as U+FFFD.
    if (IsSurrogate(cp) || IsShownAsReplacement(cp) || cp == '\r' || cp == '\n') continue;
    for (const char32_t kind : kinds) {
      ASSERT_EQ(ContinuesLastCharacter(Utf8(kind), cp), !BeginsByUtf8proc({kind, cp}))
          << Hex(kind) << " " << Hex(cp);
      ASSERT_EQ(ContinuesLastCharacter(Utf8(cp), kind), !BeginsByUtf8proc({cp, kind}))
          << Hex(cp) << " " << Hex(kind);
    }
    for (const std::u32string& before : befores) {
      ASSERT_EQ(ContinuesLastCharacter(Utf8Of(before), cp), !BeginsByUtf8proc(before + cp))
          << Bytes(Utf8Of(before)) << Hex(cp);
    }
  }
}

TEST(TextCharacters, ShowAsTheScreenShowsThem) {
  struct Case {
    std::string text;
    std::size_t length;
    int columns;
    bool replaced;
  };
  const Case cases[] = {
      {"ab", 1, 1, false},
      {"\x1b[", 1, 1, false},
      {"é", 2, 1, false},
      {"日本", 3, 2, false},
      {"😀", 4, 2, false},
      {"\u0301a", 2, 0, false},
      {"\u202Ex", 3, 1, true},
      {"\u00AD", 2, 1, false},
      {"\uFEFF", 3, 1, true},
      {"\xc2\x9b"
       "2J",
       2, 1, true},
      {"\xe6\x97", 1, 1, true},
      {"\xed\xa0\x80", 1, 1, true},
      {"\xff", 1, 1, true},
  };
  for (const Case& c : cases) {
    const ShownCharacter shown = ReadShownCharacter(c.text);
    EXPECT_EQ(shown.length, c.length) << Bytes(c.text);
    EXPECT_EQ(shown.columns, c.columns) << Bytes(c.text);
    EXPECT_EQ(shown.replaced, c.replaced) << Bytes(c.text);
  }
}

TEST(TextCharacters, PlainRunsTakeOneColumnACharacterShownAsItself) {
  struct Case {
    std::string text;
    std::size_t columns, bytes;
    std::size_t length, run_columns;
  };
  const Case cases[] = {
      {"abc", 10, 10, 3, 3},      {"abc", 2, 10, 2, 2},     {"Привет мир", 20, 40, 19, 10},
      {"a\tb", 10, 10, 1, 1},     {"a\x7f", 10, 10, 1, 1},  {"aé\u0301", 10, 10, 3, 2},
      {"x日本", 10, 10, 1, 1},    {"€€", 10, 4, 3, 1},      {"a\u202Eb", 10, 10, 1, 1},
      {"\xc2\x85", 10, 10, 0, 0}, {"ab\xff", 10, 10, 2, 2}, {"\xe6\x97", 10, 10, 0, 0},
  };
  for (const Case& c : cases) {
    const PlainRun run = MeasurePlainRun(c.text, c.columns, c.bytes);
    EXPECT_EQ(run.length, c.length) << Bytes(c.text);
    EXPECT_EQ(run.columns, c.run_columns) << Bytes(c.text);
  }
}

TEST(TextCharacters, TheBytesShownAsWrittenEndAtTheFirstThatIsNot) {
  // What --list copies as it is: printable ASCII and every whole character that shows as itself,
  // marks and wide characters included, up to a control code, DEL, a character shown as U+FFFD or
  // a byte that begins no whole character.
  struct Case {
    std::string text;
    std::size_t written;
  };
  const Case cases[] = {
      {"", 0},       {"abc", 3},        {"Привет мир", 19},  {"aé\u0301日本😀", 15}, {"ab\tc", 2},
      {"ab\x7f", 2}, {"\x1b[2J", 0},    {"Ж\xc2\x9b", 2},    {"a\u202Eb", 1},       {"a\u200Db", 5},
      {"ab\xff", 2}, {"ab\xe6\x97", 2}, {"\xed\xa0\x80", 0}, {"\xc0\xaf", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CountShownAsWritten(c.text), c.written) << Bytes(c.text);
  }
}

TEST(TextCharacters, AMessageLineTakesWhatShowsAsItself) {
  constexpr LineRepertoire kUnicode = LineRepertoire::kUnicode;
  constexpr LineRepertoire kCp437 = LineRepertoire::kCp437;
  struct Case {
    std::string line;
    char32_t cp;
    LineRepertoire repertoire;
    LineFault fault;
    int columns;
    bool joins;
  };
  const Case cases[] = {
      {"", U'a', kUnicode, LineFault::kNone, 1, false},
      {"a", 0x301, kUnicode, LineFault::kNone, 0, true},
      {"", 0x301, kUnicode, LineFault::kNothingToJoin, 0, false},
      {"", kZeroWidthJoiner, kUnicode, LineFault::kNothingToJoin, 0, false},
      {"", kZeroWidthNonJoiner, kUnicode, LineFault::kNothingToJoin, 0, false},
      // A direction mark joins nothing: it may begin a line.
      {"", kRightToLeftMark, kUnicode, LineFault::kNone, 0, false},
      {"", kLeftToRightMark, kUnicode, LineFault::kNone, 0, false},
      {"", kArabicLetterMark, kUnicode, LineFault::kNone, 0, false},
      {"می", kZeroWidthNonJoiner, kUnicode, LineFault::kNone, 0, true},
      {"🏴", 0xE0067, kUnicode, LineFault::kNone, 0, true},
      {"", kSoftHyphen, kUnicode, LineFault::kNone, 1, false},
      // A spacing mark, the second half of a flag and an emoji after a joiner join their
      // character, and add their columns to it.
      {"x", 0x93F, kUnicode, LineFault::kNone, 1, true},
      {"🇫", 0x1F1F7, kUnicode, LineFault::kNone, 1, true},
      {"🇫🇷", 0x1F1E9, kUnicode, LineFault::kNone, 1, false},
      {"👨\u200D", 0x1F469, kUnicode, LineFault::kNone, 2, true},
      {"\u1112", 0x1161, kUnicode, LineFault::kNone, 0, true},
      {"a", '\t', kUnicode, LineFault::kControlCharacter, 1, false},
      {"a", 0x7F, kUnicode, LineFault::kControlCharacter, 1, false},
      {"a", 0x9B, kUnicode, LineFault::kControlCharacter, 1, false},
      {"a", 0x202E, kUnicode, LineFault::kRefusedCharacter, 1, false},
      {"a", 0x2067, kUnicode, LineFault::kRefusedCharacter, 1, false},
      {"a", 0xFEFF, kUnicode, LineFault::kRefusedCharacter, 1, false},
      {"a", 0xE0001, kUnicode, LineFault::kRefusedCharacter, 1, false},
      {"a", 0x2029, kUnicode, LineFault::kSeparator, 1, false},
      // In code page 437 the character that a code point makes, or ends, must compose to one.
      {"caf", U'é', kCp437, LineFault::kNone, 1, false},
      {"e", 0x301, kCp437, LineFault::kNone, 0, true},
      {"x", 0x301, kCp437, LineFault::kNotInCp437, 0, true},
      {"e\u0301", 0x301, kCp437, LineFault::kNotInCp437, 0, true},
      {"", U'П', kCp437, LineFault::kNotInCp437, 1, false},
      {"", kRightToLeftMark, kCp437, LineFault::kNotInCp437, 0, false},
      {"a", U'П', kUnicode, LineFault::kNone, 1, false},
  };
  for (const Case& c : cases) {
    const NextCodePoint next = CheckNextCodePoint(c.line, c.cp, c.repertoire);
    EXPECT_EQ(next.fault, c.fault) << Bytes(c.line) << Hex(c.cp);
    EXPECT_EQ(next.columns, c.columns) << Bytes(c.line) << Hex(c.cp);
    EXPECT_EQ(next.joins, c.joins) << Bytes(c.line) << Hex(c.cp);
  }
  EXPECT_EQ(CheckLineSize(kStoredLineWidth, kStoredLineBytes), LineFault::kNone);
  EXPECT_EQ(CheckLineSize(kStoredLineWidth + 1, kStoredLineBytes + 1), LineFault::kTooWide);
  EXPECT_EQ(CheckLineSize(1, kStoredLineBytes + 1), LineFault::kTooLong);
  EXPECT_EQ(CutToStoredLine(Repeat("日", 40)), 39U * 3);
  EXPECT_EQ(CutToStoredLine(std::string(78, 'x') + "e\u0301\u0323y"), 83U);
  // A character that would pass the 79th column is left out whole.
  EXPECT_EQ(CutToStoredLine(std::string(78, 'x') + "कि"), 78U);
  EXPECT_EQ(CutToStoredLine(std::string(77, 'x') + "👨\u200D👩"), 77U);
  EXPECT_EQ(CutToStoredLine(std::string(77, 'x') + "🇫🇷"), 85U);
}

TEST(TextCharacters, AssignTextCutsBetweenCharacters) {
  Text text;
  AssignText(text, "日本語", 7);
  EXPECT_EQ(text.View(), "日本");
  AssignText(text, "ae\u0301\u0323b", 4);
  EXPECT_EQ(text.View(), "a");
  AssignText(text, std::string(300, 'x'));
  EXPECT_EQ(text.View(), std::string(kTextCapacity, 'x'));
  AssignText(text, "\xff\xfe/path", 3);
  EXPECT_EQ(text.View(), "\xff\xfe/");
}

TEST(Cp437Composition, ComposesCharactersAndMarksAsNfcDoes) {
  struct Case {
    std::string character;
    int byte;
  };
  const Case cases[] = {
      {"e\u0301", 0x82},
      {"é", 0x82},
      {"A\u030A", 0x8F},
      {"\u212B", 0x8F},
      {"n\u0303", 0xA4},
      {"C\u0327", 0x80},
      {"e\u0341", 0x82},
      {"\u212A", 'K'},
      {"\u2126", 0xEA},
      {"a", 'a'},
      {"\x01", 0x01},
      {"\x7F", 0x7F},
      {"\u2302", 0x7F},
      {"\u00A0", 0xFF},
      {"\u2591", 0xB0},
      {"€", kNoCp437Byte},
      {"日", kNoCp437Byte},
      {"e\u0301\u0301", kNoCp437Byte},
      {"e\u0323", kNoCp437Byte},
      {"\x01\u0301", kNoCp437Byte},
      {"\u0301", kNoCp437Byte},
      {"", kNoCp437Byte},
      {"\u263A", kNoCp437Byte},
      {"\uFFFD", kNoCp437Byte},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ComposeCp437Byte(c.character), c.byte) << Bytes(c.character);
}

TEST(Cp437Composition, AgreesWithUtf8procForEveryCodePointAndEveryLetterWithAMark) {
  for (char32_t cp = 0; cp < kCodePointEnd; ++cp) {
    if (IsSurrogate(cp)) continue;
    const std::string character = Utf8(cp);
    ASSERT_EQ(ComposeCp437Byte(character), ComposedByteByUtf8proc(character)) << Hex(cp);
  }
  for (char32_t base = kFirstPrintable; base < kDeleteCharacter; ++base) {
    for (char32_t mark = 0x300; mark < 0x370; ++mark) {
      const std::string character = Utf8(base) + Utf8(mark);
      ASSERT_EQ(ComposeCp437Byte(character), ComposedByteByUtf8proc(character))
          << Hex(base) << " " << Hex(mark);
    }
  }
}

TEST(Cp437Composition, WritesATextInCodePage437) {
  const std::string text = "Cafe\u0301 5€ 日本 \x01\x7F ñ";
  std::string out(text.size(), '\0');
  out.resize(ConvertTextToCp437(text, out.data()));
  EXPECT_EQ(out, "Caf\x82 5? ?? \x01\x7F \xA4");
}

}  // namespace
