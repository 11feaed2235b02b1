// Fuzzes what a message file puts on the screen: any bytes become quilmark.nte, which the boot
// display shows as it does at every login, on a pseudo-terminal that is the fuzzer's controlling
// terminal. What the terminal receives must hold no escape sequence and no control code but the
// program's own: the attribute (ESC [ 0 ; ... m, and ESC [ 4 9 m before a line end), the wrap
// switch (ESC [ ? 7 l) and the line ends; the rest is valid UTF-8 with no C1 control and nothing
// that the screen shows as U+FFFD (the bidirectional controls among them), and no message line
// wider than 74 columns.
//
// A key waits on the terminal from the start, so that the prompt, which leaves keys typed before it
// to the shell, returns at once: the message is shown and kept, never deleted.

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#if __has_include(<pty.h>)
#include <pty.h>
#else
#include <util.h>
#endif

#include "base/unicode.h"
#include "console/console.h"
#include "screens/boot.h"
#include "store/store.h"

namespace {

constexpr std::size_t kLineLimit = 74;
constexpr unsigned short kScreenColumns = 80;
constexpr unsigned short kScreenRows = 25;

std::string temp_dir;
int start_dir = -1;
int master = -1;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "screen_fuzz: %s\n", what);
    __builtin_trap();
  }
}

void Fail(const char* what) {
  std::perror(what);
  std::exit(1);
}

void RemoveTempDir() {
  unlink((temp_dir + "/" + kDefaultMessageFileName).c_str());
  rmdir(temp_dir.c_str());
}

// Makes the process the leader of a session of its own, as a terminal's first process is. A
// process group leader cannot be one (the fuzzer run from an interactive shell is): it forks, the
// child goes on as the fuzzer, and the parent ends as the child ends.
void LeadASession() {
  if (setsid() >= 0) return;
  const pid_t child = fork();
  if (child < 0) Fail("screen_fuzz: fork");
  if (child > 0) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    if (WIFSIGNALED(status)) {
      std::signal(WTERMSIG(status), SIG_DFL);
      raise(WTERMSIG(status));
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
  }
  if (setsid() < 0) Fail("screen_fuzz: setsid");
}

// A new pseudo-terminal as the controlling terminal, opened as the console, with a key waiting.
void OpenTerminal() {
  LeadASession();
  int slave = -1;
  winsize size = {};
  size.ws_col = kScreenColumns;
  size.ws_row = kScreenRows;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) Fail("screen_fuzz: openpty");
  if (ioctl(slave, TIOCSCTTY, 0) != 0) Fail("screen_fuzz: TIOCSCTTY");
  if (fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK) != 0) Fail("screen_fuzz: fcntl");
  // The console takes the signals that end a program, to give the terminal back first; the
  // sanitizers' and libFuzzer's own handlers must stay, so that a fault is reported with its input.
  struct sigaction found[NSIG];
  for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, nullptr, &found[signal]);
  if (!OpenConsole(true, false)) Fail("screen_fuzz: the console does not open on the terminal");
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) sigaction(signal, &found[signal], nullptr);
  }
  if (write(master, "x", 1) != 1) Fail("screen_fuzz: typing the key");
  close(slave);
}

void WriteFile(std::string_view bytes) {
  std::FILE* file = std::fopen(kDefaultMessageFileName, "wb");
  Check(file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size(),
        "cannot write the message file");
  Check(std::fclose(file) == 0, "cannot close the message file");
}

// Everything the terminal has received since the last call.
std::string ReadScreenBytes() {
  std::string bytes;
  char buffer[4096];
  ssize_t n;
  while ((n = read(master, buffer, sizeof buffer)) > 0) {
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

// The length of the program's own sequence at the start of bytes, which begin with ESC: the wrap
// switch, the terminal's own background before a line end, or an attribute of parameters 0..99; 0
// when it is none of them.
std::size_t OwnSequenceLength(std::string_view bytes) {
  for (std::string_view own : {"\x1b[?7l", "\x1b[49m"}) {
    if (bytes.starts_with(own)) return own.size();
  }
  if (!bytes.starts_with("\x1b[0")) return 0;
  std::size_t at = 3;
  while (at < bytes.size() && bytes[at] == ';') {
    std::size_t digits = 0;
    while (at + 1 + digits < bytes.size() && bytes[at + 1 + digits] >= '0' &&
           bytes[at + 1 + digits] <= '9') {
      ++digits;
    }
    if (digits == 0 || digits > 2) return 0;
    at += 1 + digits;
  }
  return at < bytes.size() && bytes[at] == 'm' ? at + 1 : 0;
}

// Checks what the terminal received for one display: the heading's row, the three message lines,
// the prompt.
void CheckScreenBytes(std::string_view bytes) {
  std::string row;
  int rows_ended = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    const auto first = static_cast<unsigned char>(bytes[at]);
    if (first == '\x1b') {
      const std::size_t length = OwnSequenceLength(bytes.substr(at));
      Check(length > 0, "an escape sequence that the program does not send");
      at += length;
      continue;
    }
    if (first == '\r') {
      Check(bytes.substr(at, 2) == "\r\n", "a CR without its LF");
      // The row of the last prompt ends after the heading; then come the message lines.
      if (rows_ended > 0) {
        Check(TextColumns(row) <= kLineLimit, "a message line is wider than 74 columns");
      }
      ++rows_ended;
      row.clear();
      at += 2;
      continue;
    }
    Check(first >= 0x20 && first != 0x7F, "a control code that the program did not write");
    const Utf8Character c = DecodeUtf8Character(bytes.substr(at));
    Check(c.length > 0, "bytes that are not UTF-8");
    Check(c.code_point < kFirstC1Control || c.code_point > kLastC1Control, "a C1 control");
    Check(!IsShownAsReplacement(c.code_point), "a character that the screen shows as U+FFFD");
    row.append(bytes.substr(at, c.length));
    at += c.length;
  }
  Check(rows_ended == 1 + kMessageLineCount, "not the heading and three message lines");
}

}  // namespace

// Each input runs in a private temporary directory, as the store works on quilmark.nte in the
// current one; libFuzzer stays in the directory it was started in. Crash inputs are written while
// the temporary directory is current, so their path is made absolute unless -artifact_prefix says
// otherwise.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::string artifact_prefix;
  static char** arguments = nullptr;
  char start[4096];
  if (getcwd(start, sizeof start) == nullptr)
    Fail("screen_fuzz: cannot find the current directory");
  bool has_artifact_path = false;
  for (int i = 0; i < *argc; ++i) {
    const std::string_view arg = (*argv)[i];
    has_artifact_path = has_artifact_path || arg.starts_with("-artifact_prefix=") ||
                        arg.starts_with("-exact_artifact_path=");
  }
  if (!has_artifact_path) {
    artifact_prefix = std::string("-artifact_prefix=") + start + "/";
    arguments = new char*[static_cast<std::size_t>(*argc) + 2];
    for (int i = 0; i < *argc; ++i) arguments[i] = (*argv)[i];
    arguments[*argc] = artifact_prefix.data();
    arguments[*argc + 1] = nullptr;
    ++*argc;
    *argv = arguments;
  }

  const char* tmp = std::getenv("TMPDIR");
  temp_dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quilmark-screen-XXXXXX";
  start_dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (start_dir < 0 || mkdtemp(temp_dir.data()) == nullptr) {
    Fail("screen_fuzz: cannot make a temporary directory");
  }
  std::atexit(RemoveTempDir);
  OpenTerminal();
  ReadScreenBytes();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Check(chdir(temp_dir.c_str()) == 0, "cannot enter the temporary directory");
  // Never an empty file, which shows no message.
  std::string bytes(reinterpret_cast<const char*>(data), size);
  bytes.push_back('\n');
  WriteFile(bytes);
  ShowPendingMessage();
  CheckScreenBytes(ReadScreenBytes());
  Check(fchdir(start_dir) == 0, "cannot go back to the starting directory");
  return 0;
}
