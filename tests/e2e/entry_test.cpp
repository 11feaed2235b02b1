// The entry form and the setup menu at a real terminal.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "pty_run.h"
#include "screens.h"
#include "tmux_run.h"

namespace {

using namespace qmtest;  // NOLINT(google-build-using-namespace): the harness and shared texts

// Waits until the cursor stands at row, col.
void WaitCursor(PtyRun& run, int row, int col) {
  ASSERT_TRUE(run.WaitFor([&](const PtyRun& r) { return CursorAt(r, row, col); }))
      << "cursor at " << run.CursorRow() << "," << run.CursorCol() << ", want " << row << "," << col
      << "\n"
      << run.ScreenText();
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
    // A line stops at column 79 on every terminal: nothing is drawn past it.
    run.Type(std::string(85, 'k'));
    WaitCursor(run, 6, 80);
    EXPECT_EQ(run.RowText(6), std::string(79, 'k') + kBand) << c.cols;
    EXPECT_EQ(run.RowText(7), Repeat(kBand, 80)) << c.cols;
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

TEST(EntryForm, RefusesCharactersPastColumn79WithABell) {
  TempDir dir;
  PtyRun run(Command(dir, {"N"}));
  WaitForm(run);
  std::string line1;
  for (int i = 0; i < 85; ++i) line1 += static_cast<char>('A' + i % 26);
  run.Type(line1);
  WaitCursor(run, 6, 80);
  ASSERT_TRUE(run.WaitFor([](const PtyRun& r) {
    return std::count(r.Output().begin(), r.Output().end(), '\a') == 6;
  })) << "six bells";
  EXPECT_EQ(run.RowText(6), line1.substr(0, 79) + kBand);
  EXPECT_EQ(run.RowText(7), Repeat(kBand, 80));
  // Backspace takes back what the screen shows.
  run.Type("\x7f");
  ASSERT_TRUE(run.WaitFor([](const PtyRun& r) {
    return CursorAt(r, 6, 79) && r.CellAt(6, 79).ch == " ";
  })) << run.ScreenText();
  run.Type("\r");
  WaitCursor(run, 7, 1);
  run.Type("\r" + std::string(80, 'z'));
  WaitCursor(run, 8, 80);
  run.Type("\r");
  ASSERT_TRUE(run.WaitFor(QuestionWaits)) << run.ScreenText();
  EXPECT_EQ(run.RowText(9), "Quick Preview:");
  EXPECT_EQ(run.RowText(10), line1.substr(0, 78));
  EXPECT_EQ(run.RowText(12), std::string(79, 'z'));
  run.Type("Y\r");
  EXPECT_EQ(run.WaitExit(), 0);
  EXPECT_EQ(dir.Read(kName), line1.substr(0, 78) + "\r\n\r\n" + std::string(79, 'z') + "\r\n");
}

TEST(EntryForm, TakesTextInEveryLanguage) {
  // Typed as a UTF-8 terminal sends it: what the band shows is what the line holds and stores.
  struct Case {
    const char* name;
    std::string keys;
    std::string band;  // the band's text, up to the band cells that are left
    int columns;       // the columns that it takes
    int cursor;        // the cursor's column afterwards
    std::string stored;
    int bells;
  } cases[] = {
      {"Latin", "Café 5€ naïve — “q” …", "Café 5€ naïve — “q” …", 21, 22, "Café 5€ naïve — “q” …",
       0},
      {"Cyrillic", "Привет мир", "Привет мир", 10, 11, "Привет мир", 0},
      {"CJK", "日本語", "日本語", 6, 7, "日本語", 0},
      {"emoji", "😀 👍", "😀 👍", 5, 6, "😀 👍", 0},
      {"combining marks", "e\xcc\x81te\xcc\x81", "e\xcc\x81te\xcc\x81", 3, 4, "e\xcc\x81te\xcc\x81",
       0},
      {"Devanagari", "नमस्ते", "नमस्ते", 4, 5, "नमस्ते", 0},
      {"a non-joiner in a Persian word", "می\u200Cخواهم", "می\u200Cخواهم", 7, 8, "می\u200Cخواهم",
       0},
      {"Hangul written as jamo", "\u1112\u1161\u11AB\u1100\u1173\u11AF",
       "\u1112\u1161\u11AB\u1100\u1173\u11AF", 4, 5, "\u1112\u1161\u11AB\u1100\u1173\u11AF", 0},
      {"backspace over a character and its marks", "ae\xcc\x81\xcc\xa3\x7fx", "ax", 2, 3, "ax", 0},
      {"backspace over a wide character", "日本\x7f", "日  ", 4, 3, "日", 0},
      {"wide characters up to column 79", Repeat("日", 40) + "ab", Repeat("日", 39) + "a", 79, 80,
       Repeat("日", 39) + "a", 2},
      {"a wide character that would take column 80", Repeat("x", 78) + "日y", Repeat("x", 78) + "y",
       79, 80, Repeat("x", 78) + "y", 1},
      // Mathematical bold A: one column, four bytes. A line holds 255 bytes.
      {"255 bytes", Repeat("\xf0\x9d\x90\x80", 70), Repeat("\xf0\x9d\x90\x80", 63), 63, 64,
       Repeat("\xf0\x9d\x90\x80", 63), 7},
      {"refused characters",
       "a\xe2\x80\xae"
       "b\xc2\x85"
       "c\xef\xbb\xbf"
       "d",
       "abcd", 4, 5, "abcd", 3},
      {"a mark with no character before it", "\xcc\x81x", "x", 1, 2, "x", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    PtyRun run(Command(dir, {"N"}));
    WaitForm(run);
    run.Type(c.keys);
    ASSERT_TRUE(run.WaitFor([&](const PtyRun& r) {
      return CursorAt(r, 6, c.cursor) &&
             std::count(r.Output().begin(), r.Output().end(), '\a') == c.bells;
    })) << c.bells
        << " bells, cursor at " << c.cursor << "\n"
        << run.ScreenText();
    EXPECT_EQ(run.RowText(6), c.band + Repeat(kBand, 80 - c.columns));
    run.Type("\r\r\r");
    ASSERT_TRUE(run.WaitFor(QuestionWaits)) << run.ScreenText();
    EXPECT_EQ(run.RowText(10), c.stored);
    run.Type("y\r");
    EXPECT_EQ(run.WaitExit(), 0);
    EXPECT_EQ(dir.Read(kName), c.stored + "\r\n\r\n\r\n");
  }
}

TEST(EntryForm, Cp437EncodingStoresCodePage437AndRefusesWhatItLacks) {
  struct Case {
    const char* name;
    std::string keys;
    std::string stored;
    int bells;
  } cases[] = {
      {"its characters", "caf\xc3\xa9 \xe2\x96\x93\xe2\x82\xac!", "caf\x82 \xb2!", 1},
      {"the house", "\xe2\x8c\x82", "\x7f", 0},
      {"a letter and its mark, composed",
       "e\xcc\x81"
       "a\xcc\x88",
       "\x82\x84", 0},
      {"a mark that composes to no character it has", "x\xcc\x81", "x", 1},
      {"a language it lacks", "Привет", "", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    RunOptions options = Command(dir, {"N"});
    options.env = {"QUILMARK_ENCODING=cp437"};
    PtyRun run(options);
    WaitForm(run);
    run.Type(c.keys);
    ASSERT_TRUE(run.WaitFor([&](const PtyRun& r) {
      return std::count(r.Output().begin(), r.Output().end(), '\a') == c.bells;
    })) << c.bells
        << " bells";
    run.Type("\r\r\ry\r");
    EXPECT_EQ(run.WaitExit(), 0);
    EXPECT_EQ(dir.Read(kName), c.stored + "\r\n\r\n\r\n");
  }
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
      {"ignored keys",
       "a\t\x1a\x02\x1b[A\x1b[B\x1b[H\x1bOH\x1b[3~\x1b[2~\x1bOP\x1b[1;5A"
       "b\r\r\ry\r",
       "ab\r\n\r\n\r\n"},
      {"keys of no PC key",
       "a\0\x1b[Z\x1b[E\x1b"
       "1\x1b\r\x1b[27;5;13~b\r\r\ry\r"s,
       "ab\r\n\r\n\r\n"},
      {"characters that code page 437 lacks",
       "a\xe2\x82\xac\xef\xbc\xa1\xe2\x98\xba"
       "b\r\r\ry\r",
       "a€Ａ☺b\r\n\r\n\r\n"},
      {"the house", "\xe2\x8c\x82\r\r\ry\r", "⌂\r\n\r\n\r\n"},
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
      // The keys of the DOS line editor: Left is Backspace, Right is Ctrl-D, End is Ctrl-F.
      {"left", "abc\x1b[D\x1bODd\rb\rc\ry\r", "ad\r\nb\r\nc\r\n"},
      {"right and end", "hello\r\x1b[C\x1b[C\x1bOC!\x1b[F\r\x1b[4~\ry\r",
       "hello\r\nhel!o\r\nhel!o\r\n"},
      {"end in the other forms", "abc\r\x1bOF\r\x1b[8~\ry\r", "abc\r\nabc\r\nabc\r\n"},
      {"ctrl-u",
       "abc\x15"
       "de\rb\x15\rc\ry\r",
       "de\r\n\r\nc\r\n"},
      {"ctrl-w",
       "foo bar  \x17"
       "baz\r  a\x17"
       "b\rx \x17\x17y\ry\r",
       "foo baz\r\n  b\r\ny\r\n"},
      {"ctrl-w over wide characters and marks", "日本 e\xcc\x81\x17\r\r\ry\r", "日本 \r\n\r\n\r\n"},
      // The copying keys over characters of more than one byte.
      {"copy whole characters", "日本語\r\x04\x04x\x06\r\x06\ry\r", "日本語\r\n日本x\r\n日本x\r\n"},
      {"type over longer and shorter characters", "Привет\rab\x06\rab\x7f\x7f日\x06\ry\r",
       "Привет\r\nabивет\r\n日bивет\r\n"},
      {"copy an erased character with its mark", "e\xcc\x81x\x7f\x7f\x04\x04\r\r\ry\r",
       "e\xcc\x81x\r\n\r\n\r\n"},
  };
  for (const Case& c : cases) {
    int status = -1;
    EXPECT_EQ(StoreWith(c.keys, &status), c.file) << c.name;
    EXPECT_EQ(status, 0) << c.name;
  }
}

// Text as a terminal in bracketed-paste mode sends a paste of it.
std::string Pasted(const std::string& text) {
  return "\x1b[200~" + text + "\x1b[201~";
}

TEST(EntryForm, TakesAPasteAsTypedLinesThatNeverAnswer) {
  // A paste's characters and line ends fill the lines; its other keys are dropped, and what it
  // holds past the third line, or at the question, is dropped with one bell: only a typed key
  // answers.
  struct Case {
    const char* name;
    std::string keys;
    std::string file;
    long bells;
  } cases[] = {
      {"five lines", Pasted("one\rtwo\rthree\ryes\recho five\r") + "n\r", "<none>", 1},
      {"five lines, answered", Pasted("one\rtwo\rthree\rno\rfive") + "y\r",
       "one\r\ntwo\r\nthree\r\n", 1},
      {"three lines", Pasted("one\rtwo\rthree\r") + "y\r", "one\r\ntwo\r\nthree\r\n", 0},
      {"typed around it", "ab" + Pasted("c\rd") + "e\rf\ry\r", "abc\r\nde\r\nf\r\n", 0},
      {"from the third line on", "a\rb\r" + Pasted("c\rd\re") + "y\r", "a\r\nb\r\nc\r\n", 1},
      {"its control codes and keys are text",
       "x" +
           Pasted("a\x7f"
                  "b\tc\x1b[D\x15\x01\x17\x04\x06\x1b[Fd") +
           "\x7f\rb\rc\ry\r",
       "xabc\r\nb\r\nc\r\n", 0},
      {"at the question", "a\rb\rc\r" + Pasted("y\r") + "y\r", "a\r\nb\r\nc\r\n", 1},
      {"within a typed answer", "a\rb\rc\rn" + Pasted("\x7fy") + "\r", "<none>", 1},
      {"twice at the question", "a\rb\rc\r" + Pasted("n") + Pasted("\r") + "y\r", "a\r\nb\r\nc\r\n",
       2},
      {"empty", "a" + Pasted("") + "\rb\rc\r" + Pasted("") + "y\r", "a\r\nb\r\nc\r\n", 0},
  };
  for (const Case& c : cases) {
    TempDir dir;
    PtyRun run(Command(dir, {"N"}));
    WaitForm(run);
    run.Type(c.keys);
    EXPECT_EQ(run.WaitExit(), 0) << c.name;
    EXPECT_EQ(dir.Exists(kName) ? dir.Read(kName) : "<none>", c.file) << c.name;
    EXPECT_EQ(std::count(run.Output().begin(), run.Output().end(), '\a'), c.bells) << c.name;
    EXPECT_EQ(run.TerminalState(), run.InitialTerminalState()) << c.name;
  }
}

TEST(EntryForm, APasteInTmuxLeavesTheQuestionToTheKeysAndNothingForTheShell) {
  // Five lines pasted as tmux pastes a buffer, in brackets since the form asks for them: three
  // lines stored, the question waits for a key typed after the paste, and the shell that runs the
  // program reads only what is typed after it ends.
  TempDir dir;
  TmuxRun run(Script(dir, "\"$Q\" N; echo \"status=$?\"; IFS= read -r line; echo \"[$line]\""));
  ASSERT_TRUE(run.WaitFor([](const TerminalRun& r) {
    return r.RowText(8) == Repeat(kBand, 80) && r.CursorRow() == 6 && r.CursorCol() == 1;
  })) << run.ScreenText();
  run.Paste("one\ntwo\nthree\nyes\necho five\n");
  ASSERT_TRUE(run.WaitFor([&](const TerminalRun& r) {
    return r.RowText(12) == "three" && r.ScreenContains(kQuestion) && r.CursorRow() == 14 &&
           r.CursorCol() == 26 && run.PendingInput() == 0 &&
           ProgramInSyscall(run.Session(), kRead, 1);
  })) << run.ScreenText();
  EXPECT_EQ(run.RowText(10), "one");
  EXPECT_EQ(run.RowText(11), "two");
  EXPECT_FALSE(dir.Exists(kName));
  run.Type("y\r");
  ASSERT_TRUE(run.WaitForText("status=0")) << run.ScreenText();
  run.Type("after\r");
  EXPECT_EQ(run.WaitExit(), 0) << run.ScreenText();
  EXPECT_TRUE(run.ScreenContains("[after]")) << run.ScreenText();
  EXPECT_FALSE(run.ScreenContains("five")) << run.ScreenText();
  EXPECT_EQ(dir.Read(kName), "one\r\ntwo\r\nthree\r\n");
}

TEST(EntryForm, EraseShowsPlainInputCells) {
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
  // A wide character erased leaves two plain cells.
  run.Type("日本\x7f");
  ASSERT_TRUE(run.WaitFor([](const PtyRun& r) {
    return CursorAt(r, 6, 3) && r.CellAt(6, 4).ch == " ";
  })) << run.ScreenText();
  EXPECT_EQ(run.CellAt(6, 1).ch, "日");
  EXPECT_EQ(run.CellAt(6, 3).ch, " ");
  EXPECT_EQ(run.CellAt(6, 3).bg, kCyan);
  EXPECT_EQ(run.CellAt(6, 4).bg, kCyan);
  EXPECT_EQ(run.CellAt(6, 5).ch, kBand);
  run.Type("\r\r\ry\r");
  EXPECT_EQ(run.WaitExit(), 0);
  EXPECT_EQ(dir.Read(kName), "日\r\n\r\n\r\n");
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
  // The rest 10 ms after ESC: one key (the arrow Up, ignored). A letter 100 ms after ESC, longer
  // than the escape wait: Esc (the line erased), then the letter.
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
    run.Type("[A");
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

TEST(SetupMenu, APasteNeverAnswers) {
  // Dropped up to its end with one bell, the menu waiting on for a typed answer.
  TempDir dir;
  PtyRun run(Command(dir, {"S"}));
  WaitCursor(run, 5, 9);
  run.Type(Pasted("n\rnew\r"));
  ASSERT_TRUE(run.WaitFor([](const PtyRun& r) {
    return std::count(r.Output().begin(), r.Output().end(), '\a') == 1 && ReadAllTyped(r);
  })) << run.ScreenText();
  EXPECT_TRUE(CursorAt(run, 5, 9)) << run.ScreenText();
  run.Type("x\r");
  EXPECT_EQ(run.WaitExit(), 0);
  EXPECT_EQ(run.RowText(2), kNoMessage) << run.ScreenText();
  EXPECT_FALSE(dir.Exists(kName));
}

TEST(SetupMenu, AnAnswerTakes126CharactersAndItsEraseStopsAtColumnOne) {
  TempDir dir;
  PtyRun run(Command(dir, {"S"}));
  WaitCursor(run, 5, 9);
  run.Type(std::string(130, 'q') + "\x7f");
  // 126 characters from column 9 end at column 54 of the row below; the erase blanks it again.
  ASSERT_TRUE(run.WaitFor([](const PtyRun& r) {
    return CursorAt(r, 6, 54) && r.CellAt(6, 54).ch == " ";
  })) << run.ScreenText();
  EXPECT_EQ(run.RowText(5), "Option: " + std::string(72, 'q'));
  EXPECT_EQ(run.RowText(6), std::string(53, 'q'));
  // Erasing goes back along the lower row only as far as column 1, which it blanks again.
  run.Type(std::string(60, '\x7f'));
  ASSERT_TRUE(run.WaitFor([](const PtyRun& r) {
    return CursorAt(r, 6, 1) && r.RowText(6).empty();
  })) << run.ScreenText();
  EXPECT_EQ(run.RowText(5), "Option: " + std::string(72, 'q'));
  run.Type("\r");
  EXPECT_EQ(run.WaitExit(), 0);
  EXPECT_EQ(run.RowText(1), "QUILMARK 1.0");
}

TEST(SetupMenu, AWideCharacterThatWouldStartInTheLastColumnGoesToTheNextRow) {
  // As terminals place it: the last column stays as it was, and the cursor rule counts two.
  TempDir dir;
  PtyRun run(Command(dir, {"S"}));
  WaitCursor(run, 5, 9);
  run.Type(std::string(71, 'x') + "日本");
  WaitCursor(run, 6, 5);
  EXPECT_EQ(run.RowText(5), "Option: " + std::string(71, 'x'));
  EXPECT_EQ(run.RowText(6), "日本");
  run.Type("\x7f\x7f");
  ASSERT_TRUE(run.WaitFor([](const PtyRun& r) {
    return CursorAt(r, 6, 1) && r.RowText(6).empty();
  })) << run.ScreenText();
  run.Type("\r");
  EXPECT_EQ(run.WaitExit(), 0);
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

TEST(FullScreens, RefuseATerminalSmallerThanTheyNeed) {
  // The terminal's size is refused before the message file is looked at, and before anything is
  // drawn. On the terminal, the line follows the shell's own, at the start of a row, and what the
  // shell writes next begins a row of its own.
  struct Case {
    std::vector<std::string> args;
    int cols, rows;
    const char* said;
    std::vector<std::string> env;
  } cases[] = {
      {{"N"}, 40, 12, "quilmark: the entry form needs 80x16, this terminal is 40x12\n", {}},
      {{"N"}, 79, 24, "quilmark: the entry form needs 80x16, this terminal is 79x24\n", {}},
      {{"N"}, 80, 15, "quilmark: the entry form needs 80x16, this terminal is 80x15\n", {}},
      {{"N"},
       80,
       15,
       "quilmark: the entry form needs 80x16, this terminal is 80x15\n",
       {"QUILMARK_FILE=missing/quilmark.nte"}},
      {{"S"}, 80, 5, "quilmark: the setup menu needs 80x6, this terminal is 80x5\n", {}},
      {{"S"}, 60, 25, "quilmark: the setup menu needs 80x6, this terminal is 60x25\n", {}},
  };
  for (const Case& c : cases) {
    for (const bool on_terminal : {false, true}) {
      SCOPED_TRACE(std::string(c.said) + (on_terminal ? " on the terminal" : ""));
      TempDir dir;
      RunOptions options =
          on_terminal
              ? Script(dir, "printf 'shell line\\n'; \"$Q\" " + c.args[0] + "; echo \"status=$?\"")
              : Command(dir, c.args);
      options.cols = c.cols;
      options.rows = c.rows;
      options.env = c.env;
      options.stderr_to_pipe = !on_terminal;
      PtyRun run(options);
      if (on_terminal) {
        EXPECT_EQ(run.WaitExit(), 0);
        // The line as the terminal wraps it, in rows of its width.
        std::string rows = "shell line";
        const std::string_view said(c.said, std::string_view(c.said).size() - 1);
        for (std::size_t at = 0; at < said.size(); at += static_cast<std::size_t>(c.cols)) {
          rows += "\n" + std::string(said.substr(at, static_cast<std::size_t>(c.cols)));
        }
        rows += "\nstatus=64";
        EXPECT_EQ(run.ScreenText().substr(0, run.ScreenText().find_last_not_of('\n') + 1), rows);
        EXPECT_EQ(run.Output().find("\x1b[?1049h"), std::string::npos)
            << testing::PrintToString(run.Output());
      } else {
        EXPECT_EQ(run.WaitExit(), 64);
        EXPECT_EQ(run.Stderr(), c.said);
        // Nothing was drawn.
        EXPECT_EQ(run.ScreenText().find_first_not_of('\n'), std::string::npos) << run.ScreenText();
      }
      EXPECT_EQ(run.TerminalState(), run.InitialTerminalState());
      EXPECT_FALSE(dir.Exists(kName));
    }
  }
}

TEST(FullScreens, TheFormAfterTheMenuIsRefusedOnASmallTerminal) {
  // The menu was on the alternate screen: the shell's screen is back before the line is written,
  // so that it stays there, at the start of a row.
  TempDir dir;
  RunOptions options = Script(dir, "printf 'shell line\\n'; \"$Q\" S; echo \"status=$?\"");
  options.rows = 12;
  PtyRun run(options);
  WaitCursor(run, 5, 9);
  run.Type("n\r");
  EXPECT_EQ(run.WaitExit(), 0);
  EXPECT_EQ(run.RowText(1), "shell line") << run.ScreenText();
  EXPECT_EQ(run.RowText(2), "quilmark: the entry form needs 80x16, this terminal is 80x12")
      << run.ScreenText();
  EXPECT_EQ(run.RowText(3), "status=64") << run.ScreenText();
  EXPECT_FALSE(run.ScreenContains("Option:")) << run.ScreenText();
  EXPECT_EQ(run.TerminalState(), run.InitialTerminalState());
  EXPECT_FALSE(dir.Exists(kName));
}

TEST(FullScreens, TheFormIsDrawnAgainWhenTheTerminalIsResized) {
  TempDir dir;
  PtyRun run(Command(dir, {"N"}));
  WaitForm(run);
  run.Type("Hello");
  WaitCursor(run, 6, 6);
  ASSERT_TRUE(run.WaitFor(ReadAllTyped));
  // Too small: a notice stands, and what is typed meanwhile is taken but not shown.
  run.Resize(12, 40);
  ASSERT_TRUE(run.WaitFor([](const PtyRun& r) {
    return r.RowText(1) == "quilmark: 80x16 needed, now 40x12" && r.RowText(2).empty() &&
           CursorAt(r, 2, 1);
  })) << run.ScreenText();
  const std::size_t notice_end = run.Output().size();
  run.Type(" world\x7f\x7f\x7f\x7fnd");
  ASSERT_TRUE(run.WaitFor(ReadAllTyped));
  EXPECT_EQ(run.Output().size(), notice_end) << "nothing is shown while the notice stands";
  run.Resize(20, 60);
  ASSERT_TRUE(run.WaitFor([](const PtyRun& r) {
    return r.RowText(1) == "quilmark: 80x16 needed, now 60x20";
  })) << run.ScreenText();
  // Large enough again: the form with the line as typed, the cursor after it.
  run.Resize(24, 80);
  ASSERT_TRUE(run.WaitFor([](const PtyRun& r) {
    return r.RowText(6) == "Hello wnd" + Repeat(kBand, 71) && CursorAt(r, 6, 10);
  })) << run.ScreenText();
  EXPECT_EQ(run.RowText(1), "         Quilmark * version 1.0");
  EXPECT_EQ(run.RowText(5),
            "[123456789012345678901234567890123456789012345678901234567890123456789012345678]");
  ExpectColours(run, 6, 1, 9, kWhite, kCyan);
  EXPECT_EQ(run.RowText(7), Repeat(kBand, 80));
  run.Type("\rb\r\ry");
  ASSERT_TRUE(run.WaitFor([](const PtyRun& r) { return CursorAt(r, 14, 27); })) << run.ScreenText();
  // At the question: the lines on their bands, the preview and the answer typed, on a screen
  // cleared again.
  const std::size_t before_resize = run.Output().size();
  run.Resize(30, 100);
  ASSERT_TRUE(run.WaitFor([&](const PtyRun& r) {
    return r.Output().find("\x1b[2J", before_resize) != std::string::npos &&
           r.RowText(14) == std::string(kQuestion) + " y" && CursorAt(r, 14, 27) &&
           r.RowText(7) == "b" + Repeat(kBand, 79);
  })) << run.ScreenText();
  EXPECT_EQ(run.RowText(6), "Hello wnd" + Repeat(kBand, 71));
  EXPECT_EQ(run.RowText(9), "Quick Preview:");
  EXPECT_EQ(run.RowText(10), "Hello wnd");
  EXPECT_EQ(run.RowText(11), "b");
  run.Type("\r");
  EXPECT_EQ(run.WaitExit(), 0);
  EXPECT_EQ(dir.Read(kName), "Hello wnd\r\nb\r\n\r\n");
}

TEST(FullScreens, TheMenuIsDrawnAgainWhenTheTerminalIsResized) {
  TempDir dir;
  PtyRun run(Command(dir, {"S"}));
  WaitCursor(run, 5, 9);
  run.Type("ne");
  WaitCursor(run, 5, 11);
  ASSERT_TRUE(run.WaitFor(ReadAllTyped));
  run.Resize(5, 80);
  ASSERT_TRUE(run.WaitFor([](const PtyRun& r) {
    return r.RowText(1) == "quilmark: 80x6 needed, now 80x5";
  })) << run.ScreenText();
  run.Type("w");
  ASSERT_TRUE(run.WaitFor(ReadAllTyped));
  run.Resize(25, 80);
  ASSERT_TRUE(run.WaitFor([](const PtyRun& r) {
    return r.RowText(5) == "Option: new" && CursorAt(r, 5, 12);
  })) << run.ScreenText();
  const char* rows[] = {"Configuration mode for QUILMARK 1.0", "", "[N]ew Message", ""};
  for (int row = 1; row <= 4; ++row) ExpectRow(run, row, rows[row - 1], kGreen);
  // The answer opens the form, and its line is the one that the first message line copies.
  run.Type("\r");
  WaitForm(run);
  run.Type("\x06\rb\rc\ry\r");
  EXPECT_EQ(run.WaitExit(), 0);
  EXPECT_EQ(dir.Read(kName), "new\r\nb\r\nc\r\n");
}

}  // namespace
