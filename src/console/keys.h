#pragma once

#include "base/unicode.h"

// How long a lone ESC waits for the rest of a sequence, in milliseconds.
constexpr int kEscapeWaitMs = 50;

// A key code: a typed character as its code point (ASCII, a control key, any other character the
// terminal sends in UTF-8), or 0 for an extended key, whose PC scan code is the next code.
using KeyCode = char32_t;

// The key codes that the line input and the prompt act on.
inline constexpr KeyCode kKeyExtended = 0;  // an extended key: its scan code comes next
inline constexpr KeyCode kKeyCtrlA = 1;
inline constexpr KeyCode kKeyCtrlC = 3;  // Ctrl-C, a break key
inline constexpr KeyCode kKeyCtrlD = 4;
inline constexpr KeyCode kKeyCtrlF = 6;
inline constexpr KeyCode kKeyBackspace = 8;
inline constexpr KeyCode kKeyEnter = 13;
inline constexpr KeyCode kKeyCtrlS = 19;
inline constexpr KeyCode kKeyCtrlU = 21;
inline constexpr KeyCode kKeyCtrlW = 23;
inline constexpr KeyCode kKeyEsc = 27;
inline constexpr KeyCode kKeyBreak = 28;  // Ctrl-\, a break key
// The first code of a typed character; the codes below it are control keys.
inline constexpr KeyCode kFirstCharacterKey = 32;

// The PC scan codes of the extended keys that the line input acts on.
inline constexpr KeyCode kScanLeft = 75;
inline constexpr KeyCode kScanRight = 77;
inline constexpr KeyCode kScanEnd = 79;
// The marks around a paste of a terminal in bracketed-paste mode (ESC [ 2 0 0 ~ before it, ESC [
// 2 0 1 ~ after it), as the scan codes of extended keys that no PC key has: the last two that a
// byte holds.
inline constexpr KeyCode kScanPasteStart = 0xFE;
inline constexpr KeyCode kScanPasteEnd = 0xFF;

// What the key decoder is in the middle of.
enum class KeyState : unsigned char {
  kIdle,           // between keys
  kUtf8,           // inside a UTF-8 character
  kEscape,         // after ESC
  kSs3,            // after ESC O
  kCsi,            // after ESC [
  kLinuxFunction,  // after ESC [ [, the Linux console's F1..F5
  kMouse,          // after ESC [ M, inside the three bytes of a mouse report
  kString,         // after ESC P, ESC X, ESC ], ESC ^ or ESC _, up to BEL or ESC backslash
  kStringEscape,   // after an ESC inside such a string
};

// The key decoder's state between reads; KeyDecoder{} holds nothing. No bytes are kept, only what
// they decided, so a sequence of any length fits.
struct KeyDecoder {
  KeyState state = KeyState::kIdle;
  // A UTF-8 character: its decoder (base/unicode.h). A mouse report: the bytes still to come.
  Utf8Decoder utf8;
  unsigned char remaining = 0;
  // A sequence begun by ESC and a byte (ESC [, ESC O, a string): that byte, and whether another
  // byte followed it yet. ESC [: the first parameter's value (it stops growing past four digits),
  // whether a second parameter began, and whether a private marker or an intermediate byte makes
  // it a sequence that no key sends.
  unsigned char introducer = 0;
  bool has_bytes = false;
  bool past_first_parameter = false;
  bool foreign = false;
  int number = 0;
};

// Decodes count bytes read from the terminal, appending key codes to out; returns how many were
// appended. At most 2 codes per input byte are ever appended, so out must hold 2*count. A key is a
// character (an ASCII byte, a control code, or the code point of a UTF-8 character; DEL is
// Backspace, 8; LF is Enter, 13, as CR is), or an extended key: 0, then its PC scan code. UTF-8 is
// taken strictly: a byte that starts no character, or a character cut short, overlong or a
// surrogate, gives no key, and the byte that cut it short counts on its own. Byte 0 is the extended
// key 0, 3 (Ctrl-@). The marks of a paste are the extended keys kScanPasteStart and kScanPasteEnd.
// Every other complete escape sequence that names no PC key is one extended key with scan code 0.
// The strings ESC P, ESC X, ESC ], ESC ^ and ESC _ (terminal reports) give nothing up to their end,
// BEL or ESC backslash.
int DecodeKeyBytes(KeyDecoder& decoder, const unsigned char* bytes, int count, KeyCode* out);

// Whether the decoder holds the start of a sequence that more bytes may complete (a lone ESC, an
// unfinished escape sequence, part of a UTF-8 character).
bool IsKeyDecoderWaiting(const KeyDecoder& decoder);

// Whether what the decoder holds is decided by a pause (ExpireKeyBytes): a lone ESC, or an escape
// sequence under way. The rest of a UTF-8 character needs no wait: it comes with the character,
// and any other byte ends it.
bool IsEscapeWaiting(const KeyDecoder& decoder);

// Called when kEscapeWaitMs passed with no new byte while waiting: a lone ESC becomes the key 27;
// ESC and one byte that would begin a longer sequence become Alt with that byte (ESC O is Alt-O,
// ESC P Alt-P, ESC [ the extended key 0, 0); anything else unfinished is dropped. Returns how many
// codes were appended to out (at most 2).
int ExpireKeyBytes(KeyDecoder& decoder, KeyCode* out);
