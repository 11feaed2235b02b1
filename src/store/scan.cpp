#include "store/scan.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "base/breaks.h"
#include "base/cp437.h"
#include "base/failure.h"
#include "base/run.h"
#include "base/system.h"
#include "base/unicode.h"
#include "base/widths.h"
#include "store/file_io.h"
#include "store/format.h"

namespace {

// The code points below this one are ASCII, each one byte of UTF-8 as it is.
constexpr char32_t kFirstNonAscii = 0x80;

// The line end that byte c makes, with the byte before it, as 1 or 0: a CR makes one, and so does
// a LF that no CR comes right before (CR LF is one line end).
unsigned CountLineEnd(unsigned char c, unsigned char before) {
  return static_cast<unsigned>(c == kCr) | (static_cast<unsigned>(c == kLf) & (before != kCr));
}

// Sixteen bytes taken at once, where the compiler has vectors (GCC and clang): a comparison gives
// each lane 0xFF where it holds, 0 where it does not.
#if defined(__GNUC__)
using ByteVector = unsigned char __attribute__((vector_size(16)));

ByteVector LoadVector(const unsigned char* bytes) {
  ByteVector vector;
  std::memcpy(&vector, bytes, sizeof vector);
  return vector;
}

// Adds to each lane the line ends among the 16 bytes at `bytes`, each looked at with the one
// before it: its CR and LF, less a LF that a CR comes right before (a comparison that holds is
// 0xFF, so that it is subtracted to add 1).
void CountLineEndLanes(ByteVector& lanes, const unsigned char* bytes) {
  const ByteVector here = LoadVector(bytes);
  const ByteVector before = LoadVector(bytes - 1);
  const auto lf = reinterpret_cast<ByteVector>(here == kLf);
  lanes -= reinterpret_cast<ByteVector>(here == kCr);
  lanes -= lf;
  lanes += lf & reinterpret_cast<ByteVector>(before == kCr);
}
#endif

// The line ends among bytes[1, count), each byte looked at with the one before it.
std::uint64_t CountLineEndsAfterFirst(const unsigned char* bytes, std::size_t count) {
  std::uint64_t ends = 0;
  std::size_t i = 1;
#if defined(__GNUC__)
  // Four vectors a round; each lane counts up to 255 line ends in a byte before the lanes are
  // added up.
  constexpr std::size_t kRoundBytes = 4 * sizeof(ByteVector);
  constexpr int kRoundsPerSum = 255 / 4;
  while (i + kRoundBytes <= count) {
    ByteVector lanes = {};
    for (int round = 0; round < kRoundsPerSum && i + kRoundBytes <= count; ++round) {
      CountLineEndLanes(lanes, bytes + i);
      CountLineEndLanes(lanes, bytes + i + sizeof(ByteVector));
      CountLineEndLanes(lanes, bytes + i + 2 * sizeof(ByteVector));
      CountLineEndLanes(lanes, bytes + i + 3 * sizeof(ByteVector));
      i += kRoundBytes;
    }
    for (std::size_t lane = 0; lane < sizeof(ByteVector); ++lane) ends += lanes[lane];
  }
#endif
  for (; i < count; ++i) ends += CountLineEnd(bytes[i], bytes[i - 1]);
  return ends;
}

// The first CR or LF in bytes[0, count), or count.
std::size_t FindLineEnd(const unsigned char* bytes, std::size_t count) {
  std::size_t i = 0;
  while (i < count && bytes[i] != kCr && bytes[i] != kLf) ++i;
  return i;
}

// Where the data that follows offset begins: offset itself when it lies in data or the file
// system cannot tell data from holes, the end of the file's holes when only holes follow. 0 in
// err, or the system error of a seek that failed.
off_t SkipHole(int fd, off_t offset, int& err) {
  err = 0;
  const off_t data = RetryInterrupted([&] { return SysLseek(fd, offset, kSeekData); });
  if (data >= 0) return data;
  if (errno == ENXIO) return std::numeric_limits<off_t>::max();
  if (errno != EINVAL) err = errno;
  return offset;
}

// The message file opened for a walk over its lines, with its length and the end of its data: -1
// when there is no file, nor a folder for it. The length is where the reads end: the size
// measured, or, when a read finds another length, the size measured again when the file has
// changed meanwhile, or, when it has not, where a read of the whole file ends (its size is not the
// length of its data). A failure to open it or to read its tail ends the run.
int OpenForScan(const ScanSites& sites, off_t& size, off_t& data_end) {
  struct stat status;
  const int fd = OpenMessageFileIfThere(O_RDONLY, status, sites.open);
  if (fd < 0) return -1;
  DataTail tail;
  for (;;) {
    int err = 0;
    const TailRead read = ReadTailBytes(fd, status.st_size, tail, err);
    if (read == TailRead::kFailed) FailStore(err, IoDirection::kRead, sites.tail);
    if (read == TailRead::kRead) break;
    struct stat now;
    err = StatusOf(fd, now);
    if (err != 0) FailStore(err, IoDirection::kRead, sites.tail);
    if (IsUnchangedSince(now, status)) {
      err = ReadTailToTheEnd(fd, tail);
      if (err != 0) FailStore(err, IoDirection::kRead, sites.tail);
      break;
    }
    // A program that takes no lock has changed the file: it is measured again.
    status = now;
    CheckForBreak();
  }
  size = tail.size;
  data_end = tail.end;
  return fd;
}

// Closes the message file after a scan; a failure ends the run at the scan's close site.
void CloseAfterScan(int fd, const ScanSites& sites) {
  CloseMessageFile(fd);
  CheckIo(sites.close);
}

// The part of the file that block_buffer holds.
struct Window {
  int fd;
  off_t start;
  std::size_t length;
};

// Makes the window hold the bytes from `at` (at least `need` of them, or all up to `end`) and
// returns how many of the bytes from `at` to `end` it holds; 0 at `end`. A failed read ends the
// run at site.
std::size_t Reach(Window& window, off_t at, off_t end, std::size_t need, Site site) {
  if (at >= end) return 0;
  const auto wanted = static_cast<std::size_t>(std::min<off_t>(end - at, static_cast<off_t>(need)));
  const off_t held_end = window.start + static_cast<off_t>(window.length);
  if (at < window.start || at + static_cast<off_t>(wanted) > held_end) {
    window.start = at;
    window.length = ReadAt(window.fd, block_buffer, sizeof block_buffer, at, site);
    if (window.length == 0) return 0;  // the file has shrunk since it was measured
  }
  return static_cast<std::size_t>(
      std::min<off_t>(end, window.start + static_cast<off_t>(window.length)) - at);
}

// The text that ListMessages hands on, gathered into pieces.
struct ListOutput {
  void (*put)(std::string_view text);
  char bytes[kStoreBlockSize / 16];
  std::size_t length;
};
static_assert(sizeof ListOutput::bytes >= kUtf8CharacterCapacity, "a piece holds a character");

// Hands on the pieces gathered so far, and empties out.
void Flush(ListOutput& out) {
  if (out.length > 0) out.put({out.bytes, out.length});
  out.length = 0;
}

// Makes room for count more bytes.
void Reserve(ListOutput& out, std::size_t count) {
  if (out.length + count > sizeof out.bytes) Flush(out);
}

void PutCodePoint(ListOutput& out, char32_t cp) {
  Reserve(out, kUtf8CharacterCapacity);
  out.length += EncodeUtf8Character(cp, out.bytes + out.length);
}

void PutByte(ListOutput& out, char c) {
  Reserve(out, 1);
  out.bytes[out.length++] = c;
}

// Puts the text of bytes read in code page 437; returns how many it took (all of them).
std::size_t PutCp437Bytes(ListOutput& out, const unsigned char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const char32_t cp = Cp437CodePoint(bytes[i]);
    if (cp < kFirstNonAscii) {
      PutByte(out, static_cast<char>(cp));
    } else {
      PutCodePoint(out, IsShownAsReplacement(cp) ? kReplacementCharacter : cp);
    }
  }
  return count;
}

// Puts the text of bytes read in UTF-8; returns how many it took: all but a character that the
// bytes end inside of.
std::size_t PutUtf8Bytes(ListOutput& out, const unsigned char* bytes, std::size_t count) {
  std::size_t i = 0;
  while (i < count) {
    const unsigned char first = bytes[i];
    if (first < kFirstNonAscii) {
      const bool control = first < kFirstPrintable || first == kDeleteCharacter;
      if (control) {
        PutCodePoint(out, Cp437CodePoint(first));
      } else {
        PutByte(out, static_cast<char>(first));
      }
      ++i;
      continue;
    }
    const std::string_view rest(reinterpret_cast<const char*>(bytes + i), count - i);
    const Utf8Character c = DecodeUtf8Character(rest);
    if (c.length == 0) {
      // Cut off by the end of the bytes held, in a line that is valid UTF-8 as a whole.
      if (rest.size() < kUtf8CharacterCapacity) break;
      PutCodePoint(out, kReplacementCharacter);
      ++i;
      continue;
    }
    // Valid UTF-8 encodes again to the same bytes.
    PutCodePoint(out, IsShownAsReplacement(c.code_point) ? kReplacementCharacter : c.code_point);
    i += c.length;
  }
  return i;
}

// Puts the text of the line whose bytes run from `from` to `to`, read in encoding.
void PutLine(ListOutput& out, Window& window, off_t from, off_t to, LineEncoding encoding,
             Site site) {
  for (off_t at = from; at < to;) {
    const std::size_t held = Reach(window, at, to, kUtf8CharacterCapacity, site);
    if (held == 0) return;
    const unsigned char* bytes = block_buffer + (at - window.start);
    const std::size_t taken = encoding == LineEncoding::kUtf8 ? PutUtf8Bytes(out, bytes, held)
                                                              : PutCp437Bytes(out, bytes, held);
    if (taken == 0) return;  // the file has shrunk inside a character
    at += static_cast<off_t>(taken);
  }
}

// Finds where the line that begins at `from` ends (its first CR or LF, or the data end) and how
// it is read.
off_t FindLine(Window& window, off_t from, off_t data_end, LineEncoding& encoding, Site site) {
  Utf8LineCheck check;
  off_t at = from;
  for (;;) {
    const std::size_t held = Reach(window, at, data_end, 1, site);
    if (held == 0) break;
    const unsigned char* bytes = block_buffer + (at - window.start);
    const std::size_t length = FindLineEnd(bytes, held);
    CheckUtf8Bytes(check, bytes, length);
    at += static_cast<off_t>(length);
    if (length < held) break;
  }
  encoding = FindLineEncoding(check);
  return at;
}

// The offset after the line end at `at` (CR LF, CR or LF), or `at` at the data end.
off_t PassLineEnd(Window& window, off_t at, off_t data_end, Site site) {
  if (Reach(window, at, data_end, kLineEndWidth, site) == 0) return at;
  const unsigned char c = block_buffer[at - window.start];
  ++at;
  if (c == kCr && Reach(window, at, data_end, 1, site) > 0 &&
      block_buffer[at - window.start] == kLf) {
    ++at;
  }
  return at;
}

}  // namespace

void TallyLines(LineTally& tally, const unsigned char* bytes, std::size_t count) {
  if (count == 0) return;
  tally.ends += CountLineEnd(bytes[0], tally.any ? tally.last : 0);
  tally.ends += CountLineEndsAfterFirst(bytes, count);
  tally.last = bytes[count - 1];
  tally.any = true;
}

bool EndsInsideLine(const LineTally& tally) {
  return tally.any && tally.last != kCr && tally.last != kLf;
}

std::uint64_t CountedLines(const LineTally& tally) {
  return tally.ends + (EndsInsideLine(tally) ? 1 : 0);
}

std::size_t LineEndsToCompleteMessage(const LineTally& tally) {
  const std::uint64_t lacking =
      (kMessageLineCount - CountedLines(tally) % kMessageLineCount) % kMessageLineCount;
  return static_cast<std::size_t>(lacking) + (EndsInsideLine(tally) ? 1 : 0);
}

int TallyFileLines(int fd, off_t from, off_t to, LineTally& tally) {
  for (bool first = true; from < to; first = false) {
    if (!first) CheckForBreak();
    const auto want = static_cast<std::size_t>(
        std::min<off_t>(to - from, static_cast<off_t>(sizeof block_buffer)));
    std::size_t got = 0;
    int err = PreadAll(fd, block_buffer, want, from, got);
    if (err != 0) return err;
    if (got == 0) break;
    const std::uint64_t ends_before = tally.ends;
    TallyLines(tally, block_buffer, got);
    from += static_cast<off_t>(got);
    // A block without a line end that ends in a zero byte may run into a hole, whose bytes are
    // all zero: no line end, and a zero byte last, as the block already has. The hole is passed
    // over to the next data, so that a sparse file costs what its data does.
    if (tally.ends == ends_before && tally.last == 0 && from < to) {
      from = std::min(SkipHole(fd, from, err), to);
      if (err != 0) return err;
    }
  }
  return 0;
}

std::uint64_t MessagesOfLines(std::uint64_t lines) {
  return (lines + kMessageLineCount - 1) / kMessageLineCount;
}

std::uint64_t CountFileMessages(const ScanSites& sites) {
  off_t size = 0;
  off_t data_end = 0;
  const int fd = OpenForScan(sites, size, data_end);
  if (fd < 0) return 0;
  LineTally tally;
  const int err = TallyFileLines(fd, 0, data_end, tally);
  if (err != 0) FailStore(err, IoDirection::kRead, sites.read);
  CloseAfterScan(fd, sites);
  // A file with bytes but no line in its data (a Ctrl-Z alone) shows a message of empty lines.
  return std::max<std::uint64_t>(MessagesOfLines(CountedLines(tally)), size > 0 ? 1 : 0);
}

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
  Window window = {fd, 0, 0};
  ListOutput out = {put, {}, 0};
  // A file kept in code page 437 is read as the login run reads it: every line in code page 437.
  const bool cp437 = MessageFileEncoding() == FileEncoding::kCp437;
  std::uint64_t line = 0;
  for (off_t at = 0; at < data_end; ++line) {
    if (line > 0 && line % kMessageLineCount == 0) PutByte(out, static_cast<char>(kLf));
    LineEncoding encoding = LineEncoding::kCp437;
    const off_t end = FindLine(window, at, data_end, encoding, sites.read);
    if (cp437) encoding = LineEncoding::kCp437;
    PutLine(out, window, at, end, encoding, sites.read);
    PutByte(out, static_cast<char>(kLf));
    at = PassLineEnd(window, end, data_end, sites.read);
    if (at == end) break;  // the data has ended (or the file shrunk)
  }
  // A file with bytes but no line in its data (a Ctrl-Z alone) holds a message of empty lines, as
  // the login run shows it and as it is counted.
  if (data_end == 0 && size > 0) {
    for (int i = 0; i < kMessageLineCount; ++i) PutByte(out, static_cast<char>(kLf));
  }
  Flush(out);
  CloseAfterScan(fd, sites);
}
