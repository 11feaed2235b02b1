/*
 * Runs the program in a detached tmux session and watches it by starting one tmux client per
 * request. The constructor starts the server and the window, and Tmux() runs each client, collects
 * its output and turns a failure into an exception. Look() copies the rows, the cursor and the
 * exit status into fields; RowText, the cursor accessors and WaitExit answer from these, so they
 * show what the last look saw. AttributedRow and PendingInput ask afresh. The exit status travels
 * in the window's title.
 */
#include "tmux_run.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "pty_fds.h"

namespace qmtest {
namespace {

// The session on the run's server, and the buffer that a paste goes through.
constexpr char kSession[] = "run";
constexpr char kPasteBuffer[] = "qmtest-paste";
// The title that the window's shell sets once the program has ended, followed by its status: set
// through the terminal, it reaches tmux after everything that the program wrote before it ended.
constexpr char kStatusTitle[] = "qmtest-status ";
// How long a wait lets pass between two looks at the window: the pace of its polling.
constexpr int kLookPaceMs = 5;

// The shell command of the window, for sh -m -c: $0 is the program, the rest its arguments.
std::string WindowShellCommand() {
  // A program that exits with 3 gives the title "qmtest-status 3". The sleep then replaces the
  // shell, so the window and its last screen stay readable.
  return std::string(R"("$0" "$@"; printf '\033]2;)") + kStatusTitle +
         R"(%d\033\\' "$?"; exec sleep infinity)";
}

bool HasOnlyTheTakenOptions(const RunOptions& options) {
  const RunOptions defaults;
  return options.unprivileged == defaults.unprivileged &&
         options.stdout_to_pipe == defaults.stdout_to_pipe &&
         options.stderr_to_pipe == defaults.stderr_to_pipe &&
         options.no_terminal == defaults.no_terminal && options.alt_screen == defaults.alt_screen &&
         !options.default_fg && !options.default_bg && options.palette.empty() && !options.input;
}

std::string HexByte(unsigned char byte) {
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02x", byte);
  return digits;
}

}  // namespace

TmuxRun::TmuxRun(const RunOptions& options)
    : TerminalRun(options.rows, options.cols), server_("qmtest") {
  if (!HasOnlyTheTakenOptions(options)) {
    throw std::invalid_argument(
        "TmuxRun: only the binary, args, env, cwd, rows and cols are taken");
  }
  const std::string binary = ProgramPath(options);
  const std::string home =
      options.cwd.empty() ? std::filesystem::current_path().string() : options.cwd;
  // The server takes its environment from the first command, which starts it; the window gets it
  // with TERM, and the extras on top.
  tmux_env_ = {
      "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
      "HOME=" + home,
      "LANG=C.UTF-8",
      "TMUX_TMPDIR=" + files_.Path(),
  };
  // Each ";" argument separates two tmux commands, so a single client turns the status line off
  // before it creates the session.
  std::vector<std::string> args = {
      "start-server", ";",  "set-option",           "-g", "status",
      "off",          ";",  "new-session",          "-d", "-s",
      kSession,       "-x", std::to_string(Cols()), "-y", std::to_string(Rows()),
      "-c",           home};
  for (const std::string& extra : options.env) {
    args.insert(args.end(), {"-e", extra});
  }
  // The binary becomes $0 and the arguments "$@"; as separate words they need no quoting, even
  // with spaces in them.
  args.insert(args.end(), {"/bin/sh", "-m", "-c", WindowShellCommand(), binary});
  args.insert(args.end(), options.args.begin(), options.args.end());
  Tmux(args);
  // Blank rows let RowText answer for every row before the first look.
  rows_text_.assign(static_cast<std::size_t>(Rows()), "");
  std::istringstream pane(
      Tmux({"display-message", "-p", "-t", kSession, "#{pane_pid} #{pane_tty}"}));
  pane >> session_ >> terminal_;
}

TmuxRun::~TmuxRun() {
  // An exception that left a destructor would end the whole test process.
  try {
    Tmux({"kill-server"});
  } catch (const std::exception&) {
    // The server has ended already.
  }
}

std::string TmuxRun::Tmux(const std::vector<std::string>& args) const {
  std::vector<std::string> argv_strings = {"tmux", "-u", "-L", server_, "-f", "/dev/null"};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<std::string> env_strings = tmux_env_;
  std::vector<char*> argv = CStrings(argv_strings);
  std::vector<char*> envp = CStrings(env_strings);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  // With errors in a file there is only one pipe to drain, and O_TRUNC keeps just this command's
  // message.
  const std::string errors = files_.File("tmux-errors");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "tmux", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While this process held a write end, the read loop below would never see the end of the
  // output.
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    throw std::system_error(spawned, std::generic_category(), "TmuxRun: starting tmux");
  }
  // The output is drained before waitpid, since a client that filled the pipe would block and
  // never exit.
  std::string output;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(out[0], chunk, sizeof chunk);
    if (n > 0) {
      output.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("TmuxRun: tmux " + args.front() +
                             " failed: " + files_.Read("tmux-errors"));
  }
  return output;
}

void TmuxRun::Look() {
  // One client runs both commands; a window of 24 rows gives 25 lines, the last with the cursor
  // and the title.
  const std::string seen = Tmux({"capture-pane", "-p", "-N", "-t", kSession, ";", "display-message",
                                 "-p", "-t", kSession, "#{cursor_x} #{cursor_y} #{pane_title}"});
  std::istringstream lines(seen);
  std::vector<std::string> rows;
  std::string line;
  while (std::getline(lines, line)) rows.push_back(line);
  if (rows.size() != static_cast<std::size_t>(Rows()) + 1) {
    throw std::runtime_error("TmuxRun: the window shows " + std::to_string(rows.size() - 1) +
                             " rows, not " + std::to_string(Rows()));
  }
  std::istringstream state(rows.back());
  int x = 0;
  int y = 0;
  state >> x >> y;
  // tmux counts the cursor from 0, the interface from 1.
  cursor_col_ = x + 1;
  cursor_row_ = y + 1;
  std::string title;
  std::getline(state >> std::ws, title);
  if (title.rfind(kStatusTitle, 0) == 0) {
    // sizeof counts the closing NUL, so 14 characters are cut: "qmtest-status 139" leaves 139.
    // Nothing sets status_ back to -1.
    status_ = std::stoi(title.substr(sizeof kStatusTitle - 1));
  }
  rows.pop_back();
  rows_text_ = std::move(rows);
}

void TmuxRun::Type(std::string_view bytes) {
  if (bytes.empty()) return;
  std::vector<std::string> args = {"send-keys", "-t", kSession, "-H"};
  // Each byte is an argument of its own: ESC is sent as 1b, and the two bytes of é as c3 a9.
  for (char c : bytes) args.push_back(HexByte(static_cast<unsigned char>(c)));
  Tmux(args);
}

void TmuxRun::Paste(std::string_view text) {
  // The text goes through a file because an argument cannot hold a NUL and is limited in length.
  // The -d below deletes the buffer once pasted.
  files_.Write("paste", text);
  Tmux({"load-buffer", "-b", kPasteBuffer, files_.File("paste"), ";", "paste-buffer", "-p", "-d",
        "-b", kPasteBuffer, "-t", kSession});
}

bool TmuxRun::WaitFor(const std::function<bool(const TerminalRun&)>& pred, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // The look comes before the deadline check, so even a timeout of 0 gives pred one fresh
    // screen.
    Look();
    if (pred(*this)) return true;
    if (Clock::now() >= deadline) return false;
    poll(nullptr, 0, kLookPaceMs);
  }
}

int TmuxRun::WaitExit(int timeout_ms) {
  // A status already seen is returned without another look, so the stored screen stays as it was.
  if (status_ >= 0) return status_;
  WaitFor([this](const TerminalRun&) { return status_ >= 0; }, timeout_ms);
  return status_;
}

std::string TmuxRun::RowText(int row) const {
  // at() throws for a row outside 1..Rows(); row 0 wraps to a huge index.
  std::string text = rows_text_.at(static_cast<std::size_t>(row - 1));
  // In a row of blanks nothing is found, and npos + 1 wraps to 0, which erases it all.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

int TmuxRun::PendingInput() const {
  // O_NOCTTY keeps the test process from taking the window's terminal as its own controlling
  // terminal. A failed open or ioctl counts as 0 bytes.
  const int fd = open(terminal_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  int waiting = 0;
  if (fd >= 0 && ioctl(fd, FIONREAD, &waiting) != 0) waiting = 0;
  if (fd >= 0) close(fd);
  return waiting;
}

std::string TmuxRun::AttributedRow(int row) const {
  const std::string line = std::to_string(row - 1);
  std::string text = Tmux({"capture-pane", "-p", "-e", "-t", kSession, "-S", line, "-E", line});
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace qmtest
