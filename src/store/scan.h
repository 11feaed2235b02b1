#pragma once

// Walking the message file's lines from a given offset to the data end, as the reader takes them
// (format.h): counting them, and writing them whole as UTF-8 text. A line is read in the encoding
// that its bytes give it, as the boot display reads it (base/unicode.h), however long it is: the
// file is taken a block at a time.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/sites.h"

// The line ends counted in a run of the file's bytes: CR LF, CR alone and LF alone each end a
// line. TallyLines takes the run in pieces; LineTally{} has seen no byte.
struct LineTally {
  std::uint64_t ends = 0;
  unsigned char last = 0;  // the last byte taken
  bool any = false;        // whether a byte was taken
};
void TallyLines(LineTally& tally, const unsigned char* bytes, std::size_t count);
// The lines of the bytes taken: their line ends, and one more when the last line has none.
std::uint64_t CountedLines(const LineTally& tally);
// Whether the bytes taken end inside a line, after its last byte and before a line end.
bool EndsInsideLine(const LineTally& tally);
// The line ends that complete the last message of the bytes taken, so that a message added after
// them begins at a message's first line: the end of an unended last line, then as many empty
// lines as the last message lacks. A line added by hand is so a message of its own, and every
// message after it keeps its three lines.
std::size_t LineEndsToCompleteMessage(const LineTally& tally);

// Tallies the lines of the open file's bytes from `from` to `to`, a block at a time, looking for
// the break between blocks (base/breaks.h) and passing over holes, which hold no line end; 0,
// or the system error of a read that failed.
int TallyFileLines(int fd, off_t from, off_t to, LineTally& tally);
// The messages that so many lines make: three lines a message, and a last one of fewer.
std::uint64_t MessagesOfLines(std::uint64_t lines);

// The sites of a walk over the message file's lines.
struct ScanSites {
  Site open;
  Site tail;
  Site read;
  Site close;
};

// The messages that the message file holds: three lines a message, a last message of one or two
// lines counts, and a file of more than 0 bytes holds at least one (the boot display shows it). 0
// when there is no file, nor a folder for it. A failure to open or read the file ends the run.
std::uint64_t CountFileMessages(const ScanSites& sites);

// Hands every line of the message file to put, in order, as UTF-8 text: each whole line followed
// by LF, and an empty line between two messages; three empty lines for a file of more than 0
// bytes whose data holds none. A control character (C0, DEL) becomes its code page 437 glyph and a
// character that the screen shows as U+FFFD becomes U+FFFD, so that no control byte of the file
// is handed on. Nothing when there is no file, nor a folder for it. A failure to open or read the
// file ends the run, with nothing handed on when it fails in a first reading of all the data.
void ListFileMessages(void (*put)(std::string_view text), const ScanSites& sites);
