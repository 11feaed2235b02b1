#include "store/list.h"

#include <algorithm>
#include <cstring>

#include "base/breaks.h"
#include "base/cp437.h"
#include "base/failure.h"
#include "base/text.h"
#include "base/unicode.h"
#include "base/widths.h"
#include "store/byte_vector.h"
#include "store/file_io.h"
#include "store/format.h"
#include "store/scan.h"
#include "store/store.h"

namespace {

// The code points below this one are ASCII, each one byte of UTF-8 as it is.
constexpr char32_t kFirstNonAscii = 0x80;

// The list's output, gathered into writes of at least kListWriteSize bytes, so that a long list
// costs few calls. It is handed on once it holds that many (MakeRoom); until then it has room for
// the most that one step adds: the empty line between two messages, a block's bytes, and a LF.
constexpr std::size_t kListWriteSize = kStoreBlockSize;
struct ListOutput {
  void (*put)(std::string_view text);
  std::size_t length;
  char bytes[kListWriteSize + kStoreBlockSize + kLineEndWidth];
};
ListOutput list_output;

// Hands on what is gathered, and empties out.
void Flush(ListOutput& out) {
  if (out.length > 0) out.put({out.bytes, out.length});
  out.length = 0;
}

// Makes room for one step: hands on what is gathered once it is kListWriteSize bytes.
void MakeRoom(ListOutput& out) {
  if (out.length >= kListWriteSize) Flush(out);
}

void PutCodePoint(ListOutput& out, char32_t cp) {
  MakeRoom(out);
  out.length += EncodeUtf8Character(cp, out.bytes + out.length);
}

void PutByte(ListOutput& out, char c) {
  MakeRoom(out);
  out.bytes[out.length++] = c;
}

// Puts at most a block of bytes that are the same in the output: printable ASCII.
void PutPlainBytes(ListOutput& out, const unsigned char* bytes, std::size_t count) {
  MakeRoom(out);
  CopyBytes(out.bytes + out.length, reinterpret_cast<const char*>(bytes), count);
  out.length += count;
}

// Whether the byte is printable ASCII, which every encoding reads as itself.
bool IsPlainByte(unsigned char c) {
  return c >= kFirstPrintable && c < kDeleteCharacter;
}

#if defined(__GNUC__)
// The index of the first of the vector's bytes that is not printable ASCII, or its size: below the
// first printable character a lane wraps round past the last.
std::size_t FindOtherThanPlain(const ByteVector& bytes) {
  const ByteVector lanes = bytes - static_cast<unsigned char>(kFirstPrintable);
  return FindFirstLane(reinterpret_cast<ByteVector>(
      lanes >= static_cast<unsigned char>(kDeleteCharacter - kFirstPrintable)));
}
#endif

// How many of bytes[0, count) from the first on are printable ASCII.
std::size_t CountPlainBytes(const unsigned char* bytes, std::size_t count) {
  std::size_t i = 0;
#if defined(__GNUC__)
  for (; i + sizeof(ByteVector) <= count; i += sizeof(ByteVector)) {
    const std::size_t other = FindOtherThanPlain(LoadVector(bytes + i));
    if (other < sizeof(ByteVector)) return i + other;
  }
#endif
  while (i < count && IsPlainByte(bytes[i])) ++i;
  return i;
}

// Copies the printable ASCII at the start of bytes[0, count) to `to` as it counts it, and returns
// how many bytes it is. The copy goes a vector at a time, never beyond count bytes: some of the
// bytes after the printable ones may be copied too.
std::size_t CopyPlainBytes(const unsigned char* bytes, std::size_t count, char* to) {
  std::size_t i = 0;
#if defined(__GNUC__)
  for (; i + sizeof(ByteVector) <= count; i += sizeof(ByteVector)) {
    const ByteVector vector = LoadVector(bytes + i);
    std::memcpy(to + i, &vector, sizeof vector);
    const std::size_t other = FindOtherThanPlain(vector);
    if (other < sizeof(ByteVector)) return i + other;
  }
#endif
  for (; i < count && IsPlainByte(bytes[i]); ++i) to[i] = static_cast<char>(bytes[i]);
  return i;
}

// The first CR or LF in bytes[0, count), or count.
std::size_t FindLineEnd(const unsigned char* bytes, std::size_t count) {
  std::size_t i = 0;
#if defined(__GNUC__)
  for (; i + sizeof(ByteVector) <= count; i += sizeof(ByteVector)) {
    const ByteVector vector = LoadVector(bytes + i);
    const std::size_t end =
        FindFirstLane(reinterpret_cast<ByteVector>((vector == kCr) | (vector == kLf)));
    if (end < sizeof(ByteVector)) return i + end;
  }
#endif
  while (i < count && bytes[i] != kCr && bytes[i] != kLf) ++i;
  return i;
}

// Puts the text of bytes read in code page 437; returns how many it took (all of them).
std::size_t PutCp437Bytes(ListOutput& out, const unsigned char* bytes, std::size_t count) {
  std::size_t i = 0;
  while (i < count) {
    if (IsPlainByte(bytes[i])) {
      const std::size_t plain = CountPlainBytes(bytes + i, count - i);
      PutPlainBytes(out, bytes + i, plain);
      i += plain;
      continue;
    }
    const char32_t cp = Cp437CodePoint(bytes[i++]);
    PutCodePoint(out, IsShownAsReplacement(cp) ? kReplacementCharacter : cp);
  }
  return count;
}

// Puts the text of bytes read in UTF-8; returns how many it took: all but a character that the
// bytes end inside of.
std::size_t PutUtf8Bytes(ListOutput& out, const unsigned char* bytes, std::size_t count) {
  std::size_t i = 0;
  while (i < count) {
    const std::string_view rest(reinterpret_cast<const char*>(bytes + i), count - i);
    // The characters shown as written are put as their bytes: valid UTF-8 encodes again to the
    // same bytes.
    const std::size_t written = CountShownAsWritten(rest);
    if (written > 0) {
      PutPlainBytes(out, bytes + i, written);
      i += written;
      continue;
    }
    const unsigned char first = bytes[i];
    if (first < kFirstNonAscii) {
      // A control character or DEL.
      PutCodePoint(out, Cp437CodePoint(first));
      ++i;
      continue;
    }
    const Utf8Character c = DecodeUtf8Character(rest);
    if (c.length == 0) {
      // Cut off by the end of the bytes held, in a line that is valid UTF-8 as a whole.
      if (rest.size() < kUtf8CharacterCapacity) break;
      PutCodePoint(out, kReplacementCharacter);
      ++i;
      continue;
    }
    // A character shown as U+FFFD.
    PutCodePoint(out, kReplacementCharacter);
    i += c.length;
  }
  return i;
}

// Puts the text of a line's bytes, read in encoding; returns how many it took.
std::size_t PutLineBytes(ListOutput& out, const unsigned char* bytes, std::size_t count,
                         LineEncoding encoding) {
  return encoding == LineEncoding::kUtf8 ? PutUtf8Bytes(out, bytes, count)
                                         : PutCp437Bytes(out, bytes, count);
}

// The file's data as the list reads it, in order, a block at a time into block_buffer: the
// bytes from `start` on, `held` of them, never beyond the data end.
struct ListWalk {
  int fd;
  off_t data_end;
  off_t start;
  std::size_t held;
  Site site;
};

// Reads the block that begins at `from`, looking for the break before every block but the first;
// nothing is held at the data end or where the file ends early (it has shrunk). A failed read ends
// the run.
void ReadBlockAt(ListWalk& walk, off_t from) {
  if (from > 0) CheckForBreak();
  walk.start = from;
  walk.held = 0;
  if (from >= walk.data_end) return;
  const auto want = static_cast<std::size_t>(
      std::min<off_t>(walk.data_end - from, static_cast<off_t>(sizeof block_buffer)));
  walk.held = ReadAt(walk.fd, block_buffer, want, from, walk.site);
}

// The end of what the walk holds.
off_t HeldEnd(const ListWalk& walk) {
  return walk.start + static_cast<off_t>(walk.held);
}

// The offset after the line end (CR LF, CR or LF) at `at`, which the walk holds; the next block is
// read when a CR ends the block held.
off_t PassLineEnd(ListWalk& walk, off_t at) {
  const unsigned char c = block_buffer[at - walk.start];
  ++at;
  if (c != kCr) return at;
  if (at == HeldEnd(walk)) ReadBlockAt(walk, at);
  if (at < HeldEnd(walk) && block_buffer[at - walk.start] == kLf) ++at;
  return at;
}

// Puts a line longer than a block, which begins at `from` at the start of the block held, and
// returns where it ends (its line end, or the data end). Its encoding is known only at its end:
// it is read on to there, then read again as it is put.
off_t PutLongLine(ListWalk& walk, ListOutput& out, off_t from, bool cp437) {
  Utf8LineCheck check;
  off_t end = from;
  for (;;) {
    const std::size_t length = FindLineEnd(block_buffer, walk.held);
    CheckUtf8Bytes(check, block_buffer, length);
    end = walk.start + static_cast<off_t>(length);
    if (length < walk.held || walk.held == 0) break;
    ReadBlockAt(walk, end);
  }
  const LineEncoding encoding = cp437 ? LineEncoding::kCp437 : FindLineEncoding(check);
  for (off_t at = from; at < end;) {
    ReadBlockAt(walk, at);
    const auto count = static_cast<std::size_t>(std::min(end, HeldEnd(walk)) - at);
    const std::size_t taken = PutLineBytes(out, block_buffer, count, encoding);
    if (taken == 0) break;  // the file has shrunk inside a character
    at += static_cast<off_t>(taken);
  }
  ReadBlockAt(walk, end);
  return end;
}

// Begins the next line of the list: an empty line first when a message has been put whole. The
// lines of the current message are counted in message_lines.
char* BeginListLine(ListOutput& out, std::size_t& message_lines) {
  MakeRoom(out);
  char* put = out.bytes + out.length;
  if (message_lines == kMessageLineCount) {
    *put++ = static_cast<char>(kLf);
    message_lines = 0;
  }
  ++message_lines;
  return put;
}

// Puts the lines from `from` on that are printable ASCII to a line end within the block held, each
// followed by LF (BeginListLine); returns where the first other line begins.
off_t PutPlainLines(ListWalk& walk, ListOutput& out, off_t from, std::size_t& message_lines) {
  if (from < walk.start || from >= HeldEnd(walk)) return from;
  std::size_t at = static_cast<std::size_t>(from - walk.start);
  for (;;) {
    const std::size_t lines_before = message_lines;
    char* put = BeginListLine(out, message_lines);
    const std::size_t length = CopyPlainBytes(block_buffer + at, walk.held - at, put);
    const std::size_t end = at + length;
    const unsigned char c = end < walk.held ? block_buffer[end] : 0;
    // Another line, or a CR as the block's last byte, whose LF may be in the next block: left to
    // PutNextLine, with nothing put.
    if (end + 1 >= walk.held || (c != kCr && c != kLf)) {
      message_lines = lines_before;
      break;
    }
    put += length;
    *put++ = static_cast<char>(kLf);
    out.length = static_cast<std::size_t>(put - out.bytes);
    at = end + 1;
    if (c == kCr && block_buffer[at] == kLf) ++at;
  }
  return walk.start + static_cast<off_t>(at);
}

// Puts the line that begins at `from`, and LF after it; returns where the next line begins, or the
// data end when the data ends inside this line.
off_t PutNextLine(ListWalk& walk, ListOutput& out, off_t from, bool cp437) {
  for (;;) {
    if (from >= HeldEnd(walk) || from < walk.start) ReadBlockAt(walk, from);
    if (walk.held == 0) return walk.data_end;  // the data has ended (or the file shrunk)
    const std::size_t first = static_cast<std::size_t>(from - walk.start);
    const unsigned char* const bytes = block_buffer + first;
    const std::size_t held = walk.held - first;
    // Most lines are printable ASCII to their line end, and are put as they are.
    std::size_t length = CountPlainBytes(bytes, held);
    if (length < held && (bytes[length] == kCr || bytes[length] == kLf)) {
      PutPlainBytes(out, bytes, length);
      PutByte(out, static_cast<char>(kLf));
      return PassLineEnd(walk, from + static_cast<off_t>(length));
    }
    Utf8LineCheck check;
    length = FindLineEnd(bytes, held);
    const bool ends = length < held || HeldEnd(walk) == walk.data_end;
    if (!ends && first > 0) {
      // The line goes on past the block: it is read again from its start.
      ReadBlockAt(walk, from);
      continue;
    }
    off_t end = from + static_cast<off_t>(length);
    if (ends) {
      CheckUtf8Bytes(check, bytes, length);
      const LineEncoding encoding = cp437 ? LineEncoding::kCp437 : FindLineEncoding(check);
      PutLineBytes(out, bytes, length, encoding);
    } else {
      end = PutLongLine(walk, out, from, cp437);
    }
    PutByte(out, static_cast<char>(kLf));
    return end < HeldEnd(walk) ? PassLineEnd(walk, end) : walk.data_end;
  }
}

}  // namespace

void ListFileMessages(void (*put)(std::string_view text), const ScanSites& sites) {
  off_t size = 0;
  off_t data_end = 0;
  const int fd = OpenForScan(sites, size, data_end);
  if (fd < 0) return;
  // The whole data is read once before anything is handed on, each read checked, so that a file
  // that cannot be read ends the run with nothing written: what has been written cannot be taken
  // back, and a caller would take a part for the queue. A read that fails only in the walk below,
  // after this pass read the same bytes, still ends the run after a part.
  LineTally whole_data;
  const int err = TallyFileLines(fd, 0, data_end, whole_data);
  if (err != 0) FailStore(err, IoDirection::kRead, sites.read);
  ListWalk walk = {fd, data_end, 0, 0, sites.read};
  ListOutput& out = list_output;
  out.put = put;
  out.length = 0;
  // A file kept in code page 437 is read as the login run reads it: every line in code page 437.
  const bool cp437 = MessageFileEncoding() == FileEncoding::kCp437;
  std::size_t message_lines = 0;
  for (off_t at = 0; at < data_end;) {
    at = PutPlainLines(walk, out, at, message_lines);
    if (at >= data_end) break;
    out.length = static_cast<std::size_t>(BeginListLine(out, message_lines) - out.bytes);
    at = PutNextLine(walk, out, at, cp437);
  }
  // A file with bytes but no line in its data (a Ctrl-Z alone) holds a message of empty lines, as
  // the login run shows it and as it is counted.
  if (data_end == 0 && size > 0) {
    for (int i = 0; i < kMessageLineCount; ++i) PutByte(out, static_cast<char>(kLf));
  }
  Flush(out);
  CloseAfterScan(fd, sites);
}
