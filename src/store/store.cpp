// The message file: code page 437 text lines ended by CR LF, three lines a message, oldest first.

#include "store/store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>

#include "main/run.h"

Text MessageLines[kMessageLineCount];

namespace {

constexpr unsigned char kCr = 13;
constexpr unsigned char kLf = 10;
constexpr unsigned char kDataEnd = 26;  // Ctrl-Z ends the readable data
constexpr std::uint64_t kHashStart = 14695981039346656037ULL;
constexpr std::uint64_t kHashPrime = 1099511628211ULL;

unsigned char file_buffer[16384];

// What ReadMessage consumed for the shown message, so that ClearMessage removes exactly that:
// the number of bytes, their hash, and whether they end inside a line (at a Ctrl-Z or the end of
// the file) rather than after a line end.
std::uint64_t shown_length = 0;
std::uint64_t shown_hash = kHashStart;
bool shown_ends_open = false;

struct ByteSource {
  int fd;
  std::size_t at;
  std::size_t length;
  bool ended;
  std::uint64_t consumed;
  std::uint64_t hash;
  bool open_line;
};

// The next byte of the file without passing it; -1 at the end of the file, after a failed read,
// or while a failure is pending.
int PeekByte(ByteSource& source) {
  if (source.at < source.length) return file_buffer[source.at];
  if (source.ended || IsIoErrorPending()) return -1;
  ssize_t n;
  do {
    n = read(source.fd, file_buffer, sizeof file_buffer);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    if (n < 0) SetIoError(FailureCodeFor(errno, IoDirection::kRead), kMessageFileName, errno);
    source.ended = true;
    return -1;
  }
  source.at = 0;
  source.length = static_cast<std::size_t>(n);
  return file_buffer[0];
}

void PassByte(ByteSource& source) {
  source.hash = (source.hash ^ file_buffer[source.at]) * kHashPrime;
  ++source.at;
  ++source.consumed;
}

// Passes every byte up to the next CR or Ctrl-Z, or to the end of the file.
void PassLineRest(ByteSource& source) {
  while (PeekByte(source) >= 0) {
    std::size_t i = source.at;
    std::uint64_t hash = source.hash;
    while (i < source.length && file_buffer[i] != kCr && file_buffer[i] != kDataEnd) {
      hash = (hash ^ file_buffer[i]) * kHashPrime;
      ++i;
    }
    source.consumed += i - source.at;
    source.open_line = source.open_line || i > source.at;
    source.at = i;
    source.hash = hash;
    if (i < source.length) return;
  }
}

// Reads one line of at most kShownLineWidth characters; the rest of a longer line and its line
// end are passed over. Past the end of the data every line is empty.
void ReadMessageLine(ByteSource& source, Text& line) {
  line.length = 0;
  int c;
  while (line.length < kShownLineWidth && (c = PeekByte(source)) >= 0 && c != kCr &&
         c != kDataEnd) {
    line.chars[line.length++] = static_cast<char>(c);
    PassByte(source);
    source.open_line = true;
  }
  PassLineRest(source);
  if (PeekByte(source) != kCr) return;
  PassByte(source);
  source.open_line = false;
  if (PeekByte(source) == kLf) PassByte(source);
}

// Opens the message file; only a regular file counts (a directory, FIFO or device of that name is
// refused with code 5, found without blocking). Returns -1 with the failure pending and its
// system error in err.
int OpenMessageFile(int flags, int& err) {
  int fd = open(kMessageFileName, flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    err = errno;
    SetIoError(FailureCodeFor(err, IoDirection::kOpen), kMessageFileName, err);
    return -1;
  }
  struct stat status;
  if (fstat(fd, &status) != 0) {
    err = errno;
    close(fd);
    SetIoError(kAccessDenied, kMessageFileName, err);
    return -1;
  }
  if (!S_ISREG(status.st_mode)) {
    close(fd);
    err = S_ISDIR(status.st_mode) ? EISDIR : 0;
    SetIoError(kAccessDenied, kMessageFileName, err, "not a regular file");
    return -1;
  }
  return fd;
}

int OpenMessageFile(int flags) {
  int err = 0;
  return OpenMessageFile(flags, err);
}

void CloseMessageFile(int fd) {
  if (close(fd) != 0 && errno != EINTR)
    SetIoError(FailureCodeFor(errno, IoDirection::kWrite), kMessageFileName, errno);
}

// Holds the file for a read-modify-write against other runs; released when it is closed.
void LockMessageFile(int fd) {
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

// The file's length, or -1 with the failure pending.
off_t MeasureFile(int fd) {
  struct stat status;
  if (fstat(fd, &status) != 0) {
    SetIoError(FailureCodeFor(errno, IoDirection::kRead), kMessageFileName, errno);
    return -1;
  }
  return status.st_size;
}

// Reads up to count bytes at offset; returns how many, or -1 with the failure pending.
ssize_t ReadAt(int fd, unsigned char* bytes, std::size_t count, off_t offset) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = pread(fd, bytes + done, count - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetIoError(FailureCodeFor(errno, IoDirection::kRead), kMessageFileName, errno);
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// Writes all count bytes at offset; false with the failure pending (101 for a disk that takes
// fewer bytes than it is given).
bool WriteAt(int fd, const unsigned char* bytes, std::size_t count, off_t offset) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = pwrite(fd, bytes + done, count - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetIoError(FailureCodeFor(errno, IoDirection::kWrite), kMessageFileName, errno);
      return false;
    }
    if (n == 0) {
      SetIoError(kDiskWriteError, kMessageFileName, ENOSPC);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool CutFile(int fd, off_t length) {
  while (ftruncate(fd, length) != 0) {
    if (errno != EINTR) {
      SetIoError(FailureCodeFor(errno, IoDirection::kWrite), kMessageFileName, errno);
      return false;
    }
  }
  return true;
}

// Whether the file still begins with the bytes of the shown message.
bool StartsWithShownMessage(int fd, off_t size) {
  if (static_cast<std::uint64_t>(size) < shown_length) return false;
  std::uint64_t hash = kHashStart;
  for (std::uint64_t offset = 0; offset < shown_length;) {
    std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(sizeof file_buffer, shown_length - offset));
    ssize_t n = ReadAt(fd, file_buffer, want, static_cast<off_t>(offset));
    if (n <= 0) return false;
    for (ssize_t i = 0; i < n; ++i) hash = (hash ^ file_buffer[i]) * kHashPrime;
    offset += static_cast<std::uint64_t>(n);
  }
  return hash == shown_hash;
}

// Moves the bytes from `from` to the end of the file to its front and cuts the file after them.
void MoveToFront(int fd, off_t from, off_t size) {
  off_t to = 0;
  while (from + to < size) {
    std::size_t want =
        static_cast<std::size_t>(std::min<off_t>(sizeof file_buffer, size - from - to));
    ssize_t n = ReadAt(fd, file_buffer, want, from + to);
    if (n <= 0) return;
    if (!WriteAt(fd, file_buffer, static_cast<std::size_t>(n), to)) return;
    to += n;
  }
  CutFile(fd, to);
}

// Removes the shown message from the front of the locked file, when the file still holds it.
void RemoveShownMessage(int fd) {
  off_t size = MeasureFile(fd);
  if (size < 0 || !StartsWithShownMessage(fd, size)) return;
  off_t rest = static_cast<off_t>(shown_length);
  unsigned char next[2] = {0, 0};
  ssize_t got = ReadAt(fd, next, 2, rest);
  if (got < 0) return;
  // A message that ended inside a line, when another run has since added a line end and a
  // message after it: the line end belongs to the shown message.
  if (shown_ends_open && got > 0 && next[0] == kCr) {
    ++rest;
    if (got > 1 && next[1] == kLf) ++rest;
    got = ReadAt(fd, next, 1, rest);
    if (got < 0) return;
  }
  if (got == 0 || next[0] == kDataEnd) {
    CutFile(fd, 0);
  } else {
    MoveToFront(fd, rest, size);
  }
}

void AppendLine(unsigned char* message, std::size_t& length, std::string_view line) {
  std::size_t count = std::min(line.size(), kStoredLineWidth);
  std::copy_n(line.data(), count, message + length);
  length += count;
  message[length++] = kCr;
  message[length++] = kLf;
}

}  // namespace

bool ReadMessage() {
  int fd = OpenMessageFile(O_RDONLY);
  if (fd < 0) {
    TakeIoError();
    return false;
  }
  ByteSource source = {fd, 0, 0, false, 0, kHashStart, false};
  ReadMessageLine(source, MessageLines[0]);
  CheckIo(kSiteReadLine1);
  ReadMessageLine(source, MessageLines[1]);
  CheckIo(kSiteReadLine2);
  ReadMessageLine(source, MessageLines[2]);
  CheckIo(kSiteReadLine3);
  shown_length = source.consumed;
  shown_hash = source.hash;
  shown_ends_open = source.open_line;
  CloseMessageFile(fd);
  CheckIo(kSiteReadClose);
  return true;
}

std::int32_t MessageFileSize() {
  int err = 0;
  int fd = OpenMessageFile(O_RDONLY, err);
  off_t size = -1;
  if (fd < 0) {
    // The length query finds no open file; the open's own reason is kept for the plain words.
    SetIoError(kFileNotOpen, kMessageFileName, err);
  } else {
    size = MeasureFile(fd);
  }
  CheckIo(kSiteSizeQuery);
  CloseMessageFile(fd);
  CheckIo(kSiteSizeClose);
  return static_cast<std::int32_t>(std::min<off_t>(size, std::numeric_limits<std::int32_t>::max()));
}

void ClearMessage() {
  int fd = OpenMessageFile(O_RDWR | O_CREAT);
  CheckIo(kSiteClearOpen);
  LockMessageFile(fd);
  RemoveShownMessage(fd);
  CheckIo(kSiteClearCut);
  CloseMessageFile(fd);
  CheckIo(kSiteClearClose);
}

void AppendMessage(std::string_view line1, std::string_view line2, std::string_view line3) {
  int fd = OpenMessageFile(O_RDWR | O_CREAT);
  CheckIo(kSiteAppendOpen);
  LockMessageFile(fd);
  off_t size = MeasureFile(fd);
  CheckIo(kSiteAppendSize);

  // The stored data ends at the first Ctrl-Z of the last 128 bytes, or at the end of the file.
  // Two bytes more are read to see whether the data ends in a line end.
  constexpr off_t kTail = kTailWindow;
  unsigned char tail[kTailWindow + kLineEndWidth];
  off_t tail_start = std::max<off_t>(0, size - (kTail + static_cast<off_t>(kLineEndWidth)));
  off_t cut = size;
  bool ends_in_line_end = size == 0;
  ssize_t got = ReadAt(fd, tail, static_cast<std::size_t>(size - tail_start), tail_start);
  if (got == size - tail_start) {
    off_t search_from = std::max<off_t>(tail_start, size - kTail);
    for (off_t at = search_from; at < size; ++at) {
      if (tail[at - tail_start] == kDataEnd) {
        cut = at;
        break;
      }
    }
    if (cut == 0) {
      ends_in_line_end = true;
    } else {
      unsigned char last = tail[cut - 1 - tail_start];
      ends_in_line_end = last == kCr || (last == kLf && cut - 2 >= tail_start &&
                                         tail[cut - 2 - tail_start] == kCr);
    }
  } else {
    // The end could not be read: write after everything, on a line of its own.
    TakeIoError();
  }

  unsigned char message[kStoredMessageCapacity];
  std::size_t length = 0;
  if (!ends_in_line_end) {
    message[length++] = kCr;
    message[length++] = kLf;
  }
  AppendLine(message, length, line1);
  AppendLine(message, length, line2);
  AppendLine(message, length, line3);

  // The whole message goes in one write; a failed or short write leaves the file as it was.
  if (!WriteAt(fd, message, length, cut)) {
    int err = errno;
    int code = TakeIoError();
    CutFile(fd, size);
    if (cut < size) {
      WriteAt(fd, tail + (cut - tail_start), static_cast<std::size_t>(size - cut), cut);
    }
    SetIoError(code, kMessageFileName, err);
    CheckIo(kSiteAppendWrite);
  }
  if (cut + static_cast<off_t>(length) < size) CutFile(fd, cut + static_cast<off_t>(length));
  CheckIo(kSiteAppendCut);
  if (fsync(fd) != 0 && errno != EINVAL)
    SetIoError(FailureCodeFor(errno, IoDirection::kWrite), kMessageFileName, errno);
  CheckIo(kSiteAppendSync);
  CloseMessageFile(fd);
  CheckIo(kSiteAppendClose);
}
