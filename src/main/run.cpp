#include "main/run.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>

#include "base/decimal.h"
#include "base/system.h"
#include "base/widths.h"
#include "base/write_whole.h"
#include "console/console.h"
#include "print/print.h"

char** ProgramEnvironment = nullptr;

namespace {

int pending_failure = kNoFailure;
// Whether RunTimeError writes the report line on standard output.
bool report_line_written = true;

// What the plain-words line after the report says about the pending failure.
Text failure_subject;
int failure_errno = 0;
Text failure_reason;
Text failure_hint;
std::string_view failure_detail;

// Stops a printer command still running, then closes the console. Returns true when a waiting
// break was acted on or a break signal of the system has arrived, which makes the status 255.
// Nothing here ends the run or leaves a failure pending (a failed write of the break's echo is
// passed over), so the way out that entered it ends the run, with its own status and output.
bool RunExitSequence() {
  StopPrinterCommand();
  bool broke = CloseConsole();
  return broke || IsStopRequested();
}

// The system's description of err, in plain words.
const char* DescribeError(int err) {
#ifdef __GLIBC__
  // The untranslated text: no locale is looked at.
  const char* text = strerrordesc_np(err);
  return text != nullptr ? text : "Unknown error";
#else
  return std::strerror(err);
#endif
}

}  // namespace

const char* FindEnvironmentValue(std::string_view name) {
  if (ProgramEnvironment == nullptr) return nullptr;
  for (char** entry = ProgramEnvironment; *entry != nullptr; ++entry) {
    const char* variable = *entry;
    std::size_t i = 0;
    while (i < name.size() && variable[i] == name[i]) ++i;
    if (i == name.size() && variable[i] == '=') return variable + i + 1;
  }
  return nullptr;
}

void GuardStandardStreams() {
  pollfd streams[] = {{STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}};
  if (SysPoll(streams, std::size(streams), 0) <= 0) return;
  // Taken in order, each open gets the lowest free descriptor: the closed one.
  for (const pollfd& stream : streams) {
    if ((stream.revents & POLLNVAL) != 0) SysOpen("/dev/null", O_RDWR);
  }
}

void EndRun(int status) {
  if (RunExitSequence()) status = kBreakStatus;
  SysExit(status & 0xFF);
}

void RunTimeError(int code, Site site) {
  if (RunExitSequence()) SysExit(kBreakStatus);
  // A failed write of these lines ends nothing: nothing is left to report it to.
  char line[kReportLineCapacity];
  if (report_line_written) WriteWhole(STDOUT_FILENO, {line, FormatRunTimeReport(line, code, site)});
  if (failure_subject.length > 0) {
    std::string_view why =
        failure_errno != 0 ? ViewOfString(DescribeError(failure_errno)) : failure_reason.View();
    char reason[kReasonLineCapacity];
    WriteWhole(STDERR_FILENO, {reason, FormatFailureReason(reason, failure_subject.View(), why,
                                                           failure_hint.View())});
    WriteWhole(STDERR_FILENO, failure_detail);
  }
  SysExit(code & 0xFF);
}

void EndWithUsageError(std::initializer_list<std::string_view> pieces) {
  // The terminal is given back first (the shell's screen, the caller's settings), so that the line
  // stays on the shell's screen and ends its row there.
  if (RunExitSequence()) SysExit(kBreakStatus);
  char line[kReasonLineCapacity];
  std::size_t n = 0;
  const auto append = [&](std::string_view piece) {
    for (char c : piece) {
      if (n < sizeof line - 1) line[n++] = c;
    }
  };
  append("quilmark: ");
  for (std::string_view piece : pieces) append(piece);
  line[n++] = '\n';
  WriteWhole(STDERR_FILENO, {line, n});
  SysExit(kRefusedStatus);
}

void PutOnStandardOutput(std::string_view text) {
  const int err = WriteWhole(STDOUT_FILENO, text);
  if (err == 0) return;
  if (err == EPIPE) EndRun(kBrokenPipeStatus);
  char line[kReasonLineCapacity];
  WriteWhole(STDERR_FILENO, {line, FormatFailureReason(line, "write error",
                                                       ViewOfString(DescribeError(err)), {})});
  EndRun(FailureCodeFor(err, IoDirection::kWrite));
}

void LeaveReportLineOut() {
  report_line_written = false;
}

void RefuseRun(std::string_view reason) {
  EndWithUsageError({reason});
}

void CheckIo(Site site) {
  if (pending_failure != kNoFailure) RunTimeError(pending_failure, site);
}

void ClearIoError() {
  pending_failure = kNoFailure;
  failure_subject.length = 0;
  failure_reason.length = 0;
  failure_hint.length = 0;
  failure_detail = {};
  failure_errno = 0;
}

void SetIoError(int code, std::string_view subject, int err, std::string_view hint) {
  pending_failure = code;
  AssignText(failure_subject, subject);
  AssignText(failure_hint, hint);
  failure_errno = err;
  failure_reason.length = 0;
  failure_detail = {};
}

void SetIoErrorReason(int code, std::string_view subject, std::string_view reason,
                      std::string_view hint) {
  SetIoError(code, subject, 0, hint);
  AssignText(failure_reason, reason);
}

void SetIoErrorDetail(std::string_view text) {
  failure_detail = text;
}

bool IsIoErrorPending() {
  return pending_failure != kNoFailure;
}

int FailureCodeFor(int err, IoDirection direction) {
  switch (err) {
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
      return kAccessDenied;
    case EBADF:
      return kInvalidHandle;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskWriteError;
    case EROFS:
      return kWriteProtected;
    case ENXIO:
    case ENODEV:
      return kDriveNotReady;
    case EIO:
      if (direction == IoDirection::kRead) return kReadFault;
      if (direction == IoDirection::kWrite) return kWriteFault;
      return kGeneralFailure;
    default:
      return kGeneralFailure;
  }
}

std::size_t FormatRunTimeReport(char* out, int code, std::uint16_t site) {
  // The code mod 256 as three digits, with leading zeros.
  constexpr std::size_t kReportCodeDigits = 3;
  constexpr char kHex[] = "0123456789ABCDEF";
  constexpr char kHead[] = "Runtime error ";
  constexpr char kAt[] = " at 0000:";
  std::size_t n = 0;
  for (char c : std::string_view(kHead)) out[n++] = c;
  n += FormatDecimal(out + n, static_cast<unsigned>(code & 0xFF), kReportCodeDigits);
  for (char c : std::string_view(kAt)) out[n++] = c;
  for (int shift = 12; shift >= 0; shift -= 4) out[n++] = kHex[(site >> shift) & 0xF];
  out[n++] = '.';
  out[n++] = '\r';
  out[n++] = '\n';
  return n;
}

std::size_t FormatFailureReason(char* out, std::string_view subject, std::string_view reason,
                                std::string_view hint) {
  std::size_t n = 0;
  const auto append = [&](std::string_view piece) {
    for (char c : piece.substr(0, kTextCapacity)) out[n++] = c;
  };
  append("quilmark: ");
  append(subject);
  if (!reason.empty()) {
    append(": ");
    append(reason);
  }
  if (!hint.empty()) {
    append(" (");
    append(hint);
    append(")");
  }
  out[n++] = '\n';
  return n;
}
