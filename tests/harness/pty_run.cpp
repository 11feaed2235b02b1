// A run in a pseudo-terminal after its start (pty_start.cpp): what is typed to it, its output fed
// to the emulator (pty_screen.cpp) and read from its pipes, the waits for a state of it, and its
// end. Every wait polls in slices of kSliceMs, reading the program's output meanwhile, so that a
// program blocked on a write goes on, and each wait notices its deadline.

#include "pty_run.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstring>
#include <iterator>
#include <stdexcept>

#include "pty_fds.h"

namespace qmtest {
namespace {

// How long a write to the terminal may stay blocked before Type() gives up.
constexpr int kTypeTimeoutMs = 5000;
// After the child has ended: the most time that draining what it wrote may take, when a process it
// left behind keeps the terminal or a pipe open.
constexpr int kDrainLimitMs = 2000;
// The bytes of one read from the terminal or a pipe.
constexpr std::size_t kReadSize = 4096;

}  // namespace

void PtyRun::CloseFds() {
  CloseFd(master_);
  CloseFd(slave_);
  CloseFd(stdout_read_);
  CloseFd(stderr_read_);
  CloseFd(pidfd_);
}

void PtyRun::FeedEmulator(const char* data, size_t len) {
  output_.append(data, len);
  vterm_input_write(vt_.get(), data, len);
  FlushReplies();
}

// Answers to terminal queries (cursor position, device attributes) go back to the program as a
// real terminal would send them.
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
  char buf[kReadSize];
  while (master_ >= 0 && !output_ended_) {
    ssize_t n = read(master_, buf, sizeof buf);
    if (n > 0) {
      FeedEmulator(buf, static_cast<size_t>(n));
      any = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN: nothing left for now. EIO (or 0): no slave descriptor is open any more and
    // everything written to the terminal has been read, which happens once the child has ended
    // and Drain() has closed the harness's.
    if (n == 0 || errno != EAGAIN) output_ended_ = true;
    break;
  }
  return any;
}

bool PtyRun::ReadPipe(int& fd, std::string& into) {
  bool any = false;
  char buf[kReadSize];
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
  // r < 0: no longer our child to wait for (SIGCHLD ignored by the test process); its status is
  // unknown.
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
  // The child leads its own session and process group; take along whatever it started in that
  // group.
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
}

void PtyRun::EndChild() {
  if (pid_ <= 0 || reaped_) return;
  KillGroup();
  Reap(true);
}

void PtyRun::Drain() {
  // Output the program wrote just before it ended may still be on its way through the terminal.
  // With the harness's own slave descriptor closed, the master tells when all of it has been read;
  // each pipe ends when every writer has closed it.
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
    // The input queue is full: take the program's output meanwhile, so that a program blocked on
    // writing can go on and read.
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
  EndChild();
  Drain();
  status_ = -1;
  raw_status_ = -1;
  return status_;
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
  // The master side reads the terminal's settings too, also once every slave descriptor is
  // closed.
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
  struct winsize size = WindowSize(rows_, cols_);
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

}  // namespace qmtest
