// The message store's four operations: ReadMessage reads the message file (MessageFileSize gives
// what it measured), ClearMessage and AppendMessage change it. The file's format is in format.h and
// its reading in reader.h; how a change is made safe is in change.h and new_file.h.

#include "store/store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>

#include "base/breaks.h"
#include "base/environment.h"
#include "base/failure.h"
#include "base/run.h"
#include "base/system.h"
#include "store/byte_hash.h"
#include "store/change.h"
#include "store/file_io.h"
#include "store/format.h"
#include "store/list.h"
#include "store/new_file.h"
#include "store/paths.h"
#include "store/reader.h"
#include "store/scan.h"

Text MessageLines[kMessageLineCount];

namespace {

// What ReadMessage hands to ClearMessage: the bytes that the shown message took in the file, so
// that the delete removes exactly those, and nothing when another run has changed them meanwhile.
//
// The check compares a 64-bit hash of the bytes, not the bytes: other bytes of the same length
// with the same hash would be taken for the shown message and deleted. The trade is made because
// the bytes have no bound (the rest of a line longer than kShownLineWidth is passed over, however
// long it is) and the program has no heap: the hash holds any length in a few words, taken in the
// one pass that reads the lines. A change by another run meets it by chance once in 2^64; the
// hash is no secret and can be met on purpose, but only by someone who may write the file and can
// remove the message anyway.
struct ShownMessage {
  std::uint64_t length = 0;  // the bytes, line ends included
  std::uint64_t hash = 0;    // HashValue of them
  bool ends_open = false;    // they end inside a line (at a Ctrl-Z or the end of the file)
};
ShownMessage shown_message;

// The message file's length as ReadMessage measured it when it opened the file.
off_t measured_length = 0;

// The pending messages as the heading counts them, on the file that ReadMessage holds open, of
// the length measured at its open: the shown one, and the lines after it in at most
// kStoreBlockSize bytes; more_follow when the data goes on beyond them. A failed read is passed
// over, and the count is then 1.
MessageCount CountFromShown(int fd, off_t length) {
  MessageCount shown = {1, false};
  if (length == 0) return shown;
  DataTail tail;
  int err = 0;
  const auto from = static_cast<off_t>(shown_message.length);
  if (ReadTailBytes(fd, length, tail, err) == TailRead::kRead && from < tail.end) {
    const off_t to = std::min<off_t>(tail.end, from + static_cast<off_t>(kStoreBlockSize));
    LineTally tally;
    if (TallyFileLines(fd, from, to, tally) == 0) {
      shown.count += MessagesOfLines(CountedLines(tally));
      shown.more_follow = to < tail.end;
    }
  }
  return shown;
}

// What the front of the file holds, compared with the shown message.
enum class Front : unsigned char { kShown, kOther, kChanged };

// Whether the file, size bytes long as measured, still begins with the bytes of the shown message
// (kShown) or not (kOther); kChanged when it ends before them although its size says otherwise (a
// program that takes no lock has cut it since it was measured). A long message is read in blocks,
// with a look for the break between; a failed read ends the run.
Front CompareFront(int fd, off_t size) {
  if (static_cast<std::uint64_t>(size) < shown_message.length) return Front::kOther;
  ByteHash hash;
  for (std::uint64_t offset = 0; offset < shown_message.length;) {
    if (offset > 0) CheckForBreak();
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(sizeof block_buffer, shown_message.length - offset));
    const std::size_t got =
        ReadAt(fd, block_buffer, want, static_cast<off_t>(offset), kSiteClearCheck);
    if (got == 0) return Front::kChanged;
    HashBytes(hash, block_buffer, got);
    offset += got;
  }
  return HashValue(hash) == shown_message.hash ? Front::kShown : Front::kOther;
}

// Removes the shown message from the front of the locked file, when the file still begins with
// it. False, with nothing changed, when a program that takes no lock has changed the file since
// status measured it: the caller measures it again and starts over.
bool RemoveShownMessage(int fd, const struct stat& status) {
  const Front front = CompareFront(fd, status.st_size);
  // A failure that the look for the break met on the terminal.
  CheckIo(kSiteClearCheck);
  if (front != Front::kShown) return front == Front::kOther;

  DataTail tail;
  if (!ReadDataTail(fd, status.st_size, kSiteClearTail, tail)) return false;
  const off_t data_end = tail.end;

  off_t rest = static_cast<off_t>(shown_message.length);
  // A message that ended inside a line, when another run has since added a line end and a
  // message after it: the line end belongs to the shown message.
  if (shown_message.ends_open && rest < data_end) {
    unsigned char next[kLineEndWidth];
    const std::size_t ahead = ReadAt(fd, next, sizeof next, rest, kSiteClearNext);
    if (ahead > 0 && next[0] == kCr) {
      ++rest;
      if (ahead > 1 && next[1] == kLf) ++rest;
    }
  }

  if (rest >= data_end) {
    if (tail.size == 0) return true;
    EnterCommitInPlace();
    const int err = SetLength(fd, 0);
    if (err != 0) FailStore(err, IoDirection::kWrite, kSiteClearCut);
    return true;
  }
  // Nothing of the file belongs to the shown message (it read as three empty lines): nothing to
  // remove.
  if (rest == 0) return true;
  const Replacement replaced = ReplaceFile(fd, status, rest, tail.size, nullptr, 0);
  if (replaced == Replacement::kRefused) MoveRestToFront(fd, rest, tail.size);
  return replaced != Replacement::kChanged;
}

// The line ends that complete the data's last message before a message is added after it. Its
// lines are counted in the tail when that holds the whole file, else read from the file's start; a
// failed read ends the run.
std::size_t CompletingLineEnds(int fd, const DataTail& tail) {
  LineTally tally;
  if (tail.start == 0) {
    TallyLines(tally, tail.bytes, static_cast<std::size_t>(tail.end));
  } else {
    const int err = TallyFileLines(fd, 0, tail.end, tally);
    if (err != 0) FailStore(err, IoDirection::kRead, kSiteAppendLines);
  }
  return LineEndsToCompleteMessage(tally);
}

// Adds the message at the end of the locked file's data. False, with nothing changed, when a
// program that takes no lock has changed the file since status measured it: the caller measures
// it again and starts over.
bool AddAfterData(int fd, const struct stat& status, FileEncoding encoding, unsigned char* message,
                  std::string_view line1, std::string_view line2, std::string_view line3) {
  DataTail tail;
  if (!ReadDataTail(fd, status.st_size, kSiteAppendTail, tail)) return false;
  const std::size_t length =
      ComposeMessage(message, encoding, CompletingLineEnds(fd, tail), line1, line2, line3);
  // A message shorter than the Ctrl-Z and what follows it cannot overwrite them in one write: the
  // file is replaced by a new one with the data and the message.
  const bool shorter = tail.end + static_cast<off_t>(length) < tail.size;
  const Replacement replaced =
      shorter ? ReplaceFile(fd, status, 0, tail.end, message, length) : Replacement::kRefused;
  if (replaced == Replacement::kRefused) {
    AppendInPlace({fd, tail.end, tail.size, tail.bytes + (tail.end - tail.start)}, message, length);
  }
  return replaced != Replacement::kChanged;
}

}  // namespace

FileEncoding MessageFileEncoding() {
  const char* setting = FindEnvironmentValue("QUILMARK_ENCODING");
  if (setting == nullptr) return FileEncoding::kUtf8;
  constexpr std::string_view kCp437Name = "cp437";
  for (char c : kCp437Name) {
    if (UpcaseLetter(static_cast<unsigned char>(*setting)) != UpcaseLetter(c)) {
      return FileEncoding::kUtf8;
    }
    ++setting;
  }
  return *setting == '\0' ? FileEncoding::kCp437 : FileEncoding::kUtf8;
}

bool ReadMessage(MessageCount* pending) {
  struct stat status;
  const int fd = OpenMessageFileIfThere(O_RDONLY, status, kSiteReadOpen);
  if (fd < 0) return false;
  const FileEncoding encoding = MessageFileEncoding();
  ByteSource source = {fd, 0, 0, false, false, 0, {}, false};
  ReadMessageLine(source, encoding, MessageLines[0]);
  CheckIo(kSiteReadLine1);
  ReadMessageLine(source, encoding, MessageLines[1]);
  CheckIo(kSiteReadLine2);
  ReadMessageLine(source, encoding, MessageLines[2]);
  CheckIo(kSiteReadLine3);
  shown_message = {source.consumed, HashValue(source.hash), source.open_line};
  measured_length = status.st_size;
  if (pending != nullptr) *pending = CountFromShown(fd, status.st_size);
  CloseMessageFile(fd);
  CheckIo(kSiteReadClose);
  return true;
}

std::int32_t MessageFileSize() {
  return static_cast<std::int32_t>(
      std::min<off_t>(measured_length, std::numeric_limits<std::int32_t>::max()));
}

void ClearMessage() {
  ChangeRounds rounds;
  for (;;) {
    struct stat status;
    const int fd =
        OpenForChange(status, {kSiteClearOpen, kSiteClearLock, kSiteClearSize, kSiteClearRecheck});
    // The file is gone (removed while the prompt waited): nothing to delete, nothing is created.
    if (fd < 0) return;
    const bool settled = RemoveShownMessage(fd, status);
    // Done or not needed: a failed close takes nothing back.
    CloseQuietly(fd);
    if (settled) return;
    StartOver(rounds, status, kSiteClearTail);
  }
}

void AppendMessage(std::string_view line1, std::string_view line2, std::string_view line3) {
  unsigned char message[kStoredMessageCapacity];
  const FileEncoding encoding = MessageFileEncoding();
  ChangeRounds rounds;
  for (;;) {
    struct stat status;
    const int fd = OpenForChange(
        status, {kSiteAppendOpen, kSiteAppendLock, kSiteAppendSize, kSiteAppendRecheck});
    if (fd < 0) {
      if (StoreAsNewFile(message, ComposeMessage(message, encoding, 0, line1, line2, line3))) {
        return;
      }
      // A file has appeared under the name meanwhile: the message is added to it.
      CheckForBreak();
      continue;
    }
    const bool settled = AddAfterData(fd, status, encoding, message, line1, line2, line3);
    CloseQuietly(fd);
    if (settled) return;
    StartOver(rounds, status, kSiteAppendTail);
  }
}

void CheckMessageFileWritable() {
  struct stat status;
  const int err = StatusOfPath(MessageFilePath(), status, true);
  if (err == ENOENT) {
    CheckNewFilePossible();
    return;
  }
  // As the open for the change finds it: a directory cannot be opened for writing, and no other
  // kind of file but a regular one is taken.
  if (err != 0 || S_ISDIR(status.st_mode)) {
    NoteFailure(err != 0 ? err : EISDIR, IoDirection::kOpen);
  } else if (!S_ISREG(status.st_mode)) {
    SetIoError(kAccessDenied, MessageFileSubject(), 0, "not a regular file");
  } else if (SysAccess(MessageFilePath(), R_OK | W_OK) != 0) {
    NoteFailure(errno, IoDirection::kOpen);
  }
  CheckIo(kSiteStoreCheckFile);
}

bool HasNoMessage() {
  struct stat status;
  const int err = StatusOfPath(MessageFilePath(), status, true);
  if (err != 0) return err == ENOENT;
  if (!S_ISREG(status.st_mode) || status.st_size != 0) return false;
  // An empty file shows no message only when it can be read: it is opened as ReadMessage opens
  // it, so that a file that the user may not read is reported as the login run reports it.
  const int fd = RetryInterrupted(
      [&] { return SysOpen(MessageFilePath(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) return false;
  CloseQuietly(fd);
  return true;
}

std::uint64_t CountMessages() {
  return CountFileMessages({kSiteCountOpen, kSiteCountTail, kSiteCountRead, kSiteCountClose});
}

void ListMessages(void (*put)(std::string_view text)) {
  ListFileMessages(put, {kSiteListOpen, kSiteListTail, kSiteListRead, kSiteListClose});
}
