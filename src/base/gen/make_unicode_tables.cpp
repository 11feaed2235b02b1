// Writes the program's Unicode tables into a header, from utf8proc's data, when the program is
// built: how each code point shows on the screen (no column, one, two, or as U+FFFD), where the
// characters that a reader sees (extended grapheme clusters) begin, and what composing text to NFC
// gives in code page 437. The program itself then needs neither the library nor a copy of its
// code.
//   make_unicode_tables HEADER
// The header is written beside its name first and renamed over it, so that a failed run never
// leaves half a header for the next build to take.

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/code_points.h"
#include "base/cp437.h"
#include "base/widths.h"

namespace {

// The code points of Unicode and the blocks in which the kinds and the break classes are looked
// up: a value of kKindBits, or kBreakClassBits, for each code point, packed into bytes.
constexpr std::int32_t kCodePointCount = 0x110000;
constexpr int kBlockBits = 8;
constexpr int kBlockSize = 1 << kBlockBits;
constexpr int kBlockCount = kCodePointCount / kBlockSize;
constexpr int kKindBits = 2;
constexpr int kBreakClassBits = 4;
constexpr int kBitsPerByte = 8;
// The most distinct blocks that a byte of the block index can name, and the most classes and
// states of the break automaton that its bytes can hold, with the flag of a break beside them.
constexpr int kBlockLimit = 256;
constexpr int kBreakClassLimit = 1 << kBreakClassBits;
constexpr int kBreakStateLimit = 128;
constexpr unsigned kBreakBeforeFlag = 0x80;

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

// A value of `bits` bits for every code point, in blocks of kBlockSize: the block of each
// kBlockSize code points, and each distinct block once, its values packed into bytes, the lowest
// bits first.
struct PackedTable {
  int bits = 0;
  std::array<std::uint8_t, kBlockCount> block_of = {};
  std::vector<std::vector<std::uint8_t>> blocks;
};

// Where a character that a reader sees begins, as an automaton over the break classes: the code
// points that every rule of UAX #29 treats alike (the grapheme break property, and the Indic
// conjunct break where utf8proc has it), each class with one code point that stands for it. A
// step takes the state after the code points so far and the class of the next one, and gives the
// state after it and whether a character begins at it.
struct BreakAutomaton {
  std::vector<std::int32_t> representatives;     // of each class
  std::vector<std::vector<std::uint8_t>> steps;  // [state][class]: the next state | the flag
  std::uint8_t start = 0;  // between two characters: a character begins at any code point
};

// The tables to write.
struct Tables {
  PackedTable kinds;
  PackedTable break_classes;
  BreakAutomaton breaks;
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

// Packs value(cp) for every code point, `bits` bits each, into blocks, each distinct block once.
template <typename Value>
bool PackTable(int bits, Value value, PackedTable& table) {
  table.bits = bits;
  const int per_byte = kBitsPerByte / bits;
  for (int block = 0; block < kBlockCount; ++block) {
    std::vector<std::uint8_t> packed(kBlockSize / per_byte);
    for (int i = 0; i < kBlockSize; ++i) {
      const unsigned v = value(block * kBlockSize + i);
      if (v >= (1U << bits)) return Fail("a value of more bits than its table holds");
      packed[i / per_byte] |= static_cast<std::uint8_t>(v << (i % per_byte * bits));
    }
    std::size_t index = 0;
    while (index < table.blocks.size() && table.blocks[index] != packed) ++index;
    if (index == table.blocks.size()) table.blocks.push_back(packed);
    if (index >= kBlockLimit) return Fail("more distinct blocks than a byte can name");
    table.block_of[block] = static_cast<std::uint8_t>(index);
  }
  return true;
}

bool MakeKinds(Tables& tables) {
  return PackTable(kKindBits, FindKind, tables.kinds);
}

// What the rules of UAX #29 look at in code point cp, as utf8proc holds it: its grapheme break
// property, and from utf8proc 2.9 (Unicode 15.1) on its Indic conjunct break. A control code is a
// character of its own, as the screen shows it (its glyph): CR and LF, which the rules keep
// together, are classed as every other control code.
std::uint32_t FindBreakKey(std::int32_t cp) {
  const utf8proc_property_t* property = utf8proc_get_property(cp);
  std::uint32_t key = property->boundclass;
  if (key == UTF8PROC_BOUNDCLASS_CR || key == UTF8PROC_BOUNDCLASS_LF) {
    key = UTF8PROC_BOUNDCLASS_CONTROL;
  }
#if UTF8PROC_VERSION_MAJOR > 2 || (UTF8PROC_VERSION_MAJOR == 2 && UTF8PROC_VERSION_MINOR >= 9)
  constexpr int kIndicConjunctShift = 8;
  key |= static_cast<std::uint32_t>(property->indic_conjunct_break) << kIndicConjunctShift;
#endif
  return key;
}

// The states of utf8proc's grapheme break, from the state after a control code on, each step
// taken by utf8proc_grapheme_break_stateful with the code point that stands for the next class.
// A state other than 0 holds all that utf8proc looks at of the code points before.
bool ExploreBreakStates(const std::vector<std::int32_t>& representatives,
                        std::vector<std::vector<std::pair<int, bool>>>& steps) {
  const std::int32_t control = representatives[0];
  std::int32_t first = 0;
  utf8proc_grapheme_break_stateful(control, control, &first);
  std::vector<std::int32_t> states = {first};
  for (std::size_t at = 0; at < states.size(); ++at) {
    std::vector<std::pair<int, bool>> row;
    for (const std::int32_t next : representatives) {
      std::int32_t state = states[at];
      const bool breaks = utf8proc_grapheme_break_stateful(control, next, &state);
      if (state == 0) return Fail("a grapheme break state of 0 after " + Hex(next));
      std::size_t index = 0;
      while (index < states.size() && states[index] != state) ++index;
      if (index == states.size()) states.push_back(state);
      row.emplace_back(static_cast<int>(index), breaks);
    }
    steps.push_back(row);
    if (states.size() > static_cast<std::size_t>(kBlockLimit)) {
      return Fail("more grapheme break states than expected");
    }
  }
  return true;
}

// Merges the states that no text tells apart (Moore's refinement): first by where a character
// begins, then by the groups of the states that each class leads to, until no group splits.
std::vector<int> MergeBreakStates(const std::vector<std::vector<std::pair<int, bool>>>& steps) {
  std::vector<int> group(steps.size());
  std::size_t groups = 0;
  for (;;) {
    std::vector<std::vector<int>> signatures;
    std::vector<int> next_group(steps.size());
    for (std::size_t state = 0; state < steps.size(); ++state) {
      std::vector<int> signature = {group[state]};
      for (const auto& [to, breaks] : steps[state]) {
        signature.push_back(group[to]);
        signature.push_back(breaks ? 1 : 0);
      }
      std::size_t index = 0;
      while (index < signatures.size() && signatures[index] != signature) ++index;
      if (index == signatures.size()) signatures.push_back(signature);
      next_group[state] = static_cast<int>(index);
    }
    group = next_group;
    if (signatures.size() == groups) return group;
    groups = signatures.size();
  }
}

// The break classes of every code point and the automaton over them. The program counts on three
// things that are checked here: a character begins at every code point after a control code (the
// start state); a code point that begins a character leads to the state that it leads to from
// the start, so that a character read from its first code point on is read as within its text;
// and after an ASCII code point every ASCII code point begins a character, so that runs of ASCII
// need no look-up.
bool MakeBreaks(Tables& tables) {
  std::vector<std::uint32_t> keys;
  BreakAutomaton& automaton = tables.breaks;
  const auto class_of = [&](std::int32_t cp) {
    const std::uint32_t key = FindBreakKey(cp);
    std::size_t index = 0;
    while (index < keys.size() && keys[index] != key) ++index;
    if (index == keys.size()) {
      keys.push_back(key);
      automaton.representatives.push_back(cp);
    }
    return static_cast<unsigned>(index);
  };
  if (!PackTable(kBreakClassBits, class_of, tables.break_classes)) return false;
  if (keys.size() > static_cast<std::size_t>(kBreakClassLimit)) {
    return Fail("more break classes than " + std::to_string(kBreakClassBits) + " bits hold");
  }
  std::vector<std::vector<std::pair<int, bool>>> steps;
  if (!ExploreBreakStates(automaton.representatives, steps)) return false;
  const std::vector<int> group = MergeBreakStates(steps);
  const int state_count = *std::max_element(group.begin(), group.end()) + 1;
  if (state_count > kBreakStateLimit) return Fail("more break states than a byte holds");
  automaton.steps.assign(state_count, std::vector<std::uint8_t>(keys.size()));
  for (std::size_t state = 0; state < steps.size(); ++state) {
    for (std::size_t k = 0; k < keys.size(); ++k) {
      const auto& [to, breaks] = steps[state][k];
      automaton.steps[group[state]][k] =
          static_cast<std::uint8_t>(group[to] | (breaks ? kBreakBeforeFlag : 0));
    }
  }
  automaton.start = static_cast<std::uint8_t>(group[0]);
  const std::vector<std::uint8_t>& from_start = automaton.steps[automaton.start];
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if ((from_start[k] & kBreakBeforeFlag) == 0) {
      return Fail("no character begins at " + Hex(automaton.representatives[k]) +
                  " after a control code");
    }
    for (const std::vector<std::uint8_t>& row : automaton.steps) {
      if ((row[k] & kBreakBeforeFlag) != 0 && row[k] != from_start[k]) {
        return Fail("a character that begins at " + Hex(automaton.representatives[k]) +
                    " depends on the text before it");
      }
    }
  }
  for (std::int32_t before = 0; before <= static_cast<std::int32_t>(kDeleteCharacter); ++before) {
    const std::uint8_t state = from_start[class_of(before)] & ~kBreakBeforeFlag;
    for (std::int32_t next = 0; next <= static_cast<std::int32_t>(kDeleteCharacter); ++next) {
      if ((automaton.steps[state][class_of(next)] & kBreakBeforeFlag) == 0) {
        return Fail("no character begins at " + Hex(next) + " after " + Hex(before));
      }
    }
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

// Writes a packed table whose values are `what` (the header's comments name them so), its names
// made from singular and plural: kKindBlockBits, kKindsPerByte, kKindBlockOf, kKindBlocks.
void WritePackedTable(std::FILE* out, const PackedTable& table, const char* singular,
                      const char* plural, const char* what) {
  const int per_byte = kBitsPerByte / table.bits;
  std::fprintf(out,
               "// The %s are looked up in blocks of 2^k%sBlockBits code points: a block of\n"
               "// k%sBlockBytes bytes, each holding the %s of k%sPerByte code points,\n"
               "// k%sBits bits each, the lowest bits first.\n"
               "inline constexpr int k%sBlockBits = %d;\n"
               "inline constexpr int k%sBits = %d;\n"
               "inline constexpr int k%sPerByte = %d;\n"
               "inline constexpr int k%sBlockBytes = %d;\n\n",
               what, singular, singular, what, plural, singular, singular, kBlockBits, singular,
               table.bits, plural, per_byte, singular, kBlockSize / per_byte);
  std::fprintf(out,
               "// The block of each 2^k%sBlockBits code points, U+0000 to U+10FFFF.\n"
               "constexpr std::array<std::uint8_t, %d> k%sBlockOf = {\n",
               singular, kBlockCount, singular);
  WriteBytes(out, table.block_of.data(), table.block_of.size());
  std::fprintf(out,
               "};\n\n"
               "// Every distinct block.\n"
               "constexpr std::array<std::array<std::uint8_t, k%sBlockBytes>, %zu> "
               "k%sBlocks = {{\n",
               singular, table.blocks.size(), singular);
  for (const auto& block : table.blocks) {
    std::fprintf(out, "  {{\n");
    WriteBytes(out, block.data(), block.size());
    std::fprintf(out, "  }},\n");
  }
  std::fprintf(out, "}};\n\n");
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
  WritePackedTable(out, tables.kinds, "Kind", "Kinds", "kinds");
}

void WriteBreaks(std::FILE* out, const Tables& tables) {
  const BreakAutomaton& automaton = tables.breaks;
  const std::size_t classes = automaton.representatives.size();
  std::fprintf(out,
               "// Where a character that a reader sees begins: an extended grapheme cluster of\n"
               "// UAX #29, but that each control code is one of its own. The code points fall\n"
               "// into kBreakClassCount classes that every rule treats alike; the class of a\n"
               "// code point is found as its kind is.\n"
               "inline constexpr int kBreakClassCount = %zu;\n\n",
               classes);
  WritePackedTable(out, tables.break_classes, "BreakClass", "BreakClasses", "break classes");
  std::fprintf(out,
               "// The automaton of the breaks, kBreakStateCount states: kBreakSteps[state *\n"
               "// kBreakClassCount + class] is the state after a code point of that class, with\n"
               "// kBreakBefore set when a character begins at it. kBreakStart is the state\n"
               "// between two characters, from which a character begins at any code point; a\n"
               "// code point that begins a character leads where it leads from kBreakStart, and\n"
               "// after an ASCII code point every ASCII code point begins a character.\n"
               "inline constexpr int kBreakStateCount = %zu;\n"
               "inline constexpr std::uint8_t kBreakBefore = 0x%02X;\n"
               "inline constexpr std::uint8_t kBreakStart = %u;\n"
               "constexpr std::array<std::uint8_t, %zu> kBreakSteps = {\n",
               automaton.steps.size(), kBreakBeforeFlag, automaton.start,
               automaton.steps.size() * classes);
  std::vector<std::uint8_t> steps;
  for (const std::vector<std::uint8_t>& row : automaton.steps) {
    steps.insert(steps.end(), row.begin(), row.end());
  }
  WriteBytes(out, steps.data(), steps.size());
  std::fprintf(out, "};\n\n");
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
  WriteBreaks(out, tables);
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
  const bool made = MakeKinds(tables) && MakeBreaks(tables) && MakeCompositions(tables) &&
                    MakeEquivalents(tables) && WriteHeader(argv[1], tables);
  return made ? 0 : 1;
}
