/*
 * Reads /proc afresh on each query, so two answers may describe different moments and a process
 * may vanish between them. The private helpers turn an unreadable file into empty text and then
 * into a fallback value, which lets the queries treat a vanished process as an ordinary answer.
 * The syscall test serves the session-wide search, the timed wait and the check for a held call,
 * which adds evidence from strace's log. The last function builds the strace command line for such
 * runs.
 */
#include "process.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>

namespace qmtest {
namespace {

constexpr char kStrace[] = "/usr/bin/strace";

// The contents of a small file, empty when it cannot be read (as a /proc file of a process that
// has just ended).
std::string ReadSmallFile(const std::string& path) {
  std::string contents;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return contents;
  char buffer[1024];
  // A read error ends the loop just as the end of the file does, so what was read before it is
  // still returned.
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
    contents.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return contents;
}

std::string ProcFile(pid_t pid, const char* name) {
  return ReadSmallFile("/proc/" + std::to_string(pid) + "/" + name);
}

// The processes there are now.
std::vector<pid_t> Processes() {
  std::vector<pid_t> pids;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    // /proc also lists names such as "meminfo"; the digit test keeps them away from stol, which
    // would throw on them.
    if (name.find_first_not_of("0123456789") == std::string::npos) {
      pids.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return pids;
}

// What follows "key" on its line of a /proc file of "key value" lines, or "" when no line has it.
std::string FieldText(const std::string& text, std::string_view key) {
  for (std::size_t at = 0; at < text.size();) {
    // A last line without a newline ends at the text's size, and the step past it then ends the
    // loop.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line(text.data() + at, end - at);
    // This is a prefix match, so callers pass the key with its colon, and the blanks after it stay
    // in the result.
    if (line.starts_with(key)) return std::string(line.substr(key.size()));
    at = end + 1;
  }
  return "";
}

// The decimal number after "key", or fallback.
long long Field(const std::string& text, std::string_view key, long long fallback) {
  const std::string value = FieldText(text, key);
  // stoll skips leading blanks: "TracerPid:\t42" leaves "\t42", which gives 42.
  return value.empty() ? fallback : std::stoll(value);
}

// The mask in hexadecimal after "key", or 0.
unsigned long long MaskField(const std::string& text, std::string_view key) {
  const std::string value = FieldText(text, key);
  return value.empty() ? 0 : std::stoull(value, nullptr, 16);
}

}  // namespace

ProcessStat ReadProcessStat(pid_t pid) {
  // The command name in parentheses may hold any character: the fields follow the last ')'.
  const std::string stat = ProcFile(pid, "stat");
  const std::size_t paren = stat.rfind(')');
  ProcessStat fields;
  int parent = -1;
  int group = -1;
  int session = -1;
  // For "7 (a) b) S 1 7 7" the scan starts after the second ')' and takes state S, parent 1, group
  // 7 and session 7.
  if (paren != std::string::npos && std::sscanf(stat.c_str() + paren + 1, " %c %d %d %d",
                                                &fields.state, &parent, &group, &session) == 4) {
    fields.parent = parent;
    fields.group = group;
    fields.session = session;
  } else {
    // The scan may have stored a state before it failed on a later field; clearing it keeps 0 as
    // the sign of a process that is gone.
    fields.state = 0;
  }
  return fields;
}

bool HasEnded(pid_t pid) {
  const char state = ReadProcessStat(pid).state;
  return state == 0 || state == 'Z';
}

bool GroupHasEnded(pid_t group) {
  for (pid_t pid : Processes()) {
    // A zombie still shows its group, hence the second test. A group without members counts as
    // ended.
    if (ReadProcessStat(pid).group == group && !HasEnded(pid)) return false;
  }
  return true;
}

pid_t ChildOf(pid_t parent) {
  for (pid_t pid : Processes()) {
    if (ReadProcessStat(pid).parent == parent) return pid;
  }
  return -1;
}

pid_t TracerOf(pid_t pid) {
  return static_cast<pid_t>(Field(ProcFile(pid, "status"), "TracerPid:", 0));
}

long long BytesRead(pid_t pid) {
  return Field(ProcFile(pid, "io"), "rchar:", -1);
}

bool IsSignalPending(pid_t pid, int signal) {
  // Masks in hexadecimal, bit 0 for signal 1: one for the thread, one for the whole process.
  const std::string status = ProcFile(pid, "status");
  // Signal 15 is bit 14, mask 0x4000. The signal must be at least 1, or the shift count is
  // negative.
  const unsigned long long bit = 1ULL << (signal - 1);
  return ((MaskField(status, "SigPnd:") | MaskField(status, "ShdPnd:")) & bit) != 0;
}

bool InSyscall(pid_t pid, std::span<const SystemCall> calls, long long count) {
  // "running" while it runs; else the number, then the arguments in hexadecimal.
  long number = -1;
  unsigned long long arguments[3] = {};
  // "running" converts nothing, and a process blocked outside a call shows -1 and two addresses,
  // three values; both fail the test for four.
  if (std::sscanf(ProcFile(pid, "syscall").c_str(), "%ld %llx %llx %llx", &number, &arguments[0],
                  &arguments[1], &arguments[2]) != 4) {
    return false;
  }
  if (count >= 0 && arguments[2] != static_cast<unsigned long long>(count)) return false;
  for (const SystemCall& call : calls) {
    if (call.number == number) return true;
  }
  return false;
}

bool ProgramInSyscall(pid_t session, const SystemCall& call, long long count) {
  for (pid_t pid : Processes()) {
    std::error_code error;
    // A shell or strace in the same session has another executable and is passed over. The error
    // argument makes a process that has just gone a mismatch instead of an exception.
    if (ReadProcessStat(pid).session == session &&
        std::filesystem::equivalent("/proc/" + std::to_string(pid) + "/exe", QUILMARK_BINARY,
                                    error) &&
        InSyscall(pid, call, count)) {
      return true;
    }
  }
  return false;
}

bool WaitInSyscall(PtyRun& run, pid_t pid, std::span<const SystemCall> calls, int timeout_ms) {
  return run.WaitFor([&](const PtyRun&) { return InSyscall(pid, calls); }, timeout_ms);
}

std::string LoggedCall(const std::string& line) {
  // "12 read(0, " gives "read", while "12 +++ exited with 0 +++" has no parenthesis and gives "".
  const std::size_t start = line.find_first_not_of("0123456789 ");
  const std::size_t paren = line.find('(', start);
  if (start == std::string::npos || paren == std::string::npos) return "";
  std::string name = line.substr(start, paren - start);
  if (name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos) {
    return "";
  }
  return name;
}

bool HeldAt(pid_t pid, const SystemCall& call, int ordinal, const std::string& log_path) {
  if (ReadProcessStat(pid).state != 't' || !InSyscall(pid, call)) return false;
  const std::string log = ReadSmallFile(log_path);
  // strace ends a call's line once the call has returned, so a log that ends in a newline shows no
  // call in progress.
  if (log.empty() || log.back() == '\n') return false;
  int entries = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) entries += LoggedCall(line) == call.name;
  // With ordinal 2, a log of "12 read(0, ...) = 1", a newline and "12 read(0, " matches: two
  // entries, the last one open. With a single line, rfind gives npos, and adding 1 wraps to 0, the
  // whole log.
  return entries == ordinal && LoggedCall(log.substr(log.rfind('\n') + 1)) == call.name;
}

RunOptions Traced(RunOptions run, const std::vector<std::string>& strace_options) {
  std::vector<std::string> args = {"-qq"};
  args.insert(args.end(), strace_options.begin(), strace_options.end());
  // The program must be taken before run.binary is overwritten below. Options "-o log" with
  // /bin/sh and "-c x" become "-qq -o log /bin/sh -c x".
  args.push_back(run.binary.empty() ? QUILMARK_BINARY : run.binary);
  args.insert(args.end(), run.args.begin(), run.args.end());
  run.binary = kStrace;
  run.args = std::move(args);
  return run;
}

}  // namespace qmtest
