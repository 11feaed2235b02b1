#include "store/reader.h"

#include <algorithm>
#include <cerrno>

#include "base/breaks.h"
#include "base/failure.h"
#include "base/system.h"
#include "base/unicode.h"
#include "store/file_io.h"
#include "store/format.h"

namespace {

bool IsLineEndByte(unsigned char c) {
  return c == kCr || c == kLf || c == kDataEnd;
}

// The index of the first CR, LF or Ctrl-Z in bytes[0, count), or count. The chunks are looked at
// whole, without an early exit, so that the compiler can compare many bytes at once.
std::size_t FindLineEndByte(const unsigned char* bytes, std::size_t count) {
  constexpr std::size_t kChunk = 64;
  std::size_t i = 0;
  for (; i + kChunk <= count; i += kChunk) {
    unsigned char found = 0;
    for (std::size_t k = 0; k < kChunk; ++k) {
      const unsigned char c = bytes[i + k];
      found |= static_cast<unsigned char>((c == kCr) | (c == kLf) | (c == kDataEnd));
    }
    if (found != 0) break;
  }
  while (i < count && !IsLineEndByte(bytes[i])) ++i;
  return i;
}

// Reads more of the file after the bytes held; false at the end of the file, after a failed read
// and while any failure is pending (which a read must not replace). Between full blocks of a long
// file it looks for the break.
bool ReadMore(ByteSource& source) {
  if (source.ended || source.length == sizeof block_buffer || IsIoErrorPending()) return false;
  if (source.full_block) CheckForBreak();
  const ssize_t n = RetryInterrupted([&] {
    return SysRead(source.fd, block_buffer + source.length, sizeof block_buffer - source.length);
  });
  if (n <= 0) {
    if (n < 0) NoteFailure(errno, IoDirection::kRead);
    source.ended = true;
    return false;
  }
  source.length += static_cast<std::size_t>(n);
  source.full_block = source.length == sizeof block_buffer;
  return true;
}

// Whether the Ctrl-Z that is the next byte ends the data: it does when it lies within the last
// kTailWindow bytes of the file. Reads ahead until that is known.
bool EndsDataHere(ByteSource& source) {
  if (IsInTailWindow(source.length - source.at) && !source.ended) {
    // At most kTailWindow bytes, moved within the block by a loop (ARCHITECTURE.md, "What every
    // start costs").
    for (std::size_t i = source.at; i < source.length; ++i)
      block_buffer[i - source.at] = block_buffer[i];
    source.length -= source.at;
    source.at = 0;
    while (IsInTailWindow(source.length) && ReadMore(source)) {
    }
  }
  return IsInTailWindow(source.length - source.at);
}

// The next byte without passing it; -1 at the end of the data or after a failed read.
int PeekByte(ByteSource& source) {
  if (source.at == source.length) {
    source.at = 0;
    source.length = 0;
    if (!ReadMore(source)) return -1;
  }
  const unsigned char c = block_buffer[source.at];
  if (c == kDataEnd && EndsDataHere(source)) return -1;
  return c;
}

// Moves past the byte at the reader's place, counting it and taking it into the hash.
void PassByte(ByteSource& source) {
  HashByte(source.hash, block_buffer[source.at]);
  ++source.at;
  ++source.consumed;
}

}  // namespace

void ReadMessageLine(ByteSource& source, FileEncoding encoding, Text& line) {
  // The line a block at a time, up to its line end or the end of the data: its first
  // kLineSourceCapacity bytes kept, from which its text is made, and every byte checked as UTF-8.
  char kept[kLineSourceCapacity];
  std::size_t kept_length = 0;
  Utf8LineCheck check;
  while (PeekByte(source) >= 0) {
    const unsigned char* from = block_buffer + source.at;
    std::size_t count = FindLineEndByte(from, source.length - source.at);
    if (count == 0) {
      if (*from != kDataEnd) break;  // CR or LF: the line ends
      count = 1;  // a Ctrl-Z before the last kTailWindow bytes: an ordinary character
    }
    const std::size_t keep = std::min(count, sizeof kept - kept_length);
    for (std::size_t i = 0; i < keep; ++i) kept[kept_length++] = static_cast<char>(from[i]);
    CheckUtf8Bytes(check, from, count);
    HashBytes(source.hash, from, count);
    source.at += count;
    source.consumed += count;
    source.open_line = true;
  }
  const LineEncoding read_as =
      encoding == FileEncoding::kCp437 ? LineEncoding::kCp437 : FindLineEncoding(check);
  ConvertLineBytes({kept, kept_length}, read_as, kShownLineWidth, line);
  const int c = PeekByte(source);
  if (c != kCr && c != kLf) return;
  PassByte(source);
  source.open_line = false;
  if (c == kCr && PeekByte(source) == kLf) PassByte(source);
}
