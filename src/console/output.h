#pragma once

// The console's screen output (console.cpp), for the console's other files: the output of one
// console call, gathered and sent in one write; the cursor rule, by which text and the line
// input's erase move the cursor; the screen's size and the full screen's redraw after a resize.

#include <string_view>

// Whose text EmitText writes: the program's own, whose CR, LF, BS and BEL act, or text from
// outside (a message line, a typed line), whose every control code shows as its glyph.
enum class TextSource : unsigned char { kProgram, kOutside };

// Text at the cursor, by the console's cursor rule: each character shows as it is (a control code
// as its glyph, what text must not send as U+FFFD) and moves the cursor right by its columns; a
// wide character that would start in the last column goes to column 1 of the next row first, and
// after the last column the cursor goes at once to column 1 of the next row, once the zero-width
// characters that follow in the same text have joined the character. The attribute is sent before
// the first character that shows, and again after a line end, when the terminal does not have it.
void EmitText(std::string_view text, TextSource source);
// CR LF: the cursor to column 1 of the next row.
void EmitLineEnd();
// The echo of one erased character of `width` columns: each of its cells becomes a blank in the
// current attribute and the cursor goes back to the first. At column 1 the erase goes no
// further: it blanks that cell (the echo of an answer line that went on to the next row).
void EmitErase(int width);
// BEL: a refused character's sound.
void EmitBell();
// CR ESC [ K: the row that the terminal echoed keys typed ahead of the open on is cleared, and the
// cursor's column 1 made true.
void EmitEraseEcho();
// Sends what this call produced, in one write, then acts on signals that arrived.
void FlushOutput();

// After the console's mode is put in force (at open, and when a stopped run goes on): the
// terminal's own wrap goes off with the next output, which it alone concerns, and the attribute is
// sent again before the next text.
void ResumeOutput();
// The break's echo: the output of the call under way dropped, the shell's screen shown again, and
// "^C" with a line end written at once; a failed write is passed over.
void WriteBreakEcho();

// The sequence that leaves a full screen: bracketed paste off, and the alternate screen left, with
// the shell's screen and its cursor back.
inline constexpr std::string_view kLeaveFullScreen = "\x1b[?2004l\x1b[?1049l";
// For the terminal's giving back, each safe in a signal handler. LeaveAlternateScreen notes the
// alternate screen left, the cursor where the terminal restores it, and returns the sequence that
// leaves it, for the caller to send (empty when the shell's screen is shown). IsCursorAtRowStart:
// whether the cursor stands at column 1.
std::string_view LeaveAlternateScreen();
bool IsCursorAtRowStart();

// For a stop, which leaves the alternate screen, and the continue after it (terminal.cpp).
// HoldFullScreen: the output of the full screen shown, if any, is held back from now on, until the
// screen is drawn again. IsFullScreenShown: whether a full screen (the form, the menu) is shown,
// so that a continue in the foreground draws it again, as after a resize.
void HoldFullScreen();
bool IsFullScreenShown();

// Reads the size of the terminal fd, when it tells it.
void ReadScreenSize(int fd);
// After a resize or a continue, while a line input waits: the full screen shown is drawn again, on
// the alternate screen shown again when a stop left it, or the notice stands while the terminal is
// too small for it. True when the screen was drawn again, so that the line input shows what it
// holds; false, too, when no full screen is shown.
bool DrawShownScreenAgain();
