#include "main/usage.h"

#include <unistd.h>

#include <string_view>

#include "base/system.h"
#include "base/write_whole.h"
#include "main/run.h"
#include "main/version.h"

namespace {

constexpr std::string_view kUsageText =
    "Usage: quilmark [COMMAND]...\n"
    "       quilmark --help | --version\n"
    "\n"
    "Without a command, shows the pending three-line message from quilmark.nte in\n"
    "the current directory and waits for one key: D deletes the message, any other\n"
    "key keeps it for the next run. Ctrl-C or Ctrl-\\ breaks off (status 255).\n"
    "\n"
    "The first character of each parameter, in either case, names a command:\n"
    "  N  type a new message on the entry form and add it to quilmark.nte\n"
    "  S  setup menu; its answer N opens the entry form\n"
    "  P  print the pending message\n"
    "  ?  help screen\n"
    "  V  version screen\n"
    "\n"
    "The form and the menu use the terminal's alternate screen: the shell's screen\n"
    "comes back when they end. Started in the background, a command waits until\n"
    "the shell brings it to the foreground (fg).\n"
    "\n"
    "  -h, --help     show this text\n"
    "  -V, --version  show the version\n"
    "\n"
    "The entry form needs a terminal of 80x16 or more, the setup menu 80x6. A line\n"
    "of the form holds up to 79 columns: Backspace or Left erases a character, Esc\n"
    "or Ctrl-U the line, Ctrl-W a word; Ctrl-D or Right copies a character of the\n"
    "line before, Ctrl-F or End the rest of it.\n"
    "\n"
    "New lines are written to quilmark.nte in UTF-8; a line is read as UTF-8 when\n"
    "it is valid UTF-8, otherwise as code page 437 (DOS). QUILMARK_ENCODING=cp437\n"
    "reads and writes code page 437 only.\n"
    "\n"
    "The text is drawn on black, readable on light and dark terminals. NO_COLOR\n"
    "turns colour off; with TERM=dumb no escape sequence is sent, and N and S\n"
    "refuse to run.\n"
    "\n"
    "QUILMARK_PRINTER names the printer for P: a device or file, or |command for\n"
    "a command that takes the printout on its standard input; unset, /dev/lp0.\n"
    "\n"
    "The manual page, man quilmark, describes every command, key and exit status.\n";

constexpr std::string_view kVersionText = "quilmark " QUILMARK_RELEASE "\n";

// Whether the C string arg is exactly word.
bool IsArgument(const char* arg, std::string_view word) {
  for (char c : word) {
    if (*arg != c) return false;
    ++arg;
  }
  return *arg == '\0';
}

// Writes text to standard output and ends the process: with 0, or with the failure code of a
// write that failed.
[[noreturn]] void AnswerWith(std::string_view text) {
  const int err = WriteWhole(STDOUT_FILENO, text);
  SysExit(err != 0 ? FailureCodeFor(err, IoDirection::kWrite) & 0xFF : 0);
}

}  // namespace

void AnswerInfoOption(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (IsArgument(argv[i], "--help") || IsArgument(argv[i], "-h")) AnswerWith(kUsageText);
    if (IsArgument(argv[i], "--version") || IsArgument(argv[i], "-V")) AnswerWith(kVersionText);
  }
}
