// The README's set-up, run as a user made from the system's skeleton files: a note left from any
// context of that user (an ssh command, su, a prompt in another folder, cron, a systemd user
// service, a desktop session's terminal) reaches the file that the next login reads, and that
// login shows it, in bash, zsh and fish. The logins go through an sshd of the test's own, started
// per connection by ssh's ProxyCommand (no port, no daemon); the contexts that need a running
// cron or systemd are run as those programs run their jobs: their environment, their folder.
//
// The test needs root (it makes and removes a user, and mounts in a namespace of its own); run as
// another user it passes over.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "process.h"
#include "pty_run.h"
#include "screens.h"

namespace {

using namespace qmtest;  // NOLINT(google-build-using-namespace): the harness and shared texts

// A login, a key exchange and a shell's start take long on a loaded machine under the sanitizers;
// every wait still ends as soon as its state is there.
constexpr int kWaitMs = 30000;

constexpr char kSshd[] = "/usr/sbin/sshd";
constexpr char kSsh[] = "/usr/bin/ssh";
constexpr char kScp[] = "/usr/bin/scp";
// Where cmake --install puts the program; the test's mount namespace shows the built one there.
constexpr char kInstalledFolder[] = "/usr/local/bin";
// The host name that the client knows the private sshd's key by.
constexpr char kHost[] = "quilmark-test";
// systemd's generator of a user manager's environment from environment.d.
constexpr char kEnvironmentGenerator[] =
    "/usr/lib/systemd/user-environment-generators/30-systemd-environment-d-generator";
// The PATH that cron gives a job, and the one that systemd gives a user manager.
constexpr char kCronPath[] = "PATH=/usr/bin:/bin";
constexpr char kUserManagerPath[] =
    "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
// A command typed at a prompt ends with this one, whose output differs from its echo in every
// shell; its output on a row of its own shows that the shell ran what was typed.
constexpr char kDoneCommand[] = "echo left''note\r";
constexpr char kDoneOutput[] = "leftnote";

// How a command run without a terminal ended.
struct Ended {
  int status;
  std::string out;
  std::string err;
};

// Runs the program with its arguments in a session without a terminal, standard input on
// /dev/null or the given bytes, and waits for its end.
Ended RunToTheEnd(const std::string& binary, std::vector<std::string> args,
                  std::optional<std::string> input = std::nullopt, const std::string& cwd = "") {
  RunOptions options;
  options.binary = binary;
  options.args = std::move(args);
  options.no_terminal = true;
  options.stderr_to_pipe = true;
  options.input = std::move(input);
  options.cwd = cwd;
  PtyRun run(options);
  const int status = run.WaitExit(kWaitMs);
  return {status, run.Stdout(), run.Stderr()};
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The size of the file, or -1 when there is none.
long long FileSize(const std::string& path) {
  struct stat st = {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// The lines of the first fenced block of README.md that opens with the fence and whose first line
// begins with `first` (any first line when empty); with a heading, the first in its section.
std::vector<std::string> ReadmeBlock(std::string_view fence, std::string_view first,
                                     std::string_view heading = "") {
  std::istringstream readme(ReadWhole(QUILMARK_README));
  std::string line;
  bool after_heading = heading.empty();
  while (std::getline(readme, line)) {
    if (!after_heading) {
      after_heading = line == heading;
      continue;
    }
    if (!heading.empty() && line.starts_with("## ")) break;
    if (line != fence) continue;
    std::vector<std::string> block;
    while (std::getline(readme, line) && line != "```") block.push_back(line);
    if (!block.empty() && block[0].starts_with(first)) return block;
  }
  ADD_FAILURE() << "README.md has no " << fence << " block that begins with '" << first << "'"
                << (heading.empty() ? "" : " under ") << heading;
  return {};
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The short name of this machine, which the default prompt of each shell shows.
std::string ShortHostName() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return std::string(name).substr(0, std::string(name).find('.'));
}

// The test's processes, and theirs, see the built program where an install puts it: in a mount
// namespace of the test's own, a folder that holds a copy of it is mounted over /usr/local/bin.
// There /run and /var/log are scratch folders too, so that the logins change nothing of the
// machine: sshd finds its empty folder /run/sshd, and the login records go nowhere.
class InstalledProgram {
 public:
  InstalledProgram() {
    static bool entered = false;
    if (!entered) {
      EnterNamespace();
      entered = true;
    }
    EXPECT_EQ(chmod(folder_.Path().c_str(), 0755), 0);
    std::filesystem::copy_file(QUILMARK_BINARY, folder_.File("quilmark"));
    EXPECT_EQ(chmod(folder_.File("quilmark").c_str(), 0755), 0);
    EXPECT_EQ(mount(folder_.Path().c_str(), kInstalledFolder, nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
  }
  ~InstalledProgram() { umount2(kInstalledFolder, MNT_DETACH); }

  InstalledProgram(const InstalledProgram&) = delete;
  InstalledProgram& operator=(const InstalledProgram&) = delete;

 private:
  static void EnterNamespace() {
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0)
        << std::strerror(errno);
    for (const char* scratch : {"/run", "/var/log"}) {
      ASSERT_EQ(mount("tmpfs", scratch, "tmpfs", 0, "mode=0755"), 0)
          << scratch << ": " << std::strerror(errno);
    }
    ASSERT_EQ(mkdir("/run/sshd", 0755), 0) << std::strerror(errno);
  }

  TempDir folder_;
};

// A user made for the test from /etc/skel with the given login shell, whose password no one can
// give; removed with its home and its processes at the end.
class TestUser {
 public:
  explicit TestUser(const std::string& shell) : name_("qmsetup" + std::to_string(getpid())) {
    const Ended made = RunToTheEnd("/usr/sbin/useradd", {"-m", "-s", shell, "-p", "*", name_});
    if (made.status != 0) {
      ADD_FAILURE() << "useradd: " << made.err;
      return;
    }
    const passwd* entry = getpwnam(name_.c_str());
    if (entry == nullptr) {
      ADD_FAILURE() << "no user " << name_ << " after useradd";
      return;
    }
    uid_ = entry->pw_uid;
    gid_ = entry->pw_gid;
    home_ = entry->pw_dir;
  }
  ~TestUser() {
    if (home_.empty()) return;
    EndProcesses();
    RunToTheEnd("/usr/sbin/userdel", {"-r", "-f", name_});
  }

  TestUser(const TestUser&) = delete;
  TestUser& operator=(const TestUser&) = delete;

  const std::string& Name() const { return name_; }
  const std::string& Home() const { return home_; }
  uid_t Uid() const { return uid_; }
  // The file that the login reads once the set-up has been run.
  std::string LoginFile() const { return home_ + "/.local/share/quilmark/quilmark.nte"; }

  // Writes a file of the user's own under the home folder, with its folders.
  void Write(const std::string& name, const std::string& bytes, mode_t mode = 0644) const {
    const std::filesystem::path path = home_ + "/" + name;
    for (std::filesystem::path folder = path.parent_path(); folder != home_;
         folder = folder.parent_path()) {
      if (std::filesystem::create_directory(folder)) {
        EXPECT_EQ(chown(folder.c_str(), uid_, gid_), 0);
        EXPECT_EQ(chmod(folder.c_str(), 0700), 0);
      }
    }
    std::ofstream(path, std::ios::binary) << bytes;
    EXPECT_EQ(chown(path.c_str(), uid_, gid_), 0);
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
  }

  // The processes of the user, as /proc shows them.
  std::vector<pid_t> Processes() const {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      struct stat st = {};
      if (stat(entry.path().c_str(), &st) == 0 && st.st_uid == uid_) {
        found.push_back(std::stoi(name));
      }
    }
    return found;
  }

  // Whether a quilmark of the user's waits for a key: blocked in a read of one byte, so that a key
  // typed now is typed after its prompt.
  bool ProgramWaitsForAKey() const {
    for (pid_t pid : Processes()) {
      if (Named(pid, "quilmark") && InSyscall(pid, kRead, 1)) return true;
    }
    return false;
  }

  // Whether a process of the user's whose name begins with the given one is still running.
  bool Runs(std::string_view name) const {
    for (pid_t pid : Processes()) {
      if (Named(pid, name) && !HasEnded(pid)) return true;
    }
    return false;
  }

 private:
  static bool Named(pid_t pid, std::string_view name) {
    return ReadWhole("/proc/" + std::to_string(pid) + "/comm").starts_with(name);
  }

  // Kills what is left of the user's processes (a login that a failed test left), each by its id.
  void EndProcesses() const {
    for (pid_t pid : Processes()) kill(pid, SIGKILL);
  }

  std::string name_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::string home_;
};

// An sshd of the test's own: its configuration and host key in the test's folder, run by the
// client's ProxyCommand for each connection (sshd -i, on the client's pipes), logging to a file.
class PrivateSshd {
 public:
  explicit PrivateSshd(const TempDir& dir) : dir_(dir) {
    for (const char* key : {"host_key", "client_key"}) {
      const Ended made = RunToTheEnd(
          "/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", "", "-f", dir_.File(key)});
      EXPECT_EQ(made.status, 0) << made.err;
    }
    dir_.Write("known_hosts", std::string(kHost) + " " + ReadWhole(dir_.File("host_key.pub")));
    dir_.Write("sshd_config", "HostKey " + dir_.File("host_key") +
                                  "\n"
                                  "AuthorizedKeysFile .ssh/authorized_keys\n"
                                  "AuthenticationMethods publickey\n"
                                  "PasswordAuthentication no\n"
                                  "KbdInteractiveAuthentication no\n"
                                  "PermitRootLogin no\n"
                                  "UsePAM no\n"
                                  "PrintMotd no\n"
                                  "PrintLastLog no\n"
                                  "Subsystem sftp /usr/lib/openssh/sftp-server\n");
  }

  // Lets the client's key in as the user.
  void Admit(const TestUser& user) const {
    user.Write(".ssh/authorized_keys", ReadWhole(dir_.File("client_key.pub")), 0600);
  }

  // The options of ssh and scp that reach it, and nothing else of the machine's or root's.
  std::vector<std::string> ClientOptions() const {
    std::vector<std::string> args = {"-F", "/dev/null"};
    for (const std::string& option : {
             std::string("ProxyCommand=") + kSshd + " -i -f " + dir_.File("sshd_config") + " -E " +
                 dir_.File("sshd.log"),
             "UserKnownHostsFile=" + dir_.File("known_hosts"),
             std::string("StrictHostKeyChecking=yes"),
             std::string("BatchMode=yes"),
             std::string("IdentitiesOnly=yes"),
             "IdentityFile=" + dir_.File("client_key"),
             std::string("LogLevel=ERROR"),
         }) {
      args.insert(args.end(), {"-o", option});
    }
    return args;
  }

  // ssh's arguments: its options, then the extra ones, the user at the host and the command.
  std::vector<std::string> SshArgs(const TestUser& user, const std::vector<std::string>& extra,
                                   const std::string& command = "") const {
    std::vector<std::string> args = ClientOptions();
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(Destination(user));
    if (!command.empty()) args.push_back(command);
    return args;
  }

  static std::string Destination(const TestUser& user) { return user.Name() + "@" + kHost; }

  std::string Log() const { return dir_.Exists("sshd.log") ? dir_.Read("sshd.log") : ""; }

 private:
  const TempDir& dir_;
};

class LoginSetUp : public testing::TestWithParam<const char*> {
 public:
  // The ways that the user's contexts leave a note, each asserting that it was left quietly.

  // A script on another machine: ssh host quilmark --add ..., with no terminal.
  void LeaveOverSsh() {
    const Ended added = RunOverSsh("quilmark --add 'Backup failed' 'on nas1'");
    EXPECT_EQ(added.status, 0) << added.err << sshd_->Log();
    EXPECT_EQ(added.out + added.err, "");
  }

  // An administrator's command as the user: su - user -c '...'.
  void LeaveThroughSu() {
    const Ended added =
        RunToTheEnd("/usr/bin/su", {"-", user_->Name(), "-c", "quilmark --add 'Left through su'"});
    EXPECT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(added.out + added.err, "");
  }

  // The user at a prompt of a login, in another folder.
  void LeaveAtAPrompt() {
    std::unique_ptr<PtyRun> login = LogIn();
    ASSERT_NO_FATAL_FAILURE(
        TypeAtThePrompt(*login, "cd /tmp; quilmark --add 'Typed at a prompt' 'in /tmp'"));
    LeaveTheShell(*login);
  }

  // The README's cron job, run as cron runs it: /bin/sh -c in the user's home, with cron's
  // environment and the crontab's variables.
  void LeaveFromCron() {
    std::vector<std::string> env = {"HOME=" + user_->Home(), "LOGNAME=" + user_->Name(),
                                    "SHELL=/bin/sh", kCronPath};
    std::string job;
    for (const std::string& line : ReadmeBlock("```text", "# crontab")) {
      if (line.empty() || line[0] == '#') continue;
      const std::size_t equals = line.find('=');
      if (equals != std::string::npos && line.find(' ') > equals) {
        env.push_back(line);
        continue;
      }
      // The five time fields, then the command.
      std::istringstream fields(line);
      std::string field;
      for (int i = 0; i < 5; ++i) fields >> field;
      std::getline(fields >> std::ws, job);
      break;
    }
    ASSERT_FALSE(job.empty()) << "no job in the README's crontab";
    ASSERT_EQ(job.find('%'), std::string::npos) << "cron makes a % of a job a line end: " << job;
    std::vector<std::string> args = AsTheUser(env);
    args.insert(args.end(), {"/bin/sh", "-c", job});
    const Ended ran = RunToTheEnd("/usr/bin/setpriv", args, std::nullopt, user_->Home());
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out + ran.err, "");
  }

  // A systemd user service's (or timer's) ExecStart=quilmark --add ...: run straight, in the
  // user's home, with the user manager's environment.
  void LeaveFromAUserService() {
    std::vector<std::string> args = AsTheUser(UserManagerEnvironment());
    args.insert(args.end(), {"quilmark", "--add", "Left by a user service"});
    const Ended ran = RunToTheEnd("/usr/bin/setpriv", args, std::nullopt, user_->Home());
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out + ran.err, "");
  }

  // The user at the prompt of a desktop session's terminal.
  void LeaveInADesktopTerminal() {
    std::unique_ptr<PtyRun> terminal = OpenDesktopTerminal();
    ASSERT_NO_FATAL_FAILURE(
        TypeAtThePrompt(*terminal, "quilmark --add 'Typed in a desktop terminal'"));
    LeaveTheShell(*terminal);
  }

 protected:
  void SetUp() override {
    if (geteuid() != 0) {
      GTEST_SKIP() << "needs root: it makes a user, and mounts in a namespace of its own";
    }
    program_ = std::make_unique<InstalledProgram>();
    ASSERT_FALSE(HasFailure());
    user_ = std::make_unique<TestUser>(GetParam());
    ASSERT_FALSE(HasFailure());
    sshd_ = std::make_unique<PrivateSshd>(dir_);
    sshd_->Admit(*user_);
    ASSERT_FALSE(HasFailure());
    ASSERT_NO_FATAL_FAILURE(RunSetUp());
  }

  bool IsFish() const { return std::string_view(GetParam()).ends_with("/fish"); }

  // Runs the README's set-up block as the user does: in a login of theirs, pasted into the shell
  // (for fish, into sh, as the README says).
  void RunSetUp() {
    const std::string block = Joined(ReadmeBlock("```sh", "", "## Set-up"));
    ASSERT_FALSE(block.empty());
    const Ended ran =
        RunToTheEnd("/usr/bin/su", {"-", user_->Name(), "-c", IsFish() ? "sh" : GetParam()}, block);
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out + ran.err, "");
  }

  std::string SshdDestination() const { return PrivateSshd::Destination(*user_); }

  // An ssh command without a terminal, as scripts on other machines run one.
  Ended RunOverSsh(const std::string& command) {
    return RunToTheEnd(kSsh, sshd_->SshArgs(*user_, {}, command));
  }

  // An ssh login with a terminal, as a person makes one.
  std::unique_ptr<PtyRun> LogIn() {
    RunOptions options;
    options.binary = kSsh;
    options.args = sshd_->SshArgs(*user_, {"-tt"});
    return std::make_unique<PtyRun>(options);
  }

  // A shell of the user's, interactive on a terminal but no login, started in the user's home with
  // the environment that systemd's user manager gives the desktop session (environment.d), as a
  // desktop's terminal starts one.
  std::unique_ptr<PtyRun> OpenDesktopTerminal() {
    std::string command = "chown " + user_->Name() + " \"$(tty)\" && exec setpriv --reuid " +
                          user_->Name() + " --regid " + user_->Name() +
                          " --init-groups env -i TERM=xterm-256color";
    for (const std::string& entry : UserManagerEnvironment()) command += " '" + entry + "'";
    command += std::string(" ") + GetParam();
    RunOptions options;
    options.binary = "/bin/sh";
    options.args = {"-c", command};
    options.cwd = user_->Home();
    return std::make_unique<PtyRun>(options);
  }

  // The environment of the user's systemd manager: what it starts with, and what its
  // environment.d generator adds.
  std::vector<std::string> UserManagerEnvironment() {
    std::vector<std::string> env = {"HOME=" + user_->Home(), "USER=" + user_->Name(),
                                    "LOGNAME=" + user_->Name(), std::string("SHELL=") + GetParam(),
                                    kUserManagerPath};
    std::vector<std::string> args = AsTheUser(env);
    args.push_back(kEnvironmentGenerator);
    const Ended generated = RunToTheEnd("/usr/bin/setpriv", args, std::nullopt, user_->Home());
    EXPECT_EQ(generated.status, 0) << generated.err;
    std::istringstream lines(generated.out);
    for (std::string line; std::getline(lines, line);) env.push_back(line);
    return env;
  }

  // setpriv's arguments that run a command as the user with only the given environment.
  std::vector<std::string> AsTheUser(const std::vector<std::string>& env) const {
    std::vector<std::string> args = {"--reuid",       user_->Name(), "--regid", user_->Name(),
                                     "--init-groups", "env",         "-i"};
    args.insert(args.end(), env.begin(), env.end());
    return args;
  }

  // Types a command at the shell's prompt, once the prompt is there, and waits until it has run.
  void TypeAtThePrompt(PtyRun& run, const std::string& command) {
    const std::string host = ShortHostName();
    ASSERT_TRUE(run.WaitFor(
        [&](const PtyRun& r) { return r.RowText(r.CursorRow()).find(host) != std::string::npos; },
        kWaitMs))
        << run.ScreenText() << sshd_->Log();
    run.Type(command + "; " + kDoneCommand);
    ASSERT_TRUE(run.WaitFor(
        [](const PtyRun& r) {
          for (int row = 1; row <= r.Rows(); ++row) {
            if (r.RowText(row) == kDoneOutput) return true;
          }
          return false;
        },
        kWaitMs))
        << run.ScreenText();
  }

  // Waits until the login screen shows the note and its prompt waits for the key.
  void WaitForTheNote(PtyRun& run, const std::string& first_line) {
    ASSERT_TRUE(run.WaitFor(
        [&](const PtyRun& r) {
          return r.ScreenContains(first_line) && r.ScreenContains(kPrompt) &&
                 user_->ProgramWaitsForAKey();
        },
        kWaitMs))
        << run.ScreenText() << sshd_->Log();
  }

  // Ends the shell of a login or terminal, and with it the run.
  static void LeaveTheShell(PtyRun& run) {
    run.Type("exit\r");
    EXPECT_EQ(run.WaitExit(kWaitMs), 0) << run.ScreenText();
  }

  // The next login shows the note, whose first line is given, and D deletes it from its file.
  void ExpectTheLoginToShow(const std::string& first_line) {
    std::unique_ptr<PtyRun> login = LogIn();
    ASSERT_NO_FATAL_FAILURE(WaitForTheNote(*login, first_line));
    login->Type("D");
    ASSERT_TRUE(
        login->WaitFor([&](const PtyRun&) { return FileSize(user_->LoginFile()) == 0; }, kWaitMs))
        << login->ScreenText();
    LeaveTheShell(*login);
  }

  TempDir dir_;
  std::unique_ptr<InstalledProgram> program_;
  std::unique_ptr<TestUser> user_;
  std::unique_ptr<PrivateSshd> sshd_;
};

// Each shell's set-up: the shell's path, for the tests' names its base.
const char* const kShells[] = {"/bin/bash", "/usr/bin/zsh", "/usr/bin/fish"};

std::string ShellName(const testing::TestParamInfo<const char*>& info) {
  return std::filesystem::path(info.param).filename();
}

// How a context of the user leaves a note, and the note's first line, which the next login shows.
struct Context {
  const char* name;
  void (LoginSetUp::*leave)();
  const char* shown;
};

TEST_P(LoginSetUp, NoteLeftInEveryContextIsShownAtTheNextLogin) {
  const Context kContexts[] = {
      {"ssh host quilmark --add, without a terminal", &LoginSetUp::LeaveOverSsh, "Backup failed"},
      {"su - user -c 'quilmark --add', without a terminal", &LoginSetUp::LeaveThroughSu,
       "Left through su"},
      {"a prompt of a login, in another folder", &LoginSetUp::LeaveAtAPrompt, "Typed at a prompt"},
      {"the README's cron job", &LoginSetUp::LeaveFromCron, "Stand-up at 9:30"},
      {"a systemd user service", &LoginSetUp::LeaveFromAUserService, "Left by a user service"},
      {"a desktop session's terminal", &LoginSetUp::LeaveInADesktopTerminal,
       "Typed in a desktop terminal"},
  };
  for (const Context& context : kContexts) {
    SCOPED_TRACE(context.name);
    ASSERT_NO_FATAL_FAILURE((this->*context.leave)());
    ASSERT_FALSE(HasFailure());
    ASSERT_NO_FATAL_FAILURE(ExpectTheLoginToShow(context.shown));
  }
}

TEST_P(LoginSetUp, CommandTypedAheadAtTheLoginReachesTheShell) {
  LeaveOverSsh();
  ASSERT_FALSE(HasFailure());
  const std::string note = ReadWhole(user_->LoginFile());
  // sshd runs ~/.ssh/rc before the login shell: it holds the shell back until the command has been
  // typed, and the terminal has echoed it, so that the command is typed before the login starts.
  user_->Write(".ssh/rc", "echo rc holds the login\nread go <\"$HOME/.ssh/go\"\n", 0600);
  const std::string go = user_->Home() + "/.ssh/go";
  ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);
  ASSERT_EQ(chown(go.c_str(), user_->Uid(), static_cast<gid_t>(-1)), 0);
  std::unique_ptr<PtyRun> login = LogIn();
  ASSERT_TRUE(login->WaitForText("rc holds the login", kWaitMs))
      << login->ScreenText() << sshd_->Log();
  login->Type(std::string("echo typed''ahead\r"));
  ASSERT_TRUE(login->WaitForText("echo typed''ahead", kWaitMs)) << login->ScreenText();
  { std::ofstream(go) << "go\n"; }
  // The note is shown, and kept: the keys were typed before its prompt, and the shell runs them.
  ASSERT_TRUE(login->WaitFor(
      [](const PtyRun& r) {
        for (int row = 1; row <= r.Rows(); ++row) {
          if (r.RowText(row) == "typedahead") return true;
        }
        return false;
      },
      kWaitMs))
      << login->ScreenText();
  EXPECT_TRUE(login->ScreenContains("Backup failed")) << login->ScreenText();
  EXPECT_TRUE(login->ScreenContains(kPrompt)) << login->ScreenText();
  EXPECT_EQ(ReadWhole(user_->LoginFile()), note);
  LeaveTheShell(*login);
}

// The commands that run the login's start-up files without a terminal get not one byte of the
// program's, though a note is pending.
TEST_P(LoginSetUp, CommandsWithoutATerminalStayClean) {
  LeaveOverSsh();
  ASSERT_FALSE(HasFailure());
  const std::string note = ReadWhole(user_->LoginFile());
  const std::string sent = "a file sent back and forth\n";
  dir_.Write("sent", sent);
  const std::string remote = SshdDestination() + ":";
  struct Command {
    const char* name;
    const char* binary;
    std::vector<std::string> args;
    std::string copied;  // the file that the command leaves, which holds what was sent
  };
  const Command kCommands[] = {
      {"ssh -T host true", kSsh, {"-T", SshdDestination(), "true"}, ""},
      {"ssh host true", kSsh, {SshdDestination(), "true"}, ""},
      {"scp to the host",
       kScp,
       {"-q", dir_.File("sent"), remote + "sftp.txt"},
       user_->Home() + "/sftp.txt"},
      {"scp from the host",
       kScp,
       {"-q", remote + "sftp.txt", dir_.File("back.txt")},
       dir_.File("back.txt")},
      {"scp -O to the host",
       kScp,
       {"-q", "-O", dir_.File("sent"), remote + "scp.txt"},
       user_->Home() + "/scp.txt"},
      {"scp -O from the host",
       kScp,
       {"-q", "-O", remote + "scp.txt", dir_.File("back-O.txt")},
       dir_.File("back-O.txt")},
  };
  for (const Command& command : kCommands) {
    SCOPED_TRACE(command.name);
    std::vector<std::string> args = sshd_->ClientOptions();
    args.insert(args.end(), command.args.begin(), command.args.end());
    const Ended ran = RunToTheEnd(command.binary, args);
    EXPECT_EQ(ran.status, 0) << ran.err << sshd_->Log();
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, "");
    if (!command.copied.empty()) {
      EXPECT_EQ(ReadWhole(command.copied), sent);
    }
  }
  EXPECT_EQ(ReadWhole(user_->LoginFile()), note);
}

// Every file under the home folder, by name, with its bytes.
std::map<std::string, std::string> FilesUnder(const std::string& home) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
    if (entry.is_regular_file()) files[entry.path()] = ReadWhole(entry.path());
  }
  return files;
}

// The manual page's example that begins with `first`: its lines between .EX and .EE as they read,
// the page's escapes for -, ~, ' and \ undone.
std::vector<std::string> ManualPageExample(std::string_view first) {
  std::istringstream page(ReadWhole(QUILMARK_MAN_PAGE));
  std::vector<std::string> example;
  bool inside = false;
  for (std::string line; std::getline(page, line);) {
    if (line == ".EX" || line == ".EE") {
      if (!example.empty() && example[0].starts_with(first)) return example;
      example.clear();
      inside = line == ".EX";
      continue;
    }
    if (!inside) continue;
    for (const auto& [escape, character] : {std::pair{"\\-", "-"}, std::pair{"\\(ti", "~"},
                                            std::pair{"\\(aq", "'"}, std::pair{"\\(rs", "\\"}}) {
      for (std::size_t at = line.find(escape); at != std::string::npos;
           at = line.find(escape, at + 1)) {
        line.replace(at, std::strlen(escape), character);
      }
    }
    example.push_back(line);
  }
  ADD_FAILURE() << "the manual page has no example that begins with '" << first << "'";
  return {};
}

// Whether the file holds the line.
bool Holds(const std::string& path, const std::string& line) {
  std::istringstream lines(ReadWhole(path));
  for (std::string held; std::getline(lines, held);) {
    if (held == line) return true;
  }
  return false;
}

// The set-up writes into each file the lines that the manual page gives for it, and run again, it
// changes nothing.
TEST_P(LoginSetUp, SetUpWritesTheManualPagesLinesOnce) {
  const std::string home = user_->Home();
  const std::string config = home + "/.config";
  const std::vector<std::string> shell = ManualPageExample("export QUILMARK_FILE=");
  ASSERT_EQ(shell.size(), 2U);
  const struct {
    std::string file;
    std::vector<std::string> lines;
  } kWritten[] = {
      {home + "/.bashrc", shell},
      {home + "/.zshenv", {shell[0]}},
      {home + "/.zshrc", {shell[1]}},
      {config + "/fish/conf.d/quilmark.fish", ManualPageExample("set -gx QUILMARK_FILE")},
      {config + "/environment.d/quilmark.conf", ManualPageExample("QUILMARK_FILE=")},
  };
  for (const auto& written : kWritten) {
    ASSERT_FALSE(written.lines.empty()) << written.file;
    for (const std::string& line : written.lines) {
      EXPECT_TRUE(Holds(written.file, line)) << written.file << " lacks: " << line;
    }
  }
  const std::map<std::string, std::string> once = FilesUnder(home);
  ASSERT_NO_FATAL_FAILURE(RunSetUp());
  EXPECT_EQ(FilesUnder(home), once);
}

// The README's tmux status line, in a tmux started at a login's prompt, counts the notes of the
// login's file; the shell of its window shows the note as a login does.
TEST_P(LoginSetUp, TmuxStatusLineCountsTheLoginsNotes) {
  const std::vector<std::string> conf = ReadmeBlock("```text", "# tmux.conf");
  ASSERT_FALSE(conf.empty());
  user_->Write(".tmux.conf", Joined(conf));
  LeaveOverSsh();
  ASSERT_FALSE(HasFailure());
  std::unique_ptr<PtyRun> login = LogIn();
  ASSERT_NO_FATAL_FAILURE(WaitForTheNote(*login, "Backup failed"));
  login->Type("\r");
  ASSERT_TRUE(login->WaitFor([&](const PtyRun&) { return !user_->Runs("quilmark"); }, kWaitMs));
  login->Type("tmux\r");
  ASSERT_TRUE(login->WaitFor(
      [](const PtyRun& r) { return r.RowText(r.Rows()).find("1 pending") != std::string::npos; },
      kWaitMs))
      << login->ScreenText();
  ASSERT_NO_FATAL_FAILURE(WaitForTheNote(*login, "Backup failed"));
  login->Type("D");
  ASSERT_TRUE(
      login->WaitFor([&](const PtyRun&) { return FileSize(user_->LoginFile()) == 0; }, kWaitMs))
      << login->ScreenText();
  // The window's shell ends tmux, then the login's shell ends the login.
  login->Type("exit\r");
  ASSERT_TRUE(login->WaitFor([&](const PtyRun&) { return !user_->Runs("tmux"); }, kWaitMs))
      << login->ScreenText();
  LeaveTheShell(*login);
}

INSTANTIATE_TEST_SUITE_P(Shells, LoginSetUp, testing::ValuesIn(kShells), ShellName);

}  // namespace
