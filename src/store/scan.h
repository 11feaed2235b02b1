#pragma once

// Walking the message file's lines from a given offset to the data end, as the reader takes them
// (format.h): counting them, the file taken a block at a time. Writing them whole as UTF-8 text is
// list.h's.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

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

// The message file opened for a walk over its lines, with its length and the end of its data: -1
// when there is no file, nor a folder for it. The length is where the reads end: the size
// measured, or, when a read finds another length, the size measured again when the file has
// changed meanwhile, or, when it has not, where a read of the whole file ends (its size is not the
// length of its data). A failure to open it or to read its tail ends the run.
int OpenForScan(const ScanSites& sites, off_t& size, off_t& data_end);
// Closes the message file after a scan; a failure ends the run at the scan's close site.
void CloseAfterScan(int fd, const ScanSites& sites);

// The messages that the message file holds: three lines a message, a last message of one or two
// lines counts, and a file of more than 0 bytes holds at least one (the boot display shows it). 0
// when there is no file, nor a folder for it. A failure to open or read the file ends the run.
std::uint64_t CountFileMessages(const ScanSites& sites);
