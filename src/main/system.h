#pragma once

// The system calls of the program. On Linux every one goes through the C library's one generic
// entry, syscall(): the program then imports one function for all of them, and every imported
// function costs its lookup at every start (the program is bound in full before main). Elsewhere
// each is the C library's own function. Each returns what the system call returns, -1 with errno
// set on a failure, as the C library's functions do.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <ctime>

#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
#define QUILMARK_RAW_SYSTEM_CALLS 1
#include <sys/syscall.h>
#else
#define QUILMARK_RAW_SYSTEM_CALLS 0
#include <sys/file.h>
#include <sys/wait.h>
#endif

#if QUILMARK_RAW_SYSTEM_CALLS

inline ssize_t SysRead(int fd, void* bytes, std::size_t count) {
  return syscall(SYS_read, fd, bytes, count);
}
inline ssize_t SysWrite(int fd, const void* bytes, std::size_t count) {
  return syscall(SYS_write, fd, bytes, count);
}
inline ssize_t SysReadAt(int fd, void* bytes, std::size_t count, off_t offset) {
  return syscall(SYS_pread64, fd, bytes, count, offset);
}
inline ssize_t SysWriteAt(int fd, const void* bytes, std::size_t count, off_t offset) {
  return syscall(SYS_pwrite64, fd, bytes, count, offset);
}
inline int SysOpen(const char* path, int flags, mode_t mode = 0) {
  return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}
inline int SysOpenAt(int dir, const char* path, int flags, mode_t mode = 0) {
  return static_cast<int>(syscall(SYS_openat, dir, path, flags, mode));
}
inline int SysClose(int fd) {
  return static_cast<int>(syscall(SYS_close, fd));
}
// Waits up to timeout_ms (negative: without limit) for one of the descriptors.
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
// The terminal's settings. The C library's termios begins with the system's own, which is all
// that the system reads and writes.
inline int SysGetTerminal(int fd, termios* settings) {
  return static_cast<int>(syscall(SYS_ioctl, fd, TCGETS, settings));
}
// Puts settings in force at once.
inline int SysSetTerminal(int fd, const termios* settings) {
  return static_cast<int>(syscall(SYS_ioctl, fd, TCSETS, settings));
}
// Drops what was typed and not yet read.
inline int SysFlushInput(int fd) {
  return static_cast<int>(syscall(SYS_ioctl, fd, TCFLSH, TCIFLUSH));
}
// The terminal's foreground process group.
inline pid_t SysTerminalGroup(int fd) {
  pid_t group = -1;
  return syscall(SYS_ioctl, fd, TIOCGPGRP, &group) == 0 ? group : -1;
}
inline int SysStatus(int fd, struct stat* status) {
  return static_cast<int>(syscall(SYS_newfstatat, fd, "", status, AT_EMPTY_PATH));
}
// stat (flags 0) or lstat (AT_SYMLINK_NOFOLLOW) of a path.
inline int SysPathStatus(const char* path, struct stat* status, int flags) {
  return static_cast<int>(syscall(SYS_newfstatat, AT_FDCWD, path, status, flags));
}
inline int SysLock(int fd, int operation) {
  return static_cast<int>(syscall(SYS_flock, fd, operation));
}
inline int SysSync(int fd) {
  return static_cast<int>(syscall(SYS_fsync, fd));
}
inline int SysTruncate(int fd, off_t length) {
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
inline ssize_t SysReadLink(const char* path, char* target, std::size_t capacity) {
#ifdef SYS_readlink
  return syscall(SYS_readlink, path, target, capacity);
#else
  return syscall(SYS_readlinkat, AT_FDCWD, path, target, capacity);
#endif
}
inline int SysChangeMode(int fd, mode_t mode) {
  return static_cast<int>(syscall(SYS_fchmod, fd, mode));
}
inline int SysChangeOwner(int fd, uid_t owner, gid_t group) {
  return static_cast<int>(syscall(SYS_fchown, fd, owner, group));
}
inline uid_t SysUserId() {
  return static_cast<uid_t>(syscall(SYS_geteuid));
}
inline pid_t SysProcessId() {
  return static_cast<pid_t>(syscall(SYS_getpid));
}
inline pid_t SysProcessGroup() {
  return static_cast<pid_t>(syscall(SYS_getpgid, 0));
}
inline int SysSignal(pid_t pid, int signal) {
  return static_cast<int>(syscall(SYS_kill, pid, signal));
}
inline int SysClock(timespec* now) {
  return static_cast<int>(syscall(SYS_clock_gettime, CLOCK_MONOTONIC, now));
}
inline int SysPipe(int ends[2]) {
  return static_cast<int>(syscall(SYS_pipe2, ends, O_CLOEXEC));
}
inline pid_t SysWait(pid_t pid, int* status, int options) {
  return static_cast<pid_t>(syscall(SYS_wait4, pid, status, options, nullptr));
}
// A copy of the process, as fork() makes it; 0 in the copy.
inline pid_t SysFork() {
  return static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
}
// Makes to a copy of from (to stays open on exec).
inline int SysDuplicate(int from, int to) {
  if (from == to) return static_cast<int>(syscall(SYS_fcntl, to, F_SETFD, 0));
  return static_cast<int>(syscall(SYS_dup3, from, to, 0));
}
inline int SysExecute(const char* path, char* const argv[], char* const envp[]) {
  return static_cast<int>(syscall(SYS_execve, path, argv, envp));
}
// Blocks no signal.
inline int SysUnblockSignals() {
  const unsigned long none = 0;
  return static_cast<int>(syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none));
}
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
inline ssize_t SysReadAt(int fd, void* bytes, std::size_t count, off_t offset) {
  return pread(fd, bytes, count, offset);
}
inline ssize_t SysWriteAt(int fd, const void* bytes, std::size_t count, off_t offset) {
  return pwrite(fd, bytes, count, offset);
}
inline int SysOpen(const char* path, int flags, mode_t mode = 0) {
  return open(path, flags, mode);
}
inline int SysOpenAt(int dir, const char* path, int flags, mode_t mode = 0) {
  return openat(dir, path, flags, mode);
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
inline int SysGetTerminal(int fd, termios* settings) {
  return tcgetattr(fd, settings);
}
inline int SysSetTerminal(int fd, const termios* settings) {
  return tcsetattr(fd, TCSANOW, settings);
}
inline int SysFlushInput(int fd) {
  return tcflush(fd, TCIFLUSH);
}
inline pid_t SysTerminalGroup(int fd) {
  return tcgetpgrp(fd);
}
inline int SysStatus(int fd, struct stat* status) {
  return fstat(fd, status);
}
inline int SysPathStatus(const char* path, struct stat* status, int flags) {
  return fstatat(AT_FDCWD, path, status, flags);
}
inline int SysLock(int fd, int operation) {
  return flock(fd, operation);
}
inline int SysSync(int fd) {
  return fsync(fd);
}
inline int SysTruncate(int fd, off_t length) {
  return ftruncate(fd, length);
}
inline int SysRename(const char* from, const char* to) {
  return rename(from, to);
}
inline int SysUnlink(const char* path) {
  return unlink(path);
}
inline ssize_t SysReadLink(const char* path, char* target, std::size_t capacity) {
  return readlink(path, target, capacity);
}
inline int SysChangeMode(int fd, mode_t mode) {
  return fchmod(fd, mode);
}
inline int SysChangeOwner(int fd, uid_t owner, gid_t group) {
  return fchown(fd, owner, group);
}
inline uid_t SysUserId() {
  return geteuid();
}
inline pid_t SysProcessId() {
  return getpid();
}
inline pid_t SysProcessGroup() {
  return getpgrp();
}
inline int SysSignal(pid_t pid, int signal) {
  return kill(pid, signal);
}
inline int SysClock(timespec* now) {
  return clock_gettime(CLOCK_MONOTONIC, now);
}
inline int SysPipe(int ends[2]) {
  if (pipe(ends) != 0) return -1;
  fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  fcntl(ends[1], F_SETFD, FD_CLOEXEC);
  return 0;
}
inline pid_t SysWait(pid_t pid, int* status, int options) {
  return waitpid(pid, status, options);
}
inline pid_t SysFork() {
  return fork();
}
inline int SysDuplicate(int from, int to) {
  if (from == to) return fcntl(to, F_SETFD, 0);
  return dup2(from, to);
}
inline int SysExecute(const char* path, char* const argv[], char* const envp[]) {
  return execve(path, argv, envp);
}
inline int SysUnblockSignals() {
  sigset_t none;
  sigemptyset(&none);
  return sigprocmask(SIG_SETMASK, &none, nullptr);
}
[[noreturn]] inline void SysExit(int status) {
  _exit(status);
}

#endif
