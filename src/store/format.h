#pragma once

// The message file's format: text lines in UTF-8 or code page 437 (store.h, FileEncoding), three
// lines a message, oldest first. The
// program ends every line it writes with CR LF; a reader also takes a CR alone or a LF alone as a
// line end. The first Ctrl-Z within the last kTailWindow bytes of the file ends the data; an
// earlier Ctrl-Z is an ordinary character.
//
// Here: the bytes that these rules name, the rule that finds the data end, and the bytes of a
// stored message. Reading the lines is in reader.h.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/sites.h"
#include "base/widths.h"
#include "store/store.h"

inline constexpr unsigned char kCr = 13;
inline constexpr unsigned char kLf = 10;
inline constexpr unsigned char kDataEnd = 26;  // Ctrl-Z

// The Ctrl-Z rule: a Ctrl-Z with bytes_to_end bytes from it to the end of the file, itself
// included, lies within the last kTailWindow bytes of the file. The first one that does ends the
// data; an earlier one is an ordinary character.
constexpr bool IsInTailWindow(std::uint64_t bytes_to_end) {
  return bytes_to_end <= kTailWindow;
}

// The last bytes of the message file and the end of its data among them.
struct DataTail {
  // The file's last kTailWindow bytes and the one before them (all of a shorter file), so that the
  // byte before the data end is known too, and room for one byte more, read to see whether the
  // file has grown past its measured end.
  unsigned char bytes[kTailWindow + 2];
  off_t start;  // the offset of bytes[0]
  off_t size;   // the file's length: start and the bytes read, as measured
  off_t end;    // the data end: the first Ctrl-Z within the last kTailWindow bytes, or size
};

// Reads the last bytes of the file, length bytes long as measured, and finds the data end among
// them. kRead; kChanged when the read finds another length (a program that takes no lock has cut
// the file or added to it since it was measured); kFailed with the system error in err.
enum class TailRead : unsigned char { kRead, kChanged, kFailed };
TailRead ReadTailBytes(int fd, off_t length, DataTail& tail, int& err);
// ReadTailBytes whose failure ends the run at site: false when the file has another length, and
// the caller measures it again.
bool ReadDataTail(int fd, off_t length, Site site, DataTail& tail);
// Reads the file's last bytes where its data ends, whatever its size says: the whole file from its
// start, a block at a time with a look for the break between blocks (base/breaks.h), to a read
// that returns 0. For a file whose size is not the length of its data. 0, or the system error of a
// read that failed.
int ReadTailToTheEnd(int fd, DataTail& tail);

// The bytes of a stored message (at least kStoredMessageCapacity), after lead_line_ends line ends
// (at most kMessageLineCount) that complete the data's last message; returns their number. Each
// line is cut to kStoredLineWidth columns and kStoredLineBytes bytes, then written in the
// encoding: its UTF-8 as it is, or code page 437 as base/unicode.h composes it.
std::size_t ComposeMessage(unsigned char* message, FileEncoding encoding,
                           std::size_t lead_line_ends, std::string_view line1,
                           std::string_view line2, std::string_view line3);
