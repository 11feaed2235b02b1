// --help, -h, --version and -V: answered on standard output before anything else, with no
// terminal needed, no escape sequence and no file touched; every other parameter keeps the walk.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "pty_run.h"
#include "screens.h"

namespace {

using namespace qmtest;  // NOLINT(google-build-using-namespace): the harness and shared texts

constexpr char kUsage[] =
    "Usage: quilmark [COMMAND]...\n"
    "       quilmark --help | --version\n"
    "\n"
    "Without a command, shows the pending three-line message from quilmark.nte in\n"
    "the current directory and waits for one key: D deletes the message, any other\n"
    "key keeps it for the next run. Ctrl-C or Ctrl-\\ breaks off (status 255).\n"
    "\n"
    "The first character of each parameter, in either case, names a command:\n"
    "  N  type a new message on the entry form and add it to quilmark.nte\n"
    "  S  setup menu; its answer N opens the entry form\n"
    "  P  print the pending message\n"
    "  ?  help screen\n"
    "  V  version screen\n"
    "\n"
    "The form and the menu use the terminal's alternate screen: the shell's screen\n"
    "comes back when they end. Started in the background, a command waits until\n"
    "the shell brings it to the foreground (fg).\n"
    "\n"
    "  -h, --help     show this text\n"
    "  -V, --version  show the version\n"
    "\n"
    "The entry form needs a terminal of 80x16 or more, the setup menu 80x6. A line\n"
    "of the form holds up to 79 columns: Backspace or Left erases a character, Esc\n"
    "or Ctrl-U the line, Ctrl-W a word; Ctrl-D or Right copies a character of the\n"
    "line before, Ctrl-F or End the rest of it.\n"
    "\n"
    "New lines are written to quilmark.nte in UTF-8; a line is read as UTF-8 when\n"
    "it is valid UTF-8, otherwise as code page 437 (DOS). QUILMARK_ENCODING=cp437\n"
    "reads and writes code page 437 only.\n"
    "\n"
    "The text is drawn on black, readable on light and dark terminals. NO_COLOR\n"
    "turns colour off; with TERM=dumb no escape sequence is sent, and N and S\n"
    "refuse to run.\n"
    "\n"
    "QUILMARK_PRINTER names the printer for P: a device or file, or |command for\n"
    "a command that takes the printout on its standard input; unset, /dev/lp0.\n"
    "\n"
    "The manual page, man quilmark, describes every command, key and exit status.\n";
constexpr char kVersion[] = "quilmark " QUILMARK_PROJECT_VERSION "\n";

struct Case {
  std::vector<std::string> args;
  const char* answer;
};

// The first argument that is exactly one of the four words counts, wherever it stands; commands
// before it are not run.
const Case kCases[] = {
    {{"--help"}, kUsage},
    {{"-h"}, kUsage},
    {{"--version"}, kVersion},
    {{"-V"}, kVersion},
    {{"N", "-h"}, kUsage},
    {{"S", "x", "--help", "P"}, kUsage},
    {{"P", "--version", "-h"}, kVersion},
    {{"-h", "-V"}, kUsage},
};

// The names in dir, with each file's modification time.
std::set<std::string> Listing(const TempDir& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    struct stat st {};
    EXPECT_EQ(stat(entry.path().c_str(), &st), 0);
    names.insert(entry.path().filename().string() + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                 std::to_string(st.st_mtim.tv_nsec));
  }
  return names;
}

TEST(InfoOptions, AnswerWithoutATerminalAndTouchNoFile) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    TempDir dir;
    dir.Write(kName, kMessage);
    const std::set<std::string> before = Listing(dir);
    RunOptions options = Command(dir, c.args);
    options.no_terminal = true;
    PtyRun run(options);
    EXPECT_EQ(run.WaitExit(), 0);
    EXPECT_EQ(run.Stdout(), c.answer);
    EXPECT_EQ(dir.Read(kName), kMessage);
    EXPECT_EQ(Listing(dir), before);
  }
}

// At a terminal, with a message pending, the terminal gets nothing: no escape sequence, no
// change of its settings, and no prompt waits for a key.
TEST(InfoOptions, LeaveTheTerminalAlone) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    TempDir dir;
    dir.Write(kName, kMessage);
    RunOptions options = Command(dir, c.args);
    options.stdout_to_pipe = true;
    PtyRun run(options);
    EXPECT_EQ(run.WaitExit(), 0) << run.ScreenText();
    EXPECT_EQ(run.Stdout(), c.answer);
    EXPECT_EQ(run.Output(), "");
    EXPECT_EQ(run.TerminalState(), run.InitialTerminalState());
    EXPECT_EQ(dir.Read(kName), kMessage);
  }
}

// Written to the terminal itself, the answer is plain text: the terminal's own line ends, no
// escape byte.
TEST(InfoOptions, PlainTextOnTheTerminal) {
  TempDir dir;
  dir.Write(kName, kMessage);
  PtyRun run(Command(dir, {"--version"}));
  EXPECT_EQ(run.WaitExit(), 0) << run.ScreenText();
  EXPECT_EQ(run.Output(), "quilmark " QUILMARK_PROJECT_VERSION "\r\n");
  EXPECT_EQ(run.RowText(1), "quilmark " QUILMARK_PROJECT_VERSION);
  EXPECT_EQ(dir.Read(kName), kMessage);
}

// Arguments that are not exactly one of the words are parameters as before: their first
// character names a command or is passed over.
TEST(InfoOptions, OtherArgumentsKeepTheWalk) {
  const std::vector<std::string> passed_over[] = {
      {"-H"},  {"-v"},       {"--HELP"}, {"-help"}, {"--version2"},
      {"-hV"}, {"--help=1"}, {" -h"},    {"-h\t"},  {"--he", "lp"},
  };
  for (const std::vector<std::string>& args : passed_over) {
    SCOPED_TRACE(testing::PrintToString(args));
    TempDir dir;
    dir.Write(kName, kMessage);
    RunOptions options = Command(dir, args);
    options.no_terminal = true;
    PtyRun run(options);
    // Without a terminal the default run ends at once and writes nothing.
    EXPECT_EQ(run.WaitExit(), 0);
    EXPECT_EQ(run.Stdout(), "");
    EXPECT_EQ(dir.Read(kName), kMessage);
  }
  // At a terminal the default run shows the pending message and D deletes it.
  TempDir dir;
  dir.Write(kName, kMessage);
  PtyRun run(Command(dir, {"-H"}));
  ASSERT_TRUE(run.WaitFor(PromptWaits)) << run.ScreenText();
  EXPECT_EQ(run.RowText(1), kBanner);
  run.Type("d");
  EXPECT_EQ(run.WaitExit(), 0) << run.ScreenText();
  EXPECT_EQ(dir.Read(kName), "");
  // A command letter before an argument of that kind still runs: V needs the terminal.
  TempDir none;
  RunOptions options = Command(none, {"V", "-help"});
  options.no_terminal = true;
  PtyRun version(options);
  EXPECT_EQ(version.WaitExit(), 6);
  EXPECT_EQ(version.Stdout(), ReportLine(6, kSiteVersionTitle));
}

// Runs the program with argument arg and standard output on the file out (or closed when out is
// null); returns its exit status, or -1.
int RunWithOutput(const char* arg, const char* out) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = out != nullptr ? open(out, O_WRONLY) : -1;
    if (fd >= 0) {
      dup2(fd, STDOUT_FILENO);
      close(fd);
    } else {
      close(STDOUT_FILENO);
    }
    execl(QUILMARK_BINARY, QUILMARK_BINARY, arg, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// An answer that cannot be written ends with the write's failure code: 101 for a full disk, 6
// for a closed standard output.
TEST(InfoOptions, FailedWriteEndsWithItsFailureCode) {
  for (const char* arg : {"--help", "-V"}) {
    SCOPED_TRACE(arg);
    EXPECT_EQ(RunWithOutput(arg, "/dev/full"), 101);
    EXPECT_EQ(RunWithOutput(arg, nullptr), 6);
    EXPECT_EQ(RunWithOutput(arg, "/dev/null"), 0);
  }
}

}  // namespace
