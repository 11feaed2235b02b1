// The message file's harder cases end to end: a file that cannot be opened, at the login run and
// at P; a delete broken in the middle of its copy; a sparse file's holes; the rights that a new
// file keeps (an ACL, extended attributes, set-ID bits) and the change in place where it cannot;
// a store or delete racing a program that changes the file without taking its lock.
//
// Faults and holds are injected with strace; a traced run first finds the ordinal of the call to
// inject into, wherever the program's start-up puts it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "pty_run.h"
#include "screens.h"

namespace {

using namespace qmtest;  // NOLINT(google-build-using-namespace): the harness and shared texts

constexpr char kTwoMessages[] = "m1\r\nm2\r\nm3\r\nn1\r\nn2\r\nn3\r\n";
constexpr char kSecondMessage[] = "n1\r\nn2\r\nn3\r\n";
constexpr char kPrintout[] = "printout";
constexpr char kAccessAcl[] = "system.posix_acl_access";

// A run of the program in dir: the login run (no parameters) or P, printing into a file of dir,
// with standard output and error on pipes, as nobody when unprivileged.
RunOptions StoreRun(const TempDir& dir, const std::vector<std::string>& args,
                    bool unprivileged = false) {
  RunOptions options = Command(dir, args);
  options.env = {"QUILMARK_PRINTER=" + dir.File(kPrintout)};
  options.unprivileged = unprivileged;
  options.stdout_to_pipe = true;
  options.stderr_to_pipe = true;
  return options;
}

// Brings the run to its end: the keep-or-delete prompt of a login run answered with key, or the
// entry form of N filled and answered Y.
void Drive(PtyRun& run, const std::vector<std::string>& args, const char* key) {
  if (args.empty()) {
    ASSERT_TRUE(run.WaitFor(PromptWaits)) << run.ScreenText();
    run.Type(key);
  } else if (args[0] == "N") {
    WaitForm(run);
    run.Type(kTypedMessage);
  }
}

// A call of the program as strace logged it: which of its name it is (1 for the first), its line.
struct Logged {
  int ordinal;
  std::string line;
};

// Runs the program once under strace, tracing the calls, with the keep-or-delete prompt answered
// with key, and returns what it logged of each call, in order.
std::vector<Logged> LogCalls(const RunOptions& options, const std::vector<std::string>& args,
                             const std::string& calls, const char* key) {
  TempDir log_dir(options.unprivileged);
  {
    PtyRun run(Traced(options, {"-o", log_dir.File("trace"), "-e", "trace=" + calls}));
    Drive(run, args, key);
    EXPECT_EQ(run.WaitExit(15000), 0) << run.ScreenText() << run.Stderr();
  }
  std::vector<Logged> logged;
  std::map<std::string, int> counts;
  std::istringstream log(log_dir.Read("trace"));
  for (std::string line; std::getline(log, line);) {
    const std::string name = LoggedCall(line);
    if (!name.empty()) logged.push_back({++counts[name], line});
  }
  return logged;
}

// What a run of the program with the parameters logs of the calls, the message file holding
// before: run in a scratch directory, so that what it does leaves the test's own alone.
std::vector<Logged> LogCallsOver(const std::string& before, const std::vector<std::string>& args,
                                 const std::string& calls, const char* key) {
  TempDir scratch;
  scratch.Write(kName, before);
  return LogCalls(StoreRun(scratch, args), args, calls, key);
}

// The indices in logged of the lines that hold text, from the skip-th line on.
std::vector<std::size_t> LinesWith(const std::vector<Logged>& logged, const std::string& text,
                                   std::size_t skip = 0) {
  std::vector<std::size_t> found;
  for (std::size_t i = skip; i < logged.size(); ++i) {
    if (logged[i].line.find(text) != std::string::npos) found.push_back(i);
  }
  return found;
}

// The strace options that make the ordinal-th call of the name fail with err.
std::vector<std::string> Inject(const SystemCall& call, const char* err, int ordinal) {
  return {
      "-o",
      "/dev/null",
      "-e",
      std::string("trace=") + call.name,
      "-e",
      std::string("inject=") + call.name + ":error=" + err + ":when=" + std::to_string(ordinal)};
}

// --- A message file that cannot be opened ---

// How a case of an unopenable file is made: the file (with a message when it is a file), and how
// the run is changed to meet the fault.
struct OpenFault {
  const char* name;
  std::function<void(const TempDir&)> make;
  // Changes the run, given as a login run or P would be and its parameters; none: as it is.
  std::function<RunOptions(RunOptions, const std::vector<std::string>&)> run;
  bool unprivileged;
  int code;
  Site site;
  const char* reason;
};

void MakeMessage(const TempDir& dir) {
  dir.Write(kName, kMessage);
}

// What the call on a line of strace's log returned (an open: its descriptor).
std::string ResultOf(const std::string& line) {
  const std::size_t at = line.rfind("= ");
  return at == std::string::npos ? "" : line.substr(at + 2);
}

// The opens of the message file for reading, as strace logs them.
const std::string kOpenForReading = std::string("\"") + kName + "\", O_RDONLY";

// The run, with the open of the message file for reading failing with EIO.
RunOptions FailingOpen(RunOptions options, const std::vector<std::string>& args) {
  const std::vector<Logged> logged = LogCallsOver(kMessage, args, "openat", "\r");
  const std::vector<std::size_t> opens = LinesWith(logged, kOpenForReading);
  EXPECT_FALSE(opens.empty());
  return Traced(options, Inject(kOpenat, "EIO", opens.empty() ? 1 : logged[opens[0]].ordinal));
}

// The run, with the first read of the message file, after its open for reading, failing with EIO.
RunOptions FailingRead(RunOptions options, const std::vector<std::string>& args) {
  const std::vector<Logged> logged = LogCallsOver(kMessage, args, "openat,read", "\r");
  const std::vector<std::size_t> opens = LinesWith(logged, kOpenForReading);
  EXPECT_FALSE(opens.empty());
  const std::string fd = opens.empty() ? "" : ResultOf(logged[opens[0]].line);
  const std::vector<std::size_t> reads =
      LinesWith(logged, "read(" + fd + ", ", opens.empty() ? 0 : opens[0]);
  EXPECT_FALSE(reads.empty());
  return Traced(options, Inject(kRead, "EIO", reads.empty() ? 1 : logged[reads[0]].ordinal));
}

// The run, with the fstat of the message file right after its first open for reading failing.
RunOptions FailingStatus(RunOptions options, const std::vector<std::string>& args) {
  const std::vector<Logged> logged = LogCallsOver(kMessage, args, "openat,newfstatat", "\r");
  const std::vector<std::size_t> opens = LinesWith(logged, kOpenForReading);
  EXPECT_FALSE(opens.empty());
  const std::string line = opens.empty() ? "" : logged[opens[0]].line;
  const std::string fd = ResultOf(line);
  const std::vector<std::size_t> statuses =
      LinesWith(logged, "newfstatat(" + fd + ", \"\"", opens.empty() ? 0 : opens[0]);
  EXPECT_FALSE(statuses.empty()) << line;
  return Traced(options,
                Inject(kFstatat, "EIO", statuses.empty() ? 1 : logged[statuses[0]].ordinal));
}

const OpenFault kOpenFaults[] = {
    {"EIO on the open", MakeMessage, FailingOpen, false, 162, kSiteReadOpen, "Input/output error"},
    {"EIO on its fstat", MakeMessage,
     [](RunOptions options, const std::vector<std::string>& args) {
       return FailingStatus(options, args);
     },
     false, 161, kSiteReadOpen, "Input/output error"},
    {"too many open files", MakeMessage,
     [](RunOptions options, const std::vector<std::string>& args) {
       // The limit allows the descriptors open when the message file is opened, and no more.
       const std::vector<Logged> logged = LogCallsOver(kMessage, args, "openat", "\r");
       const std::vector<std::size_t> opens = LinesWith(logged, kOpenForReading);
       EXPECT_FALSE(opens.empty());
       const std::string limit = opens.empty() ? "4" : ResultOf(logged[opens[0]].line);
       std::string command = "ulimit -n " + limit + "; exec " QUILMARK_BINARY;
       for (const std::string& arg : args) command += " " + arg;
       options.binary = "/bin/sh";
       options.args = {"-c", command};
       return options;
     },
     false, 4, kSiteReadOpen, "Too many open files"},
    {"a file that the user may not read",
     [](const TempDir& dir) {
       MakeMessage(dir);
       ASSERT_EQ(chmod(dir.File(kName).c_str(), 0), 0);
     },
     nullptr, true, 5, kSiteReadOpen, "Permission denied"},
    {"a loop of symbolic links",
     [](const TempDir& dir) { ASSERT_EQ(symlink(kName, dir.File(kName).c_str()), 0); }, nullptr,
     false, 3, kSiteReadOpen, "Too many levels of symbolic links"},
    {"a directory", [](const TempDir& dir) { ASSERT_EQ(mkdir(dir.File(kName).c_str(), 0755), 0); },
     nullptr, false, 5, kSiteReadOpen, "Is a directory"},
    // Opened and measured, then its read fails before a line is shown.
    {"EIO on its first read", MakeMessage, FailingRead, false, 161, kSiteReadLine1,
     "Input/output error"},
};

TEST(StoreFaults, MessageFileThatCannotBeOpenedIsReportedAtTheLoginRunAndAtP) {
  const std::vector<std::string> commands[] = {{}, {"P"}};
  for (const OpenFault& c : kOpenFaults) {
    for (const std::vector<std::string>& args : commands) {
      const std::string row = std::string(c.name) + (args.empty() ? ", login run" : ", P");
      TempDir dir(c.unprivileged);
      ASSERT_NO_FATAL_FAILURE(c.make(dir)) << row;
      const RunOptions options = StoreRun(dir, args, c.unprivileged);
      PtyRun run(c.run ? c.run(options, args) : options);
      EXPECT_EQ(run.WaitExit(15000), c.code) << row << "\n" << run.ScreenText();
      EXPECT_EQ(run.Stdout(), ReportLine(c.code, c.site)) << row;
      EXPECT_EQ(run.Stderr(), std::string("quilmark: quilmark.nte: ") + c.reason + "\n") << row;
      EXPECT_FALSE(run.ScreenContains(kNoMessage)) << row << "\n" << run.ScreenText();
      EXPECT_FALSE(run.ScreenContains(kNoMessageToPrint)) << row << "\n" << run.ScreenText();
      EXPECT_FALSE(dir.Exists(kPrintout)) << row;
    }
  }
}

// --- A delete broken in the middle of its copy ---

// Whether strace holds the run's program (its child) at the ordinal-th call of its kind, which it
// logs into the folder's "trace": that very call, not an earlier one of the kind passed through.
bool ProgramHeldAt(const PtyRun& run, const SystemCall& call, int ordinal, const TempDir& log_dir) {
  const pid_t program = ChildOf(run.Pid());
  return program > 0 && HeldAt(program, call, ordinal, log_dir.File("trace"));
}

TEST(StoreFaults, BreakDuringALongCopyOrCountLeavesTheFileAndNoNewFile) {
  // The rest after the shown message takes four blocks. D: the copy's second write is held, and
  // the break comes while it is: the copy looks for it before its next block, and writes no other.
  // A store: the count of the file's lines, which completes a last message before the new one,
  // reads the whole file; its second block's read is held (after the read of the file's end), and
  // it looks for the break before the next, which it does not read.
  const std::string before = kMessage + std::string(4 * 65536 - 2, 'r') + "\r\n";
  struct Case {
    const char* name;
    bool typed;                          // Ctrl-\ typed, else SIGTERM
    bool unnamed;                        // the file system makes a new file without a name
    std::vector<std::string> args = {};  // {}: D at the prompt
    int nth_read = 0;  // a store: its read held, the nth after the open of the file for it
  } cases[] = {
      {"Ctrl-\\", true, true},
      {"SIGTERM", false, true},
      {"SIGTERM, a new file with a name", false, false},
      {"Ctrl-\\, a new file with a name", true, false},
      {"--add, SIGTERM while it counts the lines", false, true, {"--add", "hi"}, 3},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write(kName, before);
    RunOptions options = StoreRun(dir, c.args);
    int ordinal = 2;
    const SystemCall& call = c.nth_read > 0 ? kPread : kPwrite;
    if (c.nth_read > 0) {
      const std::vector<Logged> logged = LogCallsOver(before, c.args, "openat,pread64", "");
      const std::vector<std::size_t> opens = LinesWith(logged, "\"quilmark.nte\", O_RDWR");
      ASSERT_FALSE(opens.empty()) << c.name;
      const std::vector<std::size_t> reads = LinesWith(logged, "pread64(", opens[0]);
      ASSERT_GE(reads.size(), static_cast<std::size_t>(c.nth_read)) << c.name;
      ordinal = logged[reads[c.nth_read - 1]].ordinal;
    }
    const std::string held =
        "inject=" + std::string(call.name) + ":delay_enter=2s:when=" + std::to_string(ordinal);
    TempDir log_dir;
    std::vector<std::string> strace = {
        "-o", log_dir.File("trace"), "-e", "trace=pwrite64,pread64,openat", "-e", held};
    if (!c.unnamed) {
      // The open that makes the new file without a name fails as on a file system without them.
      const std::vector<Logged> logged = LogCallsOver(before, {}, "openat", "d");
      const std::vector<std::size_t> unnamed = LinesWith(logged, "O_TMPFILE");
      ASSERT_FALSE(unnamed.empty()) << c.name;
      strace.insert(strace.end(), {"-e", "inject=openat:error=EOPNOTSUPP:when=" +
                                             std::to_string(logged[unnamed[0]].ordinal)});
    }
    PtyRun run(Traced(options, strace));
    Drive(run, c.args, "d");
    ASSERT_TRUE(run.WaitFor([&](const PtyRun& r) {
      return ProgramHeldAt(r, call, ordinal, log_dir);
    })) << c.name
        << "\n"
        << run.ScreenText();
    if (c.typed) {
      run.Type("\x1c");
    } else {
      ASSERT_EQ(kill(ChildOf(run.Pid()), SIGTERM), 0) << c.name;
    }
    EXPECT_EQ(run.WaitExit(15000), 255) << c.name << "\n" << run.Stderr();
    EXPECT_EQ(run.Stdout(), "") << c.name;
    EXPECT_TRUE(dir.Read(kName) == before) << c.name;
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{kName}) << c.name;
    // The held call was the last of its kind: no block was read or written after it.
    int writes = 0;
    int reads_after_open = 0;
    bool opened = false;
    std::istringstream log(log_dir.Read("trace"));
    for (std::string line; std::getline(log, line);) {
      const std::string name = LoggedCall(line);
      writes += name == kPwrite.name ? 1 : 0;
      reads_after_open += opened && name == kPread.name ? 1 : 0;
      opened = opened || line.find("\"quilmark.nte\", O_RDWR") != std::string::npos;
    }
    EXPECT_EQ(writes, c.nth_read > 0 ? 0 : 2) << c.name;
    if (c.nth_read > 0) {
      EXPECT_EQ(reads_after_open, c.nth_read) << c.name;
    }
  }
}

// --- A break at a change's commit ---

// A change with one of its calls held at its entry, and a break (Ctrl-C typed, or SIGTERM) while
// it is held: before the change's last clean point, the run ends with 255 and the file as it was;
// after it (past the new file's link, in the cut, the append's write or sync, the move in place)
// the change is made, the status is the change's own and no "^C" is shown.
// The change that a row breaks: the message file before it (none: no file, the store is the
// first), whether a second hard link makes a delete change it in place, and the run's parameters
// ({}: D at the prompt).
struct CommitChange {
  std::optional<std::string> before;
  bool linked;
  std::vector<std::string> args;
};

// How the break comes: the key typed, or the signal sent.
enum class Break { kCtrlC, kSigterm };

struct CommitCase {
  const char* name;
  CommitChange change;
  const SystemCall& held;
  int nth;  // the held call: the nth of its name after the open of the file for the change
  Break by;
  int status;
  std::optional<std::string> after;  // none: no file
};

// Makes the message file of a row in dir: its bytes, and the second name when it has one.
void MakeCommitFile(const CommitCase& c, const TempDir& dir) {
  if (c.change.before) dir.Write(kName, *c.change.before);
  if (c.change.linked) {
    ASSERT_EQ(link(dir.File(kName).c_str(), dir.File("twin").c_str()), 0);
  }
}

// The ordinal, among all the calls of its name, of the row's held call: found in a run over a
// scratch copy of the row's file.
int HeldOrdinal(const CommitCase& c) {
  TempDir scratch;
  MakeCommitFile(c, scratch);
  const std::vector<Logged> logged = LogCalls(StoreRun(scratch, c.change.args), c.change.args,
                                              std::string("openat,") + c.held.name, "d");
  const std::vector<std::size_t> opens = LinesWith(logged, "\"quilmark.nte\", O_RDWR");
  EXPECT_FALSE(opens.empty());
  const std::vector<std::size_t> calls =
      LinesWith(logged, std::string(c.held.name) + "(", opens.empty() ? 0 : opens[0]);
  EXPECT_GE(calls.size(), static_cast<std::size_t>(c.nth));
  return calls.size() >= static_cast<std::size_t>(c.nth) ? logged[calls[c.nth - 1]].ordinal : 1;
}

TEST(StoreFaults, BreakAtACommitEndsAsTheChangeDid) {
  const std::string rest = std::string(4 * 65536 - 2, 'r') + "\r\n";
  const std::string added = "hi\r\n\r\n\r\n";
  const std::vector<std::string> add = {"--add", "hi"};
  const CommitChange delete_by_new_file = {kTwoMessages, false, {}};
  const CommitChange delete_only_message = {kMessage, false, {}};
  const CommitChange delete_in_place = {kMessage + rest, true, {}};
  const CommitChange first_store = {std::nullopt, false, add};
  const CommitChange store = {kMessage, false, add};
  const CommitCase cases[] = {
      {"a delete by new file, SIGTERM during the new file's sync", delete_by_new_file, kFsync, 1,
       Break::kSigterm, 255, kTwoMessages},
      {"a delete by new file, Ctrl-C during the new file's sync", delete_by_new_file, kFsync, 1,
       Break::kCtrlC, 255, kTwoMessages},
      {"a delete by new file, SIGTERM during the directory's sync after the rename",
       delete_by_new_file, kFsync, 2, Break::kSigterm, 0, kSecondMessage},
      {"a delete by new file, Ctrl-C during the directory's sync after the rename",
       delete_by_new_file, kFsync, 2, Break::kCtrlC, 0, kSecondMessage},
      {"the delete of the only message, Ctrl-C during the cut", delete_only_message, kFtruncate, 1,
       Break::kCtrlC, 0, ""},
      {"a delete in place, Ctrl-C during the move", delete_in_place, kPwrite, 2, Break::kCtrlC, 0,
       rest},
      {"a first store, SIGTERM during the new file's sync", first_store, kFsync, 1, Break::kSigterm,
       255, std::nullopt},
      {"a first store, SIGTERM during the directory's sync after the link", first_store, kFsync, 2,
       Break::kSigterm, 0, added},
      {"a store, SIGTERM during the read of the file's end", store, kPread, 1, Break::kSigterm, 255,
       kMessage},
      {"a store, SIGTERM during its sync", store, kFsync, 1, Break::kSigterm, 0, kMessage + added},
  };
  for (const CommitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int ordinal = HeldOrdinal(c);
    TempDir dir;
    TempDir log_dir;
    ASSERT_NO_FATAL_FAILURE(MakeCommitFile(c, dir));
    const std::string name = c.held.name;
    PtyRun run(Traced(StoreRun(dir, c.change.args),
                      {"-o", log_dir.File("trace"), "-e", "trace=" + name, "-e",
                       "inject=" + name + ":delay_enter=2s:when=" + std::to_string(ordinal)}));
    Drive(run, c.change.args, "d");
    pid_t program = -1;
    ASSERT_TRUE(run.WaitFor([&](const PtyRun& r) {
      program = ChildOf(r.Pid());
      return program > 0 && HeldAt(program, c.held, ordinal, log_dir.File("trace"));
    })) << run.ScreenText();
    if (c.by == Break::kCtrlC) {
      run.Type("\x03");
    } else {
      ASSERT_EQ(kill(program, SIGTERM), 0);
    }
    EXPECT_EQ(run.WaitExit(15000), c.status) << run.Stderr();
    EXPECT_EQ(run.Stdout(), "");
    EXPECT_EQ(run.ScreenContains("^C"), c.by == Break::kCtrlC && c.status == 255)
        << run.ScreenText();
    std::vector<std::string> entries;
    if (c.after) {
      EXPECT_TRUE(dir.Read(kName) == *c.after);
      entries.emplace_back(kName);
    } else {
      EXPECT_FALSE(dir.Exists(kName));
    }
    if (c.change.linked) {
      EXPECT_TRUE(dir.Read("twin") == *c.after);
      entries.emplace_back("twin");
    }
    EXPECT_EQ(dir.Entries(), entries);
  }
}

// --- A sparse file ---

// Writes bytes into the file at offset, and gives the file the length.
void WriteAt(const std::string& path, off_t offset, const std::string& bytes, off_t length) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
  ASSERT_EQ(ftruncate(fd, std::max(length, offset + static_cast<off_t>(bytes.size()))), 0);
  close(fd);
}

// The bytes of the file at offset, count of them.
std::string ReadAt(const std::string& path, off_t offset, std::size_t count) {
  std::string bytes(count, '\0');
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const ssize_t got = fd < 0 ? -1 : pread(fd, bytes.data(), count, offset);
  if (fd >= 0) close(fd);
  bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return bytes;
}

TEST(StoreFaults, DeleteKeepsTheHolesOfASparseFile) {
  // A message in front of a rest of 1 GiB that is mostly holes, with data in the middle, and at
  // the end or not.
  constexpr off_t kSize = off_t{1} << 30;
  constexpr off_t kMiddle = kSize / 2;
  const std::string middle = "middle\r\n";
  const off_t shown = static_cast<off_t>(sizeof kMessage - 1);
  for (const bool data_at_end : {true, false}) {
    const std::string row = data_at_end ? "data at the end" : "a hole at the end";
    TempDir dir;
    const std::string path = dir.File(kName);
    ASSERT_NO_FATAL_FAILURE(WriteAt(path, 0, kMessage, 0));
    ASSERT_NO_FATAL_FAILURE(WriteAt(path, kMiddle, middle, 0));
    ASSERT_NO_FATAL_FAILURE(data_at_end ? WriteAt(path, kSize - 12, kSecondMessage, kSize)
                                        : WriteAt(path, kMiddle, middle, kSize));
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    {
      PtyRun run(Command(dir));
      Drive(run, {}, "d");
      EXPECT_EQ(run.WaitExit(30000), 0) << row;
    }
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << row << ": a new file replaced it";
    EXPECT_EQ(after.st_size, kSize - shown) << row;
    EXPECT_LE(after.st_blocks * 512, 1 << 20) << row << ": its holes stayed holes";
    EXPECT_EQ(ReadAt(path, kMiddle - shown, middle.size()), middle) << row;
    EXPECT_EQ(ReadAt(path, kMiddle - shown - 4, 4), std::string(4, '\0')) << row;
    EXPECT_EQ(ReadAt(path, kSize - shown - 12, 12),
              data_at_end ? std::string(kSecondMessage) : std::string(12, '\0'))
        << row;
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{kName}) << row;
  }
}

TEST(StoreFaults, StoreReadsOnlyTheDataOfASparseFile) {
  // A file of 1 GiB, mostly holes: the store counts its lines to complete its last message, and
  // reads only its data to do so. The line ends that it adds before the message show the lines
  // counted across the holes.
  constexpr off_t kSize = off_t{1} << 30;
  const std::string message = "hi\r\n\r\n\r\n";
  const struct {
    const char* name;
    std::string front;  // at offset 0
    std::string end;    // ending the file
    std::string added;  // what the store writes at the end
  } cases[] = {
      // m1, m2, m3, then a line of zeros and x: the message of one line gets two empty lines.
      {"a hole, then a line", kMessage, "x\r\n", "\r\n\r\n" + message},
      // The LF after the hole follows a zero byte, not the CR: m3, the zeros and x are three lines.
      {"a CR before the hole, a LF after it", "m1\r\nm2\r\nm3\r", "\nx\r\n", "\r\n" + message},
      // m1, then a line of zeros without its end: the line is ended, then one empty line follows.
      {"a hole at the end", "m1\r\n", "", "\r\n\r\n" + message},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TempDir log_dir;
    const std::string path = dir.File(kName);
    ASSERT_NO_FATAL_FAILURE(WriteAt(path, 0, c.front, kSize));
    if (!c.end.empty()) {
      ASSERT_NO_FATAL_FAILURE(
          WriteAt(path, kSize - static_cast<off_t>(c.end.size()), c.end, kSize));
    }
    {
      PtyRun run(Traced(StoreRun(dir, {"--add", "hi"}),
                        {"-o", log_dir.File("trace"), "-e", "trace=pread64"}));
      EXPECT_EQ(run.WaitExit(60000), 0) << run.Stderr();
    }
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_size, kSize + static_cast<off_t>(c.added.size()));
    EXPECT_EQ(ReadAt(path, kSize, c.added.size()), c.added);
    EXPECT_EQ(ReadAt(path, 0, c.front.size()), c.front);
    long long bytes_read = 0;
    std::istringstream log(log_dir.Read("trace"));
    for (std::string line; std::getline(log, line);) {
      if (LoggedCall(line) == kPread.name) bytes_read += std::stoll(ResultOf(line));
    }
    EXPECT_LE(bytes_read, 1 << 20) << "only the data is read";
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{kName});
  }
}

// --- The rights that the new file keeps ---

// The file's extended attribute, or "(none)".
std::string Attribute(const std::string& path, const char* name) {
  char value[4096];
  const ssize_t n = getxattr(path.c_str(), name, value, sizeof value);
  return n < 0 ? "(none)" : std::string(value, static_cast<std::size_t>(n));
}

// Runs a command line of the shell; its exit status.
int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct RightsCase {
  const char* name;
  bool unprivileged;
  std::function<void(const TempDir&)> make;  // the file holds two messages already
  const char* fault;                         // a call made to fail (strace's inject=...), or none
  bool by_new_file;                          // else in place
};

// The mode that a file of the owner, group and mode has after the unprivileged user has written
// to it: the system clears set-ID bits at a write as its own rules say (Linux 6.2 and later clear
// the set-group-ID bit at any write by a user outside the file's group).
mode_t ModeAfterAWriteByNobody(uid_t owner, gid_t group, mode_t mode) {
  TempDir dir(true);
  dir.Write("twin", "t");
  const std::string twin = dir.File("twin");
  EXPECT_EQ(chown(twin.c_str(), owner, group), 0);
  EXPECT_EQ(chmod(twin.c_str(), mode), 0);
  EXPECT_EQ(Shell("setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c 'printf x >> " +
                  twin + "'"),
            0);
  struct stat status;
  EXPECT_EQ(stat(twin.c_str(), &status), 0);
  return status.st_mode;
}

TEST(StoreFaults, DeleteKeepsTheFilesRightsOrChangesItInPlace) {
  const RightsCase cases[] = {
      {"ACL u:nobody:rw and a user attribute", false,
       [](const TempDir& dir) {
         const std::string path = dir.File(kName);
         ASSERT_EQ(chmod(path.c_str(), 0640), 0);
         ASSERT_EQ(Shell("setfacl -m u:nobody:rw " + path), 0);
         ASSERT_EQ(setxattr(path.c_str(), "user.note", "kept", 4, 0), 0) << std::strerror(errno);
       },
       nullptr, true},
      {"set-user-ID, set-group-ID and sticky bits, as an ordinary user", true,
       [](const TempDir& dir) { ASSERT_EQ(chmod(dir.File(kName).c_str(), 07755), 0); }, nullptr,
       true},
      {"an ACL that cannot be given", false,
       [](const TempDir& dir) { ASSERT_EQ(Shell("setfacl -m u:nobody:rw " + dir.File(kName)), 0); },
       "fsetxattr:error=EPERM", false},
      // In a set-group-ID directory of a group that nobody is not in, the new file has that group,
      // and the system drops the bit that the mode would give it.
      {"a set-group-ID bit that the system drops", true,
       [](const TempDir& dir) {
         ASSERT_EQ(chown(dir.Path().c_str(), 65534, 0), 0);
         ASSERT_EQ(chmod(dir.Path().c_str(), 02755), 0);
         ASSERT_EQ(chown(dir.File(kName).c_str(), 65534, 0), 0);
         ASSERT_EQ(chmod(dir.File(kName).c_str(), 02644), 0);
       },
       nullptr, false},
  };
  for (const RightsCase& c : cases) {
    TempDir dir(c.unprivileged);
    dir.Write(kName, kTwoMessages);
    const std::string path = dir.File(kName);
    ASSERT_NO_FATAL_FAILURE(c.make(dir)) << c.name;
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    const std::string acl = Attribute(path, kAccessAcl);
    const std::string note = Attribute(path, "user.note");
    RunOptions options = StoreRun(dir, {}, c.unprivileged);
    if (c.fault != nullptr) {
      options = Traced(options, {"-o", "/dev/null", "-e", "trace=fsetxattr", "-e",
                                 std::string("inject=") + c.fault});
    }
    {
      PtyRun run(options);
      Drive(run, {}, "d");
      EXPECT_EQ(run.WaitExit(15000), 0) << c.name << "\n" << run.Stdout() << run.Stderr();
    }
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(dir.Read(kName), kSecondMessage) << c.name;
    EXPECT_EQ(after.st_ino != before.st_ino, c.by_new_file) << c.name;
    // In place, the change writes the file: its mode is then what any write by the user leaves.
    const mode_t mode =
        c.by_new_file || !c.unprivileged
            ? before.st_mode
            : ModeAfterAWriteByNobody(before.st_uid, before.st_gid, before.st_mode & 07777);
    EXPECT_EQ(after.st_mode, mode) << c.name << std::oct << " " << after.st_mode;
    EXPECT_EQ(after.st_uid, before.st_uid) << c.name;
    EXPECT_EQ(after.st_gid, before.st_gid) << c.name;
    EXPECT_EQ(Attribute(path, kAccessAcl), acl) << c.name;
    EXPECT_EQ(Attribute(path, "user.note"), note) << c.name;
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{kName}) << c.name;
  }
}

// --- A program that changes the file without its lock ---

struct RaceCase {
  const char* name;
  std::vector<std::string> args;  // {"N"}: a store of the typed message; {}: D at the prompt
  std::string before;
  const SystemCall& held;  // held (its nth after the message file's open for the change)
  std::function<void(const std::string&)> change;  // what the other program does to the file
  std::string after;
  int nth = 1;
  bool linked = false;  // a second hard link: the delete is made in place
};

// Makes the message file of a race in dir: its bytes, and the second name when it has one.
void MakeRaceFile(const RaceCase& c, const TempDir& dir) {
  dir.Write(kName, c.before);
  if (c.linked) {
    ASSERT_EQ(link(dir.File(kName).c_str(), dir.File("twin").c_str()), 0);
  }
}

void Append(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

TEST(StoreFaults, StoreAndDeleteRacingAProgramThatTakesNoLock) {
  // 1,060 bytes, cut to 500 in the middle of a line while the store reads the file's tail.
  const std::string long_file = kMessage + std::string(1046, 'x') + "\r\n";
  const std::string added = "o1\r\no2\r\no3\r\n";
  // Three blocks after the shown message, which a delete in place moves to the front a block at a
  // time; the file is cut to 1,000 bytes while the second block is read.
  std::string rest;
  for (int i = 0; rest.size() < 3 * 65536; ++i) rest += "line " + std::to_string(i) + "\r\n";
  const RaceCase cases[] = {
      {"a store while the file is cut",
       {"N"},
       long_file,
       kPread,
       [](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), 500), 0); },
       // The cut line is a message of its own: the store completes it with two empty lines.
       long_file.substr(0, 500) + "\r\n\r\n\r\n" + kTypedMessageStored},
      {"a store while a message is added",
       {"N"},
       kMessage,
       kPread,
       [&](const std::string& path) { Append(path, added); },
       kMessage + added + kTypedMessageStored},
      {"a delete while a message is added",
       {},
       kTwoMessages,
       kPwrite,
       [&](const std::string& path) { Append(path, added); },
       kSecondMessage + added},
      // The move in place ends where the file now ends: the first bytes moved, as the cut left
      // them.
      {.name = "a delete in place while the file is cut",
       .args = {},
       .before = kMessage + rest,
       .held = kPread,
       .change = [](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), 1000), 0); },
       .after = rest.substr(0, 1000),
       .nth = 4,  // the shown message compared, the tail read, the first block read, the second
       .linked = true},
  };
  for (const RaceCase& c : cases) {
    TempDir scratch;
    ASSERT_NO_FATAL_FAILURE(MakeRaceFile(c, scratch)) << c.name;
    const std::vector<Logged> logged =
        LogCalls(StoreRun(scratch, c.args), c.args, std::string("openat,") + c.held.name, "d");
    const std::vector<std::size_t> opens = LinesWith(logged, "\"quilmark.nte\", O_RDWR");
    ASSERT_FALSE(opens.empty()) << c.name;
    const std::vector<std::size_t> held =
        LinesWith(logged, std::string(c.held.name) + "(", opens[0]);
    ASSERT_GE(held.size(), static_cast<std::size_t>(c.nth)) << c.name;
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(MakeRaceFile(c, dir)) << c.name;
    const int ordinal = logged[held[c.nth - 1]].ordinal;
    TempDir log_dir;
    PtyRun run(Traced(StoreRun(dir, c.args),
                      {"-o", log_dir.File("trace"), "-e", std::string("trace=") + c.held.name, "-e",
                       std::string("inject=") + c.held.name +
                           ":delay_enter=2s:when=" + std::to_string(ordinal)}));
    Drive(run, c.args, "d");
    ASSERT_TRUE(run.WaitFor([&](const PtyRun& r) {
      return ProgramHeldAt(r, c.held, ordinal, log_dir);
    })) << c.name
        << "\n"
        << run.ScreenText();
    ASSERT_NO_FATAL_FAILURE(c.change(dir.File(kName))) << c.name;
    EXPECT_EQ(run.WaitExit(15000), 0) << c.name << "\n" << run.Stdout() << run.Stderr();
    const std::string bytes = dir.Read(kName);
    EXPECT_EQ(bytes, c.after) << c.name;
    EXPECT_EQ(bytes.find('\0'), std::string::npos) << c.name;
    std::vector<std::string> entries = {kName};
    if (c.linked) {
      EXPECT_EQ(dir.Read("twin"), c.after) << c.name;
      entries.emplace_back("twin");
    }
    EXPECT_EQ(dir.Entries(), entries) << c.name;
  }
}

// The messages from the first to the last as --list writes them: each message's lines, an empty
// line between two.
std::string Listed(int first, int last) {
  std::string listed;
  for (int i = first; i <= last; ++i) {
    const std::string n = std::to_string(i);
    listed += (i > first ? "\n" : "") + ("m" + n + " a\nm" + n + " b\nm" + n + " c\n");
  }
  return listed;
}

// The messages from the first to the last as the file holds them.
std::string Stored(int first, int last) {
  std::string stored;
  for (int i = first; i <= last; ++i) {
    const std::string n = std::to_string(i);
    stored += "m" + n + " a\r\nm" + n + " b\r\nm" + n + " c\r\n";
  }
  return stored;
}

TEST(StoreFaults, CountAndListRacingAProgramThatTakesNoLock) {
  // Ten messages; while the read of the file's end is held, the file is cut to three, or five are
  // added. The count and the list hold as many messages as the file held at some moment, and the
  // run never fails for the change.
  const struct {
    const char* name;
    std::function<void(const std::string&)> change;
    int after;  // the messages that the file holds after the change
  } changes[] = {
      {.name = "cut",
       .change =
           [](const std::string& path) {
             ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(Stored(1, 3).size())), 0);
           },
       .after = 3},
      {.name = "grown",
       .change = [](const std::string& path) { Append(path, Stored(11, 15)); },
       .after = 15},
  };
  for (const char* option : {"--count", "--list"}) {
    for (const auto& c : changes) {
      SCOPED_TRACE(std::string(option) + ", the file " + c.name);
      const std::vector<Logged> logged =
          LogCallsOver(Stored(1, 10), {option}, "openat,pread64", "");
      const std::vector<std::size_t> opens = LinesWith(logged, "\"quilmark.nte\", O_RDONLY");
      ASSERT_FALSE(opens.empty());
      const std::vector<std::size_t> reads = LinesWith(logged, "pread64(", opens[0]);
      ASSERT_FALSE(reads.empty());
      TempDir dir;
      dir.Write(kName, Stored(1, 10));
      const int ordinal = logged[reads[0]].ordinal;
      TempDir log_dir;
      PtyRun run(Traced(StoreRun(dir, {option}),
                        {"-o", log_dir.File("trace"), "-e", "trace=pread64", "-e",
                         "inject=pread64:delay_enter=2s:when=" + std::to_string(ordinal)}));
      ASSERT_TRUE(
          run.WaitFor([&](const PtyRun& r) { return ProgramHeldAt(r, kPread, ordinal, log_dir); }));
      ASSERT_NO_FATAL_FAILURE(c.change(dir.File(kName)));
      EXPECT_EQ(run.WaitExit(15000), 0) << run.Stderr();
      EXPECT_EQ(run.Stderr(), "");
      const std::string out = run.Stdout();
      bool within = false;
      for (int count = std::min(10, c.after); count <= std::max(10, c.after); ++count) {
        within = within || out == (std::string(option) == "--count" ? std::to_string(count) + "\n"
                                                                    : Listed(1, count));
      }
      EXPECT_TRUE(within) << out;
    }
  }
}

// --- A file whose size is not the length of its data ---

// The bytes of a file as its reads give them, to a read that returns 0.
std::string ReadWhole(const std::string& path) {
  std::string bytes;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  char block[4096];
  for (ssize_t n; fd >= 0 && (n = read(fd, block, sizeof block)) > 0;) {
    bytes.append(block, static_cast<std::size_t>(n));
  }
  if (fd >= 0) close(fd);
  return bytes;
}

TEST(StoreFaults, FileWhoseSizeIsNotTheLengthOfItsData) {
  // Files of the kernel's, only read: a sysfs file (4,096 bytes by its size, a line of data) and
  // a /proc file (0 bytes by its size, a line of data). And a message file whose reads at an
  // offset (pread) end at once, from the first after the file's open on, as a file whose data ends
  // before its size: its changes are refused, the file as it was.
  constexpr char kSysfs[] = "/sys/devices/system/cpu/online";
  constexpr char kProc[] = "/proc/sys/kernel/ostype";
  const std::string sysfs = ReadWhole(kSysfs);
  const std::string proc = ReadWhole(kProc);
  for (const std::string& data : {sysfs, proc}) {
    ASSERT_TRUE(!data.empty() && data.find('\n') == data.size() - 1) << "one line: " << data;
  }
  const std::string refused =
      "quilmark: quilmark.nte: its data does not end at its size (not a "
      "regular file)\n";
  const struct {
    const char* name;
    const char* file;  // none: the message file, its reads made to end at once
    std::vector<std::string> args;
    const char* key = "";  // the login run's key at the prompt
    int status = 0;
    std::string out;
    std::string shown = {};  // the login run's first message line; none: no message
    std::string err = {};
  } cases[] = {
      {.name = "sysfs, --count", .file = kSysfs, .args = {"--count"}, .out = "1\n"},
      {.name = "sysfs, --list", .file = kSysfs, .args = {"--list"}, .out = sysfs},
      {.name = "sysfs, the login run",
       .file = kSysfs,
       .args = {},
       .key = "\r",
       .out = "",
       .shown = sysfs.substr(0, sysfs.size() - 1)},
      {.name = "/proc, --count", .file = kProc, .args = {"--count"}, .out = "1\n"},
      {.name = "/proc, --list", .file = kProc, .args = {"--list"}, .out = proc},
      // Its size says that it is empty.
      {.name = "/proc, the login run", .file = kProc, .args = {}, .out = ""},
      {.name = "reads that end, --count", .file = nullptr, .args = {"--count"}, .out = "0\n"},
      {.name = "reads that end, --list", .file = nullptr, .args = {"--list"}, .out = ""},
      {.name = "reads that end, --add",
       .file = nullptr,
       .args = {"--add", "x"},
       .status = 5,
       .out = "",
       .err = refused},
      {.name = "reads that end, N then Y",
       .file = nullptr,
       .args = {"N"},
       .status = 5,
       .out = ReportLine(5, kSiteAppendTail),
       .err = refused},
      {.name = "reads that end, D at the login run",
       .file = nullptr,
       .args = {},
       .key = "d",
       .status = 5,
       .out = ReportLine(5, kSiteClearTail),
       .shown = "m1",
       .err = refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    RunOptions options = StoreRun(dir, c.args);
    if (c.file != nullptr) {
      options.env.push_back(std::string("QUILMARK_FILE=") + c.file);
    } else {
      const std::vector<Logged> logged = LogCallsOver(kMessage, c.args, "openat,pread64", "\r");
      const std::vector<std::size_t> opens = LinesWith(logged, "\"quilmark.nte\", O_");
      ASSERT_FALSE(opens.empty());
      const std::vector<std::size_t> reads = LinesWith(logged, "pread64(", opens[0]);
      ASSERT_FALSE(reads.empty());
      dir.Write(kName, kMessage);
      options = Traced(
          options,
          {"-o", "/dev/null", "-e", "trace=pread64", "-e",
           "inject=pread64:retval=0:when=" + std::to_string(logged[reads[0]].ordinal) + "+"});
    }
    PtyRun run(options);
    if (c.args.empty() && !c.shown.empty()) {
      ASSERT_TRUE(run.WaitFor(PromptWaits)) << run.ScreenText();
      EXPECT_EQ(run.RowText(3), c.shown);
      run.Type(c.key);
    } else if (!c.args.empty() && c.args[0] == "N") {
      WaitForm(run);
      run.Type(kTypedMessage);
    }
    EXPECT_EQ(run.WaitExit(15000), c.status) << run.ScreenText();
    EXPECT_EQ(run.Stdout(), c.out);
    EXPECT_EQ(run.Stderr(), c.err);
    if (c.args.empty() && c.shown.empty()) {
      EXPECT_TRUE(run.ScreenContains(kNoMessage)) << run.ScreenText();
    }
    if (c.file == nullptr) {
      EXPECT_EQ(dir.Read(kName), kMessage);
      EXPECT_EQ(dir.Entries(), std::vector<std::string>{kName});
    }
  }
}

// --- A new file under the longest name, or where none is made without a name ---

// The mode that a file created now gets: read and write for all, less the umask.
mode_t CreatedMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

TEST(StoreFaults, NewFileUnderTheLongestNameOrWhereNoneIsMadeWithoutAName) {
  // The longest name that a directory takes: the hidden name of a new file is cut to fit.
  const std::string longest(255, 'n');
  const struct {
    const char* name;
    std::vector<std::string> args = {};  // {}: D at the prompt
    std::optional<std::string> before = std::nullopt;
    std::string after;
  } changes[] = {
      {.name = "a first store", .args = {"--add", "hi"}, .after = "hi\r\n\r\n\r\n"},
      {.name = "a delete by a new file", .before = kTwoMessages, .after = kSecondMessage},
  };
  // How the open that makes the new file without a name is refused; none: it is not.
  const char* const refusals[] = {nullptr, "EOPNOTSUPP", "EISDIR"};
  for (const std::string& file_name : {std::string(kName), longest}) {
    for (const auto& change : changes) {
      for (const char* refusal : refusals) {
        SCOPED_TRACE(std::string(change.name) + ", a name of " + std::to_string(file_name.size()) +
                     " bytes, unnamed new file " +
                     (refusal != nullptr ? std::string("refused with ") + refusal : "made"));
        const auto run_in = [&](const TempDir& dir) {
          if (change.before) dir.Write(file_name, *change.before);
          RunOptions options = StoreRun(dir, change.args);
          options.env.push_back("QUILMARK_FILE=" + file_name);
          return options;
        };
        std::vector<std::string> strace = {"-e",
                                           "trace=openat,linkat," + std::string(kRename.name)};
        if (refusal != nullptr) {
          TempDir scratch;
          const std::vector<Logged> logged = LogCalls(run_in(scratch), change.args, "openat", "d");
          const std::vector<std::size_t> unnamed = LinesWith(logged, "O_TMPFILE");
          ASSERT_EQ(unnamed.size(), 1U);
          strace.insert(strace.end(),
                        {"-e", std::string("inject=openat:error=") + refusal +
                                   ":when=" + std::to_string(logged[unnamed[0]].ordinal)});
        }
        TempDir dir;
        TempDir log_dir;
        const RunOptions options = run_in(dir);
        struct stat before = {};
        if (change.before) {
          ASSERT_EQ(stat(dir.File(file_name).c_str(), &before), 0);
        }
        strace.insert(strace.begin(), {"-o", log_dir.File("trace")});
        {
          PtyRun run(Traced(options, strace));
          Drive(run, change.args, "d");
          EXPECT_EQ(run.WaitExit(15000), 0) << run.ScreenText();
          EXPECT_EQ(run.Stdout(), "");
          EXPECT_EQ(run.Stderr(), "");
        }
        EXPECT_EQ(dir.Read(file_name), change.after);
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{file_name});
        struct stat after = {};
        ASSERT_EQ(stat(dir.File(file_name).c_str(), &after), 0);
        if (change.before) {
          EXPECT_NE(after.st_ino, before.st_ino) << "a new file replaced it";
        } else {
          EXPECT_EQ(after.st_mode & 0777, CreatedMode());
        }
        // Refused, the new file is made under a hidden name and renamed over the name; else a
        // first store's is linked under the name, a delete's given a hidden name and renamed.
        const std::string log = log_dir.Read("trace");
        EXPECT_EQ(log.find("O_CREAT|O_EXCL") != std::string::npos, refusal != nullptr) << log;
        EXPECT_EQ(log.find(std::string(kRename.name) + "(") != std::string::npos,
                  refusal != nullptr || change.before.has_value())
            << log;
      }
    }
  }
}

}  // namespace
