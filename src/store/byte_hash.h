#pragma once

// The hash of the bytes that the shown message took in the message file (see ShownMessage in
// store.cpp); its word mix also seeds the new file's name. Inline: the reader hashes every byte
// that it passes.

#include <cstddef>
#include <cstdint>
#include <cstring>

// A hash of a byte sequence that takes a word at a time; the same bytes give the same value
// however they come in pieces. It serves one run only and is never stored.
struct ByteHash {
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  std::uint64_t pending = 0;  // up to seven bytes not yet mixed in, the first in the lowest bits
  unsigned pending_count = 0;
};

inline constexpr std::uint64_t kHashMultiplier = 0xFF51AFD7ED558CCDULL;
inline constexpr int kHashRotation = 31;
inline constexpr std::size_t kWordBytes = 8;

inline std::uint64_t MixWord(std::uint64_t state, std::uint64_t word) {
  state = (state ^ word) * kHashMultiplier;
  return (state << kHashRotation) | (state >> (64 - kHashRotation));
}

// Eight bytes as a little-endian word, whatever the machine's byte order.
inline std::uint64_t LoadLittleEndianWord(const unsigned char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

inline void HashByte(ByteHash& hash, unsigned char byte) {
  hash.pending |= std::uint64_t{byte} << (8 * hash.pending_count);
  if (++hash.pending_count == kWordBytes) {
    hash.state = MixWord(hash.state, hash.pending);
    hash.pending = 0;
    hash.pending_count = 0;
  }
}

inline void HashBytes(ByteHash& hash, const unsigned char* bytes, std::size_t count) {
  for (; count > 0 && hash.pending_count > 0; ++bytes, --count) HashByte(hash, *bytes);
  std::uint64_t state = hash.state;
  for (; count >= 4 * kWordBytes; bytes += 4 * kWordBytes, count -= 4 * kWordBytes) {
    state = MixWord(state, LoadLittleEndianWord(bytes));
    state = MixWord(state, LoadLittleEndianWord(bytes + kWordBytes));
    state = MixWord(state, LoadLittleEndianWord(bytes + 2 * kWordBytes));
    state = MixWord(state, LoadLittleEndianWord(bytes + 3 * kWordBytes));
  }
  for (; count >= kWordBytes; bytes += kWordBytes, count -= kWordBytes) {
    state = MixWord(state, LoadLittleEndianWord(bytes));
  }
  hash.state = state;
  for (; count > 0; ++bytes, --count) HashByte(hash, *bytes);
}

inline std::uint64_t HashValue(const ByteHash& hash) {
  return MixWord(hash.state, hash.pending ^ hash.pending_count);
}
