#pragma once

// Sixteen bytes taken at once, where the compiler has vectors (GCC and clang): a comparison gives
// each lane 0xFF where it holds, 0 where it does not. For the walks over the file's lines (scan,
// list), which look at every byte of a long file.

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__GNUC__)
using ByteVector = unsigned char __attribute__((vector_size(16)));

inline ByteVector LoadVector(const unsigned char* bytes) {
  ByteVector vector;
  std::memcpy(&vector, bytes, sizeof vector);
  return vector;
}

// The index of the first lane of a comparison's result that holds (0xFF), or the vector's size: the
// first of them is found in the two halves as words.
inline std::size_t FindFirstLane(const ByteVector& lanes) {
  constexpr int kBitsPerByte = 8;
  std::uint64_t halves[2];
  std::memcpy(halves, &lanes, sizeof halves);
  for (std::size_t half = 0; half < 2; ++half) {
    if (halves[half] == 0) continue;
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    const int bit = __builtin_clzll(halves[half]);
#else
    const int bit = __builtin_ctzll(halves[half]);
#endif
    return half * sizeof halves[0] + static_cast<std::size_t>(bit / kBitsPerByte);
  }
  return sizeof(ByteVector);
}
#endif
