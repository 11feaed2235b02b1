// The start of a run in a pseudo-terminal, in steps: the child's command (its path, arguments and
// environment) and all of its descriptors are made before the fork, so that the child between fork
// and exec makes only async-signal-safe calls; the child resets its signals, leads a session of its
// own with the terminal as its controlling terminal, takes its standard descriptors, and becomes
// nobody when asked; a step that fails writes which one and why to the start report, a pipe that
// exec closes, and the harness reads that report until it closes.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

// openpty: <pty.h> on Linux, <util.h> on macOS and most BSDs, <libutil.h> on FreeBSD.
#if __has_include(<pty.h>)
#include <pty.h>
#elif __has_include(<util.h>)
#include <util.h>
#else
#include <libutil.h>
#endif
#ifdef __linux__
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pty_fds.h"
#include "pty_run.h"

namespace qmtest {
namespace {

// The first descriptor above standard input, output and error.
constexpr int kFirstFreeFd = 3;
// How long the start waits for the child to reach exec.
constexpr int kStartTimeoutMs = 5000;
// The descriptors that the child marks close-on-exec one by one where it cannot mark a range.
constexpr rlim_t kMostInheritedFds = 65536;
// The exit status of a child that failed before exec, as a shell's for a command it cannot run.
constexpr int kStartFailedStatus = 127;

// The child's steps before exec, in their order.
enum StartStep : int {
  kStepNone = 0,
  kStepSignals,
  kStepSession,
  kStepControllingTerminal,
  kStepRedirect,
  kStepChdir,
  kStepTerminalOwner,
  kStepGroups,
  kStepGid,
  kStepUid,
  kStepExec,
};

// What the child writes to the start report when a step fails: the step and its errno.
struct StartFailure {
  int step;
  int error;
};

const char* StepName(int step) {
  switch (step) {
    case kStepSignals:
      return "resetting signals";
    case kStepSession:
      return "setsid";
    case kStepControllingTerminal:
      return "TIOCSCTTY";
    case kStepRedirect:
      return "redirecting fds 0-2";
    case kStepChdir:
      return "chdir";
    case kStepTerminalOwner:
      return "giving the terminal to nobody";
    case kStepGroups:
      return "setgroups";
    case kStepGid:
      return "setgid";
    case kStepUid:
      return "setuid";
    case kStepExec:
      return "execve";
    default:
      return "starting";
  }
}

// Returns a close-on-exec descriptor for the same file numbered 3 or above, so that it can never
// collide with the child's fds 0, 1 and 2 (the test process may run with some of those closed).
int Lift(int fd) {
  if (fd < 0) return fd;
  int lifted = fcntl(fd, F_DUPFD_CLOEXEC, kFirstFreeFd);
  int err = errno;
  close(fd);
  if (lifted < 0) throw SystemError("F_DUPFD_CLOEXEC", err);
  return lifted;
}

// Makes a pipe whose ends are numbered 3 or above and close on exec, as Lift leaves them (the test
// process starts nothing between the pipe and the lift).
void OpenPipe(int& read_end, int& write_end) {
  int fds[2];
  if (pipe(fds) != 0) throw SystemError("PtyRun: pipe", errno);
  read_end = Lift(fds[0]);
  write_end = Lift(fds[1]);
}

void SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    throw SystemError("O_NONBLOCK", errno);
  }
}

// The read end of a pipe that holds the bytes and has no writer left.
int OpenInputPipe(std::string_view bytes) {
  int read_end = -1;
  int write_end = -1;
  try {
    OpenPipe(read_end, write_end);
    SetNonBlocking(write_end);
    while (!bytes.empty()) {
      ssize_t n = write(write_end, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw SystemError("PtyRun: the input does not fit the pipe", errno);
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  } catch (...) {
    CloseFd(write_end);
    CloseFd(read_end);
    throw;
  }
  CloseFd(write_end);
  return read_end;
}

// /dev/null, for the standard descriptors of a run without a terminal.
int OpenDevNull() {
  int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd < 0) throw SystemError("PtyRun: /dev/null", errno);
  return Lift(fd);
}

// Entries of the child's environment: the minimal set, then the extras, an extra replacing a
// minimal entry of the same name.
std::vector<std::string> BuildEnvironment(const RunOptions& options, const std::string& home) {
  std::vector<std::string> env = {
      "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
      "HOME=" + home,
      "TERM=xterm-256color",
      "LANG=C.UTF-8",
  };
  for (const std::string& extra : options.env) {
    std::string name = extra.substr(0, extra.find('='));
    auto same = std::find_if(env.begin(), env.end(), [&](const std::string& entry) {
      return entry.compare(0, name.size() + 1, name + "=") == 0 || entry == name;
    });
    if (same != env.end()) {
      *same = extra;
    } else {
      env.push_back(extra);
    }
  }
  return env;
}

// What the child's standard input, output and error become.
struct StandardFds {
  int in;
  int out;
  int err;
};

// What the forked child needs, all of it made before the fork.
struct ChildSetup {
  const char* binary;
  char* const* argv;
  char* const* envp;
  // The child's working directory; "" keeps the test's own.
  const char* cwd;
  StandardFds fds;
  // The terminal that becomes the child's controlling terminal, or -1 for none.
  int terminal;
  bool drop_to_nobody;
  // The child's end of the start report.
  int report;
};

// What follows runs in the child between fork and exec: only async-signal-safe calls, on memory
// made before the fork.

// Marks every fd from 3 upwards close-on-exec.
void CloseInheritedOnExec() {
#ifdef CLOSE_RANGE_CLOEXEC
  if (close_range(kFirstFreeFd, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  struct rlimit limit {};
  rlim_t max_fd = kMostInheritedFds;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    max_fd = std::min<rlim_t>(limit.rlim_cur, max_fd);
  }
  for (rlim_t fd = kFirstFreeFd; fd < max_fd; ++fd) {
    fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  }
}

// Gives the program the ordinary signal dispositions and no signal blocked, whatever the test
// process has set: both survive exec.
bool ResetSignals() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  return sigprocmask(SIG_SETMASK, &none, nullptr) == 0;
}

bool RedirectStandardFds(const StandardFds& fds) {
  return dup2(fds.in, STDIN_FILENO) >= 0 && dup2(fds.out, STDOUT_FILENO) >= 0 &&
         dup2(fds.err, STDERR_FILENO) >= 0;
}

// Gives the terminal (when there is one) to nobody and makes the child nobody, in no group of its
// own; returns the step that failed, or kStepNone.
StartStep DropToNobody(int terminal) {
  if (terminal >= 0 && fchown(terminal, kNobodyUid, static_cast<gid_t>(-1)) != 0) {
    return kStepTerminalOwner;
  }
  // As root, setgid and setuid set the real, effective and saved ids alike.
  if (setgroups(0, nullptr) != 0) return kStepGroups;
  if (setgid(kNobodyGid) != 0) return kStepGid;
  if (setuid(kNobodyUid) != 0) return kStepUid;
  return kStepNone;
}

// Takes the child's steps in their order and executes the program; returns the step that failed
// (exec itself the last), errno saying why.
StartStep ExecChild(const ChildSetup& setup) {
  if (!ResetSignals()) return kStepSignals;
  if (setsid() < 0) return kStepSession;
  if (setup.terminal >= 0 && ioctl(setup.terminal, TIOCSCTTY, 0) < 0) {
    return kStepControllingTerminal;
  }
  if (!RedirectStandardFds(setup.fds)) return kStepRedirect;
  CloseInheritedOnExec();
  if (setup.cwd[0] != '\0' && chdir(setup.cwd) != 0) return kStepChdir;
  if (setup.drop_to_nobody) {
    const StartStep failed = DropToNobody(setup.terminal);
    if (failed != kStepNone) return failed;
  }
  execve(setup.binary, setup.argv, setup.envp);
  return kStepExec;
}

// The forked child: reaches exec, or reports the step that failed and ends.
[[noreturn]] void RunChild(const ChildSetup& setup) {
  const StartStep step = ExecChild(setup);
  const StartFailure failure{step, errno};
  ssize_t ignored = write(setup.report, &failure, sizeof failure);
  (void)ignored;
  _exit(kStartFailedStatus);
}

// What the harness reads of the start report.
enum class StartReport { kReachedExec, kFailed, kTimedOut };

// Reads the start report until the child's end of it closes: at exec, or after the failure that
// the child wrote into `failure`.
StartReport ReadStartReport(int report, StartFailure& failure) {
  size_t got = 0;
  auto deadline = Clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  while (got < sizeof failure) {
    struct pollfd pfd {
      report, POLLIN, 0
    };
    int ready = poll(&pfd, 1, RemainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return StartReport::kTimedOut;
    ssize_t n = read(report, reinterpret_cast<char*>(&failure) + got, sizeof failure - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got > 0 ? StartReport::kFailed : StartReport::kReachedExec;
}

}  // namespace

// What the child executes, made before the fork: the program's path, its arguments and its
// environment, and the C strings of them that execve takes (which point into the strings, so the
// command is neither copied nor moved).
class PtyRun::ChildCommand {
 public:
  explicit ChildCommand(const RunOptions& options) {
    args_.push_back(ProgramPath(options));
    args_.insert(args_.end(), options.args.begin(), options.args.end());
    env_ = BuildEnvironment(
        options, options.cwd.empty() ? std::filesystem::current_path().string() : options.cwd);
    argv_ = CStrings(args_);
    envp_ = CStrings(env_);
  }
  ChildCommand(const ChildCommand&) = delete;
  ChildCommand& operator=(const ChildCommand&) = delete;

  const std::string& Binary() const { return args_.front(); }
  char* const* Argv() const { return argv_.data(); }
  char* const* Envp() const { return envp_.data(); }

 private:
  std::vector<std::string> args_;
  std::vector<std::string> env_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

// The descriptors of the child besides the terminal, -1 where the run has none: the ends that the
// child takes over, closed in the harness once it has forked, and the harness's end of the start
// report. All are closed when the start ends, as it goes or fails.
struct PtyRun::ChildEnds {
  int stdin_read = -1;
  int stdout_write = -1;
  int stderr_write = -1;
  int dev_null = -1;
  int report_read = -1;
  int report_write = -1;

  ChildEnds() = default;
  ChildEnds(const ChildEnds&) = delete;
  ChildEnds& operator=(const ChildEnds&) = delete;
  ~ChildEnds() {
    CloseChildSide();
    CloseFd(report_read);
  }

  void CloseChildSide() {
    CloseFd(stdin_read);
    CloseFd(stdout_write);
    CloseFd(stderr_write);
    CloseFd(dev_null);
    CloseFd(report_write);
  }

  // The child's standard input, output and error, as the options ask.
  StandardFds StandardFdsFor(const RunOptions& options, int terminal) const {
    if (options.no_terminal) {
      return {stdin_read >= 0 ? stdin_read : dev_null, stdout_write,
              options.stderr_to_pipe ? stderr_write : dev_null};
    }
    return {stdin_read >= 0 ? stdin_read : terminal,
            options.stdout_to_pipe ? stdout_write : terminal,
            options.stderr_to_pipe ? stderr_write : terminal};
  }
};

PtyRun::PtyRun(const RunOptions& options) : rows_(options.rows), cols_(options.cols) {
  if (rows_ < 1 || cols_ < 1) throw std::invalid_argument("PtyRun: rows and cols must be >= 1");
  const ChildCommand command(options);
  SetUpEmulator(options);
  ChildEnds ends;
  try {
    OpenTerminal();
    OpenChildEnds(options, ends);
    initial_state_ = TerminalState();
    StartChild(options, command, ends);
  } catch (...) {
    EndChild();
    CloseFds();
    throw;
  }
}

PtyRun::~PtyRun() {
  EndChild();
  CloseFds();
}

// The pseudo-terminal at the run's size, its master side non-blocking.
void PtyRun::OpenTerminal() {
  struct winsize size = WindowSize(rows_, cols_);
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    throw SystemError("PtyRun: openpty", errno);
  }
  master_ = Lift(master);
  slave_ = Lift(slave);
  SetNonBlocking(master_);
}

// The child's descriptors besides the terminal, as the options ask: the pipes of its output and
// its input, /dev/null, and the start report.
void PtyRun::OpenChildEnds(const RunOptions& options, ChildEnds& ends) {
  if (options.stdout_to_pipe || options.no_terminal) {
    OpenPipe(stdout_read_, ends.stdout_write);
    SetNonBlocking(stdout_read_);
  }
  if (options.stderr_to_pipe) {
    OpenPipe(stderr_read_, ends.stderr_write);
    SetNonBlocking(stderr_read_);
  }
  if (options.input) ends.stdin_read = OpenInputPipe(*options.input);
  if (options.no_terminal) ends.dev_null = OpenDevNull();
  OpenPipe(ends.report_read, ends.report_write);
}

// Forks the child, closes the ends that it took over, and waits until it has reached exec.
void PtyRun::StartChild(const RunOptions& options, const ChildCommand& command, ChildEnds& ends) {
  const ChildSetup setup = {
      .binary = command.Binary().c_str(),
      .argv = command.Argv(),
      .envp = command.Envp(),
      .cwd = options.cwd.c_str(),
      .fds = ends.StandardFdsFor(options, slave_),
      .terminal = options.no_terminal ? -1 : slave_,
      .drop_to_nobody = options.unprivileged && geteuid() == 0,
      .report = ends.report_write,
  };
  pid_ = fork();
  if (pid_ < 0) throw SystemError("PtyRun: fork", errno);
  if (pid_ == 0) RunChild(setup);
  ends.CloseChildSide();
#ifdef SYS_pidfd_open
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));  // close-on-exec
#endif
  AwaitExec(ends, command.Binary());
}

// Throws when the child reported a failed step or did not reach exec in time.
void PtyRun::AwaitExec(ChildEnds& ends, const std::string& binary) {
  StartFailure failure{kStepNone, 0};
  const StartReport report = ReadStartReport(ends.report_read, failure);
  CloseFd(ends.report_read);
  if (report == StartReport::kTimedOut) {
    EndChild();
    throw std::runtime_error("PtyRun: " + binary + " did not reach exec in time");
  }
  if (report == StartReport::kFailed) {
    Reap(true);
    throw SystemError("PtyRun: starting " + binary + " failed at " + StepName(failure.step),
                      failure.error);
  }
}

std::string ProgramPath(const RunOptions& options) {
  if (!options.binary.empty()) return options.binary;
#ifdef QUILMARK_BINARY
  return QUILMARK_BINARY;
#else
  throw std::invalid_argument("no binary given and QUILMARK_BINARY is not defined");
#endif
}

}  // namespace qmtest
