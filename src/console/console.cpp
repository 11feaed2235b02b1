// The console: the DOS colour text screen and keyboard, emulated on the controlling terminal.
//
// Sent to the terminal (ECMA-48), nothing else:
//   ESC [ ? 7 l                 at open, and when a stopped run goes on: the terminal's own
//                               auto-wrap off (the console wraps), sent with the next output
//   CR ESC [ K                  at open, when typed-ahead input is waiting and the terminal was
//                               echoing: the row that it echoed the input on is cleared, and the
//                               console's column 1 is true; sent with the next output
//   ESC [ 0 ; F ; B ; 5 m       the current attribute, sent before text when it has changed:
//                               F 30-37 or 90-97 (omitted for the default colour), B 40-47
//                               (omitted for the default), 5 when blinking; never when the
//                               environment variable NO_COLOR is set and not empty
//   ESC [ H  ESC [ 2 J          ClearScreen, in the current attribute
//   ESC [ row ; column H        MoveCursor
//   CR, LF, BS, BEL             as the text asks; CR LF right after a character lands in the last
//                               column, so the cursor goes at once to column 1 of the next row
//   UTF-8                       every other byte of text, as its code page 437 glyph
//   ESC [ 0 m  CR LF  ESC [ ? 7 h
//                               at close, and before a signal ends the process: default colours,
//                               CR LF only when the cursor is not at column 1 (what follows begins
//                               a row of its own), auto-wrap back on
//   ESC [ 0 m  ESC [ ? 7 h      when a stop from outside suspends the run
// No query is ever sent, so nothing waits for an answer.
//
// Accepted from the terminal, one byte a read, so that nothing typed after the last key the run
// takes leaves the terminal: bytes decoded into PC key codes (console/keys.h): ASCII, UTF-8
// characters (code page 437's, and the extended key 0, 0 for any other), Enter (CR), Backspace
// (DEL or BS), Ctrl-letters, Esc, the cursor, editing and function keys as extended keys. Byte 28
// (Ctrl-\) is the break key wherever the terminal is read; the terminal itself sends no signal.

#include "console/console.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "base/decimal.h"
#include "base/system.h"
#include "base/widths.h"
#include "base/write_whole.h"
#include "console/glyphs.h"
#include "console/keys.h"
#include "main/run.h"

namespace {

constexpr int kNoColor = -1;
constexpr char kTerminalSubject[] = "terminal";

// The terminal and its settings.
int tty = -1;
termios found_settings;
int columns = kFallbackScreenColumns;
int rows = kFallbackScreenRows;

// The cursor's column is always known: a run starts at column 1.
int cursor_column = 1;

// With NO_COLOR set and not empty, no attribute is ever sent.
bool colorless = false;

// The current attribute, and what the terminal was last told.
int text_color = kNoColor;
int background = kNoColor;
bool blinking = false;
bool pen_sent = false;
int sent_text_color = kNoColor;
int sent_background = kNoColor;
bool sent_blinking = false;

// Keyboard: the decoder and the key codes decoded but not yet taken.
KeyDecoder decoder;
unsigned char key_queue[kKeyQueueCapacity];
std::size_t key_head = 0;
std::size_t key_count = 0;

// The earliest time (NowMs) at which a wait or a break check may take a byte from the terminal
// again, so that short work never takes typed-ahead keys; kNotYet until the first wait or check.
constexpr long long kNotYet = -1;
long long next_look_ms = kNotYet;

// The line buffer shared by every line read of the run.
char line_buffer[kLineInputCapacity];
std::size_t line_buffer_length = 0;

// Output of one console call, sent in one write.
constexpr std::size_t kOutputCapacity = 4096;
char output[kOutputCapacity];
std::size_t output_length = 0;
// Text is taken in chunks of at most this many characters, each of which fits into the output
// with its attribute: a character gives at most a glyph and a line end, and the copy of a glyph
// writes a whole entry of the glyph table.
constexpr std::size_t kTextChunk = 512;
constexpr std::size_t kCharacterBytes = kGlyphCapacity + kLineEndWidth;
constexpr std::size_t kPenCapacity = sizeof "\x1b[0;97;47;5m" - 1;
static_assert(kTextChunk * kCharacterBytes + kPenCapacity + sizeof(Cp437Glyph) <= sizeof output);
// The control codes that act on the screen rather than show their glyphs: BEL, BS, LF and CR.
constexpr std::uint32_t kActingControls = 1U << '\a' | 1U << '\b' | 1U << '\n' | 1U << '\r';

volatile std::sig_atomic_t break_requested = 0;
volatile std::sig_atomic_t suspend_requested = 0;
volatile std::sig_atomic_t continued = 0;

// The signals whose default action ends the process, except those that the run's own handlers
// take (main/signals.h): the terminal is given back, then the signal ends the process as it would
// have without the console.
constexpr int kFatalSignals[] = {
    SIGSEGV, SIGBUS,  SIGFPE,    SIGILL,    SIGABRT, SIGTRAP, SIGSYS,
    SIGXCPU, SIGUSR1, SIGUSR2,   SIGVTALRM, SIGPROF, SIGALRM,
#ifdef __linux__
    SIGIO,   SIGPWR,  SIGSTKFLT,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
};
constexpr int kFlagSignals[] = {SIGQUIT, SIGTSTP, SIGCONT};

constexpr std::string_view kRestoreSequence = "\x1b[0m\x1b[?7h";
constexpr std::string_view kLeaveSequence = "\x1b[0m\r\n\x1b[?7h";
constexpr std::string_view kWrapOff = "\x1b[?7l";
constexpr std::string_view kEraseEcho = "\r\x1b[K";

// The ANSI number of each base colour, in PC order.
constexpr int kAnsiColor[kBaseColorCount] = {0, 4, 2, 6, 1, 5, 3, 7};
// The SGR parameter of a colour is its ANSI number added to one of these: a base text colour, its
// bright form, a background.
constexpr int kSgrText = 30;
constexpr int kSgrBrightText = 90;
constexpr int kSgrBackground = 40;

// Sends the output gathered so far to the terminal and empties it. A failure is left pending;
// when a break signal of the system has arrived (the terminal hung up, for one), it ends the run
// with 255 instead.
void SendOutput() {
  const int err = WriteWhole(tty, {output, output_length});
  output_length = 0;
  if (err == 0) return;
  ActOnStopRequest();
  SetIoError(FailureCodeFor(err, IoDirection::kWrite), kTerminalSubject, err);
}

void Emit(std::string_view bytes) {
  for (char c : bytes) {
    if (output_length == sizeof output) SendOutput();
    output[output_length++] = c;
  }
}

// Gives the terminal back: default colours and auto-wrap on, then the settings found at open.
// Leaving, the cursor first goes to column 1 of a new row unless it stands at column 1. The
// output is written first, while the console's mode still sends it unchanged. Safe in a signal
// handler.
void RestoreTerminal(bool leaving) {
  if (tty < 0) return;
  const std::string_view sequence =
      leaving && cursor_column != 1 ? kLeaveSequence : kRestoreSequence;
  SysWrite(tty, sequence.data(), sequence.size());
  SysTcsetattr(tty, &found_settings);
}

// The one way by which every end of the run gives the terminal back: the exit sequence and every
// signal that ends the process come here.
void LeaveTerminal() {
  RestoreTerminal(true);
}

// Puts the console's own terminal mode in force: no line editing, echo or signal characters, so
// that every byte typed reaches the console, Ctrl-C, Ctrl-Z and Ctrl-\ included.
void ApplyConsoleMode() {
  termios mode = found_settings;
  mode.c_iflag &= ~static_cast<tcflag_t>(INLCR | IGNCR | ICRNL | ISTRIP | IXON);
  mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHOK | ECHONL | IEXTEN | ISIG);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  SysTcsetattr(tty, &mode);
  // The terminal's own wrap goes off with the next output, which it alone concerns.
  Emit(kWrapOff);
  pen_sent = false;
}

void NoteFlagSignal(int signal) {
  if (signal == SIGQUIT) break_requested = 1;
  if (signal == SIGTSTP) suspend_requested = 1;
  if (signal == SIGCONT) continued = 1;
}

// The handler was reset to the default on entry (SA_RESETHAND), so the signal raised again ends
// the process as it would have without the console.
void LeaveAndReraise(int signal) {
  LeaveTerminal();
  SysKill(SysGetpid(), signal);
}

void InstallConsoleHandlers() {
  // Zero-initialised: an empty mask, no flags (no SA_RESTART, so a wait for a key wakes at once).
  struct sigaction action = {};
  action.sa_handler = NoteFlagSignal;
  for (int signal : kFlagSignals) sigaction(signal, &action, nullptr);
  action.sa_handler = LeaveAndReraise;
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (int signal : kFatalSignals) sigaction(signal, &action, nullptr);
}

void EmitNumber(int value) {
  char digits[kDecimalCapacity];
  Emit({digits, FormatDecimal(digits, static_cast<unsigned>(value))});
}

// Sends the current attribute when the terminal does not have it yet; with NO_COLOR, never.
void EmitPen() {
  if (colorless) return;
  if (pen_sent && sent_text_color == text_color && sent_background == background &&
      sent_blinking == blinking) {
    return;
  }
  Emit("\x1b[0");
  if (text_color != kNoColor) {
    Emit(";");
    const int base = text_color < kBaseColorCount ? kSgrText : kSgrBrightText;
    EmitNumber(base + kAnsiColor[text_color % kBaseColorCount]);
  }
  if (background != kNoColor) {
    Emit(";");
    EmitNumber(kSgrBackground + kAnsiColor[background]);
  }
  if (blinking) Emit(";5");
  Emit("m");
  pen_sent = true;
  sent_text_color = text_color;
  sent_background = background;
  sent_blinking = blinking;
}

void EmitLineEnd() {
  Emit("\r\n");
  cursor_column = 1;
}

// A control code that acts, at out: CR to column 1, LF a row down, BS a column left but not past
// column 1, BEL a beep. Returns where the output goes on.
char* EmitControl(char* out, unsigned char c) {
  if (c == '\b') {
    if (cursor_column == 1) return out;
    --cursor_column;
  } else if (c == '\r') {
    cursor_column = 1;
  }
  *out++ = static_cast<char>(c);
  return out;
}

// Text at the cursor, by the console's cursor rule: each character shows as its glyph and moves
// the cursor right, and after the last column the cursor goes at once to column 1 of the next
// row. The attribute is sent before the first glyph when the terminal does not have it.
void EmitText(std::string_view text) {
  while (!text.empty()) {
    const std::string_view chunk = text.substr(0, kTextChunk);
    text.remove_prefix(chunk.size());
    if (sizeof output - output_length <
        chunk.size() * kCharacterBytes + kPenCapacity + sizeof(Cp437Glyph)) {
      SendOutput();
    }
    bool pen_ready = false;
    char* out = output + output_length;
    for (const char byte : chunk) {
      const auto c = static_cast<unsigned char>(byte);
      if (c < kFirstCharacterKey && ((kActingControls >> c) & 1U) != 0) {
        out = EmitControl(out, c);
        continue;
      }
      if (!pen_ready) {
        output_length = static_cast<std::size_t>(out - output);
        EmitPen();
        out = output + output_length;
        pen_ready = true;
      }
      const Cp437Glyph& glyph = kCp437Glyphs[c];
      std::memcpy(out, &glyph, sizeof glyph);
      out += glyph.length;
      if (++cursor_column > columns) {
        out[0] = '\r';
        out[1] = '\n';
        out += kLineEndWidth;
        cursor_column = 1;
      }
    }
    output_length = static_cast<std::size_t>(out - output);
  }
}

void EmitCharacter(unsigned char c) {
  const char byte = static_cast<char>(c);
  EmitText(std::string_view(&byte, 1));
}

void DropTypedKeys() {
  SysTcflush(tty, TCIFLUSH);
  key_count = 0;
  decoder = KeyDecoder{};
}

// The break key's answer: typed keys dropped, "^C" and a line end shown. The caller ends the run
// with 255, whether or not the echo reached the terminal: a failed echo is passed over, so that
// closing at the end of the run, which echoes a break still waiting, never starts another end.
void EchoBreak() {
  break_requested = 0;
  DropTypedKeys();
  output_length = 0;
  EmitText("^C");
  EmitLineEnd();
  WriteWhole(tty, {output, output_length});
  output_length = 0;
}

void Suspend() {
  suspend_requested = 0;
  RestoreTerminal(false);
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  struct sigaction ours;
  sigaction(SIGTSTP, &action, &ours);
  SysKill(SysGetpid(), SIGTSTP);
  sigaction(SIGTSTP, &ours, nullptr);
  continued = 1;
}

// Acts on what the signal handlers noted: the break key, a break signal of the system, a stop
// from outside and the continue after it.
void ActOnSignals() {
  if (break_requested != 0) {
    EchoBreak();
    EndRun(kBreakStatus);
  }
  ActOnStopRequest();
  if (suspend_requested != 0) Suspend();
  if (continued != 0) {
    continued = 0;
    if (SysTcgetpgrp(tty) == SysGetpgrp()) ApplyConsoleMode();
  }
}

// Sends what this call produced, in one write, then acts on signals that arrived.
void FlushOutput() {
  SendOutput();
  ActOnSignals();
}

// Whether a console statement may go ahead: not while a failure is pending, and never without a
// terminal, which fails with code 6 (invalid handle).
bool IsConsoleUsable() {
  if (IsIoErrorPending()) return false;
  if (tty < 0) {
    SetIoError(kInvalidHandle, "no terminal (commands need one)", 0);
    return false;
  }
  return true;
}

// Queues the codes that one byte or one pause gave, or none of them when they do not all fit, so
// that an extended key is never cut from its scan code.
void QueueKeys(const unsigned char* codes, int count) {
  if (count < 0 || static_cast<std::size_t>(count) > sizeof key_queue - key_count) return;
  for (int i = 0; i < count; ++i) {
    key_queue[(key_head + key_count) % sizeof key_queue] = codes[i];
    ++key_count;
  }
}

void FailTerminalRead() {
  SetIoError(FailureCodeFor(errno, IoDirection::kRead), kTerminalSubject, errno);
}

// Reads one byte from the terminal and decodes it into the key queue; a read that a signal
// interrupted takes nothing. Byte 28 is the break key, and the end of input or EIO means that the
// terminal hung up: either ends the run. False when the read failed (the failure is pending).
bool TakeTerminalByte() {
  unsigned char bytes[kKeyBytesPerRead];
  const ssize_t n = SysRead(tty, bytes, sizeof bytes);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n == 0 || (n < 0 && errno == EIO)) EndRun(kBreakStatus);
  if (n < 0) {
    FailTerminalRead();
    return false;
  }
  if (bytes[0] == kKeyBreak) {
    break_requested = 1;
    ActOnSignals();
  }
  unsigned char codes[kKeyCodeCapacity];
  QueueKeys(codes, DecodeKeyBytes(decoder, bytes, static_cast<int>(n), codes));
  return true;
}

// Waits for the next key code: a blocking read of one byte, with a poll only while a sequence
// waits for its next byte. A signal ends the read at once (no SA_RESTART); one that arrives in
// the few instructions between the look at the flags and the read is acted on at the next byte
// or signal. False when reading the terminal failed (the failure is pending).
bool TakeKeyCode(unsigned char& code) {
  for (;;) {
    ActOnSignals();
    if (key_count > 0) {
      code = key_queue[key_head];
      key_head = (key_head + 1) % sizeof key_queue;
      --key_count;
      return true;
    }
    if (IsKeyDecoderWaiting(decoder)) {
      pollfd ready = {tty, POLLIN, 0};
      const int waited = SysPoll(&ready, 1, kEscapeWaitMs);
      if (waited < 0 && errno != EINTR && errno != EAGAIN) {
        FailTerminalRead();
        return false;
      }
      if (waited < 0) continue;
      if (waited == 0) {
        unsigned char codes[kKeyCodeCapacity];
        QueueKeys(codes, ExpireKeyBytes(decoder, codes));
        continue;
      }
    }
    if (!TakeTerminalByte()) return false;
  }
}

// Whether a wait or a break check may take a byte from the terminal: not without one, nor while a
// failure is pending (reads then do nothing).
bool IsTerminalWatched() {
  return tty >= 0 && !IsIoErrorPending();
}

// Takes the next key, passing over extended keys (0 and their scan code).
bool TakeLineKey(unsigned char& code) {
  for (;;) {
    if (!TakeKeyCode(code)) return false;
    if (code != kKeyExtended) return true;
    if (!TakeKeyCode(code)) return false;
  }
}

long long NowMs() {
  constexpr long long kMsPerSecond = 1000;
  constexpr long long kNsPerMs = 1000000;
  timespec now = {};
  SysClockGettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * kMsPerSecond + now.tv_nsec / kNsPerMs;
}

// Starts the look-ahead rule at the first wait or break check: the terminal is not looked at
// before kBreakWatchMs have passed.
void StartLooking() {
  if (next_look_ms == kNotYet) next_look_ms = NowMs() + kBreakWatchMs;
}

void EraseLastEcho() {
  EmitPen();
  if (cursor_column > 1) {
    Emit("\b \b");
    --cursor_column;
  } else {
    Emit(" \b");
  }
}

}  // namespace

bool OpenConsole() {
  int fd = SysOpen("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  if (SysTcgetpgrp(fd) != SysGetpgrp() || SysTcgetattr(fd, &found_settings) != 0) {
    SysClose(fd);
    return false;
  }
  winsize size = {};
  if (SysIoctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    columns = size.ws_col;
    rows = size.ws_row;
  }
  tty = fd;
  const char* no_color = FindEnvironmentValue("NO_COLOR");
  colorless = no_color != nullptr && no_color[0] != '\0';
  InstallConsoleHandlers();
  ApplyConsoleMode();
  // Keys typed ahead were echoed where the cursor stood: that row is cleared, with the first
  // output.
  if ((found_settings.c_lflag & ECHO) != 0 && IsInputWaiting()) Emit(kEraseEcho);
  return true;
}

bool IsConsoleOpen() {
  return tty >= 0;
}

bool CloseConsole() {
  if (tty < 0) return false;
  bool broke = break_requested != 0;
  if (broke) EchoBreak();
  LeaveTerminal();
  SysClose(tty);
  tty = -1;
  return broke;
}

bool IsInputWaiting() {
  if (tty < 0) return false;
  if (key_count > 0 || IsKeyDecoderWaiting(decoder)) return true;
  int waiting = 0;
  return SysIoctl(tty, FIONREAD, &waiting) == 0 && waiting > 0;
}

bool AwaitReady(int fd, short events, int timeout_ms) {
  StartLooking();
  const bool limited = timeout_ms != kWaitWithoutLimit;
  const long long deadline = NowMs() + (limited ? timeout_ms : 0);
  for (;;) {
    ActOnSignals();
    const long long now = NowMs();
    const bool watched = IsTerminalWatched();
    const bool looking = watched && now >= next_look_ms;
    long long slice = watched && !looking ? next_look_ms - now : kBreakWatchMs;
    if (limited) slice = std::clamp(deadline - now, 0LL, slice);
    pollfd ready[] = {{fd, events, 0}, {looking ? tty : -1, POLLIN, 0}};
    if (SysPoll(ready, std::size(ready), static_cast<int>(slice)) > 0) {
      if (ready[1].revents != 0) {
        next_look_ms = NowMs() + kBreakWatchMs;
        TakeTerminalByte();
      }
      if (ready[0].revents != 0) {
        ActOnSignals();
        return true;
      }
    }
    if (limited && NowMs() >= deadline) return false;
  }
}

void WaitForBreak(int timeout_ms) {
  // poll passes over a negative descriptor: nothing becomes ready, and the time runs out.
  AwaitReady(-1, 0, timeout_ms);
}

void CheckForBreak() {
  ActOnSignals();
  if (!IsTerminalWatched()) return;
  StartLooking();
  const long long now = NowMs();
  if (now < next_look_ms) return;
  next_look_ms = now + kBreakWatchMs;
  pollfd ready = {tty, POLLIN, 0};
  if (SysPoll(&ready, 1, 0) > 0) TakeTerminalByte();
}

void ClearScreen() {
  if (!IsConsoleUsable()) return;
  EmitPen();
  Emit("\x1b[H\x1b[2J");
  cursor_column = 1;
  FlushOutput();
}

void SetTextColor(int c) {
  text_color = c % kBlinking;
  blinking = c >= kBlinking;
}

void SetBackground(int b) {
  background = b % kBaseColorCount;
}

void MoveCursor(int column, int row) {
  if (column < 1 || column > columns || row < 1 || row > rows) return;
  if (!IsConsoleUsable()) return;
  Emit("\x1b[");
  EmitNumber(row);
  Emit(";");
  EmitNumber(column);
  Emit("H");
  cursor_column = column;
  FlushOutput();
}

void WriteText(std::string_view text) {
  WriteText(text, {});
}

void WriteText(std::string_view first, std::string_view second) {
  if (!IsConsoleUsable()) return;
  EmitText(first);
  EmitText(second);
  FlushOutput();
}

void WriteLine(std::string_view text) {
  WriteLine(text, {});
}

void WriteLine(std::string_view first, std::string_view second) {
  if (!IsConsoleUsable()) return;
  EmitText(first);
  EmitText(second);
  EmitLineEnd();
  FlushOutput();
}

void ReadLine(std::size_t max, Text& line) {
  line.length = 0;
  if (!IsConsoleUsable()) return;
  std::size_t typed = 0;
  for (;;) {
    unsigned char key;
    if (!TakeLineKey(key)) return;
    std::size_t copies = 0;
    switch (key) {
      case kKeyEnter:
        EmitLineEnd();
        FlushOutput();
        line_buffer_length = typed;
        AssignText(line, std::string_view(line_buffer, typed), max);
        return;
      case kKeyBackspace:
      case kKeyCtrlS:
        if (typed > 0) {
          --typed;
          EraseLastEcho();
        }
        break;
      case kKeyEsc:
      case kKeyCtrlA:
        for (; typed > 0; --typed) EraseLastEcho();
        break;
      case kKeyCtrlD:  // one more character of what the buffer held
        copies = 1;
        break;
      case kKeyCtrlF:  // all the rest of it
        copies = kLineInputCapacity;
        break;
      default:
        if (key >= kFirstCharacterKey && typed < kLineInputCapacity) {
          line_buffer[typed++] = static_cast<char>(key);
          line_buffer_length = std::max(line_buffer_length, typed);
          EmitCharacter(key);
        }
        break;
    }
    for (; copies > 0 && typed < line_buffer_length && typed < kLineInputCapacity; --copies) {
      EmitCharacter(static_cast<unsigned char>(line_buffer[typed++]));
    }
    FlushOutput();
  }
}

unsigned char ReadAnswer() {
  Text answer;
  ReadLine(1, answer);
  return answer.length > 0 ? static_cast<unsigned char>(answer.chars[0]) : kKeyEnter;
}

unsigned char ReadKey() {
  if (!IsConsoleUsable()) return 0;
  unsigned char code = 0;
  TakeKeyCode(code);
  return code;
}
