// The console: the DOS colour text screen and keyboard, emulated on the controlling terminal.
//
// This file is the console's screen output; the list below is the whole console's. Its other
// files: the session on the terminal, its mode, its signals and the one place that gives it back
// (terminal.cpp), the keys and the line input (line_input.cpp), the pure key decoder (keys.cpp) and
// the glyphs of code page 437 (glyphs.cpp); the waits that watch for the break are base/breaks.h's,
// which act on the signals through ActOnSignals. What another file sends is marked with its name;
// all else is sent from here, the line input's echo, erase and bell among it.
//
// Sent to the terminal (ECMA-48), nothing else; with TERM=dumb no escape sequence at all, only the
// text, CR, LF, BS and BEL:
//   ESC [ ? 7 l                 at open, and when a stopped run goes on (terminal.cpp): the
//                               terminal's own auto-wrap off (the console wraps), sent with the
//                               next output; again before a full screen is drawn again after a
//                               resize or a continue, for what the held output dropped
//   CR ESC [ K                  at open (terminal.cpp), when typed-ahead input is waiting and the
//                               terminal was echoing: the row that it echoed the input on is
//                               cleared, and the console's column 1 is true; sent with the next
//                               output
//   ESC [ 0 ; F ; B ; 5 m       the current attribute, sent before text when it has changed:
//                               F 30-37 or 90-97 (omitted for the default colour), B 40-47
//                               (omitted for the default), 5 when blinking; never when the
//                               environment variable NO_COLOR is set and not empty
//   ESC [ 4 9 m                 before the console's line end (CR LF) while a background colour
//                               is in force, so that a row that scrolls in is blank in the
//                               terminal's own background; the attribute is sent again before
//                               the next text
//   ESC [ ? 1 0 4 9 h  ESC [ ? 2 0 0 4 h
//                               EnterFullScreen: the alternate screen (the cursor saved), and
//                               bracketed paste, so that a paste comes between ESC [ 2 0 0 ~ and
//                               ESC [ 2 0 1 ~; again when a stop left them, before the full screen
//                               is drawn again once the run goes on in the foreground
//   ESC [ ? 2 0 0 4 l  ESC [ ? 1 0 4 9 l
//                               LeaveFullScreen, before the break's echo, and first at close, when
//                               a stop suspends the run and before a signal ends the process
//                               (terminal.cpp): bracketed paste off, the shell's screen and its
//                               cursor back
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
//   BEL                         when the entry form's line input refuses a typed character, and
//                               once for each paste that an answer drops
//   ^ C  CR LF                  the break's echo, on the shell's screen, in place of the output
//                               of the console call under way
//   UTF-8                       every other character of text: the control codes 0..31 and DEL
//                               as their code page 437 glyphs, and as U+FFFD every byte that
//                               starts no well-formed character and every character that
//                               base/unicode.h shows so (the C1 controls, the format characters
//                               that a text does not keep, the embeddings, overrides and
//                               isolates among them), so that no text ever sends a control or
//                               turns the direction of what follows; every other character as
//                               it is
//   ESC [ 0 m  CR LF  ESC [ ? 7 h
//                               at close, and before a signal ends the process (terminal.cpp,
//                               only while the terminal's foreground is the run's): default
//                               colours (not with NO_COLOR), CR LF only when the cursor is not at
//                               column 1 (what follows begins a row of its own), auto-wrap back on
//   ESC [ 0 m  ESC [ ? 7 h      when a stop suspends the run (terminal.cpp; ESC [ 0 m not with
//                               NO_COLOR), after ESC [ ? 2 0 0 4 l  ESC [ ? 1 0 4 9 l while a
//                               full screen is shown
// No query is ever sent, so nothing waits for an answer. Every write is made again when a signal
// interrupted it, and continued when it was short.
//
// Columns: the cursor rule counts each character's columns as base/unicode.h gives them, by the
// rule that the terminals draw by: 2 for East Asian Wide and Fullwidth characters (emoji shown as
// emoji among them), 0 for nonspacing and enclosing marks, the kept zero-width format characters
// and the Hangul jamo vowels and finals, which belong to the character before them, 1 for every
// other character, spacing marks, a glyph of a control code and U+FFFD included. Where a terminal
// counts otherwise (newer emoji, a sequence that it draws as one), the terminal's own count is what
// the user sees.
//
// Accepted from the terminal (read by line_input.cpp), one byte a read and only while a key is
// wanted, so that nothing typed after the last key the run takes leaves the terminal: bytes
// decoded into key codes (console/keys.h): ASCII, UTF-8 characters as their code points (strictly:
// a byte that starts no character, an overlong form, a surrogate, a code point past U+10FFFF or a
// character cut short gives no key), Enter (CR, and LF, so Ctrl-J too), Backspace (DEL or BS),
// Ctrl-letters, Esc, the cursor, editing and function keys as extended keys, Alt with a letter
// (ESC and the letter) and Ctrl-@ (byte 0) as extended keys too; an escape sequence that names no
// PC key, a mouse report and Alt with any other byte as the extended key with scan code 0, and a
// terminal's report (ESC P, ESC X, ESC ], ESC ^ or ESC _, up to BEL or ESC \) as nothing. A poll
// waits for the next byte only after ESC; the rest of a UTF-8 character is read without one.
// ESC [ 2 0 0 ~ and ESC [ 2 0 1 ~ mark a paste (asked for by the full screens only, so never at the
// login's prompt, where such a mark is the one key that keeps the message): a line of the form
// takes the paste's characters as typed ones and its line ends as Enter, moving on to the next
// line, and drops its other keys unseen (a pasted control code is no editing key); an answer (the
// form's question, the menu's option) takes nothing of a paste, which it reads to its end and drops
// with one bell, so that what a paste holds past the form's third line never answers the question
// nor reaches the shell. A terminal that sends no marks has its pastes taken as typed keys. The
// line input takes a typed character only when the rule of a message line (base/message_line.h)
// lets it: it refuses the control codes, the C1 controls and every character shown as U+FFFD (the
// format characters that a text does not keep, among them the embeddings, overrides and isolates),
// a zero-width character with no character before it (but a direction mark), and what does not
// fit the line's columns and bytes. The break keys are Ctrl-C (3) and Ctrl-\ (28): the console's
// mode (terminal.cpp) makes them the terminal's interrupt and quit characters, which raise SIGINT
// and SIGQUIT without flushing anything (NOFLSH), so that the waits see them without reading the
// terminal; the bytes 3 and 28 read all the same (typed before the mode was in force) break too.
// Every other character that the terminal acts on is off: Ctrl-Z, Ctrl-S and Ctrl-Q are ordinary
// keys. Only the caller's translation of line ends (ICRNL, INLCR, IGNCR; as a rule CR becomes LF)
// stays in force, so that an Enter typed and not taken as a key reaches the caller's next read as
// its line end; the erase, kill and end-of-file characters typed then reach it as bytes, not acted
// on.
//
// The terminal's size is read at open, when a full screen is entered, and, from the first full
// screen on (the login run takes no SIGWINCH), after SIGWINCH or a continue in the foreground while
// a key is wanted; while a line input waits, a full screen (the entry form, the menu) is then drawn
// again, or, while the terminal is smaller than it needs, the screen is cleared for a one-line
// notice in the terminal's own colours and nothing else is sent until it is large enough. From a
// stop to that redraw, nothing of the full screen is sent.
//
// The refusal of a terminal that cannot show a full screen goes to standard error after the
// terminal is given back (the shell's screen, the caller's settings): nothing of it is sent here.

#include "console/console.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/breaks.h"
#include "base/decimal.h"
#include "base/failure.h"
#include "base/run.h"
#include "base/system.h"
#include "base/unicode.h"
#include "base/widths.h"
#include "base/write_whole.h"
#include "console/glyphs.h"
#include "console/keys.h"
#include "console/output.h"
#include "console/terminal.h"

namespace {

constexpr int kNoColor = -1;

// The screen's size, as the terminal last told it.
int columns = kFallbackScreenColumns;
int rows = kFallbackScreenRows;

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

// The current attribute, and what the terminal was last told.
int text_color = kNoColor;
int background = kNoColor;
bool blinking = false;
bool pen_sent = false;
int sent_text_color = kNoColor;
int sent_background = kNoColor;
bool sent_blinking = false;

// Output of one console call, sent in one write.
constexpr std::size_t kOutputCapacity = 4096;
char output[kOutputCapacity];
std::size_t output_length = 0;
constexpr std::size_t kPenCapacity = sizeof "\x1b[0;97;47;5m" - 1;
constexpr std::string_view kDefaultBackground = "\x1b[49m";
// The most that one character of text adds to the output: two line ends (one due before it, one
// before a wide character that would start in the last column), each with the background reset
// before it and the attribute sent again after it, and the character's UTF-8 form (a glyph's and
// U+FFFD's are no longer). A text is sent before the output runs short of it.
constexpr std::size_t kCharacterRoom =
    2 * (kDefaultBackground.size() + kLineEndWidth + kPenCapacity) + kUtf8CharacterCapacity;
static_assert(kGlyphCapacity <= kUtf8CharacterCapacity);
static_assert(2 * kTextCapacity * kGlyphCapacity + kCharacterRoom <= sizeof output,
              "two texts go out in one write, but for the line ends of a narrow terminal");
// The control codes that act on the screen rather than show their glyphs, in the program's own
// text: BEL, BS, LF and CR.
constexpr std::uint32_t kActingControls = 1U << '\a' | 1U << '\b' | 1U << '\n' | 1U << '\r';
// U+FFFD, which shows in place of what text must not send.
constexpr std::string_view kReplacementGlyph = "\xEF\xBF\xBD";

constexpr std::string_view kWrapOff = "\x1b[?7l";
constexpr std::string_view kEraseEcho = "\r\x1b[K";
// The alternate screen, then bracketed paste, which holds while a full screen is shown.
constexpr std::string_view kEnterFullScreen = "\x1b[?1049h\x1b[?2004h";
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
  const int err = WriteWhole(terminal.fd, {output, output_length});
  output_length = 0;
  if (err == 0) return;
  ActOnBreakSignal();
  SetIoError(FailureCodeFor(err, IoDirection::kWrite), kTerminalSubject, err);
}

// Appends bytes to the output of the console call under way; a full output is sent first.
void Emit(std::string_view bytes) {
  for (char c : bytes) {
    if (output_length == sizeof output) SendOutput();
    output[output_length++] = c;
  }
}

void EmitNumber(int value) {
  char digits[kDecimalCapacity];
  Emit({digits, FormatDecimal(digits, static_cast<unsigned>(value))});
}

// Sends the current attribute when the terminal does not have it yet; with NO_COLOR, never.
void EmitPen() {
  if (terminal.colorless) return;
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

// A control code that acts, where the room check of EmitText has made room for it: CR to column
// 1, LF a row down, BS a column left but not past column 1, BEL a beep.
void EmitControl(unsigned char c) {
  if (c == '\b') {
    if (cursor_column == 1) return;
    --cursor_column;
  } else if (c == '\r') {
    cursor_column = 1;
  }
  output[output_length++] = static_cast<char>(c);
}

// Appends bytes of text that the room check of EmitText has made room for.
void EmitBytes(std::string_view bytes) {
  for (char c : bytes) output[output_length++] = c;
}

// Where one EmitText stands: whether the last character filled the last column, so that the line
// end is due before the next character that takes columns, a control that acts, or the end of the
// text; and whether the attribute was made sure of since the last line end or send.
struct TextFlow {
  bool wrap_due = false;
  bool pen_ready = false;
};

// The line end that is due, or that a wide character needs before it; the attribute is made sure
// of again before the next character.
void EndRow(TextFlow& flow) {
  EmitLineEnd();
  flow.wrap_due = false;
  flow.pen_ready = false;
}

// Makes sure of the attribute before what shows: once after the text's start, each line end
// and each send.
void ReadyPen(TextFlow& flow) {
  if (!flow.pen_ready) EmitPen();
  flow.pen_ready = true;
}

// Moves the cursor right by the columns of what was just written; past the last column it goes
// to column 1, with the line end due.
void AdvanceCursor(TextFlow& flow, int width) {
  cursor_column += width;
  if (cursor_column > columns) {
    flow.wrap_due = true;
    cursor_column = 1;
  }
}

// The run of characters of one column each, shown as themselves, at the start of rest: as far as
// the last column and as the output has room for. A run of printable ASCII is measured here, any
// other by base/unicode.h. Empty when rest starts with any other character.
PlainRun MeasureRun(std::string_view rest) {
  const auto first = static_cast<unsigned char>(rest[0]);
  const std::size_t room = sizeof output - output_length - kCharacterRoom;
  const std::size_t run_columns =
      std::min(room, static_cast<std::size_t>(std::max(columns - cursor_column, 0)) + 1);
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
  return run;
}

// The run that MeasureRun measured at the start of rest, copied as it is.
void EmitRun(TextFlow& flow, std::string_view rest, PlainRun run) {
  if (flow.wrap_due) EndRow(flow);
  ReadyPen(flow);
  CopyBytes(output + output_length, rest.data(), run.length);
  output_length += run.length;
  AdvanceCursor(flow, static_cast<int>(run.columns));
}

// The character at the start of rest that no run takes: a control code, as its glyph, a
// character shown as U+FFFD, a wide or a zero-width character. Returns the bytes of rest that it
// took.
std::size_t EmitCharacter(TextFlow& flow, std::string_view rest) {
  const auto first = static_cast<unsigned char>(rest[0]);
  std::string_view shown;
  int width = kNarrowColumns;
  std::size_t taken = 1;
  if (first < kFirstC1Control) {
    const Cp437Glyph& glyph = kCp437Glyphs[first];
    shown = {glyph.bytes, glyph.length};
  } else {
    const ShownCharacter c = ReadShownCharacter(rest);
    shown = c.replaced ? kReplacementGlyph : std::string_view(rest.data(), c.length);
    width = c.columns;
    taken = c.length;
  }
  if (width != kZeroWidthColumns) {
    if (flow.wrap_due) EndRow(flow);
    if (cursor_column + width - 1 > columns && cursor_column > 1) EndRow(flow);
    AdvanceCursor(flow, width);
  }
  ReadyPen(flow);
  EmitBytes(shown);
  return taken;
}

// The shell's screen again, with the cursor that the terminal restores; the terminal's own colours
// are in force there until a screen sets its own.
void EmitLeaveFullScreen() {
  Emit(LeaveAlternateScreen());
  text_color = kNoColor;
  background = kNoColor;
  blinking = false;
  pen_sent = false;
}

// The terminal's own wrap off, which only the console's output concerns.
void EmitWrapOff() {
  if (!terminal.dumb) Emit(kWrapOff);
}

// What a full screen needs of a terminal that TERM=dumb names, after the screen's name.
constexpr std::string_view kCursorShortfall =
    " needs a terminal that can move the cursor (TERM=dumb)";

bool IsLargeEnoughFor(const FullScreen& screen) {
  return columns >= screen.columns && rows >= screen.rows;
}

// Appends s to text, as much of it as the text has room for.
void AppendToText(Text& text, std::string_view s) {
  for (char c : s.substr(0, kTextCapacity - text.length)) text.chars[text.length++] = c;
}

// Appends a size as the notices give it: "80x16".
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

}  // namespace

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

void EmitText(std::string_view text, TextSource source) {
  TextFlow flow;
  std::size_t at = 0;
  while (at < text.size()) {
    if (sizeof output - output_length < kCharacterRoom) {
      SendOutput();
      flow.pen_ready = false;
    }
    const auto first = static_cast<unsigned char>(text[at]);
    if (first < kFirstCharacterKey && source == TextSource::kProgram &&
        ((kActingControls >> first) & 1U) != 0) {
      if (flow.wrap_due) EndRow(flow);
      EmitControl(first);
      ++at;
      continue;
    }
    const std::string_view rest(text.data() + at, text.size() - at);
    const PlainRun run = MeasureRun(rest);
    if (run.length > 0) {
      EmitRun(flow, rest, run);
      at += run.length;
    } else {
      at += EmitCharacter(flow, rest);
    }
  }
  if (flow.wrap_due) EmitLineEnd();
}

void EmitErase(int width) {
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

void EmitBell() {
  Emit("\a");
}

void EmitEraseEcho() {
  Emit(kEraseEcho);
}

void ResumeOutput() {
  EmitWrapOff();
  pen_sent = false;
}

void WriteBreakEcho() {
  output_length = 0;
  if (full_screen) EmitLeaveFullScreen();
  EmitText("^C", TextSource::kProgram);
  EmitLineEnd();
  WriteWhole(terminal.fd, {output, output_length});
  output_length = 0;
}

void HoldFullScreen() {
  if (shown_screen != nullptr) output_held = true;
}

bool IsFullScreenShown() {
  return shown_screen != nullptr;
}

std::string_view LeaveAlternateScreen() {
  if (!full_screen) return {};
  full_screen = false;
  cursor_column = shell_cursor_column;
  return kLeaveFullScreen;
}

bool IsCursorAtRowStart() {
  return cursor_column == 1;
}

void FlushOutput() {
  SendOutput();
  ActOnSignals();
}

void ReadScreenSize(int fd) {
  winsize size = {};
  if (SysIoctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    columns = size.ws_col;
    rows = size.ws_row;
  }
}

bool DrawShownScreenAgain() {
  if (shown_screen == nullptr) return false;
  // A stop left the alternate screen: it is shown again before anything is drawn there. The
  // shell's cursor, which the terminal saves again, is taken to be where it was at the first
  // entry: a shell that brings the job back to the foreground has ended its own line.
  if (!full_screen) {
    output_held = false;
    Emit(kEnterFullScreen);
    full_screen = true;
    FlushOutput();
  }
  if (!IsLargeEnoughFor(*shown_screen)) {
    ShowSizeNotice();
    return false;
  }
  output_held = false;
  // What was held back may have held the wrap switch of a continue after a stop.
  EmitWrapOff();
  shown_screen->draw();
  return true;
}

void RefuseUnfitTerminal(const FullScreen& screen) {
  if (terminal.dumb) EndWithUsageError({screen.name, kCursorShortfall});
  if (terminal.fd < 0) return;
  ReadScreenSize(terminal.fd);
  if (!IsLargeEnoughFor(screen)) {
    Text shortfall;
    ComposeSizeShortfall(screen, shortfall);
    RefuseRun(shortfall.View());
  }
}

void EnterFullScreen(const FullScreen& screen) {
  WatchResizes();
  if (terminal.fd >= 0) resize_requested = 0;
  RefuseUnfitTerminal(screen);
  if (terminal.fd >= 0) shown_screen = &screen;
  if (full_screen || !BeginConsoleStatement()) return;
  // What a stop held back before this screen is dropped: this screen is drawn whole.
  output_held = false;
  Emit(kEnterFullScreen);
  full_screen = true;
  shell_cursor_column = cursor_column;
  FlushOutput();
}

void LeaveFullScreen() {
  shown_screen = nullptr;
  output_held = false;
  if (!full_screen || !BeginConsoleStatement()) return;
  EmitLeaveFullScreen();
  FlushOutput();
}

void ClearScreen() {
  if (!BeginConsoleStatement()) return;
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
  if (!BeginConsoleStatement()) return;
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
  if (!BeginConsoleStatement()) return;
  EmitText(first, TextSource::kProgram);
  EmitText(second, TextSource::kProgram);
  FlushOutput();
}

void WriteLine(std::string_view text) {
  WriteLine(text, {});
}

void WriteLine(std::string_view first, std::string_view second) {
  if (!BeginConsoleStatement()) return;
  EmitText(first, TextSource::kProgram);
  EmitText(second, TextSource::kProgram);
  EmitLineEnd();
  FlushOutput();
}

void WriteMessageLine(std::string_view text) {
  if (!BeginConsoleStatement()) return;
  EmitText(text, TextSource::kOutside);
  EmitLineEnd();
  FlushOutput();
}
