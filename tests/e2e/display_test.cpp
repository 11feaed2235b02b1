// The screens on the terminals that people use: light and dark default colours, TERM=dumb, and
// the shell's own screen, which the full-screen screens give back on every way out.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "process.h"
#include "pty_run.h"
#include "screens.h"

namespace {

using namespace qmtest;  // NOLINT(google-build-using-namespace): the harness and shared texts

// The standard VGA palette, in PC colour order.
constexpr Rgb kVgaColours[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// The emulator's palette, in ANSI order, that shows each PC colour in its VGA colour.
std::vector<Rgb> VgaPalette() {
  std::vector<Rgb> palette(16);
  for (int ansi = 0; ansi < 16; ++ansi) palette[ansi] = kVgaColours[AnsiToPcColour(ansi)];
  return palette;
}

// WCAG 2: the relative luminance of an sRGB colour, and the contrast ratio of two colours.
double Luminance(Rgb colour) {
  const auto channel = [](Rgb value) {
    const double c = static_cast<double>(value & 0xFF) / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(colour >> 16) + 0.7152 * channel(colour >> 8) + 0.0722 * channel(colour);
}

double ContrastRatio(Rgb a, Rgb b) {
  const double lighter = std::max(Luminance(a), Luminance(b));
  const double darker = std::min(Luminance(a), Luminance(b));
  return (lighter + 0.05) / (darker + 0.05);
}

constexpr double kReadableContrast = 4.5;

struct DefaultColours {
  const char* name;
  Rgb fg, bg;
};
constexpr DefaultColours kLightTerminal = {"light terminal", 0x000000, 0xFFFFFF};
constexpr DefaultColours kDarkTerminal = {"dark terminal", 0xFFFFFF, 0x000000};

// A screen of the program, shown in dir: what is typed, and when it is read (the screen waits,
// or the run has ended when waits is empty).
struct Screen {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> env;
  const char* file;  // the message file's bytes, or nullptr for none
  std::string keys;
  std::function<bool(const PtyRun&)> waits;
};

TEST(Contrast, EveryCellOnTheTerminalsOwnBackgroundReadsOnLightAndDark) {
  const auto menu_waits = [](const PtyRun& r) { return CursorAt(r, 5, 9); };
  const Screen screens[] = {
      {"banner, message and prompt", {}, {}, kMessage, "", PromptWaits},
      {"no message file", {}, {}, nullptr, "", nullptr},
      {"empty message file", {}, {}, "", "", nullptr},
      {"a break at the prompt", {}, {}, kMessage, "\x03", nullptr},
      {"without colour", {}, {"NO_COLOR=1"}, kMessage, "", PromptWaits},
      {"printout", {"P"}, {"QUILMARK_PRINTER=printout"}, kMessage, "", nullptr},
      {"printout, no message file", {"P"}, {}, nullptr, "", nullptr},
      {"help", {"?"}, {}, nullptr, "", nullptr},
      {"version", {"V"}, {}, nullptr, "", nullptr},
      {"menu", {"S"}, {}, nullptr, "", menu_waits},
      {"after the menu", {"S"}, {}, nullptr, "x\r", nullptr},
      {"form", {"N"}, {}, nullptr, "Hi", [](const PtyRun& r) { return CursorAt(r, 6, 3); }},
      {"preview and question", {"N"}, {}, nullptr, "a\rb\rc\r", QuestionWaits},
      {"a break in the form", {"N"}, {}, nullptr, "a\x1c", nullptr},
  };
  for (const DefaultColours& colours : {kLightTerminal, kDarkTerminal}) {
    for (const Screen& screen : screens) {
      const std::string name = std::string(screen.name) + ", " + colours.name;
      TempDir dir;
      if (screen.file != nullptr) dir.Write(kName, screen.file);
      RunOptions options = Command(dir, screen.args);
      options.env = screen.env;
      options.default_fg = colours.fg;
      options.default_bg = colours.bg;
      options.palette = VgaPalette();
      PtyRun run(options);
      if (screen.args == std::vector<std::string>{"N"}) {
        ASSERT_TRUE(run.WaitFor(FormWaits)) << name;
      } else if (screen.args == std::vector<std::string>{"S"}) {
        ASSERT_TRUE(run.WaitFor(menu_waits)) << name;
      } else if (!screen.keys.empty()) {
        ASSERT_TRUE(run.WaitFor(PromptWaits)) << name;
      }
      run.Type(screen.keys);
      if (screen.waits) {
        ASSERT_TRUE(run.WaitFor(screen.waits)) << name << "\n" << run.ScreenText();
      } else {
        ASSERT_NE(run.WaitExit(), -1) << name;
      }
      int written = 0;
      for (int row = 1; row <= run.Rows(); ++row) {
        for (int col = 1; col <= run.Cols(); ++col) {
          const Cell cell = run.CellAt(row, col);
          if (cell.ch == " " || cell.ch.empty()) continue;
          ++written;
          if (cell.bg != kDefaultColour) continue;
          EXPECT_GE(ContrastRatio(cell.drawn_fg, cell.drawn_bg), kReadableContrast)
              << name << ": row " << row << " col " << col << " " << cell.ch << " colour "
              << cell.fg << "\n"
              << run.ScreenText();
        }
      }
      EXPECT_GT(written, 0) << name;
    }
  }
}

TEST(Contrast, ThePaintedColoursAreThePcPairs) {
  // On a light terminal too, the text keeps its PC colours on the black painted behind it.
  TempDir dir;
  dir.Write(kName, kMessage);
  RunOptions options = Command(dir);
  options.default_fg = kLightTerminal.fg;
  options.default_bg = kLightTerminal.bg;
  options.palette = VgaPalette();
  PtyRun run(options);
  ASSERT_TRUE(run.WaitFor(PromptWaits)) << run.ScreenText();
  const struct { int row, fg; } rows[] = {{1, kWhite}, {2, kYellow}, {3, kLightRed}, {6, kWhite}};
  for (const auto& row : rows) {
    const Cell cell = run.CellAt(row.row, 1);
    EXPECT_EQ(cell.drawn_fg, kVgaColours[row.fg]) << row.row;
    EXPECT_EQ(cell.drawn_bg, kVgaColours[kBlack]) << row.row;
    // The rest of the row is the terminal's own.
    EXPECT_EQ(run.CellAt(row.row, 60).drawn_bg, kLightTerminal.bg) << row.row;
  }
}

TEST(Contrast, RowsThatScrollInKeepTheTerminalsOwnBackground) {
  // Started on the bottom row of a light terminal, the login run scrolls a row in at each line
  // end: the black painted behind the text ends with it, and the rest of every row is the
  // terminal's own white.
  TempDir dir;
  dir.Write(kName, kMessage);
  RunOptions options = Script(dir, "i=0; while [ $i -lt 24 ]; do echo; i=$((i + 1)); done; \"$Q\"");
  options.default_fg = kLightTerminal.fg;
  options.default_bg = kLightTerminal.bg;
  options.palette = VgaPalette();
  PtyRun run(options);
  ASSERT_TRUE(run.WaitFor([](const PtyRun& r) {
    return r.RowText(25) == kPrompt && ProgramWaitsForAKey(r);
  })) << run.ScreenText();
  // Each row's text as written: the heading ends in a blank.
  const std::string rows[] = {kBanner, "Message: ", "m1", "m2", "m3", kPrompt};
  for (int i = 0; i < 6; ++i) {
    const int row = 20 + i;
    ASSERT_EQ(run.RowText(row), rows[i].substr(0, rows[i].find_last_not_of(' ') + 1))
        << run.ScreenText();
    EXPECT_EQ(run.CellAt(row, Columns(rows[i])).drawn_bg, kVgaColours[kBlack]) << row;
    for (int col = Columns(rows[i]) + 1; col <= run.Cols(); ++col) {
      EXPECT_EQ(run.CellAt(row, col).drawn_bg, kLightTerminal.bg)
          << "row " << row << " col " << col;
    }
  }
  run.Type("\r");
  EXPECT_EQ(run.WaitExit(), 0);
}

TEST(DumbTerminal, PlainTextScreensSendNoEscapeSequence) {
  // The same lines as on a terminal that takes escape sequences, without any of them.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* file;
    bool prompt;
  } cases[] = {
      {"login run", {}, kMessage, true},    {"login run, no message", {}, nullptr, false},
      {"printout", {"P"}, kMessage, false}, {"help", {"?"}, nullptr, false},
      {"version", {"V"}, nullptr, false},
  };
  for (const Case& c : cases) {
    std::string screens[2];
    for (int dumb = 0; dumb < 2; ++dumb) {
      TempDir dir;
      if (c.file != nullptr) dir.Write(kName, c.file);
      RunOptions options = Command(dir, c.args);
      options.env = {"QUILMARK_PRINTER=printout"};
      if (dumb == 1) options.env.push_back("TERM=dumb");
      PtyRun run(options);
      if (c.prompt) {
        ASSERT_TRUE(run.WaitFor(PromptWaits)) << c.name << "\n" << run.ScreenText();
        run.Type("\r");
      }
      EXPECT_EQ(run.WaitExit(), 0) << c.name;
      EXPECT_EQ(run.TerminalState(), run.InitialTerminalState()) << c.name;
      if (dumb == 1) {
        EXPECT_EQ(run.Output().find('\x1b'), std::string::npos)
            << c.name << ": " << testing::PrintToString(run.Output());
      }
      screens[dumb] = run.ScreenText();
    }
    EXPECT_EQ(screens[1], screens[0]) << c.name;
  }
}

TEST(DumbTerminal, FormAndMenuRefuse) {
  // On standard error, and on the terminal after the shell's own line, at the start of a row, so
  // that what the shell writes next begins a row of its own.
  struct Case {
    const char* arg;
    const char* line;
  } cases[] = {
      {"N", "quilmark: the entry form needs a terminal that can move the cursor (TERM=dumb)\n"},
      {"S", "quilmark: the setup menu needs a terminal that can move the cursor (TERM=dumb)\n"},
  };
  for (const Case& c : cases) {
    for (const bool on_terminal : {false, true}) {
      const std::string name = std::string(c.arg) + (on_terminal ? " on the terminal" : "");
      TempDir dir;
      dir.Write(kName, kMessage);
      RunOptions options = on_terminal
                               ? Script(dir, std::string("printf 'shell line\\n'; \"$Q\" ") +
                                                 c.arg + "; echo \"status=$?\"")
                               : Command(dir, {c.arg});
      options.env = {"TERM=dumb"};
      options.stderr_to_pipe = !on_terminal;
      PtyRun run(options);
      if (on_terminal) {
        EXPECT_EQ(run.WaitExit(), 0) << name;
        EXPECT_EQ(run.RowText(1), "shell line") << name << "\n" << run.ScreenText();
        EXPECT_EQ(run.RowText(2), std::string(c.line, std::string_view(c.line).size() - 1))
            << name << "\n"
            << run.ScreenText();
        EXPECT_EQ(run.RowText(3), "status=64") << name << "\n" << run.ScreenText();
        EXPECT_EQ(run.Output().find('\x1b'), std::string::npos)
            << name << ": " << testing::PrintToString(run.Output());
      } else {
        EXPECT_EQ(run.WaitExit(), 64) << name;
        EXPECT_EQ(run.Stderr(), c.line) << name;
        EXPECT_EQ(run.Output(), "") << name;
      }
      EXPECT_EQ(run.TerminalState(), run.InitialTerminalState()) << name;
      EXPECT_EQ(dir.Read(kName), kMessage) << name;
    }
  }
}

std::string WithoutLineEnd(const std::string& line) {
  return line.substr(0, line.find_last_not_of("\r\n") + 1);
}

TEST(AlternateScreen, TheShellsScreenComesBackOnEveryWayOut) {
  // A shell has written two lines; the form or the menu is shown on the alternate screen and left
  // on every way out. What the run writes then (the "^C", the report, the default run after the
  // menu) and the shell's next line follow on the shell's screen, below its lines.
  struct Case {
    const char* name;
    const char* arg;
    std::string keys;
    std::string form_keys;  // typed once the menu's answer has opened the form
    int signal;
    bool no_room;  // the run may write no byte to a file (ulimit -f 0): a store reports code 101
    std::vector<std::string> rows;
  } cases[] = {
      {"form stored", "N", kTypedMessage, "", 0, false, {"status=0"}},
      {"form discarded", "N", "a\rb\rc\rn\r", "", 0, false, {"status=0"}},
      {"form broken", "N", "a\x03", "", 0, false, {"^C", "status=255"}},
      {"form signalled", "N", "a", "", SIGTERM, false, {"status=255"}},
      {"form with a fatal report",
       "N",
       kTypedMessage,
       "",
       0,
       true,
       {WithoutLineEnd(ReportLine(101, kSiteAppendNewWrite)),
        "quilmark: quilmark.nte: File too large", "status=101"}},
      {"menu returned", "S", "x\r", "", 0, false, {kBanner, kNoMessage, "status=0"}},
      {"menu to the form", "S", "n\r", kTypedMessage, 0, false, {"status=0"}},
      {"menu broken", "S", "\x1c", "", 0, false, {"^C", "status=255"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    RunOptions options = Script(dir, std::string("printf 'shell line 1\\nshell line 2\\n'; ") +
                                         (c.no_room ? "(ulimit -f 0; \"$Q\" " : "(\"$Q\" ") +
                                         c.arg + "); echo \"status=$?\"");
    PtyRun run(options);
    const auto shown = [&](const PtyRun& r) {
      return c.arg == std::string("N") ? FormWaits(r) : CursorAt(r, 5, 9);
    };
    ASSERT_TRUE(run.WaitFor(shown)) << c.name << "\n" << run.ScreenText();
    run.Type(c.keys);
    if (!c.form_keys.empty()) {
      ASSERT_TRUE(run.WaitFor(FormWaits)) << c.name << "\n" << run.ScreenText();
      run.Type(c.form_keys);
    }
    if (c.signal != 0) {
      ASSERT_TRUE(run.WaitFor([](const PtyRun& r) { return CursorAt(r, 6, 2); })) << c.name;
      ASSERT_EQ(kill(ChildOf(run.Pid()), c.signal), 0) << c.name;
    }
    EXPECT_EQ(run.WaitExit(), 0) << c.name;
    EXPECT_NE(run.Output().find("\x1b[?1049h"), std::string::npos) << c.name;
    std::vector<std::string> rows = {"shell line 1", "shell line 2"};
    rows.insert(rows.end(), c.rows.begin(), c.rows.end());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(run.RowText(static_cast<int>(i) + 1), rows[i]) << c.name << "\n"
                                                               << run.ScreenText();
    }
    EXPECT_EQ(run.RowText(static_cast<int>(rows.size()) + 1), "") << c.name;
    EXPECT_EQ(run.TerminalState(), run.InitialTerminalState()) << c.name;
    EXPECT_FALSE(AsksForBracketedPaste(run.Output())) << c.name;
  }
}

}  // namespace
