#pragma once

// Walks the command-line parameters and runs the command that the upper-cased first character of
// each one names; returns when the walk is done, unless a command has ended the run.
void DispatchCommands(int argc, char** argv);
// Whether a parameter's first character names a command of the table.
bool NamesCommand(int argc, char** argv);
