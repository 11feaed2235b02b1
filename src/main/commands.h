#pragma once

// Walks the command-line parameters and runs the command that the upper-cased first character of
// each one names; returns when the walk is done, unless a command has ended the run.
void DispatchCommands(int argc, char** argv);
// Whether any parameter names a command: the run then needs the terminal, and waits in the
// background until the shell brings it to the foreground.
bool NamesACommand(int argc, char** argv);
