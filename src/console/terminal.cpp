// The console's session on the terminal: its open and close, the console's mode, the process
// group and the terminal's foreground, the stops and the continues, the signal handlers that give
// the terminal back, and the one place where every way out gives it back (LeaveTerminal). What
// goes to the terminal from here is in the list at the top of console.cpp.

#include "console/terminal.h"

#include <cerrno>
#include <csignal>
#include <iterator>
#include <string_view>

#include "base/breaks.h"
#include "base/environment.h"
#include "base/failure.h"
#include "base/run.h"
#include "base/system.h"
#include "base/widths.h"
#include "base/write_whole.h"
#include "console/console.h"
#include "console/keys.h"
#include "console/line_input.h"
#include "console/output.h"

TerminalSession terminal;
volatile std::sig_atomic_t resize_requested = 0;

namespace {

termios found_settings;

// The process group in whose foreground the run was started, when the console made a group of
// its own for the run; kNoGroup when the run leads the group it was started in.
constexpr pid_t kNoGroup = -1;
pid_t caller_group = kNoGroup;

// The run's process group, looked up once at open: after a program has started, no other process
// may change its group, so that only MakeGroupOfItsOwn changes it. Read by the signal handlers.
static_assert(sizeof(pid_t) <= sizeof(std::sig_atomic_t), "a process group fits a signal's flag");
volatile std::sig_atomic_t run_group = 0;

// Why the console is not open: no controlling terminal, or a job in the background that no shell
// can bring to the foreground (the terminal answered EIO).
bool stuck_in_background = false;

// What the signal handlers noted besides the break and the resize: a stop (the signal), the
// continue after one, and whether a handler made the terminal's reads return at once.
volatile std::sig_atomic_t stop_signal = 0;
volatile std::sig_atomic_t continued = 0;
volatile std::sig_atomic_t woken = 0;

// The signals whose default action ends the process, except those that the run's own handlers
// take (main/signals.h): the terminal is given back, then the signal ends the process as it would
// have without the console.
constexpr int kFatalSignals[] = {
    SIGSEGV, SIGBUS,  SIGFPE,    SIGILL,    SIGABRT, SIGTRAP, SIGSYS,
    SIGXCPU, SIGUSR1, SIGUSR2,   SIGVTALRM, SIGPROF, SIGALRM,
#ifdef __linux__
    SIGIO,   SIGPWR,  SIGSTKFLT,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
};
// The stops (from outside, or from the terminal for a job in the background) and the continue
// after one: the terminal is given back before the stop and the console's mode taken again after
// it. Their actions as found are kept, for after close (PassOnSignal).
constexpr int kFlagSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};
struct sigaction found_actions[std::size(kFlagSignals)];
// SIGWINCH, the terminal resized, is taken from the first full screen on (WatchResizes): only a
// full screen is drawn again for it. Its action as found is kept as theirs are.
bool watching_resizes = false;
struct sigaction found_resize_action;

constexpr std::string_view kWrapOn = "\x1b[?7h";
constexpr std::string_view kDefaultColors = "\x1b[0m";
// The longest sequence by which the terminal is given back.
constexpr std::size_t kRestoreCapacity =
    kLeaveFullScreen.size() + kDefaultColors.size() + kLineEndWidth + kWrapOn.size();

// Whether the terminal is the run's: its process group is the terminal's foreground. Safe in a
// signal handler.
bool IsTerminalOurs() {
  return SysTcgetpgrp(terminal.fd) == run_group;
}

// Makes the run's process group the terminal's foreground. SIGTTOU is held back meanwhile: the
// group asks from the background, which the terminal would otherwise answer with a stop.
bool TakeForeground() {
  SignalSet mask = 0;
  SysSigprocmask(SIG_BLOCK, SignalBit(SIGTTOU), &mask);
  const bool taken = SysTcsetpgrp(terminal.fd, run_group) == 0;
  SysSigprocmask(SIG_SETMASK, mask, nullptr);
  return taken;
}

// Makes the key reads block again after a signal handler made them return at once.
void CalmKeyRead() {
  if (woken == 0) return;
  woken = 0;
  SysFcntl(terminal.fd, F_SETFL, 0);
}

// Writes bytes to the terminal with SIGTTOU held back: for a run in the background, whose output
// the terminal would otherwise stop when it has TOSTOP set. Safe in a signal handler.
void WriteFromBackground(std::string_view bytes) {
  SignalSet mask = 0;
  SysSigprocmask(SIG_BLOCK, SignalBit(SIGTTOU), &mask);
  WriteWhole(terminal.fd, bytes);
  SysSigprocmask(SIG_SETMASK, mask, nullptr);
}

// Gives the terminal back: the shell's screen, default colours and auto-wrap on, the settings
// found at open, then the foreground to the group that had it. Leaving for good, the cursor goes
// to column 1 of a new row unless it stands at column 1. The output is written first, while the
// console's mode still sends it unchanged. In the background the terminal and its settings are
// the foreground job's: only the alternate screen is left, so that the shell's screen comes back
// at the end of the run. Safe in a signal handler.
void RestoreTerminal(bool leaving) {
  if (terminal.fd < 0) return;
  char sequence[kRestoreCapacity];
  std::size_t length = 0;
  const auto append = [&](std::string_view piece) {
    for (char c : piece) sequence[length++] = c;
  };
  append(LeaveAlternateScreen());
  if (!IsTerminalOurs()) {
    if (length > 0) WriteFromBackground({sequence, length});
    return;
  }
  if (!terminal.colorless) append(kDefaultColors);
  if (leaving && !IsCursorAtRowStart()) append("\r\n");
  if (!terminal.dumb) append(kWrapOn);
  WriteWhole(terminal.fd, {sequence, length});
  SysTcsetattr(terminal.fd, &found_settings);
  if (caller_group != kNoGroup) SysTcsetpgrp(terminal.fd, caller_group);
}

// The one way by which every end of the run gives the terminal back: the exit sequence and every
// signal that ends the process come here.
void LeaveTerminal() {
  RestoreTerminal(true);
}

// Puts the console's own terminal mode in force: no line editing, echo, output processing or flow
// control, so that every byte typed reaches the console, Ctrl-Z, Ctrl-S and Ctrl-Q included. Only
// the two break keys act: Ctrl-C and Ctrl-\ raise SIGINT and SIGQUIT, and nothing is flushed. The
// caller's translation of line ends (ICRNL, INLCR, IGNCR) is kept: what is typed and not taken as a
// key stays on the terminal for the caller, and its Enter must reach the caller's next read as that
// read's line end. The key decoder takes CR and LF alike as Enter.
void ApplyConsoleMode() {
  termios mode = found_settings;
  mode.c_iflag &= ~static_cast<tcflag_t>(ISTRIP | IXON);
  mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHOK | ECHONL | IEXTEN);
  mode.c_lflag |= ISIG | NOFLSH;
  mode.c_cc[VINTR] = kKeyCtrlC;
  mode.c_cc[VQUIT] = kKeyBreak;
  mode.c_cc[VSUSP] = _POSIX_VDISABLE;
#ifdef VDSUSP
  mode.c_cc[VDSUSP] = _POSIX_VDISABLE;
#endif
#ifdef VSTATUS
  mode.c_cc[VSTATUS] = _POSIX_VDISABLE;
#endif
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  SysTcsetattr(terminal.fd, &mode);
  ResumeOutput();
}

// The action that a signal of kFlagSignals or SIGWINCH had when the console took it.
const struct sigaction& FoundAction(int signal) {
  for (std::size_t i = 0; i < std::size(kFlagSignals); ++i) {
    if (kFlagSignals[i] == signal) return found_actions[i];
  }
  return found_resize_action;
}

// After close, a signal that the console took meets the action that it found: that action is put
// back and the signal raised again, to act once the handler returns. So the close leaves the
// handlers in place, and the run, which ends soon after it, makes no call to remove them. Safe in
// a signal handler.
void PassOnSignal(int signal) {
  sigaction(signal, &FoundAction(signal), nullptr);
  SysKill(SysGetpid(), signal);
}

// The handler of the stops, the continue and a resize. The signal's mark is set before the read
// is woken, so that a read that returns at once finds it.
void NoteFlagSignal(int signal) {
  const int saved_errno = errno;
  if (terminal.fd < 0) {
    PassOnSignal(signal);
  } else if (signal == SIGCONT) {
    continued = 1;
  } else if (signal == SIGWINCH) {
    resize_requested = 1;
  } else {
    stop_signal = signal;
  }
  WakeKeyRead();
  errno = saved_errno;
}

// The handler was reset to the default on entry (SA_RESETHAND), so the signal raised again ends
// the process as it would have without the console.
void LeaveAndReraise(int signal) {
  LeaveTerminal();
  SysKill(SysGetpid(), signal);
}

// Takes the stops, the continue and the fatal signals while the console is open.
void InstallConsoleHandlers() {
  // Zero-initialised: an empty mask, no flags (no SA_RESTART, so a wait for a key wakes at once).
  struct sigaction action = {};
  action.sa_handler = NoteFlagSignal;
  for (std::size_t i = 0; i < std::size(kFlagSignals); ++i) {
    sigaction(kFlagSignals[i], &action, &found_actions[i]);
  }
  action.sa_handler = LeaveAndReraise;
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (int signal : kFatalSignals) sigaction(signal, &action, nullptr);
}

// Waits, when the run is in the terminal's background and wait is set, until the shell brings it
// to the foreground: asked from the background to drain its output, which changes nothing, the
// terminal stops the job (SIGTTOU, at its default action for this wait), and the shell continues
// it when it makes it the foreground job. A job that no shell controls gets EIO instead, and stays
// in the background. Whether the run is in the foreground.
bool AwaitForeground(int fd, bool wait) {
  if (SysTcgetpgrp(fd) == run_group) return true;
  if (!wait) return false;
  struct sigaction by_default = {};
  by_default.sa_handler = SIG_DFL;
  struct sigaction found;
  sigaction(SIGTTOU, &by_default, &found);
  SignalSet mask = 0;
  SysSigprocmask(SIG_UNBLOCK, SignalBit(SIGTTOU), &mask);
  while (SysTcgetpgrp(fd) != run_group) {
    if (SysTcdrain(fd) != 0 && errno != EINTR) break;
    ActOnBreakSignal();
  }
  SysSigprocmask(SIG_SETMASK, mask, nullptr);
  sigaction(SIGTTOU, &found, nullptr);
  return SysTcgetpgrp(fd) == run_group;
}

// Makes a process group for the run when it was started in the foreground of a group that it
// does not lead, as a script without job control starts it, and gives that group the terminal's
// foreground: the signals of the break keys then reach the run alone, not the script.
void MakeGroupOfItsOwn() {
  const pid_t group = run_group;
  const pid_t run = SysGetpid();
  if (group == run || SysSetpgid(0, 0) != 0) return;
  run_group = run;
  if (TakeForeground()) {
    caller_group = group;
  } else if (SysSetpgid(0, group) == 0) {
    run_group = group;
  }
}

// The break key's answer: typed keys dropped, "^C" and a line end shown, on the shell's screen.
// The caller ends the run with 255, whether or not the echo reached the terminal: a failed echo is
// passed over, so that closing at the end of the run, which echoes a break still waiting, never
// starts another end.
void EchoBreak() {
  break_key_noted = 0;
  DropTypedKeys();
  WriteBreakEcho();
}

// Stops the run by the stop signal that arrived, its default action in force meanwhile, with the
// terminal given back while it is the run's: a full screen leaves the alternate screen, as every
// full-screen program does for a stop, and holds its output back until it is drawn again. The
// console's mode is taken again when it goes on.
void Suspend() {
  const int signal = stop_signal;
  stop_signal = 0;
  HoldFullScreen();
  RestoreTerminal(false);
  struct sigaction by_default = {};
  by_default.sa_handler = SIG_DFL;
  struct sigaction ours;
  sigaction(signal, &by_default, &ours);
  SysKill(SysGetpid(), signal);
  sigaction(signal, &ours, nullptr);
  continued = 1;
}

// After a stop: whether the terminal is the run's again. A run with a group of its own gave the
// foreground back to the caller's group for the stop, and takes it again from there; a run that
// the shell continued in the background leaves the terminal alone.
bool TakeTerminalAgain() {
  if (IsTerminalOurs()) return true;
  return caller_group != kNoGroup && SysTcgetpgrp(terminal.fd) == caller_group && TakeForeground();
}

// The value of TERM is "dumb".
bool IsTermDumb() {
  const char* term = FindEnvironmentValue("TERM");
  return term != nullptr && ViewOfString(term) == "dumb";
}

}  // namespace

void ActOnSignals() {
  CalmKeyRead();
  if (break_key_noted != 0) {
    EchoBreak();
    EndRun(kBreakStatus);
  }
  ActOnBreakSignal();
  if (stop_signal != 0) Suspend();
  if (continued != 0) {
    continued = 0;
    if (terminal.fd >= 0 && TakeTerminalAgain()) {
      ApplyConsoleMode();
      // The form or the menu is shown and drawn again at the next key, as after a resize: its
      // size is read again, for the terminal may have been resized while the run was stopped.
      if (IsFullScreenShown()) resize_requested = 1;
    }
  }
}

bool BeginConsoleStatement() {
  if (IsIoErrorPending()) return false;
  if (terminal.fd < 0) {
    if (stuck_in_background) {
      SetIoError(kInvalidHandle, kTerminalSubject, EIO,
                 "a job in the background that no shell can bring to the foreground");
    } else {
      SetIoError(kInvalidHandle, "no terminal (commands need one)", 0);
    }
    return false;
  }
  return true;
}

bool OpenConsole(bool wait_for_foreground, bool started_in_background) {
  if (started_in_background) {
    stuck_in_background = wait_for_foreground;
    return false;
  }
  const int fd = OpenAboveStandardStreams("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  run_group = SysGetpgrp();
  const bool foreground = AwaitForeground(fd, wait_for_foreground);
  if (!foreground || SysTcgetattr(fd, &found_settings) != 0) {
    stuck_in_background = !foreground && wait_for_foreground;
    SysClose(fd);
    return false;
  }
  ReadScreenSize(fd);
  terminal.fd = fd;
  terminal.dumb = IsTermDumb();
  const char* no_color = FindEnvironmentValue("NO_COLOR");
  terminal.colorless = terminal.dumb || (no_color != nullptr && no_color[0] != '\0');
  InstallConsoleHandlers();
  MakeGroupOfItsOwn();
  ApplyConsoleMode();
  // Keys typed ahead were echoed where the cursor stood: that row is cleared, with the first
  // output.
  if (!terminal.dumb && (found_settings.c_lflag & ECHO) != 0 && IsInputWaiting()) {
    EmitEraseEcho();
  }
  return true;
}

bool IsConsoleOpen() {
  return terminal.fd >= 0;
}

bool CloseConsole() {
  const bool broke = break_key_noted != 0;
  if (terminal.fd < 0) return broke;
  if (broke) EchoBreak();
  LeaveTerminal();
  SysClose(terminal.fd);
  terminal.fd = -1;
  return broke;
}

void WatchResizes() {
  if (watching_resizes || terminal.fd < 0) return;
  // As for the stops: an empty mask, no SA_RESTART.
  struct sigaction action = {};
  action.sa_handler = NoteFlagSignal;
  sigaction(SIGWINCH, &action, &found_resize_action);
  watching_resizes = true;
}

void NoteBreakKey() {
  break_key_noted = 1;
  WakeKeyRead();
}

void WakeKeyRead() {
  if (terminal.fd < 0) return;
  SysFcntl(terminal.fd, F_SETFL, O_NONBLOCK);
  woken = 1;
}
