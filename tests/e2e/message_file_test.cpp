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
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "base/widths.h"
#include "process.h"
#include "pty_run.h"
#include "screens.h"

namespace {

using namespace qmtest;  // NOLINT(google-build-using-namespace): the harness and shared texts

constexpr char kTwoMessages[] = "m1\r\nm2\r\nm3\r\nn1\r\nn2\r\nn3\r\n";
constexpr char kSecondMessage[] = "n1\r\nn2\r\nn3\r\n";
// The system calls that the store makes.
const SystemCall kStoreCalls[] = {
    kOpenat, kFstatat, kFlock, kPread,      kPwrite,    kFsync,     kFtruncate,    kRename, kClose,
    kFchown, kFchmod,  kLseek, kFlistxattr, kFgetxattr, kFsetxattr, kFremovexattr, kLinkat};

// What a row expects: a failure reported with its code at the site, or (code 0) the operation done.
struct Outcome {
  int code;
  Site site;
};
constexpr Outcome kDone = {0, kSiteFirst};

// What a kill -9 at a call leaves, the call held at its entry and so not made.
enum Left {
  kOld,            // the file as it was (absent if it was)
  kOldAndNewFile,  // the same, and beside it the change's new file, which is never read
  kNew,            // the file as the operation leaves it
  kHalfDone,       // a change in place half made: the scenario's half_done bytes
};

// One system call of the store, in order, what an injected EIO or ENOSPC makes of it, and what a
// kill at it leaves. An injected EINTR is always retried or passed over: the operation is done.
struct Call {
  SystemCall call;
  Outcome eio;
  Outcome enospc;
  Left killed;
};

struct Scenario {
  const char* name;
  std::vector<std::string> args;  // empty: the boot display, answered with D; {"N"}: a store
  bool exists;                    // whether the file is there before
  std::string before;
  std::string after;      // the file when the operation is done
  bool unprivileged;      // run as nobody, in a directory that nobody may not write
  std::string half_done;  // the file when a kill stops the change in place halfway
  std::vector<Call> calls;
};

// The calls of a scenario: its parts one after another.
std::vector<Call> Calls(std::initializer_list<std::vector<Call>> parts) {
  std::vector<Call> calls;
  for (const std::vector<Call>& part : parts) calls.insert(calls.end(), part.begin(), part.end());
  return calls;
}

// The opening of a delete: the file opened and locked, checked to be the one the name leads to,
// its front compared with the shown message and its tail read.
const std::vector<Call> kDeleteOpening = {
    {kOpenat, {162, kSiteClearOpen}, {101, kSiteClearOpen}, kOld},
    {kFstatat, {161, kSiteClearOpen}, {101, kSiteClearOpen}, kOld},
    {kFlock, {162, kSiteClearLock}, {162, kSiteClearLock}, kOld},
    {kFstatat, {161, kSiteClearSize}, {101, kSiteClearSize}, kOld},
    {kFstatat, {161, kSiteClearRecheck}, {101, kSiteClearRecheck}, kOld},
    {kPread, {161, kSiteClearCheck}, {101, kSiteClearCheck}, kOld},
    {kPread, {161, kSiteClearTail}, {101, kSiteClearTail}, kOld},
};

// The opening of a store into a file: the file opened, locked and checked, its tail read.
const std::vector<Call> kStoreOpening = {
    {kOpenat, {162, kSiteAppendOpen}, {101, kSiteAppendOpen}, kOld},
    {kFstatat, {161, kSiteAppendOpen}, {101, kSiteAppendOpen}, kOld},
    {kFlock, {162, kSiteAppendLock}, {162, kSiteAppendLock}, kOld},
    {kFstatat, {161, kSiteAppendSize}, {101, kSiteAppendSize}, kOld},
    {kFstatat, {161, kSiteAppendRecheck}, {101, kSiteAppendRecheck}, kOld},
    {kPread, {161, kSiteAppendTail}, {101, kSiteAppendTail}, kOld},
};

// A change by a new file: where the name leads (when that cannot be found, the change in place),
// and the new file beside it, made without a name (refused, as where the user may not write the
// directory: the change in place; a failing disk is no refusal). Until it is named, a kill leaves
// nothing of it.
const std::vector<Call> kNewFileBeside = {
    {kFstatat, kDone, kDone, kOld},
    {kOpenat, {162, kSiteReplaceNewFile}, kDone, kOld},
};

// The new file given the file's owner, its ACL and attributes (it has none, and the new file's
// inherited ACL, of which there is none either, is taken away; when any of them cannot be given,
// the change in place), then the file's data from where the part that the change removes ends
// (found with SEEK_DATA and SEEK_HOLE, and copied).
const std::vector<Call> kNewFileFilled = {
    {kFchown, kDone, kDone, kOld},
    {kFlistxattr, kDone, kDone, kOld},
    {kFremovexattr, kDone, kDone, kOld},
    {kLseek, {161, kSiteReplaceData}, {101, kSiteReplaceData}, kOld},
    {kLseek, {161, kSiteReplaceHole}, {101, kSiteReplaceHole}, kOld},
    {kPread, {161, kSiteReplaceRead}, {101, kSiteReplaceRead}, kOld},
    {kPwrite, {160, kSiteReplaceWrite}, kDone, kOld},
};

// The new file given the file's mode, and its status read to see that the mode holds (when it
// cannot be given, the change in place); synced; the message file checked unchanged; the new file
// named (a full directory: the change in place) and renamed over the file; after the rename, the
// directory synced and the files closed.
const std::vector<Call> kNewFileCommit = {
    {kFchmod, kDone, kDone, kOld},
    {kFstatat, kDone, kDone, kOld},
    {kFsync, {160, kSiteReplaceSync}, {101, kSiteReplaceSync}, kOld},
    {kFstatat, {161, kSiteReplaceRecheck}, {101, kSiteReplaceRecheck}, kOld},
    {kLinkat, {160, kSiteReplaceLink}, kDone, kOld},
    {kRename, {160, kSiteReplaceRename}, {101, kSiteReplaceRename}, kOldAndNewFile},
    {kOpenat, kDone, kDone, kNew},
    {kFsync, kDone, kDone, kNew},
    {kClose, kDone, kDone, kNew},
    {kClose, kDone, kDone, kNew},
    {kClose, kDone, kDone, kNew},
};

void Prepare(const Scenario& s, const TempDir& dir) {
  if (s.exists) dir.Write(kName, s.before);
  if (s.unprivileged) {
    ASSERT_EQ(chmod(dir.Path().c_str(), 0555), 0);
  }
}

// The scenario's run under strace with the given options.
RunOptions TracedRun(const Scenario& s, const TempDir& dir, std::vector<std::string> strace_args) {
  RunOptions options = Command(dir, s.args);
  options.unprivileged = s.unprivileged;
  options.stdout_to_pipe = true;
  options.stderr_to_pipe = true;
  strace_args.insert(strace_args.begin(), "-f");
  return Traced(options, strace_args);
}

// Brings the run to its store or delete: the form filled and answered, or D at the prompt.
void Drive(const Scenario& s, PtyRun& run) {
  if (s.args.empty()) {
    ASSERT_TRUE(run.WaitFor(PromptWaits)) << s.name << "\n" << run.ScreenText();
    run.Type("d");
  } else {
    ASSERT_TRUE(run.WaitFor(FormWaits)) << s.name << "\n" << run.ScreenText();
    run.Type(kTypedMessage);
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
  Prepare(s, dir);
  std::string traced = "trace=";
  for (const SystemCall& call : kStoreCalls) {
    traced += std::string(traced.size() > 6 ? "," : "") + call.name;
  }
  PtyRun run(TracedRun(s, dir, {"-o", log_dir.File("trace"), "-e", traced}));
  Drive(s, run);
  EXPECT_EQ(run.WaitExit(15000), 0) << s.name << "\n" << run.ScreenText();
  std::istringstream log(log_dir.Read("trace"));
  std::map<std::string, int> counts;
  std::vector<Recorded> calls;
  bool in_store = false;
  for (std::string line; std::getline(log, line);) {
    const std::string name = LoggedCall(line);
    if (name.empty()) continue;
    const int ordinal = ++counts[name];
    in_store = in_store || line.find("\"quilmark.nte\", O_RDWR") != std::string::npos;
    if (in_store) calls.push_back({name, ordinal, line.substr(line.find(name))});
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
    EXPECT_EQ(recorded[i].name, s.calls[i].call.name) << s.name << " call " << i << "\n" << listing;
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
    const std::string name = call.call.name;
    for (const Injection& injection : injections) {
      const Outcome expected = injection.err == EIO      ? call.eio
                               : injection.err == ENOSPC ? call.enospc
                                                         : kDone;
      const std::string row =
          std::string(s.name) + ": " + recorded[i].line + " fails with " + injection.err_name;
      TempDir dir(s.unprivileged);
      Prepare(s, dir);
      const std::vector<std::string> entries_before = dir.Entries();
      PtyRun run(TracedRun(s, dir,
                           {"-o", "/dev/null", "--seccomp-bpf", "-e", "trace=" + name, "-e",
                            "inject=" + name + ":error=" + injection.err_name +
                                ":when=" + std::to_string(recorded[i].ordinal)}));
      Drive(s, run);
      const int status = run.WaitExit(15000);
      ++rows;
      if (expected.code == 0) {
        EXPECT_EQ(status, 0) << row << "\n" << run.Stdout() << run.Stderr();
        EXPECT_EQ(run.Stdout(), "") << row;
        EXPECT_EQ(dir.Read(kName), s.after) << row;
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{kName}) << row;
      } else {
        EXPECT_EQ(status, expected.code) << row;
        EXPECT_EQ(run.Stdout(), ReportLine(expected.code, expected.site)) << row;
        EXPECT_EQ(run.Stderr(),
                  std::string("quilmark: quilmark.nte: ") + std::strerror(injection.err) + "\n")
            << row;
        if (s.exists) {
          EXPECT_EQ(dir.Read(kName), s.before) << row;
        }
        EXPECT_EQ(dir.Entries(), entries_before) << row;
      }
    }
  }
  std::printf("%s: %d rows\n", s.name, rows);
}

// The boot display's delete of the first of two messages: a new file replaces the message file.
// Nothing is added to what follows the shown message: an empty write, which ends at once.
const Scenario kDeleteByNewFile = {
    "delete, new file",
    {},
    true,
    kTwoMessages,
    kSecondMessage,
    false,
    "",
    Calls({kDeleteOpening, kNewFileBeside, kNewFileFilled, kNewFileCommit}),
};

// The delete of the only message: the file is cut to 0 bytes.
const Scenario kDeleteByCut = {
    "delete, cut",
    {},
    true,
    kMessage,
    "",
    false,
    "",
    Calls({kDeleteOpening,
           {
               {kFtruncate, {160, kSiteClearCut}, {101, kSiteClearCut}, kOld},
               {kClose, kDone, kDone, kNew},
           }}),
};

// The delete where no new file can be made (a directory the user may not write): the message after
// the shown one moved to the front, then the file cut after it. Moved and not yet cut, the file
// holds the next message twice.
const Scenario kDeleteInPlace = {
    "delete, in place",
    {},
    true,
    kTwoMessages,
    kSecondMessage,
    true,
    std::string(kSecondMessage) + kSecondMessage,
    Calls({kDeleteOpening,
           kNewFileBeside,
           {
               {kPread, {161, kSiteClearMoveSave}, {101, kSiteClearMoveSave}, kOld},
               {kPread, {161, kSiteClearMoveRead}, {101, kSiteClearMoveRead}, kOld},
               {kPwrite, {160, kSiteClearMoveWrite}, {101, kSiteClearMoveWrite}, kOld},
               {kFtruncate, {160, kSiteClearMoveCut}, {101, kSiteClearMoveCut}, kHalfDone},
               {kClose, kDone, kDone, kNew},
           }}),
};

// A store after a message. Written and not yet synced, the message is in the file.
const Scenario kStoreAtEnd = {
    "store at the end",
    {"N"},
    true,
    kMessage,
    std::string(kMessage) + kTypedMessageStored,
    false,
    "",
    Calls({kStoreOpening,
           {
               {kPwrite, {160, kSiteAppendWrite}, {101, kSiteAppendWrite}, kOld},
               {kFsync, {160, kSiteAppendSync}, {101, kSiteAppendSync}, kNew},
               {kClose, kDone, kDone, kNew},
           }}),
};

// A store into a file whose data ends at a Ctrl-Z with more after it than the message: a new file
// with the data and the message replaces it.
const std::string kTail = "\x1a" + std::string(100, 'j');
const std::string kTailBefore = kMessage + kTail;
const Scenario kStoreOverTail = {
    "store over a Ctrl-Z tail",
    {"N"},
    true,
    kTailBefore,
    std::string(kMessage) + kTypedMessageStored,
    false,
    "",
    Calls({kStoreOpening,
           kNewFileBeside,
           kNewFileFilled,
           {{kPwrite, {160, kSiteReplaceAdd}, kDone, kOld}},
           kNewFileCommit}),
};

// The same where no new file can be made: the message overwrites the Ctrl-Z, the file is cut after
// it. Written and not yet cut, the file holds the rest of the tail after the message.
const Scenario kStoreOverTailInPlace = {
    "store over a Ctrl-Z tail, in place",
    {"N"},
    true,
    kTailBefore,
    std::string(kMessage) + kTypedMessageStored,
    true,
    std::string(kMessage) + kTypedMessageStored + kTail.substr(sizeof kTypedMessageStored - 1),
    Calls({kStoreOpening,
           kNewFileBeside,
           {
               {kPwrite, {160, kSiteAppendWrite}, {101, kSiteAppendWrite}, kOld},
               {kFtruncate, {160, kSiteAppendCut}, {101, kSiteAppendCut}, kHalfDone},
               {kFsync, {160, kSiteAppendSync}, {101, kSiteAppendSync}, kNew},
               {kClose, kDone, kDone, kNew},
           }}),
};

// The first store, with no message file: the message is written into a new file without a name,
// which is linked into place. A failure, as a kill, leaves no file.
const Scenario kFirstStore = {
    "first store",
    {"N"},
    false,
    "",
    kTypedMessageStored,
    false,
    "",
    {
        {kOpenat, {162, kSiteAppendOpen}, {101, kSiteAppendOpen}, kOld},
        {kFstatat, {162, kSiteAppendResolve}, {101, kSiteAppendResolve}, kOld},
        {kOpenat, {162, kSiteAppendDirectory}, {101, kSiteAppendDirectory}, kOld},
        {kFlock, {162, kSiteAppendDirectoryLock}, {162, kSiteAppendDirectoryLock}, kOld},
        {kFstatat, {161, kSiteAppendDirectoryCheck}, {101, kSiteAppendDirectoryCheck}, kOld},
        {kOpenat, {162, kSiteAppendNewFile}, {101, kSiteAppendNewFile}, kOld},
        {kPwrite, {160, kSiteAppendNewWrite}, {101, kSiteAppendNewWrite}, kOld},
        {kFsync, {160, kSiteAppendNewSync}, {101, kSiteAppendNewSync}, kOld},
        {kLinkat, {160, kSiteAppendLink}, {101, kSiteAppendLink}, kOld},
        // After the link: the directory synced, the files closed.
        {kFsync, kDone, kDone, kNew},
        {kClose, kDone, kDone, kNew},
        {kClose, kDone, kDone, kNew},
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

// Whether the name is that of a change's new file beside the message file: a dot, the file's name,
// a dot and the letters.
bool IsNewFileName(const std::string& name) {
  const std::string start = std::string(".") + kName + ".";
  return name.starts_with(start) &&
         name.size() == start.size() + static_cast<std::size_t>(kNewFileNameLetters);
}

// Kills the program with SIGKILL while each of the store's system calls is held up at its entry:
// the file is then as the row says, and nothing else is beside it but, where the row says so, the
// change's new file.
void RunKillTable(const Scenario& s) {
  const std::vector<Recorded> recorded = StoreCalls(s);
  ASSERT_GE(recorded.size(), s.calls.size()) << s.name;
  for (std::size_t i = 0; i < s.calls.size(); ++i) {
    const Call& call = s.calls[i];
    const std::string row = std::string(s.name) + ": killed at " + recorded[i].line;
    const std::string name = call.call.name;
    TempDir dir(s.unprivileged);
    TempDir log_dir(s.unprivileged);
    Prepare(s, dir);
    PtyRun run(TracedRun(
        s, dir,
        {"-o", log_dir.File("trace"), "--seccomp-bpf", "-e", "trace=" + name, "-e",
         "inject=" + name + ":delay_enter=60s:when=" + std::to_string(recorded[i].ordinal)}));
    Drive(s, run);
    const pid_t program = ChildOf(run.Pid());
    ASSERT_GT(program, 0) << row;
    EXPECT_TRUE(run.WaitFor([&](const PtyRun&) {
      return HeldAt(program, call.call, recorded[i].ordinal, log_dir.File("trace"));
    })) << row;
    // The kill waits while strace holds the program; once strace is gone too, the program dies
    // with the call not made.
    ASSERT_EQ(kill(program, SIGKILL), 0) << row;
    run.Signal(SIGKILL);
    EXPECT_EQ(run.WaitExit(15000), 128 + SIGKILL) << row;
    EXPECT_TRUE(run.WaitFor([&](const PtyRun&) { return HasEnded(program); })) << row;

    std::vector<std::string> others = dir.Entries();
    std::erase(others, std::string(kName));
    const bool new_file_left = others.size() == 1 && IsNewFileName(others[0]);
    if (call.killed == kOld || call.killed == kOldAndNewFile) {
      if (s.exists) {
        EXPECT_EQ(dir.Read(kName), s.before) << row;
      } else {
        EXPECT_FALSE(dir.Exists(kName)) << row;
      }
    } else {
      EXPECT_EQ(dir.Read(kName), call.killed == kNew ? s.after : s.half_done) << row;
    }
    if (call.killed == kOldAndNewFile) {
      EXPECT_TRUE(new_file_left) << row << "\n" << testing::PrintToString(others);
    } else {
      EXPECT_EQ(others, std::vector<std::string>{}) << row;
    }
  }
}

TEST(MessageFileKills, DeleteByANewFileLeavesTheOldOrTheNewFile) {
  RunKillTable(kDeleteByNewFile);
}

TEST(MessageFileKills, DeleteByACutLeavesTheOldOrTheNewFile) {
  RunKillTable(kDeleteByCut);
}

TEST(MessageFileKills, DeleteInPlaceLeavesTheOldOrTheNewFileOrTheNextMessageTwice) {
  RunKillTable(kDeleteInPlace);
}

TEST(MessageFileKills, StoreAtTheEndLeavesTheOldOrTheNewFile) {
  RunKillTable(kStoreAtEnd);
}

TEST(MessageFileKills, StoreOverACtrlZTailLeavesTheOldOrTheNewFile) {
  RunKillTable(kStoreOverTail);
}

TEST(MessageFileKills, StoreOverACtrlZTailInPlaceLeavesTheOldOrTheNewFileOrTheTailsRest) {
  RunKillTable(kStoreOverTailInPlace);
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
    PtyRun run(
        TracedRun(s, dir,
                  {"-o", "/dev/null", "--seccomp-bpf", "-e", std::string("trace=") + kFlock.name,
                   "-e", std::string("inject=") + kFlock.name + ":error=ENOLCK"}));
    Drive(s, run);
    EXPECT_EQ(run.WaitExit(15000), 162) << s.name;
    EXPECT_EQ(run.Stdout(), ReportLine(162, sites[i])) << s.name;
    EXPECT_EQ(run.Stderr(), "quilmark: quilmark.nte: No locks available\n") << s.name;
    EXPECT_EQ(dir.Read(kName), s.before) << s.name;
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{kName}) << s.name;
  }
}

// The heading and the message rows of the boot display: three lines from row 3.
void ExpectMessageRows(const PtyRun& run, const std::string& heading, const std::string& line1,
                       const std::string& line2, const std::string& line3) {
  EXPECT_EQ(run.RowText(2), heading) << run.ScreenText();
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
    ExpectMessageRows(run, "Message: (1 of 2)", "m1", "m→2", "m3");
    run.Type("D");
    EXPECT_EQ(run.WaitExit(), 0);
  }
  EXPECT_EQ(dir.Read(kName), second);
  {
    // A new message goes after the last LF, with no blank line before it.
    PtyRun run(Command(dir, {"N"}));
    ASSERT_TRUE(run.WaitFor(FormWaits)) << run.ScreenText();
    run.Type(kTypedMessage);
    EXPECT_EQ(run.WaitExit(), 0);
  }
  EXPECT_EQ(dir.Read(kName), second + kTypedMessageStored);
  for (const auto& [heading, line1, line2, line3] :
       {std::tuple<std::string, std::string, std::string, std::string>{
            "Message: (1 of 2)", "n1", "n2", long_line.substr(0, 74)},
        {"Message:", "a", "b", "c"}}) {
    PtyRun run(Command(dir));
    ASSERT_TRUE(run.WaitFor(PromptWaits)) << run.ScreenText();
    ExpectMessageRows(run, heading, line1, line2, line3);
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
    dir.Write(c.file, kMessage);
    if (c.link) {
      ASSERT_EQ(symlink("target.nte", dir.File(kName).c_str()), 0);
    }
    PtyRun run(Command(dir));
    ASSERT_TRUE(run.WaitFor(PromptWaits)) << c.name << "\n" << run.ScreenText();
    ASSERT_EQ(unlink(dir.File(c.file).c_str()), 0);
    run.Type("D");
    EXPECT_EQ(run.WaitExit(), 0) << c.name;
    EXPECT_EQ(dir.Entries(), c.link ? std::vector<std::string>{kName} : std::vector<std::string>{})
        << c.name;
  }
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
