// The options: --help, -h, --version and -V answered on standard output before anything else,
// with no terminal needed, no escape sequence and no file touched; an unknown option refused the
// same way, with status 64; a failed write to standard output reported; every argument that is no
// option keeps the walk.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "pty_run.h"
#include "screens.h"

namespace {

using namespace qmtest;  // NOLINT(google-build-using-namespace): the harness and shared texts

constexpr char kUsage[] =
    "Usage: quilmark [-q] [COMMAND]...\n"
    "       quilmark --add [LINE]...\n"
    "       quilmark --list | --count | --help | --version\n"
    "\n"
    "Without a command, quilmark shows the oldest pending three-line message of the\n"
    "message file and waits for one key: D deletes it, any other key keeps it.\n"
    "\n"
    "Commands, named by the first character of a parameter, in either case:\n"
    "  N  type a new message on the entry form and add it to the message file\n"
    "  S  setup menu; its answer N opens the entry form\n"
    "  P  print the pending message\n"
    "  ?  help screen (quoted for the shell: quilmark '?')\n"
    "  V  version screen\n"
    "\n"
    "Options:\n"
    "  -q, --quiet      without a command: write nothing when no message is pending\n"
    "  --add [LINE]...  add a message of one to three lines without the form: the\n"
    "                   arguments after --add, or the lines of standard input\n"
    "  --list           write every pending message, an empty line between two\n"
    "  --count          write the number of pending messages\n"
    "  -h, --help       show this text\n"
    "  -V, --version    show the version\n"
    "--add, --list, --count, --help and --version need no terminal.\n"
    "\n"
    "Keys:\n"
    "  Ctrl-C, Ctrl-\\   break off, wherever quilmark waits (status 255)\n"
    "On the entry form, whose lines hold up to 79 columns:\n"
    "  Backspace, Left  erase the last character\n"
    "  Esc, Ctrl-U      erase the line\n"
    "  Ctrl-W           erase the word before the cursor\n"
    "  Ctrl-D, Right    copy the next character of the erased text or line above\n"
    "  Ctrl-F, End      copy the rest of it\n"
    "A paste fills the lines, a line end moving on to the next line; what it holds\n"
    "past the third line, and a paste into an answer, is dropped with a bell.\n"
    "The entry form needs a terminal of 80x16 or more, the setup menu 80x6.\n"
    "\n"
    "Environment:\n"
    "  QUILMARK_FILE      the message file; unset or empty, quilmark.nte in the\n"
    "                     current directory\n"
    "  QUILMARK_ENCODING  cp437: the message file is read and written in code page\n"
    "                     437 only; otherwise new lines are written in UTF-8, and\n"
    "                     a line that is not UTF-8 is read as code page 437\n"
    "  QUILMARK_PRINTER   the printer for P: a device, a file, or |command; unset,\n"
    "                     |lp when lp is on the PATH, else /dev/lp0\n"
    "  NO_COLOR           set and not empty: no colour\n"
    "  TERM               dumb: no escape sequence at all, and N and S refuse\n"
    "\n"
    "Exit status: 0 when done; 64 for a usage error or a terminal that cannot show\n"
    "the form or the menu; 141 when standard output's reader has gone; 255 after a\n"
    "break; otherwise the code of a failed file or device operation.\n"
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

// An argument that begins with '-' and a letter or a second '-' is an option: one that the program
// does not know is refused before anything is opened, whatever else is given, and so is --add
// anywhere but first.
TEST(InfoOptions, UnknownOptionsAreUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"-H"}, "quilmark: unknown option '-H' (see quilmark --help)\n"},
      {{"-v"}, "quilmark: unknown option '-v' (see quilmark --help)\n"},
      {{"--HELP"}, "quilmark: unknown option '--HELP' (see quilmark --help)\n"},
      {{"-help"}, "quilmark: unknown option '-help' (see quilmark --help)\n"},
      {{"--version2"}, "quilmark: unknown option '--version2' (see quilmark --help)\n"},
      {{"-hV"}, "quilmark: unknown option '-hV' (see quilmark --help)\n"},
      {{"--help=1"}, "quilmark: unknown option '--help=1' (see quilmark --help)\n"},
      // A control code of the option shows as its glyph.
      {{"-h\t"}, "quilmark: unknown option '-h\u25CB' (see quilmark --help)\n"},
      {{"--"}, "quilmark: unknown option '--' (see quilmark --help)\n"},
      {{"--he", "lp"}, "quilmark: unknown option '--he' (see quilmark --help)\n"},
      // Wherever it stands: before a command, after one, before and after an answering option.
      {{"--bogus", "N"}, "quilmark: unknown option '--bogus' (see quilmark --help)\n"},
      {{"N", "--bogus"}, "quilmark: unknown option '--bogus' (see quilmark --help)\n"},
      {{"--help", "--bogus"}, "quilmark: unknown option '--bogus' (see quilmark --help)\n"},
      {{"-q", "--list", "-x"}, "quilmark: unknown option '-x' (see quilmark --help)\n"},
      {{"N", "--add", "x"}, "quilmark: --add must be the first argument (see quilmark --help)\n"},
      {{"--count", "--add"}, "quilmark: --add must be the first argument (see quilmark --help)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    for (const bool terminal : {true, false}) {
      TempDir dir;
      dir.Write(kName, kMessage);
      const std::set<std::string> before = Listing(dir);
      RunOptions options = Command(dir, c.args);
      options.no_terminal = !terminal;
      options.stdout_to_pipe = true;
      options.stderr_to_pipe = true;
      PtyRun run(options);
      EXPECT_EQ(run.WaitExit(), 64);
      EXPECT_EQ(run.Stdout(), "");
      EXPECT_EQ(run.Stderr(), c.line);
      EXPECT_EQ(run.Output(), "");
      EXPECT_EQ(run.TerminalState(), run.InitialTerminalState());
      EXPECT_EQ(dir.Read(kName), kMessage);
      EXPECT_EQ(Listing(dir), before);
    }
  }
}

// Arguments that are no option are parameters as before: their first character names a command
// or is passed over.
TEST(InfoOptions, OtherArgumentsKeepTheWalk) {
  const std::vector<std::string> passed_over[] = {
      {" -h"}, {"-"}, {"-1"}, {"/?"}, {"+h"}, {"\t--help"},
  };
  for (const std::vector<std::string>& args : passed_over) {
    SCOPED_TRACE(testing::PrintToString(args));
    TempDir dir;
    dir.Write(kName, kMessage);
    RunOptions options = Command(dir, args);
    options.no_terminal = true;
    options.stderr_to_pipe = true;
    PtyRun run(options);
    // Without a terminal the default run ends at once and writes nothing.
    EXPECT_EQ(run.WaitExit(), 0);
    EXPECT_EQ(run.Stdout(), "");
    EXPECT_EQ(run.Stderr(), "");
    EXPECT_EQ(dir.Read(kName), kMessage);
  }
  // At a terminal the default run shows the pending message and D deletes it.
  TempDir dir;
  dir.Write(kName, kMessage);
  PtyRun run(Command(dir, {"-1"}));
  ASSERT_TRUE(run.WaitFor(PromptWaits)) << run.ScreenText();
  EXPECT_EQ(run.RowText(1), kBanner);
  run.Type("d");
  EXPECT_EQ(run.WaitExit(), 0) << run.ScreenText();
  EXPECT_EQ(dir.Read(kName), "");
  // A command letter before an argument of that kind still runs: V needs the terminal.
  TempDir none;
  RunOptions options = Command(none, {"V", "/?"});
  options.no_terminal = true;
  PtyRun version(options);
  EXPECT_EQ(version.WaitExit(), 6);
  EXPECT_EQ(version.Stdout(), ReportLine(6, kSiteVersionTitle));
}

// Where a run's standard output goes.
enum class Output {
  kFile,           // the file named
  kClosed,         // no descriptor 1
  kGonePipe,       // a pipe whose reader has gone, SIGPIPE at its default action
  kGonePipeNoSig,  // the same, with SIGPIPE ignored (as some callers leave it)
};

// How a run ended: its status (128 and the signal when a signal ended it) and standard error.
struct Ended {
  int status = -1;
  std::string err;
};

// Runs the program with args in dir, standard input on /dev/null and standard output as given.
Ended RunWithOutput(const TempDir& dir, const std::vector<std::string>& args, Output output,
                    const char* file = nullptr) {
  int err_pipe[2];
  int out_pipe[2];
  if (pipe(err_pipe) != 0 || pipe(out_pipe) != 0) return {};
  std::vector<std::string> strings = {QUILMARK_BINARY};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, output == Output::kGonePipeNoSig ? SIG_IGN : SIG_DFL);
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, STDIN_FILENO);
    if (output == Output::kFile) {
      const int fd = open(file, O_WRONLY);
      dup2(fd, STDOUT_FILENO);
    } else if (output == Output::kClosed) {
      close(STDOUT_FILENO);
    } else {
      close(out_pipe[0]);
      dup2(out_pipe[1], STDOUT_FILENO);
    }
    dup2(err_pipe[1], STDERR_FILENO);
    if (chdir(dir.Path().c_str()) != 0) _exit(127);
    char* envp[] = {nullptr};
    execve(QUILMARK_BINARY, argv.data(), envp);
    _exit(127);
  }
  close(err_pipe[1]);
  close(out_pipe[0]);
  close(out_pipe[1]);
  Ended ended;
  char buffer[4096];
  for (ssize_t n; (n = read(err_pipe[0], buffer, sizeof buffer)) > 0;) ended.err.append(buffer, n);
  close(err_pipe[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return ended;
  ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return ended;
}

// An answer that cannot be written says so, as the system's own commands do, and ends with the
// write's failure code: 101 for a full disk, 6 for a closed standard output. A reader that has gone
// is no failure to report: the run ends silently, with the status of a command that SIGPIPE ends.
TEST(InfoOptions, FailedWriteEndsWithItsFailureCode) {
  struct Case {
    Output output;
    const char* file;
    int status;
    const char* err;
  } cases[] = {
      {Output::kFile, "/dev/full", 101, "quilmark: write error: No space left on device\n"},
      {Output::kClosed, nullptr, 6, "quilmark: write error: Bad file descriptor\n"},
      {Output::kFile, "/dev/null", 0, ""},
      {Output::kGonePipe, nullptr, 141, ""},
      {Output::kGonePipeNoSig, nullptr, 141, ""},
  };
  for (const char* arg : {"--help", "-V", "--list", "--count"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(arg) + " " + std::to_string(static_cast<int>(c.output)));
      TempDir dir;
      dir.Write(kName, kMessage);
      const Ended ended = RunWithOutput(dir, {arg}, c.output, c.file);
      EXPECT_EQ(ended.status, c.status);
      EXPECT_EQ(ended.err, c.err);
      EXPECT_EQ(dir.Read(kName), kMessage);
    }
  }
}

}  // namespace
