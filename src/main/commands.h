#pragma once

// Walks the command-line parameters and runs the command that the upper-cased first character of
// each one names; returns when the walk is done, unless a command has ended the run.
void DispatchCommands(int argc, char** argv);
