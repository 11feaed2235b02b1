#pragma once

// Takes the printer setting, QUILMARK_PRINTER, and tells its kind: unset or empty for the system's
// spooler "|lp" when lp is found on the PATH, and the first parallel port /dev/lp0 otherwise; a
// path under /dev/ for a device, which is never created; "|command" for a command run by /bin/sh
// that takes the printout on its standard input; any other value for the path of a file, created
// when missing and appended to. Nothing is looked for or opened until the first printout line, so
// that no run waits for a printer or pays for one that it does not use. A character device gets
// the printout in code page 437, a file or a command in UTF-8.
void ChoosePrinter();
// Prints the pending message: a banner line and the three message lines. Returns only when the
// message file exists but is empty; otherwise ends the run.
void PrintMessage();
// Sends SIGTERM to every process of a printer command that is still running (its process group,
// which the command's shell leads), and does not wait for them: for the exit sequence, when the
// run ends before the command has.
void TerminatePrinterCommand();
