#include "store/format.h"

#include <algorithm>
#include <cerrno>

#include "base/breaks.h"
#include "base/message_line.h"
#include "base/system.h"
#include "base/text.h"
#include "base/unicode.h"
#include "store/file_io.h"

namespace {

// Finds the data end among the tail's bytes, which end at tail.size: the first Ctrl-Z within the
// last kTailWindow bytes of the file, or tail.size.
void FindDataEnd(DataTail& tail) {
  tail.end = tail.size;
  for (off_t at = tail.start; at < tail.size; ++at) {
    if (IsInTailWindow(static_cast<std::uint64_t>(tail.size - at)) &&
        tail.bytes[at - tail.start] == kDataEnd) {
      tail.end = at;
      break;
    }
  }
}

}  // namespace

TailRead ReadTailBytes(int fd, off_t length, DataTail& tail, int& err) {
  constexpr std::size_t kPastTheEnd = 1;
  tail.start = std::max<off_t>(0, length - static_cast<off_t>(kTailWindow + 1));
  const auto measured = static_cast<std::size_t>(length - tail.start);
  // One read, one byte past the length measured: on a regular file it comes back short only where
  // the file ends, so that another length shows.
  const ssize_t got = RetryInterrupted(
      [&] { return SysPread(fd, tail.bytes, measured + kPastTheEnd, tail.start); });
  if (got < 0) {
    err = errno;
    return TailRead::kFailed;
  }
  if (static_cast<std::size_t>(got) != measured) return TailRead::kChanged;
  tail.size = length;
  FindDataEnd(tail);
  return TailRead::kRead;
}

int ReadTailToTheEnd(int fd, DataTail& tail) {
  // The file's last kTailWindow bytes and the one before them.
  constexpr std::size_t kKept = kTailWindow + 1;
  static_assert(sizeof tail.bytes >= kKept, "the tail holds the bytes kept");
  std::size_t kept = 0;
  off_t at = 0;
  for (;;) {
    if (at > 0) CheckForBreak();
    // The bytes kept so far go before the block read, so that the last kKept of both are at hand
    // however few bytes the read returns. Neither copy overlaps.
    CopyBytes(reinterpret_cast<char*>(block_buffer), reinterpret_cast<const char*>(tail.bytes),
              kept);
    const ssize_t got = RetryInterrupted(
        [&] { return SysPread(fd, block_buffer + kept, sizeof block_buffer - kept, at); });
    if (got < 0) return errno;
    if (got == 0) break;
    at += got;
    const std::size_t held = kept + static_cast<std::size_t>(got);
    kept = std::min(held, kKept);
    CopyBytes(reinterpret_cast<char*>(tail.bytes),
              reinterpret_cast<const char*>(block_buffer + held - kept), kept);
  }
  tail.size = at;
  tail.start = at - static_cast<off_t>(kept);
  FindDataEnd(tail);
  return 0;
}

bool ReadDataTail(int fd, off_t length, Site site, DataTail& tail) {
  int err = 0;
  const TailRead read = ReadTailBytes(fd, length, tail, err);
  if (read == TailRead::kFailed) FailStore(err, IoDirection::kRead, site);
  return read == TailRead::kRead;
}

namespace {

// Appends line to message at length, cut to a stored line's columns and bytes, in the file's
// encoding, with CR LF.
void AppendLine(unsigned char* message, std::size_t& length, FileEncoding encoding,
                std::string_view line) {
  line = line.substr(0, CutToStoredLine(line));
  if (encoding == FileEncoding::kCp437) {
    length += ConvertTextToCp437(line, reinterpret_cast<char*>(message + length));
  } else {
    for (char c : line) message[length++] = static_cast<unsigned char>(c);
  }
  message[length++] = kCr;
  message[length++] = kLf;
}

}  // namespace

std::size_t ComposeMessage(unsigned char* message, FileEncoding encoding,
                           std::size_t lead_line_ends, std::string_view line1,
                           std::string_view line2, std::string_view line3) {
  std::size_t length = 0;
  for (std::size_t i = 0; i < lead_line_ends && i < kMessageLineCount; ++i) {
    message[length++] = kCr;
    message[length++] = kLf;
  }
  AppendLine(message, length, encoding, line1);
  AppendLine(message, length, encoding, line2);
  AppendLine(message, length, encoding, line3);
  return length;
}
