// The console's waits, as the message store and the printer use them: the break key and the
// break signals end them, typed keys are kept for the next key read, and short work takes no key
// typed ahead. The probe program runs the waits one step after another.

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "pty_run.h"
#include "screens.h"

namespace {

using namespace qmtest;  // NOLINT(google-build-using-namespace): the harness and shared texts

RunOptions Probe(const TempDir& dir, std::vector<std::string> steps) {
  RunOptions options = Command(dir, std::move(steps));
  options.binary = QUILMARK_CONSOLE_PROBE;
  return options;
}

bool ProbeStarted(const PtyRun& run) {
  return run.RowText(1) == "probe";
}

TEST(ConsoleWaits, BreakEndsEveryWait) {
  // The break keys, Ctrl-\ and Ctrl-C, which the terminal turns into signals; and the signals
  // sent from outside, which show no "^C".
  struct Case {
    const char* step;
    const char* key;  // typed, or "" for the signal
    int signal;
  } cases[] = {
      {"await:-1", "\x1c", 0},      {"await:-1", "\x03", 0},    {"await:-1", "", SIGTERM},
      {"await:-1", "", SIGHUP},     {"await:-1", "", SIGINT},   {"await:-1", "", SIGQUIT},
      {"check:60000", "\x1c", 0},   {"check:60000", "\x03", 0}, {"check:60000", "", SIGTERM},
      {"check:60000", "", SIGQUIT},
  };
  for (const Case& c : cases) {
    TempDir dir;
    PtyRun run(Probe(dir, {c.step, "key"}));
    ASSERT_TRUE(run.WaitFor(ProbeStarted)) << run.ScreenText();
    const bool typed = c.signal == 0;
    if (typed) {
      run.Type(c.key);
    } else {
      run.Signal(c.signal);
    }
    const std::string name =
        std::string(c.step) + " " + (typed ? testing::PrintToString(c.key) : strsignal(c.signal));
    EXPECT_EQ(run.WaitExit(), 255) << name;
    EXPECT_EQ(run.RowText(2), typed ? "^C" : "") << name << "\n" << run.ScreenText();
    EXPECT_EQ(run.TerminalState(), run.InitialTerminalState()) << name;
  }
}

TEST(ConsoleWaits, KeysTypedDuringAWaitAreKeptForTheNextRead) {
  TempDir dir;
  PtyRun run(Probe(dir, {"await:1000", "ready", "key", "key", "key", "key"}));
  ASSERT_TRUE(run.WaitFor(ProbeStarted)) << run.ScreenText();
  run.Type("\x1b[Ax\xc3\xa9");
  EXPECT_EQ(run.WaitExit(), 0) << run.ScreenText();
  // é is its code point, U+00E9.
  const char* rows[] = {"probe", "timed out", "ready", "0", "72", "120", "233"};
  for (int row = 1; row <= 7; ++row) EXPECT_EQ(run.RowText(row), rows[row - 1]) << row;
}

TEST(ConsoleWaits, WorkTakesNoKeyTypedAhead) {
  // A look for the break takes nothing from the terminal, right after the start and during long
  // work alike: the shell reads the whole line afterwards.
  struct Case {
    const char* step;
    const char* shell;
  } cases[] = {{"check:0", "[xyz]"}, {"check:1000", "[xyz]"}};
  for (const Case& c : cases) {
    TempDir dir;
    RunOptions options =
        Command(dir, {"-c", std::string("read -r go; " QUILMARK_CONSOLE_PROBE " ") + c.step +
                                "; read -r line; echo \"[$line]\""});
    options.binary = "/bin/sh";
    PtyRun run(options);
    run.Type("go\rxyz");
    ASSERT_TRUE(run.WaitForText("checked")) << run.ScreenText();
    ASSERT_TRUE(
        run.WaitFor([](const PtyRun& r) { return r.TerminalState() == r.InitialTerminalState(); }));
    run.Type("\r");
    EXPECT_EQ(run.WaitExit(), 0) << c.step;
    EXPECT_TRUE(run.ScreenContains(c.shell)) << c.step << "\n" << run.ScreenText();
  }
}

}  // namespace
