#pragma once

#include <cstddef>
#include <string_view>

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

// Opens the terminal as the console. False when there is none: no controlling terminal, or the
// run is not in the terminal's foreground. Every console statement then fails with code 6.
bool OpenConsole();
// Whether the console is open on a terminal: without one, every console statement fails.
bool IsConsoleOpen();
// Acts on a waiting break ("^C" and a line end), moves the cursor to column 1 of a new row unless
// it stands at column 1, then gives the terminal back the settings found at open. Returns true
// when a break was acted on.
bool CloseConsole();

// Blanks every cell in the current attribute; cursor to column 1, row 1.
void ClearScreen();
// Text colour c mod 16; blinking when c is above 15. The background is kept.
void SetTextColor(int c);
// Background b mod 8.
void SetBackground(int b);
// Cursor to column, row (1-based); nothing happens when either lies off the screen.
void MoveCursor(int column, int row);
// Writes text at the cursor, which moves right; after the last column it goes at once to column 1
// of the next row. CR, LF, backspace and bell act; every other byte shows as its glyph.
void WriteText(std::string_view text);
void WriteText(std::string_view first, std::string_view second);
// WriteText, then CR LF.
void WriteLine(std::string_view text);
void WriteLine(std::string_view first, std::string_view second);
// Reads a typed line with echo and the editing keys; line gets its first max characters.
void ReadLine(std::size_t max, Text& line);
// Reads a typed line and gives its first character; Enter alone gives 13.
unsigned char ReadAnswer();
// Reads one key without echo; an extended key gives 0, then its scan code on the next call.
unsigned char ReadKey();
// Whether a key is waiting that was typed before now: on the terminal, not yet read, or taken
// from it during a wait. Nothing is read.
bool IsInputWaiting();

// Waits up to timeout_ms (kWaitWithoutLimit: no limit) until fd is ready for events (POLLIN or
// POLLOUT; fd -1: the whole time), watching for the break meanwhile: the break key, or a break
// signal of the system, ends the run within kBreakWatchMs. While it waits it takes a byte from
// the terminal at most once every kBreakWatchMs: byte 28 is the break key, any other byte is kept
// for the next key read. True when fd is ready, false when the time has passed.
bool AwaitReady(int fd, short events, int timeout_ms);
// Waits timeout_ms, watching for the break as AwaitReady does: for a wait that has no descriptor
// to wait on, such as another run's lock on the message file.
void WaitForBreak(int timeout_ms);
// Acts on a break signalled since the last call, and on a break key typed since the terminal was
// last looked at, without waiting: for long work that waits for nothing, between its blocks. It
// looks at the terminal at most once every kBreakWatchMs, counted from the first wait or look, so
// that short work takes no typed-ahead key; a byte other than the break key is kept for the next
// key read.
void CheckForBreak();
inline constexpr int kWaitWithoutLimit = -1;
// The longest a wait goes without looking for the break.
inline constexpr int kBreakWatchMs = 50;
