#pragma once

// Takes the printer setting, QUILMARK_PRINTER: unset or empty for the first parallel port
// /dev/lp0; "|command" for a command run by /bin/sh that takes the printout on its standard
// input; any other value for the path of a device or a file. Nothing is opened until the first
// printout line, so that no run waits for a printer.
void OpenPrinter();
// Prints the pending message: a banner line and the three message lines. Returns only when the
// message file exists but is empty; otherwise ends the run.
void PrintMessage();
