#pragma once

// Takes the printer setting, QUILMARK_PRINTER, and tells its kind: unset or empty for the first
// parallel port /dev/lp0; a path under /dev/ for a device, which is never created; "|command" for
// a command run by /bin/sh that takes the printout on its standard input; any other value for the
// path of a file, created when missing and appended to. Nothing is opened until the first
// printout line, so that no run waits for a printer.
void ChoosePrinter();
// Prints the pending message: a banner line and the three message lines. Returns only when the
// message file exists but is empty; otherwise ends the run.
void PrintMessage();
// Sends SIGTERM to a printer command that is still running, and does not wait for it: for the
// exit sequence, when the run ends before the command has.
void StopPrinterCommand();
