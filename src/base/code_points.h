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

// The joiner of emoji sequences and of the letters of many scripts.
inline constexpr char32_t kZeroWidthJoiner = U'\u200D';

// The format characters (general category Cf) that are characters of their text, zero columns
// wide; every other format character shows as U+FFFD.
inline constexpr char32_t kKeptFormatCharacters[] = {kZeroWidthJoiner};

// The Hangul jamo vowels and finals, which join the initial before them into one syllable and so
// take no column of their own.
inline constexpr char32_t kFirstJamoVowel = 0x1160;
inline constexpr char32_t kLastJamoFinal = 0x11FF;
inline constexpr char32_t kFirstExtendedJamoVowel = 0xD7B0;
inline constexpr char32_t kLastExtendedJamoFinal = 0xD7FF;

constexpr bool IsKeptFormatCharacter(char32_t cp) {
  for (const char32_t kept : kKeptFormatCharacters) {
    if (kept == cp) return true;
  }
  return false;
}

constexpr bool IsJamoVowelOrFinal(char32_t cp) {
  return (cp >= kFirstJamoVowel && cp <= kLastJamoFinal) ||
         (cp >= kFirstExtendedJamoVowel && cp <= kLastExtendedJamoFinal);
}
