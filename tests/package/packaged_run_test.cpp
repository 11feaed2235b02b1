// The program as the Debian package installs it, run in a pseudo-terminal. check_package.sh
// unpacks the package and names the unpacked program in QUILMARK_PACKAGED_BINARY.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "process.h"
#include "pty_run.h"

namespace {

using qmtest::PtyRun;
using qmtest::RunOptions;
using qmtest::TempDir;

RunOptions PackagedRun(const TempDir& dir, std::vector<std::string> args) {
  const char* binary = std::getenv("QUILMARK_PACKAGED_BINARY");
  RunOptions options;
  options.binary = binary != nullptr ? binary : "";
  options.args = std::move(args);
  options.cwd = dir.Path();
  return options;
}

class PackagedProgram : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("QUILMARK_PACKAGED_BINARY"), nullptr)
        << "QUILMARK_PACKAGED_BINARY must name the unpacked program "
           "(tests/package/check_package.sh)";
  }
};

TEST_F(PackagedProgram, ShowsTheVersionScreen) {
  TempDir dir;
  PtyRun run(PackagedRun(dir, {"V"}));
  EXPECT_EQ(run.WaitExit(), 0) << run.ScreenText();
  EXPECT_EQ(run.RowText(1), "Quilmark Revision 1.0");
  EXPECT_EQ(run.RowText(2), "");
  EXPECT_EQ(run.RowText(3), "Version: 1.0");
  EXPECT_EQ(run.RowText(4), "Released: January 1992");
}

// The run at login shows the pending message and D deletes it, leaving the next one.
TEST_F(PackagedProgram, ShowsAndDeletesThePendingMessage) {
  TempDir dir;
  dir.Write("quilmark.nte", "Caf\x82\r\nsecond\r\nthird\r\nnext 1\r\nnext 2\r\nnext 3\r\n");
  PtyRun run(PackagedRun(dir, {}));
  ASSERT_TRUE(run.WaitForText("Press return to keep message, 'D' to delete.")) << run.ScreenText();
  // A key typed before the program reads the prompt's key would be typed ahead, and kept.
  ASSERT_TRUE(run.WaitFor([](const PtyRun& r) {
    return qmtest::InSyscall(r.Pid(), qmtest::kRead, 1);
  })) << run.ScreenText();
  EXPECT_EQ(run.RowText(1), "QUILMARK 1.0");
  EXPECT_EQ(run.RowText(2), "Message: (1 of 2)");
  EXPECT_EQ(run.RowText(3), "Café");
  EXPECT_EQ(run.RowText(4), "second");
  EXPECT_EQ(run.RowText(5), "third");
  run.Type("d");
  EXPECT_EQ(run.WaitExit(), 0) << run.ScreenText();
  EXPECT_EQ(dir.Read("quilmark.nte"), "next 1\r\nnext 2\r\nnext 3\r\n");
}

}  // namespace
