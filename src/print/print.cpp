#include "print/print.h"

#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <string_view>

#include "base/breaks.h"
#include "base/decimal.h"
#include "base/environment.h"
#include "base/failure.h"
#include "base/run.h"
#include "base/system.h"
#include "base/unicode.h"
#include "base/widths.h"
#include "console/console.h"
#include "print/command_said.h"
#include "store/store.h"

namespace {

// The printer when QUILMARK_PRINTER is unset: the system's spooler when its command is found on the
// PATH, the first parallel port otherwise. With no PATH, the command is looked for where every
// shell looks.
constexpr char kParallelPrinter[] = "/dev/lp0";
constexpr char kSpoolerCommand[] = "|lp";
constexpr const char* kSpoolerName = kSpoolerCommand + 1;
constexpr char kSearchPathWhenUnset[] = "/bin:/usr/bin";
constexpr char kPrintBanner[] = "************ Quilmark ************";
static_assert(sizeof kPrintBanner - 1 == kPrintBannerWidth);
// How long a device or file may take nothing before it counts as not ready.
constexpr int kDeviceWaitMs = 10000;
constexpr char kNotReadyReason[] = "not ready for 10 seconds";
static_assert(kDeviceWaitMs == 10000, "the reason names the wait");
// What WriteWaitingForRoom gives when the printer took nothing for the whole wait.
constexpr int kWaitRanOut = -1;
// How often the wait for the printer command's end looks whether it has ended, when the end of
// its standard error has not told.
constexpr int kCommandLookMs = 10;
constexpr std::string_view kUnsetHint = "QUILMARK_PRINTER names the printer; see quilmark(1)";
constexpr std::string_view kNoCommandReason = "QUILMARK_PRINTER names no command";
// The status of a printer command that could not be started, as the shell's own.
constexpr int kCommandNotRun = 127;
// The mode that a printer file is created with: read and write for all, less what the user's
// umask takes away, as for any file that a program creates.
constexpr mode_t kPrinterFileMode = 0666;

// A kind of printer: how it is opened at the first printout line, how a line is handed to it,
// and how the printout ends after its last line. A failure of each is left pending.
struct PrinterKind {
  bool (*open)();
  void (*write)(const char* line, std::size_t length);
  void (*finish)();
};

const char* printer_setting = kParallelPrinter;
bool printer_set = false;
int printer = -1;
// Whether the printer takes code page 437 rather than UTF-8: a printer device does.
bool printer_takes_cp437 = false;

// The printer command, while it runs; whether it still reads the printout; its standard error, the
// first part of what it said there and whether it said more; what it said, made fit to show.
pid_t printer_command = -1;
bool command_reads = true;
int command_errors = -1;
char command_said[kCommandErrorCapacity];
std::size_t command_said_length = 0;
bool command_said_more = false;
char command_said_shown[kCommandSaidShownCapacity];

// Appends s to text, as much of it as the text has room for.
void AppendText(Text& text, std::string_view s) {
  for (char c : s.substr(0, kTextCapacity - text.length)) text.chars[text.length++] = c;
}

// Records a printer failure, named "printer " and the setting: the system's reason for err, or
// reason when err is 0.
void FailPrinter(int code, int err, std::string_view reason = {}) {
  Text subject;
  AssignText(subject, "printer ");
  AppendText(subject, ViewOfString(printer_setting));
  std::string_view hint = printer_set ? std::string_view() : kUnsetHint;
  if (err != 0) {
    SetIoError(code, subject.View(), err, hint);
  } else {
    SetIoErrorReason(code, subject.View(), reason, hint);
  }
}

// Whether the setting names a device: a path under /dev/, which is never created.
bool IsDevicePath(const char* setting) {
  constexpr char kDevices[] = "/dev/";
  for (std::size_t i = 0; i + 1 < sizeof kDevices; ++i) {
    if (setting[i] != kDevices[i]) return false;
  }
  return true;
}

// The failure code of a printer that could not be opened, for the system error err.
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

// The failure code of a write that the printer did not take, for the system error err.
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

// Writes the bytes to the printer, continuing a short write; while the printer takes nothing,
// waits up to wait_ms (kWaitWithoutLimit: no limit) for it, and the break ends the wait. Returns
// 0, the errno of a failed write, or kWaitRanOut.
int WriteWaitingForRoom(const char* bytes, std::size_t length, int wait_ms) {
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = SysWrite(printer, bytes + done, length - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return errno;
    if (!AwaitReady(printer, POLLOUT, wait_ms)) return kWaitRanOut;
  }
  return 0;
}

// Opens a device or a file for appending, without blocking; a terminal device (a serial printer)
// is switched to raw output so that every byte reaches the printer unchanged. What it is opened
// tells how the text is written: a character device (a parallel or USB port, a serial line) is a
// printer, which takes code page 437, the character set of PC printers; a file, or a pipe, takes
// UTF-8, as every text file here.
bool OpenPath(int create) {
  printer =
      SysOpen(printer_setting, O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | create,
              kPrinterFileMode);
  if (printer < 0) {
    FailPrinter(PrinterOpenCode(errno), errno);
    return false;
  }
  struct stat status;
  if (SysFstat(printer, &status) != 0) {
    FailPrinter(kGeneralFailure, errno);
    return false;
  }
  printer_takes_cp437 = S_ISCHR(status.st_mode);
  termios settings;
  if (SysTcgetattr(printer, &settings) == 0) {
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    SysTcsetattr(printer, &settings);
  }
  return true;
}

// The opens of the kinds: a device must be there already; a file is made when it is not.
bool OpenDevice() {
  return OpenPath(0);
}

bool OpenFile() {
  return OpenPath(O_CREAT);
}

// A device or a file that takes nothing for 10 seconds is not ready.
void WriteToPath(const char* line, std::size_t length) {
  int err = WriteWaitingForRoom(line, length, kDeviceWaitMs);
  if (err == kWaitRanOut) {
    FailPrinter(kDriveNotReady, 0, kNotReadyReason);
  } else if (err != 0) {
    FailPrinter(PrinterWriteCode(err), err);
  }
}

// Every line was handed to the device or file as it was written; the channel stays open to the
// end of the run, and the system releases it.
void LeavePathOpen() {}

// In the copy of the process that becomes the printer command: /bin/sh -c command in a process
// group of its own, with input as its standard input, /dev/null as its standard output and errors
// as its standard error, every signal at its default action and none blocked. The signals of the
// break keys go to the terminal's foreground group, which the command is not in: the run ends on
// them and stops the command with SIGTERM to its group, as on every way out. Only calls that are
// safe after a fork are made here: sigaction and system calls. A failure ends the copy with status
// 127, as the shell's own for a command it cannot run. The pipes' ends are never descriptors 0 to
// 2, which are open from start-up (GuardStandardStreams), so each dup3 has two different
// descriptors.
[[noreturn]] void BecomeCommand(const char* command, int input, int errors) {
  SysSetpgid(0, 0);
  struct sigaction by_default = {};
  by_default.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &by_default, nullptr);
  SysSigprocmask(SIG_SETMASK, 0, nullptr);
  int nothing = SysOpen("/dev/null", O_WRONLY | O_CLOEXEC);
  if (nothing < 0 || SysDup3(input, STDIN_FILENO, 0) < 0 ||
      SysDup3(nothing, STDOUT_FILENO, 0) < 0 || SysDup3(errors, STDERR_FILENO, 0) < 0) {
    SysExit(kCommandNotRun);
  }
  char shell[] = "/bin/sh";
  char option[] = "-c";
  char* argv[] = {shell, option, const_cast<char*>(command), nullptr};
  SysExecve(shell, argv, ProgramEnvironment);
  SysExit(kCommandNotRun);
}

// Starts the printer command (BecomeCommand) as a child whose status is waited for. Returns 0 or
// the errno of the failure.
int SpawnCommand(const char* command, int input, int errors, pid_t& pid) {
  // A caller may have left SIGCHLD ignored, which would reap the command unseen: its status must
  // be waited for.
  struct sigaction keep_children = {};
  keep_children.sa_handler = SIG_DFL;
  sigaction(SIGCHLD, &keep_children, nullptr);
  pid = SysFork();
  if (pid < 0) return errno;
  if (pid == 0) BecomeCommand(command, input, errors);
  // The command's group is made on both sides of the fork, so that it stands before either goes on.
  SysSetpgid(pid, pid);
  return 0;
}

// Whether a command setting names no command: nothing but blanks after the bar, which the shell
// would take as a command that does nothing and succeeds.
bool NamesNoCommand(const char* command) {
  while (*command == ' ' || *command == '\t' || *command == '\n') ++command;
  return *command == '\0';
}

// Starts the printer command, with a pipe to its standard input and one from its standard error.
// Our ends do not block: a wait for the command watches for the break.
bool StartCommand() {
  if (NamesNoCommand(printer_setting + 1)) {
    FailPrinter(kWriteFault, 0, kNoCommandReason);
    return false;
  }
  int input[2];
  if (SysPipe2(input, O_CLOEXEC) != 0) {
    FailPrinter(kGeneralFailure, errno);
    return false;
  }
  int errors[2];
  if (SysPipe2(errors, O_CLOEXEC) != 0) {
    FailPrinter(kGeneralFailure, errno);
    SysClose(input[0]);
    SysClose(input[1]);
    return false;
  }
  SysFcntl(input[1], F_SETFL, O_NONBLOCK);
  SysFcntl(errors[0], F_SETFL, O_NONBLOCK);
  int failed = SpawnCommand(printer_setting + 1, input[0], errors[1], printer_command);
  SysClose(input[0]);
  SysClose(errors[1]);
  if (failed != 0) {
    SysClose(input[1]);
    SysClose(errors[0]);
    printer_command = -1;
    FailPrinter(kGeneralFailure, failed);
    return false;
  }
  printer = input[1];
  command_errors = errors[0];
  return true;
}

// A command that stops reading (EPIPE) ends the writing: its exit status alone tells whether it
// printed.
void WriteToCommand(const char* line, std::size_t length) {
  if (!command_reads) return;
  int err = WriteWaitingForRoom(line, length, kWaitWithoutLimit);
  if (err == EPIPE) {
    command_reads = false;
  } else if (err != 0) {
    FailPrinter(PrinterWriteCode(err), err);
  }
}

// Takes one read of the printer command's standard error: the first kCommandErrorCapacity bytes
// are kept, the rest dropped, and noted. Closes the pipe at its end. True when bytes were read.
bool ReadCommandErrors() {
  char dropped[sizeof command_said];
  char* into = dropped;
  std::size_t room = sizeof dropped;
  if (command_said_length < sizeof command_said) {
    into = command_said + command_said_length;
    room = sizeof command_said - command_said_length;
  }
  ssize_t n = SysRead(command_errors, into, room);
  if (n > 0) {
    if (into != dropped) {
      command_said_length += static_cast<std::size_t>(n);
    } else {
      command_said_more = true;
    }
    return true;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
  SysClose(command_errors);
  command_errors = -1;
  return false;
}

// Waits for the printer command's end, without a limit, reading its standard error meanwhile so
// that it never blocks there; the break ends the wait. False when the wait failed (the failure is
// pending).
bool AwaitCommandEnd(int& status) {
  for (;;) {
    pid_t ended = SysWait4(printer_command, &status, WNOHANG);
    if (ended == printer_command) break;
    if (ended < 0 && errno != EINTR) {
      printer_command = -1;
      FailPrinter(kWriteFault, errno);
      return false;
    }
    if (command_errors >= 0) {
      if (AwaitReady(command_errors, POLLIN, kCommandLookMs)) ReadCommandErrors();
    } else {
      // Nothing to watch but the break: a negative descriptor is passed over by the wait.
      AwaitReady(-1, POLLIN, kCommandLookMs);
    }
  }
  printer_command = -1;
  // What the command said before its end is in the pipe, read until it is known whether there is
  // more than is kept; a process that it left behind may say more, and is not waited for.
  while (command_errors >= 0 && !command_said_more && ReadCommandErrors()) {
  }
  if (command_errors >= 0) SysClose(command_errors);
  command_errors = -1;
  return true;
}

// Gives the printer command the end of its input and waits for its end. A command that exits with
// a status other than 0, or is killed by a signal, has not printed: what it said on its standard
// error follows the plain-words line, made fit to show (FormatCommandSaid). When it has printed,
// what it said is dropped.
void FinishCommand() {
  SysClose(printer);
  printer = -1;
  int status = 0;
  if (!AwaitCommandEnd(status)) return;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  Text reason;
  AssignText(reason, WIFEXITED(status) ? "exit status " : "killed by signal ");
  char number[kDecimalCapacity];
  const int value = WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
  AppendText(reason, {number, FormatDecimal(number, static_cast<unsigned>(value))});
  FailPrinter(kWriteFault, 0, reason.View());
  const std::size_t shown =
      FormatCommandSaid({command_said, command_said_length}, command_said_more, command_said_shown);
  SetIoErrorDetail({command_said_shown, shown});
}

constexpr PrinterKind kDevicePrinter = {OpenDevice, WriteToPath, LeavePathOpen};
constexpr PrinterKind kFilePrinter = {OpenFile, WriteToPath, LeavePathOpen};
constexpr PrinterKind kCommandPrinter = {StartCommand, WriteToCommand, FinishCommand};

const PrinterKind* printer_kind = &kDevicePrinter;

// Whether path names a regular file that the user may run.
bool IsRunnableFile(const char* path) {
  struct stat status;
  return RetryInterrupted([&] { return SysFstatat(path, &status, 0); }) == 0 &&
         S_ISREG(status.st_mode) && RetryInterrupted([&] { return SysAccess(path, X_OK); }) == 0;
}

// Whether the shell finds the command name on the PATH: a file that the user may run in one of its
// directories, an empty one being the current directory. The bytes are copied up to a colon or a
// NUL, never counted out, so that the loops stay loops (ARCHITECTURE.md, "What every start
// costs").
bool IsCommandOnPath(const char* name) {
  const char* search = FindEnvironmentValue("PATH");
  if (search == nullptr) search = kSearchPathWhenUnset;
  for (;;) {
    char path[kPathCapacity];
    std::size_t length = 0;
    const auto append = [&](char c) {
      if (length < sizeof path) path[length] = c;
      ++length;
    };
    for (; *search != '\0' && *search != ':'; ++search) append(*search);
    if (length == 0) append('.');
    append('/');
    for (const char* c = name; *c != '\0'; ++c) append(*c);
    append('\0');
    if (length <= sizeof path && IsRunnableFile(path)) return true;
    if (*search == '\0') return false;
    ++search;
  }
}

// Opens the printer, at the first printout line. With QUILMARK_PRINTER unset, it is the spooler's
// command when the spooler is found on the PATH: looked for here, so that a run that prints
// nothing never looks.
bool OpenPrinter() {
  if (!printer_set && IsCommandOnPath(kSpoolerName)) {
    printer_setting = kSpoolerCommand;
    printer_kind = &kCommandPrinter;
  }
  return printer_kind->open();
}

// Hands one printout line with its CR LF to the printer, which is opened at the first line: in
// code page 437 to a printer device, in UTF-8, as the text is, to a file or a command.
void PrintLine(std::string_view text) {
  if (IsIoErrorPending()) return;
  if (printer < 0 && !OpenPrinter()) return;
  char line[kPrintLineCapacity];
  text = text.substr(0, sizeof line - kLineEndWidth);
  std::size_t length = text.size();
  if (printer_takes_cp437) {
    length = ConvertTextToCp437(text, line);
  } else {
    for (std::size_t i = 0; i < length; ++i) line[i] = text[i];
  }
  line[length++] = '\r';
  line[length++] = '\n';
  printer_kind->write(line, length);
}

}  // namespace

void ChoosePrinter() {
  const char* setting = FindEnvironmentValue("QUILMARK_PRINTER");
  printer_set = setting != nullptr && setting[0] != '\0';
  if (printer_set) printer_setting = setting;
  if (printer_setting[0] == '|') {
    printer_kind = &kCommandPrinter;
  } else if (!IsDevicePath(printer_setting)) {
    printer_kind = &kFilePrinter;
  }
}

void PrintMessage() {
  // On black, as the boot display: readable on dark and light terminals.
  SetBackground(kBlack);
  if (!ReadMessage()) {
    SetTextColor(kLightMagenta);
    WriteLine("No message pending\\to print.  Type quilmark --help for help.");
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
  printer_kind->finish();
  CheckIo(kSitePrintClose);
  EndRun(0);
}

void TerminatePrinterCommand() {
  // The command's shell is not yet waited for, so its group stands, with every process that the
  // command line started.
  if (printer_command > 0) SysKill(-printer_command, SIGTERM);
}
