#pragma once

// The one rule of a message line, for the entry form as keys are typed, for --add as it takes a
// given line, and for the store as it writes one. A line holds at most kStoredLineWidth columns
// and kStoredLineBytes bytes of characters that show as themselves (base/unicode.h): no control
// code, no character shown as U+FFFD, no zero-width character with nothing before it to join (but
// a direction mark, which joins none), and, when the message file is kept in code page 437, only
// characters that compose to one of it.
//
// A line is checked as it grows, one code point at a time (CheckNextCodePoint), then by its size
// (CheckLineSize). The form refuses, with its bell, a code point that either refuses; --add expands
// its tabs to blanks (CountTabBlanks), checks each code point and then the whole line's size, so
// that its refusal can name the line's columns and bytes. The store cuts a line to what a stored
// line holds (CutToStoredLine).

#include <cstddef>
#include <string_view>

// What keeps a line, or a code point of it, from being stored.
enum class LineFault : unsigned char {
  kNone,
  kNotUtf8,           // its bytes are not valid UTF-8
  kControlCharacter,  // a C0 or C1 control, or DEL
  kRefusedCharacter,  // a character shown as U+FFFD: a format character that a text does not keep
  kSeparator,         // a line or paragraph separator (U+2028, U+2029), shown as U+FFFD too
  kNothingToJoin,     // a zero-width character first, with no character before it to join
  kNotInCp437,        // a character that code page 437 lacks, when the file is kept in it
  kTooWide,           // more than kStoredLineWidth columns
  kTooLong,           // more than kStoredLineBytes bytes
};

// The characters that a line may hold: every one that shows as itself, or, for a message file
// kept in code page 437, only those that also compose to one of its characters.
enum class LineRepertoire : unsigned char { kUnicode, kCp437 };

// What a code point appended to a line does.
struct NextCodePoint {
  LineFault fault;  // kNone when the line takes it, its size aside
  int columns;      // the columns that it adds
  bool joins;       // whether it belongs to the line's last character rather than beginning one
};

// The verdict on code point cp appended to line, a line's text that the rule took so far: the
// first fault of a control code, a character shown as U+FFFD, a zero-width character with nothing
// before it, and a character (the line's last with cp, when cp joins it) that the repertoire lacks.
NextCodePoint CheckNextCodePoint(std::string_view line, char32_t cp, LineRepertoire repertoire);

// Whether a line of `columns` columns and `bytes` bytes fits a stored line: kTooWide, then
// kTooLong, or kNone.
LineFault CheckLineSize(std::size_t columns, std::size_t bytes);

// The length of the longest start of text that a stored line holds, cut between two characters.
std::size_t CutToStoredLine(std::string_view text);

// The columns of a tab stop: a tab at column `column` (from 0) becomes the blanks up to the next
// multiple of them, as expand does.
inline constexpr std::size_t kTabColumns = 8;
constexpr std::size_t CountTabBlanks(std::size_t column) {
  return kTabColumns - column % kTabColumns;
}
