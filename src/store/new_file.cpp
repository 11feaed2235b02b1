#include "store/new_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>

#include "base/breaks.h"
#include "base/failure.h"
#include "base/run.h"
#include "base/system.h"
#include "base/widths.h"
#include "store/attributes.h"
#include "store/byte_hash.h"
#include "store/change.h"
#include "store/file_io.h"
#include "store/paths.h"
#include "store/store.h"

namespace {

// The mode that a first store asks for its new file: read and write for all, less what the user's
// umask takes away, as for any file that a program creates (CreatedFileMode).
constexpr mode_t kCreatedFileMode = 0666;
// The mode of a replacing file until it has the old file's ACL and mode: its owner's alone, so that
// no other user opens a new file that has a name in between (permissions count at the open) and
// reads through that descriptor the messages that the old file's rights keep from them.
constexpr mode_t kPrivateFileMode = 0600;

// The new file of a change: its descriptor, and its name once it has one. A file made without a
// name (O_TMPFILE) gets one only when it is complete, just before the rename: until then the
// system removes it with its descriptor, whichever way the run ends, a kill included.
struct NewFile {
  int fd = -1;
  Path name;  // empty while it has none
};

// Whether err says that the new file cannot be made or filled beside the message file (no right
// to write there, a full disk or quota, a name too long), rather than that the disk has failed.
bool RefusesNewFile(int err) {
  return err == EACCES || err == EPERM || err == EROFS || err == ENOSPC || err == EDQUOT ||
         err == EFBIG || err == ENAMETOOLONG || err == EEXIST;
}

// Whether err says that the file system makes no file without a name, or that the system does not
// know O_TMPFILE (an older kernel takes it for an open of the directory for writing).
bool LacksUnnamedFiles(int err) {
  return err == EOPNOTSUPP || err == EISDIR;
}

// kCreatedFileMode less the umask. The system takes the umask away from a file made with a name;
// from one made without, some kernels take it away only where the file system has ACLs, so it is
// taken away here as well.
mode_t CreatedFileMode() {
  const mode_t mask = SysUmask(0);
  SysUmask(mask);
  return kCreatedFileMode & ~mask;
}

// Makes a new file with the mode in the directory that holds the file target names: without a
// name where the file system can, else under a hidden name. Returns its descriptor, or -1 with the
// error in err.
int MakeNewFile(const Path& target, mode_t mode, NewFile& file, int& err) {
  Path directory;
  if (!directory.Put(0, DirectoryOf(target))) {
    err = ENAMETOOLONG;
    return -1;
  }
  file.fd =
      RetryInterrupted([&] { return SysOpenTmpfile(directory.chars, O_RDWR | O_CLOEXEC, mode); });
  if (file.fd >= 0) return file.fd;
  err = errno;
  if (LacksUnnamedFiles(err)) file.fd = CreateBeside(target, mode, file.name, err);
  return file.fd;
}

// Closes the new file and removes its name, when it has one: the message file is left as it was.
void DiscardNewFile(const NewFile& file) {
  CloseQuietly(file.fd);
  if (file.name.length > 0) SysUnlink(file.name.chars);
}

// Removes the new file and ends the run at site, with the message file as it was.
[[noreturn]] void FailNewFile(const NewFile& file, int err, IoDirection direction, Site site) {
  DiscardNewFile(file);
  FailStore(err, direction, site);
}

// Looks for the break: between two blocks of a copy, and at a change's last clean point. A new
// file without a name vanishes with the run; one that has a name (from the start, where the file
// system makes none without) is removed first when a break is waiting, the break key's as a
// signal's, so that the run that the look ends leaves nothing of it.
void LookForBreak(const NewFile& file) {
  if (file.name.length > 0 && IsBreakWaiting()) DiscardNewFile(file);
  CheckForBreak();
}

// The last clean point of a change by a new file, as EnterCommitInPlace is of a change in place:
// the break signals held back from here on, then a break that has arrived acted on, the new file
// removed first when it has a name.
void EnterNewFileCommit(const NewFile& file) {
  HoldBreakSignals();
  LookForBreak(file);
}

// Writes count bytes into the new file at offset. False, with the new file removed, when its disk
// refuses them (full, a quota); another failure ends the run at site.
bool PutIntoNewFile(const NewFile& file, const unsigned char* bytes, std::size_t count,
                    off_t offset, Site site) {
  const int err = PwriteAll(file.fd, bytes, count, offset);
  if (err == 0) return true;
  if (!RefusesNewFile(err)) FailNewFile(file, err, IoDirection::kWrite, site);
  DiscardNewFile(file);
  return false;
}

// Gives a new file made without a name its hidden name beside target (LinkBeside). 0, or the
// error.
int NameNewFile(NewFile& file, const Path& target) {
  return file.name.length > 0 ? 0 : LinkBeside(file.fd, target, file.name);
}

// The commit point of a first store: the new file synced, then put under target's name: linked
// there when it has no name, so that it never replaces a file that has appeared meanwhile, else
// renamed over it. 0; or, with the new file removed and the break signals let in again, the error
// of a link that was not made: EEXIST when a file has appeared under the name (made by a program
// that takes no lock), ENOENT where /proc is not there to link through. Another failure removes
// the new file and ends the run at its site, with no file under the name. A break that arrives
// before the last clean point, the sync included, removes the new file and ends the run (255); one
// that arrives later is held back to the end of the run (base/breaks.h).
int CommitFirstFile(const NewFile& file, const Path& target) {
  int err = SyncData(file.fd);
  if (err != 0) FailNewFile(file, err, IoDirection::kWrite, kSiteAppendNewSync);
  EnterNewFileCommit(file);
  if (file.name.length > 0) {
    err = RenameOver(file.name, target);
    if (err != 0) FailNewFile(file, err, IoDirection::kWrite, kSiteAppendRename);
    return 0;
  }
  err = LinkDescriptor(file.fd, target);
  if (err == 0) return 0;
  if (err != EEXIST && err != ENOENT) FailNewFile(file, err, IoDirection::kWrite, kSiteAppendLink);
  DiscardNewFile(file);
  ReleaseBreakSignals();
  return err;
}

// Makes the new file that is to replace the locked message file (fd): beside the file that the
// name leads to, given the file's owner first (giving a file away clears its set-ID bits), then
// its ACL and user attributes; the mode follows the data. True with target naming the file; false,
// with nothing made and nothing pending, when it cannot be made there: a file with more than one
// name, a directory this run may not write, a full disk, an owner, ACL or attribute that this run
// cannot give. A failure of the disk ends the run.
bool OpenReplacement(int fd, const struct stat& status, Path& target, NewFile& file) {
  if (status.st_nlink != 1) return false;
  struct stat named;
  if (ResolveMessagePath(target, named) != 0 || !IsSameFile(named, status)) return false;
  int err = 0;
  if (MakeNewFile(target, kPrivateFileMode, file, err) < 0) {
    if (RefusesNewFile(err)) return false;
    FailStore(err, IoDirection::kOpen, kSiteReplaceNewFile);
  }
  if (SysFchown(file.fd, status.st_uid, status.st_gid) != 0 || !GiveAttributes(fd, file.fd)) {
    DiscardNewFile(file);
    return false;
  }
  return true;
}

// Where lseek with whence (SEEK_DATA or SEEK_HOLE) finds the next data or hole from offset; -1
// with err ENXIO (none: offset is past the end, or only holes follow it) or EINVAL (the file
// system cannot tell data from holes). Another failure ends the run at site.
off_t SeekFrom(int fd, off_t offset, int whence, const NewFile& file, Site site, int& err) {
  const off_t found = RetryInterrupted([&] { return SysLseek(fd, offset, whence); });
  err = found < 0 ? errno : 0;
  if (found < 0 && err != ENXIO && err != EINVAL) {
    FailNewFile(file, err, IoDirection::kRead, site);
  }
  return found;
}

// The next stretch of data in the message file from `at` on, cut at `to`: [data, end). Past the
// last data the stretch is empty, at `to`; where the file system cannot tell data from holes, all
// of the rest is data. An empty stretch before `to` means that the file has been cut meanwhile. A
// failure ends the run.
void FindData(int fd, off_t at, off_t to, const NewFile& file, off_t& data, off_t& end) {
  int err = 0;
  data = SeekFrom(fd, at, kSeekData, file, kSiteReplaceData, err);
  if (data < 0) {
    // ENXIO: nothing but holes to the end of the file. EINVAL: every byte counts as data.
    data = err == ENXIO ? to : at;
    end = to;
    return;
  }
  data = std::min(data, to);
  end = data == to ? to : SeekFrom(fd, data, kSeekHole, file, kSiteReplaceHole, err);
  // ENXIO: the file ends before the data just found, so it has been cut.
  if (end < 0) end = err == ENXIO ? data : to;
  end = std::min(end, to);
}

// Copies the message file's bytes from data to end into the new file, `from` bytes earlier, a
// block at a time, looking for the break before every block but the copy's first.
Replacement CopyStretch(int fd, off_t data, off_t end, off_t from, const NewFile& file,
                        bool& first) {
  for (off_t at = data; at < end;) {
    if (!first) LookForBreak(file);
    first = false;
    const std::size_t want =
        static_cast<std::size_t>(std::min<off_t>(sizeof block_buffer, end - at));
    std::size_t got = 0;
    const int err = PreadAll(fd, block_buffer, want, at, got);
    if (err != 0) FailNewFile(file, err, IoDirection::kRead, kSiteReplaceRead);
    if (got < want) {
      DiscardNewFile(file);
      return Replacement::kChanged;
    }
    if (!PutIntoNewFile(file, block_buffer, got, at - from, kSiteReplaceWrite)) {
      return Replacement::kRefused;
    }
    at += static_cast<off_t>(got);
  }
  return Replacement::kDone;
}

// Copies the message file's bytes from `from` to `to` to the start of the new file: its data (as
// SEEK_DATA and SEEK_HOLE find it), while a hole stays a hole, the new file's length set when one
// ends it. kRefused, with the new file removed, when its disk refuses the bytes; kChanged, with the
// new file removed, when a read comes back short: a program that takes no lock has cut the file.
// A failed read, or a failed write that the disk does not refuse, ends the run.
Replacement CopyIntoNewFile(int fd, off_t from, off_t to, const NewFile& file) {
  bool first = true;
  off_t copied_to = from;
  for (off_t at = from; at < to;) {
    off_t data = 0;
    off_t end = 0;
    FindData(fd, at, to, file, data, end);
    if (end <= data && data < to) {
      DiscardNewFile(file);
      return Replacement::kChanged;
    }
    const Replacement copied = CopyStretch(fd, data, end, from, file, first);
    if (copied != Replacement::kDone) return copied;
    copied_to = end > data ? end : copied_to;
    at = end;
  }
  if (copied_to == to) return Replacement::kDone;
  const int err = SetLength(file.fd, to - from);
  if (err == 0) return Replacement::kDone;
  if (!RefusesNewFile(err)) FailNewFile(file, err, IoDirection::kWrite, kSiteReplaceLength);
  DiscardNewFile(file);
  return Replacement::kRefused;
}

// The commit point of a replacement: the new file synced; the message file found as status
// measured it (else kChanged: a program that takes no lock has changed it meanwhile, and the new
// file would lose that); the new file named and renamed over target. A failure removes the new
// file and ends the run at its site, with the message file as it was; kRefused, with the new file
// removed, where it cannot be named (a full directory, no /proc). The last clean point is just
// before the new file is named: a break that has arrived by then, during the sync too, ends the
// run there (255), and one that arrives later is held back to the end of the run (base/breaks.h),
// but for kRefused, which lets it in again.
Replacement CommitReplacement(int fd, const struct stat& status, NewFile& file,
                              const Path& target) {
  int err = SyncData(file.fd);
  if (err != 0) FailNewFile(file, err, IoDirection::kWrite, kSiteReplaceSync);
  struct stat now;
  err = StatusOf(fd, now);
  if (err != 0) FailNewFile(file, err, IoDirection::kRead, kSiteReplaceRecheck);
  if (!IsUnchangedSince(now, status)) {
    DiscardNewFile(file);
    return Replacement::kChanged;
  }
  EnterNewFileCommit(file);
  err = NameNewFile(file, target);
  if (err != 0) {
    if (!RefusesNewFile(err) && err != ENOENT) {
      FailNewFile(file, err, IoDirection::kWrite, kSiteReplaceLink);
    }
    DiscardNewFile(file);
    ReleaseBreakSignals();
    return Replacement::kRefused;
  }
  err = RenameOver(file.name, target);
  if (err != 0) FailNewFile(file, err, IoDirection::kWrite, kSiteReplaceRename);
  return Replacement::kDone;
}

}  // namespace

bool StoreAsNewFile(const unsigned char* message, std::size_t length) {
  Path target;
  struct stat found;
  int err = ResolveMessagePath(target, found);
  if (err == 0) return false;
  if (err != ENOENT) FailStore(err, IoDirection::kOpen, kSiteAppendResolve);
  const int directory = OpenDirectoryOf(target, err);
  if (directory < 0) FailDirectory(target, err, kSiteAppendDirectory);
  LockFile(directory);
  CheckIo(kSiteAppendDirectoryLock);
  err = StatusOfPath(target.chars, found, false);
  if (err == 0) {
    CloseQuietly(directory);
    return false;
  }
  if (err != ENOENT) FailStore(err, IoDirection::kRead, kSiteAppendDirectoryCheck);
  const mode_t mode = CreatedFileMode();
  NewFile file;
  // Without a name first, so that a kill leaves nothing; then, where /proc is not there to name it
  // through, under a hidden name.
  for (bool unnamed = true;; unnamed = false) {
    file.fd =
        unnamed ? MakeNewFile(target, mode, file, err) : CreateBeside(target, mode, file.name, err);
    if (file.fd < 0) FailStore(err, IoDirection::kOpen, kSiteAppendNewFile);
    err = PwriteAll(file.fd, message, length, 0);
    if (err != 0) FailNewFile(file, err, IoDirection::kWrite, kSiteAppendNewWrite);
    err = CommitFirstFile(file, target);
    if (err == 0) break;
    if (err == EEXIST) {
      CloseQuietly(directory);
      return false;
    }
  }
  // Stored: what follows makes it durable, and cannot take it back.
  SyncData(directory);
  CloseQuietly(file.fd);
  CloseQuietly(directory);
  return true;
}

Replacement ReplaceFile(int fd, const struct stat& status, off_t from, off_t to,
                        const unsigned char* added, std::size_t added_length) {
  Path target;
  NewFile file;
  if (!OpenReplacement(fd, status, target, file)) return Replacement::kRefused;
  Replacement result = CopyIntoNewFile(fd, from, to, file);
  if (result == Replacement::kDone &&
      !PutIntoNewFile(file, added, added_length, to - from, kSiteReplaceAdd)) {
    result = Replacement::kRefused;
  }
  if (result == Replacement::kDone && !GiveMode(status, file.fd)) {
    DiscardNewFile(file);
    result = Replacement::kRefused;
  }
  if (result == Replacement::kDone) result = CommitReplacement(fd, status, file, target);
  if (result != Replacement::kDone) return result;
  // The commit point is passed: what follows makes the change durable, and cannot take it back.
  SyncDirectoryOf(target);
  CloseQuietly(file.fd);
  return Replacement::kDone;
}
