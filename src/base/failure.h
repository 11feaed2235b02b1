#pragma once

// The run's one pending failure: the code that a failed file or device operation leaves, with what
// the plain-words line after the fatal report says of it, and the two lines' formats. While a
// failure is pending, reads and writes on every stream do nothing; a check ends the run with it
// (base/run.h).

#include <cstddef>
#include <cstdint>
#include <string_view>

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
// The pending failure's code (kNoFailure when none).
int PendingFailureCode();
// Writes the plain-words line of the pending failure on standard error, and the detail after it;
// nothing when the failure has no subject. A failed write is passed over.
void WritePendingFailureReason();

enum class IoDirection { kOpen, kRead, kWrite };
// The failure code for a failed system call's errno, in DOS numbering.
int FailureCodeFor(int err, IoDirection direction);
// The system's description of err, in plain words, untranslated.
std::string_view DescribeError(int err);

// The longest report line, with its line end.
inline constexpr std::size_t kReportLineCapacity = 40;
// Formats the fatal report line "Runtime error NNN at 0000:SSSS." with CR LF into out (at least
// kReportLineCapacity bytes) and returns its length.
std::size_t FormatRunTimeReport(char* out, int code, std::uint16_t site);
// The most bytes that one byte of a text becomes in the lines on standard error
// (AppendShownText): a glyph of code page 437 and U+FFFD take three.
inline constexpr std::size_t kShownBytesPerByte = 3;
// Writes at out the longest start of text, at most limit bytes and ending between two characters,
// as the lines on standard error show what they name (a file, a folder, a printer setting, an
// argument), so that nothing of it acts on the terminal: a control code 0..31 or DEL as its code
// page 437 glyph, as a message line shows it; as U+FFFD each byte that starts no well-formed UTF-8
// character, and every character that the screen shows so (the C1 controls among them); every
// other character as it is. out has room for kShownBytesPerByte * limit bytes; returns how many
// were written.
std::size_t AppendShownText(std::string_view text, std::size_t limit, char* out);

// The longest plain-words line that follows the report, with its line end.
inline constexpr std::size_t kReasonLineCapacity = sizeof "quilmark: " - 1 + sizeof ": " - 1 +
                                                   sizeof " ()" - 1 + sizeof "\n" - 1 +
                                                   3 * kTextCapacity * kShownBytesPerByte;
// Formats the plain-words line "quilmark: SUBJECT: REASON (HINT)" with LF into out (at least
// kReasonLineCapacity bytes) and returns its length; reason may be empty, and so may hint. Each
// part is at most kTextCapacity bytes of its text, shown as AppendShownText shows it.
std::size_t FormatFailureReason(char* out, std::string_view subject, std::string_view reason,
                                std::string_view hint);
