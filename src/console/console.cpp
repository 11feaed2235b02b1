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
//   CR, LF, BS, BEL             as the program's own text asks (never from a message line or a
//                               typed line, where they show as glyphs); CR LF right after a
//                               character fills the last column (after the zero-width characters
//                               that follow it in the same text), so the cursor goes at once to
//                               column 1 of the next row; CR LF before a wide character that
//                               would start in the last column, which stays as it was
//   BS SP BS                    Backspace's erase of one column of the typed line (BS BS SP SP
//                               BS BS for a wide character); SP BS at column 1
//   BEL                         when the entry form's line input refuses a typed character
//   UTF-8                       every other character of text: the control codes 0..31 and DEL
//                               as their code page 437 glyphs, and as U+FFFD every byte that
//                               starts no well-formed character, every C1 control and every
//                               format character but U+200D (the bidirectional controls among
//                               them), so that no text ever sends a control or turns the
//                               direction of what follows; every other character as it is
//   ESC [ 0 m  CR LF  ESC [ ? 7 h
//                               at close, and before a signal ends the process: default colours
//                               (not with NO_COLOR), CR LF only when the cursor is not at column 1
//                               (what follows begins a row of its own), auto-wrap back on
//   ESC [ 0 m  ESC [ ? 7 h      when a stop suspends the run (ESC [ 0 m not with NO_COLOR)
// No query is ever sent, so nothing waits for an answer. Every write is made again when a signal
// interrupted it, and continued when it was short.
//
// Columns: the cursor rule counts each character's columns as base/unicode.h gives them (from
// utf8proc): 2 for East Asian Wide and Fullwidth characters and emoji shown as emoji, 0 for
// combining marks and the other zero-width characters, which belong to the character before them,
// 1 for every other character, a glyph of a control code and U+FFFD included. Where a terminal
// counts otherwise (newer emoji), the terminal's own count is what the user sees.
//
// Accepted from the terminal, one byte a read and only while a key is wanted, so that nothing
// typed after the last key the run takes leaves the terminal: bytes decoded into key codes
// (console/keys.h): ASCII, UTF-8 characters as their code points (strictly: a byte that starts no
// character, an overlong form, a surrogate, a code point past U+10FFFF or a character cut short
// gives no key), Enter (CR), Backspace (DEL or BS), Ctrl-letters, Esc, the cursor, editing and
// function keys as extended keys. A poll waits for the next byte only after ESC; the rest of a
// UTF-8 character is read without one. The line input takes a typed character only when it shows
// as itself: it refuses the control codes, the C1 controls and every character shown as U+FFFD
// (the format characters but U+200D, among them the bidirectional controls), a zero-width
// character with no character before it, and what does not fit the line's columns and bytes. The
// break keys are Ctrl-C (3) and Ctrl-\ (28): the console's mode makes them the terminal's
// interrupt and quit characters, which raise SIGINT and SIGQUIT without flushing anything
// (NOFLSH), so that the waits see them without reading the terminal; the bytes 3 and 28 read all
// the same (typed before the mode was in force) break too. Every other character that the
// terminal acts on is off: Ctrl-Z, Ctrl-S and Ctrl-Q are ordinary keys.
//
// The terminal's size is read at open, when a full screen is entered, and after SIGWINCH while a
// line input waits for a key: a full screen (the entry form, the menu) is then drawn again, or,
// while the terminal is smaller than it needs, the screen is cleared for a one-line notice in the
// terminal's own colours and nothing else is sent until it is large enough.

#include "console/console.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "base/decimal.h"
#include "base/system.h"
#include "base/unicode.h"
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

// The full screen shown (nullptr: none), and whether its output is held back while a notice says
// that the terminal is too small for it. Held output is dropped: the screen is drawn again whole
// once the terminal is large enough.
const FullScreen* shown_screen = nullptr;
bool output_held = false;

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
KeyCode key_queue[kKeyQueueCapacity];
std::size_t key_head = 0;
std::size_t key_count = 0;

// The line buffer shared by every line read of the run, in UTF-8: what is typed, and after it
// what the buffer held before (the characters erased from this line, then the line before), from
// which Ctrl-D and Ctrl-F copy.
char line_buffer[kLineBufferCapacity];
std::size_t line_buffer_length = 0;

// What a line input takes: the most columns, characters and bytes that it holds, which
// characters it takes beyond the console's own rule, and whether a refused character rings the
// bell.
struct LineRule {
  std::size_t columns;
  std::size_t characters;
  std::size_t bytes;
  CharacterTest takes;
  bool rings;
};
// An answer line: kLineInputCapacity characters of any width, silently; the bytes of the buffer.
constexpr LineRule kAnswerRule = {kLineBufferCapacity, kLineInputCapacity, kLineBufferCapacity,
                                  nullptr, false};

// The line input under way: its rule (nullptr when none is), and the bytes typed so far (the
// start of line_buffer) with the columns and characters that they take.
struct LineInput {
  const LineRule* rule = nullptr;
  std::size_t typed = 0;
  std::size_t columns = 0;
  std::size_t characters = 0;
};
LineInput line_input;

// Output of one console call, sent in one write.
constexpr std::size_t kOutputCapacity = 4096;
char output[kOutputCapacity];
std::size_t output_length = 0;
constexpr std::size_t kPenCapacity = sizeof "\x1b[0;97;47;5m" - 1;
constexpr std::string_view kDefaultBackground = "\x1b[49m";
// The most that one character of text adds to the output: two line ends (one due before it, one
// before a wide character that would start in the last column), each with the background reset
// before it and the attribute sent again after it, and the copy of a glyph, which writes a whole
// entry of the glyph table (longer than any other character's UTF-8 form). A text is sent before
// the output runs short of it.
constexpr std::size_t kCharacterRoom =
    2 * (kDefaultBackground.size() + kLineEndWidth + kPenCapacity) +
    std::max(sizeof(Cp437Glyph), kUtf8CharacterCapacity);
static_assert(2 * kTextCapacity * kGlyphCapacity + kCharacterRoom <= sizeof output,
              "two texts go out in one write, but for the line ends of a narrow terminal");
// The control codes that act on the screen rather than show their glyphs, in the program's own
// text: BEL, BS, LF and CR.
constexpr std::uint32_t kActingControls = 1U << '\a' | 1U << '\b' | 1U << '\n' | 1U << '\r';
// U+FFFD, which shows in place of what text must not send.
constexpr std::string_view kReplacementGlyph = "\xEF\xBF\xBD";

// What the signal handlers noted: a break key typed at the terminal, a stop (the signal), the
// continue after one, and whether a handler made the terminal's reads return at once.
volatile std::sig_atomic_t break_requested = 0;
volatile std::sig_atomic_t stop_signal = 0;
volatile std::sig_atomic_t continued = 0;
volatile std::sig_atomic_t woken = 0;
volatile std::sig_atomic_t resize_requested = 0;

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
// it. SIGWINCH: the terminal was resized. Their actions as found are put back at close.
constexpr int kFlagSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT, SIGWINCH};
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
  if (output_held) {
    // Nothing of the screen goes out while the notice stands, which left the cursor at column 1
    // and the terminal without the attribute that the dropped output would have sent.
    output_length = 0;
    cursor_column = 1;
    pen_sent = false;
    return;
  }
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

// The handler of the stops, the continue and a resize. The signal's mark is set before the read
// is woken, so that a read that returns at once finds it.
void NoteFlagSignal(int signal) {
  const int saved_errno = errno;
  if (signal == SIGCONT) {
    continued = 1;
  } else if (signal == SIGWINCH) {
    resize_requested = 1;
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

// Appends bytes of text that the room check of EmitText has made room for.
void EmitBytes(std::string_view bytes) {
  for (char c : bytes) output[output_length++] = c;
}

// Whose text EmitText writes: the program's own, whose CR, LF, BS and BEL act, or text from
// outside (a message line, a typed line), whose every control code shows as its glyph.
enum class TextSource : unsigned char { kProgram, kOutside };

// Text at the cursor, by the console's cursor rule: each character shows as it is (a control code
// as its glyph, what text must not send as U+FFFD) and moves the cursor right by its columns; a
// wide character that would start in the last column goes to column 1 of the next row first, and
// after the last column the cursor goes at once to column 1 of the next row, once the zero-width
// characters that follow in the same text have joined the character. The attribute is sent before
// the first character that shows, and again after a line end, when the terminal does not have it.
void EmitText(std::string_view text, TextSource source) {
  // The last character filled the last column: the line end is due before the next character
  // that takes columns, a control that acts, or the end of the text.
  bool wrap_due = false;
  bool pen_ready = false;
  const auto end_row = [&] {
    EmitLineEnd();
    wrap_due = false;
    pen_ready = false;
  };
  const auto ready_pen = [&] {
    if (!pen_ready) EmitPen();
    pen_ready = true;
  };
  std::size_t at = 0;
  while (at < text.size()) {
    if (sizeof output - output_length < kCharacterRoom) {
      SendOutput();
      pen_ready = false;
    }
    const auto first = static_cast<unsigned char>(text[at]);
    if (first < kFirstCharacterKey && source == TextSource::kProgram &&
        ((kActingControls >> first) & 1U) != 0) {
      if (wrap_due) end_row();
      output_length = static_cast<std::size_t>(EmitControl(output + output_length, first) - output);
      ++at;
      continue;
    }
    // A run of characters of one column each, shown as themselves, as far as the last column and
    // as the output has room for: copied as it is. A run of printable ASCII is measured here, any
    // other by base/unicode.h.
    const std::size_t room = sizeof output - output_length - kCharacterRoom;
    const std::size_t run_columns =
        std::min(room, static_cast<std::size_t>(std::max(columns - cursor_column, 0)) + 1);
    const std::string_view rest(text.data() + at, text.size() - at);
    PlainRun run = {0, 0};
    if (first >= kFirstCharacterKey && first < kDeleteCharacter) {
      const std::size_t limit = std::min(rest.size(), run_columns);
      while (run.length < limit &&
             static_cast<unsigned char>(rest[run.length]) >= kFirstCharacterKey &&
             static_cast<unsigned char>(rest[run.length]) < kDeleteCharacter) {
        ++run.length;
      }
      run.columns = run.length;
    } else if (first >= kFirstC1Control) {
      run = MeasurePlainRun(rest, run_columns, room);
    }
    if (run.length > 0) {
      if (wrap_due) end_row();
      ready_pen();
      CopyBytes(output + output_length, rest.data(), run.length);
      output_length += run.length;
      at += run.length;
      cursor_column += static_cast<int>(run.columns);
      if (cursor_column > columns) {
        wrap_due = true;
        cursor_column = 1;
      }
      continue;
    }
    std::string_view shown;
    int width = kNarrowColumns;
    if (first < kFirstC1Control) {
      // The glyphs of the control codes: the whole entry is copied, its length counts.
      const Cp437Glyph& glyph = kCp437Glyphs[first];
      shown = {glyph.bytes, glyph.length};
      ++at;
    } else {
      const ShownCharacter c = ReadShownCharacter({text.data() + at, text.size() - at});
      shown = c.replaced ? kReplacementGlyph : std::string_view(text.data() + at, c.length);
      width = c.columns;
      at += c.length;
    }
    if (width != kZeroWidthColumns) {
      if (wrap_due) end_row();
      if (cursor_column + width - 1 > columns && cursor_column > 1) end_row();
      cursor_column += width;
      if (cursor_column > columns) {
        wrap_due = true;
        cursor_column = 1;
      }
    }
    ready_pen();
    EmitBytes(shown);
  }
  if (wrap_due) EmitLineEnd();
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
  EmitText("^C", TextSource::kProgram);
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
void QueueKeys(const KeyCode* codes, int count) {
  if (count < 0 || static_cast<std::size_t>(count) > kKeyQueueCapacity - key_count) return;
  for (int i = 0; i < count; ++i) {
    key_queue[(key_head + key_count) % kKeyQueueCapacity] = codes[i];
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
  KeyCode codes[kKeyCodeCapacity];
  QueueKeys(codes, DecodeKeyBytes(decoder, bytes, static_cast<int>(n), codes));
  return true;
}

// Reads the size of the terminal fd, when it tells it.
void ReadScreenSize(int fd) {
  winsize size = {};
  if (SysIoctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    columns = size.ws_col;
    rows = size.ws_row;
  }
}

bool IsLargeEnoughFor(const FullScreen& screen) {
  return columns >= screen.columns && rows >= screen.rows;
}

// Appends s to text, as much of it as the text has room for.
void AppendToText(Text& text, std::string_view s) {
  for (char c : s.substr(0, kTextCapacity - text.length)) text.chars[text.length++] = c;
}

void AppendSize(Text& text, int width, int height) {
  char digits[kDecimalCapacity];
  AppendToText(text, {digits, FormatDecimal(digits, static_cast<unsigned>(width))});
  AppendToText(text, "x");
  AppendToText(text, {digits, FormatDecimal(digits, static_cast<unsigned>(height))});
}

// What the screen needs and what the terminal has: "the entry form needs 80x16, this terminal
// is 40x12".
void ComposeSizeShortfall(const FullScreen& screen, Text& text) {
  text.length = 0;
  AppendToText(text, screen.name);
  AppendToText(text, " needs ");
  AppendSize(text, screen.columns, screen.rows);
  AppendToText(text, ", this terminal is ");
  AppendSize(text, columns, rows);
}

// The notice that stands while the terminal is too small for the full screen: the screen
// cleared and one line, short enough for a small terminal ("quilmark: 80x16 needed, now 40x12",
// cut to the terminal's width), in the terminal's own colours. The screen's output is held back
// from then on.
void ShowSizeNotice() {
  output_held = false;
  const int kept_text_color = text_color;
  const int kept_background = background;
  const bool kept_blinking = blinking;
  text_color = kNoColor;
  background = kNoColor;
  blinking = false;
  Text notice;
  AssignText(notice, "quilmark: ");
  AppendSize(notice, shown_screen->columns, shown_screen->rows);
  AppendToText(notice, " needed, now ");
  AppendSize(notice, columns, rows);
  const std::string_view shown = notice.View();
  ClearScreen();
  // One column is left free, so that the line does not wrap before its line end.
  WriteLine(shown.substr(0, CutText(shown, static_cast<std::size_t>(columns) - 1, kTextCapacity)));
  text_color = kept_text_color;
  background = kept_background;
  blinking = kept_blinking;
  output_held = true;
}

void EchoTypedLine();

// Acts on a resize of the terminal: its new size is read; the full screen shown is drawn again
// with what the line input under way holds, or the notice stands while the terminal is too small
// for it.
void ActOnResize() {
  resize_requested = 0;
  ReadScreenSize(tty);
  if (shown_screen == nullptr || line_input.rule == nullptr) return;
  if (!IsLargeEnoughFor(*shown_screen)) {
    ShowSizeNotice();
    return;
  }
  output_held = false;
  // What was held back may have held the wrap switch of a continue after a stop.
  if (!dumb) Emit(kWrapOff);
  shown_screen->draw();
  EchoTypedLine();
  FlushOutput();
}

// Waits for the next key code: a blocking read of one byte, with a poll only while an escape
// sequence waits for its next byte. A signal ends the read at once (no SA_RESTART); one that
// arrives between the look at the flags and the read has made the read return at once
// (WakeKeyRead), and one in the few instructions before the poll is acted on when the poll ends.
// False when reading the terminal failed (the failure is pending).
bool TakeKeyCode(KeyCode& code) {
  for (;;) {
    ActOnSignals();
    if (resize_requested != 0) ActOnResize();
    if (key_count > 0) {
      code = key_queue[key_head];
      key_head = (key_head + 1) % kKeyQueueCapacity;
      --key_count;
      return true;
    }
    if (IsEscapeWaiting(decoder)) {
      pollfd ready = {keyboard, POLLIN, 0};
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
// none are passed over.
bool TakeLineKey(KeyCode& code) {
  for (;;) {
    if (!TakeKeyCode(code)) return false;
    if (code != kKeyExtended) return true;
    if (!TakeKeyCode(code)) return false;
    code = FindLineKey(code);
    if (code != kKeyExtended) return true;
  }
}

long long NowMs() {
  constexpr long long kMsPerSecond = 1000;
  constexpr long long kNsPerMs = 1000000;
  timespec now = {};
  SysClockGettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * kMsPerSecond + now.tv_nsec / kNsPerMs;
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

// Rings the bell for a character that the line input did not take, when its rule says so.
void RefuseCharacter() {
  if (line_input.rule->rings) Emit("\a");
}

// Whether the line input's rule lets it take a character of `width` columns (0: a zero-width
// character, which joins the character before it) and `length` bytes; character is what would
// then stand in the line, with its zero-width characters.
bool Fits(int width, std::size_t length, std::string_view character) {
  const LineRule& rule = *line_input.rule;
  const bool starts = width != kZeroWidthColumns;
  return line_input.columns + static_cast<std::size_t>(width) <= rule.columns &&
         line_input.characters + (starts ? 1 : 0) <= rule.characters &&
         line_input.typed + length <= rule.bytes &&
         (rule.takes == nullptr || rule.takes(character));
}

// Puts bytes in place of the `replaced` bytes at the end of the typed line; what followed them in
// the buffer moves along, and what would pass the buffer's end is cut off between two characters.
void ReplaceAtCursor(std::size_t replaced, std::string_view bytes) {
  const std::size_t at = line_input.typed;
  std::string_view rest = BufferRest();
  rest.remove_prefix(replaced);
  const std::size_t room = sizeof line_buffer - at - bytes.size();
  const std::size_t kept = rest.size() <= room ? rest.size() : CutText(rest, room, room);
  char moved[kLineBufferCapacity];
  CopyBytes(moved, rest.data(), kept);
  CopyBytes(line_buffer + at, bytes.data(), bytes.size());
  CopyBytes(line_buffer + at + bytes.size(), moved, kept);
  line_buffer_length = at + bytes.size() + kept;
}

// A typed character, code point cp: taken at the end of the line, in place of the character that
// stood there in the buffer (a zero-width one joins the character before it and takes no place),
// and echoed; or refused.
void TypeCharacter(char32_t cp) {
  char bytes[kUtf8CharacterCapacity];
  const std::size_t length = EncodeUtf8Character(cp, bytes);
  const int width = CharacterColumns(cp);
  const std::string_view typed(bytes, length);
  bool taken = length > 0 && !IsRefusedCharacter(cp);
  if (taken && width == kZeroWidthColumns) {
    // The character that the mark joins, with the mark, as the line would hold it.
    std::string_view base = TypedText();
    base.remove_prefix(FindLastCharacter(base));
    char joined[kLineBufferCapacity + kUtf8CharacterCapacity];
    CopyBytes(joined, base.data(), base.size());
    CopyBytes(joined + base.size(), bytes, length);
    taken = line_input.typed > 0 && Fits(width, length, {joined, base.size() + length});
  } else if (taken) {
    taken = Fits(width, length, typed);
  }
  if (!taken) {
    RefuseCharacter();
    return;
  }
  ReplaceAtCursor(width == kZeroWidthColumns ? 0 : NextCharacterLength(BufferRest()), typed);
  line_input.typed += length;
  line_input.columns += static_cast<std::size_t>(width);
  if (width != kZeroWidthColumns) ++line_input.characters;
  EmitText(typed, TextSource::kOutside);
}

// Ctrl-D (count 1) and Ctrl-F (every one): the characters that the buffer holds after the typed
// line are taken again, one at a time, while the rule lets them in; one that it does not ends the
// copy with a refusal.
void CopyCharacters(std::size_t count) {
  for (; count > 0 && line_input.typed < line_buffer_length; --count) {
    const std::string_view next = BufferRest().substr(0, NextCharacterLength(BufferRest()));
    const auto width = static_cast<int>(TextColumns(next));
    if (!Fits(width, next.size(), next)) {
      RefuseCharacter();
      return;
    }
    line_input.typed += next.size();
    line_input.columns += static_cast<std::size_t>(width);
    ++line_input.characters;
    EmitText(next, TextSource::kOutside);
  }
}

// The echo of one erased character of `width` columns: each of its cells becomes a blank in the
// current attribute and the cursor goes back to the first. At column 1 the erase goes no
// further: it blanks that cell (the echo of an answer line that went on to the next row).
void EraseEcho(int width) {
  EmitPen();
  const int back = std::min(width, cursor_column - 1);
  if (back == 0) {
    Emit(" \b");
    return;
  }
  for (int i = 0; i < back; ++i) Emit("\b");
  for (int i = 0; i < back; ++i) Emit(" ");
  for (int i = 0; i < back; ++i) Emit("\b");
  cursor_column -= back;
}

// Backspace: the last typed character leaves the line, with its zero-width characters; it stays
// in the buffer, where Ctrl-D finds it again.
void EraseCharacter() {
  if (line_input.typed == 0) return;
  std::string_view last = TypedText();
  const std::size_t start = FindLastCharacter(last);
  last.remove_prefix(start);
  const std::size_t width = TextColumns(last);
  line_input.typed = start;
  line_input.columns -= width;
  --line_input.characters;
  EraseEcho(static_cast<int>(width));
}

bool EndsInBlank() {
  return line_input.typed > 0 && line_buffer[line_input.typed - 1] == ' ';
}

// Ctrl-W, as readline's unix-word-rubout: the blanks before the cursor, then the word before them.
void EraseWord() {
  while (EndsInBlank()) EraseCharacter();
  while (line_input.typed > 0 && !EndsInBlank()) EraseCharacter();
}

// Reads a typed line with echo and the editing keys under the rule, into the start of
// line_buffer (line_input.typed bytes). False when reading the terminal failed (the failure is
// pending).
bool TakeTypedLine(const LineRule& rule) {
  line_input = {&rule, 0, 0, 0};
  for (;;) {
    KeyCode key;
    if (!TakeLineKey(key)) {
      line_input.rule = nullptr;
      return false;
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
        while (line_input.typed > 0) EraseCharacter();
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
    FlushOutput();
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
  ReadScreenSize(fd);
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

void EnterFullScreen(const FullScreen& screen) {
  if (tty >= 0) {
    resize_requested = 0;
    ReadScreenSize(tty);
    if (!IsLargeEnoughFor(screen)) {
      Text shortfall;
      ComposeSizeShortfall(screen, shortfall);
      RefuseRun(shortfall.View());
    }
    shown_screen = &screen;
  }
  if (full_screen || dumb || !IsConsoleUsable()) return;
  Emit(kEnterFullScreen);
  full_screen = true;
  shell_cursor_column = cursor_column;
  FlushOutput();
}

void LeaveFullScreen() {
  shown_screen = nullptr;
  output_held = false;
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
  EmitText(first, TextSource::kProgram);
  EmitText(second, TextSource::kProgram);
  FlushOutput();
}

void WriteLine(std::string_view text) {
  WriteLine(text, {});
}

void WriteLine(std::string_view first, std::string_view second) {
  if (!IsConsoleUsable()) return;
  EmitText(first, TextSource::kProgram);
  EmitText(second, TextSource::kProgram);
  EmitLineEnd();
  FlushOutput();
}

void WriteMessageLine(std::string_view text) {
  if (!IsConsoleUsable()) return;
  EmitText(text, TextSource::kOutside);
  EmitLineEnd();
  FlushOutput();
}

void ReadLine(std::size_t columns, CharacterTest takes, Text& line) {
  line.length = 0;
  if (!IsConsoleUsable()) return;
  const LineRule rule = {columns, kLineBufferCapacity, kTextCapacity, takes, true};
  if (TakeTypedLine(rule)) AssignText(line, {line_buffer, line_buffer_length});
}

char32_t ReadAnswer() {
  if (!IsConsoleUsable() || !TakeTypedLine(kAnswerRule) || line_buffer_length == 0) {
    return kKeyEnter;
  }
  return DecodeUtf8Character({line_buffer, line_buffer_length}).code_point;
}

char32_t ReadKey() {
  if (!IsConsoleUsable()) return 0;
  KeyCode code = 0;
  TakeKeyCode(code);
  return code;
}
