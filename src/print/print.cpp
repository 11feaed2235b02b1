#include "print/print.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "console/console.h"
#include "main/run.h"
#include "main/widths.h"
#include "store/store.h"

#ifdef __APPLE__
extern char** environ;
#endif

namespace {

constexpr char kDefaultPrinter[] = "/dev/lp0";
constexpr char kPrintBanner[] = "************ Quilmark ************";
static_assert(sizeof kPrintBanner - 1 == kPrintBannerWidth);
constexpr int kDeviceWaitMs = 10000;
constexpr char kUnsetHint[] = "QUILMARK_PRINTER names the printer; see quilmark(1)";

const char* printer_setting = kDefaultPrinter;
bool printer_set = false;
// "printer " and the setting, as the plain-words line names the printer.
Text printer_subject;
int printer = -1;
pid_t printer_command = -1;

void FailPrinter(int code, int err) {
  SetIoError(code, printer_subject.View(), err, printer_set ? "" : kUnsetHint);
}

bool IsCommandSetting() {
  return printer_setting[0] == '|';
}

// Whether the setting names a device: a path under /dev, which is never created.
bool IsDevicePath() {
  constexpr char kDevices[] = "/dev/";
  for (std::size_t i = 0; i + 1 < sizeof kDevices; ++i) {
    if (printer_setting[i] != kDevices[i]) return false;
  }
  return true;
}

int PrinterOpenCode(int err) {
  switch (err) {
    case ENXIO:
    case ENODEV:
    case ENOENT:
    case EBUSY:
      return kDriveNotReady;
    case EACCES:
    case EPERM:
      return kAccessDenied;
    default:
      return kGeneralFailure;
  }
}

int PrinterWriteCode(int err) {
  switch (err) {
    case ENOSPC:
      return kOutOfPaper;
    case EIO:
    case EPIPE:
      return kWriteFault;
    case EACCES:
    case EPERM:
      return kAccessDenied;
    default:
      return kGeneralFailure;
  }
}

// Starts the printer command with a pipe on its standard input.
bool StartPrinterCommand() {
  int ends[2];
  if (pipe(ends) != 0) {
    FailPrinter(kGeneralFailure, errno);
    return false;
  }
  fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  fcntl(ends[1], F_SETFD, FD_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
  char shell[] = "/bin/sh";
  char option[] = "-c";
  char* argv[] = {shell, option, const_cast<char*>(printer_setting + 1), nullptr};
  int failed = posix_spawn(&printer_command, shell, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[0]);
  if (failed != 0) {
    close(ends[1]);
    printer_command = -1;
    FailPrinter(kGeneralFailure, failed);
    return false;
  }
  printer = ends[1];
  return true;
}

// Opens a device or file without blocking; a terminal device (a serial printer) is switched to
// raw output so that every byte reaches the printer unchanged. Paths under /dev are never created.
bool OpenPrinterDevice() {
  int create = IsDevicePath() ? 0 : O_CREAT;
  printer =
      open(printer_setting, O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | create, 0666);
  if (printer < 0) {
    FailPrinter(PrinterOpenCode(errno), errno);
    return false;
  }
  termios settings;
  if (tcgetattr(printer, &settings) == 0) {
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(printer, TCSANOW, &settings);
  }
  return true;
}

long long NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Hands one printout line with its CR LF to the printer in one write (a short write is
// continued); a device that takes nothing for 10 seconds is not ready.
void PrintLine(std::string_view text) {
  if (IsIoErrorPending()) return;
  if (printer < 0 && !(IsCommandSetting() ? StartPrinterCommand() : OpenPrinterDevice())) return;
  char line[kPrintLineCapacity];
  std::size_t length = std::min(text.size(), sizeof line - kLineEndWidth);
  std::copy_n(text.data(), length, line);
  line[length++] = '\r';
  line[length++] = '\n';
  long long deadline = NowMs() + kDeviceWaitMs;
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = write(printer, line + done, length - done);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      FailPrinter(PrinterWriteCode(errno), errno);
      return;
    }
    long long left = deadline - NowMs();
    if (left <= 0) {
      FailPrinter(kDriveNotReady, ETIMEDOUT);
      return;
    }
    pollfd ready = {printer, POLLOUT, 0};
    poll(&ready, 1, static_cast<int>(left));
  }
}

// A printer command gets the end of its input and is waited for; one that fails has not printed.
void FinishPrinterCommand() {
  if (printer_command < 0) return;
  close(printer);
  printer = -1;
  int status = 0;
  while (waitpid(printer_command, &status, 0) < 0) {
    if (errno != EINTR) {
      FailPrinter(kWriteFault, errno);
      return;
    }
  }
  printer_command = -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) FailPrinter(kWriteFault, 0);
}

}  // namespace

void OpenPrinter() {
  const char* setting = std::getenv("QUILMARK_PRINTER");
  printer_set = setting != nullptr && setting[0] != '\0';
  if (printer_set) printer_setting = setting;
  AssignText(printer_subject, "printer ");
  std::string_view name(printer_setting);
  name = name.substr(0, kTextCapacity - printer_subject.length);
  std::copy_n(name.data(), name.size(), printer_subject.chars + printer_subject.length);
  printer_subject.length += name.size();
}

void PrintMessage() {
  if (!ReadMessage()) {
    SetTextColor(kLightMagenta);
    WriteLine("No message pending\\to print.  Press ? for help.");
    CheckIo(kSitePrintNoFileLine);
    EndRun(0);
  }
  if (MessageFileSize() <= 0) return;
  SetTextColor(kYellow);
  WriteLine("Message: ");
  CheckIo(kSitePrintHeading);
  SetTextColor(kLightRed);
  PrintLine(kPrintBanner);
  CheckIo(kSitePrintBanner);
  for (int k = 0; k < kMessageLineCount; ++k) {
    PrintLine(MessageLines[k].View());
    CheckIo(NthSite(kSitePrintLine1, k));
  }
  FinishPrinterCommand();
  CheckIo(kSitePrintClose);
  EndRun(0);
}
