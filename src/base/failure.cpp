/*
 * Keeps one failure record in variables shared by the whole file: a code and the parts of the line
 * that explains it. SetIoError replaces the entire record and SetIoErrorReason builds on it, so a
 * detail must be added after either call or it is lost. WritePendingFailureReason turns the record
 * into text through FormatFailureReason, which passes each part through AppendShownText. The
 * formatters write no terminating NUL, so callers must use the returned length.
 */
#include "base/failure.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/decimal.h"
#include "base/text.h"
#include "base/unicode.h"
#include "base/write_whole.h"

namespace {

int pending_failure = kNoFailure;

// What the plain-words line after the report says about the pending failure.
Text failure_subject;
int failure_errno = 0;
Text failure_reason;
Text failure_hint;
std::string_view failure_detail;

}  // namespace

void ClearIoError() {
  pending_failure = kNoFailure;
  failure_subject.length = 0;
  failure_reason.length = 0;
  failure_hint.length = 0;
  failure_detail = {};
  failure_errno = 0;
}

void SetIoError(int code, std::string_view subject, int err, std::string_view hint) {
  pending_failure = code;
  AssignText(failure_subject, subject);
  AssignText(failure_hint, hint);
  failure_errno = err;
  // Reason and detail belong to the failure being replaced; left in place, they would be printed
  // with the new one.
  failure_reason.length = 0;
  failure_detail = {};
}

void SetIoErrorReason(int code, std::string_view subject, std::string_view reason,
                      std::string_view hint) {
  // Must come before the reason is assigned, since SetIoError empties it. The err of 0 is what
  // makes WritePendingFailureReason take the stored reason instead of a system description.
  SetIoError(code, subject, 0, hint);
  AssignText(failure_reason, reason);
}

void SetIoErrorDetail(std::string_view text) {
  failure_detail = text;
}

bool IsIoErrorPending() {
  return pending_failure != kNoFailure;
}

int PendingFailureCode() {
  return pending_failure;
}

void WritePendingFailureReason() {
  if (failure_subject.length == 0) return;
  const std::string_view why =
      failure_errno != 0 ? DescribeError(failure_errno) : failure_reason.View();
  char reason[kReasonLineCapacity];
  WriteWhole(STDERR_FILENO, {reason, FormatFailureReason(reason, failure_subject.View(), why,
                                                         failure_hint.View())});
  WriteWhole(STDERR_FILENO, failure_detail);
}

int FailureCodeFor(int err, IoDirection direction) {
  switch (err) {
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
      return kAccessDenied;
    case EBADF:
      return kInvalidHandle;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskWriteError;
    case EROFS:
      return kWriteProtected;
    case ENXIO:
    case ENODEV:
      return kDriveNotReady;
    // Only EIO depends on the direction: 161 for a read, 160 for a write, 162 for an open.
    case EIO:
      if (direction == IoDirection::kRead) return kReadFault;
      if (direction == IoDirection::kWrite) return kWriteFault;
      return kGeneralFailure;
    default:
      return kGeneralFailure;
  }
}

std::string_view DescribeError(int err) {
#ifdef __GLIBC__
  // The untranslated text: no locale is looked at.
  const char* text = strerrordesc_np(err);
  return ViewOfString(text != nullptr ? text : "Unknown error");
#else
  return ViewOfString(std::strerror(err));
#endif
}

std::size_t FormatRunTimeReport(char* out, int code, std::uint16_t site) {
  // The code mod 256 as three digits, with leading zeros.
  constexpr std::size_t kReportCodeDigits = 3;
  constexpr char kHex[] = "0123456789ABCDEF";
  constexpr char kHead[] = "Runtime error ";
  constexpr char kAt[] = " at 0000:";
  std::size_t n = 0;
  // The string_view stops before the array's terminating NUL, which would otherwise land in the
  // report.
  for (char c : std::string_view(kHead)) out[n++] = c;
  // Code 2 gives "002" and 255 gives "255"; the mask keeps the field at three digits, so the line
  // is 33 bytes long whatever the code.
  n += FormatDecimal(out + n, static_cast<unsigned>(code & 0xFF), kReportCodeDigits);
  for (char c : std::string_view(kAt)) out[n++] = c;
  // Takes the highest four bits first: site 0x1A2F gives 1, A, 2, F.
  for (int shift = 12; shift >= 0; shift -= 4) out[n++] = kHex[(site >> shift) & 0xF];
  out[n++] = '.';
  out[n++] = '\r';
  out[n++] = '\n';
  return n;
}

// Two counts run side by side: taken is bytes of text used, which limit bounds, and n is bytes
// written, which can be up to three times as many.
std::size_t AppendShownText(std::string_view text, std::size_t limit, char* out) {
  std::size_t taken = 0;
  std::size_t n = 0;
  while (taken < text.size()) {
    const std::string_view rest = text.substr(taken);
    const auto first = static_cast<unsigned char>(rest[0]);
    std::size_t length = 1;
    if (first < kFirstPrintable || first == kDeleteCharacter) {
      if (taken + length > limit) break;
      n += EncodeUtf8Character(Cp437CodePoint(first), out + n);
    } else {
      const ShownCharacter c = ReadShownCharacter(rest);
      length = c.length;
      // A character that would cross the limit is left out whole. With limit 4, three ASCII
      // letters and then a two-byte character stop after the letters, as 3 + 2 exceeds 4.
      if (taken + length > limit) break;
      if (c.replaced) {
        n += EncodeUtf8Character(kReplacementCharacter, out + n);
      } else {
        CopyBytes(out + n, rest.data(), length);
        n += length;
      }
    }
    taken += length;
  }
  return n;
}

std::size_t FormatFailureReason(char* out, std::string_view subject, std::string_view reason,
                                std::string_view hint) {
  std::size_t n = 0;
  const auto append = [&](std::string_view piece) {
    // The limit applies to each piece separately, so a long subject cannot crowd out the reason or
    // hint, and the total stays within kReasonLineCapacity.
    n += AppendShownText(piece, kTextCapacity, out + n);
  };
  append("quilmark: ");
  append(subject);
  if (!reason.empty()) {
    append(": ");
    append(reason);
  }
  if (!hint.empty()) {
    append(" (");
    append(hint);
    append(")");
  }
  // Added directly, because AppendShownText would turn the line feed into a glyph.
  out[n++] = '\n';
  return n;
}
