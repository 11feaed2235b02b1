#pragma once

#include <cstddef>
#include <string_view>

#include "base/message_line.h"
#include "base/text.h"

// The 16 PC text colours; backgrounds are the first eight.
enum PcColor : int {
  kBlack,
  kBlue,
  kGreen,
  kCyan,
  kRed,
  kMagenta,
  kBrown,
  kLightGrey,
  kDarkGrey,
  kLightBlue,
  kLightGreen,
  kLightCyan,
  kLightRed,
  kLightMagenta,
  kYellow,
  kWhite,
};
// The eight base colours, kBlack to kLightGrey: the backgrounds, and the text colours whose bright
// forms follow them in the same order (kDarkGrey is the bright kBlack).
inline constexpr int kBaseColorCount = 8;
// Added to a text colour, it makes the text blink: SetTextColor takes the colour mod 16.
inline constexpr int kBlinking = 16;

// Opens the terminal as the console and puts its mode in force. A run that was started in the
// foreground of a process group it does not lead (by a script without job control) makes a group
// of its own and holds the terminal's foreground for the run, so that the break keys reach only
// it. In the background, a run that waits for the foreground (a command letter was given) is
// stopped by the terminal until the shell brings it to the foreground; one that does not wait
// opens nothing. A run started in the background by a shell without job control, which shares
// that shell's foreground group (started_in_background), is such a job that no shell can bring to
// the foreground: it leaves the terminal alone, makes no group of its own and takes no foreground.
// False when there is no console: no controlling terminal, or not in the foreground. Every console
// statement then fails with code 6.
bool OpenConsole(bool wait_for_foreground, bool started_in_background);
// Whether the console is open on a terminal: without one, every console statement fails.
bool IsConsoleOpen();
// Acts on a waiting break ("^C" and a line end), leaves the alternate screen, moves the cursor to
// column 1 of a new row unless it stands at column 1, then gives the terminal back the settings
// and the foreground found at open. Returns true when a break was acted on or noted.
bool CloseConsole();
// A screen that fills the terminal (the entry form, the setup menu): its name in the notices
// ("the entry form"), the size of terminal that it needs, and how it is drawn again when the
// terminal is resized while a line input waits on it. draw draws the screen as it stood when that
// line input began, and leaves the cursor where the input began and the input's colours in force;
// the console then shows again what has been typed.
struct FullScreen {
  std::string_view name;
  int columns;
  int rows;
  void (*draw)();
};
// Ends the run with a refusal when the terminal cannot show screen: when it cannot move the
// cursor, TERM=dumb, on which the console sends no escape sequence at all ("quilmark: NAME needs
// a terminal that can move the cursor (TERM=dumb)"), or when it is smaller than the screen needs
// ("quilmark: NAME needs 80x16, this terminal is 40x12"). The terminal is given back first, so
// that the line, on standard error, lands on the shell's screen at the start of a row; status 64.
void RefuseUnfitTerminal(const FullScreen& screen);
// Makes screen the one that the terminal shows, before it is drawn, after the refusal of
// RefuseUnfitTerminal. The terminal's alternate screen is shown (unless it is already), so that
// the shell's own screen comes back as it was when the console leaves it (LeaveFullScreen, a stop,
// or the end of the run). From then on, a resize while a line input waits draws the screen again;
// when the terminal has become too small, a notice of one line stands instead, the keys typed
// meanwhile are taken without echo, and the screen is drawn again once the terminal is large
// enough. A stop leaves the alternate screen; when the run goes on in the foreground, the screen
// is shown and drawn again as after a resize.
void EnterFullScreen(const FullScreen& screen);
// Shows the shell's own screen again, the cursor where it stood at EnterFullScreen, and the
// terminal's own colours in force until a screen sets its own; a resize draws nothing again.
void LeaveFullScreen();

// Blanks every cell in the current attribute; cursor to column 1, row 1.
void ClearScreen();
// Text colour c mod 16; blinking when c is above 15. The background is kept.
void SetTextColor(int c);
// Background b mod 8.
void SetBackground(int b);
// Cursor to column, row (1-based); nothing happens when either lies off the screen.
void MoveCursor(int column, int row);
// Writes the program's own text (UTF-8) at the cursor, which moves right by the columns of each
// character; after the last column it goes at once to column 1 of the next row, and a wide
// character that would start in the last column goes there first. CR, LF, backspace and bell act;
// every other control code shows as its code page 437 glyph.
void WriteText(std::string_view text);
void WriteText(std::string_view first, std::string_view second);
// WriteText, then CR LF.
void WriteLine(std::string_view text);
void WriteLine(std::string_view first, std::string_view second);
// Writes a line of text from outside the program (a message line) as WriteLine does, but every
// control code in it shows as its glyph, CR, LF, backspace and bell included.
void WriteMessageLine(std::string_view text);

// Reads a typed message line with echo and the editing keys into line, by the rule of a message
// line (base/message_line.h) in the given repertoire: a typed character that the rule refuses, or
// that would not fit, is not taken and rings the bell; nothing is drawn that the line does not
// hold. The characters of a paste are taken as typed ones, and a line end of it ends the line; the
// rest of the paste goes to the next line input.
void ReadLine(LineRepertoire repertoire, Text& line);
// Reads a typed answer line of up to kLineInputCapacity characters (more are ignored, without a
// sound) and gives its first character; Enter alone gives 13. A paste answers nothing: it is read
// to its end and dropped, with one bell.
char32_t ReadAnswer();
// Reads one key without echo: a character's code point, or 0 for an extended key, then its scan
// code on the next call.
char32_t ReadKey();
// Whether a key is waiting that was typed before now: on the terminal, not yet read, or decoded
// and not yet taken. Nothing is read.
bool IsInputWaiting();

// Acts on what the signal handlers noted: a break key (the keys typed dropped, "^C" and a line end,
// status 255), a break signal of the system (status 255), a stop and the continue after it. The
// console acts after every output and at every key; the program's entry hands it to the waits of
// base/breaks.h, so that the store and the printer act alike while they wait. Safe to call while
// the console is closed.
void ActOnSignals();

// For the run's signal handlers (main/signals.h); each is safe in a signal handler. NoteBreakKey
// notes a break key typed at the terminal (SIGINT or SIGQUIT that the terminal raised), which the
// console acts on: typed keys dropped, "^C" and a line end, status 255. WakeKeyRead makes a key
// read that is about to block return at once, so that a signal that arrives just before it is
// acted on without waiting for a key.
void NoteBreakKey();
void WakeKeyRead();
