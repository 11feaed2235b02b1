#include "base/unicode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/cp437.h"
#include "base/unicode_tables.h"

namespace {

// UTF-8 is read by an automaton: each byte falls into a class, and the class and the state
// before it give the state after it. Between characters the state is kAccept; a byte that cannot
// come next leads to kReject, which no byte leaves.
//
// The byte classes: ASCII; continuation bytes in the three ranges that lead bytes limit them to
// (0x80..0x8F, 0x90..0x9F, 0xA0..0xBF); lead bytes of two, three and four bytes, with the four
// whose first continuation byte is limited (0xE0 and 0xF0 against overlong forms, 0xED against
// surrogates, 0xF4 against code points above U+10FFFF); and the bytes that start nothing (0xC0
// and 0xC1, which begin only overlong forms, and 0xF5..0xFF).
enum ByteClass : unsigned char {
  kAscii,
  kContinuation8,
  kContinuation9,
  kContinuationAB,
  kLeadOfTwo,
  kLeadE0,
  kLeadOfThree,
  kLeadED,
  kLeadF0,
  kLeadOfFour,
  kLeadF4,
  kNoLead,
  kByteClassCount,
};

// The states, each a multiple of kByteClassCount so that a state and a class add up to their
// place in Utf8Tables::next_state.
enum Utf8State : unsigned char {
  kAccept = 0 * kByteClassCount,
  kReject = 1 * kByteClassCount,
  kOneMore = 2 * kByteClassCount,         // one continuation byte to come
  kTwoMore = 3 * kByteClassCount,         // two
  kTwoMoreAfterE0 = 4 * kByteClassCount,  // two, the first 0xA0..0xBF
  kTwoMoreAfterED = 5 * kByteClassCount,  // two, the first 0x80..0x9F
  kThreeMore = 6 * kByteClassCount,
  kThreeMoreAfterF0 = 7 * kByteClassCount,  // three, the first 0x90..0xBF
  kThreeMoreAfterF4 = 8 * kByteClassCount,  // three, the first 0x80..0x8F
};
constexpr int kStateCount = 9;
static_assert(kAccept == Utf8LineCheck{}.state && kAccept == Utf8Decoder{}.state,
              "a fresh check or decoder is between characters");

// The bytes at which the classes begin.
constexpr unsigned char kFirstMultibyte = 0x80;
constexpr unsigned char kFirstContinuation9 = 0x90;
constexpr unsigned char kFirstContinuationAB = 0xA0;
constexpr unsigned char kFirstLead = 0xC0;
constexpr unsigned char kFirstLeadOfTwo = 0xC2;
constexpr unsigned char kLastLeadOfTwo = 0xDF;
constexpr unsigned char kFirstLeadOfThree = 0xE0;
constexpr unsigned char kSurrogateLead = 0xED;
constexpr unsigned char kFirstLeadOfFour = 0xF0;
constexpr unsigned char kLastLead = 0xF4;

constexpr ByteClass ClassOfByte(unsigned byte) {
  if (byte < kFirstMultibyte) return kAscii;
  if (byte < kFirstContinuation9) return kContinuation8;
  if (byte < kFirstContinuationAB) return kContinuation9;
  if (byte < kFirstLead) return kContinuationAB;
  if (byte < kFirstLeadOfTwo) return kNoLead;
  if (byte <= kLastLeadOfTwo) return kLeadOfTwo;
  if (byte == kFirstLeadOfThree) return kLeadE0;
  if (byte == kSurrogateLead) return kLeadED;
  if (byte < kFirstLeadOfFour) return kLeadOfThree;
  if (byte == kFirstLeadOfFour) return kLeadF0;
  if (byte < kLastLead) return kLeadOfFour;
  if (byte == kLastLead) return kLeadF4;
  return kNoLead;
}

constexpr Utf8State StateAfterLead(ByteClass lead) {
  switch (lead) {
    case kAscii:
      return kAccept;
    case kLeadOfTwo:
      return kOneMore;
    case kLeadE0:
      return kTwoMoreAfterE0;
    case kLeadOfThree:
      return kTwoMore;
    case kLeadED:
      return kTwoMoreAfterED;
    case kLeadF0:
      return kThreeMoreAfterF0;
    case kLeadOfFour:
      return kThreeMore;
    case kLeadF4:
      return kThreeMoreAfterF4;
    default:
      return kReject;
  }
}

constexpr Utf8State StateAfter(Utf8State state, ByteClass next) {
  const bool continuation =
      next == kContinuation8 || next == kContinuation9 || next == kContinuationAB;
  switch (state) {
    case kAccept:
      return StateAfterLead(next);
    case kOneMore:
      return continuation ? kAccept : kReject;
    case kTwoMore:
      return continuation ? kOneMore : kReject;
    case kTwoMoreAfterE0:
      return next == kContinuationAB ? kOneMore : kReject;
    case kTwoMoreAfterED:
      return next == kContinuation8 || next == kContinuation9 ? kOneMore : kReject;
    case kThreeMore:
      return continuation ? kTwoMore : kReject;
    case kThreeMoreAfterF0:
      return next == kContinuation9 || next == kContinuationAB ? kTwoMore : kReject;
    case kThreeMoreAfterF4:
      return next == kContinuation8 ? kTwoMore : kReject;
    default:
      return kReject;
  }
}

struct Utf8Tables {
  unsigned char class_of[256] = {};
  unsigned char next_state[kStateCount * kByteClassCount] = {};
};

constexpr Utf8Tables MakeUtf8Tables() {
  Utf8Tables tables;
  for (unsigned byte = 0; byte < sizeof tables.class_of; ++byte) {
    tables.class_of[byte] = ClassOfByte(byte);
  }
  for (unsigned state = 0; state < kStateCount; ++state) {
    for (unsigned next = 0; next < kByteClassCount; ++next) {
      const auto from = static_cast<Utf8State>(state * kByteClassCount);
      tables.next_state[from + next] = StateAfter(from, static_cast<ByteClass>(next));
    }
  }
  return tables;
}

constexpr Utf8Tables kUtf8 = MakeUtf8Tables();

// The code point bits of a continuation byte, and of the first byte of each class.
constexpr int kContinuationShift = 6;
constexpr unsigned kContinuationBits = 0x3F;
constexpr unsigned char kLeadBits[kByteClassCount] = {
    0x7F, 0, 0, 0, 0x1F, 0x0F, 0x0F, 0x0F, 0x07, 0x07, 0x07, 0,
};

// The marks that the first byte of each length carries, and the largest code point of each
// length.
constexpr unsigned kTwoByteMark = 0xC0;
constexpr unsigned kThreeByteMark = 0xE0;
constexpr unsigned kFourByteMark = 0xF0;
constexpr unsigned kContinuationMark = 0x80;
constexpr char32_t kLastOneByte = 0x7F;
constexpr char32_t kLastTwoByte = 0x7FF;
constexpr char32_t kLastThreeByte = 0xFFFF;

// How the check passes over ASCII: blocks of kAsciiBlockWords words, each word tested for a byte
// with its high bit set, then single words; a block or a word that is not all ASCII is then taken
// a byte at a time, kByteRun bytes before blocks are looked for again.
constexpr std::uint64_t kHighBits = 0x8080808080808080;
constexpr std::size_t kAsciiBlockWords = 16;
constexpr std::ptrdiff_t kWordBytes = sizeof(std::uint64_t);
constexpr std::ptrdiff_t kAsciiBlock = kAsciiBlockWords * kWordBytes;
constexpr std::ptrdiff_t kByteRun = 64;

// Eight bytes as a word in the machine's own byte order.
std::uint64_t LoadMachineWord(const unsigned char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// Passes over the whole blocks, then the whole words, of ASCII from `from` on; returns where the
// first block or word that is not all ASCII begins, or where less than a word is left. The words
// of a block are tested together, without an early exit, so that the compiler can take them in
// few instructions.
const unsigned char* SkipAscii(const unsigned char* from, const unsigned char* end) {
  while (end - from >= kAsciiBlock) {
    std::uint64_t any = 0;
#pragma GCC unroll 16
    for (std::size_t i = 0; i < kAsciiBlockWords; ++i)
      any |= LoadMachineWord(from + i * kWordBytes);
    if ((any & kHighBits) != 0) break;
    from += kAsciiBlock;
  }
  while (end - from >= kWordBytes && (LoadMachineWord(from) & kHighBits) == 0) from += kWordBytes;
  return from;
}

// DecodeUtf8Character, in a form that the compiler can take into its callers here.
inline Utf8Character DecodeCharacter(std::string_view bytes) {
  if (bytes.empty()) return {};
  const auto first = static_cast<unsigned char>(bytes[0]);
  if (first < kFirstMultibyte) return {first, 1};
  if (first >= kFirstLeadOfTwo && first <= kLastLeadOfTwo && bytes.size() >= 2) {
    // The most common case on its own: a lead byte of two bytes and a continuation byte.
    const auto next = static_cast<unsigned char>(bytes[1]);
    if ((next & ~kContinuationBits) != kContinuationMark) return {};
    return {((first & kLeadBits[kLeadOfTwo]) << kContinuationShift) | (next & kContinuationBits),
            2};
  }
  const unsigned char first_class = kUtf8.class_of[first];
  char32_t cp = first & kLeadBits[first_class];
  unsigned state = kUtf8.next_state[kAccept + first_class];
  const std::size_t end = std::min(bytes.size(), kUtf8CharacterCapacity);
  for (std::size_t i = 1; i < end && state != kReject; ++i) {
    const auto next = static_cast<unsigned char>(bytes[i]);
    cp = (cp << kContinuationShift) | (next & kContinuationBits);
    state = kUtf8.next_state[state + kUtf8.class_of[next]];
    if (state == kAccept) return {cp, i + 1};
  }
  return {};
}

// How code point cp shows, from the generated tables; beyond U+10FFFF, as U+FFFD.
constexpr CharacterKind FindKind(char32_t cp) {
  if (cp > kLastCodePoint) return CharacterKind::kReplaced;
  constexpr char32_t kIndexMask = (1U << kKindBlockBits) - 1;
  constexpr unsigned kKindMask = (1U << kKindBits) - 1;
  const unsigned index = cp & kIndexMask;
  const unsigned packed = kKindBlocks[kKindBlockOf[cp >> kKindBlockBits]][index / kKindsPerByte];
  return static_cast<CharacterKind>((packed >> (index % kKindsPerByte * kKindBits)) & kKindMask);
}

// The columns of each kind: a code point shown as U+FFFD takes the one column of U+FFFD.
constexpr int kColumnsOfKind[] = {kZeroWidthColumns, kNarrowColumns, kWideColumns, kNarrowColumns};
static_assert(static_cast<int>(CharacterKind::kZeroWidth) == 0 &&
                  static_cast<int>(CharacterKind::kNarrow) == 1 &&
                  static_cast<int>(CharacterKind::kWide) == 2 &&
                  static_cast<int>(CharacterKind::kReplaced) == 3,
              "kColumnsOfKind follows the kinds");

constexpr int ColumnsOfKind(CharacterKind kind) {
  return kColumnsOfKind[static_cast<int>(kind)];
}

// U+FFFD in UTF-8.
constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";
constexpr std::size_t kReplacementLength = sizeof kReplacementUtf8 - 1;

// A code page 437 byte read from a line becomes its glyph, taken as it is: every glyph of the
// bytes 128..255 takes one column and is shown as itself.
constexpr bool AreCp437GlyphsNarrow() {
  for (int byte = kFirstMultibyte; byte < kCp437ByteCount; ++byte) {
    if (FindKind(kCp437CodePoints[byte]) != CharacterKind::kNarrow) return false;
  }
  return true;
}
static_assert(AreCp437GlyphsNarrow(), "a code page 437 glyph is one column, shown as itself");

// The break class of code point cp, from the generated tables, as FindKind finds its kind.
constexpr unsigned FindBreakClass(char32_t cp) {
  constexpr char32_t kIndexMask = (1U << kBreakClassBlockBits) - 1;
  constexpr unsigned kClassMask = (1U << kBreakClassBits) - 1;
  const unsigned index = cp & kIndexMask;
  const unsigned packed = kBreakClassBlocks[kBreakClassBlockOf[cp >> kBreakClassBlockBits]]
                                           [index / kBreakClassesPerByte];
  return (packed >> (index % kBreakClassesPerByte * kBreakClassBits)) & kClassMask;
}

// The automaton's step for a code point of break class `break_class` after state.
constexpr unsigned char StepBreak(unsigned char state, unsigned break_class) {
  return kBreakSteps[state * kBreakClassCount + break_class];
}

// Takes code point cp (as shown: U+FFFD for what shows so) after the code points that left the
// automaton in state: true when a character begins at it.
bool BeginsCharacterAt(unsigned char& state, char32_t cp) {
  const unsigned char step = StepBreak(state, FindBreakClass(cp));
  state = step & ~kBreakBefore;
  return (step & kBreakBefore) != 0;
}

// Whether a character begins at a code point of break class `break_class` after state.
constexpr bool BreaksBefore(unsigned char state, unsigned break_class) {
  return (StepBreak(state, break_class) & kBreakBefore) != 0;
}

// The state after a code point of break class `break_class` at which a character begins: the same
// whatever came before it.
constexpr unsigned char StateAfterFirst(unsigned break_class) {
  return StepBreak(kBreakStart, break_class) & ~kBreakBefore;
}

static_assert(kBreakStart == CharacterBreaks{}.state, "a fresh state is between two characters");

// The break class of the letters, which each begin a character after one another, and that of
// the control codes. Every ASCII code point is of one of the two, so that a run of ASCII needs no
// look-up.
constexpr unsigned kLetterBreakClass = FindBreakClass('a');
constexpr unsigned kControlBreakClass = FindBreakClass(0);

constexpr unsigned FindAsciiBreakClass(unsigned char byte) {
  return byte < kFirstPrintable || byte == kDeleteCharacter ? kControlBreakClass
                                                            : kLetterBreakClass;
}

constexpr bool IsAsciiOfTwoBreakClasses() {
  for (unsigned char byte = 0; byte < kFirstMultibyte; ++byte) {
    if (FindBreakClass(byte) != FindAsciiBreakClass(byte)) return false;
  }
  return true;
}
static_assert(IsAsciiOfTwoBreakClasses(), "ASCII breaks as letters and control codes do");

// One code point of a text as the screen shows it: the bytes that it takes, its columns, and the
// code point shown, by which the breaks are found (U+FFFD for a byte that starts no well-formed
// character, and for every code point shown so).
struct TextCodePoint {
  std::size_t length;
  int columns;
  char32_t shown;
};

// The first code point of text, which is not empty.
TextCodePoint ReadCodePoint(std::string_view text) {
  const auto first = static_cast<unsigned char>(text[0]);
  if (first < kFirstMultibyte) return {1, kNarrowColumns, first};
  const Utf8Character c = DecodeCharacter(text);
  if (c.length == 0) return {1, kNarrowColumns, kReplacementCharacter};
  const CharacterKind kind = FindKind(c.code_point);
  return {c.length, ColumnsOfKind(kind),
          kind == CharacterKind::kReplaced ? kReplacementCharacter : c.code_point};
}

// One character as a text holds it: the bytes that it takes and its columns, those of its code
// points together.
struct TextCharacter {
  std::size_t length;
  int columns;
};

// The first character of text, which is not empty: its first code point and every one after it
// at which no character begins. Two ASCII bytes are two characters, without a look-up.
TextCharacter ReadCharacter(std::string_view text) {
  if (static_cast<unsigned char>(text[0]) < kFirstMultibyte &&
      (text.size() == 1 || static_cast<unsigned char>(text[1]) < kFirstMultibyte)) {
    return {1, kNarrowColumns};
  }
  const TextCodePoint first = ReadCodePoint(text);
  unsigned char state = kBreakStart;
  BeginsCharacterAt(state, first.shown);
  TextCharacter character = {first.length, first.columns};
  while (character.length < text.size()) {
    const TextCodePoint next = ReadCodePoint(text.substr(character.length));
    if (BeginsCharacterAt(state, next.shown)) break;
    character.length += next.length;
    character.columns += next.columns;
  }
  return character;
}

// The length of the start of bytes, at most limit long, that is ASCII.
std::size_t MeasureAscii(std::string_view bytes, std::size_t limit) {
  limit = std::min(limit, bytes.size());
  std::size_t length = 0;
  while (length < limit && static_cast<unsigned char>(bytes[length]) < kFirstMultibyte) ++length;
  return length;
}

// The length of cp's UTF-8 form.
std::size_t MeasureUtf8(char32_t cp) {
  if (cp <= kLastOneByte) return 1;
  if (cp <= kLastTwoByte) return 2;
  return cp <= kLastThreeByte ? 3 : 4;
}

// ConvertLineBytes for a line read in code page 437: one column a byte, no zero-width character.
// Runs of ASCII and control codes are copied as they are.
std::size_t ConvertCp437Line(std::string_view bytes, std::size_t columns, char* out) {
  bytes = bytes.substr(0, columns);
  std::size_t length = 0;
  while (!bytes.empty()) {
    const std::size_t run = MeasureAscii(bytes, kTextCapacity - length);
    CopyBytes(out + length, bytes.data(), run);
    length += run;
    bytes.remove_prefix(run);
    if (bytes.empty() || length == kTextCapacity) break;
    const char32_t cp = Cp437CodePoint(static_cast<unsigned char>(bytes[0]));
    if (length + MeasureUtf8(cp) > kTextCapacity) break;
    length += EncodeUtf8Character(cp, out + length);
    bytes.remove_prefix(1);
  }
  return length;
}

// Where the last character of well-formed UTF-8 begins: past its continuation bytes.
std::size_t FindLastLead(std::string_view run) {
  std::size_t last = run.size() - 1;
  while (last > 0 &&
         (static_cast<unsigned char>(run[last]) & ~kContinuationBits) == kContinuationMark) {
    --last;
  }
  return last;
}

// Whether code point cp takes one column, shows as itself and breaks as the letters do: looked up
// in one bit for the code points of one or two bytes in UTF-8 (the alphabets of Europe and the
// Middle East), made when the program is compiled.
constexpr char32_t kFirstOfThreeBytes = kLastTwoByte + 1;
constexpr bool IsLetterByTables(char32_t cp) {
  return FindKind(cp) == CharacterKind::kNarrow && FindBreakClass(cp) == kLetterBreakClass;
}
struct LetterBits {
  std::uint8_t bits[kFirstOfThreeBytes / 8] = {};
};
constexpr LetterBits MakeLetterBits() {
  LetterBits letters;
  for (char32_t cp = 0; cp < kFirstOfThreeBytes; ++cp) {
    if (IsLetterByTables(cp)) letters.bits[cp / 8] |= static_cast<std::uint8_t>(1U << (cp % 8));
  }
  return letters;
}
constexpr LetterBits kShortLetters = MakeLetterBits();

bool IsLetter(char32_t cp) {
  if (cp >= kFirstOfThreeBytes) return IsLetterByTables(cp);
  return ((kShortLetters.bits[cp / 8] >> (cp % 8)) & 1U) != 0;
}

// The run of characters at the start of text, at most `columns` of them in at most `bytes` bytes,
// that each take one column, show as themselves and are each a character of their own as the
// letters are (their break class): no character of the run joins another, so that a cut may fall
// between any two. The caller knows that a character begins at the first.
PlainRun MeasureLetterRun(std::string_view text, std::size_t columns, std::size_t bytes) {
  PlainRun run = {0, 0};
  text = text.substr(0, bytes);
  while (run.columns < columns && run.length < text.size() &&
         static_cast<unsigned char>(text[run.length]) >= kFirstMultibyte) {
    const Utf8Character c = DecodeCharacter(text.substr(run.length));
    if (c.length == 0 || !IsLetter(c.code_point)) break;
    run.length += c.length;
    ++run.columns;
  }
  return run;
}

// ConvertLineBytes for a line read in UTF-8. The line's characters are kept as they are but
// those shown as U+FFFD, so its bytes are copied in runs, each ended by a U+FFFD or by the end:
// length counts the text's bytes with those of the run not yet copied, and run_out is where that
// run goes. The cut falls between two characters: a code point that does not fit takes the
// character that it would belong to out with it.
std::size_t ConvertUtf8Line(std::string_view bytes, std::size_t columns, char* out) {
  const char* at = bytes.data();
  const char* const end = at + bytes.size();
  const char* run_from = at;
  std::size_t run_out = 0;
  std::size_t length = 0;
  std::size_t used = 0;
  // Where the character under way begins in the text, and the breaks' state after its last code
  // point.
  std::size_t character_start = 0;
  unsigned char state = kBreakStart;
  while (at < end) {
    const std::string_view rest(at, static_cast<std::size_t>(end - at));
    const auto first = static_cast<unsigned char>(*at);
    if (first < kFirstMultibyte && BreaksBefore(state, FindAsciiBreakClass(first))) {
      // ASCII and control codes, one column a byte, each a character of its own.
      const std::size_t ascii =
          MeasureAscii(rest, std::min(columns - used, kTextCapacity - length));
      if (ascii == 0) break;
      character_start = length + ascii - 1;
      state = StateAfterFirst(FindAsciiBreakClass(static_cast<unsigned char>(at[ascii - 1])));
      length += ascii;
      used += ascii;
      at += ascii;
      continue;
    }
    if (first >= kFirstMultibyte && BreaksBefore(state, kLetterBreakClass)) {
      const PlainRun plain = MeasureLetterRun(rest, columns - used, kTextCapacity - length);
      if (plain.length > 0) {
        // Letters shown as themselves, kept as they are.
        character_start = length + FindLastLead({at, plain.length});
        state = StateAfterFirst(kLetterBreakClass);
        length += plain.length;
        used += plain.columns;
        at += plain.length;
        continue;
      }
    }
    // Any other code point: a byte that starts none takes one column, as U+FFFD does.
    const TextCodePoint c = ReadCodePoint(rest);
    // A U+FFFD of the line itself is put in again as it is: the same bytes.
    const bool replaced = c.shown == kReplacementCharacter;
    const std::size_t size = replaced ? kReplacementLength : c.length;
    const bool begins = BeginsCharacterAt(state, c.shown);
    if (used + static_cast<std::size_t>(c.columns) > columns || length + size > kTextCapacity) {
      if (!begins) length = character_start;
      break;
    }
    if (begins) character_start = length;
    if (replaced) {
      CopyBytes(out + run_out, run_from, length - run_out);
      CopyBytes(out + length, kReplacementUtf8, kReplacementLength);
      run_from = at + c.length;
      run_out = length + kReplacementLength;
    }
    length += size;
    used += static_cast<std::size_t>(c.columns);
    at += c.length;
  }
  if (length > run_out) CopyBytes(out + run_out, run_from, length - run_out);
  return length;
}

// The code point that cp is canonically equivalent to, when that is a base or a mark of a code
// page 437 composition; otherwise cp.
char32_t FindCanonicalSingleton(char32_t cp) {
  for (const CanonicalSingleton& singleton : kCanonicalSingletons) {
    if (singleton.code_point == cp) return singleton.equivalent;
  }
  return cp;
}

// A character without marks: its own byte, or that of the code page 437 character that it
// composes to.
int ComposeOne(char32_t cp) {
  const int byte = FindCp437Byte(cp);
  if (byte != kNoCp437Byte) return byte;
  for (const Cp437Equivalent& equivalent : kCp437Equivalents) {
    if (equivalent.code_point == cp) return equivalent.byte;
  }
  return kNoCp437Byte;
}

// A base and one zero-width character compose to a code page 437 character only when the two
// are, code point by code point, canonically equivalent to its decomposition.
int ComposeTwo(char32_t base, char32_t mark) {
  base = FindCanonicalSingleton(base);
  mark = FindCanonicalSingleton(mark);
  for (const Cp437Composition& composition : kCp437Compositions) {
    if (composition.base == base && composition.mark == mark) return composition.byte;
  }
  return kNoCp437Byte;
}

}  // namespace

Utf8Character DecodeUtf8Character(std::string_view bytes) {
  return DecodeCharacter(bytes);
}

Utf8Step StepUtf8(Utf8Decoder& decoder, unsigned char byte) {
  const unsigned char byte_class = kUtf8.class_of[byte];
  const unsigned char next = kUtf8.next_state[decoder.state + byte_class];
  if (next == kReject) {
    decoder = Utf8Decoder{};
    return Utf8Step::kInvalid;
  }
  decoder.code_point = decoder.state == kAccept ? byte & kLeadBits[byte_class]
                                                : (decoder.code_point << kContinuationShift) |
                                                      (byte & kContinuationBits);
  decoder.state = next;
  return next == kAccept ? Utf8Step::kCharacter : Utf8Step::kMore;
}

bool IsBetweenCharacters(const Utf8Decoder& decoder) {
  return decoder.state == kAccept;
}

std::size_t EncodeUtf8Character(char32_t cp, char* out) {
  const auto continuation = [cp](int shift) {
    return static_cast<char>(kContinuationMark | ((cp >> shift) & kContinuationBits));
  };
  if (cp <= kLastOneByte) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp <= kLastTwoByte) {
    out[0] = static_cast<char>(kTwoByteMark | (cp >> kContinuationShift));
    out[1] = continuation(0);
    return 2;
  }
  if (cp <= kLastThreeByte) {
    if (cp >= kFirstSurrogate && cp <= kLastSurrogate) return 0;
    out[0] = static_cast<char>(kThreeByteMark | (cp >> (2 * kContinuationShift)));
    out[1] = continuation(kContinuationShift);
    out[2] = continuation(0);
    return 3;
  }
  if (cp > kLastCodePoint) return 0;
  out[0] = static_cast<char>(kFourByteMark | (cp >> (3 * kContinuationShift)));
  out[1] = continuation(2 * kContinuationShift);
  out[2] = continuation(kContinuationShift);
  out[3] = continuation(0);
  return 4;
}

void CheckUtf8Bytes(Utf8LineCheck& check, const unsigned char* bytes, std::size_t count) {
  // The state is worked on in locals: the line's bytes could alias the caller's copy, and the
  // compiler would then keep it in memory rather than in registers.
  unsigned state = check.state;
  bool multibyte = check.multibyte;
  const unsigned char* const end = bytes + count;
  while (bytes < end && state != kReject) {
    if (state == kAccept) bytes = SkipAscii(bytes, end);
    const unsigned char* const stop = bytes + std::min(end - bytes, kByteRun);
    unsigned any = 0;
    for (; bytes < stop; ++bytes) {
      any |= *bytes;
      state = kUtf8.next_state[state + kUtf8.class_of[*bytes]];
    }
    multibyte = multibyte || any >= kFirstMultibyte;
  }
  check.state = static_cast<unsigned char>(state);
  check.multibyte = multibyte;
}

LineEncoding FindLineEncoding(const Utf8LineCheck& check) {
  return check.state == kAccept && check.multibyte ? LineEncoding::kUtf8 : LineEncoding::kCp437;
}

int CharacterColumns(char32_t cp) {
  if (cp < kFirstMultibyte) return kNarrowColumns;
  return ColumnsOfKind(FindKind(cp));
}

bool IsShownAsReplacement(char32_t cp) {
  return cp >= kFirstMultibyte && FindKind(cp) == CharacterKind::kReplaced;
}

std::size_t CountShownAsWritten(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto first = static_cast<unsigned char>(text[i]);
    if (first < kFirstMultibyte) {
      if (first < kFirstPrintable || first == kDeleteCharacter) break;
      ++i;
      continue;
    }
    const Utf8Character c = DecodeCharacter(text.substr(i));
    if (c.length == 0 || FindKind(c.code_point) == CharacterKind::kReplaced) break;
    i += c.length;
  }
  return i;
}

bool IsRefusedCharacter(char32_t cp) {
  return cp < kFirstPrintable || cp == kDeleteCharacter || IsShownAsReplacement(cp);
}

ShownCharacter ReadShownCharacter(std::string_view text) {
  const auto first = static_cast<unsigned char>(text[0]);
  if (first < kFirstMultibyte) return {1, kNarrowColumns, false};
  const Utf8Character c = DecodeCharacter(text);
  if (c.length == 0) return {1, kNarrowColumns, true};
  const CharacterKind kind = FindKind(c.code_point);
  return {c.length, ColumnsOfKind(kind), kind == CharacterKind::kReplaced};
}

PlainRun MeasurePlainRun(std::string_view text, std::size_t columns, std::size_t bytes) {
  PlainRun run = {0, 0};
  text = text.substr(0, bytes);
  while (run.columns < columns && run.length < text.size()) {
    const auto first = static_cast<unsigned char>(text[run.length]);
    if (first < kFirstMultibyte) {
      if (first < kFirstPrintable || first == kDeleteCharacter) break;
      ++run.length;
    } else {
      const Utf8Character c = DecodeCharacter(text.substr(run.length));
      if (c.length == 0 || FindKind(c.code_point) != CharacterKind::kNarrow) break;
      run.length += c.length;
    }
    ++run.columns;
  }
  return run;
}

std::size_t NextCharacterLength(std::string_view text) {
  return text.empty() ? 0 : ReadCharacter(text).length;
}

std::size_t FindLastCharacter(std::string_view text) {
  std::size_t last = 0;
  for (std::size_t at = 0; at < text.size(); at += ReadCharacter(text.substr(at)).length) {
    last = at;
  }
  return last;
}

std::size_t FindCharacterEnd(std::string_view text, std::size_t at) {
  std::size_t end = 0;
  while (end <= at && end < text.size()) end += ReadCharacter(text.substr(end)).length;
  return end;
}

bool BeginsCharacter(CharacterBreaks& breaks, char32_t cp) {
  const bool replaced = FindKind(cp) == CharacterKind::kReplaced;
  return BeginsCharacterAt(breaks.state, replaced ? kReplacementCharacter : cp);
}

CharacterBreaks ReadBreaks(std::string_view text) {
  CharacterBreaks breaks;
  while (!text.empty()) {
    const TextCodePoint c = ReadCodePoint(text);
    BeginsCharacterAt(breaks.state, c.shown);
    text.remove_prefix(c.length);
  }
  return breaks;
}

bool ContinuesLastCharacter(std::string_view text, char32_t cp) {
  if (text.empty()) return false;
  CharacterBreaks breaks = ReadBreaks(text);
  return !BeginsCharacter(breaks, cp);
}

std::size_t TextColumns(std::string_view text) {
  std::size_t columns = 0;
  while (!text.empty()) {
    const TextCharacter character = ReadCharacter(text);
    columns += static_cast<std::size_t>(character.columns);
    text.remove_prefix(character.length);
  }
  return columns;
}

std::size_t CutText(std::string_view text, std::size_t columns, std::size_t bytes) {
  std::size_t kept = 0;
  std::size_t used = 0;
  while (kept < text.size()) {
    const TextCharacter character = ReadCharacter(text.substr(kept));
    const auto width = static_cast<std::size_t>(character.columns);
    if (used + width > columns || kept + character.length > bytes) break;
    kept += character.length;
    used += width;
  }
  return kept;
}

void ConvertLineBytes(std::string_view bytes, LineEncoding encoding, std::size_t columns,
                      Text& text) {
  static_assert(sizeof text.chars == kTextCapacity);
  text.length = encoding == LineEncoding::kUtf8 ? ConvertUtf8Line(bytes, columns, text.chars)
                                                : ConvertCp437Line(bytes, columns, text.chars);
}

int ComposeCp437Byte(std::string_view character) {
  char32_t code_points[2];
  std::size_t count = 0;
  while (!character.empty()) {
    const Utf8Character c = DecodeCharacter(character);
    if (c.length == 0 || count == sizeof code_points / sizeof code_points[0]) return kNoCp437Byte;
    code_points[count++] = c.code_point;
    character.remove_prefix(c.length);
  }
  if (count == 1) return ComposeOne(code_points[0]);
  if (count == 2) return ComposeTwo(code_points[0], code_points[1]);
  return kNoCp437Byte;
}

std::size_t ConvertTextToCp437(std::string_view text, char* out) {
  std::size_t written = 0;
  while (!text.empty()) {
    const std::size_t length = NextCharacterLength(text);
    const int byte = ComposeCp437Byte(text.substr(0, length));
    out[written++] = byte == kNoCp437Byte ? kCp437Unknown : static_cast<char>(byte);
    text.remove_prefix(length);
  }
  return written;
}
