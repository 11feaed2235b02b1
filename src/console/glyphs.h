#pragma once

#include <array>
#include <cstddef>

#include "base/cp437.h"

// The longest UTF-8 form of a glyph: every code page 437 glyph lies in the Basic Multilingual
// Plane.
inline constexpr std::size_t kGlyphCapacity = 3;

// The UTF-8 form of a code page 437 byte as the DOS screen shows it, ready to be copied: its bytes
// and how many of them count.
struct Cp437Glyph {
  char bytes[kGlyphCapacity];
  unsigned char length;
};

// The glyph of every byte: byte 0 shows as a blank, 1..31 and 127 as their glyphs.
extern const std::array<Cp437Glyph, kCp437ByteCount> kCp437Glyphs;
