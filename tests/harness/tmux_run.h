// End-to-end test harness: runs a program in a window of tmux, a terminal that people use, on a
// tmux server of its own (`tmux -L NAME -f /dev/null`), drives it with send-keys and paste-buffer
// and reads it with capture-pane. tmux counts a character's columns as the C library's wcwidth
// does (but for emoji ZWJ sequences, which it draws in two cells), where libvterm has tables of its
// own.
#ifndef QUILMARK_TESTS_HARNESS_TMUX_RUN_H_
#define QUILMARK_TESTS_HARNESS_TMUX_RUN_H_

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pty_run.h"
#include "terminal_run.h"

namespace qmtest {

// A run in a tmux window of options.rows by options.cols. The window runs a shell with job control
// (sh -m), which starts the program as an interactive shell does, in a process group of its own
// that holds the terminal's foreground, writes its exit status into a file and keeps the terminal
// open to the end of the run, so that nothing the program wrote last is lost. The environment is
// PATH, HOME (the folder), LANG=C.UTF-8 and options.env, with TERM as tmux sets it
// (tmux-256color). Only the binary, its arguments, the environment's extras, the folder and the
// size are taken: any other option given throws std::invalid_argument.
class TmuxRun : public TerminalRun {
 public:
  explicit TmuxRun(const RunOptions& options);
  // Ends the tmux server, and with it every process in its window.
  ~TmuxRun() override;

  TmuxRun(const TmuxRun&) = delete;
  TmuxRun& operator=(const TmuxRun&) = delete;

  std::string_view Name() const override { return "tmux"; }
  // Sends the bytes as they are (send-keys -H).
  void Type(std::string_view bytes) override;
  // Pastes text as tmux pastes a buffer (paste-buffer -p): each LF sent as CR, and between
  // ESC [ 200 ~ and ESC [ 201 ~ when the program has asked for bracketed paste.
  void Paste(std::string_view text);
  // Looks at the window (its text and cursor, at one moment) until pred holds.
  bool WaitFor(const std::function<bool(const TerminalRun&)>& pred, int timeout_ms = 5000) override;
  int WaitExit(int timeout_ms = 5000) override;

  std::string RowText(int row) const override;
  int CursorRow() const override { return cursor_row_; }
  int CursorCol() const override { return cursor_col_; }
  // The row as it is now, with its colours and attributes as SGR sequences (capture-pane -e).
  std::string AttributedRow(int row) const;

  // The session of the window: its shell leads it, and the program runs in it.
  pid_t Session() const { return session_; }
  // Bytes that reached the window's terminal and that the program has not read yet.
  int PendingInput() const;

 private:
  // Runs tmux on the run's server with these arguments; its standard output. Throws
  // std::runtime_error when tmux fails.
  std::string Tmux(const std::vector<std::string>& args) const;
  // Reads the window's rows and cursor, at one moment.
  void Look();
  // The exit status, once the status file holds it; -1 before.
  int ReadStatus() const;

  TempDir files_;
  std::string server_;
  std::vector<std::string> tmux_env_;
  std::vector<std::string> rows_text_;
  int cursor_row_ = 1;
  int cursor_col_ = 1;
  int status_ = -1;
  pid_t session_ = -1;
  std::string terminal_;
};

}  // namespace qmtest

#endif  // QUILMARK_TESTS_HARNESS_TMUX_RUN_H_
