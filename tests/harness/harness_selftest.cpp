// Checks that the terminal harness runs a real program and reads back what it
// draws, what it is typed, and how it leaves the terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "pty_run.h"
#include "terminal_run.h"
#include "tmux_run.h"

namespace qmtest {
namespace {

TEST(HarnessSelfTest, ReadsColouredScreenKeyboardAndTerminalModes) {
  RunOptions options;
  options.binary = "/bin/sh";
  // Echo off first (through the controlling terminal), so that once the text
  // shows the mode is already changed.
  options.args = {
      "-c",
      "stty -echo </dev/tty; printf '\\033[34mA\\033[0m\\033[44mB\\033[0m\\033[91mC\\033[0m';"
      " read x; printf '[%s]' \"$x\"; stty echo; exit 7"};
  PtyRun run(options);
  // Taken before the child started: reading the terminal now could already see
  // the child's changes.
  const std::string cooked = run.InitialTerminalState();
  ASSERT_FALSE(cooked.empty());

  ASSERT_TRUE(run.WaitForText("ABC")) << run.ScreenText();
  Cell a = run.CellAt(1, 1);
  Cell b = run.CellAt(1, 2);
  Cell c = run.CellAt(1, 3);
  EXPECT_EQ(a.ch, "A");
  EXPECT_EQ(a.fg, 1);  // PC blue
  EXPECT_EQ(a.bg, -1);
  EXPECT_EQ(b.ch, "B");
  EXPECT_EQ(b.fg, -1);
  EXPECT_EQ(b.bg, 1);
  EXPECT_EQ(c.fg, 12);  // PC light red
  EXPECT_EQ(run.CellAt(1, 4).ch, " ");
  EXPECT_EQ(run.CursorRow(), 1);
  EXPECT_EQ(run.CursorCol(), 4);
  EXPECT_NE(run.TerminalState(), cooked) << "echo is off while the program reads";

  run.Type("hidden\r");
  EXPECT_EQ(run.WaitExit(), 7) << run.ScreenText();
  // Echo was off, so the typed word shows only in the program's own reply.
  EXPECT_EQ(run.RowText(1), "ABC[hidden]");
  EXPECT_EQ(run.TerminalState(), cooked);
  EXPECT_NE(run.Output().find("[hidden]"), std::string::npos);
  EXPECT_FALSE(run.Running());
}

TEST(HarnessSelfTest, RunsWithoutTerminalAsNobodyInGivenDirectory) {
  TempDir dir(/*chown_to_nobody=*/true);
  // An fd the test process leaves open across exec must not reach the child
  // (numbered above 2 even when the test runs with stdin closed).
  int null_fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(null_fd, 0);
  int stray = fcntl(null_fd, F_DUPFD, 3);
  close(null_fd);
  ASSERT_GE(stray, 3);

  RunOptions options;
  options.binary = "/bin/sh";
  options.cwd = dir.Path();
  options.no_terminal = true;
  options.unprivileged = true;
  options.env = {"STRAY_FD=" + std::to_string(stray), "LANG=C"};
  options.args = {"-c",
                  "pwd; printf '%s %s\\n' \"$HOME\" \"$LANG\"; echo \"$(id -u):$(id -G)\";"
                  " if [ -e /proc/self/fd/$STRAY_FD ]; then echo leaked; else echo closed; fi;"
                  " if (: </dev/tty) 2>/dev/null; then echo tty; else echo no-tty; fi;"
                  " echo made > out.txt; exit 3"};
  PtyRun run(options);
  close(stray);

  EXPECT_EQ(run.WaitExit(), 3);
  const std::string out = run.Stdout();
  // As root the child is nobody with no supplementary groups; otherwise it
  // keeps the test's identity, whose groups vary.
  const std::string identity = geteuid() == 0 ? "65534:65534\n" : std::to_string(geteuid()) + ":";
  const std::string expected_head =
      std::filesystem::canonical(dir.Path()).string() + "\n" + dir.Path() + " C\n" + identity;
  EXPECT_EQ(out.substr(0, expected_head.size()), expected_head) << out;
  EXPECT_NE(out.find("\nclosed\nno-tty\n"), std::string::npos) << out;
  EXPECT_EQ(dir.Read("out.txt"), "made\n");
  EXPECT_TRUE(run.Output().empty());
  EXPECT_EQ(run.RowText(1), "");
}

TEST(HarnessSelfTest, InputIsAPipeWithTheGivenBytes) {
  for (const bool terminal : {false, true}) {
    RunOptions options;
    options.binary = "/bin/sh";
    options.no_terminal = !terminal;
    options.stdout_to_pipe = true;
    options.input = std::string("one\ntwo\n");
    options.args = {"-c", "if [ -p /dev/stdin ]; then echo pipe; fi; cat; echo end"};
    PtyRun run(options);
    EXPECT_EQ(run.WaitExit(), 0);
    EXPECT_EQ(run.Stdout(), "pipe\none\ntwo\nend\n") << terminal;
  }
}

TEST(HarnessSelfTest, TmuxShowsTypesPastesAndTellsTheStatus) {
  // Raw mode first, so that every byte typed reaches dd as it is. Each step's text and the mode
  // switch after it go out in one printf: once the text shows, the mode is in force.
  RunOptions options;
  options.binary = "/bin/sh";
  options.args = {"-c",
                  "stty raw -echo; printf '\\033[34mA\\033[0m\\344\\270\\255x';"
                  " hex() { dd bs=1 count=$1 2>/dev/null | od -An -tx1 | tr -d ' \\n'; };"
                  " h=$(hex 4); printf '\\r\\n[%s]\\033[?2004h' \"$h\";"
                  " h=$(hex 15); printf '\\r\\n[%s]\\033[?2004l' \"$h\";"
                  " h=$(hex 1); printf '\\r\\n[%s] %s' \"$h\" \"$TERM\"; stty sane; exit 7"};
  TmuxRun run(options);
  ASSERT_TRUE(run.WaitFor([](const TerminalRun& r) {
    return r.RowText(1) == "A\u4e2dx" && r.CursorRow() == 1 && r.CursorCol() == 5;
  })) << run.ScreenText();
  EXPECT_NE(run.AttributedRow(1).find("\x1b[34mA"), std::string::npos) << run.AttributedRow(1);
  run.Type("\x01\xc3\xa9\r");
  ASSERT_TRUE(run.WaitForText("[01c3a90d]")) << run.ScreenText();
  // Asked for, the paste comes between the brackets, its line end as CR.
  run.Paste("p\nq");
  ASSERT_TRUE(run.WaitForText("[1b5b3230307e700d711b5b3230317e]")) << run.ScreenText();
  run.Paste("r");
  EXPECT_EQ(run.WaitExit(), 7) << run.ScreenText();
  EXPECT_EQ(run.RowText(4), "[72] tmux-256color");
}

TEST(HarnessSelfTest, EveryTerminalRunsTheSameRows) {
  for (TerminalKind kind : kEveryTerminal) {
    RunOptions options;
    options.binary = "/bin/sh";
    options.rows = 6;
    options.cols = 20;
    options.env = {"WHO=there"};
    options.args = {"-c", "printf 'name? '; read -r n; printf '%s, %s\\n' \"$n\" \"$WHO\"; exit 3"};
    const std::unique_ptr<TerminalRun> run = StartInTerminal(kind, options);
    SCOPED_TRACE(run->Name());
    ASSERT_TRUE(run->WaitFor([](const TerminalRun& r) { return r.CursorCol() == 7; }))
        << run->ScreenText();
    EXPECT_EQ(run->RowText(1), "name?");
    run->Type("Ann\r");
    EXPECT_EQ(run->WaitExit(), 3);
    EXPECT_EQ(run->ScreenText(), "name? Ann\nAnn, there\n\n\n\n");
    EXPECT_EQ(run->CursorRow(), 3);
    EXPECT_EQ(run->CursorCol(), 1);
  }
}

}  // namespace
}  // namespace qmtest
