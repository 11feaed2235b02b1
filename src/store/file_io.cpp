/*
 * Wraps the system calls on the message file so that callers get a plain result: 0 or an errno
 * value, a byte count, or a descriptor. Low-level helpers return the error and leave its handling
 * to the caller. Above them, a failure is either recorded through SetIoError, to be picked up by a
 * later CheckIo, or passed straight to RunTimeError. The path is shared state, found once and used
 * both for opening and for naming the file in failures.
 */
#include "store/file_io.h"

#include <cerrno>
#include <string_view>

#include "base/environment.h"
#include "base/failure.h"
#include "base/run.h"
#include "base/system.h"
#include "base/text.h"
#include "store/store.h"

unsigned char block_buffer[kStoreBlockSize];

namespace {

// The message file's path, looked up at the first operation.
const char* message_file_path = nullptr;

}  // namespace

const char* MessageFilePath() {
  if (message_file_path == nullptr) {
    const char* chosen = FindEnvironmentValue(kMessageFileVariable);
    // A variable that is set but empty counts as unset. Only the pointer is kept, so the
    // characters must stay in place for as long as the path is used.
    message_file_path = chosen != nullptr && chosen[0] != '\0' ? chosen : kDefaultMessageFileName;
  }
  return message_file_path;
}

std::string_view MessageFileSubject() {
  return ViewOfString(MessageFilePath());
}

void NoteFailure(int err, IoDirection direction) {
  SetIoError(FailureCodeFor(err, direction), MessageFileSubject(), err);
}

[[noreturn]] void FailStore(int err, IoDirection direction, Site site) {
  const int code = FailureCodeFor(err, direction);
  SetIoError(code, MessageFileSubject(), err);
  RunTimeError(code, site);
}

// An inode number is unique only within its device, so both must match.
bool IsSameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool IsUnchangedSince(const struct stat& now, const struct stat& then) {
#ifdef __APPLE__
  const timespec& now_changed = now.st_ctimespec;
  const timespec& then_changed = then.st_ctimespec;
#else
  const timespec& now_changed = now.st_ctim;
  const timespec& then_changed = then.st_ctim;
#endif
  // The length alone would miss an overwrite of equal size. Nanoseconds are compared too, so two
  // changes within one second can still differ.
  return now.st_size == then.st_size && now_changed.tv_sec == then_changed.tv_sec &&
         now_changed.tv_nsec == then_changed.tv_nsec;
}

int StatusOf(int fd, struct stat& status) {
  return RetryInterrupted([&] { return SysFstat(fd, &status); }) == 0 ? 0 : errno;
}

int StatusOfPath(const char* path, struct stat& status, bool follow) {
  const int flags = follow ? 0 : AT_SYMLINK_NOFOLLOW;
  return RetryInterrupted([&] { return SysFstatat(path, &status, flags); }) == 0 ? 0 : errno;
}

void CloseQuietly(int fd) {
  SysClose(fd);
}

int OpenMessageFile(int flags, struct stat& status, int& err) {
  // Without O_NONBLOCK, opening a FIFO for reading would wait for a writer before the type check
  // below could refuse it.
  const int fd =
      RetryInterrupted([&] { return SysOpen(MessageFilePath(), flags | O_NONBLOCK | O_CLOEXEC); });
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
    // A directory says so, as its open for writing does; a FIFO or device has no error of its own.
    err = S_ISDIR(status.st_mode) ? EISDIR : 0;
    constexpr std::string_view kNotRegular = "not a regular file";
    SetIoError(kAccessDenied, MessageFileSubject(), err,
               err != 0 ? std::string_view() : kNotRegular);
    return -1;
  }
  return fd;
}

int OpenMessageFileIfThere(int flags, struct stat& status, Site site) {
  int err = 0;
  const int fd = OpenMessageFile(flags, status, err);
  // The failure is already noted by now, so it has to be cleared before returning, or the next
  // check would report a missing file as an error. A refused FIFO has err 0 and goes on to
  // CheckIo.
  if (fd < 0 && err == ENOENT) {
    ClearIoError();
    return -1;
  }
  CheckIo(site);
  return fd;
}

void CloseMessageFile(int fd) {
  // After EINTR the descriptor may already be released, as on Linux, so the close is not repeated:
  // the number could by then belong to another file.
  if (SysClose(fd) != 0 && errno != EINTR) NoteFailure(errno, IoDirection::kWrite);
}

int PreadAll(int fd, unsigned char* bytes, std::size_t count, off_t offset, std::size_t& got) {
  got = 0;
  while (got < count) {
    // Buffer and offset advance together: with count 10 and a first read of 6, the second asks for
    // 4 bytes at offset + 6.
    const ssize_t n = RetryInterrupted(
        [&] { return SysPread(fd, bytes + got, count - got, offset + static_cast<off_t>(got)); });
    if (n < 0) return errno;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return 0;
}

std::size_t ReadAt(int fd, unsigned char* bytes, std::size_t count, off_t offset, Site site) {
  std::size_t got = 0;
  const int err = PreadAll(fd, bytes, count, offset, got);
  if (err != 0) FailStore(err, IoDirection::kRead, site);
  return got;
}

std::size_t ReadOnceAt(int fd, unsigned char* bytes, std::size_t count, off_t offset, Site site) {
  const ssize_t n = RetryInterrupted([&] { return SysPread(fd, bytes, count, offset); });
  if (n < 0) FailStore(errno, IoDirection::kRead, site);
  return static_cast<std::size_t>(n);
}

int PwriteAll(int fd, const unsigned char* bytes, std::size_t count, off_t offset) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = RetryInterrupted([&] {
      return SysPwrite(fd, bytes + done, count - done, offset + static_cast<off_t>(done));
    });
    if (n < 0) return errno;
    // Zero bytes written would otherwise repeat this loop forever.
    if (n == 0) return ENOSPC;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int SetLength(int fd, off_t length) {
  return RetryInterrupted([&] { return SysFtruncate(fd, length); }) == 0 ? 0 : errno;
}

int SyncData(int fd) {
  if (RetryInterrupted([&] { return SysFsync(fd); }) == 0 || errno == EINVAL) return 0;
  return errno;
}
