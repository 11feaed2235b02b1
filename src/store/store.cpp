// The message file: code page 437 text lines, three lines a message, oldest first. The program ends
// every line it writes with CR LF; a reader also takes a CR alone or a LF alone as a line end. The
// first Ctrl-Z within the last kTailWindow bytes of the file ends the data; an earlier Ctrl-Z is an
// ordinary character.
//
// A change is all or nothing. Both changes hold the file's lock (flock) and, once they have it,
// make sure that the name still leads to the locked file. The append writes the message in one
// write at the end of the data and syncs it: the sync is its commit point, and a failure before it
// cuts the file back and puts back what the message overwrote. With no file, the append writes the
// message into a new file beside where the name leads, syncs it and renames it into place (its
// commit point), holding the directory's lock so that two first stores do not both make the file.
// The delete writes the messages that follow the shown one into a new file beside the message
// file, syncs it, gives it the file's owner and mode and renames it over the file (its commit
// point), or, when nothing follows, cuts the file to 0 bytes; so does the append when its message
// is shorter than the Ctrl-Z and the bytes after it that it replaces. Where the new file cannot be
// made, both change the file in place. What follows a commit point (syncing the directory,
// closing) cannot take the change back, and its failures are not reported.

#include "store/store.h"

#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

#include "base/system.h"
#include "console/console.h"
#include "main/run.h"

Text MessageLines[kMessageLineCount];

namespace {

constexpr unsigned char kCr = 13;
constexpr unsigned char kLf = 10;
constexpr unsigned char kDataEnd = 26;  // Ctrl-Z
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

// The store's block, shared by the steps that take the file in a block at a time: ReadMessage's
// reader holds the block of the file that it is reading; ClearMessage reads into it the front of
// the file to compare with the shown message, then the bytes that it copies into the new file or
// moves to the front. Each step fills it anew and leaves nothing in it that a later step reads, and
// no two steps run at once.
unsigned char block_buffer[kStoreBlockSize];
// The bytes that a delete in place overwrites, kept so that a failure can put them back.
unsigned char front_copy[kStoreBlockSize];

// A hash of a byte sequence that takes a word at a time; the same bytes give the same value
// however they come in pieces. It serves one run only and is never stored.
struct ByteHash {
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  std::uint64_t pending = 0;  // up to seven bytes not yet mixed in, the first in the lowest bits
  unsigned pending_count = 0;
};

constexpr std::uint64_t kHashMultiplier = 0xFF51AFD7ED558CCDULL;
constexpr int kHashRotation = 31;
constexpr std::size_t kWordBytes = 8;

std::uint64_t MixWord(std::uint64_t state, std::uint64_t word) {
  state = (state ^ word) * kHashMultiplier;
  return (state << kHashRotation) | (state >> (64 - kHashRotation));
}

// Eight bytes as a little-endian word, whatever the machine's byte order.
std::uint64_t LoadWord(const unsigned char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

void HashByte(ByteHash& hash, unsigned char byte) {
  hash.pending |= std::uint64_t{byte} << (8 * hash.pending_count);
  if (++hash.pending_count == kWordBytes) {
    hash.state = MixWord(hash.state, hash.pending);
    hash.pending = 0;
    hash.pending_count = 0;
  }
}

void HashBytes(ByteHash& hash, const unsigned char* bytes, std::size_t count) {
  for (; count > 0 && hash.pending_count > 0; ++bytes, --count) HashByte(hash, *bytes);
  std::uint64_t state = hash.state;
  for (; count >= 4 * kWordBytes; bytes += 4 * kWordBytes, count -= 4 * kWordBytes) {
    state = MixWord(state, LoadWord(bytes));
    state = MixWord(state, LoadWord(bytes + kWordBytes));
    state = MixWord(state, LoadWord(bytes + 2 * kWordBytes));
    state = MixWord(state, LoadWord(bytes + 3 * kWordBytes));
  }
  for (; count >= kWordBytes; bytes += kWordBytes, count -= kWordBytes) {
    state = MixWord(state, LoadWord(bytes));
  }
  hash.state = state;
  for (; count > 0; ++bytes, --count) HashByte(hash, *bytes);
}

std::uint64_t HashValue(const ByteHash& hash) {
  return MixWord(hash.state, hash.pending ^ hash.pending_count);
}

bool IsLineEndByte(unsigned char c) {
  return c == kCr || c == kLf || c == kDataEnd;
}

// The index of the first CR, LF or Ctrl-Z in bytes[0, count), or count. The chunks are looked at
// whole, without an early exit, so that the compiler can compare many bytes at once.
std::size_t FindLineEndByte(const unsigned char* bytes, std::size_t count) {
  constexpr std::size_t kChunk = 64;
  std::size_t i = 0;
  for (; i + kChunk <= count; i += kChunk) {
    unsigned char found = 0;
    for (std::size_t k = 0; k < kChunk; ++k) {
      const unsigned char c = bytes[i + k];
      found |= static_cast<unsigned char>((c == kCr) | (c == kLf) | (c == kDataEnd));
    }
    if (found != 0) break;
  }
  while (i < count && !IsLineEndByte(bytes[i])) ++i;
  return i;
}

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

// The Ctrl-Z rule: a Ctrl-Z with bytes_to_end bytes from it to the end of the file, itself
// included, lies within the last kTailWindow bytes of the file. The first one that does ends the
// data; an earlier one is an ordinary character.
constexpr bool IsInTailWindow(std::uint64_t bytes_to_end) {
  return bytes_to_end <= kTailWindow;
}

// The last bytes of the message file and the end of its data among them.
struct DataTail {
  // The file's last kTailWindow bytes and the one before them (all of a shorter file), so that the
  // byte before the data end is known too.
  unsigned char bytes[kTailWindow + 1];
  off_t start;  // the offset of bytes[0]
  off_t size;   // the file's length as read: start and the bytes read
  off_t end;    // the data end: the first Ctrl-Z within the last kTailWindow bytes, or size
};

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

// Notes the failure of a system call on the message file; the next check reports it.
void NoteFailure(int err, IoDirection direction) {
  SetIoError(FailureCodeFor(err, direction), kMessageFileName, err);
}

// Notes the failure of a system call on the message file and ends the run at site.
[[noreturn]] void FailStore(int err, IoDirection direction, Site site) {
  const int code = FailureCodeFor(err, direction);
  SetIoError(code, kMessageFileName, err);
  RunTimeError(code, site);
}

bool IsSameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The status of the open file; 0 or the system error.
int StatusOf(int fd, struct stat& status) {
  return RetryInterrupted([&] { return SysFstat(fd, &status); }) == 0 ? 0 : errno;
}

// The status of what path names (through symbolic links when follow is set); 0 or the error.
int StatusOfPath(const char* path, struct stat& status, bool follow) {
  const int flags = follow ? 0 : AT_SYMLINK_NOFOLLOW;
  return RetryInterrupted([&] { return SysFstatat(path, &status, flags); }) == 0 ? 0 : errno;
}

void CloseQuietly(int fd) {
  SysClose(fd);
}

// Opens the message file; only a regular file counts (a directory, FIFO or device of that name is
// refused with code 5, found without blocking). Returns -1 with the failure pending and its system
// error in err.
int OpenMessageFile(int flags, struct stat& status, int& err) {
  const int fd =
      RetryInterrupted([&] { return SysOpen(kMessageFileName, flags | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) {
    err = errno;
    NoteFailure(err, IoDirection::kOpen);
    return -1;
  }
  err = StatusOf(fd, status);
  if (err != 0) {
    CloseQuietly(fd);
    NoteFailure(err, IoDirection::kRead);
    return -1;
  }
  if (!S_ISREG(status.st_mode)) {
    CloseQuietly(fd);
    err = S_ISDIR(status.st_mode) ? EISDIR : 0;
    SetIoError(kAccessDenied, kMessageFileName, err, "not a regular file");
    return -1;
  }
  return fd;
}

void CloseMessageFile(int fd) {
  if (SysClose(fd) != 0 && errno != EINTR) NoteFailure(errno, IoDirection::kWrite);
}

// Takes the lock that holds the file (the message file, or the directory for a first store) for a
// change against other runs; it is released when the file is closed. While another run holds it,
// waits, watching for the break, which ends the run with nothing changed. False with the failure
// pending (code 162) when the lock cannot be taken.
bool LockFile(int fd) {
  for (;;) {
    if (SysFlock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    const int err = errno;
    if (err == EWOULDBLOCK) {
      WaitForBreak(kBreakWatchMs);
    } else if (err == EINTR) {
      CheckForBreak();
    } else {
      SetIoError(kGeneralFailure, kMessageFileName, err);
      return false;
    }
  }
}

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
  const int err = StatusOfPath(kMessageFileName, named, true);
  if (err != 0 && err != ENOENT) NoteFailure(err, IoDirection::kRead);
  return err == 0 && IsSameFile(named, status);
}

// Reads up to count bytes at offset with pread, fewer only at the end of the file, and sets got to
// how many; 0 or the system error.
int PreadAll(int fd, unsigned char* bytes, std::size_t count, off_t offset, std::size_t& got) {
  got = 0;
  while (got < count) {
    const ssize_t n = RetryInterrupted(
        [&] { return SysPread(fd, bytes + got, count - got, offset + static_cast<off_t>(got)); });
    if (n < 0) return errno;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return 0;
}

// PreadAll whose failure ends the run at site; returns how many bytes were read.
std::size_t ReadAt(int fd, unsigned char* bytes, std::size_t count, off_t offset, Site site) {
  std::size_t got = 0;
  const int err = PreadAll(fd, bytes, count, offset, got);
  if (err != 0) FailStore(err, IoDirection::kRead, site);
  return got;
}

// Writes all count bytes at offset with pwrite, again after a short write; 0 or the system error,
// ENOSPC when the disk takes no more. It makes nothing pending: putting back what a failed change
// overwrote uses it too.
int PwriteAll(int fd, const unsigned char* bytes, std::size_t count, off_t offset) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = RetryInterrupted([&] {
      return SysPwrite(fd, bytes + done, count - done, offset + static_cast<off_t>(done));
    });
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// Cuts or extends the file to length; 0 or the system error.
int SetLength(int fd, off_t length) {
  return RetryInterrupted([&] { return SysFtruncate(fd, length); }) == 0 ? 0 : errno;
}

// Hands the file's data to the disk; 0 or the system error. A file system that cannot sync
// (EINVAL) counts as synced.
int SyncData(int fd) {
  if (RetryInterrupted([&] { return SysFsync(fd); }) == 0 || errno == EINVAL) return 0;
  return errno;
}

// Reads the last bytes of the file, length bytes long as measured, and finds the data end among
// them. A failed read ends the run at site.
void ReadDataTail(int fd, off_t length, Site site, DataTail& tail) {
  tail.start = std::max<off_t>(0, length - static_cast<off_t>(sizeof tail.bytes));
  const std::size_t got =
      ReadAt(fd, tail.bytes, static_cast<std::size_t>(length - tail.start), tail.start, site);
  tail.size = tail.start + static_cast<off_t>(got);
  tail.end = tail.size;
  for (off_t at = tail.start; at < tail.size; ++at) {
    if (IsInTailWindow(static_cast<std::uint64_t>(tail.size - at)) &&
        tail.bytes[at - tail.start] == kDataEnd) {
      tail.end = at;
      break;
    }
  }
}

// Whether the data is empty or ends after a line end, so that a message added there begins a line
// of its own. A byte before the data end that was not read (the file had shrunk since it was
// measured) counts as a line end.
bool EndsAtLineStart(const DataTail& tail) {
  if (tail.end == tail.start) return true;
  const unsigned char last = tail.bytes[tail.end - 1 - tail.start];
  return last == kCr || last == kLf;
}

// Follows the symbolic links from the message file's name to what they lead to. Returns 0 with
// path naming it and status describing it, or the error that ended the way: ENOENT with path
// naming the missing end of a dangling link.
int ResolveMessagePath(Path& path, struct stat& status) {
  path.Put(0, kMessageFileName);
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

// Opens the directory that holds the file target names; -1 with the error in err.
int OpenDirectoryOf(const Path& target, int& err) {
  Path directory;
  const std::size_t length = target.DirectoryLength();
  if (!directory.Put(0, length > 0 ? std::string_view(target.chars, length) : ".")) {
    err = ENAMETOOLONG;
    return -1;
  }
  const int fd = RetryInterrupted(
      [&] { return SysOpen(directory.chars, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  err = fd < 0 ? errno : 0;
  return fd;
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
// A failed read or write ends the run.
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

// Replaces the locked message file by a new one that holds its bytes from `from` to `to`, then
// the added bytes: made beside the file that the name leads to, synced, given the file's owner and
// mode, and renamed over it. False, with nothing changed and nothing pending, when the new file
// cannot be made or filled there (OpenReplacement). A failure of the disk ends the run with the
// file as it was.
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

// Ends the run for a failure of the move in place, after putting back the front of the file that
// it has overwritten when front_copy holds it: the first `kept` bytes (0 when they did not fit).
[[noreturn]] void FailMove(int fd, std::size_t kept, int err, IoDirection direction, Site site) {
  PwriteAll(fd, front_copy, kept, 0);
  FailStore(err, direction, site);
}

// Moves the bytes from `from` to the end of the file to its front and cuts the file after them, in
// place. When the bytes it overwrites fit in front_copy, a failure puts them back; a failure in the
// middle of a longer move leaves the file partly moved. A kill before the cut leaves the file at
// its old length, its front moved and its old bytes after it (see the protocol at the top).
void MoveRestToFront(int fd, off_t from, off_t size) {
  const off_t length = size - from;
  const std::size_t kept =
      length <= static_cast<off_t>(sizeof front_copy) ? static_cast<std::size_t>(length) : 0;
  if (kept > 0) ReadAt(fd, front_copy, kept, 0, kSiteClearMoveSave);
  for (off_t to = 0; to < length;) {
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
  const int err = SetLength(fd, length);
  if (err != 0) FailMove(fd, kept, err, IoDirection::kWrite, kSiteClearMoveCut);
}

// Whether the file still begins with the bytes of the shown message. A long message is read in
// blocks, with a look for the break between; a failed read ends the run.
bool StartsWithShownMessage(int fd, off_t size) {
  if (static_cast<std::uint64_t>(size) < shown_message.length) return false;
  ByteHash hash;
  for (std::uint64_t offset = 0; offset < shown_message.length;) {
    if (offset > 0) CheckForBreak();
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(sizeof block_buffer, shown_message.length - offset));
    const std::size_t got =
        ReadAt(fd, block_buffer, want, static_cast<off_t>(offset), kSiteClearCheck);
    if (got == 0) return false;
    HashBytes(hash, block_buffer, got);
    offset += got;
  }
  return HashValue(hash) == shown_message.hash;
}

// Removes the shown message from the front of the locked file, when the file still begins with
// it.
void RemoveShownMessage(int fd, const struct stat& status) {
  const off_t size = status.st_size;
  const bool shown = StartsWithShownMessage(fd, size);
  // A failure that the look for the break met on the terminal.
  CheckIo(kSiteClearCheck);
  if (!shown) return;

  DataTail tail;
  ReadDataTail(fd, size, kSiteClearTail, tail);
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
    const int err = size > 0 ? SetLength(fd, 0) : 0;
    if (err != 0) FailStore(err, IoDirection::kWrite, kSiteClearCut);
    return;
  }
  // Nothing of the file belongs to the shown message (it read as three empty lines): nothing to
  // remove.
  if (rest == 0) return;
  if (!ReplaceFile(fd, status, rest, size, nullptr, 0)) MoveRestToFront(fd, rest, size);
}

// The message file as ReadMessage takes it in: blocks of block_buffer, the bytes passed counted and
// hashed.
struct ByteSource {
  int fd;
  std::size_t at;      // the next byte in block_buffer
  std::size_t length;  // the bytes that block_buffer holds
  bool ended;          // the end of the file has been met, or a read has failed
  bool full_block;     // the last read filled the buffer: more is likely to follow
  std::uint64_t consumed;
  ByteHash hash;
  bool open_line;
};

// Reads more of the file after the bytes held; false at the end of the file, after a failed read
// and while any failure is pending (which a read must not replace). Between full blocks of a long
// file it looks for the break.
bool ReadMore(ByteSource& source) {
  if (source.ended || source.length == sizeof block_buffer || IsIoErrorPending()) return false;
  if (source.full_block) CheckForBreak();
  const ssize_t n = RetryInterrupted([&] {
    return SysRead(source.fd, block_buffer + source.length, sizeof block_buffer - source.length);
  });
  if (n <= 0) {
    if (n < 0) NoteFailure(errno, IoDirection::kRead);
    source.ended = true;
    return false;
  }
  source.length += static_cast<std::size_t>(n);
  source.full_block = source.length == sizeof block_buffer;
  return true;
}

// Whether the Ctrl-Z that is the next byte ends the data: it does when it lies within the last
// kTailWindow bytes of the file. Reads ahead until that is known.
bool EndsDataHere(ByteSource& source) {
  if (IsInTailWindow(source.length - source.at) && !source.ended) {
    // At most kTailWindow bytes, moved by a loop of its own rather than the library's memmove.
    for (std::size_t i = source.at; i < source.length; ++i)
      block_buffer[i - source.at] = block_buffer[i];
    source.length -= source.at;
    source.at = 0;
    while (IsInTailWindow(source.length) && ReadMore(source)) {
    }
  }
  return IsInTailWindow(source.length - source.at);
}

// The next byte without passing it; -1 at the end of the data or after a failed read.
int PeekByte(ByteSource& source) {
  if (source.at == source.length) {
    source.at = 0;
    source.length = 0;
    if (!ReadMore(source)) return -1;
  }
  const unsigned char c = block_buffer[source.at];
  if (c == kDataEnd && EndsDataHere(source)) return -1;
  return c;
}

void PassByte(ByteSource& source) {
  HashByte(source.hash, block_buffer[source.at]);
  ++source.at;
  ++source.consumed;
}

// Passes every byte up to the next line end or the end of the data, a block at a time.
void PassLineRest(ByteSource& source) {
  while (PeekByte(source) >= 0) {
    const unsigned char* from = block_buffer + source.at;
    const std::size_t count = FindLineEndByte(from, source.length - source.at);
    if (count == 0) {
      if (*from != kDataEnd) return;
      PassByte(source);  // a Ctrl-Z before the last kTailWindow bytes: an ordinary character
    } else {
      HashBytes(source.hash, from, count);
      source.at += count;
      source.consumed += count;
    }
    source.open_line = true;
  }
}

// Reads one line of at most kShownLineWidth characters; the rest of a longer line and its line
// end (CR LF, CR or LF) are passed over. Past the end of the data every line is empty.
void ReadMessageLine(ByteSource& source, Text& line) {
  line.length = 0;
  // The line's characters a block at a time: up to the next line end, the end of the data or
  // the limit.
  while (line.length < kShownLineWidth && PeekByte(source) >= 0) {
    const unsigned char* from = block_buffer + source.at;
    std::size_t count =
        FindLineEndByte(from, std::min(source.length - source.at, kShownLineWidth - line.length));
    if (count == 0) {
      if (*from != kDataEnd) break;  // CR or LF: the line ends
      count = 1;  // a Ctrl-Z before the last kTailWindow bytes: an ordinary character
    }
    for (std::size_t i = 0; i < count; ++i) line.chars[line.length++] = static_cast<char>(from[i]);
    HashBytes(source.hash, from, count);
    source.at += count;
    source.consumed += count;
    source.open_line = true;
  }
  PassLineRest(source);
  const int c = PeekByte(source);
  if (c != kCr && c != kLf) return;
  PassByte(source);
  source.open_line = false;
  if (c == kCr && PeekByte(source) == kLf) PassByte(source);
}

void AppendLine(unsigned char* message, std::size_t& length, std::string_view line) {
  const std::size_t count = std::min(line.size(), kStoredLineWidth);
  for (std::size_t i = 0; i < count; ++i) message[length++] = static_cast<unsigned char>(line[i]);
  message[length++] = kCr;
  message[length++] = kLf;
}

// The bytes of a stored message (at least kStoredMessageCapacity), after a line end that ends the
// data's last line first when it has none; returns their number.
std::size_t ComposeMessage(unsigned char* message, bool end_last_line, std::string_view line1,
                           std::string_view line2, std::string_view line3) {
  std::size_t length = 0;
  if (end_last_line) {
    message[length++] = kCr;
    message[length++] = kLf;
  }
  AppendLine(message, length, line1);
  AppendLine(message, length, line2);
  AppendLine(message, length, line3);
  return length;
}

// Stores the message when there is no message file: written whole into a new file beside where
// the name leads, synced and renamed into place, while the directory's lock keeps other first
// stores out. False, with nothing done, when a file has appeared under the name meanwhile. A
// failure leaves nothing behind.
bool StoreAsNewFile(const unsigned char* message, std::size_t length) {
  Path target;
  struct stat found;
  int err = ResolveMessagePath(target, found);
  if (err == 0) return false;
  if (err != ENOENT) FailStore(err, IoDirection::kOpen, kSiteAppendResolve);
  const int directory = OpenDirectoryOf(target, err);
  if (directory < 0) FailStore(err, IoDirection::kOpen, kSiteAppendDirectory);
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

// An append's change in place: the message written over the file from cut, the data end.
struct InPlaceAppend {
  int fd;
  off_t cut;
  off_t size;                        // the file's length before
  const unsigned char* overwritten;  // the file's bytes from cut to size before
};

// Gives the file back what it held before the append, then ends the run for the append's failure
// at site. Failures of the undo are not reported: the append's own is.
[[noreturn]] void FailAppend(const InPlaceAppend& change, int err, Site site) {
  SetLength(change.fd, change.size);
  PwriteAll(change.fd, change.overwritten, static_cast<std::size_t>(change.size - change.cut),
            change.cut);
  FailStore(err, IoDirection::kWrite, site);
}

// Writes the message over the file from change.cut in one write, cuts the file after it when it
// ends before the file did, and syncs: the sync is the commit point. A failure before it undoes
// the change and ends the run.
void AppendInPlace(const InPlaceAppend& change, const unsigned char* message, std::size_t length) {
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

// The check sites of opening the message file for a change.
struct ChangeSites {
  Site open;
  Site lock;
  Site size;
  Site recheck;
};

// Opens the message file for a change: takes its lock, measures it anew and makes sure that the
// name still leads to it, or opens it again. Returns the descriptor with status describing the
// file, or -1 with nothing pending when there is no file.
int OpenForChange(struct stat& status, const ChangeSites& sites) {
  for (;;) {
    int err = 0;
    const int fd = OpenMessageFile(O_RDWR, status, err);
    if (fd < 0 && err == ENOENT) {
      ClearIoError();
      return -1;
    }
    CheckIo(sites.open);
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

}  // namespace

bool ReadMessage() {
  struct stat status;
  int err = 0;
  const int fd = OpenMessageFile(O_RDONLY, status, err);
  if (fd < 0) {
    ClearIoError();
    return false;
  }
  ByteSource source = {fd, 0, 0, false, false, 0, {}, false};
  ReadMessageLine(source, MessageLines[0]);
  CheckIo(kSiteReadLine1);
  ReadMessageLine(source, MessageLines[1]);
  CheckIo(kSiteReadLine2);
  ReadMessageLine(source, MessageLines[2]);
  CheckIo(kSiteReadLine3);
  shown_message = {source.consumed, HashValue(source.hash), source.open_line};
  CloseMessageFile(fd);
  CheckIo(kSiteReadClose);
  return true;
}

std::int32_t MessageFileSize() {
  struct stat status;
  int err = 0;
  const int fd = OpenMessageFile(O_RDONLY, status, err);
  off_t size = -1;
  if (fd < 0) {
    // The length query finds no open file; the open's own reason is kept for the plain words.
    SetIoError(kFileNotOpen, kMessageFileName, err);
  } else {
    size = status.st_size;
  }
  CheckIo(kSiteSizeQuery);
  CloseMessageFile(fd);
  CheckIo(kSiteSizeClose);
  return static_cast<std::int32_t>(std::min<off_t>(size, std::numeric_limits<std::int32_t>::max()));
}

void ClearMessage() {
  struct stat status;
  const int fd =
      OpenForChange(status, {kSiteClearOpen, kSiteClearLock, kSiteClearSize, kSiteClearRecheck});
  // The file is gone (removed while the prompt waited): nothing to delete, nothing is created.
  if (fd < 0) return;
  RemoveShownMessage(fd, status);
  // Done or not needed: a failed close takes nothing back.
  CloseQuietly(fd);
}

void AppendMessage(std::string_view line1, std::string_view line2, std::string_view line3) {
  unsigned char message[kStoredMessageCapacity];
  struct stat status;
  int fd;
  while ((fd = OpenForChange(status, {kSiteAppendOpen, kSiteAppendLock, kSiteAppendSize,
                                      kSiteAppendRecheck})) < 0) {
    if (StoreAsNewFile(message, ComposeMessage(message, false, line1, line2, line3))) return;
  }
  DataTail tail;
  ReadDataTail(fd, status.st_size, kSiteAppendTail, tail);
  const std::size_t length = ComposeMessage(message, !EndsAtLineStart(tail), line1, line2, line3);
  // A message shorter than the Ctrl-Z and what follows it cannot overwrite them in one write: the
  // file is replaced by a new one with the data and the message.
  const bool shorter = tail.end + static_cast<off_t>(length) < tail.size;
  if (!shorter || !ReplaceFile(fd, status, 0, tail.end, message, length)) {
    AppendInPlace({fd, tail.end, tail.size, tail.bytes + (tail.end - tail.start)}, message, length);
  }
  CloseQuietly(fd);
}
