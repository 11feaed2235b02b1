#include "store/paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/decimal.h"
#include "base/failure.h"
#include "base/run.h"
#include "base/system.h"
#include "store/byte_hash.h"
#include "store/file_io.h"
#include "store/store.h"

namespace {

// The characters of the C string s up to its NUL, counted here rather than by the library: at most
// kPathCapacity of them, more than a Path holds.
std::string_view ViewOfPath(const char* s) {
  std::size_t length = 0;
  while (length < kPathCapacity && s[length] != '\0') ++length;
  return {s, length};
}

// The letters of the new file's name: lower-case letters and digits, which need no quoting in a
// shell and keep one name however a file system folds case; 32 of them, so that each letter takes
// the next five bits of the seed.
constexpr char kNameLetters[] = "abcdefghijklmnopqrstuvwxyz012345";
constexpr int kBitsPerNameLetter = 5;
static_assert(sizeof kNameLetters - 1 == 1U << kBitsPerNameLetter, "a letter for every five bits");

// The first bytes of a file's name that a hidden name holds: all of them, or as many as leave room
// for the dots and the letters in a name that the directory takes, cut before a character rather
// than inside it.
std::string_view HiddenPart(std::string_view base) {
  constexpr std::size_t kMost = kFileNameCapacity - kNewFileNameLetters - 2;
  if (base.size() <= kMost) return base;
  constexpr unsigned char kContinuationMask = 0xC0;
  constexpr unsigned char kContinuation = 0x80;
  std::size_t cut = kMost;
  while (cut > 0 && (static_cast<unsigned char>(base[cut]) & kContinuationMask) == kContinuation) {
    --cut;
  }
  return base.substr(0, cut);
}

// Puts into name a hidden name beside the file that target names: "." + its name (its start, when
// it is long) + "." + letters from the clock, which differ from one attempt to the next. False when
// it does not fit.
bool PutHiddenName(const Path& target, int attempt, Path& name) {
  const std::size_t directory = target.DirectoryLength();
  const std::string_view base = HiddenPart({target.chars + directory, target.length - directory});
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
  return name.Put(0, std::string_view(target.chars, directory)) && name.Put(name.length, ".") &&
         name.Put(name.length, base) &&
         name.Put(name.length, std::string_view(letters, sizeof letters));
}

// Puts into directory the directory that holds the file target names ("." when the name has no
// directory part); false when it does not fit.
bool PutDirectoryOf(const Path& target, Path& directory) {
  return directory.Put(0, DirectoryOf(target));
}

}  // namespace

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

std::string_view DirectoryOf(const Path& target) {
  const std::size_t length = target.DirectoryLength();
  if (length == 0) return ".";
  return {target.chars, length > 1 ? length - 1 : length};
}

int OpenDirectoryOf(const Path& target, int& err) {
  Path directory;
  if (!PutDirectoryOf(target, directory)) {
    err = ENAMETOOLONG;
    return -1;
  }
  const int fd = RetryInterrupted(
      [&] { return SysOpen(directory.chars, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  err = fd < 0 ? errno : 0;
  return fd;
}

[[noreturn]] void FailDirectory(const Path& target, int err, Site site) {
  if (err != ENOENT) FailStore(err, IoDirection::kOpen, site);
  SetIoError(kFileNotFound, DirectoryOf(target), err, "the folder of the message file");
  RunTimeError(kFileNotFound, site);
}

void SyncDirectoryOf(const Path& target) {
  int err = 0;
  const int fd = OpenDirectoryOf(target, err);
  if (fd < 0) return;
  SyncData(fd);
  CloseQuietly(fd);
}

int CreateBeside(const Path& target, mode_t mode, Path& name, int& err) {
  err = EEXIST;
  for (int attempt = 0; attempt < kNewFileAttempts && err == EEXIST; ++attempt) {
    if (!PutHiddenName(target, attempt, name)) {
      err = ENAMETOOLONG;
      break;
    }
    const int fd = RetryInterrupted([&] {
      return SysOpen(name.chars, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    });
    if (fd >= 0) return fd;
    err = errno;
  }
  name.Put(0, "");
  return -1;
}

int LinkBeside(int fd, const Path& target, Path& name) {
  int err = EEXIST;
  for (int attempt = 0; attempt < kNewFileAttempts && err == EEXIST; ++attempt) {
    if (!PutHiddenName(target, attempt, name)) {
      err = ENAMETOOLONG;
      break;
    }
    err = LinkDescriptor(fd, name);
  }
  if (err != 0) name.Put(0, "");
  return err;
}

int LinkDescriptor(int fd, const Path& name) {
  constexpr std::string_view kOwnDescriptors = "/proc/self/fd/";
  char digits[kDecimalCapacity];
  Path self;
  self.Put(0, kOwnDescriptors);
  self.Put(self.length, std::string_view(digits, FormatDecimal(digits, static_cast<unsigned>(fd))));
  return RetryInterrupted([&] { return SysLinkat(self.chars, name.chars, AT_SYMLINK_FOLLOW); }) == 0
             ? 0
             : errno;
}

int RenameOver(const Path& from, const Path& target) {
  return RetryInterrupted([&] { return SysRename(from.chars, target.chars); }) == 0 ? 0 : errno;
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
