#include "store/new_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>

#include "base/system.h"
#include "base/widths.h"
#include "main/run.h"
#include "store/byte_hash.h"
#include "store/change.h"
#include "store/file_io.h"
#include "store/store.h"

namespace {

// The mode bits that a replacing file takes from the file it replaces: the permissions, the
// set-user and set-group bits and the sticky bit.
constexpr mode_t kPermissionBits = 07777;
// The mode that a first store asks for its new file: read and write for all, less what the user's
// umask takes away, as for any file that a program creates.
constexpr mode_t kCreatedFileMode = 0666;
// The mode of a replacing file until it has the old file's owner and mode: its owner's alone, so
// that no other user opens it in between (permissions count at the open) and reads through that
// descriptor the messages that the old file's mode keeps from them.
constexpr mode_t kPrivateFileMode = 0600;

// A path of the file system, NUL-terminated.
struct Path {
  char chars[kPathCapacity] = {};
  std::size_t length = 0;

  // Cuts the path to its first `keep` characters, then adds text; false when it does not fit. The
  // copy stops early at a NUL, which no path holds: so it stays a loop rather than a call of the C
  // library's memcpy, which the program does not otherwise import.
  bool Put(std::size_t keep, std::string_view text) {
    if (keep + text.size() >= sizeof chars) return false;
    length = keep;
    for (std::size_t i = 0; i < text.size() && text[i] != '\0'; ++i) chars[length++] = text[i];
    chars[length] = '\0';
    return true;
  }
  // The length of the directory part, up to and including the last slash (0 when there is none).
  std::size_t DirectoryLength() const {
    std::size_t n = length;
    while (n > 0 && chars[n - 1] != '/') --n;
    return n;
  }
};

// The characters of the C string s up to its NUL, counted here rather than by the library: at most
// kPathCapacity of them, more than a Path holds.
std::string_view ViewOfPath(const char* s) {
  std::size_t length = 0;
  while (length < kPathCapacity && s[length] != '\0') ++length;
  return {s, length};
}

// Follows the symbolic links from the message file's name to what they lead to. Returns 0 with
// path naming it and status describing it, or the error that ended the way: ENOENT with path
// naming the missing end of a dangling link.
int ResolveMessagePath(Path& path, struct stat& status) {
  if (!path.Put(0, ViewOfPath(MessageFilePath()))) return ENAMETOOLONG;
  for (int hop = 0;; ++hop) {
    const int err = StatusOfPath(path.chars, status, false);
    if (err != 0) return err;
    if (!S_ISLNK(status.st_mode)) return 0;
    if (hop == kLinkHopLimit) return ELOOP;
    char link[kPathCapacity];
    const ssize_t n = SysReadlink(path.chars, link, sizeof link);
    if (n < 0) return errno;
    if (n == 0 || static_cast<std::size_t>(n) == sizeof link) return ENAMETOOLONG;
    // A relative link leads on from the directory that holds it.
    const std::size_t keep = link[0] == '/' ? 0 : path.DirectoryLength();
    if (!path.Put(keep, std::string_view(link, static_cast<std::size_t>(n)))) return ENAMETOOLONG;
  }
}

// Whether err says that the new file cannot be made or filled beside the message file (no right
// to write there, a full disk or quota, a name too long), rather than that the disk has failed.
bool RefusesNewFile(int err) {
  return err == EACCES || err == EPERM || err == EROFS || err == ENOSPC || err == EDQUOT ||
         err == EFBIG || err == ENAMETOOLONG || err == EEXIST;
}

// The letters of the new file's name: lower-case letters and digits, which need no quoting in a
// shell and keep one name however a file system folds case; 32 of them, so that each letter takes
// the next five bits of the seed.
constexpr char kNameLetters[] = "abcdefghijklmnopqrstuvwxyz012345";
constexpr int kBitsPerNameLetter = 5;
static_assert(sizeof kNameLetters - 1 == 1U << kBitsPerNameLetter, "a letter for every five bits");

// Creates a new, empty file with the given mode, beside the one that target names: "." + its name
// + "." + letters from the clock. Returns its descriptor, or -1 with the error in err.
int CreateBeside(const Path& target, mode_t mode, Path& temp, int& err) {
  const std::size_t directory = target.DirectoryLength();
  const std::string_view base(target.chars + directory, target.length - directory);
  for (int attempt = 0; attempt < kNewFileAttempts; ++attempt) {
    timespec now = {};
    SysClockGettime(CLOCK_MONOTONIC, &now);
    std::uint64_t seed =
        MixWord(static_cast<std::uint64_t>(now.tv_nsec) ^ static_cast<std::uint64_t>(SysGetpid()),
                static_cast<std::uint64_t>(now.tv_sec) + attempt);
    char letters[kNewFileNameLetters + 1];
    letters[0] = '.';
    for (int i = 1; i <= kNewFileNameLetters; ++i, seed >>= kBitsPerNameLetter) {
      letters[i] = kNameLetters[seed % (sizeof kNameLetters - 1)];
    }
    if (!temp.Put(0, std::string_view(target.chars, directory)) || !temp.Put(temp.length, ".") ||
        !temp.Put(temp.length, base) ||
        !temp.Put(temp.length, std::string_view(letters, sizeof letters))) {
      err = ENAMETOOLONG;
      return -1;
    }
    const int fd = RetryInterrupted([&] {
      return SysOpen(temp.chars, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    });
    if (fd >= 0) return fd;
    err = errno;
    if (err != EEXIST) return -1;
  }
  return -1;
}

void DiscardNewFile(int fd, const Path& temp) {
  CloseQuietly(fd);
  SysUnlink(temp.chars);
}

// Removes the new file and ends the run at site, with the message file as it was.
[[noreturn]] void FailNewFile(int fd, const Path& temp, int err, IoDirection direction, Site site) {
  DiscardNewFile(fd, temp);
  FailStore(err, direction, site);
}

// Writes count bytes into the new file at offset. False, with the new file removed, when its disk
// refuses them (full, a quota); another failure ends the run at site.
bool PutIntoNewFile(int fd, const Path& temp, const unsigned char* bytes, std::size_t count,
                    off_t offset, Site site) {
  const int err = PwriteAll(fd, bytes, count, offset);
  if (err == 0) return true;
  if (!RefusesNewFile(err)) FailNewFile(fd, temp, err, IoDirection::kWrite, site);
  DiscardNewFile(fd, temp);
  return false;
}

// The directory that holds the file target names, as a path: "." when target names none, and
// without its last slash unless it is the root.
std::string_view DirectoryOf(const Path& target) {
  const std::size_t length = target.DirectoryLength();
  if (length == 0) return ".";
  return {target.chars, length > 1 ? length - 1 : length};
}

// Opens the directory that holds the file target names; -1 with the error in err.
int OpenDirectoryOf(const Path& target, int& err) {
  Path directory;
  if (!directory.Put(0, DirectoryOf(target))) {
    err = ENAMETOOLONG;
    return -1;
  }
  const int fd = RetryInterrupted(
      [&] { return SysOpen(directory.chars, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  err = fd < 0 ? errno : 0;
  return fd;
}

// Ends the run at site for a failed open of the directory that is to hold the file target names.
// A missing directory is named itself, so that the line says which folder to make.
[[noreturn]] void FailDirectory(const Path& target, int err, Site site) {
  if (err != ENOENT) FailStore(err, IoDirection::kOpen, site);
  SetIoError(kFileNotFound, DirectoryOf(target), err, "the folder of the message file");
  RunTimeError(kFileNotFound, site);
}

// Renames temp over target; 0 or the system error.
int RenameOver(const Path& temp, const Path& target) {
  return RetryInterrupted([&] { return SysRename(temp.chars, target.chars); }) == 0 ? 0 : errno;
}

// The commit point of a change by a new file: the new file synced, then renamed over target. A
// failure of either removes the new file and ends the run at its site, with target as it was.
void CommitNewFile(int fd, const Path& temp, const Path& target, Site sync_site, Site rename_site) {
  int err = SyncData(fd);
  if (err != 0) FailNewFile(fd, temp, err, IoDirection::kWrite, sync_site);
  err = RenameOver(temp, target);
  if (err != 0) FailNewFile(fd, temp, err, IoDirection::kWrite, rename_site);
}

// Makes the rename that ended a change durable; its failure changes nothing that happened.
void SyncDirectoryOf(const Path& target) {
  int err = 0;
  const int fd = OpenDirectoryOf(target, err);
  if (fd < 0) return;
  SyncData(fd);
  CloseQuietly(fd);
}

// Makes the new file that is to replace the locked message file: beside the file that the name
// leads to, with the file's owner and mode. Returns its descriptor, with target and temp naming
// the two files, or -1, with nothing made and nothing pending, when it cannot be made there: a file
// with more than one name, a directory this run may not write, a full disk, an owner or mode that
// this run cannot give. A failure of the disk ends the run.
int OpenReplacement(const struct stat& status, Path& target, Path& temp) {
  if (status.st_nlink != 1) return -1;
  struct stat named;
  if (ResolveMessagePath(target, named) != 0 || !IsSameFile(named, status)) return -1;
  int err = 0;
  const int fd = CreateBeside(target, kPrivateFileMode, temp, err);
  if (fd < 0) {
    if (RefusesNewFile(err)) return -1;
    FailStore(err, IoDirection::kOpen, kSiteReplaceNewFile);
  }
  // The owner first: giving a file away clears its set-user and set-group bits.
  if (SysFchown(fd, status.st_uid, status.st_gid) != 0 ||
      SysFchmod(fd, status.st_mode & kPermissionBits) != 0) {
    DiscardNewFile(fd, temp);
    return -1;
  }
  return fd;
}

// Copies the message file's bytes from `from` to `to` to the start of the new file, a block at a
// time; returns how many were copied, or -1, with the new file removed, when its disk refuses them.
// A failed read, or a failed write that the disk does not refuse, ends the run.
off_t CopyIntoNewFile(int fd, off_t from, off_t to, int new_fd, const Path& temp) {
  off_t done = 0;
  while (from + done < to) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<off_t>(sizeof block_buffer, to - from - done));
    std::size_t got = 0;
    const int err = PreadAll(fd, block_buffer, want, from + done, got);
    if (err != 0) FailNewFile(new_fd, temp, err, IoDirection::kRead, kSiteReplaceRead);
    if (got == 0) break;
    if (!PutIntoNewFile(new_fd, temp, block_buffer, got, done, kSiteReplaceWrite)) return -1;
    done += static_cast<off_t>(got);
  }
  return done;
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
  Path temp;
  const int fd = CreateBeside(target, kCreatedFileMode, temp, err);
  if (fd < 0) FailStore(err, IoDirection::kOpen, kSiteAppendNewFile);
  err = PwriteAll(fd, message, length, 0);
  if (err != 0) FailNewFile(fd, temp, err, IoDirection::kWrite, kSiteAppendNewWrite);
  CommitNewFile(fd, temp, target, kSiteAppendNewSync, kSiteAppendRename);
  // Stored: what follows makes it durable, and cannot take it back.
  SyncData(directory);
  CloseQuietly(fd);
  CloseQuietly(directory);
  return true;
}

bool ReplaceFile(int fd, const struct stat& status, off_t from, off_t to,
                 const unsigned char* added, std::size_t added_length) {
  Path target;
  Path temp;
  const int new_fd = OpenReplacement(status, target, temp);
  if (new_fd < 0) return false;
  const off_t copied = CopyIntoNewFile(fd, from, to, new_fd, temp);
  if (copied < 0 || !PutIntoNewFile(new_fd, temp, added, added_length, copied, kSiteReplaceAdd)) {
    return false;
  }
  CommitNewFile(new_fd, temp, target, kSiteReplaceSync, kSiteReplaceRename);
  // The commit point is passed: what follows makes the change durable, and cannot take it back.
  SyncDirectoryOf(target);
  CloseQuietly(new_fd);
  return true;
}

void CheckNewFilePossible() {
  Path target;
  struct stat found;
  int err = ResolveMessagePath(target, found);
  // A file has appeared under the name meanwhile: the store will open it.
  if (err == 0) return;
  if (err != ENOENT) FailStore(err, IoDirection::kOpen, kSiteStoreCheckResolve);
  const int directory = OpenDirectoryOf(target, err);
  if (directory < 0) FailDirectory(target, err, kSiteStoreCheckFolder);
  CloseQuietly(directory);
  Path folder;
  if (!folder.Put(0, DirectoryOf(target)))
    FailStore(ENAMETOOLONG, IoDirection::kOpen, kSiteStoreCheckWrite);
  // A new file is made there: the folder must be written and searched.
  if (SysAccess(folder.chars, W_OK | X_OK) != 0) {
    FailStore(errno, IoDirection::kOpen, kSiteStoreCheckWrite);
  }
}
