/*
 * Answers the two requests that need nothing but fixed text, the usage text and the release line.
 * Both texts are constants built at compile time, and each public function hands one of them to
 * AnswerWith, which writes it and then ends the run. Control never comes back to the caller, so
 * whatever must happen before the run ends has to be done before either call.
 */
#include "main/usage.h"

#include <string_view>

#include "base/run.h"
#include "main/version.h"

namespace {

constexpr std::string_view kUsageText =
    "Usage: quilmark [-q] [COMMAND]...\n"
    "       quilmark --add [LINE]...\n"
    "       quilmark --list | --count | --help | --version\n"
    "\n"
    "Without a command, quilmark shows the oldest pending three-line message of the\n"
    "message file and waits for one key: D deletes it, any other key keeps it.\n"
    "\n"
    "Commands, named by the first character of a parameter, in either case:\n"
    "  N  type a new message on the entry form and add it to the message file\n"
    "  S  setup menu; its answer N opens the entry form\n"
    "  P  print the pending message\n"
    "  ?  help screen (quoted for the shell: quilmark '?')\n"
    "  V  version screen\n"
    "\n"
    "Options:\n"
    "  -q, --quiet      without a command: write nothing when no message is pending\n"
    "  --add [LINE]...  add a message of one to three lines without the form: the\n"
    "                   arguments after --add, or the lines of standard input\n"
    "  --list           write every pending message, an empty line between two\n"
    "  --count          write the number of pending messages\n"
    "  -h, --help       show this text\n"
    "  -V, --version    show the version\n"
    "--add, --list, --count, --help and --version need no terminal.\n"
    "\n"
    "Keys:\n"
    "  Ctrl-C, Ctrl-\\   break off, wherever quilmark waits (status 255)\n"
    "On the entry form, whose lines hold up to 79 columns:\n"
    "  Backspace, Left  erase the last character\n"
    "  Esc, Ctrl-U      erase the line\n"
    "  Ctrl-W           erase the word before the cursor\n"
    "  Ctrl-D, Right    copy the next character of the erased text or line above\n"
    "  Ctrl-F, End      copy the rest of it\n"
    "A paste fills the lines, a line end moving on to the next line; what it holds\n"
    "past the third line, and a paste into an answer, is dropped with a bell.\n"
    "The entry form needs a terminal of 80x16 or more, the setup menu 80x6.\n"
    "\n"
    "Environment:\n"
    "  QUILMARK_FILE      the message file; unset or empty, quilmark.nte in the\n"
    "                     current directory\n"
    "  QUILMARK_ENCODING  cp437: the message file is read and written in code page\n"
    "                     437 only; otherwise new lines are written in UTF-8, and\n"
    "                     a line that is not UTF-8 is read as code page 437\n"
    "  QUILMARK_PRINTER   the printer for P: a device, a file, or |command; unset,\n"
    "                     |lp when lp is on the PATH, else /dev/lp0\n"
    "  NO_COLOR           set and not empty: no colour\n"
    "  TERM               dumb: no escape sequence at all, and N and S refuse\n"
    "\n"
    "Exit status: 0 when done; 64 for a usage error or a terminal that cannot show\n"
    "the form or the menu; 141 when standard output's reader has gone; 255 after a\n"
    "break; otherwise the code of a failed file or device operation.\n"
    "\n"
    "The manual page, man quilmark, describes every command, key and exit status.\n";

// QUILMARK_RELEASE must expand to a string literal, since it is joined to its neighbours at
// compile time: "1.0" would give "quilmark 1.0" and a line end.
constexpr std::string_view kVersionText = "quilmark " QUILMARK_RELEASE "\n";

// Writes text to standard output and ends the run.
[[noreturn]] void AnswerWith(std::string_view text) {
  // Comes first because EndRun does not return; status 0 is reached only when this call does.
  PutOnStandardOutput(text);
  // Returning from a [[noreturn]] function is undefined behaviour, so this call has to stay last.
  EndRun(0);
}

}  // namespace

void AnswerHelp() {
  AnswerWith(kUsageText);
}

void AnswerVersion() {
  AnswerWith(kVersionText);
}
