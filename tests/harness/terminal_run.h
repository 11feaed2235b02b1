// What the end-to-end tests ask of a terminal that runs the program, whichever terminal it is: the
// libvterm emulator of pty_run.h, or tmux (tmux_run.h). A table of rows written against this
// interface runs the same rows through both.
#ifndef QUILMARK_TESTS_HARNESS_TERMINAL_RUN_H_
#define QUILMARK_TESTS_HARNESS_TERMINAL_RUN_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "pty_run.h"

namespace qmtest {

// A run of the program in a terminal. The screen is what the terminal showed when a wait last
// looked at it: WaitFor, WaitForText and WaitExit bring it up to date.
class TerminalRun {
 public:
  virtual ~TerminalRun() = default;

  // The terminal's name in the tests' messages: "libvterm", "tmux".
  virtual std::string_view Name() const = 0;
  // Types bytes on the terminal's keyboard, as they are.
  virtual void Type(std::string_view bytes) = 0;
  // Looks at the screen until pred holds, or fails after timeout_ms; returns whether it held.
  virtual bool WaitFor(const std::function<bool(const TerminalRun&)>& pred,
                       int timeout_ms = 5000) = 0;
  // Waits for the program to end: its exit status 0..255, 128+signal when a signal killed it,
  // -1 when it did not end within timeout_ms.
  virtual int WaitExit(int timeout_ms = 5000) = 0;

  int Rows() const { return rows_; }
  int Cols() const { return cols_; }
  // UTF-8 of the row (1-based), trailing blanks removed.
  virtual std::string RowText(int row) const = 0;
  // 1-based.
  virtual int CursorRow() const = 0;
  virtual int CursorCol() const = 0;

  // All rows, trailing blanks removed, joined by '\n'.
  std::string ScreenText() const;
  // Whether the text is on the screen: within a row, or across rows when it holds '\n'.
  bool ScreenContains(std::string_view utf8) const;
  bool WaitForText(std::string_view utf8, int timeout_ms = 5000);

 protected:
  TerminalRun(int rows, int cols) : rows_(rows), cols_(cols) {}

 private:
  int rows_;
  int cols_;
};

// A run in the libvterm emulator of pty_run.h, as a TerminalRun; Run() is the PtyRun itself, for
// what only the emulator tells (cells, colours, the bytes written, the terminal's settings).
class PtyTerminal : public TerminalRun {
 public:
  explicit PtyTerminal(const RunOptions& options);

  std::string_view Name() const override { return "libvterm"; }
  void Type(std::string_view bytes) override { run_.Type(bytes); }
  bool WaitFor(const std::function<bool(const TerminalRun&)>& pred, int timeout_ms = 5000) override;
  int WaitExit(int timeout_ms = 5000) override { return run_.WaitExit(timeout_ms); }
  std::string RowText(int row) const override { return run_.RowText(row); }
  int CursorRow() const override { return run_.CursorRow(); }
  int CursorCol() const override { return run_.CursorCol(); }

  PtyRun& Run() { return run_; }

 private:
  PtyRun run_;
};

// The terminals that a run can be made in.
enum class TerminalKind { kLibvterm, kTmux };
inline constexpr TerminalKind kEveryTerminal[] = {TerminalKind::kLibvterm, TerminalKind::kTmux};

// Starts a run of options in a terminal of that kind. tmux takes the binary, its arguments, the
// environment's extras, the folder and the size; every other option must keep its default.
std::unique_ptr<TerminalRun> StartInTerminal(TerminalKind kind, const RunOptions& options);

}  // namespace qmtest

#endif  // QUILMARK_TESTS_HARNESS_TERMINAL_RUN_H_
