// The default run at a real terminal: banner, pending message and the keep-or-delete prompt.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <string>
#include <vector>

#include "pty_run.h"
#include "screens.h"

namespace {

using namespace qmtest;  // NOLINT(google-build-using-namespace): the harness and shared texts

// Waits for the run to end and expects its status and the terminal's settings as they were.
void ExpectEnd(PtyRun& run, int status) {
  EXPECT_EQ(run.WaitExit(), status) << run.ScreenText();
  EXPECT_EQ(run.TerminalState(), run.InitialTerminalState());
  // The shell's own output after the run is not coloured, and the terminal wraps again.
  EXPECT_TRUE(run.Output().ends_with("\x1b[0m\x1b[?7h")) << testing::PrintToString(run.Output());
}

TEST(BootDisplay, NoMessageFile) {
  TempDir dir;
  PtyRun run(Command(dir));
  ExpectEnd(run, 0);
  ExpectRow(run, 1, kBanner, kWhite);
  ExpectRow(run, 2, kNoMessage, kLightMagenta);
  EXPECT_EQ(run.CursorRow(), 3);
  EXPECT_EQ(run.CursorCol(), 1);
  EXPECT_FALSE(dir.Exists(kName));
}

TEST(BootDisplay, EmptyMessageFile) {
  TempDir dir;
  dir.Write(kName, "");
  PtyRun run(Command(dir));
  ExpectEnd(run, 0);
  ExpectRow(run, 1, kBanner, kWhite);
  ExpectRow(run, 2, kNoMessage, kWhite);
  EXPECT_EQ(run.CursorRow(), 3);
  EXPECT_EQ(dir.Read(kName), "");
}

TEST(BootDisplay, PendingMessageCellByCell) {
  struct Case {
    std::string bytes;
    std::string line1, line2, line3;
  } cases[] = {
      {"first\r\nsecond\r\nthird\r\n", "first", "second", "third"},
      {"\r\n\r\n\r\n", "", "", ""},
      {"just one line", "just one line", "", ""},
      {std::string(79, '7') + "\r\nb\r\nc\r\n", std::string(74, '7'), "b", "c"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write(kName, c.bytes);
    PtyRun run(Command(dir));
    ASSERT_TRUE(run.WaitForText(kPrompt)) << run.ScreenText();
    ExpectRow(run, 1, kBanner, kWhite);
    ExpectRow(run, 2, "Message:", kYellow);
    EXPECT_EQ(run.CellAt(2, 9).fg, kYellow);  // the trailing blank
    ExpectRow(run, 3, c.line1, kLightRed);
    ExpectRow(run, 4, c.line2, kLightRed);
    ExpectRow(run, 5, c.line3, kLightRed);
    ExpectRow(run, 6, kPrompt, kWhite);
    EXPECT_EQ(run.CursorRow(), 6);
    EXPECT_EQ(run.CursorCol(), 45);
    run.Type("\r");
    ExpectEnd(run, 0);
    // Nothing is written after the prompt.
    EXPECT_EQ(run.CursorRow(), 6);
    EXPECT_EQ(run.CursorCol(), 45);
    EXPECT_EQ(run.RowText(7), "");
    EXPECT_EQ(dir.Read(kName), c.bytes);
  }
}

TEST(BootDisplay, KeysThatDeleteAndKeysThatKeep) {
  const std::string message = "m1\r\nm2\r\nm3\r\n";
  struct Case {
    const char* keys;
    bool deletes;
  } cases[] = {
      {"d", true},
      {"D", true},
      {"\r", false},
      {"\x1b", false},
      {"\x03", false},
      {"x", false},
      {"\x1b[A", false},
      {"\x1bOP", false},
      {"\x1b[3~", false},
      {"\x1b"
       "d",
       false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write(kName, message);
    PtyRun run(Command(dir));
    ASSERT_TRUE(run.WaitForText(kPrompt));
    run.Type(c.keys);
    ExpectEnd(run, 0);
    EXPECT_EQ(dir.Read(kName), c.deletes ? "" : message) << testing::PrintToString(c.keys);
    EXPECT_EQ(run.CursorCol(), 45) << testing::PrintToString(c.keys);
  }
}

TEST(BootDisplay, DeleteLeavesLaterMessagesForTheNextStart) {
  TempDir dir;
  dir.Write(kName, "old1\r\nold2\r\nold3\r\nnew1\r\nnew2\r\nnew3\r\n");
  {
    PtyRun run(Command(dir));
    ASSERT_TRUE(run.WaitForText(kPrompt));
    run.Type("d");
    ExpectEnd(run, 0);
  }
  EXPECT_EQ(dir.Read(kName), "new1\r\nnew2\r\nnew3\r\n");
  PtyRun next(Command(dir));
  ASSERT_TRUE(next.WaitForText(kPrompt));
  EXPECT_EQ(next.RowText(3), "new1");
  next.Type("d");
  ExpectEnd(next, 0);
  EXPECT_EQ(dir.Read(kName), "");
}

TEST(BootDisplay, BreakKeyAtThePrompt) {
  TempDir dir;
  const std::string message = "m1\r\nm2\r\nm3\r\n";
  dir.Write(kName, message);
  PtyRun run(Command(dir));
  ASSERT_TRUE(run.WaitForText(kPrompt));
  run.Type("\x1c");
  ExpectEnd(run, 255);
  EXPECT_EQ(run.RowText(6), std::string(kPrompt) + "^C");
  EXPECT_EQ(run.CursorRow(), 7);
  EXPECT_EQ(run.CursorCol(), 1);
  EXPECT_EQ(dir.Read(kName), message);
}

TEST(BootDisplay, BreakSignalsOfTheSystemAtThePrompt) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    TempDir dir;
    const std::string message = "m1\r\nm2\r\nm3\r\n";
    dir.Write(kName, message);
    PtyRun run(Command(dir));
    ASSERT_TRUE(run.WaitForText(kPrompt));
    run.Signal(sig);
    ExpectEnd(run, 255);
    EXPECT_EQ(run.RowText(6), kPrompt) << "signal " << sig;
    EXPECT_EQ(dir.Read(kName), message);
  }
}

TEST(BootDisplay, KeyTypedAheadAnswersThePrompt) {
  TempDir dir;
  dir.Write(kName, "m1\r\nm2\r\nm3\r\n");
  RunOptions options = Command(dir);
  options.binary = "/bin/sh";
  // The key is typed before the program has even started.
  options.args = {"-c", "read -r go; exec " QUILMARK_BINARY};
  PtyRun run(options);
  run.Type("\rd");
  ExpectEnd(run, 0);
  EXPECT_EQ(dir.Read(kName), "");
}

TEST(BootDisplay, EscapeSequencesInTheFileShowAsGlyphs) {
  TempDir dir;
  dir.Write(kName, "\x1b[2J\x1b[31mred\r\n\x1b]0;title\x07\r\n\x01\x7f\xb2\r\n");
  PtyRun run(Command(dir));
  ASSERT_TRUE(run.WaitForText(kPrompt));
  ExpectRow(run, 1, kBanner, kWhite);
  ExpectRow(run, 3, "←[2J←[31mred", kLightRed);
  ExpectRow(run, 4, "←]0;title", kLightRed);
  ExpectRow(run, 5, "☺⌂▓", kLightRed);
  run.Type("\r");
  ExpectEnd(run, 0);
}

TEST(BootDisplay, ReadOnlyFileIsShownAndDeleteReportsAccessDenied) {
  TempDir dir(true);
  const std::string message = "m1\r\nm2\r\nm3\r\n";
  dir.Write(kName, message);
  ASSERT_EQ(chmod(dir.File(kName).c_str(), 0444), 0);
  RunOptions options = Command(dir);
  options.unprivileged = true;
  options.stdout_to_pipe = true;
  options.stderr_to_pipe = true;
  PtyRun run(options);
  ASSERT_TRUE(run.WaitForText(kPrompt)) << run.ScreenText();
  EXPECT_EQ(run.RowText(3), "m1");
  run.Type("D");
  ExpectEnd(run, 5);
  EXPECT_EQ(run.Stdout(), ReportLine(5, kSiteClearOpen));
  EXPECT_EQ(run.Stderr(), "quilmark: quilmark.nte: Permission denied\n");
  EXPECT_EQ(dir.Read(kName), message);
}

TEST(BootDisplay, ReportLineGoesToTheScreenAfterThePrompt) {
  TempDir dir(true);
  dir.Write(kName, "m1\r\nm2\r\nm3\r\n");
  ASSERT_EQ(chmod(dir.File(kName).c_str(), 0444), 0);
  RunOptions options = Command(dir);
  options.unprivileged = true;
  options.stderr_to_pipe = true;
  PtyRun run(options);
  ASSERT_TRUE(run.WaitForText(kPrompt));
  run.Type("d");
  EXPECT_EQ(run.WaitExit(), 5);
  std::string report = ReportLine(5, kSiteClearOpen);
  EXPECT_EQ(run.RowText(6), kPrompt + report.substr(0, report.size() - 2)) << run.ScreenText();
  EXPECT_EQ(run.TerminalState(), run.InitialTerminalState());
}

TEST(BootDisplay, RedirectedStandardStreamsChangeNothingOnTheScreen) {
  TempDir dir;
  dir.Write(kName, "m1\r\nm2\r\nm3\r\n");
  RunOptions options = Command(dir);
  options.stdout_to_pipe = true;
  PtyRun run(options);
  ASSERT_TRUE(run.WaitForText(kPrompt));
  run.Type("x");
  ExpectEnd(run, 0);
  EXPECT_EQ(run.RowText(3), "m1");
  EXPECT_EQ(run.Stdout(), "");
}

TEST(BootDisplay, NoTerminal) {
  const std::string message = "m1\r\nm2\r\nm3\r\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    Site site;
  } cases[] = {
      // Nobody is there to read the message: it stays pending for the next start.
      {{}, 0, kSiteFirst},
      {{"/?", "-x"}, 0, kSiteFirst},
      // A command ends with the report at its first checked console statement.
      {{"V"}, 6, kSiteVersionTitle},
      {{"N"}, 6, kSiteFormTitle},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write(kName, message);
    RunOptions options = Command(dir);
    options.no_terminal = true;
    options.stderr_to_pipe = true;
    options.args = c.args;
    PtyRun run(options);
    EXPECT_EQ(run.WaitExit(), c.status) << testing::PrintToString(c.args);
    EXPECT_EQ(run.Stdout(), c.status == 0 ? "" : ReportLine(c.status, c.site));
    EXPECT_EQ(run.Stderr(), c.status == 0 ? "" : "quilmark: no terminal (commands need one)\n");
    EXPECT_EQ(dir.Read(kName), message);
  }
}

}  // namespace
