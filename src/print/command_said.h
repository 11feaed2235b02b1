#pragma once

// What a printer command said on its standard error, made fit to follow the plain-words line on
// the terminal: written as the program writes a message file line, so that no byte of it acts on
// the terminal (no escape sequence, no cursor left in the middle of a row).

#include <cstddef>
#include <string_view>

#include "base/widths.h"

// The line that follows the text when the command said more than was kept.
inline constexpr std::string_view kCommandSaidLeftOut =
    "quilmark: (the rest of what the printer command said is left out)\n";
// Bytes that one byte of what the command said may become: a code page 437 glyph is at most three
// (all lie in the Basic Multilingual Plane), and U+FFFD, three, stands for a character of at least
// two.
inline constexpr std::size_t kShownBytesPerSaidByte = 3;
// The longest text that FormatCommandSaid writes: the bytes kept, shown, then a line end after the
// last line and the line that tells of a cut.
inline constexpr std::size_t kCommandSaidShownCapacity =
    kShownBytesPerSaidByte * kCommandErrorCapacity + 1 + kCommandSaidLeftOut.size();

// Writes what the command said to out (kCommandSaidShownCapacity bytes) and returns its length.
// said is what was kept, at most kCommandErrorCapacity bytes; cut tells that the command said
// more. Line by line (CR LF, LF or CR ends a line, and each is written as LF), every line is read
// as a message file line is: as UTF-8 when its bytes are valid UTF-8 with a character of more than
// one byte, otherwise as code page 437. The control codes 0..31 and DEL are written as their code
// page 437 glyphs, and the characters that the screen shows as U+FFFD as U+FFFD. A cut text ends
// at its last line end, or, when it has none, after its last whole character, and the line
// kCommandSaidLeftOut follows it. The last line gets a line end when it has none.
std::size_t FormatCommandSaid(std::string_view said, bool cut, char* out);
