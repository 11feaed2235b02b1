#include "store/attributes.h"

#include <cerrno>
#include <cstddef>
#include <string_view>

#include "base/system.h"
#include "base/widths.h"
#include "store/file_io.h"

namespace {

// The mode bits that a replacing file takes from the file it replaces: the permissions, the
// set-user and set-group bits and the sticky bit.
constexpr mode_t kPermissionBits = 07777;

constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr std::string_view kUserPrefix = "user.";

// The message file's attribute names, each ended by a NUL, as flistxattr gives them.
char attribute_names[kAttributeCapacity];

// Whether the NUL-terminated name begins with prefix (or, with whole, is it).
bool NameStarts(const char* name, std::string_view prefix, bool whole) {
  std::size_t i = 0;
  for (; i < prefix.size(); ++i) {
    if (name[i] != prefix[i]) return false;
  }
  return !whole || name[i] == '\0';
}

// Whether err says that the file has no such attribute, or its file system none at all (ENOTSUP,
// which on Linux is EOPNOTSUPP too).
bool IsMissing(int err) {
  return err == kNoSuchAttribute || err == ENOTSUP;
}

// Copies the attribute name, its value read into block_buffer, from fd to new_fd; false when it
// cannot be read or set.
bool CopyAttribute(int fd, int new_fd, const char* name) {
  const ssize_t length =
      RetryInterrupted([&] { return SysFgetxattr(fd, name, block_buffer, sizeof block_buffer); });
  if (length < 0) return false;
  return RetryInterrupted([&] {
           return SysFsetxattr(new_fd, name, block_buffer, static_cast<std::size_t>(length), 0);
         }) == 0;
}

}  // namespace

bool GiveAttributes(int fd, int new_fd) {
  ssize_t length =
      RetryInterrupted([&] { return SysFlistxattr(fd, attribute_names, sizeof attribute_names); });
  if (length < 0) {
    if (!IsMissing(errno)) return false;
    length = 0;
  }
  bool has_acl = false;
  for (std::size_t at = 0; at < static_cast<std::size_t>(length);) {
    const char* name = attribute_names + at;
    has_acl = has_acl || NameStarts(name, kAccessAcl, true);
    if (NameStarts(name, kUserPrefix, false) && !CopyAttribute(fd, new_fd, name)) return false;
    while (at < static_cast<std::size_t>(length) && attribute_names[at] != '\0') ++at;
    ++at;
  }
  // The ACL last: one that denies its owner writing would keep the user attributes from being set.
  if (has_acl) return CopyAttribute(fd, new_fd, kAccessAcl);
  // A directory's default ACL gives every file made in it an access ACL of its own.
  return RetryInterrupted([&] { return SysFremovexattr(new_fd, kAccessAcl); }) == 0 ||
         IsMissing(errno);
}

bool GiveMode(const struct stat& status, int new_fd) {
  const mode_t mode = status.st_mode & kPermissionBits;
  if (RetryInterrupted([&] { return SysFchmod(new_fd, mode); }) != 0) return false;
  struct stat given;
  return StatusOf(new_fd, given) == 0 && (given.st_mode & kPermissionBits) == mode;
}
