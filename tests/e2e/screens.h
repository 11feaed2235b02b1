#pragma once

// What the end-to-end tests share: the program's screen texts and colours as the tests look for
// them, and the usual way to start a run.

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "pty_run.h"

namespace qmtest {

inline constexpr char kName[] = "quilmark.nte";
inline constexpr char kBanner[] = "QUILMARK 1.0";
inline constexpr char kNoMessage[] = "No message pending.  Type QUILMARK ? for help.";
inline constexpr char kPrompt[] = "Press return to keep message, 'D' to delete.";
inline constexpr char kQuestion[] = "Use this message? (Y,N):";
inline constexpr char kBand[] = "▓";
// What the program sends last at every way out: default colours and the terminal's wrap back on.
inline constexpr char kRestoreSequence[] = "\x1b[0m\x1b[?7h";

// PC colour numbers.
inline constexpr int kBlack = 0, kRed = 4, kGreen = 2, kCyan = 3, kLightGrey = 7, kLightRed = 12,
                     kLightMagenta = 13, kYellow = 14, kWhite = 15;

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

// Whether the question after the preview waits for its answer.
inline bool QuestionWaits(const PtyRun& run) {
  return run.ScreenContains(kQuestion) && CursorAt(run, 14, 26);
}

// Whether the keep-or-delete prompt waits for its key.
inline bool PromptWaits(const PtyRun& run) {
  return run.ScreenContains(kPrompt) && CursorAt(run, 6, 45);
}

// Whether out is exactly the fatal report line for code "NNN", at any check site.
inline bool IsReport(const std::string& out, const std::string& code) {
  return std::regex_match(out, std::regex("Runtime error " + code + " at 0000:[0-9A-F]{4}\\.\r\n"));
}

}  // namespace qmtest
