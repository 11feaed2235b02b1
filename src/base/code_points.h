#pragma once

// The code points that the program's Unicode rules name (base/unicode.h states the rules, and
// gen/make_unicode_tables.cpp makes the tables by them when the program is built).

#include <cstddef>

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';
inline constexpr char32_t kLastCodePoint = U'\U0010FFFF';
inline constexpr char32_t kFirstSurrogate = 0xD800;
inline constexpr char32_t kLastSurrogate = 0xDFFF;
// The control codes: C0 below U+0020, DEL, and C1 from U+0080 to U+009F.
inline constexpr char32_t kFirstPrintable = 0x20;
inline constexpr char32_t kDeleteCharacter = 0x7F;
inline constexpr char32_t kFirstC1Control = 0x80;
inline constexpr char32_t kLastC1Control = 0x9F;

// The format characters (general category Cf) that are characters of their text; every other
// format character shows as U+FFFD, and a line refuses it. Kept, zero columns wide: the
// zero-width space, the non-joiner and joiner that Persian, the Indic scripts and emoji sequences
// need, the word joiner, the direction marks (below), and the tag characters, which follow U+1F3F4
// in the flags of a country's parts. Kept, one column wide: the soft hyphen, common in text copied
// from the web, which the terminals draw as a hyphen in one cell. Still refused: the embeddings,
// overrides and isolates (U+202A to U+202E, U+2066 to U+2069), which can reorder what a line seems
// to say, the byte order mark (U+FEFF) and the rest.
inline constexpr char32_t kZeroWidthSpace = U'\u200B';
inline constexpr char32_t kZeroWidthNonJoiner = U'\u200C';
inline constexpr char32_t kZeroWidthJoiner = U'\u200D';
inline constexpr char32_t kLeftToRightMark = U'\u200E';
inline constexpr char32_t kRightToLeftMark = U'\u200F';
inline constexpr char32_t kWordJoiner = U'\u2060';
inline constexpr char32_t kArabicLetterMark = U'\u061C';
inline constexpr char32_t kFirstTagCharacter = 0xE0020;
inline constexpr char32_t kLastTagCharacter = 0xE007F;
inline constexpr char32_t kSoftHyphen = U'\u00AD';
inline constexpr char32_t kZeroWidthFormatCharacters[] = {
    kZeroWidthSpace,  kZeroWidthNonJoiner, kZeroWidthJoiner,  kLeftToRightMark,
    kRightToLeftMark, kWordJoiner,         kArabicLetterMark,
};
// The direction marks, which set the direction of the text around them without a character to
// join: a line may begin with one.
inline constexpr char32_t kDirectionMarks[] = {kLeftToRightMark, kRightToLeftMark,
                                               kArabicLetterMark};

// The line and paragraph separators, which have no glyph: they show as U+FFFD.
inline constexpr char32_t kLineSeparator = U'\u2028';
inline constexpr char32_t kParagraphSeparator = U'\u2029';

// The Hangul jamo vowels and finals, which join the initial before them into one syllable and so
// take no column of their own.
inline constexpr char32_t kFirstJamoVowel = 0x1160;
inline constexpr char32_t kLastJamoFinal = 0x11FF;
inline constexpr char32_t kFirstExtendedJamoVowel = 0xD7B0;
inline constexpr char32_t kLastExtendedJamoFinal = 0xD7FF;

// Whether cp is a format character kept as a character of zero columns.
constexpr bool IsZeroWidthFormatCharacter(char32_t cp) {
  for (const char32_t kept : kZeroWidthFormatCharacters) {
    if (kept == cp) return true;
  }
  return cp >= kFirstTagCharacter && cp <= kLastTagCharacter;
}

// Whether cp is a format character that a text keeps.
constexpr bool IsKeptFormatCharacter(char32_t cp) {
  return cp == kSoftHyphen || IsZeroWidthFormatCharacter(cp);
}

constexpr bool IsDirectionMark(char32_t cp) {
  for (const char32_t mark : kDirectionMarks) {
    if (mark == cp) return true;
  }
  return false;
}

constexpr bool IsJamoVowelOrFinal(char32_t cp) {
  return (cp >= kFirstJamoVowel && cp <= kLastJamoFinal) ||
         (cp >= kFirstExtendedJamoVowel && cp <= kLastExtendedJamoFinal);
}
