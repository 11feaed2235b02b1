// The exit sequence runs once, whatever fails in it: a break that waits when the run ends is echoed
// at closing, and a failure of that echo while a break signal is pending ends nothing more.
//
// The faults are injected with strace into the real program in a pseudo-terminal.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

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
  // command's end, SIGTERM arrives (at its first look, wait4): the run ends with 255, and the exit
  // sequence stops the command (kill). A Ctrl-\ arrives then (SIGQUIT, at that kill), so the
  // console echoes the break at closing, and that echo fails with EIO while the SIGTERM is still
  // pending. The command is stopped once, and the terminal is given back once.
  TempDir dir;
  TempDir log_dir;
  const std::string log = log_dir.File("trace");
  dir.Write(kName, "m1\r\nm2\r\nm3\r\n");
  // The program's writes before the echo: the heading line, then the printout's four lines.
  constexpr int kEchoWrite = 1 + 4 + 1;
  RunOptions options = Command(dir);
  options.binary = "/usr/bin/strace";
  options.args = {"-qq",
                  "-o",
                  log,
                  "-e",
                  "trace=wait4,kill,write",
                  "-e",
                  "inject=wait4:signal=SIGTERM:when=1",
                  "-e",
                  "inject=kill:signal=SIGQUIT:when=1",
                  "-e",
                  "inject=write:error=EIO:when=" + std::to_string(kEchoWrite),
                  QUILMARK_BINARY,
                  "P"};
  options.env = {"QUILMARK_PRINTER=|exec sleep 60"};
  options.stdout_to_pipe = true;
  PtyRun run(options);
  EXPECT_EQ(run.WaitExit(15000), 255) << run.ScreenText();
  // The break was echoed at closing, and the echo failed.
  EXPECT_EQ(TraceLines(log, {"write(", "^C\\r\\n", "= -1 EIO", "(INJECTED)"}).size(), 1U)
      << log_dir.Read("trace");
  EXPECT_EQ(TraceLines(log, {"kill(", "SIGTERM)"}).size(), 1U) << log_dir.Read("trace");
  EXPECT_EQ(run.Stdout(), "");
  EXPECT_TRUE(GaveTheTerminalBack(run)) << testing::PrintToString(run.Output());
  EXPECT_EQ(run.TerminalState(), run.InitialTerminalState());
}

}  // namespace
