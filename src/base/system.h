#pragma once

// The system calls of the program, each named after the call it makes. On Linux every one goes
// through the C library's one generic entry, syscall(): the program then imports one function for
// all of them, and every imported function costs its lookup at every start (the program is bound
// in full before main). Elsewhere, and in a build with QUILMARK_LIBC_SYSTEM_CALLS defined, each is
// the C library's own function. Each returns what the system call returns, -1 with errno set on a
// failure, as the C library's functions do.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>

#if !defined(QUILMARK_LIBC_SYSTEM_CALLS) && defined(__linux__) && \
    (defined(__x86_64__) || defined(__aarch64__))
#define QUILMARK_RAW_SYSTEM_CALLS 1
#include <sys/syscall.h>
#else
#define QUILMARK_RAW_SYSTEM_CALLS 0
#include <sys/file.h>
#include <sys/wait.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <cstdio>
#endif

// A set of signals as the kernel takes it: bit signal - 1 for each signal in the set.
using SignalSet = std::uint64_t;
constexpr SignalSet SignalBit(int signal) {
  return SignalSet{1} << (signal - 1);
}
// The signals that a SignalSet can hold: 1 to kSignalSetSize.
inline constexpr int kSignalSetSize = 64;

#if QUILMARK_RAW_SYSTEM_CALLS

inline ssize_t SysRead(int fd, void* bytes, std::size_t count) {
  return syscall(SYS_read, fd, bytes, count);
}
inline ssize_t SysWrite(int fd, const void* bytes, std::size_t count) {
  return syscall(SYS_write, fd, bytes, count);
}
inline ssize_t SysPread(int fd, void* bytes, std::size_t count, off_t offset) {
  return syscall(SYS_pread64, fd, bytes, count, offset);
}
inline ssize_t SysPwrite(int fd, const void* bytes, std::size_t count, off_t offset) {
  return syscall(SYS_pwrite64, fd, bytes, count, offset);
}
// open(2), made as the C library makes it: openat in the current directory.
inline int SysOpen(const char* path, int flags, mode_t mode = 0) {
  return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}
inline int SysClose(int fd) {
  return static_cast<int>(syscall(SYS_close, fd));
}
// poll(2): waits up to timeout_ms (negative: without limit) for one of the descriptors.
inline int SysPoll(pollfd* fds, nfds_t count, int timeout_ms) {
  constexpr int kMsPerSecond = 1000;
  constexpr long kNsPerMs = 1000000;
  timespec timeout = {timeout_ms / kMsPerSecond, (timeout_ms % kMsPerSecond) * kNsPerMs};
  return static_cast<int>(
      syscall(SYS_ppoll, fds, count, timeout_ms < 0 ? nullptr : &timeout, nullptr, 0));
}
inline int SysIoctl(int fd, unsigned long request, void* argument) {
  return static_cast<int>(syscall(SYS_ioctl, fd, request, argument));
}
inline int SysFcntl(int fd, int command, long argument) {
  return static_cast<int>(syscall(SYS_fcntl, fd, command, argument));
}
// tcgetattr(3). The C library's termios begins with the system's own, which is all that the
// system reads and writes.
inline int SysTcgetattr(int fd, termios* settings) {
  return static_cast<int>(syscall(SYS_ioctl, fd, TCGETS, settings));
}
// tcsetattr(3) with TCSANOW: the settings in force at once.
inline int SysTcsetattr(int fd, const termios* settings) {
  return static_cast<int>(syscall(SYS_ioctl, fd, TCSETS, settings));
}
// tcflush(3): queue is TCIFLUSH (what was typed and not yet read), TCOFLUSH or TCIOFLUSH.
inline int SysTcflush(int fd, int queue) {
  return static_cast<int>(syscall(SYS_ioctl, fd, TCFLSH, queue));
}
// tcgetpgrp(3): the terminal's foreground process group, or -1.
inline pid_t SysTcgetpgrp(int fd) {
  pid_t group = -1;
  return syscall(SYS_ioctl, fd, TIOCGPGRP, &group) == 0 ? group : -1;
}
// tcdrain(3): waits until the output written to the terminal has been sent.
inline int SysTcdrain(int fd) {
  return static_cast<int>(syscall(SYS_ioctl, fd, TCSBRK, 1));
}
// tcsetpgrp(3): makes group the terminal's foreground process group.
inline int SysTcsetpgrp(int fd, pid_t group) {
  return static_cast<int>(syscall(SYS_ioctl, fd, TIOCSPGRP, &group));
}
inline int SysFstat(int fd, struct stat* status) {
  return static_cast<int>(syscall(SYS_newfstatat, fd, "", status, AT_EMPTY_PATH));
}
// fstatat(2) in the current directory: flags 0 follows symbolic links (stat), AT_SYMLINK_NOFOLLOW
// does not (lstat).
inline int SysFstatat(const char* path, struct stat* status, int flags) {
  return static_cast<int>(syscall(SYS_newfstatat, AT_FDCWD, path, status, flags));
}
inline int SysFlock(int fd, int operation) {
  return static_cast<int>(syscall(SYS_flock, fd, operation));
}
inline int SysFsync(int fd) {
  return static_cast<int>(syscall(SYS_fsync, fd));
}
inline int SysFtruncate(int fd, off_t length) {
  return static_cast<int>(syscall(SYS_ftruncate, fd, length));
}
// The path calls are the ones that the C library makes for rename, unlink and readlink, so that
// a trace of the program names them alike.
inline int SysRename(const char* from, const char* to) {
#ifdef SYS_rename
  return static_cast<int>(syscall(SYS_rename, from, to));
#else
  return static_cast<int>(syscall(SYS_renameat, AT_FDCWD, from, AT_FDCWD, to));
#endif
}
inline int SysUnlink(const char* path) {
#ifdef SYS_unlink
  return static_cast<int>(syscall(SYS_unlink, path));
#else
  return static_cast<int>(syscall(SYS_unlinkat, AT_FDCWD, path, 0));
#endif
}
inline ssize_t SysReadlink(const char* path, char* target, std::size_t capacity) {
#ifdef SYS_readlink
  return syscall(SYS_readlink, path, target, capacity);
#else
  return syscall(SYS_readlinkat, AT_FDCWD, path, target, capacity);
#endif
}
// access(2): whether the real user may use path in the ways that mode names (R_OK, W_OK, X_OK).
inline int SysAccess(const char* path, int mode) {
#ifdef SYS_access
  return static_cast<int>(syscall(SYS_access, path, mode));
#else
  return static_cast<int>(syscall(SYS_faccessat, AT_FDCWD, path, mode));
#endif
}
inline int SysFchmod(int fd, mode_t mode) {
  return static_cast<int>(syscall(SYS_fchmod, fd, mode));
}
inline int SysFchown(int fd, uid_t owner, gid_t group) {
  return static_cast<int>(syscall(SYS_fchown, fd, owner, group));
}
inline off_t SysLseek(int fd, off_t offset, int whence) {
  return static_cast<off_t>(syscall(SYS_lseek, fd, offset, whence));
}
// open(2) with O_TMPFILE: a new file without a name in the directory, which linkat can name.
inline int SysOpenTmpfile(const char* directory, int flags, mode_t mode) {
  return static_cast<int>(syscall(SYS_openat, AT_FDCWD, directory, flags | O_TMPFILE, mode));
}
// linkat(2) in the current directory: to becomes a name of what from names.
inline int SysLinkat(const char* from, const char* to, int flags) {
  return static_cast<int>(syscall(SYS_linkat, AT_FDCWD, from, AT_FDCWD, to, flags));
}
inline ssize_t SysFlistxattr(int fd, char* names, std::size_t capacity) {
  return syscall(SYS_flistxattr, fd, names, capacity);
}
inline ssize_t SysFgetxattr(int fd, const char* name, void* value, std::size_t capacity) {
  return syscall(SYS_fgetxattr, fd, name, value, capacity);
}
inline int SysFsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags) {
  return static_cast<int>(syscall(SYS_fsetxattr, fd, name, value, size, flags));
}
inline int SysFremovexattr(int fd, const char* name) {
  return static_cast<int>(syscall(SYS_fremovexattr, fd, name));
}
inline pid_t SysGetpid() {
  return static_cast<pid_t>(syscall(SYS_getpid));
}
// umask(2): sets the mask and returns the one before; it cannot fail.
inline mode_t SysUmask(mode_t mask) {
  return static_cast<mode_t>(syscall(SYS_umask, mask));
}
inline pid_t SysGetpgrp() {
  return static_cast<pid_t>(syscall(SYS_getpgid, 0));
}
// setpgid(2): pid 0 is the calling process, group 0 a new group that pid leads.
inline int SysSetpgid(pid_t pid, pid_t group) {
  return static_cast<int>(syscall(SYS_setpgid, pid, group));
}
inline int SysKill(pid_t pid, int signal) {
  return static_cast<int>(syscall(SYS_kill, pid, signal));
}
inline int SysClockGettime(clockid_t clock, timespec* now) {
  return static_cast<int>(syscall(SYS_clock_gettime, clock, now));
}
inline int SysPipe2(int ends[2], int flags) {
  return static_cast<int>(syscall(SYS_pipe2, ends, flags));
}
inline pid_t SysWait4(pid_t pid, int* status, int options) {
  return static_cast<pid_t>(syscall(SYS_wait4, pid, status, options, nullptr));
}
// fork(2), made as the C library makes it: a clone that signals SIGCHLD at its end. 0 in the copy.
inline pid_t SysFork() {
  return static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
}
// dup3(2): to becomes a copy of from; from and to must differ.
inline int SysDup3(int from, int to, int flags) {
  return static_cast<int>(syscall(SYS_dup3, from, to, flags));
}
inline int SysExecve(const char* path, char* const argv[], char* const envp[]) {
  return static_cast<int>(syscall(SYS_execve, path, argv, envp));
}
// sigprocmask(2): how is SIG_BLOCK, SIG_UNBLOCK or SIG_SETMASK; old may be nullptr.
inline int SysSigprocmask(int how, SignalSet set, SignalSet* old) {
  return static_cast<int>(syscall(SYS_rt_sigprocmask, how, &set, old, sizeof set));
}
// _exit(2): ends every thread of the process.
[[noreturn]] inline void SysExit(int status) {
  syscall(SYS_exit_group, status);
  __builtin_unreachable();
}

#else

inline ssize_t SysRead(int fd, void* bytes, std::size_t count) {
  return read(fd, bytes, count);
}
inline ssize_t SysWrite(int fd, const void* bytes, std::size_t count) {
  return write(fd, bytes, count);
}
inline ssize_t SysPread(int fd, void* bytes, std::size_t count, off_t offset) {
  return pread(fd, bytes, count, offset);
}
inline ssize_t SysPwrite(int fd, const void* bytes, std::size_t count, off_t offset) {
  return pwrite(fd, bytes, count, offset);
}
inline int SysOpen(const char* path, int flags, mode_t mode = 0) {
  return open(path, flags, mode);
}
inline int SysClose(int fd) {
  return close(fd);
}
inline int SysPoll(pollfd* fds, nfds_t count, int timeout_ms) {
  return poll(fds, count, timeout_ms);
}
inline int SysIoctl(int fd, unsigned long request, void* argument) {
  return ioctl(fd, request, argument);
}
inline int SysFcntl(int fd, int command, long argument) {
  return fcntl(fd, command, argument);
}
inline int SysTcgetattr(int fd, termios* settings) {
  return tcgetattr(fd, settings);
}
inline int SysTcsetattr(int fd, const termios* settings) {
  return tcsetattr(fd, TCSANOW, settings);
}
inline int SysTcflush(int fd, int queue) {
  return tcflush(fd, queue);
}
inline pid_t SysTcgetpgrp(int fd) {
  return tcgetpgrp(fd);
}
inline int SysTcdrain(int fd) {
  return tcdrain(fd);
}
inline int SysTcsetpgrp(int fd, pid_t group) {
  return tcsetpgrp(fd, group);
}
inline int SysFstat(int fd, struct stat* status) {
  return fstat(fd, status);
}
inline int SysFstatat(const char* path, struct stat* status, int flags) {
  return fstatat(AT_FDCWD, path, status, flags);
}
inline int SysFlock(int fd, int operation) {
  return flock(fd, operation);
}
inline int SysFsync(int fd) {
  return fsync(fd);
}
inline int SysFtruncate(int fd, off_t length) {
  return ftruncate(fd, length);
}
inline int SysRename(const char* from, const char* to) {
  return rename(from, to);
}
inline int SysUnlink(const char* path) {
  return unlink(path);
}
inline ssize_t SysReadlink(const char* path, char* target, std::size_t capacity) {
  return readlink(path, target, capacity);
}
inline int SysAccess(const char* path, int mode) {
  return access(path, mode);
}
inline int SysFchmod(int fd, mode_t mode) {
  return fchmod(fd, mode);
}
inline int SysFchown(int fd, uid_t owner, gid_t group) {
  return fchown(fd, owner, group);
}
inline off_t SysLseek(int fd, off_t offset, int whence) {
  return lseek(fd, offset, whence);
}
inline int SysLinkat(const char* from, const char* to, int flags) {
  return linkat(AT_FDCWD, from, AT_FDCWD, to, flags);
}
#ifdef __linux__
inline int SysOpenTmpfile(const char* directory, int flags, mode_t mode) {
  return open(directory, flags | O_TMPFILE, mode);
}
inline ssize_t SysFlistxattr(int fd, char* names, std::size_t capacity) {
  return flistxattr(fd, names, capacity);
}
inline ssize_t SysFgetxattr(int fd, const char* name, void* value, std::size_t capacity) {
  return fgetxattr(fd, name, value, capacity);
}
inline int SysFsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags) {
  return fsetxattr(fd, name, value, size, flags);
}
inline int SysFremovexattr(int fd, const char* name) {
  return fremovexattr(fd, name);
}
#else
// Elsewhere a new file always has a name, and no file has extended attributes: each call fails as
// Linux's do on a file system without them.
inline int SysOpenTmpfile(const char* /*directory*/, int /*flags*/, mode_t /*mode*/) {
  errno = EOPNOTSUPP;
  return -1;
}
inline ssize_t SysFlistxattr(int /*fd*/, char* /*names*/, std::size_t /*capacity*/) {
  errno = ENOTSUP;
  return -1;
}
inline ssize_t SysFgetxattr(int /*fd*/, const char* /*name*/, void* /*value*/,
                            std::size_t /*capacity*/) {
  errno = ENOTSUP;
  return -1;
}
inline int SysFsetxattr(int /*fd*/, const char* /*name*/, const void* /*value*/,
                        std::size_t /*size*/, int /*flags*/) {
  errno = ENOTSUP;
  return -1;
}
inline int SysFremovexattr(int /*fd*/, const char* /*name*/) {
  errno = ENOTSUP;
  return -1;
}
#endif
inline pid_t SysGetpid() {
  return getpid();
}
inline mode_t SysUmask(mode_t mask) {
  return umask(mask);
}
inline pid_t SysGetpgrp() {
  return getpgrp();
}
inline int SysSetpgid(pid_t pid, pid_t group) {
  return setpgid(pid, group);
}
inline int SysKill(pid_t pid, int signal) {
  return kill(pid, signal);
}
inline int SysClockGettime(clockid_t clock, timespec* now) {
  return clock_gettime(clock, now);
}
// pipe2(2) made of pipe and fcntl, which every POSIX system has: only O_CLOEXEC is taken from
// flags.
inline int SysPipe2(int ends[2], int flags) {
  if (pipe(ends) != 0) return -1;
  if ((flags & O_CLOEXEC) != 0) {
    fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    fcntl(ends[1], F_SETFD, FD_CLOEXEC);
  }
  return 0;
}
inline pid_t SysWait4(pid_t pid, int* status, int options) {
  return waitpid(pid, status, options);
}
inline pid_t SysFork() {
  return fork();
}
// dup3(2) made of dup2 and fcntl, which every POSIX system has: only O_CLOEXEC is taken from
// flags.
inline int SysDup3(int from, int to, int flags) {
  if (dup2(from, to) < 0) return -1;
  if ((flags & O_CLOEXEC) != 0) fcntl(to, F_SETFD, FD_CLOEXEC);
  return to;
}
inline int SysExecve(const char* path, char* const argv[], char* const envp[]) {
  return execve(path, argv, envp);
}
inline int SysSigprocmask(int how, SignalSet set, SignalSet* old) {
  sigset_t given;
  sigset_t before;
  sigemptyset(&given);
  for (int signal = 1; signal <= kSignalSetSize && signal < NSIG; ++signal) {
    if ((set & SignalBit(signal)) != 0) sigaddset(&given, signal);
  }
  if (sigprocmask(how, &given, &before) != 0) return -1;
  if (old != nullptr) {
    *old = 0;
    for (int signal = 1; signal <= kSignalSetSize && signal < NSIG; ++signal) {
      if (sigismember(&before, signal) == 1) *old |= SignalBit(signal);
    }
  }
  return 0;
}
[[noreturn]] inline void SysExit(int status) {
  _exit(status);
}

#endif

// The lseek whences that find a file's data and its holes. Where the system has neither, they are
// -1, with which lseek fails (EINVAL) as it does on a file system that cannot tell them apart.
#ifdef SEEK_DATA
inline constexpr int kSeekData = SEEK_DATA;
inline constexpr int kSeekHole = SEEK_HOLE;
#else
inline constexpr int kSeekData = -1;
inline constexpr int kSeekHole = -1;
#endif
// The error with which fgetxattr and fremovexattr answer for an attribute that the file lacks
// (Linux's ENODATA; the C library branch elsewhere has no attributes and answers ENOTSUP).
#ifdef __linux__
inline constexpr int kNoSuchAttribute = ENODATA;
#else
inline constexpr int kNoSuchAttribute = ENOTSUP;
#endif

// Makes the call again while it fails with EINTR and returns what it returned last. For the calls
// that never need to wake on a signal (fstat, ftruncate, fsync, rename, the open of a regular file,
// a read or write of one): interrupted, they have done nothing that a repeat would spoil.
template <typename Call>
inline auto RetryInterrupted(Call call) {
  auto result = call();
  while (result == -1 && errno == EINTR) result = call();
  return result;
}
