// The exit sequence runs once, whatever fails in it: a failure of the break's echo while a break
// signal is pending ends nothing more.
//
// The faults are injected with strace into the real program in a pseudo-terminal.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include "process.h"
#include "pty_run.h"
#include "screens.h"

namespace {

using namespace qmtest;  // NOLINT(google-build-using-namespace): the harness and shared texts

// The lines of the trace that hold every piece, in order.
std::vector<std::string> TraceLines(const std::string& path,
                                    const std::vector<std::string>& pieces) {
  std::vector<std::string> found;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::size_t at = 0;
    bool holds = true;
    for (const std::string& piece : pieces) {
      at = line.find(piece, at);
      if (at == std::string::npos) {
        holds = false;
        break;
      }
      at += piece.size();
    }
    if (holds) found.push_back(line);
  }
  return found;
}

TEST(ExitSequence, AFailedBreakEchoWithAStopPendingEndsTheRunOnce) {
  // The printout goes to a command that outlives the run. While the program waits for the
  // command's end it is stopped (SIGSTOP), and meanwhile both a Ctrl-\ (the terminal's SIGQUIT)
  // and a SIGTERM arrive; when it goes on, the console echoes the break, and that echo fails with
  // EIO while the SIGTERM is still pending. The run ends with 255 once: the command is stopped
  // once, and the terminal is given back once.
  TempDir dir;
  TempDir log_dir;
  const std::string log = log_dir.File("trace");
  dir.Write(kName, kMessage);
  // The program's writes before the echo: the heading line, then the printout's four lines.
  constexpr int kEchoWrite = 1 + 4 + 1;
  RunOptions options =
      Traced(Command(dir, {"P"}), {"-o", log, "-e", "trace=kill,write", "-e",
                                   "inject=write:error=EIO:when=" + std::to_string(kEchoWrite)});
  options.env = {"QUILMARK_PRINTER=|exec sleep 60"};
  options.stdout_to_pipe = true;
  PtyRun run(options);
  ASSERT_TRUE(run.WaitForText("Message:")) << run.ScreenText();
  const pid_t program = ChildOf(run.Pid());
  ASSERT_GT(program, 0);
  ASSERT_TRUE(run.WaitFor([&](const PtyRun&) { return InSyscall(program, kPollCalls); }));
  ASSERT_EQ(kill(program, SIGSTOP), 0);
  ASSERT_TRUE(run.WaitFor([&](const PtyRun&) {
    return log_dir.Read("trace").find("--- stopped by SIGSTOP ---") != std::string::npos;
  })) << log_dir.Read("trace");
  // The terminal raises the SIGQUIT after it has taken the key: the SIGTERM is sent once the
  // SIGQUIT waits, so that both are pending when the run goes on.
  run.Type("\x1c");
  ASSERT_TRUE(run.WaitFor([&](const PtyRun&) { return IsSignalPending(program, SIGQUIT); }))
      << log_dir.Read("trace");
  ASSERT_EQ(kill(program, SIGTERM), 0);
  ASSERT_EQ(kill(program, SIGCONT), 0);
  EXPECT_EQ(run.WaitExit(15000), 255) << run.ScreenText();
  // The break was echoed, and the echo failed.
  EXPECT_EQ(TraceLines(log, {"write(", "^C", "\\r\\n", "= -1 EIO", "(INJECTED)"}).size(), 1U)
      << log_dir.Read("trace");
  EXPECT_EQ(TraceLines(log, {"kill(", "SIGTERM)"}).size(), 1U) << log_dir.Read("trace");
  EXPECT_EQ(run.Stdout(), "");
  EXPECT_TRUE(GaveTheTerminalBack(run)) << testing::PrintToString(run.Output());
  EXPECT_EQ(run.TerminalState(), run.InitialTerminalState());
}

}  // namespace
