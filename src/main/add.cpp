#include "main/add.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "base/decimal.h"
#include "base/failure.h"
#include "base/run.h"
#include "base/system.h"
#include "base/unicode.h"
#include "base/widths.h"
#include "main/signals.h"
#include "store/store.h"

namespace {

constexpr std::string_view kInputSubject = "standard input";

// What --add reads from standard input, one byte more than it takes, so that more is seen.
char input[kAddInputCapacity + 1];

// Puts byte into stored while it has room; every byte counts in check.bytes.
void PutStoredByte(Text& stored, LineCheck& check, char byte) {
  if (stored.length < sizeof stored.chars) stored.chars[stored.length++] = byte;
  ++check.bytes;
}

// The code point as "U+" and at least four upper-case hexadecimal digits.
std::string_view FormatCodePoint(char32_t cp, char (&out)[sizeof "U+10FFFF"]) {
  constexpr char kHex[] = "0123456789ABCDEF";
  constexpr int kLeastDigits = 4;
  constexpr int kMostDigits = 6;
  constexpr int kBitsPerDigit = 4;
  std::size_t n = 0;
  out[n++] = 'U';
  out[n++] = '+';
  int digits = kLeastDigits;
  while (digits < kMostDigits && (cp >> (digits * kBitsPerDigit)) != 0) ++digits;
  for (int shift = (digits - 1) * kBitsPerDigit; shift >= 0; shift -= kBitsPerDigit) {
    out[n++] = kHex[(cp >> shift) & 0xF];
  }
  return {out, n};
}

// The code points of a character with its marks (valid UTF-8), as FormatCodePoint writes each, a
// space between two ("U+0078 U+0301"): as many as out holds, as long as a message line, so that
// the refusal fits its line whole; then " ..." when some are left out.
std::string_view FormatCharacter(std::string_view character, char (&out)[kTextCapacity]) {
  constexpr std::string_view kLeftOut = " ...";
  std::size_t n = 0;
  // Each byte checked against the room left, as Refuse copies: so the copy stays a loop rather
  // than a call of the C library's memcpy, which the program does not import.
  const auto append = [&](std::string_view piece) {
    for (char ch : piece) {
      if (n < sizeof out) out[n++] = ch;
    }
  };
  for (std::string_view rest = character; !rest.empty();) {
    const Utf8Character c = DecodeUtf8Character(rest);
    char code_point[sizeof "U+10FFFF"];
    const std::string_view name = FormatCodePoint(c.code_point, code_point);
    const std::string_view space = n > 0 ? " " : "";
    if (n + space.size() + name.size() + kLeftOut.size() > sizeof out) {
      append(kLeftOut);
      break;
    }
    append(space);
    append(name);
    rest.remove_prefix(c.length);
  }
  return {out, n};
}

// Ends the run for a message that --add does not store: "--add: " and the pieces.
[[noreturn]] void Refuse(std::initializer_list<std::string_view> pieces) {
  char line[kReasonLineCapacity];
  std::size_t n = 0;
  for (std::string_view piece : pieces) {
    for (char c : piece) {
      if (n < sizeof line) line[n++] = c;
    }
  }
  EndWithUsageError({"--add: ", {line, n}});
}

// Ends the run for the fault that check found in line number (from 1).
[[noreturn]] void RefuseLine(int number, const LineCheck& check) {
  char line_digits[kDecimalCapacity];
  const std::string_view line = {line_digits,
                                 FormatDecimal(line_digits, static_cast<unsigned>(number))};
  char code_point[sizeof "U+10FFFF"];
  char count_digits[kDecimalCapacity];
  char limit_digits[kDecimalCapacity];
  switch (check.fault) {
    case LineFault::kNotUtf8:
      Refuse({"line ", line, " is not valid UTF-8"});
    case LineFault::kControlCharacter:
      Refuse({"line ", line, " holds the control character ",
              FormatCodePoint(check.character, code_point)});
    case LineFault::kRefusedCharacter:
      Refuse({"line ", line, " holds ", FormatCodePoint(check.character, code_point),
              ", a format character that a message does not take"});
    case LineFault::kSeparator:
      Refuse({"line ", line, " holds ", FormatCodePoint(check.character, code_point),
              ", a line or paragraph separator that a message does not take"});
    case LineFault::kNothingToJoin:
      Refuse({"line ", line, " begins with ", FormatCodePoint(check.character, code_point),
              ", a zero-width character with no character before it"});
    case LineFault::kNotInCp437: {
      char typed[kTextCapacity];
      Refuse({"line ", line, " holds ", FormatCharacter(check.typed, typed),
              ", which code page 437 lacks (QUILMARK_ENCODING=cp437)"});
    }
    case LineFault::kTooWide:
      Refuse({"line ",
              line,
              " is ",
              {count_digits, FormatDecimal(count_digits, check.columns)},
              " columns wide, more than ",
              {limit_digits, FormatDecimal(limit_digits, kStoredLineWidth)}});
    case LineFault::kTooLong:
    case LineFault::kNone:
      break;
  }
  const std::string_view limit = {limit_digits, FormatDecimal(limit_digits, kStoredLineBytes)};
  // A line too long to be taken whole has no count of its own.
  if (check.bytes == 0) Refuse({"line ", line, " is longer than ", limit, " bytes"});
  Refuse({"line ",
          line,
          " is ",
          {count_digits, FormatDecimal(count_digits, check.bytes)},
          " bytes long, more than ",
          limit});
}

// The characters of a C string up to its NUL, at most kAddInputCapacity + 1 of them, so that a
// longer one is seen to be too long.
std::string_view ViewOfArgument(const char* arg) {
  std::size_t length = 0;
  while (length <= kAddInputCapacity && arg[length] != '\0') ++length;
  return {arg, length};
}

// Reads standard input, up to one byte more than kAddInputCapacity; a failed read ends the run
// with its failure code.
std::string_view ReadStandardInput() {
  std::size_t length = 0;
  while (length < sizeof input) {
    const ssize_t n = SysRead(STDIN_FILENO, input + length, sizeof input - length);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      SetIoError(FailureCodeFor(errno, IoDirection::kRead), kInputSubject, errno);
      CheckIo(kSiteAddInput);
    }
    length += static_cast<std::size_t>(n);
  }
  return {input, length};
}

// Cuts text into its lines, each ended by LF or CR LF (the last one perhaps by the end of text),
// into lines; returns their number, or kMessageLineCount + 1 when there are more than fit.
int SplitLines(std::string_view text, std::string_view (&lines)[kMessageLineCount]) {
  int count = 0;
  while (!text.empty()) {
    if (count == kMessageLineCount) return count + 1;
    std::size_t end = 0;
    while (end < text.size() && text[end] != '\n') ++end;
    std::string_view line(text.data(), end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines[count++] = line;
    text.remove_prefix(end < text.size() ? end + 1 : end);
  }
  return count;
}

}  // namespace

LineCheck PrepareAddedLine(std::string_view given, LineRepertoire repertoire, Text& stored) {
  LineCheck check;
  stored.length = 0;
  for (std::string_view rest = given; !rest.empty();) {
    const Utf8Character c = DecodeUtf8Character(rest);
    if (c.length == 0) {
      check.fault = LineFault::kNotUtf8;
      return check;
    }
    rest.remove_prefix(c.length);
  }
  // Where the character under way begins in given: a refusal for code page 437 names it whole.
  std::size_t character_start = 0;
  for (std::size_t at = 0; at < given.size();) {
    if (given[at] == '\t') {
      const std::size_t blanks = CountTabBlanks(check.columns);
      for (std::size_t i = 0; i < blanks; ++i) PutStoredByte(stored, check, ' ');
      check.columns += blanks;
      character_start = ++at;
      continue;
    }
    const Utf8Character c = DecodeUtf8Character({given.data() + at, given.size() - at});
    // The line so far as given: a zero-width character after a tab joins it, as it joins the
    // tab's last blank in the stored line, and neither composes to a character of code page 437.
    const NextCodePoint next = CheckNextCodePoint({given.data(), at}, c.code_point, repertoire);
    if (!next.joins) character_start = at;
    if (next.fault != LineFault::kNone) {
      check.fault = next.fault;
      check.character = c.code_point;
      if (next.fault == LineFault::kNotInCp437) {
        const std::string_view rest(given.data() + character_start, given.size() - character_start);
        check.typed = {rest.data(), NextCharacterLength(rest)};
        check.character = DecodeUtf8Character(check.typed).code_point;
      }
      return check;
    }
    check.columns += static_cast<std::size_t>(next.columns);
    for (std::size_t i = 0; i < c.length; ++i) PutStoredByte(stored, check, given[at + i]);
    at += c.length;
  }
  check.fault = CheckLineSize(check.columns, check.bytes);
  return check;
}

void StoreGivenMessage(int count, char** args) {
  // So that neither the message file nor what the run writes takes a closed one's place.
  GuardStandardStreams();
  // Standard output belongs to the caller: a failure, of the read of standard input as of the
  // store, writes only its plain words.
  LeaveReportLineOut();
  std::string_view given[kMessageLineCount];
  int lines = 0;
  if (count > 0) {
    if (count > kMessageLineCount) Refuse({"more than three lines (a message has one to three)"});
    for (lines = 0; lines < count; ++lines) given[lines] = ViewOfArgument(args[lines]);
  } else {
    termios settings;
    if (SysTcgetattr(STDIN_FILENO, &settings) == 0) {
      Refuse(
          {"standard input is a terminal: give the lines as arguments, or type the message "
           "with quilmark N"});
    }
    const std::string_view text = ReadStandardInput();
    if (text.size() > kAddInputCapacity) {
      Refuse({"standard input holds more than a message of three lines"});
    }
    lines = SplitLines(text, given);
    if (lines > kMessageLineCount) Refuse({"more than three lines (a message has one to three)"});
  }
  if (lines == 0) {
    Refuse({"no line given: give one to three lines as arguments or on standard input"});
  }
  const LineRepertoire repertoire = MessageFileEncoding() == FileEncoding::kCp437
                                        ? LineRepertoire::kCp437
                                        : LineRepertoire::kUnicode;
  Text stored[kMessageLineCount];
  bool all_empty = true;
  for (int i = 0; i < lines; ++i) {
    const LineCheck check = given[i].size() > kAddInputCapacity
                                ? LineCheck{LineFault::kTooLong, 0, 0, 0}
                                : PrepareAddedLine(given[i], repertoire, stored[i]);
    if (check.fault != LineFault::kNone) RefuseLine(i + 1, check);
    all_empty = all_empty && stored[i].length == 0;
  }
  if (all_empty) Refuse({"the message has only empty lines"});
  InstallRunHandlers();
  AppendMessage(stored[0].View(), stored[1].View(), stored[2].View());
  EndRun(0);
}
