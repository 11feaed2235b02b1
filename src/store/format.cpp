#include "store/format.h"

#include <algorithm>

#include "base/unicode.h"
#include "store/file_io.h"

bool ReadDataTail(int fd, off_t length, Site site, DataTail& tail) {
  constexpr std::size_t kPastTheEnd = 1;
  tail.start = std::max<off_t>(0, length - static_cast<off_t>(kTailWindow + 1));
  const std::size_t measured = static_cast<std::size_t>(length - tail.start);
  const std::size_t got = ReadOnceAt(fd, tail.bytes, measured + kPastTheEnd, tail.start, site);
  if (got != measured) return false;
  tail.size = length;
  tail.end = tail.size;
  for (off_t at = tail.start; at < tail.size; ++at) {
    if (IsInTailWindow(static_cast<std::uint64_t>(tail.size - at)) &&
        tail.bytes[at - tail.start] == kDataEnd) {
      tail.end = at;
      break;
    }
  }
  return true;
}

bool EndsAtLineStart(const DataTail& tail) {
  if (tail.end == tail.start) return true;
  const unsigned char last = tail.bytes[tail.end - 1 - tail.start];
  return last == kCr || last == kLf;
}

namespace {

void AppendLine(unsigned char* message, std::size_t& length, FileEncoding encoding,
                std::string_view line) {
  line = line.substr(0, CutText(line, kStoredLineWidth, kTextCapacity));
  if (encoding == FileEncoding::kCp437) {
    length += ConvertTextToCp437(line, reinterpret_cast<char*>(message + length));
  } else {
    for (char c : line) message[length++] = static_cast<unsigned char>(c);
  }
  message[length++] = kCr;
  message[length++] = kLf;
}

}  // namespace

std::size_t ComposeMessage(unsigned char* message, FileEncoding encoding, bool end_last_line,
                           std::string_view line1, std::string_view line2, std::string_view line3) {
  std::size_t length = 0;
  if (end_last_line) {
    message[length++] = kCr;
    message[length++] = kLf;
  }
  AppendLine(message, length, encoding, line1);
  AppendLine(message, length, encoding, line2);
  AppendLine(message, length, encoding, line3);
  return length;
}
