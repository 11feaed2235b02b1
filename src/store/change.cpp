#include "store/change.h"

#include <sys/file.h>

#include <algorithm>
#include <cerrno>

#include "base/breaks.h"
#include "base/failure.h"
#include "base/run.h"
#include "base/system.h"
#include "base/widths.h"
#include "store/file_io.h"
#include "store/store.h"

namespace {

// The bytes that a delete in place overwrites, kept so that a failure can put them back.
unsigned char front_copy[kStoreBlockSize];

// The open file's status anew, its length as it is now that the lock is held; false with the
// failure pending.
bool MeasureFile(int fd, struct stat& status) {
  const int err = StatusOf(fd, status);
  if (err != 0) NoteFailure(err, IoDirection::kRead);
  return err == 0;
}

// Whether the name still leads to the open file: while this run waited for the lock, another may
// have replaced the file or removed it. False with the failure pending when the name cannot be
// looked up for another reason than that nothing is there.
bool NamesFile(const struct stat& status) {
  struct stat named;
  const int err = StatusOfPath(MessageFilePath(), named, true);
  if (err != 0 && err != ENOENT) NoteFailure(err, IoDirection::kRead);
  return err == 0 && IsSameFile(named, status);
}

// Ends the run for a failure of the move in place, after putting back the front of the file that
// it has overwritten when front_copy holds it: the first `kept` bytes (0 when they did not fit).
[[noreturn]] void FailMove(int fd, std::size_t kept, int err, IoDirection direction, Site site) {
  PwriteAll(fd, front_copy, kept, 0);
  FailStore(err, direction, site);
}

// Gives the file back what it held before the append, then ends the run for the append's failure
// at site. Failures of the undo are not reported: the append's own is.
[[noreturn]] void FailAppend(const InPlaceAppend& change, int err, Site site) {
  SetLength(change.fd, change.size);
  PwriteAll(change.fd, change.overwritten, static_cast<std::size_t>(change.size - change.cut),
            change.cut);
  FailStore(err, IoDirection::kWrite, site);
}

}  // namespace

int OpenForChange(struct stat& status, const ChangeSites& sites) {
  for (;;) {
    const int fd = OpenMessageFileIfThere(O_RDWR, status, sites.open);
    if (fd < 0) return -1;
    LockFile(fd);
    CheckIo(sites.lock);
    MeasureFile(fd, status);
    CheckIo(sites.size);
    const bool named = NamesFile(status);
    CheckIo(sites.recheck);
    if (named) return fd;
    CloseQuietly(fd);
  }
}

void StartOver(ChangeRounds& rounds, const struct stat& status, Site site) {
  CheckForBreak();
  if (rounds.started_over && IsSameFile(status, rounds.last) &&
      IsUnchangedSince(status, rounds.last)) {
    SetIoErrorReason(kAccessDenied, MessageFileSubject(), "its data does not end at its size",
                     "not a regular file");
    RunTimeError(kAccessDenied, site);
  }
  rounds = {status, true};
}

bool LockFile(int fd) {
  for (;;) {
    if (SysFlock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    const int err = errno;
    if (err == EWOULDBLOCK) {
      WaitForBreak(kBreakWatchMs);
    } else if (err == EINTR) {
      CheckForBreak();
    } else {
      SetIoError(kGeneralFailure, MessageFileSubject(), err);
      return false;
    }
  }
}

void EnterCommitInPlace() {
  HoldBreakSignals();
  CheckForBreak();
}

void MoveRestToFront(int fd, off_t from, off_t size) {
  const off_t length = size - from;
  const std::size_t kept =
      length <= static_cast<off_t>(sizeof front_copy) ? static_cast<std::size_t>(length) : 0;
  if (kept > 0) ReadAt(fd, front_copy, kept, 0, kSiteClearMoveSave);
  // Once the move has begun, a break would leave the file partly moved: it is not stopped.
  EnterCommitInPlace();
  off_t to = 0;
  while (to < length) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<off_t>(sizeof block_buffer, length - to));
    std::size_t got = 0;
    int err = PreadAll(fd, block_buffer, want, from + to, got);
    if (err != 0) FailMove(fd, kept, err, IoDirection::kRead, kSiteClearMoveRead);
    if (got == 0) break;
    err = PwriteAll(fd, block_buffer, got, to);
    if (err != 0) FailMove(fd, kept, err, IoDirection::kWrite, kSiteClearMoveWrite);
    to += static_cast<off_t>(got);
  }
  off_t end = to;
  if (to < length) {
    // The file ended early: a program that takes no lock has cut it. It is ended after what was
    // moved, or left as short as the cut made it: never lengthened with zero bytes.
    struct stat now;
    const int err = StatusOf(fd, now);
    if (err != 0) FailMove(fd, kept, err, IoDirection::kRead, kSiteClearMoveCut);
    end = std::min(end, now.st_size);
  }
  const int err = SetLength(fd, end);
  if (err != 0) FailMove(fd, kept, err, IoDirection::kWrite, kSiteClearMoveCut);
}

void AppendInPlace(const InPlaceAppend& change, const unsigned char* message, std::size_t length) {
  EnterCommitInPlace();
  int err = PwriteAll(change.fd, message, length, change.cut);
  if (err != 0) FailAppend(change, err, kSiteAppendWrite);
  const off_t end = change.cut + static_cast<off_t>(length);
  if (end < change.size) {
    err = SetLength(change.fd, end);
    if (err != 0) FailAppend(change, err, kSiteAppendCut);
  }
  // The commit point: once the disk has the message, it is stored.
  err = SyncData(change.fd);
  if (err != 0) FailAppend(change, err, kSiteAppendSync);
}
