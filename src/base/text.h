#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "base/widths.h"

// A counted string of code page 437 characters, at most kTextCapacity long.
struct Text {
  std::size_t length = 0;
  char chars[kTextCapacity] = {};

  std::string_view View() const { return {chars, length}; }
};

// Replaces the text with the first `limit` characters of s (never more than kTextCapacity). The
// copy is a loop of its own, not the library's memmove: every imported function costs its lookup
// at every start.
inline void AssignText(Text& text, std::string_view s, std::size_t limit = kTextCapacity) {
  text.length = std::min({s.size(), limit, sizeof text.chars});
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

// Upper-cases the letters a to z; every other character stays as it is.
inline unsigned char UpcaseLetter(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}
