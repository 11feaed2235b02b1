// The console: the DOS colour text screen and keyboard, emulated on the controlling terminal.
//
// Sent to the terminal (ECMA-48), nothing else; with TERM=dumb no escape sequence at all, only the
// text, CR, LF, BS and BEL:
//   ESC [ ? 7 l                 at open, and when a stopped run goes on: the terminal's own
//                               auto-wrap off (the console wraps), sent with the next output
//   CR ESC [ K                  at open, when typed-ahead input is waiting and the terminal was
//                               echoing: the row that it echoed the input on is cleared, and the
//                               console's column 1 is true; sent with the next output
//   ESC [ 0 ; F ; B ; 5 m       the current attribute, sent before text when it has changed:
//                               F 30-37 or 90-97 (omitted for the default colour), B 40-47
//                               (omitted for the default), 5 when blinking; never when the
//                               environment variable NO_COLOR is set and not empty
//   ESC [ 4 9 m                 before the console's line end (CR LF) while a background colour
//                               is in force, so that a row that scrolls in is blank in the
//                               terminal's own background; the attribute is sent again before
//                               the next text
//   ESC [ ? 1 0 4 9 h           EnterFullScreen: the alternate screen (the cursor saved)
//   ESC [ ? 1 0 4 9 l           LeaveFullScreen, and first at close and before a signal ends the
//                               process: the shell's screen and its cursor back
//   ESC [ H  ESC [ 2 J          ClearScreen, in the current attribute
//   ESC [ row ; column H        MoveCursor
//   CR, LF, BS, BEL             as the text asks; CR LF right after a character lands in the last
//                               column, so the cursor goes at once to column 1 of the next row
//   UTF-8                       every other byte of text, as its code page 437 glyph
//   ESC [ 0 m  CR LF  ESC [ ? 7 h
//                               at close, and before a signal ends the process: default colours
//                               (not with NO_COLOR), CR LF only when the cursor is not at column 1
//                               (what follows begins a row of its own), auto-wrap back on
//   ESC [ 0 m  ESC [ ? 7 h      when a stop suspends the run (ESC [ 0 m not with NO_COLOR)
// No query is ever sent, so nothing waits for an answer. Every write is made again when a signal
// interrupted it, and continued when it was short.
//
// Accepted from the terminal, one byte a read and only while a key is wanted, so that nothing
// typed after the last key the run takes leaves the terminal: bytes decoded into PC key codes
// (console/keys.h): ASCII, UTF-8 characters (code page 437's, and the extended key 0, 0 for any
// other), Enter (CR), Backspace (DEL or BS), Ctrl-letters, Esc, the cursor, editing and function
// keys as extended keys. The break keys are Ctrl-C (3) and Ctrl-\ (28): the console's mode makes
// them the terminal's interrupt and quit characters, which raise SIGINT and SIGQUIT without
// flushing anything (NOFLSH), so that the waits see them without reading the terminal; the bytes
// 3 and 28 read all the same (typed before the mode was in force) break too. Every other
// character that the terminal acts on is off: Ctrl-Z, Ctrl-S and Ctrl-Q are ordinary keys.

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

// The terminal and its settings. The keys are read through a descriptor of their own, which a
// signal handler may switch to return at once (WakeKeyRead) without touching the writes.
int tty = -1;
int keyboard = -1;
termios found_settings;
int columns = kFallbackScreenColumns;
int rows = kFallbackScreenRows;

// With TERM=dumb no escape sequence is ever sent: the form and the menu refuse to run.
bool dumb = false;

// The process group in whose foreground the run was started, when the console made a group of
// its own for the run; kNoGroup when the run leads the group it was started in.
constexpr pid_t kNoGroup = -1;
pid_t caller_group = kNoGroup;

// The cursor's column is always known: a run starts at column 1.
int cursor_column = 1;

// Whether the alternate screen is shown, and the cursor's column on the shell's screen, which the
// terminal restores when it is left.
bool full_screen = false;
int shell_cursor_column = 1;

// With NO_COLOR set and not empty, or TERM=dumb, no attribute is ever sent.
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

// The line buffer shared by every line read of the run.
char line_buffer[kLineInputCapacity];
std::size_t line_buffer_length = 0;

// Output of one console call, sent in one write.
constexpr std::size_t kOutputCapacity = 4096;
char output[kOutputCapacity];
std::size_t output_length = 0;
constexpr std::size_t kPenCapacity = sizeof "\x1b[0;97;47;5m" - 1;
constexpr std::string_view kDefaultBackground = "\x1b[49m";
// Text is taken in chunks of at most this many characters, each of which fits into the output
// with its attribute: a character gives at most a glyph, and, when it lands in the last column, a
// line end with the background reset before it and the attribute sent again after it; the copy of
// a glyph writes a whole entry of the glyph table.
constexpr std::size_t kTextChunk = 160;
constexpr std::size_t kCharacterBytes =
    kGlyphCapacity + kDefaultBackground.size() + kLineEndWidth + kPenCapacity;
static_assert(kTextChunk * kCharacterBytes + kPenCapacity + sizeof(Cp437Glyph) <= sizeof output);
// The control codes that act on the screen rather than show their glyphs: BEL, BS, LF and CR.
constexpr std::uint32_t kActingControls = 1U << '\a' | 1U << '\b' | 1U << '\n' | 1U << '\r';

// What the signal handlers noted: a break key typed at the terminal, a stop (the signal), the
// continue after one, and whether a handler made the terminal's reads return at once.
volatile std::sig_atomic_t break_requested = 0;
volatile std::sig_atomic_t stop_signal = 0;
volatile std::sig_atomic_t continued = 0;
volatile std::sig_atomic_t woken = 0;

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
// The stops (from outside, or from the terminal for a job in the background) and the continue
// after one: the terminal is given back before the stop and the console's mode taken again after
// it. Their actions as found are put back at close.
constexpr int kFlagSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};
struct sigaction found_actions[std::size(kFlagSignals)];

constexpr std::string_view kWrapOff = "\x1b[?7l";
constexpr std::string_view kWrapOn = "\x1b[?7h";
constexpr std::string_view kEraseEcho = "\r\x1b[K";
constexpr std::string_view kDefaultColors = "\x1b[0m";
constexpr std::string_view kEnterFullScreen = "\x1b[?1049h";
constexpr std::string_view kLeaveFullScreen = "\x1b[?1049l";
// The longest sequence by which the terminal is given back.
constexpr std::size_t kRestoreCapacity =
    kLeaveFullScreen.size() + kDefaultColors.size() + kLineEndWidth + kWrapOn.size();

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

// Whether the terminal is the run's: its process group is the terminal's foreground. Safe in a
// signal handler.
bool IsTerminalOurs() {
  return SysTcgetpgrp(tty) == SysGetpgrp();
}

// Makes the run's process group the terminal's foreground. SIGTTOU is held back meanwhile: the
// group asks from the background, which the terminal would otherwise answer with a stop.
bool TakeForeground() {
  SignalSet mask = 0;
  SysSigprocmask(SIG_BLOCK, SignalBit(SIGTTOU), &mask);
  const bool taken = SysTcsetpgrp(tty, SysGetpgrp()) == 0;
  SysSigprocmask(SIG_SETMASK, mask, nullptr);
  return taken;
}

// Makes the key reads block again after a signal handler made them return at once.
void CalmKeyRead() {
  if (woken == 0) return;
  woken = 0;
  SysFcntl(keyboard, F_SETFL, 0);
}

// Writes bytes to the terminal with SIGTTOU held back: for a run in the background, whose output
// the terminal would otherwise stop when it has TOSTOP set. Safe in a signal handler.
void WriteFromBackground(std::string_view bytes) {
  SignalSet mask = 0;
  SysSigprocmask(SIG_BLOCK, SignalBit(SIGTTOU), &mask);
  WriteWhole(tty, bytes);
  SysSigprocmask(SIG_SETMASK, mask, nullptr);
}

// Gives the terminal back: the shell's screen when leaving, default colours and auto-wrap on, the
// settings found at open, then the foreground to the group that had it. Leaving, the cursor goes
// to column 1 of a new row unless it stands at column 1. The output is written first, while the
// console's mode still sends it unchanged. In the background the terminal and its settings are
// the foreground job's: only the alternate screen is left, so that the shell's screen comes back
// at the end of the run. Safe in a signal handler.
void RestoreTerminal(bool leaving) {
  if (tty < 0) return;
  char sequence[kRestoreCapacity];
  std::size_t length = 0;
  const auto append = [&](std::string_view piece) {
    for (char c : piece) sequence[length++] = c;
  };
  if (leaving && full_screen) {
    append(kLeaveFullScreen);
    full_screen = false;
    cursor_column = shell_cursor_column;
  }
  if (!IsTerminalOurs()) {
    if (length > 0) WriteFromBackground({sequence, length});
    return;
  }
  if (!colorless) append(kDefaultColors);
  if (leaving && cursor_column != 1) append("\r\n");
  if (!dumb) append(kWrapOn);
  WriteWhole(tty, {sequence, length});
  SysTcsetattr(tty, &found_settings);
  if (caller_group != kNoGroup) SysTcsetpgrp(tty, caller_group);
}

// The one way by which every end of the run gives the terminal back: the exit sequence and every
// signal that ends the process come here.
void LeaveTerminal() {
  RestoreTerminal(true);
}

// Puts the console's own terminal mode in force: no line editing, echo, output processing or flow
// control, so that every byte typed reaches the console unchanged, Ctrl-Z, Ctrl-S and Ctrl-Q
// included. Only the two break keys act: Ctrl-C and Ctrl-\ raise SIGINT and SIGQUIT, and nothing
// is flushed.
void ApplyConsoleMode() {
  termios mode = found_settings;
  mode.c_iflag &= ~static_cast<tcflag_t>(INLCR | IGNCR | ICRNL | ISTRIP | IXON);
  mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHOK | ECHONL | IEXTEN);
  mode.c_lflag |= ISIG | NOFLSH;
  mode.c_cc[VINTR] = kKeyCtrlC;
  mode.c_cc[VQUIT] = kKeyBreak;
  mode.c_cc[VSUSP] = _POSIX_VDISABLE;
#ifdef VDSUSP
  mode.c_cc[VDSUSP] = _POSIX_VDISABLE;
#endif
#ifdef VSTATUS
  mode.c_cc[VSTATUS] = _POSIX_VDISABLE;
#endif
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  SysTcsetattr(tty, &mode);
  // The terminal's own wrap goes off with the next output, which it alone concerns.
  if (!dumb) Emit(kWrapOff);
  pen_sent = false;
}

// The handler of the stops and the continue. The signal's mark is set before the read is woken,
// so that a read that returns at once finds it.
void NoteFlagSignal(int signal) {
  const int saved_errno = errno;
  if (signal == SIGCONT) {
    continued = 1;
  } else {
    stop_signal = signal;
  }
  WakeKeyRead();
  errno = saved_errno;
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
  for (std::size_t i = 0; i < std::size(kFlagSignals); ++i) {
    sigaction(kFlagSignals[i], &action, &found_actions[i]);
  }
  action.sa_handler = LeaveAndReraise;
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (int signal : kFatalSignals) sigaction(signal, &action, nullptr);
}

void RemoveConsoleHandlers() {
  for (std::size_t i = 0; i < std::size(kFlagSignals); ++i) {
    sigaction(kFlagSignals[i], &found_actions[i], nullptr);
  }
}

// Waits, when the run is in the terminal's background and wait is set, until the shell brings it
// to the foreground: asked from the background to drain its output, which changes nothing, the
// terminal stops the job (SIGTTOU, at its default action for this wait), and the shell continues
// it when it makes it the foreground job. A job that no shell controls gets EIO instead, and stays
// in the background. Whether the run is in the foreground.
bool AwaitForeground(int fd, bool wait) {
  if (SysTcgetpgrp(fd) == SysGetpgrp()) return true;
  if (!wait) return false;
  struct sigaction by_default = {};
  by_default.sa_handler = SIG_DFL;
  struct sigaction found;
  sigaction(SIGTTOU, &by_default, &found);
  SignalSet mask = 0;
  SysSigprocmask(SIG_UNBLOCK, SignalBit(SIGTTOU), &mask);
  while (SysTcgetpgrp(fd) != SysGetpgrp()) {
    if (SysTcdrain(fd) != 0 && errno != EINTR) break;
    ActOnStopRequest();
  }
  SysSigprocmask(SIG_SETMASK, mask, nullptr);
  sigaction(SIGTTOU, &found, nullptr);
  return SysTcgetpgrp(fd) == SysGetpgrp();
}

// Makes a process group for the run when it was started in the foreground of a group that it
// does not lead, as a script without job control starts it, and gives that group the terminal's
// foreground: the signals of the break keys then reach the run alone, not the script.
void MakeGroupOfItsOwn() {
  const pid_t group = SysGetpgrp();
  if (group == SysGetpid() || SysSetpgid(0, 0) != 0) return;
  if (TakeForeground()) {
    caller_group = group;
  } else {
    SysSetpgid(0, group);
  }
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

// CR LF. A background colour in force goes first: a terminal fills a row that the line end scrolls
// in with the background in force, and the rows below the text stay the terminal's own.
void EmitLineEnd() {
  if (pen_sent && sent_background != kNoColor) {
    Emit(kDefaultBackground);
    sent_background = kNoColor;
  }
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
        output_length = static_cast<std::size_t>(out - output);
        EmitLineEnd();
        out = output + output_length;
        pen_ready = false;
      }
    }
    output_length = static_cast<std::size_t>(out - output);
  }
}

void EmitCharacter(unsigned char c) {
  const char byte = static_cast<char>(c);
  EmitText(std::string_view(&byte, 1));
}

// The shell's screen again, with the cursor that the terminal restores; the terminal's own colours
// are in force there until a screen sets its own.
void EmitLeaveFullScreen() {
  Emit(kLeaveFullScreen);
  full_screen = false;
  cursor_column = shell_cursor_column;
  text_color = kNoColor;
  background = kNoColor;
  blinking = false;
  pen_sent = false;
}

void DropTypedKeys() {
  SysTcflush(tty, TCIFLUSH);
  key_count = 0;
  decoder = KeyDecoder{};
}

// The break key's answer: typed keys dropped, "^C" and a line end shown, on the shell's screen.
// The caller ends the run with 255, whether or not the echo reached the terminal: a failed echo is
// passed over, so that closing at the end of the run, which echoes a break still waiting, never
// starts another end.
void EchoBreak() {
  break_requested = 0;
  DropTypedKeys();
  output_length = 0;
  if (full_screen) EmitLeaveFullScreen();
  EmitText("^C");
  EmitLineEnd();
  WriteWhole(tty, {output, output_length});
  output_length = 0;
}

// Stops the run by the stop signal that arrived, its default action in force meanwhile, with the
// terminal given back while it is the run's. The console's mode is taken again when it goes on.
void Suspend() {
  const int signal = stop_signal;
  stop_signal = 0;
  RestoreTerminal(false);
  struct sigaction by_default = {};
  by_default.sa_handler = SIG_DFL;
  struct sigaction ours;
  sigaction(signal, &by_default, &ours);
  SysKill(SysGetpid(), signal);
  sigaction(signal, &ours, nullptr);
  continued = 1;
}

// After a stop: whether the terminal is the run's again. A run with a group of its own gave the
// foreground back to the caller's group for the stop, and takes it again from there; a run that
// the shell continued in the background leaves the terminal alone.
bool TakeTerminalAgain() {
  if (IsTerminalOurs()) return true;
  return caller_group != kNoGroup && SysTcgetpgrp(tty) == caller_group && TakeForeground();
}

// Acts on what the signal handlers noted: a break key, a break signal of the system, a stop and
// the continue after it.
void ActOnSignals() {
  CalmKeyRead();
  if (break_requested != 0) {
    EchoBreak();
    EndRun(kBreakStatus);
  }
  ActOnStopRequest();
  if (stop_signal != 0) Suspend();
  if (continued != 0) {
    continued = 0;
    if (tty >= 0 && TakeTerminalAgain()) ApplyConsoleMode();
  }
}

// Sends what this call produced, in one write, then acts on signals that arrived.
void FlushOutput() {
  SendOutput();
  ActOnSignals();
}

// Why the console is not open: no controlling terminal, or a job in the background that no shell
// can bring to the foreground (the terminal answered EIO).
bool stuck_in_background = false;

// Whether a console statement may go ahead: not while a failure is pending, and never without a
// terminal, which fails with code 6 (invalid handle).
bool IsConsoleUsable() {
  if (IsIoErrorPending()) return false;
  if (tty < 0) {
    if (stuck_in_background) {
      SetIoError(kInvalidHandle, kTerminalSubject, EIO,
                 "a job in the background that no shell can bring to the foreground");
    } else {
      SetIoError(kInvalidHandle, "no terminal (commands need one)", 0);
    }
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
// interrupted, or that a handler made return at once, takes nothing. Bytes 3 and 28 are the break
// keys, and the end of input or EIO means that the terminal hung up: either ends the run. False
// when the read failed (the failure is pending).
bool TakeTerminalByte() {
  unsigned char bytes[kKeyBytesPerRead];
  const ssize_t n = SysRead(keyboard, bytes, sizeof bytes);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n == 0 || (n < 0 && errno == EIO)) EndRun(kBreakStatus);
  if (n < 0) {
    FailTerminalRead();
    return false;
  }
  if (bytes[0] == kKeyCtrlC || bytes[0] == kKeyBreak) {
    break_requested = 1;
    ActOnSignals();
  }
  unsigned char codes[kKeyCodeCapacity];
  QueueKeys(codes, DecodeKeyBytes(decoder, bytes, static_cast<int>(n), codes));
  return true;
}

// Waits for the next key code: a blocking read of one byte, with a poll only while a sequence
// waits for its next byte. A signal ends the read at once (no SA_RESTART); one that arrives
// between the look at the flags and the read has made the read return at once (WakeKeyRead), and
// one in the few instructions before the poll is acted on when the poll ends. False when reading
// the terminal failed (the failure is pending).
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
      pollfd ready = {keyboard, POLLIN, 0};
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

void EraseLastEcho() {
  EmitPen();
  if (cursor_column > 1) {
    Emit("\b \b");
    --cursor_column;
  } else {
    Emit(" \b");
  }
}

// The value of TERM is "dumb".
bool IsTermDumb() {
  const char* term = FindEnvironmentValue("TERM");
  return term != nullptr && ViewOfString(term) == "dumb";
}

}  // namespace

bool OpenConsole(bool wait_for_foreground) {
  const int fd = SysOpen("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool foreground = AwaitForeground(fd, wait_for_foreground);
  if (!foreground || SysTcgetattr(fd, &found_settings) != 0) {
    stuck_in_background = !foreground && wait_for_foreground;
    SysClose(fd);
    return false;
  }
  winsize size = {};
  if (SysIoctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    columns = size.ws_col;
    rows = size.ws_row;
  }
  tty = fd;
  // Without a descriptor to spare, the keys are read through the terminal's own, never woken: a
  // signal that arrives just before a key read is then acted on at the next key.
  keyboard = SysOpen("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (keyboard < 0) keyboard = tty;
  dumb = IsTermDumb();
  const char* no_color = FindEnvironmentValue("NO_COLOR");
  colorless = dumb || (no_color != nullptr && no_color[0] != '\0');
  InstallConsoleHandlers();
  MakeGroupOfItsOwn();
  ApplyConsoleMode();
  // Keys typed ahead were echoed where the cursor stood: that row is cleared, with the first
  // output.
  if (!dumb && (found_settings.c_lflag & ECHO) != 0 && IsInputWaiting()) Emit(kEraseEcho);
  return true;
}

bool IsConsoleOpen() {
  return tty >= 0;
}

bool CloseConsole() {
  const bool broke = break_requested != 0;
  if (tty < 0) return broke;
  if (broke) EchoBreak();
  LeaveTerminal();
  RemoveConsoleHandlers();
  if (keyboard != tty) SysClose(keyboard);
  SysClose(tty);
  tty = -1;
  keyboard = -1;
  return broke;
}

bool CanMoveCursor() {
  return !dumb;
}

void EnterFullScreen() {
  if (full_screen || dumb || !IsConsoleUsable()) return;
  Emit(kEnterFullScreen);
  full_screen = true;
  shell_cursor_column = cursor_column;
  FlushOutput();
}

void LeaveFullScreen() {
  if (!full_screen || !IsConsoleUsable()) return;
  EmitLeaveFullScreen();
  FlushOutput();
}

void NoteBreakKey() {
  break_requested = 1;
  WakeKeyRead();
}

void WakeKeyRead() {
  if (keyboard < 0 || keyboard == tty) return;
  SysFcntl(keyboard, F_SETFL, O_NONBLOCK);
  woken = 1;
}

bool IsInputWaiting() {
  if (tty < 0) return false;
  if (key_count > 0 || IsKeyDecoderWaiting(decoder)) return true;
  int waiting = 0;
  return SysIoctl(keyboard, FIONREAD, &waiting) == 0 && waiting > 0;
}

bool AwaitReady(int fd, short events, int timeout_ms) {
  const bool limited = timeout_ms != kWaitWithoutLimit;
  const long long deadline = NowMs() + (limited ? timeout_ms : 0);
  for (;;) {
    ActOnSignals();
    // A signal that arrives between the look and the poll is acted on when the slice ends.
    long long slice = kBreakWatchMs;
    if (limited) slice = std::clamp(deadline - NowMs(), 0LL, slice);
    pollfd ready = {fd, events, 0};
    if (SysPoll(&ready, 1, static_cast<int>(slice)) > 0) {
      ActOnSignals();
      return true;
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
