#pragma once

#include <cstddef>
#include <cstdint>

#include "main/sites.h"
#include "main/text.h"

// Program-wide texts, fixed at start-up.
extern Text VersionText;
extern Text ReleaseDate;

// Runs the exit sequence and ends the process with status (0 to 255).
[[noreturn]] void EndRun(int status);
// Runs the exit sequence, writes the report line and ends the process with status code mod 256.
[[noreturn]] void RunTimeError(int code, Site site);
// Ends the run through RunTimeError when a failure is pending.
void CheckIo(Site site);
// Returns the pending failure code (0 when none) and clears it.
int TakeIoError();
// Records a failed file or device operation; the code replaces any code already pending.
void SetIoError(int code);
// Whether a failure is pending: reads and writes on every stream then do nothing.
bool IsIoErrorPending();

enum class IoDirection { kOpen, kRead, kWrite };
// The failure code for a failed system call's errno, in DOS numbering.
int FailureCodeFor(int err, IoDirection direction);
// Formats the fatal report line "Runtime error NNN at 0000:SSSS." with CR LF into out (at least
// 40 bytes) and returns its length.
std::size_t FormatRunTimeReport(char* out, int code, std::uint16_t site);
