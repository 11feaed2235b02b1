// Runs that share one message file at the same time: stores and deletes from other runs are
// neither lost nor mixed up.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "pty_run.h"
#include "screens.h"

namespace {

using namespace qmtest;  // NOLINT(google-build-using-namespace): the harness and shared texts

using Message = std::array<std::string, 3>;

void WaitPrompt(PtyRun& run) {
  ASSERT_TRUE(run.WaitFor(PromptWaits)) << run.ScreenText();
}

std::string FileBytes(const Message& m) {
  return m[0] + "\r\n" + m[1] + "\r\n" + m[2] + "\r\n";
}

// Stores m through a whole run of the entry form.
void Store(const TempDir& dir, const Message& m) {
  PtyRun run(Command(dir, {"N"}));
  WaitForm(run);
  run.Type(m[0] + "\r" + m[1] + "\r" + m[2] + "\ry\r");
  ASSERT_EQ(run.WaitExit(), 0) << run.ScreenText();
}

// The file cut into messages of three CR LF ended lines; fails the test when it is not made of
// whole messages.
std::vector<Message> Messages(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = bytes.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(bytes.substr(at, end - at));
  }
  EXPECT_EQ(at, bytes.size()) << "the file does not end with a line end";
  EXPECT_EQ(lines.size() % 3, 0U);
  std::vector<Message> messages;
  for (std::size_t i = 0; i + 2 < lines.size(); i += 3) {
    messages.push_back({lines[i], lines[i + 1], lines[i + 2]});
  }
  return messages;
}

TEST(Concurrency, TwentyStoresAndADeleteAtTheSameMoment) {
  constexpr int kStores = 20;
  TempDir dir;
  const Message shown = {"old 1", "old 2", "old 3"};
  dir.Write(kName, FileBytes(shown));

  // Lines of different lengths, up to the 79 characters a line stores.
  std::vector<Message> expected;
  for (int i = 0; i < kStores; ++i) {
    Message m;
    for (int k = 0; k < 3; ++k) {
      std::string head = "run " + std::to_string(i) + " line " + std::to_string(k + 1) + " ";
      m[k] =
          head + std::string(79 - head.size() - (i * 7 + k * 13) % 40, static_cast<char>('a' + i));
    }
    expected.push_back(m);
  }

  PtyRun deleter(Command(dir));
  std::vector<std::unique_ptr<PtyRun>> stores;
  stores.reserve(kStores);
  for (int i = 0; i < kStores; ++i) stores.push_back(std::make_unique<PtyRun>(Command(dir, {"N"})));
  WaitPrompt(deleter);
  for (int i = 0; i < kStores; ++i) {
    PtyRun& run = *stores[i];
    WaitForm(run);
    const Message& m = expected[i];
    run.Type(m[0] + "\r" + m[1] + "\r" + m[2] + "\ry");
  }
  // Every run waits for the Enter after its answer.
  for (auto& run : stores) {
    ASSERT_TRUE(run->WaitFor([](const PtyRun& r) { return CursorAt(r, 14, 27); }))
        << run->ScreenText();
  }

  for (auto& run : stores) run->Type("\r");
  deleter.Type("d");
  for (int i = 0; i < kStores; ++i) {
    EXPECT_EQ(stores[i]->WaitExit(15000), 0) << "run " << i << "\n" << stores[i]->ScreenText();
  }
  EXPECT_EQ(deleter.WaitExit(15000), 0);

  std::vector<Message> stored = Messages(dir.Read(kName));
  std::sort(stored.begin(), stored.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(stored, expected);
}

TEST(Concurrency, DeleteKeepsAMessageStoredWhileThePromptWaited) {
  const Message m2 = {"second 1", "second 2", "second 3"};
  // The shown message ends with a line end, or the file ends inside its last line.
  for (const std::string before :
       {"first 1\r\nfirst 2\r\nfirst 3\r\n", "first 1\r\nfirst 2\r\nfirst 3"}) {
    TempDir dir;
    dir.Write(kName, before);
    PtyRun a(Command(dir));
    WaitPrompt(a);
    EXPECT_EQ(a.RowText(3), "first 1");
    Store(dir, m2);
    a.Type("D");
    EXPECT_EQ(a.WaitExit(), 0);
    EXPECT_EQ(dir.Read(kName), FileBytes(m2)) << testing::PrintToString(before);
  }
}

TEST(Concurrency, TwoDeletesOfTheSameShownMessageRemoveItOnce) {
  const Message m1 = {"first 1", "first 2", "first 3"};
  const Message m2 = {"second 1", "second 2", "second 3"};
  TempDir dir;
  dir.Write(kName, FileBytes(m1) + FileBytes(m2));
  PtyRun a(Command(dir));
  PtyRun b(Command(dir));
  WaitPrompt(a);
  WaitPrompt(b);
  EXPECT_EQ(a.RowText(3), "first 1");
  EXPECT_EQ(b.RowText(3), "first 1");
  a.Type("D");
  EXPECT_EQ(a.WaitExit(), 0);
  EXPECT_EQ(dir.Read(kName), FileBytes(m2));
  b.Type("D");
  EXPECT_EQ(b.WaitExit(), 0);
  EXPECT_EQ(dir.Read(kName), FileBytes(m2));
}

// Waits until the run, given its last key, waits for the lock: between its tries it sleeps in the
// console's wait for the break, which nothing else of a store or delete sleeps in.
void WaitForTheLockWait(PtyRun& run) {
  ASSERT_TRUE(WaitInSyscall(run, run.Pid(), kPollCalls)) << run.ScreenText();
}

TEST(Concurrency, BreakEndsTheWaitForTheLockAndDeletesNothing) {
  const Message m1 = {"first 1", "first 2", "first 3"};
  const Message m2 = {"second 1", "second 2", "second 3"};
  for (const bool typed : {true, false}) {
    const char* name = typed ? "Ctrl-\\" : "SIGTERM";
    TempDir dir;
    const std::string before = FileBytes(m1) + FileBytes(m2);
    dir.Write(kName, before);
    LockHolder holder(dir.File(kName));
    PtyRun run(Command(dir));
    WaitPrompt(run);
    run.Type("D");
    ASSERT_NO_FATAL_FAILURE(WaitForTheLockWait(run)) << name;
    if (typed) {
      run.Type("\x1c");
    } else {
      run.Signal(SIGTERM);
    }
    // The lock is still held: only the break can end the wait.
    EXPECT_EQ(run.WaitExit(), 255) << name;
    holder.Release();
    EXPECT_EQ(dir.Read(kName), before) << name;
  }
}

TEST(Concurrency, RunsThatWaitedForTheLockOfAReplacedFileChangeTheNewOne) {
  // While a run waits for the lock, another run's delete replaces the file by a new one (which
  // here the test does, holding the old file's lock). The waiting run must not change the old
  // file, which no name leads to any more.
  const Message m1 = {"first 1", "first 2", "first 3"};
  const Message m2 = {"second 1", "second 2", "second 3"};
  const Message m3 = {"third 1", "third 2", "third 3"};
  struct Case {
    const char* name;
    bool store;
    std::string before, replacement, after;
  } cases[] = {
      {"store", true, FileBytes(m1), FileBytes(m2), FileBytes(m2) + FileBytes(m3)},
      {"delete", false, FileBytes(m1) + FileBytes(m2),
       FileBytes(m1) + FileBytes(m2) + FileBytes(m3), FileBytes(m2) + FileBytes(m3)},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write(kName, c.before);
    LockHolder holder(dir.File(kName));
    std::unique_ptr<PtyRun> run;
    if (c.store) {
      run = std::make_unique<PtyRun>(Command(dir, {"N"}));
      WaitForm(*run);
      run->Type(m3[0] + "\r" + m3[1] + "\r" + m3[2] + "\ry\r");
    } else {
      run = std::make_unique<PtyRun>(Command(dir));
      WaitPrompt(*run);
      run->Type("D");
    }
    ASSERT_NO_FATAL_FAILURE(WaitForTheLockWait(*run)) << c.name;
    dir.Write("replacement", c.replacement);
    ASSERT_EQ(rename(dir.File("replacement").c_str(), dir.File(kName).c_str()), 0);
    holder.Release();
    EXPECT_EQ(run->WaitExit(), 0) << c.name << "\n" << run->ScreenText();
    EXPECT_EQ(dir.Read(kName), c.after) << c.name;
  }
}

}  // namespace
