#include "store/store.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/environment.h"
#include "base/failure.h"
#include "base/widths.h"
#include "fixtures.h"
#include "main/signals.h"
#include "pty_run.h"

namespace {

using qmtest::kMessage;
using qmtest::kName;
using qmtest::Repeat;
using qmtest::TempDir;

// Runs the program's own code as the unprivileged user when the tests run as root, so that file
// permissions hold.
void DropPrivileges() {
  if (geteuid() != 0) return;
  // As root, setgid and setuid set the real, effective and saved ids alike.
  if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
}

class StoreTest : public testing::Test {
 protected:
  explicit StoreTest(bool for_nobody = false) : dir_(for_nobody) {}
  void SetUp() override {
    ASSERT_NE(getcwd(previous_, sizeof previous_), nullptr);
    ASSERT_EQ(chdir(dir_.Path().c_str()), 0);
    ClearIoError();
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
  const std::string y127(127, 'y');
  // A line that ends at the end of the first block the store reads, so that what follows it
  // comes in a block of its own.
  const std::string block_line = std::string(kStoreBlockSize - 2, 'b') + "\r\n";
  struct Case {
    std::string bytes;
    std::string line1, line2, line3;
  } cases[] = {
      {"a\r\nb\r\nc\r\n", "a", "b", "c"},
      {"a\rb\rc\r", "a", "b", "c"},
      {"a\nb\nc\n", "a", "b", "c"},
      {"a\r\n\nb\r\n", "a", "", "b"},
      {"a\n\nb\n", "a", "", "b"},
      {"a\n\rb", "a", "", "b"},
      {"a\r\r\nb\r\n", "a", "", "b"},
      {"one\r\ntw\x1ao\r\nthree\r\n", "one", "tw", ""},
      // A Ctrl-Z ends the data only within the last 128 bytes of the file: here exactly 128 bytes
      // from the end, then 129.
      {"one\r\ntw\x1a" + y127, "one", "tw", ""},
      {"one\r\ntw\x1a" + y127 + "y", "one", ("tw\x1a" + y127).substr(0, 74), ""},
      {"\x1a" + std::string(200, 'a') + "\r\nnext\r\n",
       ("\x1a" + std::string(200, 'a')).substr(0, 74), "next", ""},
      // One at column 75, just past what a line shows.
      {std::string(74, 'a') + "\x1a" + std::string(200, 'a') + "\r\nnext\r\n", std::string(74, 'a'),
       "next", ""},
      {block_line + "\x1a" + y127, block_line.substr(0, 74), "", ""},
      {block_line + "\x1a" + y127 + "\r\nz\r\n", block_line.substr(0, 74),
       "\x1a" + y127.substr(0, 73), "z"},
      {block_line.substr(1) + "\x1a" + y127, block_line.substr(0, 74), "", ""},
      {block_line.substr(1) + "\x1a" + y127 + "\nz", block_line.substr(0, 74),
       "\x1a" + y127.substr(0, 73), "z"},
      {l79 + "\r\nnext\r\nlast", l79.substr(0, 74), "next", "last"},
      {"\r\n\r\n\r\n", "", "", ""},
      {"m1\r\nm2\r\nm3\r\nn1\r\nn2\r\nn3\r\n", "m1", "m2", "m3"},
      {"", "", "", ""},
      {"\x1a"
       "after",
       "", "", ""},
      {"\x01\x1b[2J\x07\r\n", "\x01\x1b[2J\x07", "", ""},
  };
  for (const Case& c : cases) {
    const std::string shown = testing::PrintToString(c.bytes.substr(0, 300));
    dir_.Write(kName, c.bytes);
    ASSERT_TRUE(ReadMessage()) << shown;
    EXPECT_EQ(Line(0), c.line1) << shown;
    EXPECT_EQ(Line(1), c.line2) << shown;
    EXPECT_EQ(Line(2), c.line3) << shown;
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

TEST_F(StoreTest, NonRegularFilesAreReportedAsAccessDenied) {
  ASSERT_EQ(mkfifo(kName, 0600), 0);
  EXPECT_EXIT(ReadMessage(), testing::ExitedWithCode(5), "");
  ASSERT_EQ(unlink(kName), 0);
  ASSERT_EQ(mkdir(kName, 0700), 0);
  EXPECT_EXIT(ReadMessage(), testing::ExitedWithCode(5), "");
  ASSERT_EQ(rmdir(kName), 0);
  ASSERT_EQ(symlink("/dev/zero", kName), 0);
  EXPECT_EXIT(ReadMessage(), testing::ExitedWithCode(5), "");
}

TEST_F(StoreTest, AppendWritesTheLinesAfterTheStoredData) {
  const std::string block(200, 'q');
  const std::string x127(127, 'x');
  const std::string added = "a\r\n\r\nb\r\n";
  struct Case {
    std::string before;
    std::string after;
  } cases[] = {
      {"", added},
      {"m1\r\nm2\r\nm3\r\n", "m1\r\nm2\r\nm3\r\n" + added},
      // The data ends at the first Ctrl-Z of the file's last 128 bytes.
      {"m1\r\nm2\r\nm3\r\n\x1a", "m1\r\nm2\r\nm3\r\n" + added},
      {"m1\r\nm2\r\nm3\r\n\x1ajunk after", "m1\r\nm2\r\nm3\r\n" + added},
      {"m1\r\nm2\r\nm3\r\n\x1a\x1a", "m1\r\nm2\r\nm3\r\n" + added},
      // A Ctrl-Z exactly 128 bytes from the end ends the data; 129 bytes from the end it is an
      // ordinary character.
      {"m1\r\nm2\r\nm3\r\n\x1a" + x127, "m1\r\nm2\r\nm3\r\n" + added},
      {"m1\r\nm2\r\nm3\r\n\x1a" + x127 + "x",
       "m1\r\nm2\r\nm3\r\n\x1a" + x127 + "x\r\n\r\n\r\n" + added},
      // Data that does not end at a message's end is completed first: the last line gets its line
      // end, and the last message as many empty lines as it lacks, so that the new message, and
      // every message after it, begins at a message's first line. CR, LF and CR LF each end a
      // line.
      {"m\r\n\x1a", "m\r\n\r\n\r\n" + added},
      {"abc", "abc\r\n\r\n\r\n" + added},
      {"abc\n", "abc\n\r\n\r\n" + added},
      {"abc\r", "abc\r\r\n\r\n" + added},
      {"abc\r\n\n", "abc\r\n\n\r\n" + added},
      {"abc\n\rdef", "abc\n\rdef\r\n" + added},
      {"abc\x1a\r\n", "abc\r\n\r\n\r\n" + added},
      {"abc\n\x1a", "abc\n\r\n\r\n" + added},
      {"m1\r\nm2\r\nm3\r\ncall mum\n", "m1\r\nm2\r\nm3\r\ncall mum\n\r\n\r\n" + added},
      // Longer than the tail that is read: the lines are counted from the file's start.
      {"\x1a" + block + "\r\n", "\x1a" + block + "\r\n\r\n\r\n" + added},
      {block + "\r\n" + block + "\r\n" + block + "\r\n" + block,
       block + "\r\n" + block + "\r\n" + block + "\r\n" + block + "\r\n\r\n\r\n" + added},
      {block + "\r\n" + block + "\r\n" + block + "\r\n",
       block + "\r\n" + block + "\r\n" + block + "\r\n" + added},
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

// The run's environment holds the one setting, or none, while it lives.
class EnvironmentSetting {
 public:
  explicit EnvironmentSetting(const char* setting) : entries_{setting, nullptr} {
    ProgramEnvironment = setting != nullptr ? const_cast<char**>(entries_) : nullptr;
  }
  ~EnvironmentSetting() { ProgramEnvironment = nullptr; }
  EnvironmentSetting(const EnvironmentSetting&) = delete;
  EnvironmentSetting& operator=(const EnvironmentSetting&) = delete;

 private:
  const char* entries_[2];
};

TEST(MessageFileEncoding, IsCodePage437OnlyWhenQuilmarkEncodingSaysCp437) {
  const struct {
    const char* setting;
    FileEncoding encoding;
  } cases[] = {
      {nullptr, FileEncoding::kUtf8},
      {"QUILMARK_ENCODING=cp437", FileEncoding::kCp437},
      {"QUILMARK_ENCODING=CP437", FileEncoding::kCp437},
      {"QUILMARK_ENCODING=Cp437", FileEncoding::kCp437},
      {"QUILMARK_ENCODING=", FileEncoding::kUtf8},
      {"QUILMARK_ENCODING=utf-8", FileEncoding::kUtf8},
      {"QUILMARK_ENCODING=cp43", FileEncoding::kUtf8},
      {"QUILMARK_ENCODING=cp4370", FileEncoding::kUtf8},
      {"QUILMARK_ENCODING_X=cp437", FileEncoding::kUtf8},
  };
  for (const auto& c : cases) {
    EnvironmentSetting setting(c.setting);
    EXPECT_EQ(MessageFileEncoding(), c.encoding) << (c.setting != nullptr ? c.setting : "unset");
  }
}

TEST_F(StoreTest, ReadsEachLineInItsEncodingJudgedOverTheWholeLine) {
  // The store reads the file in blocks of kStoreBlockSize: what decides a long line's encoding can
  // lie in a later block, past the bytes that its text is made from.
  const std::string long_tail(kStoreBlockSize + 1000, 'a');
  const std::string cafe_cp437 = "Caf\u251C\u2310";  // Café's UTF-8 bytes in code page 437
  struct Case {
    const char* name;
    std::string bytes;
    std::string line1;
    FileEncoding encoding = FileEncoding::kUtf8;
  } cases[] = {
      {"UTF-8 to the end", "Café" + long_tail + "\r\n", "Café" + std::string(70, 'a')},
      {"a byte far past the text that is not UTF-8", "Café" + long_tail + "\xff\r\n",
       cafe_cp437 + std::string(69, 'a')},
      {"a character cut short at the line end", "Café" + long_tail + "\xe6\x97\r\n",
       cafe_cp437 + std::string(69, 'a')},
      // The first block ends after the first byte of the second é.
      {"a character cut by a block's end", "é" + std::string(kStoreBlockSize - 3, 'a') + "é\r\n",
       "é" + std::string(73, 'a')},
      {"a line of code page 437 stays code page 437", "Caf\x82\r\n", "Café"},
      {"every line in code page 437", "Café\r\n", cafe_cp437, FileEncoding::kCp437},
  };
  for (const Case& c : cases) {
    EnvironmentSetting setting(c.encoding == FileEncoding::kCp437 ? "QUILMARK_ENCODING=cp437"
                                                                  : nullptr);
    dir_.Write(kName, c.bytes);
    ASSERT_TRUE(ReadMessage()) << c.name;
    EXPECT_EQ(Line(0), c.line1) << c.name;
  }
  EXPECT_FALSE(IsIoErrorPending());
}

TEST_F(StoreTest, AppendStoresAtMost79ColumnsAnd255BytesALine) {
  // Mathematical bold A: one column of four bytes.
  AppendMessage(std::string(85, 'x'), Repeat("日", 40), Repeat("\xf0\x9d\x90\x80", 70));
  EXPECT_EQ(dir_.Read(kName), std::string(79, 'x') + "\r\n" + Repeat("日", 39) + "\r\n" +
                                  Repeat("\xf0\x9d\x90\x80", 63) + "\r\n");
  ASSERT_TRUE(ReadMessage());
  EXPECT_EQ(Line(0), std::string(74, 'x'));
  EXPECT_EQ(Line(1), Repeat("日", 37));
  EXPECT_EQ(Line(2), Repeat("\xf0\x9d\x90\x80", 63));
}

TEST_F(StoreTest, AppendWritesTheFilesEncoding) {
  {
    AppendMessage("Café 5€", "Привет", "e\xcc\x81");
    EXPECT_EQ(dir_.Read(kName), "Café 5€\r\nПривет\r\ne\xcc\x81\r\n");
  }
  ASSERT_EQ(unlink(kName), 0);
  {
    EnvironmentSetting setting("QUILMARK_ENCODING=cp437");
    AppendMessage("Café ▓⌂", "e\xcc\x81", "5€");
    EXPECT_EQ(dir_.Read(kName), "Caf\x82 \xb2\x7f\r\n\x82\r\n5?\r\n");
    ASSERT_TRUE(ReadMessage());
    // The control code 127 stays the byte that it is; the screen shows it as ⌂.
    EXPECT_EQ(Line(0), "Café ▓\x7f");
    EXPECT_EQ(Line(1), "é");
  }
}

TEST_F(StoreTest, ClearRemovesOnlyTheShownMessage) {
  const std::string junk127(127, 'j');
  const std::string long_rest(3 * kStoreBlockSize + 5, 'r');
  struct Case {
    std::string bytes;
    std::string after;
  } cases[] = {
      {"m1\r\nm2\r\nm3\r\n", ""},
      {"m1\r\nm2\r\nm3\r\nn1\r\nn2\r\nn3\r\n", "n1\r\nn2\r\nn3\r\n"},
      {"m1\rm2\rm3\rn1\r", "n1\r"},
      {"m1\nm2\nm3\nn1\nn2\nn3\n", "n1\nn2\nn3\n"},
      {"m1\r\nm2\r\nm3\r\n\nnext\r\n", "\nnext\r\n"},
      {"m1\r\nm2\r\nm3\r\n\x1a"
       "junk",
       ""},
      // Exactly 128 bytes from the end the Ctrl-Z ends the data: nothing follows the message; 129
      // bytes from the end it begins the next message.
      {"m1\r\nm2\r\nm3\r\n\x1a" + junk127, ""},
      {"m1\r\nm2\r\nm3\r\n\x1a" + junk127 + "j", "\x1a" + junk127 + "j"},
      {"only one line", ""},
      {"one\r\n\x1a"
       "rest",
       ""},
      {"\x1a", ""},
      {"\r\n\r\n\r\n", ""},
      // A message whose first line is empty.
      {"\r\nm2\r\nm3\r\n", ""},
      {"\r\nm2\r\nm3\r\nn1\r\nn2\r\nn3\r\n", "n1\r\nn2\r\nn3\r\n"},
      {std::string(300, 'z') + "\r\n\r\n\r\nnext\r\n", "next\r\n"},
      {std::string(kStoreBlockSize + 300, 'z') + "\r\n\r\n\r\n" + long_rest, long_rest},
  };
  for (const Case& c : cases) {
    const std::string shown = testing::PrintToString(c.bytes.substr(0, 300));
    dir_.Write(kName, c.bytes);
    ASSERT_TRUE(ReadMessage());
    ClearMessage();
    EXPECT_EQ(dir_.Read(kName), c.after) << shown;
    // Nothing is left beside the file.
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{kName}) << shown;
  }
}

TEST_F(StoreTest, ClearKeepsWhatAnotherRunChangedMeanwhile) {
  // Another run removed the shown message and stored a new one.
  dir_.Write(kName, kMessage);
  ASSERT_TRUE(ReadMessage());
  dir_.Write(kName, "n1\r\nn2\r\nn3\r\n");
  ClearMessage();
  EXPECT_EQ(dir_.Read(kName), "n1\r\nn2\r\nn3\r\n");

  // Another run changed one byte of the shown message, in every place of it: the bytes that the
  // hash takes a word at a time and those of the last, unfilled word.
  const std::string shown = "m1\r\nm2\r\nm3\r\nlater\r\n";
  for (std::size_t at = 0; at < 12; ++at) {
    dir_.Write(kName, shown);
    ASSERT_TRUE(ReadMessage());
    std::string changed = shown;
    changed[at] = '#';
    dir_.Write(kName, changed);
    ClearMessage();
    EXPECT_EQ(dir_.Read(kName), changed) << "byte " << at;
  }

  // Another run stored a message after the shown one, which ended without a line end.
  dir_.Write(kName, "m1\r\nm2\r\nm3");
  ASSERT_TRUE(ReadMessage());
  AppendMessage("n1", "n2", "n3");
  ClearMessage();
  EXPECT_EQ(dir_.Read(kName), "n1\r\nn2\r\nn3\r\n");

  // The file held no data, and another run stored a message: it stays.
  dir_.Write(kName, "\x1a");
  ASSERT_TRUE(ReadMessage());
  AppendMessage("n1", "n2", "n3");
  ClearMessage();
  EXPECT_EQ(dir_.Read(kName), "n1\r\nn2\r\nn3\r\n");
}

TEST_F(StoreTest, ClearOfAFileThatIsGoneCreatesNothing) {
  // Removed while the prompt waited; or a link whose file was removed.
  dir_.Write(kName, kMessage);
  ASSERT_TRUE(ReadMessage());
  ASSERT_EQ(unlink(kName), 0);
  ClearMessage();
  EXPECT_FALSE(IsIoErrorPending());
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{});

  dir_.Write("target.nte", kMessage);
  ASSERT_EQ(symlink("target.nte", kName), 0);
  ASSERT_TRUE(ReadMessage());
  ASSERT_EQ(unlink("target.nte"), 0);
  ClearMessage();
  EXPECT_FALSE(IsIoErrorPending());
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{kName});
}

TEST_F(StoreTest, ClearThroughASymbolicLinkReplacesTheFileItLeadsTo) {
  // A relative link into another directory, and a link to that link.
  dir_.Write("sub/real.nte", "m1\r\nm2\r\nm3\r\nn1\r\nn2\r\nn3\r\n");
  ASSERT_EQ(symlink("sub/real.nte", "hop"), 0);
  ASSERT_EQ(symlink("hop", kName), 0);
  ASSERT_TRUE(ReadMessage());
  ClearMessage();
  EXPECT_FALSE(IsIoErrorPending());
  EXPECT_EQ(dir_.Read("sub/real.nte"), "n1\r\nn2\r\nn3\r\n");
  char link[64] = {};
  ASSERT_GT(readlink(kName, link, sizeof link - 1), 0);
  EXPECT_STREQ(link, "hop");
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"hop", kName, "sub"}));
  EXPECT_EQ(dir_.Entries("sub"), std::vector<std::string>{"real.nte"});
}

TEST_F(StoreTest, ClearKeepsTheFilesModeAndOwner) {
  // Plain permissions, and with them the set-group-ID and sticky bits.
  for (const mode_t mode : {0640, 02640, 01640}) {
    dir_.Write(kName, "m1\r\nm2\r\nm3\r\nn1\r\nn2\r\nn3\r\n");
    // Run as root (as the tests are), the store gives the new file the old one's owner.
    if (geteuid() == 0) {
      ASSERT_EQ(chown(kName, 65534, 65534), 0);
    }
    ASSERT_EQ(chmod(kName, mode), 0);
    struct stat before;
    ASSERT_EQ(stat(kName, &before), 0);
    ASSERT_EQ(before.st_mode & 07777, mode);
    ASSERT_TRUE(ReadMessage());
    ClearMessage();
    struct stat after;
    ASSERT_EQ(stat(kName, &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "a new file replaces the old";
    EXPECT_EQ(after.st_mode, before.st_mode) << std::oct << mode;
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(dir_.Read(kName), "n1\r\nn2\r\nn3\r\n");
  }
}

TEST_F(StoreTest, ClearMovesInPlaceWhenTheFileHasAnotherName) {
  // A second name would keep the old bytes if a new file took the first one.
  const std::string rest(2 * kStoreBlockSize + 7, 'r');
  for (const std::string& next : {std::string("n1\r\nn2\r\nn3\r\n"), rest}) {
    dir_.Write(kName, "m1\r\nm2\r\nm3\r\n" + next);
    ASSERT_EQ(link(kName, "other name"), 0);
    ASSERT_TRUE(ReadMessage());
    ClearMessage();
    EXPECT_EQ(dir_.Read(kName), next);
    EXPECT_EQ(dir_.Read("other name"), next);
    ASSERT_EQ(unlink("other name"), 0);
  }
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

TEST_F(StoreTest, FailedFirstStoreLeavesNoFile) {
  // With no file, and through a link whose file is missing: what the store created is removed.
  ASSERT_EQ(symlink("target.nte", "link.nte"), 0);
  for (const char* name : {kName, "target.nte"}) {
    EXPECT_EXIT(
        {
          InstallRunHandlers();
          if (std::string(name) != kName && rename("link.nte", kName) != 0) _exit(90);
          rlimit limit;
          limit.rlim_cur = limit.rlim_max = 0;
          setrlimit(RLIMIT_FSIZE, &limit);
          AppendMessage("a", "b", "c");
        },
        testing::ExitedWithCode(101), "")
        << name;
    EXPECT_FALSE(dir_.Exists("target.nte")) << name;
  }
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{kName});
}

TEST_F(UnprivilegedStoreTest, ClearMovesInPlaceWhereNoNewFileCanBeMade) {
  // A directory the user may not write; a file whose owner the user cannot give a new file.
  struct Case {
    const char* name;
    mode_t directory_mode;
    bool file_of_root;
  } cases[] = {{"unwritable directory", 0555, false}, {"file of another user", 0777, true}};
  const std::string next = "n1\r\nn2\r\nn3\r\n";
  for (const Case& c : cases) {
    ASSERT_EQ(chmod(dir_.Path().c_str(), 0755), 0);
    dir_.Write(kName, "m1\r\nm2\r\nm3\r\n" + next);
    if (c.file_of_root) {
      ASSERT_EQ(chown(kName, 0, 0), 0) << c.name;
      ASSERT_EQ(chmod(kName, 0666), 0) << c.name;
    }
    ASSERT_EQ(chmod(dir_.Path().c_str(), c.directory_mode), 0);
    struct stat before;
    ASSERT_EQ(stat(kName, &before), 0);
    EXPECT_EXIT(
        {
          DropPrivileges();
          if (!ReadMessage()) _exit(90);
          ClearMessage();
          _exit(IsIoErrorPending() ? 91 : 0);
        },
        testing::ExitedWithCode(0), "")
        << c.name;
    struct stat after;
    ASSERT_EQ(stat(kName, &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
    EXPECT_EQ(after.st_uid, before.st_uid) << c.name;
    EXPECT_EQ(dir_.Read(kName), next) << c.name;
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{kName}) << c.name;
  }
  ASSERT_EQ(chmod(dir_.Path().c_str(), 0755), 0);
}

TEST_F(UnprivilegedStoreTest, ReadOnlyFileIsShownButNotChanged) {
  const std::string before = kMessage;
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
