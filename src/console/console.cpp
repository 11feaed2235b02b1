// The console: the DOS colour text screen and keyboard, emulated on the controlling terminal.
//
// Sent to the terminal (ECMA-48), nothing else:
//   ESC [ ? 7 l                 at open: the terminal's own auto-wrap off (the console wraps)
//   ESC [ 0 ; F ; B ; 5 m       the current attribute, sent before text when it has changed:
//                               F 30-37 or 90-97 (omitted for the default colour), B 40-47
//                               (omitted for the default), 5 when blinking
//   ESC [ H  ESC [ 2 J          ClearScreen, in the current attribute
//   ESC [ row ; column H        MoveCursor
//   CR, LF, BS, BEL             as the text asks; CR LF right after a character lands in the last
//                               column, so the cursor goes at once to column 1 of the next row
//   UTF-8                       every other byte of text, as its code page 437 glyph
//   ESC [ 0 m  ESC [ ? 7 h      at close: default colours and auto-wrap back on
// No query is ever sent, so nothing waits for an answer.
//
// Accepted from the terminal: bytes decoded into PC key codes (console/keys.h): ASCII, UTF-8
// characters that code page 437 has, Enter (CR), Backspace (DEL or BS), Ctrl-letters, Esc, and the
// cursor, editing and function keys as extended keys. The terminal's quit character Ctrl-\ raises
// SIGQUIT, the break key.

#include "console/console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "console/cp437.h"
#include "console/keys.h"
#include "main/run.h"
#include "main/signals.h"
#include "main/widths.h"

namespace {

constexpr int kNoColor = -1;
constexpr char kTerminalSubject[] = "terminal";

// The terminal and its settings.
int tty = -1;
termios found_settings;
int columns = 80;
int rows = 25;

// The cursor's column is always known: a run starts at column 1.
int cursor_column = 1;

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
char output[4096];
std::size_t output_length = 0;

volatile std::sig_atomic_t break_requested = 0;
volatile std::sig_atomic_t suspend_requested = 0;
volatile std::sig_atomic_t continued = 0;

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kFlagSignals[] = {SIGQUIT, SIGTSTP, SIGCONT};

constexpr char kRestoreSequence[] = "\x1b[0m\x1b[?7h";
constexpr char kWrapOff[] = "\x1b[?7l";

// PC colours 0 to 7 in ANSI order.
constexpr int kAnsiColor[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void WriteAll(const char* bytes, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = write(tty, bytes + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ActOnStopRequest();
      SetIoError(FailureCodeFor(errno, IoDirection::kWrite), kTerminalSubject, errno);
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

// Gives the terminal back the settings found at open. Safe in a signal handler.
void RestoreTerminal() {
  if (tty < 0) return;
  tcsetattr(tty, TCSANOW, &found_settings);
  ssize_t ignored = write(tty, kRestoreSequence, sizeof kRestoreSequence - 1);
  (void)ignored;
}

// Puts the console's own terminal mode in force.
void ApplyConsoleMode() {
  termios mode = found_settings;
  mode.c_iflag &= ~static_cast<tcflag_t>(INLCR | IGNCR | ICRNL | ISTRIP | IXON);
  mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHOK | ECHONL | IEXTEN);
  mode.c_lflag |= ISIG;
  mode.c_cc[VINTR] = _POSIX_VDISABLE;
  mode.c_cc[VSUSP] = _POSIX_VDISABLE;
#ifdef VDSUSP
  mode.c_cc[VDSUSP] = _POSIX_VDISABLE;
#endif
  mode.c_cc[VQUIT] = 28;
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  tcsetattr(tty, TCSANOW, &mode);
  ssize_t ignored = write(tty, kWrapOff, sizeof kWrapOff - 1);
  (void)ignored;
  pen_sent = false;
}

void NoteFlagSignal(int signal) {
  if (signal == SIGQUIT) break_requested = 1;
  if (signal == SIGTSTP) suspend_requested = 1;
  if (signal == SIGCONT) continued = 1;
}

// The handler was reset to the default on entry (SA_RESETHAND), so the signal raised again ends
// the process as it would have without the console.
void RestoreAndReraise(int signal) {
  RestoreTerminal();
  std::raise(signal);
}

void InstallConsoleHandlers() {
  // Zero-initialised: an empty mask, no flags (no SA_RESTART, so a wait for a key wakes at once).
  struct sigaction action = {};
  action.sa_handler = NoteFlagSignal;
  for (int signal : kFlagSignals) sigaction(signal, &action, nullptr);
  action.sa_handler = RestoreAndReraise;
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (int signal : kCrashSignals) sigaction(signal, &action, nullptr);
}

void Emit(std::string_view bytes) {
  for (char c : bytes) {
    if (output_length == sizeof output) {
      WriteAll(output, output_length);
      output_length = 0;
    }
    output[output_length++] = c;
  }
}

void EmitNumber(int value) {
  char digits[4];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && n < 4);
  while (n > 0) Emit(std::string_view(&digits[--n], 1));
}

// Sends the current attribute when the terminal does not have it yet.
void EmitPen() {
  if (pen_sent && sent_text_color == text_color && sent_background == background &&
      sent_blinking == blinking) {
    return;
  }
  Emit("\x1b[0");
  if (text_color != kNoColor) {
    Emit(";");
    EmitNumber((text_color < 8 ? 30 : 90) + kAnsiColor[text_color % 8]);
  }
  if (background != kNoColor) {
    Emit(";");
    EmitNumber(40 + kAnsiColor[background]);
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

// One character of text at the cursor, by the console's cursor rule.
void EmitCharacter(unsigned char c) {
  switch (c) {
    case '\r':
      Emit("\r");
      cursor_column = 1;
      return;
    case '\n':
      Emit("\n");
      return;
    case '\b':
      if (cursor_column > 1) {
        Emit("\b");
        --cursor_column;
      }
      return;
    case '\a':
      Emit("\a");
      return;
    default:
      break;
  }
  EmitPen();
  char glyph[3];
  int length = EncodeCp437Glyph(c, glyph);
  Emit(std::string_view(glyph, static_cast<std::size_t>(length)));
  if (++cursor_column > columns) EmitLineEnd();
}

void EmitText(std::string_view text) {
  for (char c : text) EmitCharacter(static_cast<unsigned char>(c));
}

void DropTypedKeys() {
  tcflush(tty, TCIFLUSH);
  key_count = 0;
  decoder = KeyDecoder{};
}

// The break key's answer: typed keys dropped, "^C" and a line end shown. The caller ends the run.
void EchoBreak() {
  break_requested = 0;
  DropTypedKeys();
  output_length = 0;
  EmitText("^C");
  EmitLineEnd();
  WriteAll(output, output_length);
  output_length = 0;
}

void Suspend() {
  suspend_requested = 0;
  RestoreTerminal();
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  struct sigaction ours;
  sigaction(SIGTSTP, &action, &ours);
  std::raise(SIGTSTP);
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
    if (tcgetpgrp(tty) == getpgrp()) ApplyConsoleMode();
  }
}

// Sends what this call produced, in one write, then acts on signals that arrived.
void FlushOutput() {
  WriteAll(output, output_length);
  output_length = 0;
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

void QueueKeys(const unsigned char* codes, int count) {
  for (int i = 0; i < count && key_count < sizeof key_queue; ++i) {
    key_queue[(key_head + key_count) % sizeof key_queue] = codes[i];
    ++key_count;
  }
}

// Waits for the next key code. False when reading the terminal failed (the failure is pending).
bool TakeKeyCode(unsigned char& code) {
  for (;;) {
    ActOnSignals();
    if (key_count > 0) {
      code = key_queue[key_head];
      key_head = (key_head + 1) % sizeof key_queue;
      --key_count;
      return true;
    }
    unsigned char codes[kKeyCodeCapacity];
    pollfd ready = {tty, POLLIN, 0};
    int waited = poll(&ready, 1, IsKeyDecoderWaiting(decoder) ? kEscapeWaitMs : -1);
    if (waited < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      SetIoError(FailureCodeFor(errno, IoDirection::kRead), kTerminalSubject, errno);
      return false;
    }
    if (waited == 0) {
      QueueKeys(codes, ExpireKeyBytes(decoder, codes));
      continue;
    }
    unsigned char bytes[kKeyBytesPerRead];
    ssize_t n = read(tty, bytes, sizeof bytes);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // The end of input, or EIO, means the terminal hung up.
    if (n == 0 || (n < 0 && errno == EIO)) EndRun(kBreakStatus);
    if (n < 0) {
      SetIoError(FailureCodeFor(errno, IoDirection::kRead), kTerminalSubject, errno);
      return false;
    }
    QueueKeys(codes, DecodeKeyBytes(decoder, bytes, static_cast<int>(n), codes));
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
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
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
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  if (tcgetpgrp(fd) != getpgrp() || tcgetattr(fd, &found_settings) != 0) {
    close(fd);
    return false;
  }
  winsize size = {};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    columns = size.ws_col;
    rows = size.ws_row;
  }
  tty = fd;
  InstallConsoleHandlers();
  ApplyConsoleMode();
  return true;
}

bool CloseConsole() {
  if (tty < 0) return false;
  bool broke = break_requested != 0;
  if (broke) EchoBreak();
  RestoreTerminal();
  close(tty);
  tty = -1;
  return broke;
}

bool AwaitReady(int fd, short events, int timeout_ms) {
  const long long deadline = timeout_ms == kWaitWithoutLimit ? 0 : NowMs() + timeout_ms;
  for (;;) {
    ActOnSignals();
    int slice = kBreakWatchMs;
    if (timeout_ms != kWaitWithoutLimit) {
      const long long left = deadline - NowMs();
      if (left <= 0) return false;
      slice = static_cast<int>(std::min<long long>(left, slice));
    }
    pollfd ready = {fd, events, 0};
    if (poll(&ready, 1, slice) > 0) {
      ActOnSignals();
      return true;
    }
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
  text_color = c % 16;
  blinking = c > 15;
}

void SetBackground(int b) {
  background = b % 8;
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
  if (answer.length > 0) return static_cast<unsigned char>(answer.chars[0]);
  Text dropped;
  ReadLine(0, dropped);
  return kKeyEnter;
}

unsigned char ReadKey() {
  if (!IsConsoleUsable()) return 0;
  unsigned char code = 0;
  TakeKeyCode(code);
  return code;
}
