#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "main/run.h"

namespace {

TEST(RunTimeReport, GivesThreeDigitsOfTheCodeAndFourHexDigitsOfTheSite) {
  struct Case {
    int code;
    std::uint16_t site;
    const char* line;
  } cases[] = {
      {5, 0x0102, "Runtime error 005 at 0000:0102.\r\n"},
      {103, 0xBEEF, "Runtime error 103 at 0000:BEEF.\r\n"},
      {255, 0x0000, "Runtime error 255 at 0000:0000.\r\n"},
      {256 + 2, 0x00A0, "Runtime error 002 at 0000:00A0.\r\n"},
  };
  for (const Case& c : cases) {
    char out[40];
    std::size_t n = FormatRunTimeReport(out, c.code, c.site);
    EXPECT_EQ(std::string(out, n), c.line);
  }
}

TEST(FailureCodes, MapSystemErrorsToDosNumbers) {
  struct Case {
    int err;
    IoDirection direction;
    int code;
  } cases[] = {
      {ENOENT, IoDirection::kOpen, 2},   {ENOTDIR, IoDirection::kOpen, 3},
      {ELOOP, IoDirection::kOpen, 3},    {EMFILE, IoDirection::kOpen, 4},
      {EACCES, IoDirection::kOpen, 5},   {EISDIR, IoDirection::kOpen, 5},
      {EBADF, IoDirection::kRead, 6},    {ENOSPC, IoDirection::kWrite, 101},
      {EFBIG, IoDirection::kWrite, 101}, {EROFS, IoDirection::kOpen, 150},
      {ENXIO, IoDirection::kOpen, 152},  {EIO, IoDirection::kRead, 161},
      {EIO, IoDirection::kWrite, 160},   {EPROTO, IoDirection::kWrite, 162},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FailureCodeFor(c.err, c.direction), c.code) << "errno " << c.err;
  }
}

}  // namespace
