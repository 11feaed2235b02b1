// The entry form and the setup menu at a real terminal.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "pty_run.h"
#include "screens.h"

namespace {

using namespace qmtest;  // NOLINT(google-build-using-namespace): the harness and shared texts

// Waits until the cursor stands at row, col.
void WaitCursor(PtyRun& run, int row, int col) {
  ASSERT_TRUE(run.WaitFor([&](const PtyRun& r) { return CursorAt(r, row, col); }))
      << "cursor at " << run.CursorRow() << "," << run.CursorCol() << ", want " << row << "," << col
      << "\n"
      << run.ScreenText();
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Types three lines and an answer, and returns the message file afterwards ("<none>" when absent).
std::string StoreWith(const std::string& keys, int* status, const std::string& before = "") {
  TempDir dir;
  if (!before.empty()) dir.Write(kName, before);
  PtyRun run(Command(dir, {"N"}));
  WaitForm(run);
  run.Type(keys);
  *status = run.WaitExit();
  EXPECT_EQ(run.TerminalState(), run.InitialTerminalState());
  return dir.Exists(kName) ? dir.Read(kName) : "<none>";
}

TEST(EntryForm, CellByCell) {
  TempDir dir;
  PtyRun run(Command(dir, {"N"}));
  WaitForm(run);
  EXPECT_EQ(run.RowText(1), "         Quilmark * version 1.0");
  ExpectColours(run, 1, 10, 31, kRed, kBlack);
  EXPECT_EQ(run.RowText(2), "");
  EXPECT_EQ(run.RowText(3),
            "Enter new message (3 lines\\80 chars a line) Hit return at the end of each line:");
  ExpectColours(run, 3, 1, 80, kGreen, kBlack);
  EXPECT_EQ(run.RowText(4), "");
  EXPECT_EQ(run.RowText(5),
            "[123456789012345678901234567890123456789012345678901234567890123456789012345678]");
  ExpectColours(run, 5, 1, 80, kCyan, kBlack);
  for (int row = 6; row <= 8; ++row) {
    EXPECT_EQ(run.RowText(row), Repeat(kBand, 80));
    ExpectColours(run, row, 1, 80, kCyan, kBlack);
  }
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(run.CellAt(row, 80).bg, kBlack) << row;

  run.Type("Hello");
  WaitCursor(run, 6, 6);
  EXPECT_EQ(run.RowText(6), "Hello" + Repeat(kBand, 75));
  ExpectColours(run, 6, 1, 5, kWhite, kCyan);
  EXPECT_EQ(run.CellAt(6, 6).bg, kBlack);
  run.Type("\r");
  WaitCursor(run, 7, 1);
  run.Type("\r");
  WaitCursor(run, 8, 1);
  run.Type("bye\r");
  ASSERT_TRUE(run.WaitForText(kQuestion));
  EXPECT_EQ(run.RowText(9), "Quick Preview:");
  ExpectColours(run, 9, 1, 15, kLightGrey, kBlack);
  EXPECT_EQ(run.RowText(10), "Hello");
  ExpectColours(run, 10, 1, 5, kGreen, kBlack);
  EXPECT_EQ(run.RowText(11), "");
  EXPECT_EQ(run.RowText(12), "bye");
  EXPECT_EQ(run.RowText(13), "");
  EXPECT_EQ(run.RowText(14), kQuestion);
  ExpectColours(run, 14, 1, 25, kWhite, kBlack);
  EXPECT_TRUE(CursorAt(run, 14, 26));
  run.Type("y");
  WaitCursor(run, 14, 27);
  ExpectColours(run, 14, 26, 26, kWhite, kBlack);
  run.Type("\r");
  EXPECT_EQ(run.WaitExit(), 0);
  // The form was on the alternate screen: the shell's screen is back, empty, with its cursor.
  EXPECT_EQ(run.ScreenText(), std::string(24, '\n'));
  EXPECT_TRUE(CursorAt(run, 1, 1));
  EXPECT_EQ(dir.Read(kName), "Hello\r\n\r\nbye\r\n");
}

TEST(EntryForm, KeepsItsPlaceOnOtherTerminalSizes) {
  struct Case {
    int cols, rows;
  } cases[] = {{100, 30}, {80, 24}, {80, 16}};
  for (const Case& c : cases) {
    TempDir dir;
    RunOptions options = Command(dir, {"N"});
    options.cols = c.cols;
    options.rows = c.rows;
    PtyRun run(options);
    WaitForm(run);
    EXPECT_EQ(run.RowText(4), "") << c.cols;
    EXPECT_EQ(run.CellAt(5, 80).ch, "]") << c.cols;
    EXPECT_EQ(run.RowText(8), Repeat(kBand, 80)) << c.cols;
    // Typed echo wraps at the terminal's own last column.
    run.Type(std::string(85, 'k'));
    if (c.cols > 85) {
      WaitCursor(run, 6, 86);
    } else {
      WaitCursor(run, 7, 6);
    }
    run.Type("\r\r" + std::string(80, 'z') + "\r");
    ASSERT_TRUE(run.WaitForText(kQuestion)) << c.cols << "\n" << run.ScreenText();
    run.Type("y\r");
    EXPECT_EQ(run.WaitExit(), 0);
    EXPECT_EQ(dir.Read(kName), std::string(79, 'k') + "\r\n\r\n" + std::string(79, 'z') + "\r\n");
  }
}

TEST(EntryForm, AnswersThatStoreAndAnswersThatDoNot) {
  struct Case {
    const char* answer;
    bool stores;
  } cases[] = {
      {"y\r", true},  {"Y\r", true},   {"yes\r", true}, {"n\r", false},
      {"N\r", false}, {" y\r", false}, {"x\r", false},  {"\r", false},
  };
  for (const Case& c : cases) {
    int status = -1;
    std::string file = StoreWith(std::string("a\rb\rc\r") + c.answer, &status);
    EXPECT_EQ(status, 0) << c.answer;
    EXPECT_EQ(file, c.stores ? kTypedMessageStored : "<none>") << testing::PrintToString(c.answer);
  }
}

TEST(EntryForm, StoringAppendsAfterTheMessageBefore) {
  int status = -1;
  EXPECT_EQ(StoreWith("new1\rnew2\rnew3\ry\r", &status, "old1\r\nold2\r\nold3\r\n"),
            "old1\r\nold2\r\nold3\r\nnew1\r\nnew2\r\nnew3\r\n");
  EXPECT_EQ(status, 0);
}

TEST(EntryForm, EnterAloneAtTheQuestionEndsTheRun) {
  // Nothing more is read: what is typed after the Enter goes to the shell, which runs the program.
  TempDir dir;
  PtyRun run(Script(dir, "\"$Q\" N; read -r line; echo \"[$line]\""));
  WaitForm(run);
  run.Type("a\rb\rc\r");
  ASSERT_TRUE(run.WaitFor(QuestionWaits)) << run.ScreenText();
  run.Type("\ryes\n");
  EXPECT_EQ(run.WaitExit(), 0);
  // The shell's line follows on its own screen, where the form has left nothing.
  EXPECT_EQ(run.RowText(1), "[yes]") << run.ScreenText();
  EXPECT_FALSE(run.ScreenContains(kQuestion)) << run.ScreenText();
  EXPECT_FALSE(dir.Exists(kName));
}

TEST(EntryForm, KeysAfterTheAnswerStayForTheShell) {
  TempDir dir;
  PtyRun run(Script(dir, "\"$Q\" N; read -r line; echo \"[$line]\""));
  WaitForm(run);
  run.Type(kTypedMessage + std::string("ls -l\n"));
  EXPECT_EQ(run.WaitExit(), 0);
  EXPECT_EQ(run.RowText(1), "[ls -l]") << run.ScreenText();
  EXPECT_EQ(dir.Read(kName), kTypedMessageStored);
}

TEST(EntryForm, LongLinesSpillAndAreCutTo79) {
  TempDir dir;
  PtyRun run(Command(dir, {"N"}));
  WaitForm(run);
  std::string line1;
  for (int i = 0; i < 85; ++i) line1 += static_cast<char>('A' + i % 26);
  run.Type(line1);
  WaitCursor(run, 7, 6);
  EXPECT_EQ(run.RowText(7).substr(0, 5), line1.substr(80, 5));
  ExpectColours(run, 7, 1, 5, kWhite, kCyan);
  run.Type("\r");
  WaitCursor(run, 7, 1);
  run.Type("\r" + std::string(80, 'z'));
  WaitCursor(run, 9, 1);
  run.Type("\r");
  ASSERT_TRUE(run.WaitForText(kQuestion));
  EXPECT_EQ(run.RowText(10), "Quick Preview:");
  EXPECT_EQ(run.RowText(11), line1.substr(0, 79));
  EXPECT_EQ(run.RowText(13), std::string(79, 'z'));
  EXPECT_EQ(run.RowText(15), kQuestion);
  EXPECT_TRUE(CursorAt(run, 15, 26));
  run.Type("Y\r");
  EXPECT_EQ(run.WaitExit(), 0);
  EXPECT_EQ(dir.Read(kName), line1.substr(0, 79) + "\r\n\r\n" + std::string(79, 'z') + "\r\n");
}

TEST(EntryForm, EditingKeys) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string keys;
    std::string file;
  } cases[] = {
      {"backspace and ctrl-s", "abcd\x7f\x13\x08x\rb\rc\ry\r", "ax\r\nb\r\nc\r\n"},
      {"ctrl-a", "abc\x01xy\rb\rc\ry\r", "xy\r\nb\r\nc\r\n"},
      {"code page 437 characters", "caf\xc3\xa9 \xe2\x96\x93\xe2\x82\xac!\r\r\ry\r",
       "caf\x82 \xb2!\r\n\r\n\r\n"},
      {"ignored keys", "a\t\x1a\x02\x1b[A\x1bOP\x1b[3~b\r\r\ry\r", "ab\r\n\r\n\r\n"},
      {"keys of no PC key",
       "a\0\x1b[Z\x1b[E\x1b"
       "1\x1b\r\x1b[27;5;13~b\r\r\ry\r"s,
       "ab\r\n\r\n\r\n"},
      {"characters that code page 437 lacks",
       "a\xe2\x82\xac\xef\xbc\xa1\xe2\x98\xba"
       "b\r\r\ry\r",
       "ab\r\n\r\n\r\n"},
      {"the house", "\xe2\x8c\x82\r\r\ry\r", "\x7f\r\n\r\n\r\n"},
      {"strings from the terminal",
       "a\x1bP1$r0m\x1b\\b\x1b]11;rgb:0/0/0\x07"
       "c\x1b_Gi=1;OK\x1b\\\r\r\ry\r",
       "abc\r\n\r\n\r\n"},
      {"copy from the line before", "hello\r\x04\x06!\rab\x7f\x7f\x06\ry\r",
       "hello\r\n"
       "hello!\r\n"
       "abllo!\r\n"},
      {"copy stops at the end of the line before", "abc\rxyz\x7f\x7f\x7f\x06\x04\x04\r\ry\r",
       "abc\r\nxyz\r\n\r\n"},
  };
  for (const Case& c : cases) {
    int status = -1;
    EXPECT_EQ(StoreWith(c.keys, &status), c.file) << c.name;
    EXPECT_EQ(status, 0) << c.name;
  }
}

TEST(EntryForm, StopsAt126Characters) {
  TempDir dir;
  PtyRun run(Command(dir, {"N"}));
  WaitForm(run);
  run.Type(std::string(130, 'q') + "\x7f");
  // 126 characters from column 1 end at column 46 of the row below; the erase blanks it again.
  ASSERT_TRUE(run.WaitFor([](const PtyRun& r) {
    return CursorAt(r, 7, 46) && r.CellAt(7, 46).ch == " " && r.CellAt(7, 46).bg == kCyan;
  })) << run.ScreenText();
  EXPECT_EQ(run.RowText(7).substr(0, 45), std::string(45, 'q'));
  EXPECT_EQ(run.CellAt(7, 47).ch, kBand);
  run.Type("\x7f\r");
  WaitCursor(run, 7, 1);
}

TEST(EntryForm, EraseShowsPlainInputCellsAndStopsAtColumnOne) {
  TempDir dir;
  PtyRun run(Command(dir, {"N"}));
  WaitForm(run);
  run.Type("abc\x7f");
  // The cursor passes column 3 on the way: wait for the erased cell itself.
  ASSERT_TRUE(run.WaitFor([](const PtyRun& r) {
    return CursorAt(r, 6, 3) && r.CellAt(6, 3).ch == " ";
  })) << run.ScreenText();
  EXPECT_EQ(run.CellAt(6, 3).bg, kCyan);
  EXPECT_EQ(run.CellAt(6, 4).ch, kBand);
  run.Type("\x1b");
  WaitCursor(run, 6, 1);
  EXPECT_EQ(run.CellAt(6, 1).ch, " ");
  EXPECT_EQ(run.CellAt(6, 1).bg, kCyan);

  // After a spill, erasing goes back along the lower row only as far as column 1.
  run.Type(std::string(82, 'w'));
  WaitCursor(run, 7, 3);
  run.Type("\x7f\x7f\x7f\x7f");
  WaitCursor(run, 7, 1);
  ASSERT_TRUE(run.WaitFor([](const PtyRun& r) { return r.CellAt(7, 2).ch == " "; }));
  EXPECT_EQ(run.CellAt(7, 1).ch, " ");
  EXPECT_EQ(run.CellAt(6, 80).ch, "w");
  run.Type("\r\r\ry\r");
  EXPECT_EQ(run.WaitExit(), 0);
  EXPECT_EQ(dir.Read(kName), std::string(78, 'w') + "\r\n\r\n\r\n");
}

TEST(EntryForm, BreaksWhileTypingStoreNothing) {
  struct Case {
    const char* name;
    int signal;       // 0: the break key
    const char* key;  // the break key typed
  } cases[] = {{"Ctrl-\\", 0, "\x1c"}, {"Ctrl-C", 0, "\x03"},    {"SIGTERM", SIGTERM, ""},
               {"SIGHUP", SIGHUP, ""}, {"SIGQUIT", SIGQUIT, ""}, {"SIGINT", SIGINT, ""}};
  for (const Case& c : cases) {
    TempDir dir;
    PtyRun run(Command(dir, {"N"}));
    WaitForm(run);
    run.Type("a\rb\rc");
    WaitCursor(run, 8, 2);
    if (c.signal == 0) {
      run.Type(c.key);
    } else {
      run.Signal(c.signal);
    }
    EXPECT_EQ(run.WaitExit(), 255) << c.name;
    EXPECT_EQ(run.TerminalState(), run.InitialTerminalState()) << c.name;
    EXPECT_FALSE(dir.Exists(kName)) << c.name;
    // The shell's screen is back; a break key's "^C" stands at its cursor, and the shell's prompt
    // will begin the row below.
    const bool key = c.signal == 0;
    EXPECT_EQ(run.RowText(1), key ? "^C" : "") << c.name << "\n" << run.ScreenText();
    EXPECT_TRUE(CursorAt(run, key ? 2 : 1, 1)) << c.name << "\n" << run.ScreenText();
  }
}

TEST(EntryForm, EscapeAndTheRestOfASequenceInTwoReads) {
  // The rest 10 ms after ESC: one key (the arrow, ignored). A letter 100 ms after ESC, longer than
  // the escape wait: Esc (the line erased), then the letter.
  TempDir dir;
  PtyRun run(Command(dir, {"N"}));
  WaitForm(run);
  run.Type("abc");
  WaitCursor(run, 6, 4);
  // When the machine is too busy to type the rest within the escape wait, the line is erased and
  // the cut is tried again.
  bool split_in_time = false;
  for (int attempt = 0; attempt < 20 && !split_in_time; ++attempt) {
    const auto typed = std::chrono::steady_clock::now();
    run.Type("\x1b");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    run.Type("[D");
    split_in_time = std::chrono::steady_clock::now() - typed < std::chrono::milliseconds(40);
    run.Type("d");
    if (split_in_time) break;
    ASSERT_TRUE(
        run.WaitFor([](const PtyRun& r) { return r.RowText(6).find('d') != std::string::npos; }));
    run.Type("\x1b");
    WaitCursor(run, 6, 1);
    run.Type("abc");
    WaitCursor(run, 6, 4);
  }
  ASSERT_TRUE(split_in_time);
  WaitCursor(run, 6, 5);
  EXPECT_EQ(run.RowText(6).substr(0, 4), "abcd");
  // ESC, then a letter 100 ms later, without waiting for the screen: Esc and the letter. When the
  // machine was too busy to take the ESC at once, the two were one key (Alt with the letter,
  // ignored) and the line still shows "abcd": tried again.
  bool alone = false;
  for (int attempt = 0; attempt < 5 && !alone; ++attempt) {
    run.Type("\x1b");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    run.Type("x");
    alone = run.WaitFor(
        [](const PtyRun& r) { return CursorAt(r, 6, 2) && r.RowText(6).starts_with("x "); }, 2000);
  }
  ASSERT_TRUE(alone) << run.ScreenText();
  run.Type("\r\r\ry\r");
  EXPECT_EQ(run.WaitExit(), 0);
  EXPECT_EQ(dir.Read(kName), "x\r\n\r\n\r\n");
}

TEST(EntryForm, NoColorLeavesTheTerminalsOwnColours) {
  TempDir dir;
  RunOptions options = Command(dir, {"N"});
  options.env = {"NO_COLOR=yes"};
  PtyRun run(options);
  WaitForm(run);
  run.Type("Hi");
  WaitCursor(run, 6, 3);
  ExpectRow(run, 1, "         Quilmark * version 1.0", kDefaultColour, kDefaultColour);
  ExpectColours(run, 5, 1, 80, kDefaultColour, kDefaultColour);
  ExpectColours(run, 6, 1, 80, kDefaultColour, kDefaultColour);
  EXPECT_EQ(run.RowText(6), "Hi" + Repeat(kBand, 78));
}

TEST(EntryForm, OtherSpellingsOfTheCommand) {
  for (const char* arg : {"n", "new", "Nonsense"}) {
    TempDir dir;
    PtyRun run(Command(dir, {arg, "V"}));
    WaitForm(run);
    run.Type(kTypedMessage);
    EXPECT_EQ(run.WaitExit(), 0) << arg;
    EXPECT_EQ(dir.Read(kName), kTypedMessageStored) << arg;
    EXPECT_FALSE(run.ScreenContains("QUILMARK 1.0")) << arg;
  }
}

TEST(SetupMenu, LayoutAndAReturnToTheDefaultRun) {
  TempDir dir;
  PtyRun run(Command(dir, {"S"}));
  ASSERT_TRUE(run.WaitFor([](const PtyRun& r) { return CursorAt(r, 5, 9); })) << run.ScreenText();
  const char* rows[] = {"Configuration mode for QUILMARK 1.0", "", "[N]ew Message", "", "Option:"};
  for (int row = 1; row <= 5; ++row) ExpectRow(run, row, rows[row - 1], kGreen);
  run.Type("x");
  WaitCursor(run, 5, 10);
  ExpectColours(run, 5, 9, 9, kGreen, kBlack);
  run.Type("\r");
  EXPECT_EQ(run.WaitExit(), 0);
  // The menu was on the alternate screen: the default run follows on the shell's screen.
  EXPECT_EQ(run.RowText(1), "QUILMARK 1.0");
  EXPECT_EQ(run.RowText(2), kNoMessage);
  EXPECT_FALSE(run.ScreenContains("Option:")) << run.ScreenText();
}

TEST(SetupMenu, AnswersThatOpenTheForm) {
  for (const char* answer : {"n\r", "N\r", "new\r"}) {
    TempDir dir;
    PtyRun run(Command(dir, {"S"}));
    WaitCursor(run, 5, 9);
    run.Type(answer);
    WaitForm(run);
    // The menu's answer is the line that the first message line copies from.
    run.Type("\x06\rb\rc\ry\r");
    EXPECT_EQ(run.WaitExit(), 0);
    std::string typed(answer);
    EXPECT_EQ(dir.Read(kName), typed.substr(0, typed.size() - 1) + "\r\nb\r\nc\r\n");
  }
}

TEST(SetupMenu, TwiceAndEnterAlone) {
  TempDir dir;
  PtyRun run(Command(dir, {"S", "setup"}));
  WaitCursor(run, 5, 9);
  run.Type("x\r");
  ASSERT_TRUE(run.WaitFor([](const PtyRun& r) { return r.RowText(5) == "Option:"; }));
  WaitCursor(run, 5, 9);
  EXPECT_EQ(run.RowText(6), "");
  // Enter alone answers at once: the default run follows on the shell's screen.
  run.Type("\r");
  EXPECT_EQ(run.WaitExit(), 0);
  EXPECT_EQ(run.RowText(1), "QUILMARK 1.0");
  EXPECT_EQ(run.RowText(2), kNoMessage);
  EXPECT_FALSE(run.ScreenContains("Option:")) << run.ScreenText();
  EXPECT_FALSE(dir.Exists(kName));
}

}  // namespace
