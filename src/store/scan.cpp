#include "store/scan.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "base/breaks.h"
#include "base/failure.h"
#include "base/run.h"
#include "base/system.h"
#include "base/widths.h"
#include "store/byte_vector.h"
#include "store/file_io.h"
#include "store/format.h"

namespace {

// The line end that byte c makes, with the byte before it, as 1 or 0: a CR makes one, and so does
// a LF that no CR comes right before (CR LF is one line end).
unsigned CountLineEnd(unsigned char c, unsigned char before) {
  return static_cast<unsigned>(c == kCr) | (static_cast<unsigned>(c == kLf) & (before != kCr));
}

#if defined(__GNUC__)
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
}  // namespace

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
void CloseAfterScan(int fd, const ScanSites& sites) {
  CloseMessageFile(fd);
  CheckIo(sites.close);
}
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
