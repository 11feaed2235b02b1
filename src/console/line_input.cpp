// The console's keys and line input: the bytes read from the terminal one at a time and decoded
// into the key queue (console/keys.h), the key reads, and the line input with its editing keys,
// its echo and its rules of what it takes. What is read, and what the echo sends, is in the list
// at the top of console.cpp.

#include "console/line_input.h"

#include <cerrno>
#include <cstddef>
#include <string_view>

#include "base/breaks.h"
#include "base/failure.h"
#include "base/message_line.h"
#include "base/run.h"
#include "base/system.h"
#include "base/text.h"
#include "base/unicode.h"
#include "base/widths.h"
#include "console/console.h"
#include "console/keys.h"
#include "console/output.h"
#include "console/terminal.h"

namespace {

// Keyboard: the decoder and the key codes decoded but not yet taken.
KeyDecoder decoder;
KeyCode key_queue[kKeyQueueCapacity];
std::size_t key_head = 0;
std::size_t key_count = 0;

// The line buffer shared by every line read of the run, in UTF-8: what is typed, and after it
// what the buffer held before (the characters erased from this line, then the line before), from
// which Ctrl-D and Ctrl-F copy.
char line_buffer[kLineBufferCapacity];
std::size_t line_buffer_length = 0;

// What a line input takes: the most characters and bytes that it holds, and whether it is a
// message line, held to the rule of base/message_line.h in its repertoire, whose refusals ring the
// bell and which takes what is pasted. Every line takes only the characters that the message
// line's rule lets a line hold.
struct LineRule {
  std::size_t characters;
  std::size_t bytes;
  bool message;
  LineRepertoire repertoire;
};
// An answer line: kLineInputCapacity characters of any width, silently; the bytes of the buffer.
// Only a typed key answers: a paste is dropped.
constexpr LineRule kAnswerRule = {kLineInputCapacity, kLineBufferCapacity, false,
                                  LineRepertoire::kUnicode};

// A paste under way, between the terminal's marks (kScanPasteStart, kScanPasteEnd), which may run
// on over several line inputs; and whether an answer has dropped some of it, with its one bell.
struct Paste {
  bool under_way = false;
  bool dropped = false;
};
Paste paste;

// The line input under way: its rule (nullptr when none is); the band that a message line is
// typed on (nullptr for an answer line); the bytes typed so far (the start of line_buffer) with
// the columns and characters that they take; the most columns that the line has taken on its
// band, which a redraw shows blank; whether the band is to be drawn again once the key is done
// with; and, while the code points typed next would continue a character that was refused, the
// breaks' state after it.
struct LineInput {
  const LineRule* rule = nullptr;
  const InputBand* band = nullptr;
  std::size_t typed = 0;
  std::size_t columns = 0;
  std::size_t characters = 0;
  std::size_t written = 0;
  bool redraw_due = false;
  bool refusing = false;
  CharacterBreaks refused;
};
LineInput line_input;

// Queues the codes that one byte or one pause gave, or none of them when they do not all fit, so
// that an extended key is never cut from its scan code.
void QueueKeys(const KeyCode* codes, int count) {
  if (count < 0 || static_cast<std::size_t>(count) > kKeyQueueCapacity - key_count) return;
  for (int i = 0; i < count; ++i) {
    key_queue[(key_head + key_count) % kKeyQueueCapacity] = codes[i];
    ++key_count;
  }
}

// Leaves the failure of a key read (errno) pending.
void FailTerminalRead() {
  SetIoError(FailureCodeFor(errno, IoDirection::kRead), kTerminalSubject, errno);
}

// Reads one byte from the terminal and decodes it into the key queue; a read that a signal
// interrupted, or that a handler made return at once, takes nothing. Bytes 3 and 28 are the break
// keys, and the end of input or EIO means that the terminal hung up: either ends the run. False
// when the read failed (the failure is pending).
bool TakeTerminalByte() {
  unsigned char bytes[kKeyBytesPerRead];
  const ssize_t n = SysRead(terminal.fd, bytes, sizeof bytes);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n == 0 || (n < 0 && errno == EIO)) EndRun(kBreakStatus);
  if (n < 0) {
    FailTerminalRead();
    return false;
  }
  if (bytes[0] == kKeyCtrlC || bytes[0] == kKeyBreak) {
    break_key_noted = 1;
    ActOnSignals();
  }
  KeyCode codes[kKeyCodeCapacity];
  QueueKeys(codes, DecodeKeyBytes(decoder, bytes, static_cast<int>(n), codes));
  return true;
}

// The typed line so far, and what the buffer holds after it.
std::string_view TypedText() {
  return {line_buffer, line_input.typed};
}
std::string_view BufferRest() {
  return {line_buffer + line_input.typed, line_buffer_length - line_input.typed};
}

// Shows what the line input holds at the cursor: after a redraw of its screen.
void EchoTypedLine() {
  EmitText(TypedText(), TextSource::kOutside);
}

// Acts on a resize of the terminal: its new size is read; the full screen shown is drawn again
// with what the line input under way holds, or the notice stands while the terminal is too small
// for it.
void ActOnResize() {
  resize_requested = 0;
  ReadScreenSize(terminal.fd);
  if (line_input.rule == nullptr || !DrawShownScreenAgain()) return;
  EchoTypedLine();
  // The band is drawn whole again: only what the line holds is written on it now.
  line_input.written = line_input.columns;
  FlushOutput();
}

// Waits for the next key code: a blocking read of one byte, with a poll only while an escape
// sequence waits for its next byte. A signal ends the read at once (no SA_RESTART); one that
// arrives between the look at the flags and the read has made the read return at once
// (WakeKeyRead), and one in the few instructions before the poll is acted on when the poll ends.
// The redraw after a resize acts on signals as it writes, which makes the reads block again: the
// flags are looked at again after it, so that a resize or a continue meanwhile is not left until
// the next key. False when reading the terminal failed (the failure is pending).
bool TakeKeyCode(KeyCode& code) {
  for (;;) {
    ActOnSignals();
    if (resize_requested != 0) {
      ActOnResize();
      continue;
    }
    if (key_count > 0) {
      code = key_queue[key_head];
      key_head = (key_head + 1) % kKeyQueueCapacity;
      --key_count;
      return true;
    }
    if (IsEscapeWaiting(decoder)) {
      pollfd ready = {terminal.fd, POLLIN, 0};
      const int waited = SysPoll(&ready, 1, kEscapeWaitMs);
      if (waited < 0 && errno != EINTR && errno != EAGAIN) {
        FailTerminalRead();
        return false;
      }
      if (waited < 0) continue;
      if (waited == 0) {
        KeyCode codes[kKeyCodeCapacity];
        QueueKeys(codes, ExpireKeyBytes(decoder, codes));
        continue;
      }
    }
    if (!TakeTerminalByte()) return false;
  }
}

// The line input's meaning of an extended key: Left is Backspace, Right is Ctrl-D and End is
// Ctrl-F, as in the DOS line editor; 0 for the keys that do nothing there.
KeyCode FindLineKey(KeyCode scan_code) {
  switch (scan_code) {
    case kScanLeft:
      return kKeyBackspace;
    case kScanRight:
      return kKeyCtrlD;
    case kScanEnd:
      return kKeyCtrlF;
    default:
      return kKeyExtended;
  }
}

// Takes the next key of a line input, an extended key as its meaning there; extended keys with
// none are passed over, and the marks of a paste start and end it.
bool TakeLineKey(KeyCode& code) {
  for (;;) {
    if (!TakeKeyCode(code)) return false;
    if (code != kKeyExtended) return true;
    if (!TakeKeyCode(code)) return false;
    if (code == kScanPasteStart || code == kScanPasteEnd) {
      paste = {code == kScanPasteStart, false};
      continue;
    }
    code = FindLineKey(code);
    if (code != kKeyExtended) return true;
  }
}

// Whether the line input acts on a key of the paste under way. A line of the form takes the
// paste's characters and its line ends, which end the line as Enter does, and drops its other
// keys: a pasted control code is text, never an editing key. An answer takes nothing of a paste:
// it drops the whole of it, with one bell.
bool TakesPastedKey(const LineRule& rule, KeyCode key) {
  if (rule.message) return key == kKeyEnter || key >= kFirstCharacterKey;
  if (!paste.dropped) EmitBell();
  paste.dropped = true;
  return false;
}

// Rings the bell for a character that the line input did not take, when its rule says so.
void RefuseCharacter() {
  if (line_input.rule->message) EmitBell();
}

// Whether the line input's rule lets its line grow by `columns` columns and `length` bytes, with
// a character more unless what is added joins the line's last character.
bool Fits(std::size_t columns, std::size_t length, bool joins) {
  const LineRule& rule = *line_input.rule;
  const std::size_t bytes = line_input.typed + length;
  if (rule.message && CheckLineSize(line_input.columns + columns, bytes) != LineFault::kNone) {
    return false;
  }
  return line_input.characters + (joins ? 0 : 1) <= rule.characters && bytes <= rule.bytes;
}

// The whole buffer: the typed line, then what it held after it.
std::string_view BufferText() {
  return {line_buffer, line_buffer_length};
}

// The bytes of the buffer's character at the end of the typed line, as the buffer reads there
// (its rest, when the typed line ends inside one).
std::size_t NextBufferCharacterLength() {
  return FindCharacterEnd(BufferText(), line_input.typed) - line_input.typed;
}

// Puts code point cp, `length` bytes in UTF-8, in place of the `replaced` bytes at the end of the
// typed line; what followed them in the buffer moves along, and what would pass the buffer's end
// is cut off between two characters.
void ReplaceAtCursor(std::size_t replaced, char32_t cp, std::size_t length) {
  const std::size_t at = line_input.typed;
  std::string_view rest = BufferRest();
  rest.remove_prefix(replaced);
  const std::size_t room = sizeof line_buffer - at - length;
  const std::size_t kept = rest.size() <= room ? rest.size() : CutText(rest, room, room);
  char moved[kLineBufferCapacity];
  CopyBytes(moved, rest.data(), kept);
  EncodeUtf8Character(cp, line_buffer + at);
  CopyBytes(line_buffer + at + length, moved, kept);
  line_buffer_length = at + length + kept;
}

// Adds `length` bytes of `columns` columns, already in the buffer after the typed line, to the
// typed line: a character more unless they join its last one.
void TakeTyped(std::size_t length, std::size_t columns, bool joins) {
  line_input.typed += length;
  line_input.columns += columns;
  if (line_input.columns > line_input.written) line_input.written = line_input.columns;
  if (!joins) ++line_input.characters;
}

// The last typed character leaves the line; it stays in the buffer, where Ctrl-D finds it again.
// On a band the band is drawn again once the key is done with; an answer line's erase is echoed
// at once, cell by cell.
void DropLastCharacter() {
  std::string_view last = TypedText();
  const std::size_t start = FindLastCharacter(last);
  last.remove_prefix(start);
  const std::size_t width = TextColumns(last);
  line_input.typed = start;
  line_input.columns -= width;
  --line_input.characters;
  if (line_input.band != nullptr) {
    line_input.redraw_due = true;
  } else if (width != 0) {
    // A character of no columns (a direction mark that began the line) leaves no cell to erase.
    EmitErase(static_cast<int>(width));
  }
}

// A typed code point that the line does not take: with the bell (once) and, when it would have
// joined the line's last character, that whole character out of the line, as one that would not
// fit. What is typed next is refused with it while it would continue that character.
void RefuseCodePoint(char32_t cp, bool drops_last) {
  line_input.refused = ReadBreaks(TypedText());
  line_input.refusing = true;
  BeginsCharacter(line_input.refused, cp);
  if (drops_last) DropLastCharacter();
  RefuseCharacter();
}

// A typed character, code point cp: taken at the end of the line, in place of the character that
// stood there in the buffer (one that joins the character before it takes no place), and echoed;
// or refused. On a band, a code point that joins the last character draws the band again, so that
// the terminal gets that character whole in one write: a terminal that joins an emoji sequence
// into one cell (tmux) loses the joiners of one that comes a code point at a time.
void TypeCharacter(char32_t cp) {
  if (line_input.refusing && !BeginsCharacter(line_input.refused, cp)) return;
  line_input.refusing = false;
  char bytes[kUtf8CharacterCapacity];
  const std::size_t length = EncodeUtf8Character(cp, bytes);
  const NextCodePoint next = CheckNextCodePoint(TypedText(), cp, line_input.rule->repertoire);
  const auto columns = static_cast<std::size_t>(next.columns);
  if (length == 0 || next.fault != LineFault::kNone) {
    RefuseCodePoint(cp, false);
    return;
  }
  if (!Fits(columns, length, next.joins)) {
    RefuseCodePoint(cp, next.joins);
    return;
  }
  ReplaceAtCursor(next.joins ? 0 : NextBufferCharacterLength(), cp, length);
  const std::string_view typed(line_buffer + line_input.typed, length);
  TakeTyped(length, columns, next.joins);
  if (next.joins && line_input.band != nullptr) {
    line_input.redraw_due = true;
  } else {
    EmitText(typed, TextSource::kOutside);
  }
}

// Whether the rule lets the line take what the buffer holds next, after the typed line: each code
// point in turn, as if typed, then its size.
bool TakesCopiedCharacter(std::string_view next, std::size_t& columns, bool& joins) {
  columns = 0;
  joins = true;
  for (std::size_t at = 0; at < next.size();) {
    const Utf8Character c = DecodeUtf8Character({next.data() + at, next.size() - at});
    const NextCodePoint verdict = CheckNextCodePoint({line_buffer, line_input.typed + at},
                                                     c.code_point, line_input.rule->repertoire);
    if (c.length == 0 || verdict.fault != LineFault::kNone) return false;
    if (at == 0) joins = verdict.joins;
    columns += static_cast<std::size_t>(verdict.columns);
    at += c.length;
  }
  return Fits(columns, next.size(), joins);
}

// Ctrl-D (count 1) and Ctrl-F (every one): the characters that the buffer holds after the typed
// line are taken again, one whole character at a time, while the rule lets them in; one that it
// does not ends the copy with a refusal. An answer line echoes each; a band is drawn again.
void CopyCharacters(std::size_t count) {
  line_input.refusing = false;
  for (; count > 0 && line_input.typed < line_buffer_length; --count) {
    const std::string_view next = BufferRest().substr(0, NextBufferCharacterLength());
    std::size_t columns = 0;
    bool joins = false;
    if (!TakesCopiedCharacter(next, columns, joins)) {
      RefuseCharacter();
      return;
    }
    TakeTyped(next.size(), columns, joins);
    if (line_input.band != nullptr) {
      line_input.redraw_due = true;
    } else {
      EmitText(next, TextSource::kOutside);
    }
  }
}

// Backspace: the last typed character leaves the line.
void EraseCharacter() {
  line_input.refusing = false;
  if (line_input.typed > 0) DropLastCharacter();
}

// Esc, Ctrl-A and Ctrl-U: every typed character leaves the line.
void EraseLine() {
  while (line_input.typed > 0) EraseCharacter();
}

bool EndsInBlank() {
  return line_input.typed > 0 && line_buffer[line_input.typed - 1] == ' ';
}

// Ctrl-W, as readline's unix-word-rubout: the blanks before the cursor, then the word before them.
void EraseWord() {
  while (EndsInBlank()) EraseCharacter();
  while (line_input.typed > 0 && !EndsInBlank()) EraseCharacter();
}

// The band drawn again from what the line holds, when a key removed or replaced some of it, in
// the output that the key's write sends.
void RedrawEditedBand() {
  if (!line_input.redraw_due) return;
  line_input.redraw_due = false;
  EmitBandRedraw(*line_input.band, TypedText(), line_input.written);
}

// Reads a typed line with echo and the editing keys under the rule, on band (nullptr for an
// answer line), into the start of line_buffer (line_input.typed bytes). False when reading the
// terminal failed (the failure is pending).
bool TakeTypedLine(const LineRule& rule, const InputBand* band) {
  line_input = LineInput{};
  line_input.rule = &rule;
  line_input.band = band;
  for (;;) {
    KeyCode key;
    if (!TakeLineKey(key)) {
      line_input.rule = nullptr;
      return false;
    }
    if (paste.under_way && !TakesPastedKey(rule, key)) {
      FlushOutput();
      continue;
    }
    switch (key) {
      case kKeyEnter:
        EmitLineEnd();
        FlushOutput();
        line_buffer_length = line_input.typed;
        line_input.rule = nullptr;
        return true;
      case kKeyBackspace:
      case kKeyCtrlS:
        EraseCharacter();
        break;
      case kKeyEsc:
      case kKeyCtrlA:
      case kKeyCtrlU:
        EraseLine();
        break;
      case kKeyCtrlW:
        EraseWord();
        break;
      case kKeyCtrlD:
        CopyCharacters(1);
        break;
      case kKeyCtrlF:
        CopyCharacters(kLineBufferCapacity);
        break;
      default:
        if (key >= kFirstCharacterKey) TypeCharacter(key);
        break;
    }
    RedrawEditedBand();
    FlushOutput();
  }
}

}  // namespace

void DropTypedKeys() {
  SysTcflush(terminal.fd, TCIFLUSH);
  key_count = 0;
  decoder = KeyDecoder{};
  paste = {};
}

bool IsInputWaiting() {
  if (terminal.fd < 0) return false;
  if (key_count > 0 || IsKeyDecoderWaiting(decoder)) return true;
  int waiting = 0;
  return SysIoctl(terminal.fd, FIONREAD, &waiting) == 0 && waiting > 0;
}

void ReadLine(LineRepertoire repertoire, const InputBand& band, Text& line) {
  line.length = 0;
  if (!BeginConsoleStatement()) return;
  const LineRule rule = {kLineBufferCapacity, kTextCapacity, true, repertoire};
  if (TakeTypedLine(rule, &band)) AssignText(line, {line_buffer, line_buffer_length});
}

char32_t ReadAnswer() {
  if (!BeginConsoleStatement() || !TakeTypedLine(kAnswerRule, nullptr) || line_buffer_length == 0) {
    return kKeyEnter;
  }
  return DecodeUtf8Character({line_buffer, line_buffer_length}).code_point;
}

char32_t ReadKey() {
  if (!BeginConsoleStatement()) return 0;
  KeyCode code = 0;
  TakeKeyCode(code);
  return code;
}
