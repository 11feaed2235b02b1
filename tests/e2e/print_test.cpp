// The printout, the help and version screens, and the order in which commands run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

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
    "Usage: QUILMARK [Command]",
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
    PtyRun run(WithPrinter(dir, {"-v", "/?", "V", "S"}));
    EXPECT_EQ(run.WaitExit(), 0);
    ExpectInfoScreen(run, 1, kVersion);
  }
  PtyRun run(WithPrinter(dir, {"S", "V"}));
  ASSERT_TRUE(run.WaitForText("Option:"));
  run.Type("x\r");
  EXPECT_EQ(run.WaitExit(), 0);
  EXPECT_EQ(run.RowText(1), "Configuration mode for QUILMARK 1.0");
  ExpectInfoScreen(run, 6, kVersion);
}

TEST(Printout, BytesOnAFileTarget) {
  const std::string l79(79, 'L');
  struct Case {
    std::string file;
    std::string printed;
  } cases[] = {
      {"first\r\nsecond\r\nthird\r\n", "first\r\nsecond\r\nthird\r\n"},
      {"\r\n\r\n\r\n", "\r\n\r\n\r\n"},
      {l79 + "\r\nb\r\nc\r\n", l79.substr(0, 74) + "\r\nb\r\nc\r\n"},
      {"\x01\x1b\x7f\xb2\r\n\t\r\n\r\n", "\x01\x1b\x7f\xb2\r\n\t\r\n\r\n"},
      {"m1\r\nm2\r\nm3\r\nn1\r\nn2\r\nn3\r\n", "m1\r\nm2\r\nm3\r\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write(kName, c.file);
    PtyRun run(WithPrinter(dir, {"P", "V"}, dir.File("printout")));
    EXPECT_EQ(run.WaitExit(), 0);
    EXPECT_EQ(dir.Read("printout"), kPrintBanner + c.printed) << testing::PrintToString(c.file);
    EXPECT_EQ(dir.Read(kName), c.file);
    EXPECT_EQ(run.RowText(1), "Message:");
    EXPECT_EQ(run.CellAt(1, 1).fg, kYellow);
    EXPECT_EQ(run.RowText(2), "");
    EXPECT_EQ(run.CursorRow(), 2);
  }
}

TEST(Printout, ThreeLineEndsGiveFortyTwoBytes) {
  TempDir dir;
  dir.Write(kName, "\r\n\r\n\r\n");
  PtyRun run(WithPrinter(dir, {"p"}, "|cat > " + dir.File("spooled")));
  EXPECT_EQ(run.WaitExit(), 0);
  EXPECT_EQ(dir.Read("spooled").size(), 42u);
}

TEST(Printout, NoMessageFileEndsTheWalk) {
  TempDir dir;
  PtyRun run(WithPrinter(dir, {"P", "V"}, dir.File("printout")));
  EXPECT_EQ(run.WaitExit(), 0);
  EXPECT_EQ(run.RowText(1), "No message pending\\to print.  Press ? for help.");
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
  EXPECT_EQ(run.RowText(2), "No message pending.  Type QUILMARK ? for help.");
  EXPECT_FALSE(dir.Exists("printout"));
}

TEST(Printout, PrinterFailuresEndWithTheReport) {
  struct Case {
    std::string printer;
    int code;
    Site site;
  } cases[] = {
      {"/dev/full", 159, kSitePrintBanner},
      {"/dev/no-such-printer", 152, kSitePrintBanner},
      {"|exit 3", 160, kSitePrintClose},
      {"|kill -9 $$", 160, kSitePrintClose},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write(kName, "m1\r\nm2\r\nm3\r\n");
    RunOptions options = WithPrinter(dir, {"P"}, c.printer);
    options.stdout_to_pipe = true;
    options.stderr_to_pipe = true;
    PtyRun run(options);
    EXPECT_EQ(run.WaitExit(), c.code) << c.printer;
    EXPECT_EQ(run.RowText(1), "Message:") << c.printer;
    EXPECT_EQ(run.Stdout(), ReportLine(c.code, c.site)) << c.printer;
    EXPECT_TRUE(run.Stderr().starts_with("quilmark: printer " + c.printer))
        << c.printer << ": " << run.Stderr();
    EXPECT_EQ(run.TerminalState(), run.InitialTerminalState());
  }
}

TEST(Printout, SerialPrinterGetsTheBytesUnchanged) {
  // A terminal device as the printer, with the output processing a serial line has by default
  // (LF becomes CR LF): the printout must switch it off.
  int printer = -1;
  int device = -1;
  char name[128];
  ASSERT_EQ(openpty(&printer, &device, name, nullptr, nullptr), 0);
  termios settings;
  ASSERT_EQ(tcgetattr(device, &settings), 0);
  settings.c_oflag |= OPOST | ONLCR;
  ASSERT_EQ(tcsetattr(device, TCSANOW, &settings), 0);
  TempDir dir;
  dir.Write(kName, "one\r\ntwo\r\nthree\r\n");
  PtyRun run(WithPrinter(dir, {"P"}, name));
  EXPECT_EQ(run.WaitExit(), 0);
  std::string printed;
  char bytes[256];
  pollfd ready = {printer, POLLIN, 0};
  while (poll(&ready, 1, 200) > 0) {
    ssize_t n = read(printer, bytes, sizeof bytes);
    if (n <= 0) break;
    printed.append(bytes, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(printed, std::string(kPrintBanner) + "one\r\ntwo\r\nthree\r\n");
  close(device);
  close(printer);
}

TEST(Printout, MissingPrinterStopsNoOtherCommand) {
  TempDir dir;
  dir.Write(kName, "m1\r\nm2\r\nm3\r\n");
  PtyRun run(WithPrinter(dir, {}, "/dev/no-such-printer"));
  ASSERT_TRUE(run.WaitForText("Press return to keep message"));
  run.Type("\r");
  EXPECT_EQ(run.WaitExit(), 0);
  PtyRun help(WithPrinter(dir, {"?"}, "/dev/no-such-printer"));
  EXPECT_EQ(help.WaitExit(), 0);
  EXPECT_EQ(help.RowText(1), "Quilmark 1.0");
}

}  // namespace
