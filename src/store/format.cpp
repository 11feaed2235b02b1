#include "store/format.h"

#include <algorithm>

#include "store/file_io.h"

int ReadDataTailBytes(int fd, off_t length, DataTail& tail) {
  tail.start = std::max<off_t>(0, length - static_cast<off_t>(sizeof tail.bytes));
  std::size_t got = 0;
  const int err =
      PreadAll(fd, tail.bytes, static_cast<std::size_t>(length - tail.start), tail.start, got);
  tail.size = tail.start + static_cast<off_t>(got);
  tail.end = tail.size;
  for (off_t at = tail.start; at < tail.size; ++at) {
    if (IsInTailWindow(static_cast<std::uint64_t>(tail.size - at)) &&
        tail.bytes[at - tail.start] == kDataEnd) {
      tail.end = at;
      break;
    }
  }
  return err;
}

void ReadDataTail(int fd, off_t length, Site site, DataTail& tail) {
  const int err = ReadDataTailBytes(fd, length, tail);
  if (err != 0) FailStore(err, IoDirection::kRead, site);
}

namespace {

void AppendLine(unsigned char* message, std::size_t& length, std::string_view line) {
  const std::size_t count = std::min(line.size(), kStoredLineBytes);
  for (std::size_t i = 0; i < count; ++i) message[length++] = static_cast<unsigned char>(line[i]);
  message[length++] = kCr;
  message[length++] = kLf;
}

}  // namespace

std::size_t ComposeMessage(unsigned char* message, std::size_t lead_line_ends,
                           std::string_view line1, std::string_view line2, std::string_view line3) {
  std::size_t length = 0;
  for (std::size_t i = 0; i < lead_line_ends && i < kMessageLineCount; ++i) {
    message[length++] = kCr;
    message[length++] = kLf;
  }
  AppendLine(message, length, line1);
  AppendLine(message, length, line2);
  AppendLine(message, length, line3);
  return length;
}
