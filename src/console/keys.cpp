#include "console/keys.h"

namespace {

// Bytes from the terminal that mean something of their own.
constexpr unsigned char kBell = 7;
// LF: Enter, as the terminal's own translation of CR (ICRNL, kept for the caller) gives it, and
// Ctrl-J.
constexpr unsigned char kLineFeed = 10;
constexpr unsigned char kEscape = 27;
constexpr unsigned char kDelete = 127;

// PC scan codes of the extended keys. Scan code 0 is a key that no PC key stands for: an escape
// sequence that the decoder does not know.
constexpr unsigned char kScanNone = 0;
constexpr unsigned char kScanCtrlAt = 3;
constexpr unsigned char kScanF1 = 59;
constexpr unsigned char kScanF2 = 60;
constexpr unsigned char kScanF3 = 61;
constexpr unsigned char kScanF4 = 62;
constexpr unsigned char kScanF5 = 63;
constexpr unsigned char kScanF6 = 64;
constexpr unsigned char kScanF7 = 65;
constexpr unsigned char kScanF8 = 66;
constexpr unsigned char kScanF9 = 67;
constexpr unsigned char kScanF10 = 68;
constexpr unsigned char kScanF11 = 133;
constexpr unsigned char kScanF12 = 134;
constexpr unsigned char kScanHome = 71;
constexpr unsigned char kScanUp = 72;
constexpr unsigned char kScanPageUp = 73;
constexpr unsigned char kScanDown = 80;
constexpr unsigned char kScanPageDown = 81;
constexpr unsigned char kScanInsert = 82;
constexpr unsigned char kScanDelete = 83;

// The bytes of a mouse report after ESC [ M: the buttons, the column and the row.
constexpr unsigned char kMouseReportBytes = 3;

// The PC scan code of each letter a..z, which Alt with that letter gives.
constexpr unsigned char kLetterScanCodes[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                                49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

// The key of ESC [ number ~ for each number, 0 for a number that no key sends. 1 and 7 are Home,
// 4 and 8 End (xterm, VTE and tmux send the first, rxvt the second).
constexpr unsigned char kNumberedScanCodes[] = {
    0,         kScanHome, kScanInsert, kScanDelete, kScanEnd, kScanPageUp, kScanPageDown,
    kScanHome, kScanEnd,  0,           0,           kScanF1,  kScanF2,     kScanF3,
    kScanF4,   kScanF5,   0,           kScanF6,     kScanF7,  kScanF8,     kScanF9,
    kScanF10,  0,         kScanF11,    kScanF12,
};
constexpr int kNumberedKeyCount = sizeof kNumberedScanCodes;

// The numbers of ESC [ number ~ that mark a paste's start and end.
constexpr int kPasteStartNumber = 200;
constexpr int kPasteEndNumber = 201;

// The first parameter of a sequence stops growing once it reaches this, so it never overflows.
constexpr int kNumberLimit = 1000;

int AppendExtendedKey(KeyCode scan_code, KeyCode* out) {
  out[0] = kKeyExtended;
  out[1] = scan_code;
  return 2;
}

bool IsLetter(unsigned char b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}
// The scan code of Alt with the byte that follows ESC: a letter's own, none for any other byte.
unsigned char FindAltScanCode(unsigned char b) {
  return IsLetter(b) ? kLetterScanCodes[(b | 0x20U) - 'a'] : kScanNone;
}
bool IsParameterByte(unsigned char b) {
  return b >= 0x30 && b <= 0x3F;
}
bool IsIntermediateByte(unsigned char b) {
  return b >= 0x20 && b <= 0x2F;
}
bool IsFinalByte(unsigned char b) {
  return b >= 0x40 && b <= 0x7E;
}

// The key of a sequence's final letter that means the same after ESC [ and ESC O, whatever the
// parameters (xterm's modifiers, as in ESC [ 1 ; 5 A); lower-case a..d are rxvt's modified
// arrows. 0 for any other final.
unsigned char FindFinalScanCode(unsigned char final_byte) {
  switch (final_byte) {
    case 'A':
    case 'a':
      return kScanUp;
    case 'B':
    case 'b':
      return kScanDown;
    case 'C':
    case 'c':
      return kScanRight;
    case 'D':
    case 'd':
      return kScanLeft;
    case 'H':
      return kScanHome;
    case 'F':
      return kScanEnd;
    case 'P':
      return kScanF1;
    case 'Q':
      return kScanF2;
    case 'R':
      return kScanF3;
    case 'S':
      return kScanF4;
    default:
      return 0;
  }
}

// Decodes a byte that arrives between keys.
int DecodeFreshByte(KeyDecoder& decoder, unsigned char b, KeyCode* out) {
  if (b == 0) return AppendExtendedKey(kScanCtrlAt, out);
  if (b == kLineFeed) {
    out[0] = kKeyEnter;
    return 1;
  }
  if (b == kEscape) {
    decoder.state = KeyState::kEscape;
    return 0;
  }
  if (b == kDelete) {
    out[0] = kKeyBackspace;
    return 1;
  }
  // Any other ASCII byte is a character of its own; a byte past ASCII begins a UTF-8 character, or
  // none and is dropped.
  switch (StepUtf8(decoder.utf8, b)) {
    case Utf8Step::kCharacter:
      out[0] = decoder.utf8.code_point;
      decoder.utf8 = Utf8Decoder{};
      return 1;
    case Utf8Step::kMore:
      decoder.state = KeyState::kUtf8;
      return 0;
    case Utf8Step::kInvalid:
      break;
  }
  return 0;
}

// Drops the unfinished sequence that byte b cannot continue; b then counts on its own.
int DropSequenceBefore(KeyDecoder& decoder, unsigned char b, KeyCode* out) {
  decoder = KeyDecoder{};
  return DecodeFreshByte(decoder, b, out);
}

// The next byte of a UTF-8 character: one that cannot continue it drops it and counts on its own.
int ContinueUtf8Character(KeyDecoder& decoder, unsigned char b, KeyCode* out) {
  switch (StepUtf8(decoder.utf8, b)) {
    case Utf8Step::kMore:
      return 0;
    case Utf8Step::kCharacter:
      out[0] = decoder.utf8.code_point;
      decoder = KeyDecoder{};
      return 1;
    case Utf8Step::kInvalid:
      break;
  }
  return DropSequenceBefore(decoder, b, out);
}

// The byte after ESC: starts ESC [, ESC O or a string (ESC P, ESC X, ESC ], ESC ^, ESC _); a
// second ESC makes the first the key 27. ESC with any other byte is Alt with it: a letter gives
// its scan code, any other byte (a digit, CR, DEL, the first byte of a UTF-8 character) the key
// with scan code 0.
int ContinueEscape(KeyDecoder& decoder, unsigned char b, KeyCode* out) {
  switch (b) {
    case '[':
      decoder.state = KeyState::kCsi;
      break;
    case 'O':
      decoder.state = KeyState::kSs3;
      break;
    case 'P':
    case 'X':
    case ']':
    case '^':
    case '_':
      decoder.state = KeyState::kString;
      break;
    case kEscape:
      out[0] = kKeyEsc;
      return 1;
    default:
      decoder = KeyDecoder{};
      return AppendExtendedKey(FindAltScanCode(b), out);
  }
  decoder.introducer = b;
  return 0;
}

// Ends ESC [ at its final byte with the key it stands for (scan code 0 when it names none).
int FinishCsi(KeyDecoder& decoder, unsigned char final_byte, KeyCode* out) {
  const bool foreign = decoder.foreign;
  const int number = decoder.number;
  const bool one_parameter = !decoder.past_first_parameter;
  decoder = KeyDecoder{};
  if (foreign) return AppendExtendedKey(kScanNone, out);
  KeyCode scan_code = FindFinalScanCode(final_byte);
  // ~ ends a numbered key; rxvt ends it with $, ^ or @ when Shift, Ctrl or both are held.
  if (final_byte == '~' || final_byte == '$' || final_byte == '^' || final_byte == '@') {
    scan_code = number < kNumberedKeyCount ? kNumberedScanCodes[number] : kScanNone;
  }
  // The marks of a paste are exactly ESC [ 2 0 0 ~ and ESC [ 2 0 1 ~.
  if (final_byte == '~' && one_parameter && number == kPasteStartNumber) {
    scan_code = kScanPasteStart;
  } else if (final_byte == '~' && one_parameter && number == kPasteEndNumber) {
    scan_code = kScanPasteEnd;
  }
  return AppendExtendedKey(scan_code, out);
}

// A byte of ESC [ ...: parameters 0x30..0x3F, intermediates 0x20..0x2F, then a final byte
// 0x40..0x7E. Right after ESC [ come two exceptions: [ starts the Linux console's F1..F5 and M a
// mouse report of three more bytes. Any other byte ends the sequence unfinished.
int ContinueCsi(KeyDecoder& decoder, unsigned char b, KeyCode* out) {
  const bool first = !decoder.has_bytes;
  decoder.has_bytes = true;
  if (first && b == '[') {
    decoder.state = KeyState::kLinuxFunction;
    return 0;
  }
  if (first && b == 'M') {
    decoder.state = KeyState::kMouse;
    decoder.remaining = kMouseReportBytes;
    return 0;
  }
  if (b >= '0' && b <= '9') {
    if (!decoder.past_first_parameter && decoder.number < kNumberLimit) {
      decoder.number = decoder.number * 10 + (b - '0');
    }
    return 0;
  }
  if (b == ';' || b == ':') {
    decoder.past_first_parameter = true;
    return 0;
  }
  if (IsParameterByte(b)) {
    decoder.foreign = true;
    return 0;
  }
  if (b == '$' && !decoder.foreign) return FinishCsi(decoder, b, out);
  if (IsIntermediateByte(b)) {
    decoder.foreign = true;
    return 0;
  }
  if (IsFinalByte(b)) return FinishCsi(decoder, b, out);
  return DropSequenceBefore(decoder, b, out);
}

// A byte of ESC O ...: optional parameters (older konsole and xterm put modifiers there, as in
// ESC O 2 P), then a final byte.
int ContinueSs3(KeyDecoder& decoder, unsigned char b, KeyCode* out) {
  decoder.has_bytes = true;
  if (IsParameterByte(b)) return 0;
  if (!IsFinalByte(b)) return DropSequenceBefore(decoder, b, out);
  decoder = KeyDecoder{};
  return AppendExtendedKey(FindFinalScanCode(b), out);
}

// The byte after ESC [ [: A..E are F1..F5, any other printable byte ends it as no PC key.
int FinishLinuxFunction(KeyDecoder& decoder, unsigned char b, KeyCode* out) {
  if (b < 0x20 || b > 0x7E) return DropSequenceBefore(decoder, b, out);
  decoder = KeyDecoder{};
  if (b < 'A' || b > 'E') return AppendExtendedKey(kScanNone, out);
  return AppendExtendedKey(static_cast<unsigned char>(kScanF1 + (b - 'A')), out);
}

// A byte of a string: BEL ends it, ESC may begin its terminator; every other byte is dropped.
void ContinueString(KeyDecoder& decoder, unsigned char b) {
  decoder.has_bytes = true;
  if (b == kBell) {
    decoder = KeyDecoder{};
  } else if (b == kEscape) {
    decoder.state = KeyState::kStringEscape;
  }
}

// The byte after an ESC inside a string: a backslash completes the terminator ESC \. Any other
// byte ends the string too, and the ESC begins a new sequence with that byte.
int ContinueStringEscape(KeyDecoder& decoder, unsigned char b, KeyCode* out) {
  decoder = KeyDecoder{};
  if (b == '\\') return 0;
  decoder.state = KeyState::kEscape;
  return ContinueEscape(decoder, b, out);
}

// Decodes one byte in the decoder's state, appending at most 2 codes.
int DecodeKeyByte(KeyDecoder& decoder, unsigned char b, KeyCode* out) {
  switch (decoder.state) {
    case KeyState::kIdle:
      return DecodeFreshByte(decoder, b, out);
    case KeyState::kUtf8:
      return ContinueUtf8Character(decoder, b, out);
    case KeyState::kEscape:
      return ContinueEscape(decoder, b, out);
    case KeyState::kSs3:
      return ContinueSs3(decoder, b, out);
    case KeyState::kCsi:
      return ContinueCsi(decoder, b, out);
    case KeyState::kLinuxFunction:
      return FinishLinuxFunction(decoder, b, out);
    case KeyState::kMouse:
      if (--decoder.remaining > 0) return 0;
      decoder = KeyDecoder{};
      return AppendExtendedKey(kScanNone, out);
    case KeyState::kString:
      ContinueString(decoder, b);
      return 0;
    case KeyState::kStringEscape:
      return ContinueStringEscape(decoder, b, out);
  }
  return 0;
}

}  // namespace

int DecodeKeyBytes(KeyDecoder& decoder, const unsigned char* bytes, int count, KeyCode* out) {
  int appended = 0;
  for (int i = 0; i < count; ++i) appended += DecodeKeyByte(decoder, bytes[i], out + appended);
  return appended;
}

bool IsKeyDecoderWaiting(const KeyDecoder& decoder) {
  return decoder.state != KeyState::kIdle;
}

bool IsEscapeWaiting(const KeyDecoder& decoder) {
  return decoder.state != KeyState::kIdle && decoder.state != KeyState::kUtf8;
}

int ExpireKeyBytes(KeyDecoder& decoder, KeyCode* out) {
  const KeyDecoder waiting = decoder;
  decoder = KeyDecoder{};
  switch (waiting.state) {
    case KeyState::kEscape:
    case KeyState::kStringEscape:
      out[0] = kKeyEsc;
      return 1;
    case KeyState::kCsi:
    case KeyState::kSs3:
    case KeyState::kString:
      if (waiting.has_bytes) return 0;
      return AppendExtendedKey(FindAltScanCode(waiting.introducer), out);
    default:
      return 0;
  }
}
