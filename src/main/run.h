#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "base/sites.h"
#include "base/text.h"
#include "base/widths.h"

// The failure codes of the fatal report: the system's errors in DOS numbering, the run-time
// library's own codes, and 150 plus the critical-error number of a device or disk failure.
enum FailureCode : int {
  kNoFailure = 0,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kDiskWriteError = 101,
  kFileNotOpen = 103,
  kWriteProtected = 150,
  kUnknownUnit = 151,
  kDriveNotReady = 152,
  kUnknownCommand = 153,
  kDataError = 154,
  kBadRequestLength = 155,
  kSeekError = 156,
  kUnknownMedia = 157,
  kSectorNotFound = 158,
  kOutOfPaper = 159,
  kWriteFault = 160,
  kReadFault = 161,
  kGeneralFailure = 162,
};

// The exit status of a run ended by the break key or a break signal of the system.
inline constexpr int kBreakStatus = 255;
// The exit status of a command line or a command that the program refuses (EX_USAGE of
// sysexits.h: 2 would read as the failure code "file not found"): an unknown option, a message
// that --add refuses, a screen that the terminal cannot show.
inline constexpr int kRefusedStatus = 64;

// The environment the run was started with, as main is given it.
extern char** ProgramEnvironment;
// The value of the environment variable name, or nullptr when it is not set.
const char* FindEnvironmentValue(std::string_view name);

// The program's version and its release date, as the screens show them.
inline constexpr std::string_view VersionText = "1.0";
inline constexpr std::string_view ReleaseDate = "January 1992";
static_assert(VersionText.size() <= kTextCapacity && ReleaseDate.size() <= kTextCapacity);

// Whether a break signal of the system (SIGINT, SIGTERM, SIGHUP) has arrived: the run's handlers
// (main/signals.h) note it, and the console acts on it as on the break key.
bool IsStopRequested();
// Ends the run with status 255 when a break signal of the system has arrived.
void ActOnStopRequest();
// The commit of a change to the message file. At the change's last clean point, just before its
// commit (the new file's link and rename, the cut, the append's write, the move in place), the
// store holds the break signals back (HoldBreakSignals) and looks for the break once more: a break
// that has arrived is acted on there, with nothing changed (255). One that arrives later is held,
// never acted on, to the end of the run: the run's status is then the change's own (0 once it has
// committed, or the failure code of a commit that fails), no "^C" is shown and the keys typed ahead
// stay for the shell, so that a caller that retries neither deletes the next message nor stores
// the same one twice. A change that does not commit and goes on another way (its new file cannot
// be named, and it is made in place) lets them in again (ReleaseBreakSignals): a break held
// meanwhile is noted then, and acted on at the next look.
void HoldBreakSignals();
void ReleaseBreakSignals();

// Opens /dev/null on each of the standard descriptors 0, 1 and 2 that is closed, so that no file
// the run opens takes its place and receives the report line or the plain-words line.
void GuardStandardStreams();
// Runs the exit sequence and ends the process with status (0 to 255).
[[noreturn]] void EndRun(int status);

// Ends the run for a command line that the program does not take: the exit sequence gives the
// terminal back, then "quilmark: ", the pieces and a line end on standard error, and status
// kRefusedStatus (255, and no line, when it acted on a break).
[[noreturn]] void EndWithUsageError(std::initializer_list<std::string_view> pieces);
// The exit status of a command that SIGPIPE ended, as the shell gives it: 128 and the signal.
inline constexpr int kBrokenPipeStatus = 128 + SIGPIPE;
// Writes text on standard output, which belongs to the caller (--help, --version, --list,
// --count). A failed write ends the run: silently with kBrokenPipeStatus when its reader has gone
// (EPIPE), as a command that SIGPIPE ends; otherwise with the line "quilmark: write error: REASON"
// on standard error and the write's failure code.
void PutOnStandardOutput(std::string_view text);
// Leaves the report line out of RunTimeError, for a run whose standard output belongs to its
// caller (--add, --list, --count): a failure then writes only its plain-words line, on standard
// error, and ends with its code.
void LeaveReportLineOut();
// Runs the exit sequence, writes the report line and ends the process with status code mod 256.
[[noreturn]] void RunTimeError(int code, Site site);
// EndWithUsageError with the one piece reason: for a screen that this terminal cannot show.
[[noreturn]] void RefuseRun(std::string_view reason);
// Ends the run through RunTimeError when a failure is pending.
void CheckIo(Site site);
// Clears the pending failure, with its subject, reason and detail: for a failure that the caller
// handles as an expected case.
void ClearIoError();
// Records a failed file or device operation: the code replaces any code already pending, and the
// plain-words line that follows the report names the subject (a file, "printer /dev/lp0") and the
// system's reason for err (none when err is 0), then the hint in brackets when there is one.
void SetIoError(int code, std::string_view subject, int err, std::string_view hint = {});
// SetIoError for a failure that no system error describes: the plain-words line gives reason.
void SetIoErrorReason(int code, std::string_view subject, std::string_view reason,
                      std::string_view hint = {});
// Adds to the pending failure the text that follows its plain-words line on standard error (what
// the printer command said). The text must stay in place to the end of the run.
void SetIoErrorDetail(std::string_view text);
// Whether a failure is pending: reads and writes on every stream then do nothing.
bool IsIoErrorPending();

enum class IoDirection { kOpen, kRead, kWrite };
// The failure code for a failed system call's errno, in DOS numbering.
int FailureCodeFor(int err, IoDirection direction);
// The longest report line, with its line end.
inline constexpr std::size_t kReportLineCapacity = 40;
// Formats the fatal report line "Runtime error NNN at 0000:SSSS." with CR LF into out (at least
// kReportLineCapacity bytes) and returns its length.
std::size_t FormatRunTimeReport(char* out, int code, std::uint16_t site);
// The longest plain-words line that follows the report, with its line end.
inline constexpr std::size_t kReasonLineCapacity = sizeof "quilmark: " - 1 + sizeof ": " - 1 +
                                                   sizeof " ()" - 1 + sizeof "\n" - 1 +
                                                   3 * kTextCapacity;
// Formats the plain-words line "quilmark: SUBJECT: REASON (HINT)" with LF into out (at least
// kReasonLineCapacity bytes) and returns its length; reason may be empty, and so may hint.
std::size_t FormatFailureReason(char* out, std::string_view subject, std::string_view reason,
                                std::string_view hint);
