// Characters as a reader sees them (grapheme clusters) on the screen, in the scripts that need
// them: the login's cut of a stored line, and the entry form's band after every key, each compared
// with what the program holds. The checks look only at what every terminal shows, a row's text and
// the cursor, so that the rows run in any terminal that a run can be made in; libvterm's cells and
// colours are checked besides.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "pty_run.h"
#include "screens.h"
#include "terminal_run.h"
#include "tmux_run.h"

namespace {

using namespace qmtest;  // NOLINT(google-build-using-namespace): the harness and shared texts

std::string X(int count) {
  return std::string(static_cast<std::size_t>(count), 'x');
}

// Written out, so that a row reads as the text that it is.
// A family of three: tmux 3.3 keeps at most 21 bytes in a cell, and loses a person of a family
// of four that it draws in one.
const std::string kFamily = "👨\u200D👩\u200D👧";   // six columns
const std::string kHindi = "हिंदी";               // हिं दी: four columns
const std::string kTamil = "தமிழ்";               // த மி ழ்: four columns
const std::string kHan = "\u1112\u1161\u11AB";   // 한 in conjoining jamo
const std::string kGeul = "\u1100\u1173\u11AF";  // 글 in conjoining jamo

// A message's first line at the login's cut of 74 columns: what it shows, before and last, then
// what the cut leaves out, from the character that would pass column 74 on.
struct CutRow {
  const char* name;
  std::string before;
  std::string last;  // the last character shown, whole
  std::string dropped;
  int cells;  // the cells that the shown text takes where a terminal counts as wcwidth does
  // Where the build's Unicode data parts a conjunct of a virama (before 15.1): what shows after
  // last as well, and the cells then.
  std::string parted = {};
  int parted_cells = 0;
};

const CutRow kCutRows[] = {
    {"a letter and its vowel sign leave together", kHindi + " " + X(66), "कि", "किताब", 73},
    {"a conjunct of a virama", kHindi + " " + X(66), "कि", "क्षा", 73, "क्", 74},
    {"Tamil vowel signs", kTamil + " " + X(66), "கா", "காசு", 73},
    {"a syllable of jamo", kHan + kGeul + " " + X(66), kHan, kGeul, 73},
    {"a family joined by joiners", X(64), kFamily, "👩\u200D👧\u200D👦", 70},
    {"a flag", X(71), "🇫🇷", "🇩🇪", 73},
    {"a skin tone", X(67), "👍🏽", "👋🏿", 71},
    {"a non-joiner in a Persian word", X(72) + "م", "ی\u200C", "خواهم", 74},
    {"a right-to-left mark in Hebrew", X(70) + "שלום", "\u200F", " עולם", 74},
};

// The screen row of the message's first line, and where the prompt leaves the cursor.
constexpr int kFirstLineRow = 3;
constexpr int kPromptRow = 6;
constexpr int kPromptEnd = 45;

template <typename Run>
bool PromptShown(const Run& run) {
  return run.ScreenContains(kPrompt) && run.CursorRow() == kPromptRow &&
         run.CursorCol() == kPromptEnd;
}

// The login shows the row's line cut between two characters; returns the cells that it takes by
// the row, which the text shown tells.
template <typename Run>
int CheckCut(Run& run, const CutRow& row) {
  EXPECT_TRUE(run.WaitFor([](const auto& r) { return PromptShown(r); })) << run.ScreenText();
  const std::string shown = run.RowText(kFirstLineRow);
  if (!row.parted.empty() && shown == row.before + row.last + row.parted) return row.parted_cells;
  EXPECT_EQ(shown, row.before + row.last) << run.ScreenText();
  return row.cells;
}

// The last cell of the row that holds a character (the right half of a wide one counts).
int LastUsedCell(const PtyRun& run, int row) {
  int last = 0;
  for (int col = 1; col <= run.Cols(); ++col) {
    if (run.CellAt(row, col).ch != " ") last = col;
  }
  return last;
}

TEST(Characters, TheLoginCutsBetweenTwoCharacters) {
  for (const CutRow& row : kCutRows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    dir.Write(kName, row.before + row.last + row.dropped + "\r\n\r\n\r\n");
    PtyRun run(Command(dir));
    const int cells = CheckCut(run, row);
    EXPECT_EQ(LastUsedCell(run, kFirstLineRow), cells) << run.ScreenText();
    ExpectColours(run, kFirstLineRow, 1, cells, kLightRed, kBlack);
    run.Type("\r");
    EXPECT_EQ(run.WaitExit(), 0);
  }
}

TEST(Characters, TheLoginCutsBetweenTwoCharactersInTmux) {
  for (const CutRow& row : kCutRows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    dir.Write(kName, row.before + row.last + row.dropped + "\r\n\r\n\r\n");
    TmuxRun run(Command(dir));
    CheckCut(run, row);
    run.Type("\r");
    EXPECT_EQ(run.WaitExit(), 0);
  }
}

// Keys typed on the form's first band, then the line that the program holds, which the band must
// show, and the columns that the program counts it to take.
struct FormStep {
  std::string keys;
  std::string held;
  int columns;
};

struct FormRow {
  const char* name;
  std::vector<FormStep> steps;
  int bells;  // rung over all the steps
};

// The keys of the DOS line editor: Left is Backspace, Right is Ctrl-D, End is Ctrl-F.
constexpr char kBackspace[] = "\x7f";
constexpr char kCtrlD[] = "\x04";
constexpr char kCtrlF[] = "\x06";
constexpr char kCtrlW[] = "\x17";
constexpr char kLeft[] = "\x1b[D";
constexpr char kRight[] = "\x1b[C";
constexpr char kEnd[] = "\x1b[F";

const FormRow kFormRows[] = {
    {"Devanagari: a vowel sign leaves with its letter, and a letter at column 79 with the sign "
     "that would pass it",
     {
         {"कि", "कि", 2},
         {kBackspace, "", 0},
         {kHindi + X(74) + "क", kHindi + X(74) + "क", 79},
         {"ि", kHindi + X(74), 78},
         // A mark that would continue the refused character is refused with it.
         {"ंy", kHindi + X(74) + "y", 79},
     },
     1},
    {"jamo: a syllable erased and copied whole",
     {
         {kHan + kGeul, kHan + kGeul, 4},
         {kBackspace, kHan, 2},
         {kCtrlD, kHan + kGeul, 4},
         {kLeft, kHan, 2},
         {kEnd, kHan + kGeul, 4},
     },
     0},
    {"a family erased, copied and erased with its word",
     {
         {"ab " + kFamily, "ab " + kFamily, 9},
         {kBackspace, "ab ", 3},
         {kCtrlF, "ab " + kFamily, 9},
         {"c", "ab " + kFamily + "c", 10},
         {kCtrlW, "ab ", 3},
         {kCtrlW, "", 0},
     },
     0},
    {"flags: a pair of regional indicators is one character",
     {
         {"🇫🇷🇩🇪", "🇫🇷🇩🇪", 4},
         {kBackspace, "🇫🇷", 2},
         {kCtrlD, "🇫🇷🇩🇪", 4},
         {"🇮", "🇫🇷🇩🇪🇮", 5},
         {"🇹", "🇫🇷🇩🇪🇮🇹", 6},
         {kBackspace, "🇫🇷🇩🇪", 4},
     },
     0},
    {"a skin tone copied with its thumb",
     {
         {"👍🏽x", "👍🏽x", 5},
         {std::string(kBackspace) + kBackspace, "", 0},
         {kCtrlD, "👍🏽", 4},
         {kRight, "👍🏽x", 5},
     },
     0},
    {"a right-to-left mark and a non-joiner",
     {
         {"שלום\u200F", "שלום\u200F", 4},
         {kBackspace, "שלום", 4},
         {" می\u200Cخواهم", "שלום می\u200Cخواهم", 12},
         {kCtrlW, "שלום ", 5},
     },
     0},
};

constexpr int kBandRow = 6;
constexpr int kBandEnd = 80;

template <typename Run>
bool FormReady(const Run& run) {
  return run.RowText(kBandRow + 2) == Repeat(kBand, kBandEnd) && run.CursorRow() == kBandRow &&
         run.CursorCol() == 1;
}

// Whether the band shows exactly the held line, then blanks where editing erased, then the band's
// own cells to column 80, with the cursor right after the line, wherever the terminal ends it.
template <typename Run>
bool BandShows(const Run& run, const std::string& held) {
  const std::string text = run.RowText(kBandRow);
  if (text.compare(0, held.size(), held) != 0) return false;
  std::string_view rest = std::string_view(text).substr(held.size());
  int blanks = 0;
  while (rest.starts_with(' ')) {
    rest.remove_prefix(1);
    ++blanks;
  }
  int cells = 0;
  while (rest.starts_with(kBand)) {
    rest.remove_prefix(std::string_view(kBand).size());
    ++cells;
  }
  return rest.empty() && cells > 0 && run.CursorRow() == kBandRow &&
         run.CursorCol() == kBandEnd + 1 - blanks - cells;
}

// Types each step of the row, waits for the band to show the line held after it and makes the
// terminal's own checks of it (check(step)); then stores the message and expects the last line
// held in the message file.
template <typename Run, typename Check>
void TypeSteps(Run& run, const TempDir& dir, const FormRow& row, Check check) {
  ASSERT_TRUE(run.WaitFor([](const auto& r) { return FormReady(r); })) << run.ScreenText();
  for (const FormStep& step : row.steps) {
    run.Type(step.keys);
    ASSERT_TRUE(run.WaitFor([&](const auto& r) { return BandShows(r, step.held); }))
        << "after " << testing::PrintToString(step.keys) << ", want "
        << testing::PrintToString(step.held) << "\n"
        << run.ScreenText();
    check(step);
  }
  run.Type("\r\r\ry\r");
  EXPECT_EQ(run.WaitExit(), 0);
  EXPECT_EQ(dir.Read(kName), row.steps.back().held + "\r\n\r\n\r\n");
}

// The cells of the band in libvterm, one by one: the held line's characters in the input colours,
// taking the columns that the program counts, then blanks in the input colours and the band's
// cells, cyan on black.
void ExpectBandCells(const PtyRun& run, const FormStep& step) {
  std::string line;
  for (int col = 1; col <= step.columns; ++col) {
    const Cell cell = run.CellAt(kBandRow, col);
    line += cell.ch;
    if (cell.ch.empty()) continue;
    EXPECT_EQ(cell.fg, kWhite) << "col " << col;
    EXPECT_EQ(cell.bg, kCyan) << "col " << col;
  }
  EXPECT_EQ(line, step.held);
  EXPECT_EQ(run.CursorCol(), step.columns + 1);
  for (int col = step.columns + 1; col <= kBandEnd; ++col) {
    const Cell cell = run.CellAt(kBandRow, col);
    const bool band = cell.ch == kBand;
    EXPECT_TRUE(band || cell.ch == " ") << "col " << col << ": " << cell.ch;
    EXPECT_EQ(cell.fg, band ? kCyan : kWhite) << "col " << col;
    EXPECT_EQ(cell.bg, band ? kBlack : kCyan) << "col " << col;
  }
}

TEST(Characters, TheBandShowsTheHeldLineAfterEveryEdit) {
  for (const FormRow& row : kFormRows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    PtyRun run(Command(dir, {"N"}));
    TypeSteps(run, dir, row, [&](const FormStep& step) { ExpectBandCells(run, step); });
    EXPECT_EQ(std::count(run.Output().begin(), run.Output().end(), '\a'), row.bells);
  }
}

TEST(Characters, TheBandShowsTheHeldLineAfterEveryEditInTmux) {
  for (const FormRow& row : kFormRows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    TmuxRun run(Command(dir, {"N"}));
    TypeSteps(run, dir, row, [](const FormStep&) {});
  }
}

}  // namespace
