#pragma once

// The program's options, taken before anything else is opened: an argument that begins with '-'
// and a letter, or with two '-', is an option. The known ones:
//   --add [LINE]...  stores a message without the form (main/add.h); it stands first, and every
//                    argument after it is a line of the message
//   --list           writes every pending message to standard output
//   --count          writes the number of pending messages
//   --quiet, -q      the run at login writes nothing when no message is pending
//   --help, -h       the usage text
//   --version, -V    the release line
// Every other argument is a parameter of the command walk.

// Takes the options: refuses an unknown one, or --add anywhere but first, with a usage error
// (status 64) before any other is looked at; answers the first of --help, --version, --list and
// --count, or --add, and ends the run. Returns whether --quiet was given.
bool TakeOptions(int argc, char** argv);
