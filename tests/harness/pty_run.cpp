#include "pty_run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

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
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace qmtest {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uid_t kNobodyUid = 65534;
constexpr gid_t kNobodyGid = 65534;
// Longest single wait inside a loop, so every loop notices its deadline and
// the child's end promptly.
constexpr int kSliceMs = 10;
// How long a write to the terminal may stay blocked before Type() gives up.
constexpr int kTypeTimeoutMs = 5000;
// After the child has ended: the most time that draining what it wrote may
// take, when a process it left behind keeps the terminal or a pipe open.
constexpr int kDrainLimitMs = 2000;
// How long the constructor waits for the child to reach exec.
constexpr int kStartTimeoutMs = 5000;

// What the child reports through the start pipe when it fails before exec.
struct StartFailure {
  int step;
  int error;
};

enum StartStep : int {
  kStepSignals = 1,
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

std::runtime_error SystemError(const std::string& what, int err) {
  return std::runtime_error(what + ": " + std::strerror(err));
}

void CloseFd(int& fd) {
  if (fd >= 0) {
    close(fd);
    fd = -1;
  }
}

// Returns a close-on-exec descriptor for the same file numbered 3 or above,
// so that it can never collide with the child's fds 0, 1 and 2 (the test
// process may run with some of those closed).
int Lift(int fd) {
  if (fd < 0) return fd;
  int lifted = fcntl(fd, F_DUPFD_CLOEXEC, 3);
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

int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// libvterm marks the right half of a double-width character this way.
constexpr uint32_t kWideContinuation = 0xFFFFFFFF;

std::string CellChars(const VTermScreenCell& cell) {
  if (cell.chars[0] == 0) return " ";
  if (cell.chars[0] == kWideContinuation) return "";
  std::string out;
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
    AppendUtf8(out, cell.chars[i]);
  }
  return out;
}

int ColourNumber(const VTermColor& colour, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
    return -1;
  }
  if (VTERM_COLOR_IS_INDEXED(&colour)) {
    int idx = colour.indexed.idx;
    return idx < 16 ? AnsiToPcColour(idx) : idx;
  }
  return -2;
}

VTermColor VtermRgb(Rgb rgb) {
  VTermColor colour;
  vterm_color_rgb(&colour, (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
  return colour;
}

Rgb RgbOf(const VTermColor& colour) {
  return static_cast<Rgb>(colour.rgb.red) << 16 | static_cast<Rgb>(colour.rgb.green) << 8 |
         colour.rgb.blue;
}

std::string FullRowText(const VTermScreen* screen, int row0, int cols) {
  std::string out;
  for (int c = 0; c < cols; ++c) {
    VTermScreenCell cell;
    VTermPos pos{row0, c};
    if (vterm_screen_get_cell(screen, pos, &cell) == 0) {
      out += ' ';
      continue;
    }
    out += CellChars(cell);
  }
  return out;
}

// Entries of the child's environment: the minimal set, then the extras, an
// extra replacing a minimal entry of the same name.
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

std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Marks every fd from 3 upwards close-on-exec (only async-signal-safe calls).
void CloseInheritedOnExec() {
#ifdef CLOSE_RANGE_CLOEXEC
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  struct rlimit limit {};
  rlim_t max_fd = 65536;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    max_fd = std::min<rlim_t>(limit.rlim_cur, max_fd);
  }
  for (rlim_t fd = 3; fd < max_fd; ++fd) {
    fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  }
}

// The forked child: everything here is async-signal-safe, and all memory it
// uses was prepared before the fork.
[[noreturn]] void RunChild(const RunOptions& options, const char* binary, char* const argv[],
                           char* const envp[], const char* cwd, int slave, int stdout_write,
                           int stderr_write, int dev_null, int stdin_read, int report) {
  auto fail = [report](int step) {
    StartFailure failure{step, errno};
    ssize_t ignored = write(report, &failure, sizeof failure);
    (void)ignored;
    _exit(127);
  };

  // Dispositions and the signal mask survive exec; give the program the
  // ordinary ones whatever the test process has set.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  if (sigprocmask(SIG_SETMASK, &none, nullptr) != 0) fail(kStepSignals);

  if (setsid() < 0) fail(kStepSession);
  if (options.no_terminal) {
    int in = stdin_read >= 0 ? stdin_read : dev_null;
    int err = options.stderr_to_pipe ? stderr_write : dev_null;
    if (dup2(in, 0) < 0 || dup2(stdout_write, 1) < 0 || dup2(err, 2) < 0) {
      fail(kStepRedirect);
    }
  } else {
    if (ioctl(slave, TIOCSCTTY, 0) < 0) fail(kStepControllingTerminal);
    int in = stdin_read >= 0 ? stdin_read : slave;
    int out = options.stdout_to_pipe ? stdout_write : slave;
    int err = options.stderr_to_pipe ? stderr_write : slave;
    if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) fail(kStepRedirect);
  }
  CloseInheritedOnExec();
  if (cwd[0] != '\0' && chdir(cwd) != 0) fail(kStepChdir);
  if (options.unprivileged && geteuid() == 0) {
    if (!options.no_terminal && fchown(slave, kNobodyUid, static_cast<gid_t>(-1)) != 0) {
      fail(kStepTerminalOwner);
    }
    // As root, setgid and setuid set the real, effective and saved ids alike.
    if (setgroups(0, nullptr) != 0) fail(kStepGroups);
    if (setgid(kNobodyGid) != 0) fail(kStepGid);
    if (setuid(kNobodyUid) != 0) fail(kStepUid);
  }
  execve(binary, argv, envp);
  fail(kStepExec);
  _exit(127);  // not reached
}

}  // namespace

int AnsiToPcColour(int ansi_index) {
  static constexpr int kMap[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  if (ansi_index < 0 || ansi_index > 15) return ansi_index;
  return (ansi_index & 8) | kMap[ansi_index & 7];
}

void PtyRun::VTermDeleter::operator()(VTerm* vt) const {
  vterm_free(vt);
}

PtyRun::PtyRun(const RunOptions& options) : rows_(options.rows), cols_(options.cols) {
  if (rows_ < 1 || cols_ < 1) throw std::invalid_argument("PtyRun: rows and cols must be >= 1");

  std::string binary = options.binary;
  if (binary.empty()) {
#ifdef QUILMARK_BINARY
    binary = QUILMARK_BINARY;
#else
    throw std::invalid_argument("PtyRun: no binary given and QUILMARK_BINARY is not defined");
#endif
  }
  std::string home = options.cwd.empty() ? std::filesystem::current_path().string() : options.cwd;
  std::vector<std::string> arg_strings;
  arg_strings.push_back(binary);
  arg_strings.insert(arg_strings.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env_strings = BuildEnvironment(options, home);
  std::vector<char*> argv = CStrings(arg_strings);
  std::vector<char*> envp = CStrings(env_strings);

  vt_.reset(vterm_new(rows_, cols_));
  if (!vt_) throw std::runtime_error("PtyRun: vterm_new failed");
  vterm_set_utf8(vt_.get(), 1);
  vterm_output_set_callback(vt_.get(), &PtyRun::OnEmulatorOutput, this);
  screen_ = vterm_obtain_screen(vt_.get());
  if (options.alt_screen) vterm_screen_enable_altscreen(screen_, 1);
  // The colours before the reset, which draws every cell in the default ones.
  state_ = vterm_obtain_state(vt_.get());
  if (options.default_fg || options.default_bg) {
    VTermColor fg, bg;
    vterm_state_get_default_colors(state_, &fg, &bg);
    if (options.default_fg) fg = VtermRgb(*options.default_fg);
    if (options.default_bg) bg = VtermRgb(*options.default_bg);
    vterm_state_set_default_colors(state_, &fg, &bg);
  }
  for (std::size_t i = 0; i < options.palette.size(); ++i) {
    const VTermColor colour = VtermRgb(options.palette[i]);
    vterm_state_set_palette_color(state_, static_cast<int>(i), &colour);
  }
  vterm_screen_reset(screen_, 1);

  int dev_null = -1;
  int stdin_read = -1;
  int stdout_write = -1;
  int stderr_write = -1;
  int report_read = -1;
  int report_write = -1;
  try {
    struct winsize size {};
    size.ws_row = static_cast<unsigned short>(rows_);
    size.ws_col = static_cast<unsigned short>(cols_);
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
      throw SystemError("PtyRun: openpty", errno);
    }
    master_ = Lift(master);
    slave_ = Lift(slave);
    SetNonBlocking(master_);

    if (options.stdout_to_pipe || options.no_terminal) {
      OpenPipe(stdout_read_, stdout_write);
      SetNonBlocking(stdout_read_);
    }
    if (options.stderr_to_pipe) {
      OpenPipe(stderr_read_, stderr_write);
      SetNonBlocking(stderr_read_);
    }
    if (options.input) {
      int stdin_write = -1;
      OpenPipe(stdin_read, stdin_write);
      SetNonBlocking(stdin_write);
      std::string_view bytes = *options.input;
      while (!bytes.empty()) {
        ssize_t n = write(stdin_write, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          int err = errno;
          CloseFd(stdin_write);
          throw SystemError("PtyRun: the input does not fit the pipe", err);
        }
        bytes.remove_prefix(static_cast<size_t>(n));
      }
      CloseFd(stdin_write);
    }
    if (options.no_terminal) {
      dev_null = open("/dev/null", O_RDWR | O_CLOEXEC);
      if (dev_null < 0) throw SystemError("PtyRun: /dev/null", errno);
      dev_null = Lift(dev_null);
    }
    OpenPipe(report_read, report_write);

    initial_state_ = TerminalState();

    pid_ = fork();
    if (pid_ < 0) throw SystemError("PtyRun: fork", errno);
    if (pid_ == 0) {
      RunChild(options, arg_strings[0].c_str(), argv.data(), envp.data(), options.cwd.c_str(),
               slave_, stdout_write, stderr_write, dev_null, stdin_read, report_write);
    }
    CloseFd(report_write);
    CloseFd(stdin_read);
    CloseFd(stdout_write);
    CloseFd(stderr_write);
    CloseFd(dev_null);
#ifdef SYS_pidfd_open
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));  // close-on-exec
#endif

    // The start pipe closes at exec; before that the child reports a failure.
    StartFailure failure{0, 0};
    size_t got = 0;
    auto deadline = Clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (got < sizeof failure) {
      struct pollfd pfd {
        report_read, POLLIN, 0
      };
      int ready = poll(&pfd, 1, RemainingMs(deadline));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) {
        KillGroup();
        Reap(true);
        throw std::runtime_error("PtyRun: " + binary + " did not reach exec in time");
      }
      ssize_t n = read(report_read, reinterpret_cast<char*>(&failure) + got, sizeof failure - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    CloseFd(report_read);
    if (got > 0) {
      Reap(true);
      throw SystemError("PtyRun: starting " + binary + " failed at " + StepName(failure.step),
                        failure.error);
    }
  } catch (...) {
    CloseFd(dev_null);
    CloseFd(stdin_read);
    CloseFd(stdout_write);
    CloseFd(stderr_write);
    CloseFd(report_read);
    CloseFd(report_write);
    if (pid_ > 0 && !reaped_) {
      KillGroup();
      Reap(true);
    }
    CloseFds();
    throw;
  }
}

PtyRun::~PtyRun() {
  if (pid_ > 0 && !reaped_) {
    KillGroup();
    Reap(true);
  }
  CloseFds();
}

void PtyRun::CloseFds() {
  CloseFd(master_);
  CloseFd(slave_);
  CloseFd(stdout_read_);
  CloseFd(stderr_read_);
  CloseFd(pidfd_);
}

void PtyRun::OnEmulatorOutput(const char* bytes, size_t len, void* user) {
  static_cast<PtyRun*>(user)->replies_.append(bytes, len);
}

void PtyRun::FeedEmulator(const char* data, size_t len) {
  output_.append(data, len);
  vterm_input_write(vt_.get(), data, len);
  FlushReplies();
}

// Answers to terminal queries (cursor position, device attributes) go back
// to the program as a real terminal would send them.
void PtyRun::FlushReplies() {
  while (!replies_.empty() && master_ >= 0 && !output_ended_) {
    ssize_t n = write(master_, replies_.data(), replies_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // full (EAGAIN) or gone: retried on the next pump
    replies_.erase(0, static_cast<size_t>(n));
  }
}

bool PtyRun::ReadMaster() {
  bool any = false;
  char buf[4096];
  while (master_ >= 0 && !output_ended_) {
    ssize_t n = read(master_, buf, sizeof buf);
    if (n > 0) {
      FeedEmulator(buf, static_cast<size_t>(n));
      any = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN: nothing left for now. EIO (or 0): no slave descriptor is open
    // any more and everything written to the terminal has been read, which
    // happens once the child has ended and Drain() has closed the harness's.
    if (n == 0 || errno != EAGAIN) output_ended_ = true;
    break;
  }
  return any;
}

bool PtyRun::ReadPipe(int& fd, std::string& into) {
  bool any = false;
  char buf[4096];
  while (fd >= 0) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
      any = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno != EAGAIN) CloseFd(fd);  // every writer has closed it
    break;
  }
  return any;
}

bool PtyRun::ReadOutputPipes() {
  bool out = ReadPipe(stdout_read_, stdout_);
  bool err = ReadPipe(stderr_read_, stderr_);
  return out || err;
}

bool PtyRun::Pump(int wait_ms, bool wake_on_exit) {
  struct pollfd fds[4];
  nfds_t count = 0;
  if (master_ >= 0 && !output_ended_) {
    short events = POLLIN;
    if (!replies_.empty()) events |= POLLOUT;
    fds[count++] = {master_, events, 0};
  }
  if (stdout_read_ >= 0) fds[count++] = {stdout_read_, POLLIN, 0};
  if (stderr_read_ >= 0) fds[count++] = {stderr_read_, POLLIN, 0};
  if (wake_on_exit && pidfd_ >= 0) fds[count++] = {pidfd_, POLLIN, 0};
  int ready = poll(count > 0 ? fds : nullptr, count, wait_ms);
  if (ready <= 0) return false;  // timeout or EINTR: the caller's loop retries
  bool any = false;
  if (master_ >= 0) {
    any = ReadMaster() || any;
    FlushReplies();
  }
  any = ReadOutputPipes() || any;
  return any;
}

bool PtyRun::Reap(bool block) {
  if (reaped_) return true;
  if (pid_ <= 0) return false;
  int wstatus = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &wstatus, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  reaped_ = true;
  CloseFd(pidfd_);
  // r < 0: no longer our child to wait for (SIGCHLD ignored by the test
  // process); its status is unknown.
  status_ = -1;
  raw_status_ = r > 0 ? wstatus : -1;
  if (r > 0 && WIFEXITED(wstatus)) {
    status_ = WEXITSTATUS(wstatus);
  } else if (r > 0 && WIFSIGNALED(wstatus)) {
    status_ = 128 + WTERMSIG(wstatus);
  }
  return true;
}

void PtyRun::KillGroup() const {
  if (pid_ <= 0 || reaped_) return;
  // The child leads its own session and process group; take along whatever it
  // started in that group.
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
}

void PtyRun::Drain() {
  // Output the program wrote just before it ended may still be on its way
  // through the terminal. With the harness's own slave descriptor closed, the
  // master tells when all of it has been read; each pipe ends when every
  // writer has closed it.
  CloseFd(slave_);
  auto limit = Clock::now() + std::chrono::milliseconds(kDrainLimitMs);
  ReadMaster();
  ReadOutputPipes();
  while (RemainingMs(limit) > 0 &&
         ((master_ >= 0 && !output_ended_) || stdout_read_ >= 0 || stderr_read_ >= 0)) {
    Pump(std::min(kSliceMs, RemainingMs(limit)));
  }
}

void PtyRun::Type(std::string_view bytes) {
  auto deadline = Clock::now() + std::chrono::milliseconds(kTypeTimeoutMs);
  while (!bytes.empty()) {
    if (master_ < 0 || output_ended_) {
      throw std::runtime_error("PtyRun::Type: the terminal has hung up");
    }
    ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) throw SystemError("PtyRun::Type: write", errno);
    if (RemainingMs(deadline) == 0) {
      throw std::runtime_error("PtyRun::Type: the program does not read its input");
    }
    // The input queue is full: take the program's output meanwhile, so that a
    // program blocked on writing can go on and read.
    struct pollfd pfd {
      master_, POLLOUT, 0
    };
    if (poll(&pfd, 1, 0) <= 0) Pump(kSliceMs);
  }
}

bool PtyRun::WaitFor(const std::function<bool(const PtyRun&)>& pred, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
  for (;;) {
    Pump(0);
    if (pred(*this)) return true;
    int left = RemainingMs(deadline);
    if (left == 0) return false;
    Pump(std::min(left, kSliceMs));
  }
}

bool PtyRun::WaitForText(std::string_view utf8, int timeout_ms) {
  return WaitFor([utf8](const PtyRun& run) { return run.ScreenContains(utf8); }, timeout_ms);
}

bool PtyRun::ScreenContains(std::string_view utf8) const {
  if (utf8.find('\n') != std::string_view::npos) {
    return ScreenText().find(utf8) != std::string::npos;
  }
  for (int r = 0; r < rows_; ++r) {
    if (FullRowText(screen_, r, cols_).find(utf8) != std::string::npos) return true;
  }
  return false;
}

int PtyRun::WaitExit(int timeout_ms) {
  if (reaped_) return status_;
  auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
  for (;;) {
    if (Reap(false)) {
      Drain();
      return status_;
    }
    int left = RemainingMs(deadline);
    if (left == 0) break;
    Pump(std::min(left, kSliceMs), /*wake_on_exit=*/true);
  }
  KillGroup();
  Reap(true);
  Drain();
  status_ = -1;
  raw_status_ = -1;
  return status_;
}

Cell PtyRun::CellAt(int row, int col) const {
  if (row < 1 || row > rows_ || col < 1 || col > cols_) {
    throw std::out_of_range("PtyRun::CellAt: the cell is off the screen");
  }
  VTermScreenCell vcell;
  Cell cell;
  if (vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &vcell) == 0) {
    cell.ch = " ";
    return cell;
  }
  cell.ch = CellChars(vcell);
  cell.fg = ColourNumber(vcell.fg, true);
  cell.bg = ColourNumber(vcell.bg, false);
  cell.bold = vcell.attrs.bold != 0;
  cell.blink = vcell.attrs.blink != 0;
  cell.reverse = vcell.attrs.reverse != 0;
  cell.underline = vcell.attrs.underline != 0;
  VTermColor fg = vcell.fg;
  VTermColor bg = vcell.bg;
  vterm_screen_convert_color_to_rgb(screen_, &fg);
  vterm_screen_convert_color_to_rgb(screen_, &bg);
  cell.drawn_fg = RgbOf(cell.reverse ? bg : fg);
  cell.drawn_bg = RgbOf(cell.reverse ? fg : bg);
  return cell;
}

std::string PtyRun::RowText(int row) const {
  if (row < 1 || row > rows_) {
    throw std::out_of_range("PtyRun::RowText(" + std::to_string(row) + ") is off the screen");
  }
  std::string text = FullRowText(screen_, row - 1, cols_);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string PtyRun::ScreenText() const {
  std::string text;
  for (int r = 1; r <= rows_; ++r) {
    if (r > 1) text += '\n';
    text += RowText(r);
  }
  return text;
}

int PtyRun::CursorRow() const {
  VTermPos pos;
  vterm_state_get_cursorpos(state_, &pos);
  return pos.row + 1;
}

int PtyRun::CursorCol() const {
  VTermPos pos;
  vterm_state_get_cursorpos(state_, &pos);
  return pos.col + 1;
}

std::string PtyRun::Stdout() {
  ReadOutputPipes();
  return stdout_;
}

std::string PtyRun::Stderr() {
  ReadOutputPipes();
  return stderr_;
}

std::string PtyRun::TerminalState() const {
  if (master_ < 0) return "";
  // The master side reads the terminal's settings too, also once every slave
  // descriptor is closed.
  struct termios tio {};
  if (tcgetattr(master_, &tio) != 0) return std::string("tcgetattr: ") + std::strerror(errno);
  std::string out;
  auto hex = [&out](unsigned value) {
    char buf[16];
    char* end = std::to_chars(std::begin(buf), std::end(buf), value, 16).ptr;
    if (!out.empty()) out += ':';
    out.append(buf, end);
  };
  hex(tio.c_iflag);
  hex(tio.c_oflag);
  hex(tio.c_cflag);
  hex(tio.c_lflag);
  for (cc_t c : tio.c_cc) hex(c);
  return out;
}

// Sends to the child, so not const although no member changes.
void PtyRun::Signal(int sig) {  // NOLINT(readability-make-member-function-const)
  if (pid_ > 0 && !reaped_) kill(pid_, sig);
}

int PtyRun::PendingInput() const {
  int waiting = 0;
  if (slave_ < 0 || ioctl(slave_, FIONREAD, &waiting) != 0) return 0;
  return waiting;
}

void PtyRun::Resize(int rows, int cols) {
  if (rows < 1 || cols < 1) throw std::invalid_argument("PtyRun: rows and cols must be >= 1");
  // What the program wrote at the old size is drawn at the old size.
  ReadMaster();
  rows_ = rows;
  cols_ = cols;
  vterm_set_size(vt_.get(), rows_, cols_);
  struct winsize size {};
  size.ws_row = static_cast<unsigned short>(rows_);
  size.ws_col = static_cast<unsigned short>(cols_);
  if (master_ >= 0 && ioctl(master_, TIOCSWINSZ, &size) != 0) {
    throw SystemError("PtyRun: TIOCSWINSZ", errno);
  }
}

void PtyRun::HangUp() {
  CloseFd(master_);
  CloseFd(slave_);
  replies_.clear();
}

bool PtyRun::Running() {
  return !Reap(false);
}

// ---------------------------------------------------------------------------

namespace {

// Gives the owner write and search permission on every directory below path,
// so that removal cannot be stopped by modes the program set.
void MakeRemovable(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  chmod(path.c_str(), 0700);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(path, ec)) {
    MakeRemovable(entry.path().string());
  }
}

}  // namespace

TempDir::TempDir(bool chown_to_nobody) {
  const char* base = std::getenv("TMPDIR");
  std::string templ =
      std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/quilmark-test-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) throw SystemError("TempDir: mkdtemp " + templ, errno);
  path_ = templ;
  if (chown_to_nobody && geteuid() == 0) {
    chowned_ = true;
    GiveAway(path_);
  }
}

TempDir::~TempDir() {
  MakeRemovable(path_);
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::File(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

void TempDir::GiveAway(const std::string& path) const {
  if (chowned_ && lchown(path.c_str(), kNobodyUid, kNobodyGid) != 0) {
    throw SystemError("TempDir: chown " + path, errno);
  }
}

void TempDir::Write(std::string_view name, std::string_view bytes) const {
  std::string path = File(name);
  // Create missing parent directories one by one, so each can be given away.
  for (size_t slash = path.find('/', path_.size() + 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    std::string dir = path.substr(0, slash);
    if (mkdir(dir.c_str(), 0755) == 0) {
      GiveAway(dir);
    } else if (errno != EEXIST) {
      throw SystemError("TempDir: mkdir " + dir, errno);
    }
  }
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("TempDir: cannot write " + path);
  }
  GiveAway(path);
}

std::string TempDir::Read(std::string_view name) const {
  std::string path = File(name);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("TempDir: cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool TempDir::Exists(std::string_view name) const {
  struct stat st {};
  return lstat(File(name).c_str(), &st) == 0;
}

std::vector<std::string> TempDir::Entries(std::string_view below) const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(File(below))) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace qmtest
