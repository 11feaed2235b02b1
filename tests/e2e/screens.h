#pragma once

// What the end-to-end tests share: the program's screen texts and colours as the tests look for
// them, and the usual way to start a run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/sites.h"
#include "fixtures.h"
#include "process.h"
#include "pty_run.h"

namespace qmtest {

inline constexpr char kBanner[] = "QUILMARK 1.0";
inline constexpr char kNoMessage[] = "No message pending.  Type quilmark --help for help.";
// P's line when there is no message file.
inline constexpr char kNoMessageToPrint[] =
    "No message pending\\to print.  Type quilmark --help for help.";
inline constexpr char kPrompt[] = "Press return to keep message, 'D' to delete.";
inline constexpr char kQuestion[] = "Use this message? (Y,N):";
inline constexpr char kBand[] = "▓";
// What the program sends when it gives the terminal back: default colours and the terminal's wrap
// back on; when it ends with the cursor elsewhere than at column 1, CR LF between the two.
inline constexpr char kRestoreSequence[] = "\x1b[0m\x1b[?7h";
inline constexpr char kLeaveSequence[] = "\x1b[0m\r\n\x1b[?7h";

// PC colour numbers, and the terminal's own colour.
inline constexpr int kBlack = 0, kRed = 4, kGreen = 2, kCyan = 3, kLightGrey = 7, kLightRed = 12,
                     kLightMagenta = 13, kYellow = 14, kWhite = 15;
inline constexpr int kDefaultColour = -1;

// Whether the output holds an attribute sequence (ESC [ ... m).
inline bool SendsAnAttribute(std::string_view output) {
  for (std::size_t at = output.find("\x1b["); at != std::string_view::npos;
       at = output.find("\x1b[", at + 1)) {
    const std::size_t end = output.find_first_not_of("0123456789;", at + 2);
    if (end != std::string_view::npos && output[end] == 'm') return true;
  }
  return false;
}

// Whether the terminal is left in bracketed-paste mode by what the program wrote: the last of the
// sequences that switch it turns it on.
inline bool AsksForBracketedPaste(std::string_view output) {
  const std::size_t on = output.rfind("\x1b[?2004h");
  const std::size_t off = output.rfind("\x1b[?2004l");
  return on != std::string_view::npos && (off == std::string_view::npos || off < on);
}

// Whether the program gave the terminal back with its last escape sequence, so that what follows
// on the terminal (the report line, the shell's own output) is not coloured and wraps. Without
// colour (NO_COLOR) no attribute is sent at all, and none is reset at the end.
inline bool GaveTheTerminalBack(const PtyRun& run) {
  const std::string_view output = run.Output();
  if (AsksForBracketedPaste(output)) return false;
  constexpr std::string_view kWrapOn = "\x1b[?7h";
  const std::size_t last = output.rfind('\x1b');
  if (last == std::string_view::npos || output.substr(last, kWrapOn.size()) != kWrapOn)
    return false;
  const std::string_view through = output.substr(0, last + kWrapOn.size());
  return through.ends_with(kRestoreSequence) || through.ends_with(kLeaveSequence) ||
         !SendsAnAttribute(output);
}

// A run of the program in dir with the given parameters.
inline RunOptions Command(const TempDir& dir, std::vector<std::string> args = {}) {
  RunOptions options;
  options.cwd = dir.Path();
  options.args = std::move(args);
  return options;
}

inline bool CursorAt(const PtyRun& run, int row, int col) {
  return run.CursorRow() == row && run.CursorCol() == col;
}

// Whether the entry form is drawn and waits for its first line.
inline bool FormWaits(const PtyRun& run) {
  return run.CellAt(8, 80).ch == kBand && CursorAt(run, 6, 1);
}

// Waits until the entry form waits for its first line; fails the test when it does not.
inline void WaitForm(PtyRun& run) {
  ASSERT_TRUE(run.WaitFor(FormWaits)) << run.ScreenText();
}

// A message typed on the entry form and answered Y, and what it stores.
inline constexpr char kTypedMessage[] = "a\rb\rc\ry\r";
inline constexpr char kTypedMessageStored[] = "a\r\nb\r\nc\r\n";

// Whether the question after the preview waits for its answer.
inline bool QuestionWaits(const PtyRun& run) {
  return run.ScreenContains(kQuestion) && CursorAt(run, 14, 26);
}

// Whether the program, run in the run's session, is blocked in a read of one byte: the console
// waits for a key, so that a key typed now is typed after what the screen shows.
inline bool ProgramWaitsForAKey(const PtyRun& run) {
  return ProgramInSyscall(run.Pid(), kRead, 1);
}

// Whether the program has read every byte typed and waits for the next one.
inline bool ReadAllTyped(const PtyRun& run) {
  return run.PendingInput() == 0 && ProgramWaitsForAKey(run);
}

// Whether the keep-or-delete prompt waits for its key, which the program reads only when it was
// pressed after the prompt appeared.
inline bool PromptWaits(const PtyRun& run) {
  return run.ScreenContains(kPrompt) && CursorAt(run, 6, 45) && ProgramWaitsForAKey(run);
}

// Expects the cells from column `from` to `to` of the row to show fg on bg, not blinking. The right
// half of a wide character, which the emulator keeps without colours, has its left half's.
inline void ExpectColours(const PtyRun& run, int row, int from, int to, int fg, int bg) {
  for (int col = from; col <= to; ++col) {
    Cell cell = run.CellAt(row, col);
    if (cell.ch.empty()) continue;
    EXPECT_EQ(cell.fg, fg) << "row " << row << " col " << col << "\n" << run.ScreenText();
    EXPECT_EQ(cell.bg, bg) << "row " << row << " col " << col;
    EXPECT_FALSE(cell.blink) << "row " << row << " col " << col;
  }
}

// A run of the shell script in dir, in which "$Q" is the program.
inline RunOptions Script(const TempDir& dir, const std::string& script) {
  RunOptions options = Command(dir, {"-c", "Q=" QUILMARK_BINARY "; " + script});
  options.binary = "/bin/sh";
  return options;
}

// The number of screen columns that UTF-8 text takes (one a character).
inline int Columns(const std::string& utf8) {
  int columns = 0;
  for (char c : utf8) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return columns;
}

// Expects the row to hold text, every cell of it in fg on bg: by default on the black that the
// screens paint behind their text.
inline void ExpectRow(const PtyRun& run, int row, const std::string& text, int fg,
                      int bg = kBlack) {
  EXPECT_EQ(run.RowText(row), text) << run.ScreenText();
  ExpectColours(run, row, 1, Columns(text), fg, bg);
}

// Holds the lock that a change of the message file takes, as a run in the middle of a change
// does, until released: on the message file, or, as a first store does, on its folder.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0) << path;
    EXPECT_EQ(flock(fd_, LOCK_EX), 0);
  }
  ~LockHolder() { Release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The fatal report line for the code at the check site, with its line end.
inline std::string ReportLine(int code, Site site) {
  char line[64];
  std::snprintf(line, sizeof line, "Runtime error %03d at 0000:%04X.\r\n", code & 0xFF,
                static_cast<unsigned>(site));
  return line;
}

}  // namespace qmtest
