#pragma once

// quilmark --add: a message of one to three lines, given as arguments or on standard input in
// UTF-8, checked as the entry form would take it and stored without the form or a terminal.

#include <cstddef>
#include <string_view>

#include "base/text.h"

// What keeps a line given to --add from being stored.
enum class LineFault : unsigned char {
  kNone,
  kNotUtf8,           // its bytes are not valid UTF-8
  kControlCharacter,  // a C0 or C1 control, or DEL (a tab is expanded, not refused)
  kRefusedCharacter,  // a character that the entry form refuses: a format character
  kNothingToJoin,     // a zero-width character first, with no character before it to join
  kNotInCp437,        // a character that code page 437 lacks, when the file is kept in it
  kTooWide,           // more than kStoredLineWidth columns
  kTooLong,           // more than kStoredLineBytes bytes
};

// What PrepareAddedLine found.
struct LineCheck {
  LineFault fault = LineFault::kNone;
  char32_t character = 0;       // the code point at fault
  std::size_t columns = 0;      // the line's columns, its tabs expanded
  std::size_t bytes = 0;        // the line's bytes in UTF-8, its tabs expanded
  std::string_view typed = {};  // kNotInCp437: the character as given, with its marks
};

// The columns of a tab stop: a tab becomes blanks up to the next multiple of them, as expand does.
inline constexpr std::size_t kTabColumns = 8;

// Makes the text that a line given in UTF-8 is handed to the store as: its tabs expanded to
// blanks, in UTF-8; when cp437 is set (the file is kept in code page 437, which the store writes
// it in) every character must compose to one of code page 437 (NFC). stored holds it when the
// fault is kNone; otherwise the fault found first: the bytes' validity, then each character in
// order, then the line's width and length.
LineCheck PrepareAddedLine(std::string_view given, bool cp437, Text& stored);

// Stores the message whose lines are lines[0, count), or, with none, the lines read from
// standard input (each ended by LF or CR LF, the last one perhaps not), and ends the run: status 0
// when it is stored, kRefusedStatus with a line on standard error when it is refused and nothing is
// stored, and the store's failure code with its plain-words line when the store fails. Nothing is
// written on standard output, which belongs to the caller.
[[noreturn]] void StoreGivenMessage(int count, char** lines);
