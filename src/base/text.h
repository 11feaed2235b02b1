#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/widths.h"

// A counted string of UTF-8, at most kTextCapacity bytes long. The control codes 0..31 and DEL are
// single bytes as in any UTF-8; the console shows them as their code page 437 glyphs.
struct Text {
  std::size_t length = 0;
  char chars[kTextCapacity] = {};

  std::string_view View() const { return {chars, length}; }
};

// The length of the longest start of text (UTF-8) that takes at most `columns` columns and `bytes`
// bytes and ends between two characters as a reader sees them (base/unicode.h): never inside one.
std::size_t CutText(std::string_view text, std::size_t columns, std::size_t bytes);

// Copies count bytes between two places that do not overlap, in pieces of a fixed size that
// compile to moves rather than a call of the library (ARCHITECTURE.md, "What every start costs"): a
// word at a time, then what is left as a last word that overlaps the one before, or in pieces of
// four, two and one.
inline void CopyBytes(char* to, const char* from, std::size_t count) {
  constexpr std::size_t kWord = sizeof(std::uint64_t);
  constexpr std::size_t kHalf = sizeof(std::uint32_t);
  constexpr std::size_t kQuarter = sizeof(std::uint16_t);
  if (count >= kWord) {
    for (std::size_t i = 0; i + kWord <= count; i += kWord) std::memcpy(to + i, from + i, kWord);
    std::memcpy(to + count - kWord, from + count - kWord, kWord);
  } else if (count >= kHalf) {
    std::memcpy(to, from, kHalf);
    std::memcpy(to + count - kHalf, from + count - kHalf, kHalf);
  } else if (count >= kQuarter) {
    std::memcpy(to, from, kQuarter);
    std::memcpy(to + count - kQuarter, from + count - kQuarter, kQuarter);
  } else if (count == 1) {
    to[0] = from[0];
  }
}

// Replaces the text with the longest start of s that holds at most `limit` bytes (never more than
// kTextCapacity) and ends between two characters, as CutText cuts. The copy is a loop between two
// places that may overlap, which stays a loop (ARCHITECTURE.md, "What every start costs").
inline void AssignText(Text& text, std::string_view s, std::size_t limit = kTextCapacity) {
  limit = limit < sizeof text.chars ? limit : sizeof text.chars;
  // No character takes more columns than it has bytes: the columns never cut first.
  text.length = s.size() <= limit ? s.size() : CutText(s, limit, limit);
  for (std::size_t i = 0; i < text.length; ++i) text.chars[i] = s[i];
}

// The characters of a C string up to its terminating NUL, at most as many as a text holds.
inline std::string_view ViewOfString(const char* s) {
  std::size_t length = 0;
  while (length < kTextCapacity && s[length] != '\0') ++length;
  return {s, length};
}

// Whether the C string s is exactly word.
inline bool IsString(const char* s, std::string_view word) {
  for (char c : word) {
    if (*s != c) return false;
    ++s;
  }
  return *s == '\0';
}

// Upper-cases the letters a to z; every other character (a code point) stays as it is.
constexpr char32_t UpcaseLetter(char32_t c) {
  return (c >= U'a' && c <= U'z') ? c - U'a' + U'A' : c;
}
