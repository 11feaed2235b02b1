#include "base/run.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

#include "base/breaks.h"
#include "base/failure.h"
#include "base/system.h"
#include "base/write_whole.h"

namespace {

bool (*run_exit_sequence)() = nullptr;
// Whether RunTimeError writes the report line on standard output.
bool report_line_written = true;
// Whether the standard descriptors are known to be open.
bool standard_streams_guarded = false;

// The exit sequence handed over, then the break signals: true when the status is to be 255.
bool RunExitSequence() {
  const bool broke = run_exit_sequence != nullptr && run_exit_sequence();
  return broke || break_signal_noted != 0;
}

}  // namespace

void HandOverExitSequence(bool (*exit_sequence)()) {
  run_exit_sequence = exit_sequence;
}

void GuardStandardStreams() {
  if (standard_streams_guarded) return;
  standard_streams_guarded = true;
  pollfd streams[] = {{STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}};
  if (SysPoll(streams, std::size(streams), 0) <= 0) return;
  // Taken in order, each open gets the lowest free descriptor: the closed one.
  for (const pollfd& stream : streams) {
    if ((stream.revents & POLLNVAL) != 0) SysOpen("/dev/null", O_RDWR);
  }
}

int OpenAboveStandardStreams(const char* path, int flags) {
  const int fd = SysOpen(path, flags);
  if (fd < 0) return fd;
  if (fd > STDERR_FILENO) {
    standard_streams_guarded = true;
    return fd;
  }
  const int moved =
      SysFcntl(fd, (flags & O_CLOEXEC) != 0 ? F_DUPFD_CLOEXEC : F_DUPFD, STDERR_FILENO + 1);
  const int err = errno;
  SysClose(fd);
  GuardStandardStreams();
  errno = err;
  return moved;
}

void EndRun(int status) {
  if (RunExitSequence()) status = kBreakStatus;
  SysExit(status & 0xFF);
}

void CheckIo(Site site) {
  if (IsIoErrorPending()) RunTimeError(PendingFailureCode(), site);
}

void RunTimeError(int code, Site site) {
  if (RunExitSequence()) SysExit(kBreakStatus);
  // A failed write of these lines ends nothing: nothing is left to report it to.
  char line[kReportLineCapacity];
  if (report_line_written) WriteWhole(STDOUT_FILENO, {line, FormatRunTimeReport(line, code, site)});
  WritePendingFailureReason();
  SysExit(code & 0xFF);
}

void LeaveReportLineOut() {
  report_line_written = false;
}

void EndWithUsageError(std::initializer_list<std::string_view> pieces) {
  // The terminal is given back first (the shell's screen, the caller's settings), so that the line
  // stays on the shell's screen and ends its row there.
  if (RunExitSequence()) SysExit(kBreakStatus);
  // The pieces as AppendShownText shows them, as much of them as the line has room for.
  char line[kReasonLineCapacity];
  std::size_t n = 0;
  const auto append = [&](std::string_view piece) {
    n += AppendShownText(piece, (sizeof line - 1 - n) / kShownBytesPerByte, line + n);
  };
  append("quilmark: ");
  for (std::string_view piece : pieces) append(piece);
  line[n++] = '\n';
  WriteWhole(STDERR_FILENO, {line, n});
  SysExit(kRefusedStatus);
}

void RefuseRun(std::string_view reason) {
  EndWithUsageError({reason});
}

void PutOnStandardOutput(std::string_view text) {
  const int err = WriteWhole(STDOUT_FILENO, text);
  if (err == 0) return;
  if (err == EPIPE) EndRun(kBrokenPipeStatus);
  char line[kReasonLineCapacity];
  WriteWhole(STDERR_FILENO,
             {line, FormatFailureReason(line, "write error", DescribeError(err), {})});
  EndRun(FailureCodeFor(err, IoDirection::kWrite));
}
