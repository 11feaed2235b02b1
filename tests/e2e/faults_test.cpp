// Faults around a run: a full disk, files and directories that cannot be written, message files
// that are not regular files, a huge message file, and a terminal that hangs up or signals that
// stop or crash the program.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "process.h"
#include "pty_run.h"
#include "screens.h"

namespace {

using namespace qmtest;  // NOLINT(google-build-using-namespace): the harness and shared texts

// SIGKILLs a process that the harness does not own, at the end of the test however it ends.
class KillAtEnd {
 public:
  explicit KillAtEnd(pid_t pid) : pid_(pid) {}
  ~KillAtEnd() {
    if (pid_ > 0) kill(pid_, SIGKILL);
  }
  KillAtEnd(const KillAtEnd&) = delete;
  KillAtEnd& operator=(const KillAtEnd&) = delete;

 private:
  pid_t pid_;
};

// A directory on a filesystem of 64 KiB: a tmpfs mounted over a temporary directory, unmounted at
// destruction. Mounted() is false when this process may not mount (no root, no CAP_SYS_ADMIN).
class SmallDisk {
 public:
  SmallDisk() {
    mounted_ = mount("tmpfs", dir_.Path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                     "size=64k,mode=0755") == 0;
    mount_error_ = mounted_ ? 0 : errno;
  }
  ~SmallDisk() {
    if (mounted_ && umount2(dir_.Path().c_str(), 0) != 0) umount2(dir_.Path().c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool Mounted() const { return mounted_; }
  int MountError() const { return mount_error_; }
  const TempDir& Dir() const { return dir_; }

  // Writes a file until the filesystem takes no more.
  void Fill() const {
    int fd = open(dir_.File("filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string block(4096, 'f');
    ssize_t n;
    do {
      n = write(fd, block.data(), block.size());
    } while (n > 0);
    int err = errno;
    close(fd);
    ASSERT_EQ(err, ENOSPC);
  }

 private:
  TempDir dir_;
  bool mounted_ = false;
  int mount_error_ = 0;
};

TEST(Faults, DiskFullWhileStoringLeavesTheFileAsItWas) {
  // A message whose last line is padded so that the file has size bytes, tail included.
  auto message = [](std::size_t size, const std::string& tail = "") {
    return "m1\r\nm2\r\n" + std::string(size - 10 - tail.size(), 'p') + "\r\n" + tail;
  };
  // Where the disk runs out: at the end of the file's last block, or a few bytes into the
  // message; and a file whose data ends at a Ctrl-Z, which the message overwrites first.
  struct Case {
    const char* name;
    std::string before;
  } cases[] = {
      {"file ends at a block end", message(4096)},
      {"a few bytes fit", message(4090)},
      {"ctrl-z tail", message(4096, "\x1a" + std::string(100, 't'))},
  };
  const std::string line(70, 'L');
  const std::string keys = line + "\r" + line + "\r" + line + "\ry\r";
  for (const Case& c : cases) {
    SmallDisk disk;
    RunOptions options = Command(disk.Dir(), {"N"});
    options.stdout_to_pipe = true;
    options.stderr_to_pipe = true;
    disk.Dir().Write(kName, c.before);
    if (disk.Mounted()) {
      ASSERT_NO_FATAL_FAILURE(disk.Fill());
    } else {
      // Without the right to mount, a file-size limit of 4096 bytes stands in for the full disk.
      std::fprintf(stderr, "cannot mount a tmpfs (%s): using a file-size limit\n",
                   std::strerror(disk.MountError()));
      options.binary = "/bin/sh";
      options.args = {"-c", "ulimit -f 8; exec " QUILMARK_BINARY " N"};
    }
    PtyRun run(options);
    ASSERT_TRUE(run.WaitFor(FormWaits)) << run.ScreenText();
    run.Type(keys);
    EXPECT_EQ(run.WaitExit(), 101) << c.name << "\n" << run.ScreenText();
    EXPECT_EQ(run.Stdout(), ReportLine(101, kSiteAppendWrite)) << c.name;
    EXPECT_EQ(run.Stderr(), disk.Mounted() ? "quilmark: quilmark.nte: No space left on device\n"
                                           : "quilmark: quilmark.nte: File too large\n")
        << c.name;
    EXPECT_EQ(run.TerminalState(), run.InitialTerminalState()) << c.name;
    EXPECT_EQ(disk.Dir().Read(kName), c.before) << c.name;
  }
}

TEST(Faults, ClosedStandardStreamsNeverReceiveTheMessageFile) {
  // Started with standard input and output closed, the run's own files must not take their
  // numbers: the report line of a failed store would otherwise be written into the message file.
  TempDir dir;
  // A file-size limit of 512 bytes makes the store fail a few bytes in.
  const std::string before = "m1\r\nm2\r\n" + std::string(500, 'p') + "\r\n";
  dir.Write(kName, before);
  RunOptions options =
      Command(dir, {"-c", "ulimit -f 1; exec <&- >&-; exec " QUILMARK_BINARY " N"});
  options.binary = "/bin/sh";
  options.stderr_to_pipe = true;
  PtyRun run(options);
  ASSERT_TRUE(run.WaitFor(FormWaits)) << run.ScreenText();
  run.Type(kTypedMessage);
  EXPECT_EQ(run.WaitExit(), 101) << run.ScreenText();
  EXPECT_EQ(dir.Read(kName), before);
  EXPECT_EQ(run.Stderr(), "quilmark: quilmark.nte: File too large\n");
}

// Whether the entry form was drawn: the screen cleared, or a band shown.
bool FormDrawn(const PtyRun& run) {
  return run.Output().find("\x1b[2J") != std::string::npos || run.ScreenContains(kBand);
}

TEST(Faults, StoringWhereTheUserMayNotWrite) {
  // The read-only file at the boot display is covered with the boot display tests. The form is
  // not drawn, from N or from the menu's N: the run fails at once, as the store would, before
  // anything is typed. The runs are nobody's; "another user" is root, who runs the tests.
  struct Case {
    const char* name;
    bool file_before;
    mode_t file_mode;
    bool folder_of_nobody;
    mode_t folder_mode;
    Site site;
  } cases[] = {
      {"read-only file", true, 0444, true, 0555, kSiteStoreCheckFile},
      {"unwritable folder, no file", false, 0, true, 0555, kSiteStoreCheckWrite},
      {"shared folder, another user's file", true, 0644, false, 01777, kSiteStoreCheckFile},
      {"another user's folder, no file", false, 0, false, 0755, kSiteStoreCheckWrite},
  };
  for (const Case& c : cases) {
    for (const bool from_menu : {false, true}) {
      const std::string name = std::string(c.name) + (from_menu ? ", menu" : ", N");
      TempDir dir(c.folder_of_nobody);
      if (c.file_before) {
        // Written by the harness before the folder is given its mode, as the folder's owner.
        dir.Write(kName, kMessage);
        ASSERT_EQ(chmod(dir.File(kName).c_str(), c.file_mode), 0);
      }
      ASSERT_EQ(chmod(dir.Path().c_str(), c.folder_mode), 0);
      RunOptions options = Command(dir, {from_menu ? "S" : "N"});
      options.unprivileged = true;
      options.stdout_to_pipe = true;
      options.stderr_to_pipe = true;
      PtyRun run(options);
      if (from_menu) {
        ASSERT_TRUE(run.WaitForText("Option:")) << name << "\n" << run.ScreenText();
        run.Type("n\r");
        EXPECT_EQ(run.WaitExit(), 5) << name;
        EXPECT_FALSE(run.ScreenContains(kBand)) << name << "\n" << run.ScreenText();
      } else {
        EXPECT_EQ(run.WaitExit(), 5) << name;
        EXPECT_FALSE(FormDrawn(run)) << name << "\n" << run.ScreenText();
        // Refused before the alternate screen is shown: no screen flashes.
        EXPECT_EQ(run.Output().find("\x1b[?1049h"), std::string::npos)
            << name << ": " << testing::PrintToString(run.Output());
      }
      EXPECT_EQ(run.Stdout(), ReportLine(5, c.site)) << name;
      EXPECT_EQ(run.Stderr(), "quilmark: quilmark.nte: Permission denied\n") << name;
      EXPECT_EQ(run.TerminalState(), run.InitialTerminalState()) << name;
      if (c.file_before) {
        EXPECT_EQ(dir.Read(kName), kMessage) << name;
      } else {
        EXPECT_FALSE(dir.Exists(kName)) << name;
      }
    }
  }
}

TEST(Faults, MessageFileThatIsNotARegularFile) {
  struct Case {
    const char* name;
    std::function<int(const std::string&)> make;
    std::function<bool(const struct stat&)> kind;
    const char* reason;
  } cases[] = {
      {"directory", [](const std::string& path) { return mkdir(path.c_str(), 0755); },
       [](const struct stat& st) { return S_ISDIR(st.st_mode); },
       "quilmark: quilmark.nte: Is a directory\n"},
      {"fifo", [](const std::string& path) { return mkfifo(path.c_str(), 0644); },
       [](const struct stat& st) { return S_ISFIFO(st.st_mode); },
       "quilmark: quilmark.nte (not a regular file)\n"},
      {"symlink to /dev/zero",
       [](const std::string& path) { return symlink("/dev/zero", path.c_str()); },
       [](const struct stat& st) { return S_ISLNK(st.st_mode); },
       "quilmark: quilmark.nte (not a regular file)\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.File(kName);
    ASSERT_EQ(c.make(path), 0) << c.name << ": " << std::strerror(errno);
    {
      // The login run reports it after the banner, as the store does: it is no message file.
      RunOptions options = Command(dir);
      options.stdout_to_pipe = true;
      options.stderr_to_pipe = true;
      PtyRun run(options);
      EXPECT_EQ(run.WaitExit(), 5) << c.name << "\n" << run.ScreenText();
      EXPECT_EQ(run.Stdout(), ReportLine(5, kSiteReadOpen)) << c.name;
      EXPECT_EQ(run.Stderr(), c.reason) << c.name;
      ExpectRow(run, 1, kBanner, kWhite);
      for (int row = 2; row <= run.Rows(); ++row) EXPECT_EQ(run.RowText(row), "") << c.name;
      EXPECT_TRUE(CursorAt(run, 2, 1)) << c.name;
      EXPECT_EQ(run.TerminalState(), run.InitialTerminalState()) << c.name;
    }
    {
      RunOptions options = Command(dir, {"N"});
      options.stdout_to_pipe = true;
      options.stderr_to_pipe = true;
      PtyRun run(options);
      EXPECT_EQ(run.WaitExit(), 5) << c.name;
      EXPECT_FALSE(FormDrawn(run)) << c.name << "\n" << run.ScreenText();
      EXPECT_EQ(run.Stdout(), ReportLine(5, kSiteStoreCheckFile)) << c.name;
      EXPECT_EQ(run.Stderr(), c.reason) << c.name;
      EXPECT_EQ(run.TerminalState(), run.InitialTerminalState()) << c.name;
    }
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << c.name;
    EXPECT_TRUE(c.kind(st)) << c.name;
    // Nothing else was created beside it.
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{kName}) << c.name;
    if (S_ISDIR(st.st_mode)) {
      EXPECT_TRUE(std::filesystem::is_empty(path));
    }
    if (S_ISLNK(st.st_mode)) {
      EXPECT_EQ(std::filesystem::read_symlink(path), "/dev/zero");
    }
  }
}

TEST(Faults, HangUpEndsTheRunAndLeavesTheFile) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string keys;
    bool (*waiting)(const PtyRun&);
  } cases[] = {
      {"keep-or-delete prompt", {}, "", PromptWaits},
      {"entry form, inside a line",
       {"N"},
       "a\rb\rc",
       [](const PtyRun& run) { return CursorAt(run, 8, 2); }},
      {"store question", {"N"}, "a\rb\rc\r", QuestionWaits},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write(kName, kMessage);
    PtyRun run(Command(dir, c.args));
    if (!c.args.empty()) {
      ASSERT_TRUE(run.WaitFor(FormWaits)) << c.name << "\n" << run.ScreenText();
    }
    run.Type(c.keys);
    ASSERT_TRUE(run.WaitFor(c.waiting)) << c.name << "\n" << run.ScreenText();
    run.HangUp();
    EXPECT_EQ(run.WaitExit(10000), 255) << c.name;
    // Nothing of the run is left: no process in its process group.
    EXPECT_EQ(kill(-run.Pid(), 0), -1) << c.name;
    EXPECT_EQ(errno, ESRCH) << c.name;
    EXPECT_EQ(dir.Read(kName), kMessage) << c.name;
  }
}

TEST(Faults, HundredMegabyteLineIsShownCutAndDeleted) {
  TempDir dir;
  std::string block(1 << 20, ' ');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 26);
  {
    int fd = open(dir.File(kName).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 100; ++i) {
      ASSERT_EQ(write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
    }
    ASSERT_EQ(close(fd), 0);
  }
  PtyRun run(Command(dir));
  ASSERT_TRUE(run.WaitFor(PromptWaits, 30000)) << run.ScreenText();
  EXPECT_EQ(run.RowText(3), block.substr(0, 74));
  EXPECT_EQ(run.RowText(4), "");
  EXPECT_EQ(run.RowText(5), "");
  run.Type("D");
  EXPECT_EQ(run.WaitExit(30000), 0);
  EXPECT_EQ(run.TerminalState(), run.InitialTerminalState());
  struct stat st;
  ASSERT_EQ(stat(dir.File(kName).c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
}

// Runs the program (the first argument) as a foreground job of its own, the way a shell with job
// control does, so that a stop signal stops it: a process group run straight from the harness is
// orphaned, and the system drops stop signals sent to it. The job keeps the terminal while stopped.
constexpr char kForegroundJob[] = R"(
my $pid = fork() // die "fork: $!";
if ($pid == 0) {
  setpgid(0, 0);
  $SIG{TTOU} = 'IGNORE';
  tcsetpgrp(0, getpgrp()) or POSIX::_exit(126);
  $SIG{TTOU} = 'DEFAULT';
  exec { $ARGV[0] } @ARGV;
  POSIX::_exit(127);
}
waitpid($pid, 0);
exit(WIFEXITED($?) ? WEXITSTATUS($?) : 128 + WTERMSIG($?));
)";

TEST(Faults, StopFromOutsideGivesTheTerminalBackUntilContinued) {
  TempDir dir;
  dir.Write(kName, kMessage);
  RunOptions options = Command(dir, {"-MPOSIX", "-e", kForegroundJob, QUILMARK_BINARY});
  options.binary = "/usr/bin/perl";
  PtyRun run(options);
  ASSERT_TRUE(run.WaitFor(PromptWaits)) << run.ScreenText();
  pid_t program = ChildOf(run.Pid());
  ASSERT_GT(program, 0);
  KillAtEnd kill_at_end(program);
  const std::string mode = run.TerminalState();
  ASSERT_NE(mode, run.InitialTerminalState());

  ASSERT_EQ(kill(program, SIGTSTP), 0);
  ASSERT_TRUE(run.WaitFor([&](const PtyRun&) { return ReadProcessStat(program).state == 'T'; }))
      << ReadProcessStat(program).state;
  EXPECT_EQ(run.TerminalState(), run.InitialTerminalState());
  // Written before the stop, but perhaps not yet read from the terminal.
  EXPECT_TRUE(run.WaitFor([](const PtyRun& r) { return r.Output().ends_with(kRestoreSequence); }))
      << testing::PrintToString(run.Output());

  ASSERT_EQ(kill(program, SIGCONT), 0);
  EXPECT_TRUE(run.WaitFor([&](const PtyRun& r) { return r.TerminalState() == mode; }));
  run.Type("d");
  EXPECT_EQ(run.WaitExit(), 0) << run.ScreenText();
  EXPECT_EQ(run.TerminalState(), run.InitialTerminalState());
  EXPECT_EQ(dir.Read(kName), "");
}

TEST(Faults, FatalSignalRestoresTheTerminalAndKillsByThatSignal) {
  // Every signal whose default action ends the process, except those that end the run with 255.
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGXCPU, SIGUSR1,
                  SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT}) {
    TempDir dir;
    dir.Write(kName, kMessage);
    RunOptions options = Command(dir, {"-c", "ulimit -c 0; exec " QUILMARK_BINARY});
    options.binary = "/bin/sh";
    PtyRun run(options);
    ASSERT_TRUE(run.WaitFor(PromptWaits)) << run.ScreenText();
    ASSERT_NE(run.TerminalState(), run.InitialTerminalState());
    run.Signal(sig);
    EXPECT_EQ(run.WaitExit(), 128 + sig) << strsignal(sig);
    // Ended by the signal itself, not by an exit with the same number.
    EXPECT_TRUE(WIFSIGNALED(run.RawStatus())) << strsignal(sig) << ": " << run.RawStatus();
    EXPECT_EQ(WTERMSIG(run.RawStatus()), sig) << strsignal(sig);
    EXPECT_EQ(run.TerminalState(), run.InitialTerminalState()) << strsignal(sig);
    EXPECT_TRUE(run.Output().ends_with(kLeaveSequence)) << strsignal(sig);
    EXPECT_TRUE(CursorAt(run, 7, 1)) << strsignal(sig);
    EXPECT_EQ(dir.Read(kName), kMessage) << strsignal(sig);
  }
}

TEST(Faults, SignalsThatEndNothing) {
  // A broken pipe or a file-size limit is a failed write, reported as such; the others are ignored
  // by default.
  for (int sig : {SIGPIPE, SIGXFSZ, SIGWINCH, SIGCHLD, SIGURG}) {
    TempDir dir;
    dir.Write(kName, kMessage);
    PtyRun run(Command(dir));
    ASSERT_TRUE(run.WaitFor(PromptWaits)) << run.ScreenText();
    run.Signal(sig);
    run.Type("d");
    EXPECT_EQ(run.WaitExit(), 0) << strsignal(sig);
    EXPECT_EQ(run.TerminalState(), run.InitialTerminalState()) << strsignal(sig);
    EXPECT_EQ(dir.Read(kName), "") << strsignal(sig);
  }
}

}  // namespace
