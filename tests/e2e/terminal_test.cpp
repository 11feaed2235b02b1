// The terminal as the shell hands it over: the break keys, the keys typed ahead that belong to the
// caller, stops by the terminal and from outside, a start in the background, and the closing
// writes that a signal interrupts.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "process.h"
#include "pty_run.h"
#include "screens.h"

namespace {

using namespace qmtest;  // NOLINT(google-build-using-namespace): the harness and shared texts

// The program itself, in the run's session: the run's own process, or the child of the shell or
// strace that runs it.
pid_t ProgramOf(const PtyRun& run, const RunOptions& options) {
  return options.binary.empty() ? run.Pid() : ChildOf(run.Pid());
}

// Whether the program sleeps in the console's wait (the poll between two looks at the lock, or
// for the printer command's end), not in a read of a key.
bool ProgramWaits(pid_t program) {
  return InSyscall(program, kPollCalls);
}

// The bytes that the program's terminal holds for the next read: typed, taken in by the terminal,
// and not yet read. -1 when it cannot be told.
int QueuedInput(pid_t program) {
  const std::string path = "/proc/" + std::to_string(program) + "/fd/0";
  const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  int queued = -1;
  if (fd >= 0 && ioctl(fd, FIONREAD, &queued) != 0) queued = -1;
  if (fd >= 0) close(fd);
  return queued;
}

// Types bytes while the program waits, and waits until the terminal has taken them in: a byte
// still on its way when the run ends would meet the caller's settings, not the program's.
void TypeAhead(PtyRun& run, pid_t program, const std::string& bytes) {
  const int before = QueuedInput(program);
  run.Type(bytes);
  ASSERT_TRUE(run.WaitFor([&](const PtyRun&) {
    return QueuedInput(program) == before + static_cast<int>(bytes.size());
  })) << QueuedInput(program);
}

TEST(BreakKeys, EndEveryScreenAndKeepTheFile) {
  // Ctrl-C and Ctrl-\ alike, wherever the program reads keys: the "^C" on the shell's screen,
  // status 255, the message file as it was.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string keys;
    std::function<bool(const PtyRun&)> waits;
    int row;  // where "^C" is shown, after the text the row held
    std::string text;
  } cases[] = {
      {"keep-or-delete prompt", {}, "", PromptWaits, 6, kPrompt},
      {"a line of the form",
       {"N"},
       "a\rb",
       [](const PtyRun& r) { return CursorAt(r, 7, 2); },
       1,
       ""},
      {"the store question", {"N"}, "a\rb\rc\r", QuestionWaits, 1, ""},
      {"the store answer typed",
       {"N"},
       "a\rb\rc\ry",
       [](const PtyRun& r) { return CursorAt(r, 14, 27); },
       1,
       ""},
      {"the menu's option", {"S"}, "", [](const PtyRun& r) { return CursorAt(r, 5, 9); }, 1, ""},
      {"the menu's answer typed",
       {"S"},
       "n",
       [](const PtyRun& r) { return CursorAt(r, 5, 10); },
       1,
       ""},
  };
  for (const Case& c : cases) {
    for (const char* key : {"\x03", "\x1c"}) {
      const std::string name = std::string(c.name) + " " + testing::PrintToString(key);
      TempDir dir;
      dir.Write(kName, kMessage);
      PtyRun run(Command(dir, c.args));
      if (!c.args.empty()) {
        ASSERT_TRUE(run.WaitFor([](const PtyRun& r) { return CursorAt(r, 5, 9) || FormWaits(r); }))
            << name << "\n"
            << run.ScreenText();
      }
      run.Type(c.keys);
      ASSERT_TRUE(run.WaitFor(c.waits)) << name << "\n" << run.ScreenText();
      run.Type(key);
      EXPECT_EQ(run.WaitExit(), 255) << name;
      EXPECT_EQ(run.RowText(c.row), c.text + "^C") << name << "\n" << run.ScreenText();
      EXPECT_TRUE(CursorAt(run, c.row + 1, 1)) << name << "\n" << run.ScreenText();
      EXPECT_EQ(run.TerminalState(), run.InitialTerminalState()) << name;
      EXPECT_EQ(dir.Read(kName), kMessage) << name;
      // The full screens take pastes in brackets, and turn them off again; the prompt never asks.
      EXPECT_EQ(run.Output().find("\x1b[?2004h") != std::string::npos, !c.args.empty()) << name;
      EXPECT_FALSE(AsksForBracketedPaste(run.Output())) << name;
    }
  }
}

TEST(BreakKeys, TheirBytesBreakWhenTheTerminalRaisesNoSignal) {
  // Typed while the terminal raised no signal for them (the caller's mode has ISIG off), the bytes
  // wait for the form, which reads them once its own mode is in force: each is a break.
  for (const char* key : {"\x03", "\x1c"}) {
    const std::string name = testing::PrintToString(key);
    TempDir dir;
    PtyRun run(
        Script(dir, "stty -isig; echo ready; read -r go; \"$Q\" N; echo \"status=$?\"; stty isig"));
    ASSERT_TRUE(run.WaitForText("ready")) << name << "\n" << run.ScreenText();
    run.Type(std::string("go\r") + key);
    EXPECT_EQ(run.WaitExit(), 0) << name << "\n" << run.ScreenText();
    EXPECT_TRUE(run.ScreenContains("^C")) << name << "\n" << run.ScreenText();
    EXPECT_TRUE(run.ScreenContains("status=255")) << name << "\n" << run.ScreenText();
    EXPECT_EQ(run.TerminalState(), run.InitialTerminalState()) << name;
    EXPECT_FALSE(dir.Exists(kName)) << name;
  }
}

TEST(BreakKeys, ReachNotThePrinterCommand) {
  // The printer command runs in a process group of its own: the terminal's signals for the break
  // keys reach the program alone, which then stops the command with SIGTERM to that group, as on
  // every way out. The recorder's shell says nothing on its standard error, a pipe that the run's
  // end closes: its report of the sleep that the signal ends too would end it by SIGPIPE.
  constexpr char kRecorder[] =
      "|exec 2>/dev/null; trap 'echo INT >> signals' INT; trap 'echo QUIT >> signals' QUIT; "
      "trap 'echo TERM >> signals; exit 1' TERM; echo $$ > pid; "
      "while :; do sleep 1 & wait $!; done";
  for (const char* key : {"\x03", "\x1c"}) {
    const std::string name = testing::PrintToString(key);
    TempDir dir;
    dir.Write(kName, kMessage);
    RunOptions options = Command(dir, {"P"});
    options.env = {std::string("QUILMARK_PRINTER=") + kRecorder};
    PtyRun run(options);
    ASSERT_TRUE(run.WaitFor([&](const PtyRun&) {
      return dir.Exists("pid") && dir.Read("pid").ends_with("\n") && ProgramWaits(run.Pid());
    })) << name;
    run.Type(key);
    EXPECT_EQ(run.WaitExit(), 255) << name;
    EXPECT_EQ(run.RowText(2), "^C") << name << "\n" << run.ScreenText();
    ASSERT_TRUE(run.WaitFor([&](const PtyRun&) {
      return dir.Exists("signals") && dir.Read("signals").ends_with("TERM\n");
    })) << name;
    EXPECT_EQ(dir.Read("signals"), "TERM\n") << name;
  }
}

// A named pipe that a printer command reads before it ends, so that the run waits for the command
// until the test writes to it.
class Gate {
 public:
  explicit Gate(const TempDir& dir) : path_(dir.File("gate")) {
    EXPECT_EQ(mkfifo(path_.c_str(), 0600), 0) << std::strerror(errno);
  }
  const std::string& Path() const { return path_; }
  // Lets the reader go on: a line written, the pipe closed.
  void Open() const {
    const int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(write(fd, "\n", 1), 1);
    close(fd);
  }

 private:
  std::string path_;
};

TEST(TypedAhead, BytesReachTheCallerAfterEveryWait) {
  // What is typed while the run waits for another run's lock or for the printer command, or while
  // it reads a long first line, is left on the terminal: the caller's next read gets all of it,
  // the line end of its Enter (CR, as a keyboard sends it) included.
  const std::string typed = "echo typed-ahead\r";
  {
    TempDir dir;
    dir.Write(kName, "m1\r\nm2\r\nm3\r\nn1\r\nn2\r\nn3\r\n");
    LockHolder lock(dir.File(kName));
    const RunOptions options = Script(dir, "\"$Q\"; read -r line; echo \"[$line]\"");
    PtyRun run(options);
    ASSERT_TRUE(run.WaitFor(PromptWaits)) << run.ScreenText();
    const pid_t program = ProgramOf(run, options);
    run.Type("D");
    ASSERT_TRUE(run.WaitFor([&](const PtyRun&) { return ProgramWaits(program); }));
    ASSERT_NO_FATAL_FAILURE(TypeAhead(run, program, typed));
    lock.Release();
    EXPECT_EQ(run.WaitExit(), 0) << run.ScreenText();
    EXPECT_EQ(run.RowText(7), "[echo typed-ahead]") << "lock wait\n" << run.ScreenText();
    EXPECT_EQ(dir.Read(kName), "n1\r\nn2\r\nn3\r\n");
  }
  {
    TempDir dir;
    dir.Write(kName, kMessage);
    Gate gate(dir);
    RunOptions options = Script(dir, "\"$Q\" P; read -r line; echo \"[$line]\"");
    options.env = {"QUILMARK_PRINTER=|cat >/dev/null; read -r go <" + gate.Path()};
    PtyRun run(options);
    ASSERT_TRUE(run.WaitForText("Message:")) << run.ScreenText();
    const pid_t program = ProgramOf(run, options);
    ASSERT_TRUE(run.WaitFor([&](const PtyRun&) { return ProgramWaits(program); }));
    ASSERT_NO_FATAL_FAILURE(TypeAhead(run, program, typed));
    gate.Open();
    EXPECT_EQ(run.WaitExit(), 0) << run.ScreenText();
    EXPECT_EQ(run.RowText(2), "[echo typed-ahead]") << "printer wait\n" << run.ScreenText();
  }
  {
    // Typed before the prompt, while the program reads a first line of 2 GiB (a sparse file),
    // looking for the break between its blocks: well into the file, and far from its end.
    constexpr off_t kSize = off_t{2} << 30;
    constexpr long long kWellInto = 128 << 20;
    TempDir dir;
    const int fd = open(dir.File(kName).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, kSize), 0);
    close(fd);
    const RunOptions options = Script(dir, "\"$Q\"; read -r line; echo \"[$line]\"");
    PtyRun run(options);
    pid_t program = -1;
    ASSERT_TRUE(run.WaitFor([&](const PtyRun&) {
      program = ProgramOf(run, options);
      return program > 0 && BytesRead(program) > kWellInto;
    }));
    ASSERT_NO_FATAL_FAILURE(TypeAhead(run, program, "ls -l\r"));
    EXPECT_EQ(run.WaitExit(120000), 0) << run.ScreenText();
    EXPECT_TRUE(run.ScreenContains("[ls -l]")) << "long line\n" << run.ScreenText();
  }
}

TEST(TypedAhead, OnlyABreakKeyEmptiesIt) {
  // While the run waits for the lock: SIGQUIT, SIGINT and SIGTERM from outside end it with 255,
  // with no "^C" and the typed line kept for the caller; a break key typed at the terminal drops
  // it, as the terminal's own interrupt does.
  struct Case {
    const char* name;
    int signal;  // 0: Ctrl-C typed
    bool kept;
  } cases[] = {{"SIGQUIT", SIGQUIT, true},
               {"SIGINT", SIGINT, true},
               {"SIGTERM", SIGTERM, true},
               {"Ctrl-C", 0, false}};
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write(kName, kMessage);
    LockHolder lock(dir.File(kName));
    const RunOptions options =
        Script(dir, "\"$Q\"; echo \"status=$?\"; read -r line; echo \"[$line]\"");
    PtyRun run(options);
    ASSERT_TRUE(run.WaitFor(PromptWaits)) << run.ScreenText();
    const pid_t program = ProgramOf(run, options);
    run.Type("D");
    ASSERT_TRUE(run.WaitFor([&](const PtyRun&) { return ProgramWaits(program); }));
    ASSERT_NO_FATAL_FAILURE(TypeAhead(run, program, "echo typed-ahead\r"));
    if (c.signal != 0) {
      ASSERT_EQ(kill(program, c.signal), 0);
    } else {
      run.Type("\x03");
    }
    ASSERT_TRUE(run.WaitForText("status=255")) << c.name << "\n" << run.ScreenText();
    if (!c.kept) {
      ASSERT_TRUE(run.WaitFor(
          [](const PtyRun& r) { return r.TerminalState() == r.InitialTerminalState(); }));
      run.Type("typed after\r");
    }
    EXPECT_EQ(run.WaitExit(), 0) << c.name;
    EXPECT_EQ(run.RowText(6), std::string(kPrompt) + (c.kept ? "" : "^C")) << c.name;
    if (c.kept) {
      EXPECT_EQ(run.RowText(8), "[echo typed-ahead]") << c.name << "\n" << run.ScreenText();
    } else {
      // The line typed after the run, echoed by the terminal, and the caller's answer to it.
      EXPECT_EQ(run.RowText(9), "[typed after]") << c.name << "\n" << run.ScreenText();
      EXPECT_FALSE(run.ScreenContains("typed-ahead")) << c.name << "\n" << run.ScreenText();
    }
    EXPECT_EQ(dir.Read(kName), kMessage) << c.name;
  }
}

// A job-control parent, as an interactive shell is, for the program (the arguments after the
// mode). "fg": the program runs as a foreground job of its own. "bg": it starts as a background
// job while the terminal does not echo, as a shell's line editor has it; once the terminal has
// stopped the job, the echo is back, "stopped" is shown, and at the next line typed the job is made
// the foreground job and continued. The parent ends with the program's status.
constexpr char kJobControl[] = R"(
my $mode = shift @ARGV;
$SIG{TTOU} = 'IGNORE';
my $terminal = POSIX::Termios->new;
$terminal->getattr(0);
my $echoing = $terminal->getlflag;
if ($mode eq 'bg') {
  $terminal->setlflag($echoing & ~ECHO);
  $terminal->setattr(0, TCSANOW);
}
my $pid = fork() // die "fork: $!";
if ($pid == 0) {
  setpgid(0, 0);
  tcsetpgrp(0, getpgrp()) or POSIX::_exit(126) if $mode eq 'fg';
  $SIG{TTOU} = 'DEFAULT';
  exec { $ARGV[0] } @ARGV;
  POSIX::_exit(127);
}
setpgid($pid, $pid);
waitpid($pid, $mode eq 'bg' ? WUNTRACED : 0);
if ($mode eq 'bg') {
  $terminal->setlflag($echoing);
  $terminal->setattr(0, TCSANOW);
}
if (WIFSTOPPED(${^CHILD_ERROR_NATIVE})) {
  syswrite(STDOUT, "stopped\n");
  my $line = <STDIN>;
  tcsetpgrp(0, $pid);
  kill('CONT', -$pid);
  waitpid($pid, 0);
}
tcsetpgrp(0, getpgrp());
exit(WIFEXITED($?) ? WEXITSTATUS($?) : 128 + WTERMSIG($?));
)";

RunOptions AsJob(const TempDir& dir, const char* mode, std::vector<std::string> args) {
  RunOptions options = Command(dir, {"-MPOSIX", "-e", kJobControl, mode, QUILMARK_BINARY});
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.binary = "/usr/bin/perl";
  return options;
}

bool IsStopped(pid_t pid) {
  return ReadProcessStat(pid).state == 'T';
}

TEST(Stops, GiveTheTerminalBackUntilContinued) {
  // SIGTTIN and SIGTTOU, as SIGTSTP: the terminal has the caller's settings while the run is
  // stopped, and the console's mode again when it goes on. A run started by a script without job
  // control gives the script's group the foreground for the stop, and takes it back.
  struct Case {
    const char* name;
    bool script;
    std::vector<std::string> args;
    std::string keys;
    std::function<bool(const PtyRun&)> waits;
    std::string answer;
  } cases[] = {
      {"prompt", false, {}, "", PromptWaits, "d"},
      {"form", false, {"N"}, "a\rb", [](const PtyRun& r) { return CursorAt(r, 7, 2); }, "\rc\ry\r"},
      {"prompt, from a script", true, {}, "", PromptWaits, "d"},
  };
  for (const Case& c : cases) {
    for (int sig : {SIGTTIN, SIGTTOU}) {
      const std::string name = std::string(c.name) + " " + strsignal(sig);
      TempDir dir;
      dir.Write(kName, kMessage);
      std::string script = "\"$Q\"";
      for (const std::string& arg : c.args) script += " " + arg;
      const RunOptions options = c.script ? Script(dir, script) : AsJob(dir, "fg", c.args);
      PtyRun run(options);
      if (!c.args.empty()) {
        ASSERT_TRUE(run.WaitFor(FormWaits)) << name << "\n" << run.ScreenText();
      }
      run.Type(c.keys);
      ASSERT_TRUE(run.WaitFor(c.waits)) << name << "\n" << run.ScreenText();
      const pid_t program = ChildOf(run.Pid());
      ASSERT_GT(program, 0);
      const std::string mode = run.TerminalState();
      ASSERT_NE(mode, run.InitialTerminalState());
      ASSERT_EQ(kill(program, sig), 0);
      ASSERT_TRUE(run.WaitFor([&](const PtyRun&) { return IsStopped(program); })) << name;
      EXPECT_EQ(run.TerminalState(), run.InitialTerminalState()) << name;
      EXPECT_FALSE(AsksForBracketedPaste(run.Output())) << name;
      ASSERT_EQ(kill(program, SIGCONT), 0);
      EXPECT_TRUE(run.WaitFor([&](const PtyRun& r) { return r.TerminalState() == mode; })) << name;
      ASSERT_TRUE(run.WaitFor(c.waits)) << name << "\n" << run.ScreenText();
      run.Type(c.answer);
      EXPECT_EQ(run.WaitExit(), 0) << name << "\n" << run.ScreenText();
      EXPECT_EQ(run.TerminalState(), run.InitialTerminalState()) << name;
      EXPECT_EQ(dir.Read(kName), c.args.empty() ? "" : kMessage + std::string(kTypedMessageStored))
          << name;
    }
  }
}

// The row of the entry form's band that holds text, the rest of the band after it.
std::string OnBand(const std::string& text) {
  std::string row = text;
  for (std::size_t column = text.size(); column < 80; ++column) row += kBand;
  return row;
}

TEST(Stops, AFullScreenGivesTheShellsScreenBackAndIsDrawnAgain) {
  // A stop while the form or the menu is shown leaves the alternate screen: while the run is
  // stopped, the shell's screen is back with the caller's settings. When it goes on, the screen is
  // drawn again with what has been typed, and the next key lands where the typing left off.
  struct Case {
    const char* name;
    const char* arg;
    std::function<bool(const PtyRun&)> shown;
    std::string typed;
    std::function<bool(const PtyRun&)> drawn;  // as typed, the cursor after it
    std::string next;
    std::function<bool(const PtyRun&)> took;  // the next key shown where it belongs
    std::string rest;
    std::vector<std::string> rows;  // the shell's screen after its own line, at the end
    const char* stored;             // nullptr: no message file
  } cases[] = {
      {"form",
       "N",
       FormWaits,
       "abc",
       [](const PtyRun& r) { return r.RowText(6) == OnBand("abc") && CursorAt(r, 6, 4); },
       "d",
       [](const PtyRun& r) {
         const Cell cell = r.CellAt(6, 4);
         return r.RowText(6) == OnBand("abcd") && CursorAt(r, 6, 5) && cell.fg == kWhite &&
                cell.bg == kCyan;
       },
       "\rb\rc\ry\r",
       {"status=0"},
       "abcd\r\nb\r\nc\r\n"},
      {"menu",
       "S",
       [](const PtyRun& r) { return CursorAt(r, 5, 9); },
       "ne",
       [](const PtyRun& r) { return r.RowText(5) == "Option: ne" && CursorAt(r, 5, 11); },
       "w",
       [](const PtyRun& r) { return r.RowText(5) == "Option: new" && CursorAt(r, 5, 12); },
       "\x03",
       {"^C", "status=255"},
       nullptr},
  };
  for (const Case& c : cases) {
    for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU}) {
      const std::string name = std::string(c.name) + " " + strsignal(sig);
      TempDir dir;
      PtyRun run(Script(
          dir, std::string("printf 'shell line\\n'; \"$Q\" ") + c.arg + "; echo \"status=$?\""));
      ASSERT_TRUE(run.WaitFor(c.shown)) << name << "\n" << run.ScreenText();
      run.Type(c.typed);
      ASSERT_TRUE(run.WaitFor([&](const PtyRun& r) { return c.drawn(r) && ReadAllTyped(r); }))
          << name << "\n"
          << run.ScreenText();
      const pid_t program = ChildOf(run.Pid());
      ASSERT_GT(program, 0);
      const std::string mode = run.TerminalState();
      ASSERT_EQ(kill(program, sig), 0);
      ASSERT_TRUE(run.WaitFor([&](const PtyRun&) { return IsStopped(program); })) << name;
      EXPECT_EQ(run.TerminalState(), run.InitialTerminalState()) << name;
      EXPECT_TRUE(run.WaitFor([](const PtyRun& r) {
        const std::string text = r.ScreenText();
        return text.substr(0, text.find_last_not_of('\n') + 1) == "shell line";
      })) << name
          << "\n"
          << run.ScreenText();
      ASSERT_EQ(kill(program, SIGCONT), 0);
      EXPECT_TRUE(run.WaitFor([&](const PtyRun& r) {
        return r.TerminalState() == mode && c.drawn(r) && ReadAllTyped(r);
      })) << name
          << "\n"
          << run.ScreenText();
      EXPECT_TRUE(AsksForBracketedPaste(run.Output())) << name;
      run.Type(c.next);
      EXPECT_TRUE(run.WaitFor(c.took)) << name << "\n" << run.ScreenText();
      run.Type(c.rest);
      EXPECT_EQ(run.WaitExit(), 0) << name << "\n" << run.ScreenText();
      std::vector<std::string> rows = {"shell line"};
      rows.insert(rows.end(), c.rows.begin(), c.rows.end());
      for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(run.RowText(static_cast<int>(i) + 1), rows[i]) << name << "\n"
                                                                 << run.ScreenText();
      }
      EXPECT_EQ(run.TerminalState(), run.InitialTerminalState()) << name;
      EXPECT_FALSE(AsksForBracketedPaste(run.Output())) << name;
      if (c.stored != nullptr) {
        EXPECT_EQ(dir.Read(kName), c.stored) << name;
      } else {
        EXPECT_FALSE(dir.Exists(kName)) << name;
      }
    }
  }
}

// Whether the process has a handler of its own for sig (SigCgt of /proc/PID/status).
bool Catches(pid_t pid, int sig) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigCgt:"))
      return ((std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1) != 0;
  }
  ADD_FAILURE() << "no SigCgt for " << pid;
  return false;
}

TEST(Resizes, AreTakenFromTheFirstFullScreenOn) {
  // Only a full screen is drawn again after a resize: the keep-or-delete prompt of the login run
  // leaves SIGWINCH alone, so that its start sets no handler for it; the form and the menu take it.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::function<bool(const PtyRun&)> waits;
    bool takes;
  } cases[] = {
      {"keep-or-delete prompt", {}, PromptWaits, false},
      {"entry form", {"N"}, FormWaits, true},
      {"setup menu", {"S"}, [](const PtyRun& r) { return r.ScreenContains("Option:"); }, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write(kName, kMessage);
    PtyRun run(Command(dir, c.args));
    ASSERT_TRUE(run.WaitFor(c.waits)) << c.name << "\n" << run.ScreenText();
    EXPECT_EQ(Catches(run.Pid(), SIGWINCH), c.takes) << c.name;
    // Caught or not, a resize there changes nothing but the screen's redraw.
    run.Resize(30, 100);
    run.Type("\x03");
    EXPECT_EQ(run.WaitExit(), 255) << c.name << "\n" << run.ScreenText();
    EXPECT_EQ(run.TerminalState(), run.InitialTerminalState()) << c.name;
    EXPECT_EQ(dir.Read(kName), kMessage) << c.name;
  }
}

TEST(Background, ACommandWaitsForTheForegroundTheDefaultRunEndsAtOnce) {
  // Started as a background job, a command letter is stopped by the terminal before it shows
  // anything, and goes on when the shell makes it the foreground job; the settings it gives back at
  // the end are those that the terminal had then. The default run ends at once with 0 and writes
  // nothing.
  struct Case {
    std::vector<std::string> args;
    std::function<bool(const PtyRun&)> shown;
    std::string keys;
  } cases[] = {
      {{"N"}, FormWaits, kTypedMessage},
      {{"S"}, [](const PtyRun& r) { return CursorAt(r, 5, 9); }, "x\r\r"},
      {{"P"}, [](const PtyRun& r) { return r.ScreenContains("Message:"); }, ""},
      {{"?"}, [](const PtyRun& r) { return r.ScreenContains("Usage: quilmark [Command]"); }, ""},
      {{"V"}, [](const PtyRun& r) { return r.ScreenContains("Released: January 1992"); }, ""},
  };
  for (const Case& c : cases) {
    const std::string name = c.args[0];
    TempDir dir;
    dir.Write(kName, kMessage);
    RunOptions options = AsJob(dir, "bg", c.args);
    options.env = {"QUILMARK_PRINTER=" + dir.File("printout")};
    PtyRun run(options);
    // The job control's line, with its line end, which may come in a read of its own.
    ASSERT_TRUE(run.WaitFor([](const PtyRun& r) { return r.Output().ends_with("stopped\r\n"); }))
        << name << "\n"
        << testing::PrintToString(run.Output());
    const pid_t program = ChildOf(run.Pid());
    EXPECT_TRUE(IsStopped(program)) << name;
    EXPECT_EQ(run.Output(), "stopped\r\n") << name;
    run.Type("\r");
    ASSERT_TRUE(run.WaitFor(c.shown)) << name << "\n" << run.ScreenText();
    run.Type(c.keys);
    EXPECT_EQ(run.WaitExit(), 0) << name << "\n" << run.ScreenText();
    EXPECT_EQ(run.TerminalState(), run.InitialTerminalState()) << name;
  }
  TempDir dir;
  dir.Write(kName, kMessage);
  PtyRun run(AsJob(dir, "bg", {}));
  EXPECT_EQ(run.WaitExit(), 0);
  EXPECT_EQ(run.Output(), "");
  EXPECT_EQ(dir.Read(kName), kMessage);
}

TEST(Background, AScriptWithoutJobControlKeepsItsTerminal) {
  // A shell without job control starts `quilmark N &` in its own foreground group, with SIGINT and
  // SIGQUIT ignored and standard input on /dev/null: the run takes nothing of the terminal. A
  // command ends as a job in the background that no shell can bring to the foreground, the run at
  // login ends at once and writes nothing, and the script reads the next line typed.
  constexpr char kStuck[] =
      "quilmark: terminal: Input/output error (a job in the background that no shell can bring to "
      "the foreground)";
  struct Case {
    std::string args;
    int status;
  } cases[] = {{"N", 6}, {"S", 6}, {"P", 6}, {"", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    TempDir dir;
    dir.Write(kName, kMessage);
    PtyRun run(Script(dir, "\"$Q\" " + c.args +
                               " & wait $!; echo \"status=$?\"; read -r line; echo \"[$line]\""));
    ASSERT_TRUE(run.WaitForText("status=" + std::to_string(c.status))) << run.ScreenText();
    run.Type("typed\r");
    EXPECT_EQ(run.WaitExit(), 0) << run.ScreenText();
    EXPECT_TRUE(run.ScreenContains("[typed]")) << run.ScreenText();
    EXPECT_FALSE(run.ScreenContains(kBand)) << run.ScreenText();
    EXPECT_FALSE(run.ScreenContains("Message:")) << run.ScreenText();
    EXPECT_EQ(run.Output().find(kStuck) != std::string::npos, c.status != 0)
        << testing::PrintToString(run.Output());
    EXPECT_EQ(run.TerminalState(), run.InitialTerminalState());
    EXPECT_EQ(dir.Read(kName), kMessage);
  }
}

TEST(Background, AScriptInTheForegroundThatIgnoresTheBreakStillHasTheForm) {
  // SIGINT ignored alone does not make a run a job in the background: a script that ignores it and
  // runs the form in its own foreground, with the terminal as standard input, gets the form.
  TempDir dir;
  PtyRun run(Script(dir, "trap '' INT; \"$Q\" N; echo \"status=$?\""));
  ASSERT_TRUE(run.WaitForText(kBand)) << run.ScreenText();
  run.Type("kept\r\r\ry\r");
  ASSERT_TRUE(run.WaitForText("status=0")) << run.ScreenText();
  EXPECT_EQ(run.WaitExit(), 0);
  EXPECT_EQ(dir.Read(kName), "kept\r\n\r\n\r\n");
}

TEST(Background, TheBreakKeysOfTheScriptDoNotReachARunThatItStartedSo) {
  // SIGINT and SIGQUIT stay ignored: a Ctrl-C typed for the script, which traps it, leaves the
  // --add that it started in the background waiting for the lock, and the message is stored.
  TempDir dir;
  dir.Write(kName, kMessage);
  LockHolder lock(dir.File(kName));
  const RunOptions options =
      Script(dir,
             "trap 'echo interrupted' INT; \"$Q\" --add added & pid=$!; wait $pid;"
             " wait $pid; echo \"status=$?\"");
  PtyRun run(options);
  pid_t program = -1;
  ASSERT_TRUE(run.WaitFor([&](const PtyRun&) {
    program = ChildOf(run.Pid());
    return program > 0 && ProgramWaits(program);
  }));
  run.Type("\x03");
  ASSERT_TRUE(run.WaitForText("interrupted")) << run.ScreenText();
  EXPECT_FALSE(HasEnded(program));
  lock.Release();
  ASSERT_TRUE(run.WaitForText("status=0")) << run.ScreenText();
  EXPECT_EQ(run.WaitExit(), 0);
  EXPECT_EQ(dir.Read(kName), std::string(kMessage) + "added\r\n\r\n\r\n");
}

TEST(ClosingWrites, AreMadeAgainWhenInterruptedOrFindingNoRoom) {
  // Every other write of the run fails, the closing ones included: with EINTR, as when a signal
  // interrupts it, or with EAGAIN, as when a signal has switched the terminal's descriptor to
  // return at once while the terminal takes no more. Each is made again, and the terminal is given
  // back in full.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string keys;
    int row;  // the last row the run wrote, and the row where the cursor ends
    std::string text;
    int cursor_row;
  } cases[] = {
      {"kept at the prompt", {}, {}, "\r", 6, kPrompt, 7},
      {"Ctrl-C at the prompt", {}, {}, "\x03", 6, std::string(kPrompt) + "^C", 7},
      {"kept without colour", {}, {"NO_COLOR=1"}, "\r", 6, kPrompt, 7},
      {"the form stored", {"N"}, {}, kTypedMessage, 1, "", 1},
      {"the form broken", {"N"}, {}, "a\x1c", 1, "^C", 2},
  };
  for (const char* err : {"EINTR", "EAGAIN"}) {
    for (const Case& c : cases) {
      const std::string name = std::string(c.name) + ", " + err;
      TempDir dir;
      TempDir log_dir;
      dir.Write(kName, kMessage);
      RunOptions options =
          Traced(Command(dir, c.args), {"-o", log_dir.File("trace"), "-e", "trace=write", "-e",
                                        std::string("inject=write:error=") + err + ":when=1+2"});
      options.env = c.env;
      PtyRun run(options);
      ASSERT_TRUE(run.WaitFor(c.args.empty() ? PromptWaits : FormWaits)) << name << "\n"
                                                                         << run.ScreenText();
      run.Type(c.keys);
      run.WaitExit();
      EXPECT_EQ(run.RowText(c.row), c.text) << name << "\n" << run.ScreenText();
      EXPECT_TRUE(CursorAt(run, c.cursor_row, 1)) << name << "\n" << run.ScreenText();
      EXPECT_TRUE(GaveTheTerminalBack(run)) << name << testing::PrintToString(run.Output());
      EXPECT_EQ(run.TerminalState(), run.InitialTerminalState()) << name;
      const std::string trace = log_dir.Read("trace");
      EXPECT_NE(trace.rfind(std::string("= -1 ") + err + " "), std::string::npos) << name << "\n"
                                                                                  << trace;
      EXPECT_NE(trace.rfind("(INJECTED)"), std::string::npos) << name << "\n" << trace;
    }
  }
}

}  // namespace
