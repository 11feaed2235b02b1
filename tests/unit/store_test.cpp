#include "store/store.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "main/run.h"
#include "main/signals.h"
#include "pty_run.h"

namespace {

using qmtest::TempDir;

constexpr char kName[] = "quilmark.nte";

// Runs the program's own code as the unprivileged user when the tests run as root, so that file
// permissions hold.
void DropPrivileges() {
  if (geteuid() != 0) return;
  if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
      setresuid(65534, 65534, 65534) != 0) {
    _exit(99);
  }
}

class StoreTest : public testing::Test {
 protected:
  explicit StoreTest(bool for_nobody = false) : dir_(for_nobody) {}
  void SetUp() override {
    ASSERT_NE(getcwd(previous_, sizeof previous_), nullptr);
    ASSERT_EQ(chdir(dir_.Path().c_str()), 0);
    TakeIoError();
  }
  void TearDown() override { ASSERT_EQ(chdir(previous_), 0); }

  std::string Line(int i) const { return std::string(MessageLines[i].View()); }

  TempDir dir_;
  char previous_[4096] = {};
};

class UnprivilegedStoreTest : public StoreTest {
 protected:
  UnprivilegedStoreTest() : StoreTest(true) {}
};

TEST_F(StoreTest, ReadsTheFirstThreeLinesAsTheReaderSeesThem) {
  const std::string l79(79, 'x');
  struct Case {
    std::string bytes;
    std::string line1, line2, line3;
  } cases[] = {
      {"a\r\nb\r\nc\r\n", "a", "b", "c"},
      {"a\rb\rc\r", "a", "b", "c"},
      {"a\nb\nc\n", "a\nb\nc\n", "", ""},
      {"one\r\ntw\x1ao\r\nthree\r\n", "one", "tw", ""},
      {l79 + "\r\nnext\r\nlast", l79.substr(0, 74), "next", "last"},
      {"\r\n\r\n\r\n", "", "", ""},
      {"m1\r\nm2\r\nm3\r\nn1\r\nn2\r\nn3\r\n", "m1", "m2", "m3"},
      {"a\r\r\nb\r\n", "a", "", "b"},
      {"", "", "", ""},
      {"\x1a"
       "after",
       "", "", ""},
      {"\x01\x1b[2J\x07\r\n", "\x01\x1b[2J\x07", "", ""},
  };
  for (const Case& c : cases) {
    dir_.Write(kName, c.bytes);
    ASSERT_TRUE(ReadMessage()) << testing::PrintToString(c.bytes);
    EXPECT_EQ(Line(0), c.line1) << testing::PrintToString(c.bytes);
    EXPECT_EQ(Line(1), c.line2) << testing::PrintToString(c.bytes);
    EXPECT_EQ(Line(2), c.line3) << testing::PrintToString(c.bytes);
    EXPECT_EQ(MessageFileSize(), static_cast<std::int32_t>(c.bytes.size()));
  }
}

TEST_F(StoreTest, AbsentFileLeavesTheLinesAsTheyWere) {
  dir_.Write(kName, "keep\r\n");
  ASSERT_TRUE(ReadMessage());
  ASSERT_EQ(unlink(kName), 0);
  EXPECT_FALSE(ReadMessage());
  EXPECT_EQ(Line(0), "keep");
  EXPECT_FALSE(IsIoErrorPending());
}

TEST_F(StoreTest, NonRegularFilesCountAsAbsent) {
  ASSERT_EQ(mkfifo(kName, 0600), 0);
  EXPECT_FALSE(ReadMessage());
  ASSERT_EQ(unlink(kName), 0);
  ASSERT_EQ(mkdir(kName, 0700), 0);
  EXPECT_FALSE(ReadMessage());
  ASSERT_EQ(rmdir(kName), 0);
  ASSERT_EQ(symlink("/dev/zero", kName), 0);
  EXPECT_FALSE(ReadMessage());
  EXPECT_FALSE(IsIoErrorPending());
}

TEST_F(StoreTest, AppendWritesTheLinesAfterTheStoredData) {
  const std::string block(200, 'q');
  struct Case {
    std::string before;
    std::string after;
  } cases[] = {
      {"", "a\r\n\r\nb\r\n"},
      {"m1\r\nm2\r\nm3\r\n", "m1\r\nm2\r\nm3\r\na\r\n\r\nb\r\n"},
      {"m\r\n\x1a", "m\r\na\r\n\r\nb\r\n"},
      {"m\r\n\x1ajunk after", "m\r\na\r\n\r\nb\r\n"},
      {"\x1a" + block + "\r\n", "\x1a" + block + "\r\na\r\n\r\nb\r\n"},
      // A last line without a line end gets one, so the new message starts on a line of its own.
      {"abc", "abc\r\na\r\n\r\nb\r\n"},
      {"abc\n", "abc\n\r\na\r\n\r\nb\r\n"},
      {"abc\r", "abc\ra\r\n\r\nb\r\n"},
      {"abc\x1a\r\n", "abc\r\na\r\n\r\nb\r\n"},
  };
  for (const Case& c : cases) {
    if (c.before.empty()) {
      unlink(kName);
    } else {
      dir_.Write(kName, c.before);
    }
    AppendMessage("a", "", "b");
    EXPECT_EQ(dir_.Read(kName), c.after) << testing::PrintToString(c.before);
  }
}

TEST_F(StoreTest, AppendStoresAtMost79CharactersALine) {
  AppendMessage(std::string(85, 'x'), "", "");
  EXPECT_EQ(dir_.Read(kName), std::string(79, 'x') + "\r\n\r\n\r\n");
}

TEST_F(StoreTest, ClearRemovesOnlyTheShownMessage) {
  struct Case {
    std::string bytes;
    std::string after;
  } cases[] = {
      {"m1\r\nm2\r\nm3\r\n", ""},
      {"m1\r\nm2\r\nm3\r\nn1\r\nn2\r\nn3\r\n", "n1\r\nn2\r\nn3\r\n"},
      {"m1\rm2\rm3\rn1\r", "n1\r"},
      {"m1\r\nm2\r\nm3\r\n\x1a"
       "junk",
       ""},
      {"only one line", ""},
      {"one\r\n\x1a"
       "rest",
       ""},
      {"\r\n\r\n\r\n", ""},
      {std::string(300, 'z') + "\r\n\r\n\r\nnext\r\n", "next\r\n"},
  };
  for (const Case& c : cases) {
    dir_.Write(kName, c.bytes);
    ASSERT_TRUE(ReadMessage());
    ClearMessage();
    EXPECT_EQ(dir_.Read(kName), c.after) << testing::PrintToString(c.bytes);
  }
}

TEST_F(StoreTest, ClearKeepsWhatAnotherRunChangedMeanwhile) {
  // Another run removed the shown message and stored a new one.
  dir_.Write(kName, "m1\r\nm2\r\nm3\r\n");
  ASSERT_TRUE(ReadMessage());
  dir_.Write(kName, "n1\r\nn2\r\nn3\r\n");
  ClearMessage();
  EXPECT_EQ(dir_.Read(kName), "n1\r\nn2\r\nn3\r\n");

  // Another run stored a message after the shown one, which ended without a line end.
  dir_.Write(kName, "m1\r\nm2\r\nm3");
  ASSERT_TRUE(ReadMessage());
  AppendMessage("n1", "n2", "n3");
  ClearMessage();
  EXPECT_EQ(dir_.Read(kName), "n1\r\nn2\r\nn3\r\n");

  // The file vanished: it is created empty.
  dir_.Write(kName, "m1\r\nm2\r\nm3\r\n");
  ASSERT_TRUE(ReadMessage());
  ASSERT_EQ(unlink(kName), 0);
  ClearMessage();
  EXPECT_TRUE(dir_.Exists(kName));
  EXPECT_EQ(dir_.Read(kName), "");
}

TEST_F(StoreTest, FullDiskLeavesTheFileAsItWas) {
  const std::string before = "m1\r\nm2\r\nm3\r\n\x1a";
  dir_.Write(kName, before);
  EXPECT_EXIT(
      {
        InstallRunHandlers();
        rlimit limit;
        limit.rlim_cur = limit.rlim_max = 20;
        setrlimit(RLIMIT_FSIZE, &limit);
        AppendMessage("a fairly long first line", "second", "third");
      },
      testing::ExitedWithCode(101), "");
  EXPECT_EQ(dir_.Read(kName), before);
}

TEST_F(UnprivilegedStoreTest, ReadOnlyFileIsShownButNotChanged) {
  const std::string before = "m1\r\nm2\r\nm3\r\n";
  dir_.Write(kName, before);
  ASSERT_EQ(chmod(dir_.File(kName).c_str(), 0444), 0);
  EXPECT_EXIT(
      {
        DropPrivileges();
        if (!ReadMessage() || MessageFileSize() != 12) _exit(90);
        ClearMessage();
      },
      testing::ExitedWithCode(5), "");
  EXPECT_EXIT(
      {
        DropPrivileges();
        AppendMessage("a", "b", "c");
      },
      testing::ExitedWithCode(5), "");
  EXPECT_EQ(dir_.Read(kName), before);
}

TEST_F(UnprivilegedStoreTest, UnwritableDirectoryCreatesNothing) {
  ASSERT_EQ(chmod(dir_.Path().c_str(), 0555), 0);
  EXPECT_EXIT(
      {
        DropPrivileges();
        AppendMessage("a", "b", "c");
      },
      testing::ExitedWithCode(5), "");
  EXPECT_FALSE(dir_.Exists(kName));
  ASSERT_EQ(chmod(dir_.Path().c_str(), 0755), 0);
}

}  // namespace
