// Fuzzes the key decoder with any bytes from the terminal. How the bytes are cut into reads must
// not change the keys: the input is decoded whole, byte by byte and in chunks chosen by its own
// bytes, and all three give the same codes. The same holds with pauses (ExpireKeyBytes) at the same
// places in every feed. Every call keeps within its output bound, and an extended key's 0 is always
// followed by its scan code in the same call's output. After a pause, byte 0 is the key 0, 3 and a
// letter is itself. Any bytes but ESC and BEL inside a string (ESC P, ESC X, ESC ], ESC ^, ESC _)
// ended by BEL or ESC backslash give no key at all. Every character is a code point that UTF-8 can
// hold (no surrogate, nothing past U+10FFFF), and DEL comes as Backspace.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "console/keys.h"

namespace {

using Codes = std::vector<KeyCode>;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "keys_fuzz: %s\n", what);
    __builtin_trap();
  }
}

// Checks one call's output and adds it to the codes.
void Take(const KeyCode* out, int count, std::size_t limit, Codes& codes) {
  constexpr KeyCode kDelete = 0x7F;
  constexpr KeyCode kLastScanCode = 0xFF;
  Check(count >= 0, "a negative count of key codes");
  Check(static_cast<std::size_t>(count) <= limit, "more key codes than the output bound");
  for (int i = 0; i < count; ++i) {
    if (out[i] == 0) {
      Check(i + 1 < count, "an extended key without its scan code");
      Check(out[i + 1] <= kLastScanCode, "a scan code past 255");
      codes.push_back(out[i]);
      ++i;
    } else {
      Check(out[i] <= 0x10FFFF && (out[i] < 0xD800 || out[i] > 0xDFFF),
            "a character that is no code point of UTF-8");
      Check(out[i] != kDelete, "DEL is not Backspace");
    }
    codes.push_back(out[i]);
  }
}

// Decodes one read through an output buffer of exactly the documented size, so that
// AddressSanitizer sees any write past it.
void Feed(KeyDecoder& decoder, const unsigned char* bytes, std::size_t count, Codes& codes) {
  auto out = std::make_unique<KeyCode[]>(2 * count);
  const int n = DecodeKeyBytes(decoder, bytes, static_cast<int>(count), out.get());
  Take(out.get(), n, 2 * count, codes);
}

void Pause(KeyDecoder& decoder, Codes& codes) {
  auto out = std::make_unique<KeyCode[]>(2);
  const bool waiting = IsKeyDecoderWaiting(decoder);
  const int n = ExpireKeyBytes(decoder, out.get());
  Take(out.get(), n, 2, codes);
  Check(waiting || n == 0, "a pause gives keys although nothing was waiting");
  Check(!IsKeyDecoderWaiting(decoder), "the decoder still waits after a pause");
}

enum class Cut { kWhole, kBytes, kChunks };

// Decodes the bytes between two pauses as one read, one read per byte, or reads of 1 to 8 bytes
// whose lengths come from the byte each starts with.
void FeedSegment(KeyDecoder& decoder, const unsigned char* bytes, std::size_t count, Cut cut,
                 Codes& codes) {
  if (cut == Cut::kWhole) {
    Feed(decoder, bytes, count, codes);
    return;
  }
  std::size_t at = 0;
  while (at < count) {
    std::size_t length = cut == Cut::kBytes ? 1 : 1 + bytes[at] % 8U;
    if (length > count - at) length = count - at;
    Feed(decoder, bytes + at, length, codes);
    at += length;
  }
}

// Decodes the input with a pause at each of the given places and one at the end.
Codes Decode(const unsigned char* data, std::size_t size, const std::vector<std::size_t>& pauses,
             Cut cut) {
  KeyDecoder decoder;
  Codes codes;
  std::size_t start = 0;
  for (std::size_t pause : pauses) {
    FeedSegment(decoder, data + start, pause - start, cut, codes);
    Pause(decoder, codes);
    start = pause;
  }
  FeedSegment(decoder, data + start, size - start, cut, codes);
  Pause(decoder, codes);
  return codes;
}

// The input's bytes but ESC and BEL inside a string whose introducer and terminator the first
// byte chooses, then the letter x.
std::vector<unsigned char> WrapInString(const unsigned char* data, std::size_t size) {
  constexpr unsigned char kIntroducers[] = {'P', 'X', ']', '^', '_'};
  constexpr unsigned char kEscape = 27;
  constexpr unsigned char kBell = 7;
  const unsigned char choice = size > 0 ? data[0] : 0;
  std::vector<unsigned char> bytes = {kEscape, kIntroducers[choice % sizeof kIntroducers]};
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] != kEscape && data[i] != kBell) bytes.push_back(data[i]);
  }
  if (choice / sizeof kIntroducers % 2 == 0) {
    bytes.push_back(kBell);
  } else {
    bytes.insert(bytes.end(), {kEscape, '\\'});
  }
  bytes.push_back('x');
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Codes whole = Decode(data, size, {}, Cut::kWhole);
  Check(Decode(data, size, {}, Cut::kBytes) == whole, "byte by byte differs from one read");
  Check(Decode(data, size, {}, Cut::kChunks) == whole, "chunked reads differ from one read");

  // Pauses after each byte whose value and place give 0 mod 5: somewhere different in every input.
  std::vector<std::size_t> pauses;
  for (std::size_t i = 0; i + 1 < size; ++i) {
    if ((data[i] ^ i) % 5 == 0) pauses.push_back(i + 1);
  }
  const Codes paused = Decode(data, size, pauses, Cut::kWhole);
  Check(Decode(data, size, pauses, Cut::kBytes) == paused,
        "with pauses, byte by byte differs from one read");
  Check(Decode(data, size, pauses, Cut::kChunks) == paused,
        "with pauses, chunked reads differ from one read");

  // After a pause the decoder starts afresh: byte 0, then a letter.
  std::vector<unsigned char> followed(data, data + size);
  followed.insert(followed.end(), {0, 'x'});
  Codes expected = whole;
  expected.insert(expected.end(), {0, 3, 'x'});
  for (Cut cut : {Cut::kWhole, Cut::kBytes, Cut::kChunks}) {
    Check(Decode(followed.data(), followed.size(), {size}, cut) == expected,
          "byte 0 and a letter after a pause are not the keys 0, 3 and the letter");
  }

  const std::vector<unsigned char> string = WrapInString(data, size);
  for (Cut cut : {Cut::kWhole, Cut::kBytes, Cut::kChunks}) {
    Check(Decode(string.data(), string.size(), {}, cut) == Codes{'x'},
          "a string gives keys before its end, or swallows the key after it");
  }
  return 0;
}
