#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

// The most digits that FormatDecimal writes: as many as the largest number it takes has.
inline constexpr std::size_t kDecimalCapacity = std::numeric_limits<std::uint64_t>::digits10 + 1;

// Writes the decimal digits of value to out (room for kDecimalCapacity characters), with leading
// zeros up to min_digits of them (at most kDecimalCapacity), and returns how many it wrote.
inline std::size_t FormatDecimal(char* out, std::uint64_t value, std::size_t min_digits = 1) {
  constexpr std::uint64_t kBase = 10;
  char reversed[kDecimalCapacity];
  std::size_t n = 0;
  do {
    reversed[n++] = static_cast<char>('0' + value % kBase);
    value /= kBase;
  } while (value > 0 || (n < min_digits && n < kDecimalCapacity));
  for (std::size_t i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
  return n;
}
