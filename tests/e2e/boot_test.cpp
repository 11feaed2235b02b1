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

// Waits for the run to end and expects its status, the terminal's settings as they were, and the
// cursor at column 1, where the shell's own output begins a row of its own.
void ExpectEnd(PtyRun& run, int status) {
  EXPECT_EQ(run.WaitExit(), status) << run.ScreenText();
  EXPECT_EQ(run.TerminalState(), run.InitialTerminalState());
  EXPECT_TRUE(GaveTheTerminalBack(run)) << testing::PrintToString(run.Output());
  EXPECT_EQ(run.CursorCol(), 1) << run.ScreenText();
}

// Every attribute sequence (ESC [ ... m) in the output, in order.
std::vector<std::string> SentAttributes(const std::string& output) {
  std::vector<std::string> attributes;
  for (std::size_t at = output.find("\x1b["); at != std::string::npos;
       at = output.find("\x1b[", at + 1)) {
    const std::size_t end = output.find_first_not_of("0123456789;", at + 2);
    if (end != std::string::npos && output[end] == 'm') {
      attributes.push_back(output.substr(at, end + 1 - at));
    }
  }
  return attributes;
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
    ASSERT_TRUE(run.WaitFor(PromptWaits)) << run.ScreenText();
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
    // Nothing is written after the prompt; the cursor goes to the row below it.
    EXPECT_EQ(run.RowText(6), kPrompt);
    EXPECT_TRUE(CursorAt(run, 7, 1));
    EXPECT_EQ(run.RowText(7), "");
    EXPECT_EQ(dir.Read(kName), c.bytes);
  }
}

TEST(BootDisplay, KeysThatDeleteAndKeysThatKeep) {
  using namespace std::string_literals;
  struct Case {
    std::string keys;
    bool deletes;
  } cases[] = {
      {"d", true},
      {"D", true},
      {"\r", false},
      {"\x1b", false},
      {"\x1a", false},  // Ctrl-Z, Ctrl-S and Ctrl-Q are keys, not the terminal's
      {"\x13", false},
      {"\x11", false},
      {"x", false},
      {"\x1b[A", false},
      {"\x1bOP", false},
      {"\x1b[3~", false},
      {"\x1b"
       "d",
       false},
      // Keys that no PC key stands for, and characters that code page 437 lacks.
      {"\0"s, false},  // Ctrl-@
      {"\x1b"
       "1",
       false},                   // Alt-1
      {"\x1b\r", false},         // Alt-Enter
      {"\x1b[Z", false},         // Shift-Tab
      {"\x1b[E", false},         // keypad 5
      {"\x1b[27;5;13~", false},  // Ctrl-Enter
      {"\xe2\x82\xac", false},   // €
      {"\xef\xbc\xa4", false},   // fullwidth D
      {"\xc3\xa9", false},       // é
      {"\xe2\x8c\x82", false},   // ⌂
      // Characters whose code point ends in the byte of D or d: a character is its code point.
      {"\xc5\x84", false},          // ń, U+0144
      {"\xc5\xa4", false},          // Ť, U+0164
      {"\xf0\x9f\x91\x84", false},  // 👄, U+1F444
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write(kName, kMessage);
    PtyRun run(Command(dir));
    ASSERT_TRUE(run.WaitFor(PromptWaits));
    run.Type(c.keys);
    ExpectEnd(run, 0);
    EXPECT_EQ(dir.Read(kName), c.deletes ? "" : kMessage) << testing::PrintToString(c.keys);
    EXPECT_EQ(run.RowText(6), kPrompt) << testing::PrintToString(c.keys);
    EXPECT_TRUE(CursorAt(run, 7, 1)) << testing::PrintToString(c.keys);
  }
}

TEST(BootDisplay, StringsFromTheTerminalAreNoKey) {
  // A report of the terminal (DCS, OSC, APC) does not answer the prompt: the key after it does.
  TempDir dir;
  dir.Write(kName, kMessage);
  PtyRun run(Command(dir));
  ASSERT_TRUE(run.WaitFor(PromptWaits));
  run.Type("\x1bP1$r0m\x1b\\\x1b]11;rgb:0000/0000/0000\x07\x1b_Gi=1;OK\x1b\\d");
  ExpectEnd(run, 0);
  EXPECT_EQ(dir.Read(kName), "");
}

TEST(BootDisplay, DeleteLeavesLaterMessagesForTheNextStart) {
  TempDir dir;
  dir.Write(kName, "old1\r\nold2\r\nold3\r\nnew1\r\nnew2\r\nnew3\r\n");
  {
    PtyRun run(Command(dir));
    ASSERT_TRUE(run.WaitFor(PromptWaits));
    run.Type("d");
    ExpectEnd(run, 0);
  }
  EXPECT_EQ(dir.Read(kName), "new1\r\nnew2\r\nnew3\r\n");
  PtyRun next(Command(dir));
  ASSERT_TRUE(next.WaitFor(PromptWaits));
  EXPECT_EQ(next.RowText(3), "new1");
  next.Type("d");
  ExpectEnd(next, 0);
  EXPECT_EQ(dir.Read(kName), "");
}

TEST(BootDisplay, BreakKeysAtThePromptEndOnlyTheProgram) {
  // The shell that runs the program started it in its own process group: the signal that the
  // terminal raises for a break key may reach the program alone.
  for (const char* key : {"\x1c", "\x03"}) {
    TempDir dir;
    dir.Write(kName, kMessage);
    PtyRun run(Script(dir, "\"$Q\"; echo \"status=$?\""));
    ASSERT_TRUE(run.WaitFor(PromptWaits)) << run.ScreenText();
    run.Type(key);
    ExpectEnd(run, 0);
    EXPECT_EQ(run.RowText(6), std::string(kPrompt) + "^C") << testing::PrintToString(key);
    EXPECT_EQ(run.RowText(7), "status=255") << testing::PrintToString(key);
    EXPECT_EQ(dir.Read(kName), kMessage);
  }
}

TEST(BootDisplay, BreakSignalsOfTheSystemAtThePrompt) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    TempDir dir;
    dir.Write(kName, kMessage);
    PtyRun run(Command(dir));
    ASSERT_TRUE(run.WaitFor(PromptWaits));
    run.Signal(sig);
    ExpectEnd(run, 255);
    // Sent from outside, SIGQUIT and SIGINT are no break key: no "^C".
    EXPECT_EQ(run.RowText(6), kPrompt) << "signal " << sig;
    EXPECT_TRUE(CursorAt(run, 7, 1)) << "signal " << sig;
    EXPECT_EQ(dir.Read(kName), kMessage);
  }
}

TEST(BootDisplay, KeysTypedAheadStayForTheShell) {
  // Typed while the shell starts, before the program runs: the program must neither take them nor
  // let them answer the prompt. Their echo is cleared before the banner.
  struct Case {
    const char* name;
    bool echoed;        // without echo the script writes text of its own before the run
    std::string ahead;  // typed at once after "go" and Enter, which the script's first read takes
    std::string after;  // typed once the program has ended
    int banner_row, shell_row;
    std::string banner, shell;
  } cases[] = {
      // The whole line, with its Enter, is read by the shell after the run.
      {"a line", true, "df -h\r", "", 3, 9, kBanner, "[df -h]"},
      // A lone d does not delete.
      {"d alone", true, "d", "\r", 2, 9, kBanner, "[d]"},
      // Nothing was echoed: the script's own text on the row stays.
      {"not echoed", false, "d\r", "", 2, 8, std::string("note: ") + kBanner, "[d]"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write(kName, kMessage);
    PtyRun run(Script(dir, c.echoed ? "read -r go; \"$Q\"; read -r line; echo \"[$line]\""
                                    : "stty -echo; echo ready; read -r go; printf 'note: '; "
                                      "\"$Q\"; read -r line; stty echo; echo \"[$line]\""));
    if (!c.echoed) {
      ASSERT_TRUE(run.WaitForText("ready")) << c.name;
    }
    run.Type("go\r" + c.ahead);
    if (!c.after.empty()) {
      ASSERT_TRUE(run.WaitFor([&](const PtyRun& r) {
        return r.RowText(c.banner_row + 5) == kPrompt &&
               r.TerminalState() == r.InitialTerminalState();
      })) << c.name
          << "\n"
          << run.ScreenText();
      run.Type(c.after);
    }
    ExpectEnd(run, 0);
    EXPECT_EQ(dir.Read(kName), kMessage) << c.name;
    EXPECT_EQ(run.RowText(c.banner_row), c.banner) << c.name << "\n" << run.ScreenText();
    EXPECT_EQ(run.RowText(c.banner_row + 5), kPrompt) << c.name << "\n" << run.ScreenText();
    EXPECT_EQ(run.RowText(c.shell_row), c.shell) << c.name << "\n" << run.ScreenText();
  }
}

TEST(BootDisplay, KeysAfterTheAnswerStayForTheShell) {
  struct Case {
    std::string keys;
    bool deletes;
  } cases[] = {
      {"xls\n", false},
      {"dls\n", true},
      {"\x1b[Als\n", false},
      {"\xc3\xa9ls\n", false},
      {"\xe2\x82\xacls\n", false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write(kName, kMessage);
    PtyRun run(Script(dir, "\"$Q\"; read -r line; echo \"[$line]\""));
    ASSERT_TRUE(run.WaitFor(PromptWaits)) << run.ScreenText();
    run.Type(c.keys);
    ExpectEnd(run, 0);
    EXPECT_EQ(dir.Read(kName), c.deletes ? "" : kMessage) << testing::PrintToString(c.keys);
    EXPECT_EQ(run.RowText(7), "[ls]") << testing::PrintToString(c.keys) << "\n" << run.ScreenText();
  }
}

TEST(BootDisplay, EscapeSequencesInTheFileShowAsGlyphs) {
  // Every control code of a message shows as its glyph: backspace and bell too, which only act
  // when the program writes them itself.
  TempDir dir;
  dir.Write(kName,
            "\x1b[2J\x1b[31mred\r\n\x1b]0;title\x07\r\n\x01\x7f\xb2 a\x08\x08"
            "b\r\n");
  PtyRun run(Command(dir));
  ASSERT_TRUE(run.WaitFor(PromptWaits));
  ExpectRow(run, 1, kBanner, kWhite);
  ExpectRow(run, 3, "←[2J←[31mred", kLightRed);
  ExpectRow(run, 4, "←]0;title•", kLightRed);
  ExpectRow(run, 5, "☺⌂▓ a◘◘b", kLightRed);
  EXPECT_EQ(run.Output().find('\a'), std::string::npos);
  run.Type("\r");
  ExpectEnd(run, 0);
}

TEST(BootDisplay, MessageLinesInEveryLanguage) {
  // A line is UTF-8 when it is valid UTF-8 with a character of more than one byte, and code page
  // 437 otherwise; it shows cut to 74 columns, never inside a character.
  const std::string wide80 = [] {
    std::string s;
    for (int i = 0; i < 80; ++i) s += "日";
    return s;
  }();
  struct Case {
    const char* name;
    std::string line;
    std::string shown;
    int columns;
    const char* setting = "QUILMARK_ENCODING=";
    std::string sent = {};  // sent to the terminal, when the screen keeps no cell of it
  } cases[] = {
      {"ASCII", "Dentist at 4 on Thursday.", "Dentist at 4 on Thursday.", 25},
      {"a DOS file",
       "\xc9\xcd\xcd\xbb Caf\x82 na\x8bve \x9c"
       "5 \xb0\xb1\xb2\xdb",
       "╔══╗ Café naïve £5 ░▒▓█", 23},
      {"UTF-8 Latin", "Café 5€ naïve — “q” …", "Café 5€ naïve — “q” …", 21},
      {"Cyrillic", "Привет, мир", "Привет, мир", 11},
      {"CJK", "日本語のメッセージ", "日本語のメッセージ", 18},
      {"emoji", "Lunch 🍕 at 12 👍", "Lunch 🍕 at 12 👍", 17},
      {"combining marks", "e\xcc\x81te\xcc\x81 cafe\xcc\x81", "e\xcc\x81te\xcc\x81 cafe\xcc\x81",
       8},
      // At the cut a spacing vowel sign takes a column, a nonspacing one none; a syllable of jamo
      // takes the two columns of its initial.
      {"Devanagari at the cut", std::string(71, 'a') + "दुनिया", std::string(71, 'a') + "दुनि", 74},
      {"Hangul jamo at the cut", std::string(72, 'a') + "\u1112\u1161\u11AB" + "x",
       std::string(72, 'a') + "\u1112\u1161\u11AB", 74},
      {"control codes in UTF-8", "n\xc3\xa9\t\x1b[2J", "né○←[2J", 7},
      {"80 wide characters", wide80, wide80.substr(0, 37 * 3), 74},
      {"a wide character past column 74", std::string(73, 'a') + "日", std::string(73, 'a'), 73},
      {"a mark on the 74th column",
       std::string(74, 'a') + "\xcc\x81"
                              "b",
       std::string(74, 'a') + "\xcc\x81", 74},
      // Code page 437 bytes that happen to be valid UTF-8 read as UTF-8 (├⌐ would be é).
      {"code page 437 that is UTF-8", "\xc3\xa9", "é", 1},
      {"an overlong form", "\xc0\xaf", "└»", 2},
      {"a lone continuation byte",
       "a\x80"
       "b",
       "aÇb", 3},
      {"a surrogate", "\xed\xa0\x80", "φáÇ", 3},
      {"a character cut short", "ok \xe6\x97", "ok µù", 5},
      {"C1 controls",
       "a\xc2\x85"
       "b\xc2\x9b"
       "31m",
       "a\uFFFD"
       "b\uFFFD"
       "31m",
       7},
      // Embeddings, overrides and isolates show as U+FFFD, direction marks as themselves.
      {"bidirectional controls", "abc\u202Edef \u2066x\u2069 \u200Fy",
       "abc\uFFFDdef \uFFFDx\uFFFD \u200Fy", 13},
      {"invisible format characters", "a\u200Bb\u2060c\uFEFFd\u00ADe",
       "a\u200Bb\u2060c\uFFFDd\u00ADe", 7},
      {"a non-joiner in a Persian word", "می\u200Cخواهم", "می\u200Cخواهم", 7},
      // The terminal keeps no cell for a mark with nothing before it: the mark is sent all the
      // same.
      {"a right-to-left mark first in a Hebrew line", "\u200Fשלום עולם", "שלום עולם", 9,
       "QUILMARK_ENCODING=", "\u200Fשלום"},
      // QUILMARK_ENCODING=cp437 reads every line as code page 437.
      {"UTF-8 in a file kept in code page 437", "Caf\xc3\xa9", "Caf├⌐", 5,
       "QUILMARK_ENCODING=cp437"},
      {"code page 437 in a file kept in code page 437", "Caf\x82", "Café", 4,
       "QUILMARK_ENCODING=CP437"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write(kName, c.line + "\r\nsecond\r\n\r\n");
    RunOptions options = Command(dir);
    options.env = {c.setting};
    PtyRun run(options);
    ASSERT_TRUE(run.WaitFor(PromptWaits)) << run.ScreenText();
    EXPECT_EQ(run.RowText(3), c.shown) << run.ScreenText();
    if (!c.sent.empty()) {
      EXPECT_NE(run.Output().find(c.sent), std::string::npos);
    }
    ExpectColours(run, 3, 1, c.columns, kLightRed, kBlack);
    EXPECT_EQ(run.CellAt(3, c.columns + 1).ch, " ");
    EXPECT_EQ(run.RowText(4), "second");
    run.Type("\r");
    ExpectEnd(run, 0);
    EXPECT_EQ(dir.Read(kName), c.line + "\r\nsecond\r\n\r\n");
  }
}

// The default run as nobody, its standard error on a pipe, with the message in a file that nobody
// may only read, in dir (a directory of nobody's).
RunOptions OverAReadOnlyFile(const TempDir& dir) {
  dir.Write(kName, kMessage);
  EXPECT_EQ(chmod(dir.File(kName).c_str(), 0444), 0);
  RunOptions options = Command(dir);
  options.unprivileged = true;
  options.stderr_to_pipe = true;
  return options;
}

TEST(BootDisplay, ReadOnlyFileIsShownAndDeleteReportsAccessDenied) {
  TempDir dir(true);
  RunOptions options = OverAReadOnlyFile(dir);
  options.stdout_to_pipe = true;
  PtyRun run(options);
  ASSERT_TRUE(run.WaitFor(PromptWaits)) << run.ScreenText();
  EXPECT_EQ(run.RowText(3), "m1");
  run.Type("D");
  ExpectEnd(run, 5);
  EXPECT_EQ(run.Stdout(), ReportLine(5, kSiteClearOpen));
  EXPECT_EQ(run.Stderr(), "quilmark: quilmark.nte: Permission denied\n");
  EXPECT_EQ(dir.Read(kName), kMessage);
}

TEST(BootDisplay, ReportLineGoesToTheScreenOnARowOfItsOwn) {
  TempDir dir(true);
  PtyRun run(OverAReadOnlyFile(dir));
  ASSERT_TRUE(run.WaitFor(PromptWaits));
  run.Type("d");
  ExpectEnd(run, 5);
  std::string report = ReportLine(5, kSiteClearOpen);
  EXPECT_EQ(run.RowText(6), kPrompt) << run.ScreenText();
  EXPECT_EQ(run.RowText(7), report.substr(0, report.size() - 2)) << run.ScreenText();
  EXPECT_TRUE(CursorAt(run, 8, 1));
}

TEST(BootDisplay, NoColorLeavesTheTerminalsOwnColours) {
  struct Case {
    const char* setting;
    bool coloured;
  } cases[] = {{"NO_COLOR=1", false}, {"NO_COLOR=", true}};
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write(kName, kMessage);
    RunOptions options = Command(dir);
    options.env = {c.setting};
    PtyRun run(options);
    ASSERT_TRUE(run.WaitFor(PromptWaits)) << c.setting;
    const struct {
      int row;
      std::string text;
      int colour;
    } rows[] = {
        {1, kBanner, kWhite}, {2, "Message:", kYellow}, {3, "m1", kLightRed}, {6, kPrompt, kWhite}};
    for (const auto& row : rows) {
      ExpectRow(run, row.row, row.text, c.coloured ? row.colour : kDefaultColour,
                c.coloured ? kBlack : kDefaultColour);
    }
    run.Type("\r");
    ExpectEnd(run, 0);
    // Without colour no attribute is ever sent, not even the reset at the end.
    const std::vector<std::string> attributes = SentAttributes(run.Output());
    if (c.coloured) {
      EXPECT_GT(attributes.size(), 1U) << c.setting;
    } else {
      EXPECT_EQ(attributes, std::vector<std::string>{}) << c.setting;
    }
  }
}

TEST(BootDisplay, RedirectedStandardStreamsChangeNothingOnTheScreen) {
  TempDir dir;
  dir.Write(kName, kMessage);
  RunOptions options = Command(dir);
  options.stdout_to_pipe = true;
  PtyRun run(options);
  ASSERT_TRUE(run.WaitFor(PromptWaits));
  run.Type("x");
  ExpectEnd(run, 0);
  EXPECT_EQ(run.RowText(3), "m1");
  EXPECT_EQ(run.Stdout(), "");
}

TEST(BootDisplay, NoTerminal) {
  struct Case {
    std::vector<std::string> args;
    int status;
    Site site;
  } cases[] = {
      // Nobody is there to read the message: it stays pending for the next start.
      {{}, 0, kSiteFirst},
      {{"/?", "-1"}, 0, kSiteFirst},
      // A command ends with the report at its first checked console statement.
      {{"V"}, 6, kSiteVersionTitle},
      {{"N"}, 6, kSiteFormTitle},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write(kName, kMessage);
    RunOptions options = Command(dir);
    options.no_terminal = true;
    options.stderr_to_pipe = true;
    options.args = c.args;
    PtyRun run(options);
    EXPECT_EQ(run.WaitExit(), c.status) << testing::PrintToString(c.args);
    EXPECT_EQ(run.Stdout(), c.status == 0 ? "" : ReportLine(c.status, c.site));
    EXPECT_EQ(run.Stderr(), c.status == 0 ? "" : "quilmark: no terminal (commands need one)\n");
    EXPECT_EQ(dir.Read(kName), kMessage);
  }
}

}  // namespace
