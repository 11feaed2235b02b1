#include "main/usage.h"

#include <unistd.h>

#include <string_view>

#include "base/write_whole.h"
#include "main/run.h"
#include "main/version.h"

namespace {

constexpr std::string_view kUsageText =
    "Usage: quilmark [-q] [COMMAND]...\n"
    "       quilmark --add [LINE]...\n"
    "       quilmark --list | --count | --help | --version\n"
    "\n"
    "Without a command, shows the oldest pending three-line message of the message\n"
    "file and waits for one key: D deletes the message, any other key keeps it for\n"
    "the next run. Ctrl-C or Ctrl-\\ breaks off (status 255).\n"
    "\n"
    "The first character of each parameter, in either case, names a command:\n"
    "  N  type a new message on the entry form and add it to the message file\n"
    "  S  setup menu; its answer N opens the entry form\n"
    "  P  print the pending message\n"
    "  ?  help screen\n"
    "  V  version screen\n"
    "\n"
    "The form and the menu use the terminal's alternate screen: the shell's screen\n"
    "comes back when they end. Started in the background, a command waits until\n"
    "the shell brings it to the foreground (fg).\n"
    "\n"
    "Options:\n"
    "  -q, --quiet       without a command: nothing at all when no message is\n"
    "                    pending, for a login profile\n"
    "  --add [LINE]...   add a message of one to three lines without the form: the\n"
    "                    arguments after --add, or the lines of standard input\n"
    "  --list            write every pending message, an empty line between two\n"
    "  --count           write the number of pending messages\n"
    "  -h, --help        show this text\n"
    "  -V, --version     show the version\n"
    "--add, --list and --count need no terminal and write no report line.\n"
    "\n"
    "The entry form needs a terminal of 80x16 or more, the setup menu 80x6. A line\n"
    "of the form holds up to 79 columns: Backspace or Left erases a character, Esc\n"
    "or Ctrl-U the line, Ctrl-W a word; Ctrl-D or Right copies a character of the\n"
    "line before, Ctrl-F or End the rest of it.\n"
    "\n"
    "New messages are written in UTF-8; a line of the message file is read as\n"
    "UTF-8 when it is valid UTF-8, otherwise as code page 437 (DOS).\n"
    "\n"
    "The text is drawn on black, readable on light and dark terminals. NO_COLOR\n"
    "turns colour off; with TERM=dumb no escape sequence is sent, and N and S\n"
    "refuse to run.\n"
    "\n"
    "Environment:\n"
    "  QUILMARK_FILE      the message file; unset or empty, quilmark.nte in the\n"
    "                     current directory\n"
    "  QUILMARK_ENCODING  cp437: the message file is read and written in code page\n"
    "                     437 only\n"
    "  QUILMARK_PRINTER   the printer for P: a device or file, or |command for a\n"
    "                     command that takes the printout on its standard input;\n"
    "                     unset, the spooler |lp when lp is on the PATH, else\n"
    "                     /dev/lp0\n"
    "\n"
    "The manual page, man quilmark, describes every command, key and exit status.\n";

constexpr std::string_view kVersionText = "quilmark " QUILMARK_RELEASE "\n";

// Writes text to standard output and ends the run.
[[noreturn]] void AnswerWith(std::string_view text) {
  const int err = WriteWhole(STDOUT_FILENO, text);
  if (err != 0) EndWithWriteError(err);
  EndRun(0);
}

}  // namespace

void AnswerHelp() {
  AnswerWith(kUsageText);
}

void AnswerVersion() {
  AnswerWith(kVersionText);
}
