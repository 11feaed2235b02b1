#pragma once

// How a run ends, for every part of the program: the exit statuses, the end of the run with one
// (EndRun), the fatal report of a pending failure (CheckIo, RunTimeError), the usage errors, and
// the answers written on standard output. Each way out runs the exit sequence that the program's
// entry handed over at start (HandOverExitSequence), which gives back what the run holds (the
// terminal, a printer command still running) before the process ends.

#include <csignal>
#include <initializer_list>
#include <string_view>

#include "base/failure.h"
#include "base/sites.h"

// The exit status of a run ended by the break key or a break signal of the system.
inline constexpr int kBreakStatus = 255;
// The exit status of a command line or a command that the program refuses (EX_USAGE of
// sysexits.h: 2 would read as the failure code "file not found"): an unknown option, a message
// that --add refuses, a screen that the terminal cannot show.
inline constexpr int kRefusedStatus = 64;
// The exit status of a command that SIGPIPE ended, as the shell gives it: 128 and the signal.
inline constexpr int kBrokenPipeStatus = 128 + SIGPIPE;

// Hands the run's end the exit sequence: what every way out runs before the process ends, once,
// which returns true when it acted on a break (the status is then 255). Nothing that it calls may
// end the run: a failure during it is passed over, so that the way out that entered it ends the
// run with its own status and output. Without one, the process ends at once.
void HandOverExitSequence(bool (*exit_sequence)());

// Opens /dev/null on each of the standard descriptors 0, 1 and 2 that is closed, so that no file
// the run opens takes its place and receives the report line or the plain-words line. Once a run:
// it makes no call when it has guarded them before, or when OpenAboveStandardStreams found them
// open.
void GuardStandardStreams();
// Opens path with flags as SysOpen does, at a descriptor above the standard streams, and guards
// them on the way: an open takes the lowest free descriptor, so that one above 2 finds 0, 1 and 2
// open without a call of its own; one that takes a closed stream's place is moved above them, and
// they are guarded. -1 with errno set when it fails.
int OpenAboveStandardStreams(const char* path, int flags);
// Runs the exit sequence and ends the process with status (0 to 255), or 255 when the sequence
// acted on a break or a break signal of the system has arrived.
[[noreturn]] void EndRun(int status);
// Ends the run through RunTimeError when a failure is pending.
void CheckIo(Site site);
// Runs the exit sequence, writes the report line on standard output (unless LeaveReportLineOut)
// and the pending failure's plain-words line on standard error, and ends the process with status
// code mod 256.
[[noreturn]] void RunTimeError(int code, Site site);
// Leaves the report line out of RunTimeError, for a run whose standard output belongs to its
// caller (--add, --list, --count): a failure then writes only its plain-words line, on standard
// error, and ends with its code.
void LeaveReportLineOut();

// Ends the run for a command line that the program does not take: the exit sequence gives the
// terminal back, then "quilmark: ", the pieces (shown as AppendShownText shows them, so that no
// control code of an argument reaches the terminal) and a line end on standard error, and status
// kRefusedStatus (255, and no line, when it acted on a break).
[[noreturn]] void EndWithUsageError(std::initializer_list<std::string_view> pieces);
// EndWithUsageError with the one piece reason: for a screen that this terminal cannot show.
[[noreturn]] void RefuseRun(std::string_view reason);

// Writes text on standard output, which belongs to the caller (--help, --version, --list,
// --count). A failed write ends the run: silently with kBrokenPipeStatus when its reader has gone
// (EPIPE), as a command that SIGPIPE ends; otherwise with the line "quilmark: write error: REASON"
// on standard error and the write's failure code.
void PutOnStandardOutput(std::string_view text);
