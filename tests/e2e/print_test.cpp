// The printout, the help and version screens, and the order in which commands run.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "process.h"
#include "pty_run.h"
#include "screens.h"
#include "screens/help_lines.h"

namespace {

using namespace qmtest;  // NOLINT(google-build-using-namespace): the harness and shared texts

constexpr char kPrintBanner[] = "************ Quilmark ************\r\n";

// A run with the printer setting QUILMARK_PRINTER.
RunOptions WithPrinter(const TempDir& dir, std::vector<std::string> args,
                       const std::string& printer = "") {
  RunOptions options = Command(dir, std::move(args));
  if (!printer.empty()) options.env = {"QUILMARK_PRINTER=" + printer};
  return options;
}

const char* const kHelp[1 + kHelpLineCount] = {
    "Quilmark 1.0",
    "",
    "For more in depth help, please refer to the documentation included with",
    "Quilmark.",
    "",
    "Usage: quilmark [Command]",
    "",
    "Commands:",
    " [N]ew Message",
    " [S]etup of Quilmark",
    " [?]Help for Quilmark",
    " [V]ersion information",
    " [P]rint currently stored message",
};
const char* const kVersion[] = {
    "Quilmark Revision 1.0",
    "",
    "Version: 1.0",
    "Released: January 1992",
};

// Expects the screen's rows from `first` on to hold the lines, light grey on black over exactly
// the cells the texts cover, and the cursor below them.
template <std::size_t N>
void ExpectInfoScreen(const PtyRun& run, int first, const char* const (&lines)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    int row = first + static_cast<int>(i);
    std::string text = lines[i];
    ExpectRow(run, row, text, kLightGrey, kBlack);
    EXPECT_EQ(run.CellAt(row, static_cast<int>(text.size()) + 1).bg, kDefaultColour) << row;
  }
  EXPECT_EQ(run.CursorRow(), first + static_cast<int>(N));
  EXPECT_EQ(run.CursorCol(), 1);
}

TEST(InfoScreens, HelpAndVersionCellByCell) {
  TempDir dir;
  {
    PtyRun run(WithPrinter(dir, {"?"}));
    EXPECT_EQ(run.WaitExit(), 0);
    ExpectInfoScreen(run, 1, kHelp);
    EXPECT_EQ(run.TerminalState(), run.InitialTerminalState());
  }
  PtyRun run(WithPrinter(dir, {"v"}));
  EXPECT_EQ(run.WaitExit(), 0);
  ExpectInfoScreen(run, 1, kVersion);
}

TEST(InfoScreens, OrderOfCommands) {
  TempDir dir;
  {
    PtyRun run(WithPrinter(dir, {"?", "V"}));
    EXPECT_EQ(run.WaitExit(), 0);
    ExpectInfoScreen(run, 1, kHelp);
    EXPECT_EQ(run.RowText(14), "");
  }
  {
    PtyRun run(WithPrinter(dir, {"-1", "/?", "V", "S"}));
    EXPECT_EQ(run.WaitExit(), 0);
    ExpectInfoScreen(run, 1, kVersion);
  }
  PtyRun run(WithPrinter(dir, {"S", "V"}));
  ASSERT_TRUE(run.WaitForText("Option:"));
  run.Type("x\r");
  EXPECT_EQ(run.WaitExit(), 0);
  // The menu was on the alternate screen: the version follows on the shell's screen.
  EXPECT_FALSE(run.ScreenContains("Configuration mode")) << run.ScreenText();
  ExpectInfoScreen(run, 1, kVersion);
}

// A pseudo-terminal as a serial printer, with the output processing a serial line has by default
// (LF becomes CR LF), which the printout must switch off.
class SerialPrinter {
 public:
  SerialPrinter() {
    char name[128];
    if (openpty(&master_, &device_, name, nullptr, nullptr) != 0) {
      throw std::runtime_error("openpty");
    }
    name_ = name;
    termios settings;
    if (tcgetattr(device_, &settings) != 0) throw std::runtime_error("tcgetattr");
    settings.c_oflag |= OPOST | ONLCR;
    if (tcsetattr(device_, TCSANOW, &settings) != 0) throw std::runtime_error("tcsetattr");
  }
  ~SerialPrinter() {
    close(device_);
    close(master_);
  }
  SerialPrinter(const SerialPrinter&) = delete;
  SerialPrinter& operator=(const SerialPrinter&) = delete;

  const std::string& Name() const { return name_; }
  // Stops the line's output, as a printer that is off line: the line takes nothing.
  void StopOutput() const { tcflow(device_, TCOOFF); }
  // What reached the line: read until `count` bytes have come (or a few seconds have passed),
  // and what has come with them.
  std::string Printed(std::size_t count) const {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    std::string printed;
    char bytes[256];
    pollfd ready = {master_, POLLIN, 0};
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      const int wait_ms = printed.size() >= count ? 0 : static_cast<int>(std::max<long>(left, 0));
      if (poll(&ready, 1, wait_ms) <= 0) break;
      const ssize_t n = read(master_, bytes, sizeof bytes);
      if (n <= 0) break;
      printed.append(bytes, static_cast<std::size_t>(n));
    }
    return printed;
  }

 private:
  int master_ = -1;
  int device_ = -1;
  std::string name_;
};

// n copies of s.
TEST(Printout, ExactBytesOnEachPrinterKind) {
  const std::string l79(79, 'L');
  struct Case {
    std::string file;
    // What a file and a command get, in UTF-8.
    std::string printed;
    // What a device gets, in code page 437, when it differs.
    std::string on_device = {};
  } cases[] = {
      {"first\r\nsecond\r\nthird\r\n", "first\r\nsecond\r\nthird\r\n"},
      // The banner and three empty lines: 42 bytes.
      {"\r\n\r\n\r\n", "\r\n\r\n\r\n"},
      {l79 + "\r\nb\r\nc\r\n", l79.substr(0, 74) + "\r\nb\r\nc\r\n"},
      // A line of a DOS file, its control codes as they are and ▓ (0xB2).
      {"\x01\x1b\x7f\xb2\r\n\t\r\n\r\n", "\x01\x1b\x7f\u2593\r\n\t\r\n\r\n",
       "\x01\x1b\x7f\xb2\r\n\t\r\n\r\n"},
      {"m1\r\nm2\r\nm3\r\nn1\r\nn2\r\nn3\r\n", "m1\r\nm2\r\nm3\r\n"},
      // UTF-8: composed to é on a device, and one ? a character that code page 437 lacks.
      {"Caf\u00e9 \x01 e\u0301\r\n\u041f\u0440\u0438\u0432\u0435\u0442\r\n\u65e5\u672c\r\n",
       "Caf\u00e9 \x01 e\u0301\r\n\u041f\u0440\u0438\u0432\u0435\u0442\r\n\u65e5\u672c\r\n",
       "Caf\x82 \x01 \x82\r\n??????\r\n??\r\n"},
      // A bidirectional control and a C1 control, which the screen shows as U+FFFD.
      {"a\u202ez\u0085\r\nb\r\nc\r\n", "a\uFFFDz\uFFFD\r\nb\r\nc\r\n", "a?z?\r\nb\r\nc\r\n"},
      // The format characters of a text as they are: a non-joiner, a mark of direction; on a
      // device one ? for a character with its zero-width characters.
      {"\u0645\u06cc\u200c\u062e\r\n\u200fx\r\nc\r\n",
       "\u0645\u06cc\u200c\u062e\r\n\u200fx\r\nc\r\n", "???\r\n?x\r\nc\r\n"},
      // 74 columns of a character of three bytes.
      {Repeat("\u20ac", 79) + "\r\nb\r\nc\r\n", Repeat("\u20ac", 74) + "\r\nb\r\nc\r\n",
       std::string(74, '?') + "\r\nb\r\nc\r\n"},
  };
  // A file is appended to, and created when there is none; a command gets the printout on its
  // standard input; all three in UTF-8. A terminal device gets it in code page 437, every byte
  // unchanged on the line, and so does one reached by a link outside /dev/: what the open reaches
  // tells, not the path.
  enum Kind { kFile, kNewFile, kCommand, kTerminal, kLinkedTerminal };
  const char* const kKindNames[] = {"file", "new file", "command", "terminal", "linked terminal"};
  constexpr char kEarlier[] = "an earlier printout\r\n";
  for (Kind kind : {kFile, kNewFile, kCommand, kTerminal, kLinkedTerminal}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kKindNames[kind]) + " " + testing::PrintToString(c.file));
      TempDir dir;
      dir.Write(kName, c.file);
      SerialPrinter serial;
      std::string printer = serial.Name();
      if (kind == kFile) dir.Write("printout", kEarlier);
      if (kind == kFile || kind == kNewFile) printer = dir.File("printout");
      if (kind == kCommand) printer = "|cat > " + dir.File("printout");
      if (kind == kLinkedTerminal) {
        printer = dir.File("printer");
        ASSERT_EQ(symlink(serial.Name().c_str(), printer.c_str()), 0);
      }
      PtyRun run(WithPrinter(dir, {"P", "V"}, printer));
      EXPECT_EQ(run.WaitExit(), 0);
      const bool device = kind == kTerminal || kind == kLinkedTerminal;
      const std::string& lines = device && !c.on_device.empty() ? c.on_device : c.printed;
      const std::string expected = (kind == kFile ? kEarlier : "") + (kPrintBanner + lines);
      const std::string printed = device ? serial.Printed(expected.size()) : dir.Read("printout");
      EXPECT_EQ(printed, expected);
      EXPECT_EQ(dir.Read(kName), c.file);
      EXPECT_EQ(run.RowText(1), "Message:");
      EXPECT_EQ(run.CellAt(1, 1).fg, kYellow);
      EXPECT_EQ(run.RowText(2), "");
      EXPECT_EQ(run.CursorRow(), 2);
    }
  }
}

TEST(Printout, NoMessageFileEndsTheWalk) {
  TempDir dir;
  PtyRun run(WithPrinter(dir, {"P", "V"}, dir.File("printout")));
  EXPECT_EQ(run.WaitExit(), 0);
  EXPECT_EQ(run.RowText(1), kNoMessageToPrint);
  EXPECT_EQ(run.CellAt(1, 1).fg, kLightMagenta);
  EXPECT_EQ(run.RowText(2), "");
  EXPECT_FALSE(dir.Exists("printout"));
}

TEST(Printout, EmptyFileGoesOnWithTheWalk) {
  TempDir dir;
  dir.Write(kName, "");
  PtyRun run(WithPrinter(dir, {"P"}, dir.File("printout")));
  EXPECT_EQ(run.WaitExit(), 0);
  EXPECT_EQ(run.RowText(1), "QUILMARK 1.0");
  EXPECT_EQ(run.RowText(2), kNoMessage);
  EXPECT_FALSE(dir.Exists("printout"));
}

// A run of P with the message m1, m2, m3, its standard output and error each on a pipe.
RunOptions PrintWithPipes(const TempDir& dir, const std::string& printer) {
  dir.Write(kName, kMessage);
  RunOptions options = WithPrinter(dir, {"P"}, printer);
  options.stdout_to_pipe = true;
  options.stderr_to_pipe = true;
  return options;
}

// The first and the last 200 bytes of what a stream got, and its length: enough to tell a
// difference.
std::string Ends(const std::string& got) {
  constexpr std::size_t kEnd = 200;
  if (got.size() <= 2 * kEnd) return got;
  return got.substr(0, kEnd) + "... " + got.substr(got.size() - kEnd) + " (" +
         std::to_string(got.size()) + " bytes)";
}

// Expects the screen to show "Message:" and nothing after it.
void ExpectOnlyTheHeading(const PtyRun& run) {
  EXPECT_EQ(run.RowText(1), "Message:");
  EXPECT_EQ(run.RowText(2), "") << run.ScreenText();
  EXPECT_TRUE(CursorAt(run, 2, 1)) << run.ScreenText();
}

// The run with strace holding its program at the entry of the n-th call of its kind, that call
// logged into log. strace runs as the program's grandchild (-D): the run's status is the program's.
RunOptions WithCallHeld(RunOptions run, const SystemCall& call, int ordinal,
                        const std::string& log) {
  return Traced(std::move(run), {"-D", "-o", log, "-e", std::string("trace=") + call.name, "-e",
                                 std::string("inject=") + call.name +
                                     ":delay_enter=60s:when=" + std::to_string(ordinal)});
}

// Waits until the held program's printer command has ended, then lets the program go on: without
// its tracer it makes the held call.
void ReleaseWhenTheCommandHasEnded(PtyRun& run, const SystemCall& call, int ordinal,
                                   const std::string& log) {
  const pid_t program = run.Pid();
  ASSERT_TRUE(run.WaitFor([&](const PtyRun&) {
    const pid_t command = ChildOf(program);
    return HeldAt(program, call, ordinal, log) && command > 0 && HasEnded(command);
  })) << run.ScreenText();
  ASSERT_EQ(kill(TracerOf(program), SIGKILL), 0);
}

// The line after what the printer command said, when it said more than 4 KiB.
constexpr char kLeftOut[] = "quilmark: (the rest of what the printer command said is left out)\n";

TEST(Printout, PrinterFailuresEndWithTheReportAndTheReason) {
  struct Case {
    std::string printer;
    int code;
    Site site;
    std::string reason;
    // What the printer command wrote on its standard error, shown after the reason.
    std::string said;
    // The program's first look for the command's end held until the command has ended.
    bool ended_before_the_first_look = false;
    // The setting as the line shows it, when it shows otherwise: control codes as their glyphs.
    std::string shown = {};
  } cases[] = {
      {"/dev/full", 159, kSitePrintBanner, "No space left on device", ""},
      {"/dev/no-such-printer", 152, kSitePrintBanner, "No such file or directory", ""},
      {"/no-such-directory/printout", 152, kSitePrintBanner, "No such file or directory", ""},
      {"|exit 3", 160, kSitePrintClose, "exit status 3", ""},
      {"|kill -9 $$", 160, kSitePrintClose, "killed by signal 9", ""},
      {"|cat >/dev/null; echo 'lp: printer off line' >&2; exit 1", 160, kSitePrintClose,
       "exit status 1", "lp: printer off line\n"},
      {"|cat >/dev/null; echo 'lp: printer off line' >&2; exit 1", 160, kSitePrintClose,
       "exit status 1", "lp: printer off line\n", true},
      // The command's standard output is not the screen, and it starts with no signal ignored:
      // yes ends quietly when head has gone.
      {"|yes | head -1; exit 4", 160, kSitePrintClose, "exit status 4", ""},
      // A chatty command is read while it runs, and its first 4 KiB are kept: up to their last
      // line end, or their last whole character.
      {"|head -c 100000 /dev/zero | tr '\\0' x >&2; exit 6", 160, kSitePrintClose, "exit status 6",
       std::string(4096, 'x') + "\n" + kLeftOut},
      {"|yes 'a line' | head -c 5000 >&2; exit 6", 160, kSitePrintClose, "exit status 6",
       Repeat("a line\n", 4096 / 7) + kLeftOut},
      {"|printf '%4095s\\303\\251\\303\\251' '' | tr ' ' x >&2; exit 6", 160, kSitePrintClose,
       "exit status 6", std::string(4095, 'x') + "\n" + kLeftOut},
      // What it said is written as a message line is: escapes and other control codes as their
      // glyphs, each line read as UTF-8 or code page 437, and a line end after the last line.
      {"|cat >/dev/null; printf 'lp: \\033[31mred\\033[0m\\tend' >&2; exit 1", 160, kSitePrintClose,
       "exit status 1", "lp: \u2190[31mred\u2190[0m\u25CBend\n"},
      {"|cat >/dev/null; printf 'Caf\\303\\251 \\342\\200\\256!\\r\\n\\202t\\351\\n' >&2; exit 1",
       160, kSitePrintClose, "exit status 1", "Caf\u00e9 \uFFFD!\n\u00e9t\u0398\n"},
      // A command setting with nothing but blanks after the bar names no command.
      {"|", 160, kSitePrintBanner, "QUILMARK_PRINTER names no command", ""},
      {"| ", 160, kSitePrintBanner, "QUILMARK_PRINTER names no command", ""},
      {"| \t\n", 160, kSitePrintBanner, "QUILMARK_PRINTER names no command", "", false,
       "| \u25CB\u25D9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printer +
                 (c.ended_before_the_first_look ? ", ended before the first look" : ""));
    TempDir dir;
    TempDir log_dir;
    const std::string log = log_dir.File("trace");
    RunOptions options = PrintWithPipes(dir, c.printer);
    // The first look for the command's end is the first wait4.
    if (c.ended_before_the_first_look) options = WithCallHeld(options, kWait4, 1, log);
    PtyRun run(options);
    if (c.ended_before_the_first_look) {
      ASSERT_NO_FATAL_FAILURE(ReleaseWhenTheCommandHasEnded(run, kWait4, 1, log));
    }
    EXPECT_EQ(run.WaitExit(), c.code);
    ExpectOnlyTheHeading(run);
    EXPECT_EQ(run.Stdout(), ReportLine(c.code, c.site));
    EXPECT_EQ(Ends(run.Stderr()),
              Ends("quilmark: printer " + (c.shown.empty() ? c.printer : c.shown) + ": " +
                   c.reason + "\n" + c.said));
    EXPECT_EQ(run.TerminalState(), run.InitialTerminalState());
  }
}

// A run of P with QUILMARK_PRINTER unset and the given PATH.
RunOptions PrintBySearchPath(const TempDir& dir, const std::string& search) {
  RunOptions options = PrintWithPipes(dir, "");
  options.env = {"PATH=" + search};
  return options;
}

// Writes the shell script "lp" into dir's directory bin (or the file named), with the given mode.
void WriteLp(const TempDir& dir, const std::string& script, mode_t mode = 0755,
             const std::string& name = "bin/lp") {
  dir.Write(name, "#!/bin/sh\n" + script + "\n");
  ASSERT_EQ(chmod(dir.File(name).c_str(), mode), 0);
}

constexpr char kUnsetHint[] = " (QUILMARK_PRINTER names the printer; see quilmark(1))";

TEST(Printout, UnsetPrinterIsTheParallelPortWithoutTheSpooler) {
  // No lp that the shell would run on the PATH: the default printer is /dev/lp0, whose open is
  // made to fail with ENODEV whether or not the machine has a parallel port.
  enum Bin { kNoLp, kLpNotRunnable, kLpDirectory };
  for (Bin bin : {kNoLp, kLpNotRunnable, kLpDirectory}) {
    SCOPED_TRACE(bin);
    TempDir dir;
    if (bin == kNoLp) dir.Write("bin/ls", "");
    if (bin == kLpNotRunnable) {
      ASSERT_NO_FATAL_FAILURE(WriteLp(dir, "cat > printout", 0644));
    }
    if (bin == kLpDirectory) dir.Write("bin/lp/lp", "");
    PtyRun run(Traced(
        PrintBySearchPath(dir, dir.File("bin") + ":"),
        {"-f", "-o", "/dev/null", "-P", "/dev/lp0", "-e", std::string("trace=") + kOpenat.name,
         "-e", std::string("inject=") + kOpenat.name + ":error=ENODEV"}));
    EXPECT_EQ(run.WaitExit(), 152);
    ExpectOnlyTheHeading(run);
    EXPECT_EQ(run.Stdout(), ReportLine(152, kSitePrintBanner));
    EXPECT_EQ(run.Stderr(),
              std::string("quilmark: printer /dev/lp0: No such device") + kUnsetHint + "\n");
    EXPECT_FALSE(dir.Exists("printout"));
  }
}

TEST(Printout, UnsetPrinterIsTheSpoolerWhenLpIsOnThePath) {
  struct Case {
    std::string lp;
    int code;
    std::string said;
  } cases[] = {
      {"cat > printout", 0, ""},
      {"cat > /dev/null; echo 'lp: no default destination' >&2; exit 1", 160,
       std::string("quilmark: printer |lp: exit status 1") + kUnsetHint +
           "\nlp: no default destination\n"},
  };
  for (const Case& c : cases) {
    // An empty setting is no setting.
    for (const bool empty_setting : {false, true}) {
      SCOPED_TRACE(c.lp + (empty_setting ? ", QUILMARK_PRINTER empty" : ""));
      TempDir dir;
      ASSERT_NO_FATAL_FAILURE(WriteLp(dir, c.lp));
      // Ahead of the system's own lp, if it has one.
      RunOptions options = PrintBySearchPath(dir, dir.File("bin") + ":/usr/bin:/bin");
      if (empty_setting) options.env.emplace_back("QUILMARK_PRINTER=");
      PtyRun run(options);
      EXPECT_EQ(run.WaitExit(), c.code);
      ExpectOnlyTheHeading(run);
      EXPECT_EQ(run.Stdout(), c.code == 0 ? "" : ReportLine(c.code, kSitePrintClose));
      EXPECT_EQ(run.Stderr(), c.said);
      if (c.code == 0) {
        EXPECT_EQ(dir.Read("printout"), kPrintBanner + std::string(kMessage));
      }
    }
  }
}

TEST(Printout, AnEmptyPathEntryIsTheCurrentFolderAsForTheShell) {
  // The spooler's lp only in the current folder, which an empty entry of the PATH names at its
  // start, within it or at its end; no other entry exists. The script names cat by its path.
  for (const char* entries : {":{none}", "{none}::{none}", "{none}:"}) {
    SCOPED_TRACE(entries);
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(WriteLp(dir, "exec /bin/cat > printout", 0755, "lp"));
    std::string search = entries;
    for (std::size_t at = search.find("{none}"); at != std::string::npos;
         at = search.find("{none}")) {
      search.replace(at, 6, dir.File("none"));
    }
    PtyRun run(PrintBySearchPath(dir, search));
    EXPECT_EQ(run.WaitExit(), 0);
    ExpectOnlyTheHeading(run);
    EXPECT_EQ(run.Stdout(), "");
    EXPECT_EQ(run.Stderr(), "");
    EXPECT_EQ(dir.Read("printout"), kPrintBanner + std::string(kMessage));
  }
}

TEST(Printout, SpoolerIsLookedForAtTheFirstPrintoutLineOnly) {
  // The lookups of the program itself, not those of the shell that runs the command: a line of
  // its trace names the file .../bin/lp.
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(WriteLp(dir, "cat > printout"));
  const std::string search = dir.File("bin") + ":/usr/bin:/bin";
  const std::string lp = "\"" + dir.File("bin/lp") + "\"";
  TempDir log_dir;
  const auto traced = [&](RunOptions options, const std::string& log) {
    return Traced(std::move(options),
                  {"-s", "256", "-o", log_dir.File(log), "-e", "trace=%file,write"});
  };
  // A run without P, the login run: nothing is looked for.
  RunOptions login = Command(dir);
  login.env = {"PATH=" + search};
  PtyRun run(traced(login, "login"));
  EXPECT_EQ(run.WaitExit(), 0);
  EXPECT_EQ(run.RowText(2), kNoMessage);
  EXPECT_EQ(log_dir.Read("login").find(lp), std::string::npos);
  // P: after the heading, when the banner line is handed over.
  PtyRun print(traced(PrintBySearchPath(dir, search), "print"));
  EXPECT_EQ(print.WaitExit(), 0);
  const std::string log = log_dir.Read("print");
  const std::size_t heading = log.find("Message: ");
  const std::size_t lookup = log.find(lp);
  ASSERT_NE(heading, std::string::npos) << log;
  ASSERT_NE(lookup, std::string::npos) << log;
  EXPECT_LT(heading, lookup) << log;
  EXPECT_EQ(dir.Read("printout"), kPrintBanner + std::string(kMessage));
}

// A CUPS scheduler of the test's own, as users print through: its configuration, spool, state,
// cache, logs and socket in a temporary directory, never the system's; one raw queue (no driver,
// so no filter turns the job into another format) whose backend, a script of the test, writes each
// job to a file. The scheduler runs in a pseudo-terminal of its own and is stopped at the end.
class PrivateSpooler {
 public:
  static constexpr char kQueue[] = "quilmark";

  PrivateSpooler() = default;
  ~PrivateSpooler() {
    if (scheduler_ != nullptr && scheduler_->Running()) {
      scheduler_->Signal(SIGTERM);
      scheduler_->WaitExit();
    }
  }
  PrivateSpooler(const PrivateSpooler&) = delete;
  PrivateSpooler& operator=(const PrivateSpooler&) = delete;

  // The scheduler's socket, for CUPS_SERVER.
  std::string Socket() const { return dir_.File("run/cups.sock"); }

  // Starts the scheduler, waits until it takes connections and adds the queue.
  void Start() {
    ASSERT_LT(Socket().size(), sizeof(sockaddr_un{}.sun_path)) << Socket();
    for (const char* below : {"spool/tmp", "state", "cache", "log", "run", "jobs"}) {
      ASSERT_TRUE(std::filesystem::create_directories(dir_.File(below))) << below;
    }
    // The scheduler runs its helpers (cups-exec) and filters from its ServerBin: the system's,
    // but for the backend. Called with no arguments, a backend tells the devices that it finds
    // (none); for a job, its sixth argument, when there is one, names the job's file. A backend
    // that only its owner may run is run as that owner.
    dir_.Write("bin/backend/capture",
               "#!/bin/sh\n"
               "[ $# -eq 0 ] && exit 0\n"
               "if [ $# -ge 6 ]; then exec < \"$6\"; fi\n"
               "cat > '" +
                   dir_.File("jobs/job.part") + "' && mv '" + dir_.File("jobs/job.part") + "' '" +
                   dir_.File("jobs/job") + "'\n");
    ASSERT_EQ(chmod(dir_.File("bin/backend/capture").c_str(), 0700), 0);
    for (const char* helpers : {"daemon", "filter"}) {
      ASSERT_EQ(symlink((std::string("/usr/lib/cups/") + helpers).c_str(),
                        dir_.File(std::string("bin/") + helpers).c_str()),
                0);
    }
    // The scheduler refuses to run its helpers as root: run by root, it runs them as the system's
    // user lp; run by another user, as that user.
    std::string user = "lp";
    std::string group = "lp";
    if (geteuid() != 0) {
      user = getpwuid(geteuid())->pw_name;
      group = getgrgid(getegid())->gr_name;
    }
    dir_.Write("conf/cups-files.conf",
               "User " + user + "\nGroup " + group + "\nServerRoot " + dir_.File("conf") +
                   "\nServerBin " + dir_.File("bin") + "\nRequestRoot " + dir_.File("spool") +
                   "\nTempDir " + dir_.File("spool/tmp") + "\nStateDir " + dir_.File("state") +
                   "\nCacheDir " + dir_.File("cache") + "\nAccessLog " +
                   dir_.File("log/access_log") + "\nErrorLog " + dir_.File("log/error_log") +
                   "\nPageLog " + dir_.File("log/page_log") + "\nPrintcap " +
                   dir_.File("state/printcap") + "\n");
    // Only the socket, and every operation open to every local user.
    dir_.Write("conf/cupsd.conf", "Listen " + Socket() +
                                      "\n"
                                      "Browsing No\n"
                                      "WebInterface No\n"
                                      "LogLevel warn\n"
                                      "DefaultAuthType None\n"
                                      "DefaultPolicy open\n"
                                      "<Policy open>\n"
                                      "JobPrivateAccess all\n"
                                      "JobPrivateValues none\n"
                                      "SubscriptionPrivateAccess all\n"
                                      "SubscriptionPrivateValues none\n"
                                      "<Limit All>\n"
                                      "Order Deny,Allow\n"
                                      "</Limit>\n"
                                      "</Policy>\n");
    RunOptions scheduler;
    scheduler.binary = "/usr/sbin/cupsd";
    scheduler.args = {"-f", "-c", dir_.File("conf/cupsd.conf"), "-s",
                      dir_.File("conf/cups-files.conf")};
    scheduler.cwd = dir_.Path();
    scheduler_ = std::make_unique<PtyRun>(scheduler);
    ASSERT_TRUE(scheduler_->WaitFor([&](const PtyRun&) { return TakesConnections(); }, 10000))
        << scheduler_->Output() << Log();
    // CUPS 2.4 warns that raw queues are deprecated; they still print.
    RunOptions admin;
    admin.binary = "/usr/sbin/lpadmin";
    admin.args = {"-p", kQueue, "-E", "-v", "capture:/", "-m", "raw"};
    admin.env = {"CUPS_SERVER=" + Socket()};
    PtyRun add(admin);
    ASSERT_EQ(add.WaitExit(10000), 0) << add.Output() << Log();
  }

  // Waits until the backend has written a job, and gives it; empty when none came.
  std::string AwaitJob() {
    if (!scheduler_->WaitFor([&](const PtyRun&) { return dir_.Exists("jobs/job"); }, 10000)) {
      ADD_FAILURE() << "no job came: " << Log();
      return "";
    }
    return dir_.Read("jobs/job");
  }

 private:
  bool TakesConnections() const {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    Socket().copy(address.sun_path, sizeof address.sun_path - 1);
    const bool taken =
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return taken;
  }
  std::string Log() const { return dir_.Exists("log/error_log") ? dir_.Read("log/error_log") : ""; }

  TempDir dir_;
  std::unique_ptr<PtyRun> scheduler_;
};

TEST(Printout, ReachesARealSpoolerInUtf8) {
  PrivateSpooler spooler;
  ASSERT_NO_FATAL_FAILURE(spooler.Start());
  const std::string message =
      "Caf\u00e9 \u2014 e\u0301\r\n\u041f\u0440\u0438\u0432\u0435\u0442 \u043c\u0438\u0440\r\n"
      "\u65e5\u672c\u8a9e \U0001F600\r\n";
  TempDir dir;
  dir.Write(kName, message);
  RunOptions options = WithPrinter(dir, {"P"}, std::string("|lp -d ") + PrivateSpooler::kQueue);
  options.env.push_back("CUPS_SERVER=" + spooler.Socket());
  options.stderr_to_pipe = true;
  PtyRun run(options);
  EXPECT_EQ(run.WaitExit(10000), 0) << run.Stderr();
  EXPECT_EQ(spooler.AwaitJob(), kPrintBanner + message);
}

TEST(Printout, DeviceThatTakesNothingIsNotReady) {
  SerialPrinter serial;
  serial.StopOutput();
  TempDir dir;
  PtyRun run(PrintWithPipes(dir, serial.Name()));
  EXPECT_EQ(run.WaitExit(30000), 152);
  ExpectOnlyTheHeading(run);
  EXPECT_EQ(run.Stdout(), ReportLine(152, kSitePrintBanner));
  EXPECT_EQ(run.Stderr(), "quilmark: printer " + serial.Name() + ": not ready for 10 seconds\n");
}

TEST(Printout, SucceedingCommandKeepsToItsOwnOutput) {
  const char* const kCommands[] = {
      "|cat >/dev/null; echo 'lp: chatter' >&2",
      "|echo 'request id is lp-7 (1 file(s))'; cat >/dev/null",
      "|head -c 100000 /dev/zero | tr '\\0' x >&2; cat >/dev/null",
  };
  for (const char* command : kCommands) {
    SCOPED_TRACE(command);
    TempDir dir;
    // Standard output stays on the terminal, where the command's own would land.
    RunOptions options = PrintWithPipes(dir, command);
    options.stdout_to_pipe = false;
    PtyRun run(options);
    EXPECT_EQ(run.WaitExit(), 0);
    ExpectOnlyTheHeading(run);
    EXPECT_EQ(run.Output().find("request id"), std::string::npos);
    EXPECT_EQ(Ends(run.Stderr()), "");
  }
}

TEST(Printout, CommandStartsWithNoSignalIgnored) {
  TempDir dir;
  PtyRun run(PrintWithPipes(dir, "|grep SigIgn /proc/self/status > ignored; cat >/dev/null"));
  EXPECT_EQ(run.WaitExit(), 0);
  const std::string line = dir.Read("ignored");
  ASSERT_TRUE(line.starts_with("SigIgn:\t")) << line;
  // Signals 1 to 31; the C library keeps those above for itself.
  EXPECT_EQ(std::stoull(line.substr(8), nullptr, 16) & 0x7FFFFFFFu, 0u) << line;
}

TEST(Printout, CommandStatusWhenTheCallerIgnoresChildren) {
  // An ignored SIGCHLD outlives exec and would have the system reap the command unseen.
  struct Case {
    std::string printer;
    int code;
    std::string said;
  } cases[] = {
      {"|cat >/dev/null", 0, ""},
      {"|exit 3", 160, "quilmark: printer |exit 3: exit status 3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printer);
    TempDir dir;
    RunOptions options = PrintWithPipes(dir, c.printer);
    options.binary = "/bin/bash";
    options.args = {"-c", "trap '' CHLD; exec \"$0\" P", QUILMARK_BINARY};
    PtyRun run(options);
    EXPECT_EQ(run.WaitExit(), c.code);
    EXPECT_EQ(run.Stderr(), c.said);
  }
}

TEST(Printout, CommandThatReadsNothingSucceedsEveryTime) {
  // Whether the writes meet the command's end depends on timing; the result may not.
  constexpr int kRuns = 100;
  constexpr int kAtOnce = 10;
  TempDir dir;
  dir.Write(kName, kMessage);
  int succeeded = 0;
  for (int batch = 0; batch < kRuns / kAtOnce; ++batch) {
    std::vector<std::unique_ptr<PtyRun>> runs;
    for (int i = 0; i < kAtOnce; ++i) {
      runs.push_back(std::make_unique<PtyRun>(WithPrinter(dir, {"P"}, "|true")));
    }
    for (auto& run : runs) succeeded += run->WaitExit() == 0;
  }
  EXPECT_EQ(succeeded, kRuns);
  // The first line held until the command has ended: every line meets a command that has gone.
  // Which write that is, a run under strace tells first.
  TempDir log_dir;
  int banner_write = 0;
  {
    PtyRun recorded(Traced(PrintWithPipes(dir, "|true"), {"-o", log_dir.File("writes"), "-e",
                                                          std::string("trace=") + kWrite.name}));
    EXPECT_EQ(recorded.WaitExit(), 0);
    std::istringstream log(log_dir.Read("writes"));
    int writes = 0;
    for (std::string line; banner_write == 0 && std::getline(log, line);) {
      if (LoggedCall(line) != kWrite.name) continue;
      ++writes;
      if (line.find("* Quilmark *") != std::string::npos) banner_write = writes;
    }
  }
  ASSERT_GT(banner_write, 0);
  const std::string log = log_dir.File("held");
  PtyRun held(WithCallHeld(PrintWithPipes(dir, "|true"), kWrite, banner_write, log));
  ASSERT_NO_FATAL_FAILURE(ReleaseWhenTheCommandHasEnded(held, kWrite, banner_write, log));
  EXPECT_EQ(held.WaitExit(), 0);
  EXPECT_EQ(held.Stderr(), "");
}

TEST(Printout, BreakEndsThePrinterWaits) {
  // The command writes its process number and then sleeps past every deadline here, deaf to the
  // terminal's quit character and to its hang-up when the run ends: only SIGTERM ends it. A
  // command line of several processes is stopped whole: SIGTERM reaches every process of its
  // group, not only the shell that leads it.
  struct Kind {
    const char* name;
    const char* command;  // nullptr: a serial printer that takes nothing
  } kinds[] = {
      {"command", "|trap '' HUP QUIT; echo $$ > pid; exec sleep 30"},
      {"command line", "|trap '' HUP QUIT; echo $$ > pid; cat | sleep 30"},
      {"device", nullptr},
  };
  enum Break { kKey, kTerm };
  for (const Kind& kind : kinds) {
    for (Break how : {kKey, kTerm}) {
      SCOPED_TRACE(std::string(kind.name) + (how == kKey ? " key" : " TERM"));
      TempDir dir;
      SerialPrinter serial;
      serial.StopOutput();
      PtyRun run(PrintWithPipes(dir, kind.command != nullptr ? kind.command : serial.Name()));
      ASSERT_TRUE(run.WaitForText("Message:"));
      if (kind.command != nullptr) {
        ASSERT_TRUE(run.WaitFor(
            [&](const PtyRun&) { return dir.Exists("pid") && dir.Read("pid").ends_with("\n"); }));
      }
      // Inside the wait for the printer, which sleeps in the wait for descriptors.
      ASSERT_TRUE(WaitInSyscall(run, run.Pid(), kPollCalls)) << run.ScreenText();
      if (how == kKey) {
        run.Type("\x1c");
      } else {
        run.Signal(SIGTERM);
      }
      EXPECT_EQ(run.WaitExit(), 255);
      EXPECT_EQ(run.Stdout(), "");
      EXPECT_EQ(run.TerminalState(), run.InitialTerminalState());
      if (kind.command != nullptr) {
        // The shell leads the command's group.
        const pid_t group = std::stoi(dir.Read("pid"));
        EXPECT_TRUE(run.WaitFor([&](const PtyRun&) { return GroupHasEnded(group); }));
        if (!GroupHasEnded(group)) kill(-group, SIGKILL);
      }
    }
  }
}

TEST(Printout, MissingPrinterStopsNoOtherCommand) {
  TempDir dir;
  dir.Write(kName, kMessage);
  PtyRun run(WithPrinter(dir, {}, "/dev/no-such-printer"));
  ASSERT_TRUE(run.WaitForText("Press return to keep message"));
  run.Type("\r");
  EXPECT_EQ(run.WaitExit(), 0);
  PtyRun help(WithPrinter(dir, {"?"}, "/dev/no-such-printer"));
  EXPECT_EQ(help.WaitExit(), 0);
  EXPECT_EQ(help.RowText(1), "Quilmark 1.0");
}

}  // namespace
