#pragma once

// How long a lone ESC waits for the rest of a sequence, in milliseconds.
constexpr int kEscapeWaitMs = 50;

// The PC key codes that the line input and the prompt act on.
inline constexpr unsigned char kKeyExtended = 0;  // an extended key: its scan code comes next
inline constexpr unsigned char kKeyCtrlA = 1;
inline constexpr unsigned char kKeyCtrlD = 4;
inline constexpr unsigned char kKeyCtrlF = 6;
inline constexpr unsigned char kKeyBackspace = 8;
inline constexpr unsigned char kKeyEnter = 13;
inline constexpr unsigned char kKeyCtrlS = 19;
inline constexpr unsigned char kKeyEsc = 27;
inline constexpr unsigned char kKeyBreak = 28;  // Ctrl-\, the break key
// The first code of a typed character; the codes below it are control keys.
inline constexpr unsigned char kFirstCharacterKey = 32;

// What the key decoder is in the middle of.
enum class KeyState : unsigned char {
  kIdle,           // between keys
  kUtf8,           // inside a UTF-8 character
  kEscape,         // after ESC
  kSs3,            // after ESC O
  kCsi,            // after ESC [
  kLinuxFunction,  // after ESC [ [, the Linux console's F1..F5
  kOsc,            // after ESC ], up to BEL or ESC
  kMouse,          // after ESC [ M, inside the three bytes of a mouse report
};

// The key decoder's state between reads; KeyDecoder{} holds nothing. No bytes are kept, only what
// they decided, so a sequence of any length fits.
struct KeyDecoder {
  KeyState state = KeyState::kIdle;
  // A UTF-8 character: the code point so far, the continuation bytes still to come and the range
  // the next one must lie in. A mouse report: the bytes still to come.
  char32_t code_point = 0;
  unsigned char remaining = 0;
  unsigned char next_low = 0;
  unsigned char next_high = 0;
  // ESC [ and ESC O: whether a byte followed them yet, the first parameter's value (it stops
  // growing past four digits), whether a second parameter began, and whether a private marker or
  // an intermediate byte makes it a sequence that no key sends.
  bool has_bytes = false;
  bool past_first_parameter = false;
  bool foreign = false;
  int number = 0;
};

// Decodes count bytes read from the terminal, appending key codes to out; returns how many were
// appended. At most 2 codes per input byte are ever appended, so out must hold 2*count. A key is a
// byte (ASCII, a control code, or the code page 437 byte of a UTF-8 character), or an extended
// key: 0, then its PC scan code.
int DecodeKeyBytes(KeyDecoder& decoder, const unsigned char* bytes, int count, unsigned char* out);

// Whether the decoder holds the start of a sequence that more bytes may complete (a lone ESC, an
// unfinished escape sequence, part of a UTF-8 character).
bool IsKeyDecoderWaiting(const KeyDecoder& decoder);

// Called when kEscapeWaitMs passed with no new byte while waiting: a lone ESC becomes the key 27
// (an unfinished ESC O becomes Alt-O; anything else unfinished is dropped). Returns how many codes
// were appended to out (at most 2).
int ExpireKeyBytes(KeyDecoder& decoder, unsigned char* out);
