// The message file end to end: every store and delete is all or nothing under injected system call
// failures and under kill -9 at each of its system calls; a lock that cannot be taken; LF line
// ends and the Ctrl-Z rule; a delete of a file that is gone; the break during a long first line.
//
// Faults are injected with strace into the real program in a pseudo-terminal. A traced run first
// records the store's system calls, so that each row injects into exactly the n-th call of its
// kind, wherever the program's start-up puts it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "pty_run.h"
#include "screens.h"

namespace {

using namespace qmtest;  // NOLINT(google-build-using-namespace): the harness and shared texts

constexpr char kStrace[] = "/usr/bin/strace";
constexpr char kStoreKeys[] = "a\rb\rc\ry\r";
constexpr char kStored[] = "a\r\nb\r\nc\r\n";
constexpr char kTwoMessages[] = "m1\r\nm2\r\nm3\r\nn1\r\nn2\r\nn3\r\n";
constexpr char kSecondMessage[] = "n1\r\nn2\r\nn3\r\n";
constexpr char kOneMessage[] = "m1\r\nm2\r\nm3\r\n";
// The system calls that the store makes, as strace names them.
constexpr char kStoreCalls[] =
    "openat,newfstatat,flock,pread64,pwrite64,fsync,ftruncate,rename,close,fchown,fchmod";

// What a row expects: a failure reported with its code at the site, or (code 0) the operation done.
struct Outcome {
  int code;
  Site site;
};
constexpr Outcome kDone = {0, kSiteFirst};

// One system call of the store, in order, and what an injected EIO or ENOSPC makes of it. An
// injected EINTR is always retried or passed over: the operation is done.
struct Call {
  const char* name;
  Outcome eio;
  Outcome enospc;
};

struct Scenario {
  const char* name;
  std::vector<std::string> args;  // empty: the boot display, answered with D; {"N"}: a store
  bool exists;                    // whether the file is there before
  std::string before;
  std::string after;  // the file when the operation is done
  bool unprivileged;  // run as nobody, in a directory that nobody may not write
  std::vector<Call> calls;
};

// The names in dir, sorted.
std::vector<std::string> Entries(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void Prepare(const Scenario& s, const TempDir& dir) {
  if (s.exists) dir.Write(kName, s.before);
  if (s.unprivileged) {
    ASSERT_EQ(chmod(dir.Path().c_str(), 0555), 0);
  }
}

// The program under strace with the given strace options.
RunOptions Traced(const Scenario& s, const TempDir& dir, std::vector<std::string> strace_args) {
  RunOptions options = Command(dir);
  options.binary = kStrace;
  options.args = {"-f", "-qq"};
  options.args.insert(options.args.end(), strace_args.begin(), strace_args.end());
  options.args.push_back(QUILMARK_BINARY);
  options.args.insert(options.args.end(), s.args.begin(), s.args.end());
  options.unprivileged = s.unprivileged;
  options.stdout_to_pipe = true;
  options.stderr_to_pipe = true;
  return options;
}

// Brings the run to its store or delete: the form filled and answered, or D at the prompt.
void Drive(const Scenario& s, PtyRun& run) {
  if (s.args.empty()) {
    ASSERT_TRUE(run.WaitFor(PromptWaits)) << s.name << "\n" << run.ScreenText();
    run.Type("d");
  } else {
    ASSERT_TRUE(run.WaitFor(FormWaits)) << s.name << "\n" << run.ScreenText();
    run.Type(kStoreKeys);
  }
}

// One system call as a traced run recorded it.
struct Recorded {
  std::string name;
  int ordinal;  // 1 for the first call of that name in the run
  std::string line;
};

// Runs the scenario once under strace and returns the store's system calls, from the first open of
// the message file for reading and writing to the end of the run.
std::vector<Recorded> RecordStoreCalls(const Scenario& s) {
  TempDir dir(s.unprivileged);
  TempDir log_dir(s.unprivileged);
  const std::string log = log_dir.File("trace");
  Prepare(s, dir);
  PtyRun run(Traced(s, dir, {"-o", log, "-e", std::string("trace=") + kStoreCalls}));
  Drive(s, run);
  EXPECT_EQ(run.WaitExit(15000), 0) << s.name << "\n" << run.ScreenText();
  std::ifstream in(log);
  std::map<std::string, int> counts;
  std::vector<Recorded> calls;
  bool in_store = false;
  for (std::string line; std::getline(in, line);) {
    const std::size_t start = line.find_first_not_of("0123456789 ");
    const std::size_t paren = line.find('(', start);
    if (start == std::string::npos || paren == std::string::npos) continue;
    const std::string name = line.substr(start, paren - start);
    if (name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos) {
      continue;
    }
    const int ordinal = ++counts[name];
    in_store = in_store || line.find("\"quilmark.nte\", O_RDWR") != std::string::npos;
    if (in_store) calls.push_back({name, ordinal, line.substr(start)});
  }
  return calls;
}

// The recorded calls, checked against the scenario's list of the store's calls.
std::vector<Recorded> StoreCalls(const Scenario& s) {
  std::vector<Recorded> recorded = RecordStoreCalls(s);
  std::string listing;
  for (const Recorded& call : recorded) listing += call.line + "\n";
  EXPECT_GE(recorded.size(), s.calls.size()) << s.name << "\n" << listing;
  for (std::size_t i = 0; i < std::min(recorded.size(), s.calls.size()); ++i) {
    EXPECT_EQ(recorded[i].name, s.calls[i].name) << s.name << " call " << i << "\n" << listing;
  }
  return recorded;
}

struct Injection {
  int err;
  const char* err_name;
};

// Runs every row of the scenario: each of its system calls with each error injected.
void RunInjectionTable(const Scenario& s) {
  const std::vector<Recorded> recorded = StoreCalls(s);
  ASSERT_GE(recorded.size(), s.calls.size()) << s.name;
  const Injection injections[] = {{EIO, "EIO"}, {ENOSPC, "ENOSPC"}, {EINTR, "EINTR"}};
  int rows = 0;
  for (std::size_t i = 0; i < s.calls.size(); ++i) {
    const Call& call = s.calls[i];
    for (const Injection& injection : injections) {
      const Outcome expected = injection.err == EIO      ? call.eio
                               : injection.err == ENOSPC ? call.enospc
                                                         : kDone;
      const std::string row =
          std::string(s.name) + ": " + recorded[i].line + " fails with " + injection.err_name;
      TempDir dir(s.unprivileged);
      Prepare(s, dir);
      const std::vector<std::string> entries_before = Entries(dir);
      PtyRun run(
          Traced(s, dir,
                 {"-o", "/dev/null", "--seccomp-bpf", "-e", std::string("trace=") + call.name, "-e",
                  std::string("inject=") + call.name + ":error=" + injection.err_name +
                      ":when=" + std::to_string(recorded[i].ordinal)}));
      Drive(s, run);
      const int status = run.WaitExit(15000);
      ++rows;
      if (expected.code == 0) {
        EXPECT_EQ(status, 0) << row << "\n" << run.Stdout() << run.Stderr();
        EXPECT_EQ(run.Stdout(), "") << row;
        EXPECT_EQ(dir.Read(kName), s.after) << row;
        EXPECT_EQ(Entries(dir), std::vector<std::string>{kName}) << row;
      } else {
        EXPECT_EQ(status, expected.code) << row;
        EXPECT_EQ(run.Stdout(), ReportLine(expected.code, expected.site)) << row;
        EXPECT_EQ(run.Stderr(),
                  std::string("quilmark: quilmark.nte: ") + std::strerror(injection.err) + "\n")
            << row;
        if (s.exists) {
          EXPECT_EQ(dir.Read(kName), s.before) << row;
        }
        EXPECT_EQ(Entries(dir), entries_before) << row;
      }
    }
  }
  std::printf("%s: %d rows\n", s.name, rows);
}

// The boot display's delete of the first of two messages: a new file replaces the message file.
const Scenario kDeleteByNewFile = {
    "delete, new file",
    {},
    true,
    kTwoMessages,
    kSecondMessage,
    false,
    {
        {"openat", {162, kSiteClearOpen}, {101, kSiteClearOpen}},
        {"newfstatat", {161, kSiteClearOpen}, {101, kSiteClearOpen}},
        {"flock", {162, kSiteClearLock}, {162, kSiteClearLock}},
        {"newfstatat", {161, kSiteClearSize}, {101, kSiteClearSize}},
        {"newfstatat", {161, kSiteClearRecheck}, {101, kSiteClearRecheck}},
        {"pread64", {161, kSiteClearCheck}, {101, kSiteClearCheck}},
        {"pread64", {161, kSiteClearTail}, {101, kSiteClearTail}},
        // Where the name leads cannot be found: the move in place.
        {"newfstatat", kDone, kDone},
        {"openat", {162, kSiteReplaceNewFile}, kDone},
        // The owner or mode cannot be given: the move in place.
        {"fchown", kDone, kDone},
        {"fchmod", kDone, kDone},
        {"pread64", {161, kSiteReplaceRead}, {101, kSiteReplaceRead}},
        {"pwrite64", {160, kSiteReplaceWrite}, kDone},
        // Nothing is added to what follows the shown message: an empty write, which ends at once.
        {"fsync", {160, kSiteReplaceSync}, {101, kSiteReplaceSync}},
        {"rename", {160, kSiteReplaceRename}, {101, kSiteReplaceRename}},
        // After the rename: the directory synced, the files closed.
        {"openat", kDone, kDone},
        {"fsync", kDone, kDone},
        {"close", kDone, kDone},
        {"close", kDone, kDone},
        {"close", kDone, kDone},
    },
};

// The delete of the only message: the file is cut to 0 bytes.
const Scenario kDeleteByCut = {
    "delete, cut",
    {},
    true,
    kOneMessage,
    "",
    false,
    {
        {"openat", {162, kSiteClearOpen}, {101, kSiteClearOpen}},
        {"newfstatat", {161, kSiteClearOpen}, {101, kSiteClearOpen}},
        {"flock", {162, kSiteClearLock}, {162, kSiteClearLock}},
        {"newfstatat", {161, kSiteClearSize}, {101, kSiteClearSize}},
        {"newfstatat", {161, kSiteClearRecheck}, {101, kSiteClearRecheck}},
        {"pread64", {161, kSiteClearCheck}, {101, kSiteClearCheck}},
        {"pread64", {161, kSiteClearTail}, {101, kSiteClearTail}},
        {"ftruncate", {160, kSiteClearCut}, {101, kSiteClearCut}},
        {"close", kDone, kDone},
    },
};

// The delete where no new file can be made (a directory the user may not write): the move in place.
const Scenario kDeleteInPlace = {
    "delete, in place",
    {},
    true,
    kTwoMessages,
    kSecondMessage,
    true,
    {
        {"openat", {162, kSiteClearOpen}, {101, kSiteClearOpen}},
        {"newfstatat", {161, kSiteClearOpen}, {101, kSiteClearOpen}},
        {"flock", {162, kSiteClearLock}, {162, kSiteClearLock}},
        {"newfstatat", {161, kSiteClearSize}, {101, kSiteClearSize}},
        {"newfstatat", {161, kSiteClearRecheck}, {101, kSiteClearRecheck}},
        {"pread64", {161, kSiteClearCheck}, {101, kSiteClearCheck}},
        {"pread64", {161, kSiteClearTail}, {101, kSiteClearTail}},
        {"newfstatat", kDone, kDone},
        // The new file is refused (EACCES); a failing disk is not.
        {"openat", {162, kSiteReplaceNewFile}, kDone},
        {"pread64", {161, kSiteClearMoveSave}, {101, kSiteClearMoveSave}},
        {"pread64", {161, kSiteClearMoveRead}, {101, kSiteClearMoveRead}},
        {"pwrite64", {160, kSiteClearMoveWrite}, {101, kSiteClearMoveWrite}},
        {"ftruncate", {160, kSiteClearMoveCut}, {101, kSiteClearMoveCut}},
        {"close", kDone, kDone},
    },
};

// A store after a message.
const Scenario kStoreAtEnd = {
    "store at the end",
    {"N"},
    true,
    kOneMessage,
    std::string(kOneMessage) + kStored,
    false,
    {
        {"openat", {162, kSiteAppendOpen}, {101, kSiteAppendOpen}},
        {"newfstatat", {161, kSiteAppendOpen}, {101, kSiteAppendOpen}},
        {"flock", {162, kSiteAppendLock}, {162, kSiteAppendLock}},
        {"newfstatat", {161, kSiteAppendSize}, {101, kSiteAppendSize}},
        {"newfstatat", {161, kSiteAppendRecheck}, {101, kSiteAppendRecheck}},
        {"pread64", {161, kSiteAppendTail}, {101, kSiteAppendTail}},
        {"pwrite64", {160, kSiteAppendWrite}, {101, kSiteAppendWrite}},
        {"fsync", {160, kSiteAppendSync}, {101, kSiteAppendSync}},
        {"close", kDone, kDone},
    },
};

// A store into a file whose data ends at a Ctrl-Z with more after it than the message: a new file
// with the data and the message replaces it.
const std::string kTailBefore = std::string(kOneMessage) + "\x1a" + std::string(100, 'j');
const Scenario kStoreOverTail = {
    "store over a Ctrl-Z tail",
    {"N"},
    true,
    kTailBefore,
    std::string(kOneMessage) + kStored,
    false,
    {
        {"openat", {162, kSiteAppendOpen}, {101, kSiteAppendOpen}},
        {"newfstatat", {161, kSiteAppendOpen}, {101, kSiteAppendOpen}},
        {"flock", {162, kSiteAppendLock}, {162, kSiteAppendLock}},
        {"newfstatat", {161, kSiteAppendSize}, {101, kSiteAppendSize}},
        {"newfstatat", {161, kSiteAppendRecheck}, {101, kSiteAppendRecheck}},
        {"pread64", {161, kSiteAppendTail}, {101, kSiteAppendTail}},
        // Where the name leads cannot be found, no new file can be made, the owner or mode cannot
        // be given: the change in place.
        {"newfstatat", kDone, kDone},
        {"openat", {162, kSiteReplaceNewFile}, kDone},
        {"fchown", kDone, kDone},
        {"fchmod", kDone, kDone},
        {"pread64", {161, kSiteReplaceRead}, {101, kSiteReplaceRead}},
        {"pwrite64", {160, kSiteReplaceWrite}, kDone},
        {"pwrite64", {160, kSiteReplaceAdd}, kDone},
        {"fsync", {160, kSiteReplaceSync}, {101, kSiteReplaceSync}},
        {"rename", {160, kSiteReplaceRename}, {101, kSiteReplaceRename}},
        {"openat", kDone, kDone},
        {"fsync", kDone, kDone},
        {"close", kDone, kDone},
        {"close", kDone, kDone},
        {"close", kDone, kDone},
    },
};

// The same where no new file can be made: the message overwrites the Ctrl-Z, the file is cut after
// it.
const Scenario kStoreOverTailInPlace = {
    "store over a Ctrl-Z tail, in place",
    {"N"},
    true,
    kTailBefore,
    std::string(kOneMessage) + kStored,
    true,
    {
        {"openat", {162, kSiteAppendOpen}, {101, kSiteAppendOpen}},
        {"newfstatat", {161, kSiteAppendOpen}, {101, kSiteAppendOpen}},
        {"flock", {162, kSiteAppendLock}, {162, kSiteAppendLock}},
        {"newfstatat", {161, kSiteAppendSize}, {101, kSiteAppendSize}},
        {"newfstatat", {161, kSiteAppendRecheck}, {101, kSiteAppendRecheck}},
        {"pread64", {161, kSiteAppendTail}, {101, kSiteAppendTail}},
        {"newfstatat", kDone, kDone},
        {"openat", {162, kSiteReplaceNewFile}, kDone},
        {"pwrite64", {160, kSiteAppendWrite}, {101, kSiteAppendWrite}},
        {"ftruncate", {160, kSiteAppendCut}, {101, kSiteAppendCut}},
        {"fsync", {160, kSiteAppendSync}, {101, kSiteAppendSync}},
        {"close", kDone, kDone},
    },
};

// The first store, with no message file: the message is written into a new file that is renamed
// into place. A failure leaves no file.
const Scenario kFirstStore = {
    "first store",
    {"N"},
    false,
    "",
    kStored,
    false,
    {
        {"openat", {162, kSiteAppendOpen}, {101, kSiteAppendOpen}},
        {"newfstatat", {162, kSiteAppendResolve}, {101, kSiteAppendResolve}},
        {"openat", {162, kSiteAppendDirectory}, {101, kSiteAppendDirectory}},
        {"flock", {162, kSiteAppendDirectoryLock}, {162, kSiteAppendDirectoryLock}},
        {"newfstatat", {161, kSiteAppendDirectoryCheck}, {101, kSiteAppendDirectoryCheck}},
        {"openat", {162, kSiteAppendNewFile}, {101, kSiteAppendNewFile}},
        {"pwrite64", {160, kSiteAppendNewWrite}, {101, kSiteAppendNewWrite}},
        {"fsync", {160, kSiteAppendNewSync}, {101, kSiteAppendNewSync}},
        {"rename", {160, kSiteAppendRename}, {101, kSiteAppendRename}},
        // After the rename: the directory synced, the files closed.
        {"fsync", kDone, kDone},
        {"close", kDone, kDone},
        {"close", kDone, kDone},
    },
};

TEST(MessageFileFaults, DeleteByANewFileIsAllOrNothing) {
  RunInjectionTable(kDeleteByNewFile);
}

TEST(MessageFileFaults, DeleteByACutIsAllOrNothing) {
  RunInjectionTable(kDeleteByCut);
}

TEST(MessageFileFaults, DeleteInPlaceIsAllOrNothing) {
  RunInjectionTable(kDeleteInPlace);
}

TEST(MessageFileFaults, StoreAtTheEndIsAllOrNothing) {
  RunInjectionTable(kStoreAtEnd);
}

TEST(MessageFileFaults, StoreOverACtrlZTailIsAllOrNothing) {
  RunInjectionTable(kStoreOverTail);
}

TEST(MessageFileFaults, StoreOverACtrlZTailInPlaceIsAllOrNothing) {
  RunInjectionTable(kStoreOverTailInPlace);
}

TEST(MessageFileFaults, FirstStoreIsAllOrNothing) {
  RunInjectionTable(kFirstStore);
}

// The system call numbers of the store's calls, for /proc/PID/syscall.
long SyscallNumber(const std::string& name) {
  static const std::map<std::string, long> numbers = {
      {"openat", SYS_openat},       {"newfstatat", SYS_newfstatat}, {"flock", SYS_flock},
      {"pread64", SYS_pread64},     {"pwrite64", SYS_pwrite64},     {"fsync", SYS_fsync},
      {"ftruncate", SYS_ftruncate}, {"rename", SYS_rename},         {"close", SYS_close},
      {"fchown", SYS_fchown},       {"fchmod", SYS_fchmod},
  };
  return numbers.at(name);
}

// The process that strace (pid) runs, or -1.
pid_t TracedProgram(pid_t pid) {
  const std::string task = std::to_string(pid);
  std::ifstream in("/proc/" + task + "/task/" + task + "/children");
  pid_t child = -1;
  in >> child;
  return child;
}

// Field 3 of /proc/PID/stat: R, S, t (stopped by its tracer), Z...; 0 when the process is gone.
char ProcessState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() ? line[paren + 2] : 0;
}

// Whether the process is held by its tracer at the entry of the system call.
bool HeldAt(pid_t pid, long number) {
  std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
  long current = -1;
  return syscall >> current && current == number && ProcessState(pid) == 't';
}

// Kills the program with SIGKILL while each of the store's system calls is held up at its entry:
// the file is then as it was before or as the operation leaves it, never anything else.
void RunKillTable(const Scenario& s) {
  const std::vector<Recorded> recorded = StoreCalls(s);
  ASSERT_GE(recorded.size(), s.calls.size()) << s.name;
  for (std::size_t i = 0; i < s.calls.size(); ++i) {
    const std::string row = std::string(s.name) + ": killed at " + recorded[i].line;
    const std::string name = s.calls[i].name;
    TempDir dir(s.unprivileged);
    Prepare(s, dir);
    PtyRun run(Traced(
        s, dir,
        {"-o", "/dev/null", "--seccomp-bpf", "-e", "trace=" + name, "-e",
         "inject=" + name + ":delay_enter=60s:when=" + std::to_string(recorded[i].ordinal)}));
    Drive(s, run);
    const pid_t program = TracedProgram(run.Pid());
    ASSERT_GT(program, 0) << row;
    // Held at the call, and still held a moment later: not one of the calls before it.
    const long number = SyscallNumber(name);
    int held = 0;
    EXPECT_TRUE(run.WaitFor([&](const PtyRun&) {
      held = HeldAt(program, number) ? held + 1 : 0;
      if (held < 5) usleep(20000);
      return held >= 5;
    })) << row;
    // The kill waits while strace holds the program; once strace is gone too, the program dies
    // with the call not made.
    ASSERT_EQ(kill(program, SIGKILL), 0) << row;
    run.Signal(SIGKILL);
    EXPECT_EQ(run.WaitExit(15000), 128 + SIGKILL) << row;
    EXPECT_TRUE(run.WaitFor([&](const PtyRun&) {
      const char state = ProcessState(program);
      return state == 0 || state == 'Z';
    })) << row;
    if (dir.Exists(kName)) {
      const std::string bytes = dir.Read(kName);
      EXPECT_TRUE(bytes == s.after || (s.exists && bytes == s.before))
          << row << "\n"
          << testing::PrintToString(bytes);
    } else {
      EXPECT_FALSE(s.exists) << row;
    }
  }
}

TEST(MessageFileKills, DeleteByANewFileLeavesTheOldOrTheNewFile) {
  RunKillTable(kDeleteByNewFile);
}

TEST(MessageFileKills, DeleteByACutLeavesTheOldOrTheNewFile) {
  RunKillTable(kDeleteByCut);
}

TEST(MessageFileKills, StoreAtTheEndLeavesTheOldOrTheNewFile) {
  RunKillTable(kStoreAtEnd);
}

TEST(MessageFileKills, StoreOverACtrlZTailLeavesTheOldOrTheNewFile) {
  RunKillTable(kStoreOverTail);
}

TEST(MessageFileKills, FirstStoreLeavesNoFileOrTheNewOne) {
  RunKillTable(kFirstStore);
}

TEST(MessageFile, LockThatCannotBeTakenIsAFailureWithTheFileUntouched) {
  // A network file system without a lock manager answers ENOLCK.
  const Scenario* scenarios[] = {&kStoreAtEnd, &kDeleteByNewFile};
  const Site sites[] = {kSiteAppendLock, kSiteClearLock};
  for (int i = 0; i < 2; ++i) {
    const Scenario& s = *scenarios[i];
    TempDir dir;
    Prepare(s, dir);
    PtyRun run(Traced(s, dir,
                      {"-o", "/dev/null", "--seccomp-bpf", "-e", "trace=flock", "-e",
                       "inject=flock:error=ENOLCK"}));
    Drive(s, run);
    EXPECT_EQ(run.WaitExit(15000), 162) << s.name;
    EXPECT_EQ(run.Stdout(), ReportLine(162, sites[i])) << s.name;
    EXPECT_EQ(run.Stderr(), "quilmark: quilmark.nte: No locks available\n") << s.name;
    EXPECT_EQ(dir.Read(kName), s.before) << s.name;
    EXPECT_EQ(Entries(dir), std::vector<std::string>{kName}) << s.name;
  }
}

// The message rows of the boot display: three lines from row 3.
void ExpectMessageRows(const PtyRun& run, const std::string& line1, const std::string& line2,
                       const std::string& line3) {
  EXPECT_EQ(run.RowText(2), "Message:") << run.ScreenText();
  EXPECT_EQ(run.RowText(3), line1) << run.ScreenText();
  EXPECT_EQ(run.RowText(4), line2) << run.ScreenText();
  EXPECT_EQ(run.RowText(5), line3) << run.ScreenText();
}

TEST(MessageFile, LfLineEndsAndAnEarlyCtrlZReadAsLinesAndAnOrdinaryCharacter) {
  // Lines ended by LF alone, as an editor of this host writes them, with a Ctrl-Z inside the first
  // message that lies more than 128 bytes before the end: it shows as its glyph.
  const std::string long_line(150, 'n');
  const std::string second = "n1\nn2\n" + long_line + "\n";
  TempDir dir;
  dir.Write(kName,
            "m1\nm\x1a"
            "2\nm3\n" +
                second);
  {
    PtyRun run(Command(dir));
    ASSERT_TRUE(run.WaitFor(PromptWaits)) << run.ScreenText();
    ExpectMessageRows(run, "m1", "m→2", "m3");
    run.Type("D");
    EXPECT_EQ(run.WaitExit(), 0);
  }
  EXPECT_EQ(dir.Read(kName), second);
  {
    // A new message goes after the last LF, with no blank line before it.
    PtyRun run(Command(dir, {"N"}));
    ASSERT_TRUE(run.WaitFor(FormWaits)) << run.ScreenText();
    run.Type(kStoreKeys);
    EXPECT_EQ(run.WaitExit(), 0);
  }
  EXPECT_EQ(dir.Read(kName), second + kStored);
  for (const auto& [line1, line2, line3] :
       {std::tuple<std::string, std::string, std::string>{"n1", "n2", long_line.substr(0, 74)},
        {"a", "b", "c"}}) {
    PtyRun run(Command(dir));
    ASSERT_TRUE(run.WaitFor(PromptWaits)) << run.ScreenText();
    ExpectMessageRows(run, line1, line2, line3);
    run.Type("D");
    EXPECT_EQ(run.WaitExit(), 0);
  }
  EXPECT_EQ(dir.Read(kName), "");
}

TEST(MessageFile, DeleteOfAFileRemovedMeanwhileCreatesNothing) {
  // The file, or the file that a link leads to, is removed while the prompt waits.
  struct Case {
    const char* name;
    const char* file;
    bool link;
  } cases[] = {{"file", kName, false}, {"link's file", "target.nte", true}};
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write(c.file, kOneMessage);
    if (c.link) {
      ASSERT_EQ(symlink("target.nte", dir.File(kName).c_str()), 0);
    }
    PtyRun run(Command(dir));
    ASSERT_TRUE(run.WaitFor(PromptWaits)) << c.name << "\n" << run.ScreenText();
    ASSERT_EQ(unlink(dir.File(c.file).c_str()), 0);
    run.Type("D");
    EXPECT_EQ(run.WaitExit(), 0) << c.name;
    EXPECT_EQ(Entries(dir), c.link ? std::vector<std::string>{kName} : std::vector<std::string>{})
        << c.name;
  }
}

// The bytes that the process has read so far (rchar of /proc/PID/io), or -1.
long long BytesRead(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  long long value = -1;
  while (in >> key >> value) {
    if (key == "rchar:") return value;
  }
  return -1;
}

TEST(MessageFile, BreakDuringALongFirstLineEndsTheRun) {
  // A sparse file of 2 GiB, one line: reading it, and checking it again under the lock, take a
  // while. The break ends either at once, with nothing shown of the message and nothing deleted.
  constexpr off_t kSize = off_t{2} << 30;
  struct Case {
    const char* name;
    bool at_delete;
    bool typed;  // Ctrl-\ typed, else SIGTERM
  } cases[] = {{"reading, SIGTERM", false, false}, {"delete's check, Ctrl-\\", true, true}};
  for (const Case& c : cases) {
    TempDir dir;
    const int fd = open(dir.File(kName).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, kSize), 0);
    close(fd);
    PtyRun run(Command(dir));
    long long before = 0;
    if (c.at_delete) {
      ASSERT_TRUE(run.WaitFor(PromptWaits, 120000)) << c.name << "\n" << run.ScreenText();
      before = BytesRead(run.Pid());
      run.Type("D");
    }
    // Well into the file, and far from its end.
    constexpr long long kWellInto = 128 << 20;
    ASSERT_TRUE(run.WaitFor([&](const PtyRun& r) {
      return BytesRead(r.Pid()) > before + kWellInto;
    })) << c.name;
    if (c.typed) {
      run.Type("\x1c");
    } else {
      run.Signal(SIGTERM);
    }
    EXPECT_EQ(run.WaitExit(), 255) << c.name;
    if (!c.at_delete) {
      EXPECT_FALSE(run.ScreenContains("Message:")) << c.name << "\n" << run.ScreenText();
    }
    struct stat st;
    ASSERT_EQ(stat(dir.File(kName).c_str(), &st), 0);
    EXPECT_EQ(st.st_size, kSize) << c.name;
  }
}

}  // namespace
