#include "main/run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "console/console.h"
#include "main/signals.h"

Text VersionText;
Text ReleaseDate;

namespace {

int pending_failure = 0;

// Closes the console and gives the system its handlers back. Returns true when a waiting break
// was acted on, which makes the status 255.
bool RunExitSequence() {
  bool broke = CloseConsole();
  RemoveRunHandlers();
  return broke || IsStopRequested();
}

}  // namespace

void EndRun(int status) {
  if (RunExitSequence()) status = 255;
  _exit(status & 0xFF);
}

void RunTimeError(int code, Site site) {
  if (RunExitSequence()) _exit(255);
  char line[40];
  std::size_t length = FormatRunTimeReport(line, code, site);
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = write(STDOUT_FILENO, line + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  _exit(code & 0xFF);
}

void CheckIo(Site site) {
  if (pending_failure != 0) RunTimeError(pending_failure, site);
}

int TakeIoError() {
  int code = pending_failure;
  pending_failure = 0;
  return code;
}

void SetIoError(int code) {
  pending_failure = code;
}

bool IsIoErrorPending() {
  return pending_failure != 0;
}

int FailureCodeFor(int err, IoDirection direction) {
  switch (err) {
    case ENOENT:
      return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
      return 5;
    case EBADF:
      return 6;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return 101;
    case EROFS:
      return 150;
    case ENXIO:
    case ENODEV:
      return 152;
    case EIO:
      if (direction == IoDirection::kRead) return 161;
      if (direction == IoDirection::kWrite) return 160;
      return 162;
    default:
      return 162;
  }
}

std::size_t FormatRunTimeReport(char* out, int code, std::uint16_t site) {
  constexpr char kHex[] = "0123456789ABCDEF";
  constexpr char kHead[] = "Runtime error ";
  constexpr char kAt[] = " at 0000:";
  std::size_t n = 0;
  for (char c : std::string_view(kHead)) out[n++] = c;
  int status = code & 0xFF;
  out[n++] = static_cast<char>('0' + status / 100);
  out[n++] = static_cast<char>('0' + status / 10 % 10);
  out[n++] = static_cast<char>('0' + status % 10);
  for (char c : std::string_view(kAt)) out[n++] = c;
  for (int shift = 12; shift >= 0; shift -= 4) out[n++] = kHex[(site >> shift) & 0xF];
  out[n++] = '.';
  out[n++] = '\r';
  out[n++] = '\n';
  return n;
}
