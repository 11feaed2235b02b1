// A run of a program in a pseudo-terminal, for the end-to-end tests: the program started as the
// options ask, keys typed to it, its screen read through a libvterm emulator, its end awaited.
#ifndef QUILMARK_TESTS_HARNESS_PTY_RUN_H_
#define QUILMARK_TESTS_HARNESS_PTY_RUN_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "temp_dir.h"

struct VTerm;
struct VTermScreen;
struct VTermState;

namespace qmtest {

// A colour as the emulator draws it: 0xRRGGBB.
using Rgb = std::uint32_t;

struct RunOptions {
  // Path of the program; empty means the QUILMARK_BINARY compile definition (which must then be
  // given to the target that compiles pty_start.cpp).
  std::string binary;
  // argv[1..].
  std::vector<std::string> args;
  // Extra "NAME=value" entries added to the minimal environment (PATH, HOME=<cwd>,
  // TERM=xterm-256color, LANG=C.UTF-8); an entry whose NAME is already present replaces it.
  std::vector<std::string> env;
  // Working directory of the child; empty keeps the test's own.
  std::string cwd;
  int rows = 25, cols = 80;
  // When running as root: the child drops to uid/gid 65534 (nobody/nogroup) with no supplementary
  // groups before exec, and the terminal is given to that user. Without root this changes nothing.
  bool unprivileged = false;
  // fd 1 goes to a pipe (read with Stdout()); fds 0 and 2 stay on the terminal.
  bool stdout_to_pipe = false;
  // fd 2 goes to a pipe (read with Stderr()); with no_terminal too, instead of /dev/null.
  bool stderr_to_pipe = false;
  // The child gets no controlling terminal: a new session without a terminal, fds 0 and 2 on
  // /dev/null, fd 1 on a pipe (Stdout()). The screen stays empty.
  bool no_terminal = false;
  // The emulated terminal honours the alternate screen (as xterm does).
  bool alt_screen = true;
  // The emulator's default foreground and background colours (as a light or a dark terminal has
  // them), and its 16 indexed colours in ANSI order; libvterm's own where not given.
  std::optional<Rgb> default_fg, default_bg;
  std::vector<Rgb> palette;
  // When set, fd 0 is a pipe that holds these bytes and then ends, in place of the terminal or
  // /dev/null (at most what the pipe holds, 64 KiB as a rule).
  std::optional<std::string> input;
};

struct Cell {
  // UTF-8 of the cell's character: " " for an empty cell, "" for the right half of a double-width
  // character.
  std::string ch;
  // PC colour numbers 0..15, -1 for the terminal's default colour. Indices of the 256-colour
  // palette above 15 are given as they are; -2 for a direct RGB colour.
  int fg = -1, bg = -1;
  bool blink = false, bold = false;
  bool reverse = false, underline = false;
  // The colours as drawn: the default colours and the palette resolved, and swapped for reverse
  // video.
  Rgb drawn_fg = 0, drawn_bg = 0;
};

// Converts an ANSI colour index (0..15) to its PC colour number.
int AnsiToPcColour(int ansi_index);

// The program that a run starts: options.binary, or QUILMARK_BINARY when it is empty. Throws
// std::invalid_argument when neither names one.
std::string ProgramPath(const RunOptions& options);

class PtyRun {
 public:
  // Starts the child at once. Throws std::runtime_error if it cannot be started (no pty, fork
  // failure, chdir/privilege drop/exec failure).
  explicit PtyRun(const RunOptions& options);
  // SIGKILLs (with its process group) and reaps a child still running.
  ~PtyRun();

  PtyRun(const PtyRun&) = delete;
  PtyRun& operator=(const PtyRun&) = delete;

  // Writes bytes to the terminal as keyboard input. Throws std::runtime_error if the terminal does
  // not take them within a few seconds. The terminal handles them after this returns: a signal
  // that a key raises (Ctrl-C, Ctrl-\) may reach the program later (IsSignalPending in
  // process.h tells when it has).
  void Type(std::string_view bytes);

  // Feeds output into the emulator until pred(*this) holds or timeout_ms has passed; returns
  // whether it held.
  bool WaitFor(const std::function<bool(const PtyRun&)>& pred, int timeout_ms = 5000);
  // Waits until the text appears on the screen (within a row, or across rows when it contains
  // '\n').
  bool WaitForText(std::string_view utf8, int timeout_ms = 5000);
  // True if the text is on the screen now.
  bool ScreenContains(std::string_view utf8) const;

  // Waits for the child to end, feeding output meanwhile and draining what is left afterwards.
  // Returns the exit status 0..255, 128+signal if a signal killed it, or -1 on timeout (the child
  // is then killed). Later calls return the same value.
  int WaitExit(int timeout_ms = 5000);
  // The wait status as waitpid(2) gave it once the child was reaped (for WIFSIGNALED and WTERMSIG,
  // which tell a death by a signal from an exit with 128 plus its number); -1 before, after a
  // timeout, or when it is unknown.
  int RawStatus() const { return raw_status_; }

  int Rows() const { return rows_; }
  int Cols() const { return cols_; }
  // 1-based; throws std::out_of_range outside the screen.
  Cell CellAt(int row, int col) const;
  // UTF-8 of the whole row, trailing blanks removed.
  std::string RowText(int row) const;
  // All rows joined by '\n'.
  std::string ScreenText() const;
  // 1-based.
  int CursorRow() const;
  int CursorCol() const;

  // Bytes typed that the program has not read from the terminal yet.
  int PendingInput() const;

  // Every byte the program wrote to the terminal so far.
  const std::string& Output() const { return output_; }
  // Everything read from the stdout pipe so far (stdout_to_pipe or no_terminal), after reading
  // what is available now; once the child has ended this is all of it.
  std::string Stdout();
  // The same for the stderr pipe (stderr_to_pipe).
  std::string Stderr();

  // The terminal's termios settings (iflag, oflag, cflag, lflag, c_cc) as a comparable string in
  // the manner of `stty -g`; empty after HangUp().
  std::string TerminalState() const;
  // TerminalState() as it was before the child started.
  const std::string& InitialTerminalState() const { return initial_state_; }

  // kill(child, sig) while the child is not yet reaped.
  void Signal(int sig);
  // Resizes the terminal as a terminal window does: the emulator's screen, then the terminal's
  // window size, which sends SIGWINCH to its foreground process group. What the program wrote
  // before is read first, at the old size.
  void Resize(int rows, int cols);
  // Closes the terminal's master side (and the harness's slave fd), so the terminal hangs up.
  void HangUp();
  // True while the child has not been reaped.
  bool Running();
  pid_t Pid() const { return pid_; }

 private:
  struct VTermDeleter {
    void operator()(VTerm* vt) const;
  };
  // What the child executes, and the descriptors that it takes over (pty_start.cpp).
  class ChildCommand;
  struct ChildEnds;

  // The start, in its order: the emulator, the terminal, the child's other descriptors, the child
  // itself, the wait until it has reached exec.
  void SetUpEmulator(const RunOptions& options);
  void OpenTerminal();
  void OpenChildEnds(const RunOptions& options, ChildEnds& ends);
  void StartChild(const RunOptions& options, const ChildCommand& command, ChildEnds& ends);
  void AwaitExec(ChildEnds& ends, const std::string& binary);

  // Reads what the master and the stdout pipe have, waiting up to wait_ms for something to arrive
  // (or, with wake_on_exit, for the child to end). Returns whether anything was read.
  bool Pump(int wait_ms, bool wake_on_exit = false);
  bool ReadMaster();
  bool ReadOutputPipes();
  // Reads what the pipe fd has into `into`; closes fd once every writer has closed it.
  static bool ReadPipe(int& fd, std::string& into);
  void FeedEmulator(const char* data, size_t len);
  void FlushReplies();
  // Reaps the child if it has ended (or waits for it when block is set).
  bool Reap(bool block);
  void KillGroup() const;
  // Kills and reaps a child still running.
  void EndChild();
  void CloseFds();
  // After the child has ended: read until nothing is left.
  void Drain();
  static void OnEmulatorOutput(const char* bytes, size_t len, void* user);

  int rows_;
  int cols_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = -1;      // value returned by WaitExit once the child is reaped
  int raw_status_ = -1;  // the wait status behind it
  int master_ = -1;
  int slave_ = -1;             // the harness's own, closed once the child has ended
  bool output_ended_ = false;  // the master reported that no slave is left open
  int stdout_read_ = -1;
  int stderr_read_ = -1;
  int pidfd_ = -1;  // becomes readable when the child ends; -1 if unsupported
  std::unique_ptr<VTerm, VTermDeleter> vt_;
  VTermScreen* screen_ = nullptr;
  VTermState* state_ = nullptr;
  std::string output_;
  std::string stdout_;
  std::string stderr_;
  std::string replies_;  // the emulator's answers to queries, not yet written
  std::string initial_state_;
};

}  // namespace qmtest

#endif  // QUILMARK_TESTS_HARNESS_PTY_RUN_H_
