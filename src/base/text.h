#pragma once

#include <cstddef>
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

// Copies count bytes, which do not overlap, without the library's memcpy: every imported function
// costs its lookup at every start, and a loop that copies bytes one by one may be made into a call
// of it.
void CopyBytes(char* to, const char* from, std::size_t count);

// Replaces the text with the longest start of s that holds at most `limit` bytes (never more than
// kTextCapacity) and ends between two characters, as CutText cuts. The copy is a loop of its own,
// not the library's memmove: every imported function costs its lookup at every start.
inline void AssignText(Text& text, std::string_view s, std::size_t limit = kTextCapacity) {
  limit = limit < sizeof text.chars ? limit : sizeof text.chars;
  // No character takes more columns than it has bytes: the columns never cut first.
  text.length = s.size() <= limit ? s.size() : CutText(s, limit, limit);
  for (std::size_t i = 0; i < text.length; ++i) text.chars[i] = s[i];
}

// The characters of a C string up to its terminating NUL, at most as many as a text holds,
// counted here rather than by the library.
inline std::string_view ViewOfString(const char* s) {
  std::size_t length = 0;
  while (length < kTextCapacity && s[length] != '\0') ++length;
  return {s, length};
}

// Whether the C string s is exactly word, compared here rather than by the library.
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
