// What the files of the harness share: errors of system calls as exceptions, the unprivileged
// user, descriptors closed once, the terminal's size, and the deadlines of its waits.
#ifndef QUILMARK_TESTS_HARNESS_PTY_FDS_H_
#define QUILMARK_TESTS_HARNESS_PTY_FDS_H_

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace qmtest {

using Clock = std::chrono::steady_clock;

// The unprivileged user and group that a run or a test's folder is given to when the tests run as
// root: nobody and nogroup.
inline constexpr uid_t kNobodyUid = 65534;
inline constexpr gid_t kNobodyGid = 65534;

// Longest single wait inside a loop, so every loop notices its deadline and the child's end
// promptly.
inline constexpr int kSliceMs = 10;

inline std::runtime_error SystemError(const std::string& what, int err) {
  return std::runtime_error(what + ": " + std::strerror(err));
}

// The strings as execve takes them: their C strings, then a null pointer.
inline std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

inline void CloseFd(int& fd) {
  if (fd >= 0) {
    close(fd);
    fd = -1;
  }
}

inline struct winsize WindowSize(int rows, int cols) {
  struct winsize size {};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  return size;
}

// The milliseconds left until the deadline, 0 once it has passed.
inline int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace qmtest

#endif  // QUILMARK_TESTS_HARNESS_PTY_FDS_H_
