#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "main/widths.h"

// A counted string of code page 437 characters, at most kTextCapacity long.
struct Text {
  std::size_t length = 0;
  char chars[kTextCapacity] = {};

  std::string_view View() const { return {chars, length}; }
};

// Replaces the text with the first `limit` characters of s (never more than kTextCapacity).
inline void AssignText(Text& text, std::string_view s, std::size_t limit = kTextCapacity) {
  text.length = std::min({s.size(), limit, sizeof text.chars});
  std::copy_n(s.data(), text.length, text.chars);
}

// Upper-cases the letters a to z; every other character stays as it is.
inline unsigned char UpcaseLetter(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}
