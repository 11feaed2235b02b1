// What the end-to-end tests see of a run's processes through Linux's /proc, and runs under strace:
// the system calls that the tests trace, hold or wait for, by the names that strace gives them and
// the numbers that /proc/PID/syscall shows.
#ifndef QUILMARK_TESTS_HARNESS_PROCESS_H_
#define QUILMARK_TESTS_HARNESS_PROCESS_H_

#include <sys/syscall.h>
#include <sys/types.h>

#include <span>
#include <string>
#include <vector>

#include "pty_run.h"

namespace qmtest {

// A system call as strace names it and as /proc/PID/syscall numbers it.
struct SystemCall {
  const char* name;
  long number;
};

inline constexpr SystemCall kClose = {"close", SYS_close};
inline constexpr SystemCall kFchmod = {"fchmod", SYS_fchmod};
inline constexpr SystemCall kFchown = {"fchown", SYS_fchown};
inline constexpr SystemCall kFgetxattr = {"fgetxattr", SYS_fgetxattr};
inline constexpr SystemCall kFlistxattr = {"flistxattr", SYS_flistxattr};
inline constexpr SystemCall kFlock = {"flock", SYS_flock};
inline constexpr SystemCall kFremovexattr = {"fremovexattr", SYS_fremovexattr};
inline constexpr SystemCall kFsetxattr = {"fsetxattr", SYS_fsetxattr};
inline constexpr SystemCall kFstatat = {"newfstatat", SYS_newfstatat};
inline constexpr SystemCall kFsync = {"fsync", SYS_fsync};
inline constexpr SystemCall kFtruncate = {"ftruncate", SYS_ftruncate};
inline constexpr SystemCall kLinkat = {"linkat", SYS_linkat};
inline constexpr SystemCall kLseek = {"lseek", SYS_lseek};
inline constexpr SystemCall kOpenat = {"openat", SYS_openat};
inline constexpr SystemCall kPread = {"pread64", SYS_pread64};
inline constexpr SystemCall kPwrite = {"pwrite64", SYS_pwrite64};
inline constexpr SystemCall kRead = {"read", SYS_read};
inline constexpr SystemCall kWait4 = {"wait4", SYS_wait4};
inline constexpr SystemCall kWrite = {"write", SYS_write};
// The calls that differ by architecture. aarch64 has only the *at forms of the path calls (no
// rename, unlink, readlink or open) and no poll. The program's own system calls wait for
// descriptors with ppoll; its C library branch waits with poll where the architecture has it.
#if defined(__x86_64__)
inline constexpr SystemCall kRename = {"rename", SYS_rename};
inline constexpr SystemCall kPollCalls[] = {{"ppoll", SYS_ppoll}, {"poll", SYS_poll}};
#elif defined(__aarch64__)
inline constexpr SystemCall kRename = {"renameat", SYS_renameat};
inline constexpr SystemCall kPollCalls[] = {{"ppoll", SYS_ppoll}};
#else
#error "the tests know the system calls of x86_64 and aarch64: add this architecture's here"
#endif

// The fields of /proc/PID/stat that the tests read.
struct ProcessStat {
  // R, S, T (stopped), t (stopped by its tracer), Z (ended, not yet reaped); 0 when it is gone.
  char state = 0;
  pid_t parent = -1;
  pid_t group = -1;
  pid_t session = -1;
};
ProcessStat ReadProcessStat(pid_t pid);
// Whether the process has ended: gone, or a zombie that nobody has reaped yet.
bool HasEnded(pid_t pid);
// Whether every process of the process group has ended: none is left but zombies.
bool GroupHasEnded(pid_t group);
// A process whose parent is parent, or -1.
pid_t ChildOf(pid_t parent);
// The process that traces pid (TracerPid of /proc/PID/status), or 0.
pid_t TracerOf(pid_t pid);
// The bytes that the process has read so far (rchar of /proc/PID/io), or -1.
long long BytesRead(pid_t pid);
// Whether the signal has been sent to the process and waits to be taken (a signal that the
// terminal raises reaches its processes after the key that raises it has been typed).
bool IsSignalPending(pid_t pid, int signal);

// Whether the process sleeps in one of the calls, or is held at its entry by its tracer, as
// /proc/PID/syscall shows it; with count >= 0, only when count is the call's third argument (the
// byte count of a read or write).
bool InSyscall(pid_t pid, std::span<const SystemCall> calls, long long count = -1);
inline bool InSyscall(pid_t pid, const SystemCall& call, long long count = -1) {
  return InSyscall(pid, {&call, 1}, count);
}
// Whether a process of the session that runs the program (QUILMARK_BINARY, started straight or
// by a shell or strace) is in the call, as InSyscall says.
bool ProgramInSyscall(pid_t session, const SystemCall& call, long long count = -1);
// Waits, reading the run's output meanwhile, until the process is in one of the calls.
bool WaitInSyscall(PtyRun& run, pid_t pid, std::span<const SystemCall> calls,
                   int timeout_ms = 5000);
inline bool WaitInSyscall(PtyRun& run, pid_t pid, const SystemCall& call, int timeout_ms = 5000) {
  return WaitInSyscall(run, pid, {&call, 1}, timeout_ms);
}

// The name of the system call on a line of strace's log (after the process number), or "".
std::string LoggedCall(const std::string& line);
// Whether strace holds the process at the entry of the n-th call of its kind, the calls of that
// kind traced into the log file: the process stopped by its tracer in that call, and the log ending
// in that call's entry, the n-th line of its name (each call before it made, its line ended).
bool HeldAt(pid_t pid, const SystemCall& call, int ordinal, const std::string& log_path);

// The run with strace in front: strace (always quiet, -qq) with the given options runs the run's
// program (QUILMARK_BINARY when none is named) and its parameters; the rest of the run is kept.
RunOptions Traced(RunOptions run, const std::vector<std::string>& strace_options);

}  // namespace qmtest

#endif  // QUILMARK_TESTS_HARNESS_PROCESS_H_
