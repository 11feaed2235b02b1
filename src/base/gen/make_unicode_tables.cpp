// Writes the program's Unicode tables into a header, from utf8proc's data, when the program is
// built: how each code point shows on the screen (no column, one, two, or as U+FFFD), and what
// composing text to NFC gives in code page 437. The program itself then needs neither the library
// nor a copy of its code.
//   make_unicode_tables HEADER
// The header is written beside its name first and renamed over it, so that a failed run never
// leaves half a header for the next build to take.

#include <utf8proc.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/code_points.h"
#include "base/cp437.h"
#include "base/widths.h"

namespace {

// The code points of Unicode and the blocks in which the kinds are looked up.
constexpr std::int32_t kCodePointCount = 0x110000;
constexpr int kBlockBits = 8;
constexpr int kBlockSize = 1 << kBlockBits;
constexpr int kBlockCount = kCodePointCount / kBlockSize;
constexpr int kKindBits = 2;
constexpr int kKindsPerByte = 8 / kKindBits;
constexpr int kBlockBytes = kBlockSize / kKindsPerByte;
// The most distinct blocks that a byte of the block index can name.
constexpr int kBlockLimit = 256;

// Unassigned code points of the planes that Unicode sets aside for ideographs, whose East Asian
// Width is Wide before they are assigned.
constexpr std::int32_t kFirstIdeographicPlane = 0x20000;
constexpr std::int32_t kLastIdeographicPlane = 0x3FFFD;
// The bytes found by their glyph: 127, the house, then 128..255.
constexpr int kFirstGlyphByte = 127;

// The kinds, as the header names them (kKindNames) and numbers them (their index).
enum Kind : std::uint8_t { kZeroWidth, kNarrow, kWide, kReplaced };
constexpr const char* kKindNames[] = {"kZeroWidth", "kNarrow", "kWide", "kReplaced"};

// The longest canonical decomposition or composition of one code point.
constexpr std::size_t kNormalFormCapacity = 32;

bool IsSurrogate(std::int32_t cp) {
  return cp >= static_cast<std::int32_t>(kFirstSurrogate) &&
         cp <= static_cast<std::int32_t>(kLastSurrogate);
}

// Whether code point cp shows as U+FFFD: a C1 control, a surrogate (which no UTF-8 text holds), a
// format character that the program does not keep, or a line or paragraph separator, which has no
// glyph of its own.
bool IsReplaced(std::int32_t cp, utf8proc_category_t category) {
  const auto code = static_cast<char32_t>(cp);
  return (code >= kFirstC1Control && code <= kLastC1Control) || IsSurrogate(cp) ||
         (category == UTF8PROC_CATEGORY_CF && !IsKeptFormatCharacter(code)) ||
         category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}

// Whether code point cp takes no column, as the terminals count: a nonspacing or enclosing mark,
// a format character kept at zero columns, a Hangul jamo vowel or final.
bool IsZeroWidth(std::int32_t cp, utf8proc_category_t category) {
  const auto code = static_cast<char32_t>(cp);
  return category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_ME ||
         IsZeroWidthFormatCharacter(code) || IsJamoVowelOrFinal(code);
}

// Whether code point cp takes two columns: East Asian Wide or Fullwidth, for which utf8proc's
// width is 2 (emoji shown as emoji are Wide), or an unassigned code point of the ideographic
// planes, Wide before it is assigned.
bool IsWide(std::int32_t cp, utf8proc_category_t category) {
  if (category == UTF8PROC_CATEGORY_CN) {
    return cp >= kFirstIdeographicPlane && cp <= kLastIdeographicPlane;
  }
  return utf8proc_charwidth(cp) == kWideColumns;
}

// The kind of code point cp, by the rule that the terminals draw by: a control code shows as its
// code page 437 glyph, one column; a code point that IsReplaced names as U+FFFD; then zero
// columns (IsZeroWidth), two (IsWide), and one for every other, a spacing mark among them.
Kind FindKind(std::int32_t cp) {
  const auto code = static_cast<char32_t>(cp);
  if (code < kFirstPrintable || code == kDeleteCharacter) return kNarrow;
  const utf8proc_category_t category = utf8proc_category(cp);
  if (IsReplaced(cp, category)) return kReplaced;
  if (IsZeroWidth(cp, category)) return kZeroWidth;
  return IsWide(cp, category) ? kWide : kNarrow;
}

// Code point cp in normal form: canonically decomposed (NFD), or composed again (NFC).
std::vector<std::int32_t> Normalize(std::int32_t cp, bool composed) {
  std::array<utf8proc_uint8_t, 4> utf8 = {};
  const utf8proc_ssize_t length = utf8proc_encode_char(cp, utf8.data());
  const auto options = static_cast<utf8proc_option_t>(
      UTF8PROC_STABLE | (composed ? UTF8PROC_COMPOSE : 0) | (composed ? 0 : UTF8PROC_DECOMPOSE));
  std::array<utf8proc_int32_t, kNormalFormCapacity> form = {};
  utf8proc_ssize_t count =
      utf8proc_decompose(utf8.data(), length, form.data(), form.size(), options);
  if (count > 0 && composed) count = utf8proc_normalize_utf32(form.data(), count, options);
  if (count <= 0 || static_cast<std::size_t>(count) > form.size()) return {};
  return {form.begin(), form.begin() + count};
}

// The code page 437 byte of code point cp, or kNoCp437Byte.
int FindByte(std::int32_t cp) {
  return cp < 0 ? kNoCp437Byte : FindCp437Byte(static_cast<char32_t>(cp));
}

struct Composition {
  std::int32_t base;
  std::int32_t mark;
  int byte;
};

struct Pair {
  std::int32_t from;
  std::int32_t to;
};

// The tables to write.
struct Tables {
  std::array<std::uint8_t, kBlockCount> block_of = {};
  std::vector<std::array<std::uint8_t, kBlockBytes>> blocks;
  std::vector<Composition> compositions;
  std::vector<Pair> equivalents;  // to: the code page 437 byte
  std::vector<Pair> singletons;
};

// Reports why the tables cannot be written; false.
bool Fail(const std::string& why) {
  std::fprintf(stderr, "make_unicode_tables: %s\n", why.c_str());
  return false;
}

std::string Hex(std::int32_t cp) {
  std::array<char, 16> text = {};
  std::snprintf(text.data(), text.size(), "U+%04X", static_cast<unsigned>(cp));
  return text.data();
}

// The kinds of every code point, in blocks of kBlockSize, each distinct block once.
bool MakeKinds(Tables& tables) {
  for (int block = 0; block < kBlockCount; ++block) {
    std::array<std::uint8_t, kBlockBytes> packed = {};
    for (int i = 0; i < kBlockSize; ++i) {
      const std::int32_t cp = block * kBlockSize + i;
      const Kind kind = FindKind(cp);
      packed[i / kKindsPerByte] |=
          static_cast<std::uint8_t>(kind << (i % kKindsPerByte * kKindBits));
    }
    std::size_t index = 0;
    while (index < tables.blocks.size() && tables.blocks[index] != packed) ++index;
    if (index == tables.blocks.size()) tables.blocks.push_back(packed);
    if (index >= kBlockLimit) return Fail("more distinct blocks than a byte can name");
    tables.block_of[block] = static_cast<std::uint8_t>(index);
  }
  return true;
}

// The code page 437 characters whose canonical decomposition is a base and one mark. Each must be
// in NFC itself, or composing would never give it.
bool MakeCompositions(Tables& tables) {
  for (int byte = kFirstGlyphByte; byte < kCp437ByteCount; ++byte) {
    const std::int32_t cp = kCp437CodePoints[byte];
    if (Normalize(cp, true) != std::vector<std::int32_t>{cp}) {
      return Fail("code page 437's " + Hex(cp) + " is not in NFC");
    }
    const std::vector<std::int32_t> decomposed = Normalize(cp, false);
    if (decomposed.empty() || decomposed.size() > 2) {
      return Fail("code page 437's " + Hex(cp) + " decomposes into more than a base and a mark");
    }
    if (decomposed.size() == 2) tables.compositions.push_back({decomposed[0], decomposed[1], byte});
  }
  return true;
}

bool IsCompositionPart(const Tables& tables, std::int32_t cp) {
  for (const Composition& composition : tables.compositions) {
    if (composition.base == cp || composition.mark == cp) return true;
  }
  return false;
}

// The code points outside code page 437 that compose to one of its characters (U+212B, the
// angstrom sign, to Å), and those canonically equivalent to one base or mark of a composition
// (U+0341 to U+0301), through which a base and a mark compose too.
bool MakeEquivalents(Tables& tables) {
  for (std::int32_t cp = 0; cp < kCodePointCount; ++cp) {
    if (IsSurrogate(cp) || FindByte(cp) != kNoCp437Byte) continue;
    const std::vector<std::int32_t> decomposed = Normalize(cp, false);
    if (decomposed == std::vector<std::int32_t>{cp}) continue;
    if (decomposed.empty()) return Fail("no canonical decomposition of " + Hex(cp));
    const std::vector<std::int32_t> composed = Normalize(cp, true);
    if (composed.size() == 1 && FindByte(composed[0]) != kNoCp437Byte) {
      tables.equivalents.push_back({cp, FindByte(composed[0])});
    }
    if (decomposed.size() == 1 && IsCompositionPart(tables, decomposed[0])) {
      tables.singletons.push_back({cp, decomposed[0]});
    }
  }
  return true;
}

void WriteBytes(std::FILE* out, const std::uint8_t* bytes, std::size_t count) {
  constexpr std::size_t kPerLine = 16;
  for (std::size_t i = 0; i < count; ++i) {
    std::fprintf(out, "%s0x%02X,%s", i % kPerLine == 0 ? "    " : " ", bytes[i],
                 i % kPerLine == kPerLine - 1 || i + 1 == count ? "\n" : "");
  }
}

void WriteKinds(std::FILE* out, const Tables& tables) {
  std::fprintf(
      out,
      "// How a code point shows on the screen.\n"
      "enum class CharacterKind : std::uint8_t {\n"
      "  // No column: a nonspacing or enclosing mark, a kept zero-width format character, a\n"
      "  // Hangul jamo vowel or final, which belongs to the character before it.\n"
      "  %s = %d,\n"
      "  // One column: every other character, a spacing mark among them.\n"
      "  %s = %d,\n"
      "  // Two columns: East Asian Wide and Fullwidth, emoji shown as emoji among them.\n"
      "  %s = %d,\n"
      "  // As U+FFFD, one column: a C1 control, a format character not kept, a line or\n"
      "  // paragraph separator, a surrogate.\n"
      "  %s = %d,\n"
      "};\n\n",
      kKindNames[kZeroWidth], kZeroWidth, kKindNames[kNarrow], kNarrow, kKindNames[kWide], kWide,
      kKindNames[kReplaced], kReplaced);
  std::fprintf(out,
               "// The kinds are looked up in blocks of 2^kKindBlockBits code points: a block of\n"
               "// kKindBlockBytes bytes, each holding the kinds of kKindsPerByte code points,\n"
               "// kKindBits bits each, the lowest bits first.\n"
               "inline constexpr int kKindBlockBits = %d;\n"
               "inline constexpr int kKindBits = %d;\n"
               "inline constexpr int kKindsPerByte = %d;\n"
               "inline constexpr int kKindBlockBytes = %d;\n\n",
               kBlockBits, kKindBits, kKindsPerByte, kBlockBytes);
  std::fprintf(out,
               "// The block of each 2^kKindBlockBits code points, U+0000 to U+10FFFF.\n"
               "constexpr std::array<std::uint8_t, %d> kKindBlockOf = {\n",
               kBlockCount);
  WriteBytes(out, tables.block_of.data(), tables.block_of.size());
  std::fprintf(out,
               "};\n\n"
               "// Every distinct block.\n"
               "constexpr std::array<std::array<std::uint8_t, kKindBlockBytes>, %zu> "
               "kKindBlocks = {{\n",
               tables.blocks.size());
  for (const auto& block : tables.blocks) {
    std::fprintf(out, "  {{\n");
    WriteBytes(out, block.data(), block.size());
    std::fprintf(out, "  }},\n");
  }
  std::fprintf(out, "}};\n\n");
}

// Writes pairs as the array `name` of `type`, each `to` as a byte or, without to_byte, as a code
// point.
void WritePairs(std::FILE* out, const char* type, const char* name, const std::vector<Pair>& pairs,
                bool to_byte) {
  std::fprintf(out, "constexpr std::array<%s, %zu> %s = {{\n", type, pairs.size(), name);
  for (const Pair& pair : pairs) {
    std::fprintf(out, to_byte ? "    {0x%04X, 0x%02X},\n" : "    {0x%04X, 0x%04X},\n",
                 static_cast<unsigned>(pair.from), static_cast<unsigned>(pair.to));
  }
  std::fprintf(out, "}};\n\n");
}

void WriteCompositions(std::FILE* out, const Tables& tables) {
  std::fprintf(out,
               "// A code page 437 character and its canonical decomposition: a base and a mark.\n"
               "struct Cp437Composition {\n"
               "  char32_t base;\n"
               "  char32_t mark;\n"
               "  std::uint8_t byte;\n"
               "};\n"
               "constexpr std::array<Cp437Composition, %zu> kCp437Compositions = {{\n",
               tables.compositions.size());
  for (const Composition& composition : tables.compositions) {
    std::fprintf(out, "    {0x%04X, 0x%04X, 0x%02X},\n", static_cast<unsigned>(composition.base),
                 static_cast<unsigned>(composition.mark), static_cast<unsigned>(composition.byte));
  }
  std::fprintf(out,
               "}};\n\n"
               "// A code point and what it stands for.\n"
               "struct Cp437Equivalent {\n"
               "  char32_t code_point;\n"
               "  std::uint8_t byte;\n"
               "};\n"
               "struct CanonicalSingleton {\n"
               "  char32_t code_point;\n"
               "  char32_t equivalent;\n"
               "};\n\n"
               "// The code points outside code page 437 that compose (NFC) to one of its "
               "characters.\n");
  WritePairs(out, "Cp437Equivalent", "kCp437Equivalents", tables.equivalents, true);
  std::fprintf(out,
               "// The code points canonically equivalent to a base or a mark of "
               "kCp437Compositions.\n");
  WritePairs(out, "CanonicalSingleton", "kCanonicalSingletons", tables.singletons, false);
}

bool WriteHeader(const std::string& path, const Tables& tables) {
  const std::string draft = path + ".new";
  std::FILE* out = std::fopen(draft.c_str(), "w");
  if (out == nullptr) return Fail("cannot write " + draft);
  std::fprintf(
      out,
      "// The Unicode tables of the program, written by make_unicode_tables from utf8proc "
      "%s\n"
      "// (Unicode %s) when the program was built. Do not edit. The tables are constants of\n"
      "// the one file that includes them, which reaches them the most directly.\n"
      "#pragma once\n\n"
      "#include <array>\n"
      "#include <cstdint>\n\n",
      utf8proc_version(), utf8proc_unicode_version());
  WriteKinds(out, tables);
  WriteCompositions(out, tables);
  const bool written = std::ferror(out) == 0;
  if (std::fclose(out) != 0 || !written) return Fail("cannot write " + draft);
  if (std::rename(draft.c_str(), path.c_str()) != 0) return Fail("cannot rename " + draft);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_unicode_tables HEADER\n");
    return 2;
  }
  Tables tables;
  const bool made = MakeKinds(tables) && MakeCompositions(tables) && MakeEquivalents(tables) &&
                    WriteHeader(argv[1], tables);
  return made ? 0 : 1;
}
