#pragma once

// quilmark --add: a message of one to three lines, given as arguments or on standard input in
// UTF-8, checked as the entry form would take it and stored without the form or a terminal.

#include <cstddef>
#include <string_view>

#include "base/message_line.h"
#include "base/text.h"

// What PrepareAddedLine found.
struct LineCheck {
  LineFault fault = LineFault::kNone;
  char32_t character = 0;       // the code point at fault
  std::size_t columns = 0;      // the line's columns, its tabs expanded
  std::size_t bytes = 0;        // the line's bytes in UTF-8, its tabs expanded
  std::string_view typed = {};  // kNotInCp437: the character as given, with its marks
};

// Makes the text that a line given in UTF-8 is handed to the store as, by the rule of a message
// line (base/message_line.h): its tabs expanded to blanks, in UTF-8; for a file kept in code page
// 437, which the store writes it in, every character must compose to one of code page 437 (NFC).
// stored holds it when the fault is kNone; otherwise the fault found first: the bytes' validity,
// then each character in order, then the line's width and length.
LineCheck PrepareAddedLine(std::string_view given, LineRepertoire repertoire, Text& stored);

// Stores the message whose lines are lines[0, count), or, with none, the lines read from
// standard input (each ended by LF or CR LF, the last one perhaps not), and ends the run: status 0
// when it is stored, kRefusedStatus with a line on standard error when it is refused and nothing is
// stored, and the store's failure code with its plain-words line when the store fails. Nothing is
// written on standard output, which belongs to the caller.
[[noreturn]] void StoreGivenMessage(int count, char** lines);
