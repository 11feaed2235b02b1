/*
 * Checks the text and numbers a failed run gives: the report line with its code and site, the
 * reason line built from up to three texts, and the exit code chosen for a system error. Both
 * formatters fill a caller's buffer and return a length, so the tests compare exactly that many
 * bytes. The tables hold whole expected lines, which pins punctuation and line ends too: CR LF for
 * the report, a bare LF for the reason.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "base/failure.h"
#include "fixtures.h"

namespace {

TEST(RunTimeReport, GivesThreeDigitsOfTheCodeAndFourHexDigitsOfTheSite) {
  struct Case {
    // Only the low eight bits are printed: 256 + 2 comes out as 002, so the field stays three
    // digits wide.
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
    char out[kReportLineCapacity];
    std::size_t n = FormatRunTimeReport(out, c.code, c.site);
    EXPECT_EQ(std::string(out, n), c.line);
  }
}

TEST(FailureReason, NamesTheSubjectThenTheReasonThenTheHint) {
  struct Case {
    const char* subject;
    const char* reason;
    const char* hint;
    // An empty reason or hint takes its punctuation with it. Each byte of a character cut short
    // gets its own U+FFFD: C2 9B and C2 85 give one each, FF one, E2 82 two, five in all.
    const char* line;
  } cases[] = {
      {"quilmark.nte", "Permission denied", "", "quilmark: quilmark.nte: Permission denied\n"},
      {"no terminal (commands need one)", "", "", "quilmark: no terminal (commands need one)\n"},
      {"printer /dev/lp0", "No such device", "QUILMARK_PRINTER names the printer",
       "quilmark: printer /dev/lp0: No such device (QUILMARK_PRINTER names the printer)\n"},
      {"quilmark.nte", "", "not a regular file", "quilmark: quilmark.nte (not a regular file)\n"},
      // A name's control codes show as their glyphs; C1 controls and bytes that are not UTF-8 as
      // U+FFFD; the rest as it is.
      {"a\x1b]0;t\x07\x1b[2J\tb\x7f", "No such file or directory", "",
       "quilmark: a\u2190]0;t\u2022\u2190[2J\u25CBb\u2302: No such file or directory\n"},
      {"\xc2\x9b\xc2\x85\xff\xe2\x82 caf\xc3\xa9 \xe6\x97\xa5", "", "",
       "quilmark: \uFFFD\uFFFD\uFFFD\uFFFD\uFFFD caf\u00e9 \u65e5\n"},
  };
  for (const Case& c : cases) {
    char out[kReasonLineCapacity];
    std::size_t n = FormatFailureReason(out, c.subject, c.reason, c.hint);
    EXPECT_EQ(std::string(out, n), c.line);
  }
  // Each part is a text: at most 255 characters of it, and the buffer holds all three.
  const std::string long_part(300, 'x');
  char out[kReasonLineCapacity];
  std::size_t n = FormatFailureReason(out, long_part, long_part, long_part);
  const std::string part(kTextCapacity, 'x');
  EXPECT_EQ(std::string(out, n), "quilmark: " + part + ": " + part + " (" + part + ")\n");
  // Cut between two characters; shown, each part may take three times its bytes.
  const std::string accents = qmtest::Repeat("\u00e9", 150);
  // 150 accents are 300 bytes. The limit of 255 bytes would split the 128th, so 127 whole ones
  // remain, 254 bytes.
  n = FormatFailureReason(out, accents, "", "");
  EXPECT_EQ(std::string(out, n), "quilmark: " + qmtest::Repeat("\u00e9", 127) + "\n");
  const std::string escapes(300, '\x1b');
  // Each ESC becomes a three-byte arrow after the cut to 255, so a part grows to 765 bytes and the
  // line to 2295 plus 16 of prefix and punctuation.
  n = FormatFailureReason(out, escapes, escapes, escapes);
  const std::string arrows = qmtest::Repeat("\u2190", kTextCapacity);
  EXPECT_EQ(std::string(out, n), "quilmark: " + arrows + ": " + arrows + " (" + arrows + ")\n");
}

TEST(FailureCodes, MapSystemErrorsToDosNumbers) {
  struct Case {
    int err;
    // The direction matters where one errno has two codes: EIO is 161 on a read but 160 on a
    // write.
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
