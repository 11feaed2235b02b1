// The program as scripts, cron jobs and shell prompts use it: --add stores a message without a
// terminal, --list and --count read the queue, --quiet keeps the login run silent when nothing
// is pending, and QUILMARK_FILE names the message file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "pty_run.h"
#include "screens.h"

namespace {

using namespace qmtest;  // NOLINT(google-build-using-namespace): the harness and shared texts

// A run of --add (or of any options) without a terminal: a new session, standard input on
// /dev/null or the given bytes, standard output and error on pipes.
RunOptions Scripted(const TempDir& dir, std::vector<std::string> args,
                    std::optional<std::string> input = std::nullopt,
                    std::vector<std::string> env = {}) {
  RunOptions options = Command(dir, std::move(args));
  options.no_terminal = true;
  options.stderr_to_pipe = true;
  options.input = std::move(input);
  options.env = std::move(env);
  return options;
}

// How a run ended.
struct Ended {
  int status;
  std::string out;
  std::string err;
};

Ended RunToTheEnd(const RunOptions& options) {
  PtyRun run(options);
  const int status = run.WaitExit(15000);
  return {status, run.Stdout(), run.Stderr()};
}

constexpr char kAcute[] = "\xcc\x81";  // U+0301, a combining mark of no column

// A message that --add stores, or refuses with its line; before it the file holds kMessage. Its
// lines are the arguments after --add, or standard input's bytes.
struct AddCase {
  const char* name;
  std::vector<std::string> args = {};
  std::optional<std::string> input = {};
  bool cp437 = false;
  std::optional<std::string> stored = {};  // what follows kMessage in the file; none: refused
  std::string refusal = {};                // the line on standard error after "quilmark: --add: "
};

// The cases, by what --add does with the lines given as arguments (in a file of either encoding)
// or on standard input.
AddCase Stores(const char* name, std::vector<std::string> args, std::string stored) {
  return {.name = name, .args = std::move(args), .stored = std::move(stored)};
}
AddCase Refuses(const char* name, std::vector<std::string> args, std::string refusal) {
  return {.name = name, .args = std::move(args), .refusal = std::move(refusal)};
}
AddCase StoresInCp437(const char* name, std::vector<std::string> args, std::string stored) {
  return {.name = name, .args = std::move(args), .cp437 = true, .stored = std::move(stored)};
}
AddCase RefusesInCp437(const char* name, std::vector<std::string> args, std::string refusal) {
  return {.name = name, .args = std::move(args), .cp437 = true, .refusal = std::move(refusal)};
}
AddCase StoresInput(const char* name, std::string input, std::string stored) {
  return {.name = name, .input = std::move(input), .stored = std::move(stored)};
}
AddCase RefusesInput(const char* name, std::string input, std::string refusal) {
  return {.name = name, .input = std::move(input), .refusal = std::move(refusal)};
}

// The refusals that several cases share, and the ends of those that name a character.
constexpr char kNoLineGiven[] =
    "no line given: give one to three lines as arguments or on standard input";
constexpr char kMoreThanThreeLines[] = "more than three lines (a message has one to three)";
constexpr char kOnlyEmptyLines[] = "the message has only empty lines";
constexpr char kEightyColumns[] = "line 1 is 80 columns wide, more than 79";
const std::string kFormatCharacter = ", a format character that a message does not take";
const std::string kNothingBefore = ", a zero-width character with no character before it";
const std::string kCp437Lacks = ", which code page 437 lacks (QUILMARK_ENCODING=cp437)";

void ExpectAdd(const AddCase& c) {
  SCOPED_TRACE(c.name);
  TempDir dir;
  dir.Write(kName, kMessage);
  std::vector<std::string> args = {"--add"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  std::vector<std::string> env;
  if (c.cp437) env.emplace_back("QUILMARK_ENCODING=cp437");
  const Ended ended = RunToTheEnd(Scripted(dir, args, c.input, env));
  EXPECT_EQ(ended.out, "");
  if (c.stored) {
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.err, "");
    EXPECT_EQ(dir.Read(kName), std::string(kMessage) + *c.stored);
  } else {
    EXPECT_EQ(ended.status, 64);
    EXPECT_EQ(ended.err, "quilmark: --add: " + c.refusal + "\n");
    EXPECT_EQ(dir.Read(kName), kMessage);
  }
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{kName});
}

TEST(Add, MessagesGivenAsArguments) {
  const std::string x79(79, 'x');
  const std::string x20000(20000, 'x');
  const std::string wide39 = Repeat("日", 39);
  const std::string acutes127 = "e" + Repeat(kAcute, 127);
  const std::string mark_first = std::string(kAcute) + "x";
  const std::string x_acute = std::string("x") + kAcute;
  const std::string tab_acute = std::string("\t") + kAcute;
  // The flag of England: a black flag, then tag characters.
  const std::string english_flag =
      "🏴\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F";
  const AddCase cases[] = {
      Stores("three lines", {"Dentist at 4", "Bring X-rays", "-- Anna"},
             "Dentist at 4\r\nBring X-rays\r\n-- Anna\r\n"),
      Stores("one line", {"one"}, "one\r\n\r\n\r\n"),
      Stores("an empty first line", {"", "two"}, "\r\ntwo\r\n\r\n"),
      Stores("lines that look like options", {"-x", "--help", "--add"},
             "-x\r\n--help\r\n--add\r\n"),
      Stores("tabs to multiples of 8", {"a\tb", "\tx", "1234567\tz"},
             "a       b\r\n        x\r\n1234567 z\r\n"),
      Stores("a tab after a wide character", {"日\tx"}, "日      x\r\n\r\n\r\n"),
      Stores("UTF-8", {"Café 5€", "Привет мир", "日本語 😀 “q” …"},
             "Café 5€\r\nПривет мир\r\n日本語 😀 “q” …\r\n"),
      Stores("the joiner of emoji", {"👨\u200d👩"}, "👨\u200d👩\r\n\r\n\r\n"),
      Stores("the format characters of a text",
             {"می\u200cخواهم", "a\u200bb\u2060c\u00add", english_flag},
             "می\u200cخواهم\r\na\u200bb\u2060c\u00add\r\n" + english_flag + "\r\n"),
      Stores("direction marks first", {"\u200fשלום", "\u061cمرحبا", "\u200eabc"},
             "\u200fשלום\r\n\u061cمرحبا\r\n\u200eabc\r\n"),
      Stores("79 columns", {x79, wide39 + "x"}, x79 + "\r\n" + wide39 + "x\r\n\r\n"),
      Stores("255 bytes", {acutes127}, acutes127 + "\r\n\r\n\r\n"),
      StoresInCp437("code page 437", {"Café ½", "░▒▓ ⌂", "e\u0301"},
                    "Caf\x82 \xab\r\n\xb0\xb1\xb2 \x7f\r\n\x82\r\n"),
      Refuses("no line", {}, kNoLineGiven),
      Refuses("four lines", {"a", "b", "c", "d"}, kMoreThanThreeLines),
      Refuses("only an empty line", {""}, kOnlyEmptyLines),
      Refuses("three empty lines", {"", "", ""}, kOnlyEmptyLines),
      Refuses("an escape sequence", {"a\x1b[31mred"}, "line 1 holds the control character U+001B"),
      Refuses("a CR", {"x", "a\rb"}, "line 2 holds the control character U+000D"),
      Refuses("a LF", {"x", "y", "a\nb"}, "line 3 holds the control character U+000A"),
      Refuses("DEL", {"\x7f"}, "line 1 holds the control character U+007F"),
      Refuses("a C1 control", {"a\u009bb"}, "line 1 holds the control character U+009B"),
      Refuses("a bidirectional control", {"abc\u202edef"},
              "line 1 holds U+202E" + kFormatCharacter),
      Refuses("a byte order mark", {"a\ufeffb"}, "line 1 holds U+FEFF" + kFormatCharacter),
      Refuses("a language tag", {"a\U000E0001"}, "line 1 holds U+E0001" + kFormatCharacter),
      Refuses("a line separator", {"a\u2028b"},
              "line 1 holds U+2028, a line or paragraph separator that a message does not take"),
      Refuses("a mark with no character before it, as the form refuses it", {"ok", mark_first},
              "line 2 begins with U+0301" + kNothingBefore),
      Refuses("a joiner first", {"\u200d\U0001F469"}, "line 1 begins with U+200D" + kNothingBefore),
      Stores("a mark after a tab joins its blank", {tab_acute},
             std::string("        ") + kAcute + "\r\n\r\n\r\n"),
      Refuses("no UTF-8", {"Caf\x82"}, "line 1 is not valid UTF-8"),
      Refuses("an overlong form", {"\xc0\xaf"}, "line 1 is not valid UTF-8"),
      Refuses("a surrogate", {"\xed\xa0\x80"}, "line 1 is not valid UTF-8"),
      Refuses("a cut character", {"ok", "\xe2\x82"}, "line 2 is not valid UTF-8"),
      Refuses("80 columns", {std::string(80, 'x')}, kEightyColumns),
      Refuses("80 columns of wide characters", {Repeat("日", 40)}, kEightyColumns),
      Refuses("80 columns of tabs", {"\t\t\t\t\t\t\t\t\t\t"}, kEightyColumns),
      Refuses("257 bytes", {acutes127 + kAcute}, "line 1 is 257 bytes long, more than 255"),
      Refuses("an argument too long to take", {x20000}, "line 1 is longer than 255 bytes"),
      RefusesInCp437("what code page 437 lacks", {"5€"}, "line 1 holds U+20AC" + kCp437Lacks),
      RefusesInCp437("a wide character in code page 437", {"ok", "日"},
                     "line 2 holds U+65E5" + kCp437Lacks),
      RefusesInCp437("a letter with a mark that code page 437 lacks, named with its mark",
                     {"ok", x_acute}, "line 2 holds U+0078 U+0301" + kCp437Lacks),
      RefusesInCp437("a glyph that is no control code in code page 437", {"☺"},
                     "line 1 holds U+263A" + kCp437Lacks),
  };
  for (const AddCase& c : cases) ExpectAdd(c);
}

TEST(Add, MessagesOnStandardInput) {
  const AddCase cases[] = {
      StoresInput("LF line ends", "one\ntwo\nthree\n", "one\r\ntwo\r\nthree\r\n"),
      StoresInput("CR LF line ends, the last one missing", "one\r\ntwo\r\nthree",
                  "one\r\ntwo\r\nthree\r\n"),
      StoresInput("one line", "only\n", "only\r\n\r\n\r\n"),
      StoresInput("an empty line between", "a\n\nb", "a\r\n\r\nb\r\n"),
      StoresInput("UTF-8 and a tab", "Café\t€\n", "Café    €\r\n\r\n\r\n"),
      {.name = "code page 437", .input = "Café\n", .cp437 = true, .stored = "Caf\x82\r\n\r\n\r\n"},
      RefusesInput("nothing", "", kNoLineGiven),
      RefusesInput("an empty line", "\n", kOnlyEmptyLines),
      RefusesInput("three empty lines", "\n\r\n\n", kOnlyEmptyLines),
      RefusesInput("four lines", "a\nb\nc\nd", kMoreThanThreeLines),
      RefusesInput("three lines and an empty one", "a\nb\nc\n\n", kMoreThanThreeLines),
      RefusesInput("a CR alone", "a\rb\n", "line 1 holds the control character U+000D"),
      RefusesInput("a NUL", std::string("ok\na\0b\n", 7),
                   "line 2 holds the control character U+0000"),
      RefusesInput("no UTF-8", "\xff\n", "line 1 is not valid UTF-8"),
      RefusesInput("too much", "a\n" + std::string(20000, 'x'),
                   "standard input holds more than a message of three lines"),
  };
  for (const AddCase& c : cases) ExpectAdd(c);
}

TEST(Add, StandardInputThatIsTheTerminalIsRefused) {
  TempDir dir;
  RunOptions options = Command(dir, {"--add"});
  options.stdout_to_pipe = true;
  options.stderr_to_pipe = true;
  PtyRun run(options);
  EXPECT_EQ(run.WaitExit(), 64);
  EXPECT_EQ(run.Stderr(),
            "quilmark: --add: standard input is a terminal: give the lines as arguments, or type "
            "the message with quilmark N\n");
  EXPECT_EQ(run.Stdout(), "");
  EXPECT_EQ(run.Output(), "");
  EXPECT_EQ(run.TerminalState(), run.InitialTerminalState());
  EXPECT_FALSE(dir.Exists(kName));
  // With the lines as arguments the terminal is not touched either.
  RunOptions given = Command(dir, {"--add", "from a terminal"});
  given.stdout_to_pipe = true;
  PtyRun stored(given);
  EXPECT_EQ(stored.WaitExit(), 0);
  EXPECT_EQ(stored.Output(), "");
  EXPECT_EQ(dir.Read(kName), "from a terminal\r\n\r\n\r\n");
}

// A failure of the store ends with its code and its plain-words line on standard error; standard
// output, the caller's, gets no report line.
TEST(Add, StoreFailuresEndWithTheirCodeAndPlainWords) {
  {
    TempDir dir(true);
    dir.Write(kName, kMessage);
    ASSERT_EQ(chmod(dir.File(kName).c_str(), 0444), 0);
    RunOptions options = Scripted(dir, {"--add", "x"});
    options.unprivileged = true;
    const Ended ended = RunToTheEnd(options);
    EXPECT_EQ(ended.status, 5);
    EXPECT_EQ(ended.out, "");
    EXPECT_EQ(ended.err, "quilmark: quilmark.nte: Permission denied\n");
    EXPECT_EQ(dir.Read(kName), kMessage);
  }
  {
    TempDir dir;
    dir.Write(kName, kMessage);
    RunOptions options =
        Traced(Scripted(dir, {"--add", "x"}),
               {"-o", "/dev/null", "-e", "trace=pwrite64", "-e", "inject=pwrite64:error=ENOSPC"});
    const Ended ended = RunToTheEnd(options);
    EXPECT_EQ(ended.status, 101);
    EXPECT_EQ(ended.out, "");
    EXPECT_EQ(ended.err, "quilmark: quilmark.nte: No space left on device\n");
    EXPECT_EQ(dir.Read(kName), kMessage);
  }
}

// The ordinal, among all of a run's reads, of --add's first read of standard input: the loader's
// reads come before it. Found in a run of its own in a scratch directory.
int FirstInputRead() {
  TempDir scratch;
  TempDir log_dir;
  const Ended logged = RunToTheEnd(Traced(Scripted(scratch, {"--add"}, "x\n"),
                                          {"-o", log_dir.File("trace"), "-e", "trace=read"}));
  EXPECT_EQ(logged.status, 0) << logged.err;
  std::istringstream log(log_dir.Read("trace"));
  int ordinal = 0;
  for (std::string line; std::getline(log, line);) {
    if (LoggedCall(line) != kRead.name) continue;
    ++ordinal;
    if (line.find("read(0, ") != std::string::npos) return ordinal;
  }
  ADD_FAILURE() << "no read of standard input";
  return 1;
}

// Standard input that cannot be read ends --add as a failure of the store does: its code, its
// plain-words line on standard error, no report line on standard output, nothing stored.
TEST(Add, StandardInputThatCannotBeReadEndsWithItsCodeAndPlainWords) {
  const struct {
    const char* name;
    const char* fault;  // the error of the first read of standard input; none: a directory
    int status;
    const char* reason;
  } cases[] = {
      {.name = "a directory", .fault = nullptr, .status = 5, .reason = "Is a directory"},
      {.name = "EIO", .fault = "EIO", .status = 161, .reason = "Input/output error"},
      {.name = "ENOSPC", .fault = "ENOSPC", .status = 101, .reason = "No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write(kName, kMessage);
    RunOptions options = Scripted(dir, {"--add"}, "x\n");
    if (c.fault == nullptr) {
      options = Script(dir, "exec \"$Q\" --add < /");
      options.no_terminal = true;
      options.stderr_to_pipe = true;
    } else {
      options = Traced(options, {"-o", "/dev/null", "-e", "trace=read", "-e",
                                 std::string("inject=read:error=") + c.fault +
                                     ":when=" + std::to_string(FirstInputRead())});
    }
    const Ended ended = RunToTheEnd(options);
    EXPECT_EQ(ended.status, c.status);
    EXPECT_EQ(ended.out, "");
    EXPECT_EQ(ended.err, std::string("quilmark: standard input: ") + c.reason + "\n");
    EXPECT_EQ(dir.Read(kName), kMessage);
  }
}

// The file cut into its messages of three CR LF ended lines, each message's lines joined by '|';
// fails the test when it is not made of whole messages.
std::vector<std::string> Messages(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = bytes.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(bytes.substr(at, end - at));
  }
  EXPECT_EQ(at, bytes.size()) << testing::PrintToString(bytes);
  EXPECT_EQ(lines.size() % 3, 0U) << testing::PrintToString(bytes);
  std::vector<std::string> messages;
  for (std::size_t i = 0; i + 2 < lines.size(); i += 3) {
    messages.push_back(lines[i] + "|" + lines[i + 1] + "|" + lines[i + 2]);
  }
  return messages;
}

// --add and the entry form store at the same time: both wait for the lock that a change holds,
// then both messages are stored whole, neither mixed into the other.
TEST(Add, StoresBesideTheFormAtTheSameTime) {
  for (const bool file_before : {true, false}) {
    SCOPED_TRACE(file_before ? "into the file" : "the first store");
    TempDir dir;
    if (file_before) dir.Write(kName, kMessage);
    LockHolder holder(file_before ? dir.File(kName) : dir.Path());
    PtyRun form(Command(dir, {"N"}));
    WaitForm(form);
    form.Type("form 1\rform 2\rform 3\ry\r");
    ASSERT_TRUE(WaitInSyscall(form, form.Pid(), kPollCalls)) << form.ScreenText();
    PtyRun added(Scripted(dir, {"--add", "added 1", "added 2", "added 3"}));
    ASSERT_TRUE(WaitInSyscall(added, added.Pid(), kPollCalls));
    holder.Release();
    EXPECT_EQ(form.WaitExit(), 0) << form.ScreenText();
    EXPECT_EQ(added.WaitExit(), 0) << added.Stderr();
    std::vector<std::string> stored = Messages(dir.Read(kName));
    std::vector<std::string> expected = {"form 1|form 2|form 3", "added 1|added 2|added 3"};
    if (file_before) expected.emplace_back("m1|m2|m3");
    std::sort(stored.begin(), stored.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{kName});
  }
}

// A line added to the file by hand becomes a message of its own: the next store completes it with
// empty lines first, so that every message after it keeps its three lines.
TEST(Add, AfterALineAddedByHandEveryMessageKeepsItsLines) {
  TempDir dir;
  dir.Write(kName, std::string(kMessage) + "call mum\n");
  EXPECT_EQ(RunToTheEnd(Scripted(dir, {"--add", "new 1", "new 2", "new 3"})).status, 0);
  {
    PtyRun form(Command(dir, {"N"}));
    WaitForm(form);
    form.Type(kTypedMessage);
    EXPECT_EQ(form.WaitExit(), 0);
  }
  EXPECT_EQ(dir.Read(kName), std::string(kMessage) +
                                 "call mum\n\r\n\r\nnew 1\r\nnew 2\r\nnew 3\r\n" +
                                 kTypedMessageStored);
  const struct {
    const char* heading;
    const char* line1;
    const char* line2;
  } shown[] = {{"Message: (1 of 4)", "m1", "m2"},
               {"Message: (1 of 3)", "call mum", ""},
               {"Message: (1 of 2)", "new 1", "new 2"},
               {"Message:", "a", "b"}};
  for (const auto& message : shown) {
    PtyRun run(Command(dir));
    ASSERT_TRUE(run.WaitFor(PromptWaits)) << run.ScreenText();
    EXPECT_EQ(run.RowText(2), message.heading);
    EXPECT_EQ(run.RowText(3), message.line1);
    EXPECT_EQ(run.RowText(4), message.line2);
    run.Type("d");
    EXPECT_EQ(run.WaitExit(), 0);
  }
  EXPECT_EQ(dir.Read(kName), "");
}

// Expects --list to write exactly `listed` for a file of these bytes, and never a control byte
// but LF.
void ExpectList(const std::optional<std::string>& bytes, const std::string& listed,
                const std::string& name, std::vector<std::string> env = {}) {
  SCOPED_TRACE(name);
  TempDir dir;
  if (bytes) dir.Write(kName, *bytes);
  const Ended ended = RunToTheEnd(Scripted(dir, {"--list"}, std::nullopt, std::move(env)));
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(ended.err, "");
  EXPECT_EQ(ended.out, listed);
  EXPECT_EQ(std::count_if(ended.out.begin(), ended.out.end(),
                          [](char c) {
                            const auto byte = static_cast<unsigned char>(c);
                            return (byte < 0x20 && byte != '\n') || byte == 0x7f;
                          }),
            0);
  if (bytes) {
    EXPECT_EQ(dir.Read(kName), *bytes);
  } else {
    EXPECT_FALSE(dir.Exists(kName));
  }
}

TEST(List, EveryPendingMessageAsUtf8Text) {
  std::string many_file;
  std::string many_listed;
  for (int i = 1; i <= 7; ++i) {
    const std::string n = std::to_string(i);
    many_file += "m" + n + " a\r\nm" + n + " b\r\nm" + n + " c\r\n";
    many_listed += (i > 1 ? "\n" : "") + ("m" + n + " a\nm" + n + " b\nm" + n + " c\n");
  }
  const std::string long_line(300, 'w');
  const struct {
    const char* name;
    std::optional<std::string> bytes;
    std::string listed;
  } cases[] = {
      {"no file", std::nullopt, ""},
      {"an empty file", "", ""},
      {"one message", "m1\r\nm2\r\nm3\r\n", "m1\nm2\nm3\n"},
      {"two messages", "m1\r\nm2\r\nm3\r\nn1\r\nn2\r\nn3\r\n", "m1\nm2\nm3\n\nn1\nn2\nn3\n"},
      {"seven messages", many_file, many_listed},
      {"a last message of one line", "m1\r\nm2\r\nm3\r\nn1\r\n", "m1\nm2\nm3\n\nn1\n"},
      {"a last line with no end", "m1\r\nm2", "m1\nm2\n"},
      {"empty lines", "\r\n\r\n\r\n", "\n\n\n"},
      {"CR, LF and LF CR", "a\rb\nc\n\rd", "a\nb\nc\n\n\nd\n"},
      // LF LF is two line ends: the empty line between them is the message's second line.
      {.name = "LF line ends and an empty line", .bytes = "a\n\nb\nc\n", .listed = "a\n\nb\n\nc\n"},
      {"whole lines, not cut at 74", long_line + "\r\n", long_line + "\n"},
      {"code page 437", "Caf\x82 \xb0\xb1\xb2 \xe1\r\n", "Café ░▒▓ ß\n"},
      {"UTF-8", "Привет мир\r\n日本語 😀\r\n", "Привет мир\n日本語 😀\n"},
      {"each line in its own encoding", "Caf\x82\r\nCafé\r\n\xc3\xa9\xff\r\n",
       "Café\nCafé\n├⌐\u00a0\n"},
      {"escape sequences as glyphs in a UTF-8 line", "Café\x1b[2J\x07\x7f\r\n", "Café←[2J•⌂\n"},
      {"escape sequences as glyphs", "a\x1b[31mred\x1b]0;x\x07\r\n", "a←[31mred←]0;x•\n"},
      {"controls as glyphs", std::string("\x01\x08\x09\x0b\x0c\x7f\0e\r\n", 10), "☺◘○♂♀⌂ e\n"},
      {"C1 and format characters as U+FFFD",
       "\xc2\x9b"
       "31m \u202eabc\u2066 \ufeff\u200d\r\n",
       "\ufffd31m \ufffdabc\ufffd \ufffd\u200d\n"},
      {"a Ctrl-Z at the end ends the data", "m1\r\n\x1ajunk\r\n", "m1\n"},
      {"only a Ctrl-Z: a message of empty lines", "\x1a", "\n\n\n"},
      {"a Ctrl-Z first: a message of empty lines", "\x1ajunk\r\n", "\n\n\n"},
      {"an early Ctrl-Z is a character", "a\x1a" + long_line + "\r\n", "a→" + long_line + "\n"},
  };
  for (const auto& c : cases) ExpectList(c.bytes, c.listed, c.name);
}

// Lines longer than the store's block are read whole, a block at a time, each in the encoding
// that all of its bytes give it: a character across two blocks is written whole, and a byte that
// is no UTF-8 at the end of a long line makes all of it code page 437. A line or a line end that
// crosses from one block into the next is written once, whole.
TEST(List, LinesOfAnyLength) {
  const std::string cyrillic = Repeat("Ж", 50000);  // 100,000 bytes
  const std::string offset = "x";                   // so that a character crosses 64 KiB
  ExpectList(offset + cyrillic + "\r\nnext\r\n", offset + cyrillic + "\nnext\n", "UTF-8");
  std::string as_cp437 = offset;
  for (int i = 0; i < 50000; ++i) as_cp437 += "╨û";  // 0xD0 0x96 in code page 437
  ExpectList(offset + cyrillic + "\xff\r\n", as_cp437 + "\u00a0\n", "code page 437");
  const std::string block_less_one(65535, 'b');
  const std::string a40k(40000, 'a');
  const std::string b40k(40000, 'b');
  const std::string plain_100k(100000, 'p');
  const struct {
    const char* name;
    std::string bytes;
    std::string listed;
  } cases[] = {
      {"CR LF across two blocks", block_less_one + "\r\nnext\r\n", block_less_one + "\nnext\n"},
      {"CR LF across two blocks, after a line", "a\r\n" + block_less_one.substr(3) + "\r\nnext\r\n",
       "a\n" + block_less_one.substr(3) + "\nnext\n"},
      {"a line from one block into the next", a40k + "\r\n" + b40k + "\r\nc\r\nd\r\n",
       a40k + "\n" + b40k + "\nc\n\nd\n"},
      {"a UTF-8 line from one block into the next",
       a40k + "\r\n" + cyrillic.substr(0, 40000) + "\r\n",
       a40k + "\n" + cyrillic.substr(0, 40000) + "\n"},
      {"printable ASCII longer than a block", plain_100k + "\r\nnext\r\n", plain_100k + "\nnext\n"},
  };
  for (const auto& c : cases) ExpectList(c.bytes, c.listed, c.name);
}

// A file kept in code page 437 lists as the login run shows it: every line in code page 437.
TEST(List, Cp437EncodingListsEveryLineAsCodePage437) {
  ExpectList("Caf\xc3\xa9\r\nCaf\x82\r\n\r\n", "Caf├⌐\nCafé\n\n", "code page 437 kept",
             {"QUILMARK_ENCODING=cp437"});
}

// A reader that goes away is no error: the run ends silently, as a command that SIGPIPE ends.
TEST(List, ReaderThatGoesAway) {
  TempDir dir;
  std::string file;
  for (int i = 0; i < 20000; ++i) file += "a line of a message\r\n";
  dir.Write(kName, file);
  RunOptions options = Script(dir, "\"$Q\" --list | head -n 1; echo \"status ${PIPESTATUS[0]}\"");
  options.binary = "/bin/bash";
  options.no_terminal = true;
  options.stderr_to_pipe = true;
  PtyRun run(options);
  EXPECT_EQ(run.WaitExit(), 0);
  EXPECT_EQ(run.Stdout(), "a line of a message\nstatus 141\n");
  EXPECT_EQ(run.Stderr(), "");
}

TEST(Count, CountsAsTheLoginRunShows) {
  const std::string block_end(65535, 'b');
  std::string large;
  for (int i = 0; i < 12345; ++i)
    large += "message " + std::to_string(i) + "\r\nline 2\r\nline 3\r\n";
  const struct {
    const char* name;
    std::optional<std::string> bytes;
    const char* count;
  } cases[] = {
      {"no file", std::nullopt, "0\n"},
      {"an empty file", "", "0\n"},
      {"one message", "m1\r\nm2\r\nm3\r\n", "1\n"},
      {"a line with no end", "m1", "1\n"},
      {"only a Ctrl-Z: a message of empty lines", "\x1a", "1\n"},
      {"one empty line", "\r\n", "1\n"},
      {"four lines", "m1\r\nm2\r\nm3\r\nn1\r\n", "2\n"},
      {"six lines", "m1\r\nm2\r\nm3\r\nn1\r\nn2\r\nn3", "2\n"},
      {"seven lines", "1\n2\n3\n4\n5\n6\n7", "3\n"},
      {"CR LF is one line end, LF CR two", "1\r\n2\r\n3\r\n4\n\r", "2\n"},
      {"CR alone", "1\r2\r3\r4\r5\r6\r", "2\n"},
      // Long enough that most of it is counted many bytes at a time.
      {.name = "LF line ends and empty lines", .bytes = Repeat("a\n\nb\n", 20), .count = "20\n"},
      // Thousands of line ends in a row, more than 255 in each place that bytes are counted in.
      {.name = "12,288 CRs", .bytes = std::string(12288, '\r'), .count = "4096\n"},
      {.name = "12,288 LFs", .bytes = std::string(12288, '\n'), .count = "4096\n"},
      {.name = "12,288 CR LFs", .bytes = Repeat("\r\n", 12288), .count = "4096\n"},
      {"the Ctrl-Z at the end ends the data",
       "1\r\n2\r\n3\r\n\x1a"
       "4\r\n5\r\n",
       "1\n"},
      {"an early Ctrl-Z is a character", "1\r\n2\r\n3\r\n\x1a" + block_end + "\r\n", "2\n"},
      {"CR LF across two blocks", block_end + "\r\n2\r\n3\r\n4\r\n", "2\n"},
      {"many messages", large, "12345\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.bytes) dir.Write(kName, *c.bytes);
    const Ended ended = RunToTheEnd(Scripted(dir, {"--count"}));
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.out, c.count);
    EXPECT_EQ(ended.err, "");
  }
}

// A message file that cannot be read ends --list and --count with its failure code and plain
// words, and nothing on standard output.
TEST(Count, FileThatCannotBeRead) {
  for (const char* option : {"--count", "--list"}) {
    SCOPED_TRACE(option);
    TempDir dir(true);
    dir.Write(kName, kMessage);
    ASSERT_EQ(chmod(dir.File(kName).c_str(), 0), 0);
    RunOptions options = Scripted(dir, {option});
    options.unprivileged = true;
    const Ended ended = RunToTheEnd(options);
    EXPECT_EQ(ended.status, 5);
    EXPECT_EQ(ended.out, "");
    EXPECT_EQ(ended.err, "quilmark: quilmark.nte: Permission denied\n");
  }
}

// A read of the file that fails ends --list with nothing written: the whole file is read once
// before the list is. Failing at each of its reads in turn, the run ends with the read's code;
// while the failure falls before the first read of the list itself, nothing has been written, and
// after it no more than a first part of the list.
TEST(List, ReadFailureWritesNothingBeforeIt) {
  TempDir dir;
  std::string file;
  for (int i = 0; i < 20000; ++i) file += "a line of message " + std::to_string(i) + "\r\n";
  dir.Write(kName, file);
  const std::string listed = RunToTheEnd(Scripted(dir, {"--list"})).out;
  ASSERT_EQ(std::count(listed.begin(), listed.end(), '\n'), 20000 + 20000 / 3);
  // The reads of the message file, each with its ordinal among all the run's reads (the loader's
  // come first). The first is the file's end; the next at offset 0 begins the reading of all of
  // it, and the one after that at offset 0 the list.
  struct Read {
    int ordinal;
    std::string line;
  };
  std::vector<Read> reads;
  {
    TempDir log_dir;
    ASSERT_EQ(RunToTheEnd(Traced(Scripted(dir, {"--list"}),
                                 {"-o", log_dir.File("trace"), "-e", "trace=openat,pread64"}))
                  .status,
              0);
    std::istringstream log(log_dir.Read("trace"));
    int ordinal = 0;
    bool opened = false;
    for (std::string line; std::getline(log, line);) {
      if (line.find("pread64(") != std::string::npos) {
        ++ordinal;
        if (opened) reads.push_back({ordinal, line});
      }
      opened = opened || line.find(std::string("\"") + kName + "\"") != std::string::npos;
    }
  }
  std::vector<std::size_t> from_start;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    if (reads[i].line.find(", 0) = ") != std::string::npos) from_start.push_back(i);
  }
  ASSERT_EQ(from_start.size(), 2U) << "the whole file read, then listed";
  for (std::size_t i = 0; i < reads.size(); ++i) {
    SCOPED_TRACE(reads[i].line);
    const Ended ended =
        RunToTheEnd(Traced(Scripted(dir, {"--list"}),
                           {"-o", "/dev/null", "-e", "trace=pread64", "-e",
                            "inject=pread64:error=EIO:when=" + std::to_string(reads[i].ordinal)}));
    EXPECT_EQ(ended.status, 161);
    EXPECT_EQ(ended.err, "quilmark: quilmark.nte: Input/output error\n");
    if (i <= from_start[1]) {
      EXPECT_EQ(ended.out, "");
    } else {
      EXPECT_TRUE(listed.starts_with(ended.out));
      EXPECT_LT(ended.out.size(), listed.size());
    }
  }
}

TEST(Quiet, NothingAtAllWhenNoMessageIsPending) {
  const struct {
    const char* name;
    std::optional<std::string> bytes;
    std::vector<std::string> env;
  } cases[] = {
      {"no file", std::nullopt, {}},
      {"an empty file", "", {}},
      {"a missing folder", std::nullopt, {"QUILMARK_FILE=missing/quilmark.nte"}},
  };
  for (const auto& c : cases) {
    for (const char* option : {"-q", "--quiet"}) {
      SCOPED_TRACE(std::string(c.name) + " " + option);
      TempDir dir;
      if (c.bytes) dir.Write(kName, *c.bytes);
      RunOptions options = Command(dir, {option});
      options.env = c.env;
      PtyRun run(options);
      EXPECT_EQ(run.WaitExit(), 0);
      EXPECT_EQ(run.Output(), "");
      EXPECT_EQ(run.TerminalState(), run.InitialTerminalState());
      EXPECT_EQ(dir.Entries(),
                c.bytes ? std::vector<std::string>{kName} : std::vector<std::string>{});
    }
  }
}

TEST(Quiet, TheLoginRunWhenAMessageIsPending) {
  TempDir dir;
  dir.Write(kName, kMessage);
  PtyRun run(Command(dir, {"-q"}));
  ASSERT_TRUE(run.WaitFor(PromptWaits)) << run.ScreenText();
  EXPECT_EQ(run.RowText(1), kBanner);
  EXPECT_EQ(run.RowText(2), "Message:");
  EXPECT_EQ(run.RowText(3), "m1");
  run.Type("d");
  EXPECT_EQ(run.WaitExit(), 0);
  EXPECT_EQ(dir.Read(kName), "");
  // With a command letter -q changes nothing.
  PtyRun version(Command(dir, {"-q", "V"}));
  EXPECT_EQ(version.WaitExit(), 0);
  EXPECT_EQ(version.RowText(1), "Quilmark Revision 1.0");
  // A file that cannot be read is reported as the login run reports it, an empty one too.
  for (const char* bytes : {kMessage, ""}) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    TempDir unreadable(true);
    unreadable.Write(kName, bytes);
    ASSERT_EQ(chmod(unreadable.File(kName).c_str(), 0), 0);
    std::string ends[2];
    for (int quiet = 0; quiet < 2; ++quiet) {
      RunOptions options = Command(
          unreadable, quiet != 0 ? std::vector<std::string>{"-q"} : std::vector<std::string>{});
      options.unprivileged = true;
      options.stdout_to_pipe = true;
      options.stderr_to_pipe = true;
      PtyRun login(options);
      const int status = login.WaitExit();
      ends[quiet] = std::to_string(status) + "|" + login.ScreenText() + "|" + login.Stdout() + "|" +
                    login.Stderr();
    }
    EXPECT_EQ(ends[1], ends[0]);
    EXPECT_NE(ends[1].find("quilmark: quilmark.nte: Permission denied"), std::string::npos)
        << ends[1];
  }
}

TEST(Heading, CountsThePendingMessages) {
  const std::string message = "abcdefgh\r\nabcdefgh\r\nabcdefgh\r\n";  // 30 bytes
  const struct {
    const char* name;
    std::string bytes;
    const char* heading;
  } cases[] = {
      {"one", kMessage, "Message:"},
      {"one of two lines", "m1\r\nm2", "Message:"},
      {"two", std::string(kMessage) + "n", "Message: (1 of 2)"},
      {"three", std::string(kMessage) + message + message, "Message: (1 of 3)"},
      {"ten thousand and one, counted in the 64 KiB after the shown message",
       std::string(kMessage) + Repeat(message, 10000),
       // 2,184 messages fill 65,520 bytes; the last 16 bytes hold a line and the start of another.
       "Message: (1 of 2186+)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write(kName, c.bytes);
    PtyRun run(Command(dir));
    ASSERT_TRUE(run.WaitFor(PromptWaits)) << run.ScreenText();
    ExpectRow(run, 2, c.heading, kYellow);
    EXPECT_EQ(run.RowText(3), c.bytes.substr(0, 2));
    run.Type("\r");
    EXPECT_EQ(run.WaitExit(), 0);
  }
}

// QUILMARK_FILE names the message file of every command and option: absolute, relative to the
// current directory, or, empty, quilmark.nte there.
TEST(MessageFileName, ChosenForEveryCommandAndOption) {
  for (const char* form : {"absolute", "relative", "empty"}) {
    SCOPED_TRACE(form);
    TempDir dir;
    ASSERT_EQ(mkdir(dir.File("notes").c_str(), 0755), 0);
    const std::string name = std::string(form) == "empty" ? kName : "notes/chosen.nte";
    const std::string value = std::string(form) == "absolute"   ? dir.File(name)
                              : std::string(form) == "relative" ? name
                                                                : "";
    const std::vector<std::string> env = {"QUILMARK_FILE=" + value,
                                          "QUILMARK_PRINTER=" + dir.File("printout")};
    auto with_env = [&](RunOptions options) {
      options.env.insert(options.env.end(), env.begin(), env.end());
      return options;
    };
    EXPECT_EQ(RunToTheEnd(with_env(Scripted(dir, {"--add", "added"}))).status, 0);
    {
      PtyRun run(with_env(Command(dir, {"N"})));
      WaitForm(run);
      run.Type(kTypedMessage);
      EXPECT_EQ(run.WaitExit(), 0);
    }
    EXPECT_EQ(dir.Read(name), std::string("added\r\n\r\n\r\n") + kTypedMessageStored);
    EXPECT_EQ(RunToTheEnd(with_env(Scripted(dir, {"--list"}))).out, "added\n\n\n\na\nb\nc\n");
    EXPECT_EQ(RunToTheEnd(with_env(Scripted(dir, {"--count"}))).out, "2\n");
    {
      PtyRun run(with_env(Command(dir, {"P"})));
      EXPECT_EQ(run.WaitExit(), 0) << run.ScreenText();
    }
    EXPECT_EQ(dir.Read("printout"), "************ Quilmark ************\r\nadded\r\n\r\n\r\n");
    {
      PtyRun run(with_env(Command(dir)));
      ASSERT_TRUE(run.WaitFor(PromptWaits)) << run.ScreenText();
      EXPECT_EQ(run.RowText(3), "added");
      run.Type("d");
      EXPECT_EQ(run.WaitExit(), 0);
    }
    EXPECT_EQ(dir.Read(name), kTypedMessageStored);
    if (name != kName) {
      EXPECT_FALSE(dir.Exists(kName));
    }
  }
}

// A message file in a folder that does not exist: no message for the login run, --count and
// --list; a store fails with code 2 and says which folder is missing, N before its form.
TEST(MessageFileName, InAMissingFolder) {
  TempDir dir;
  const std::string folder = dir.File("missing/deeper");
  const std::vector<std::string> env = {"QUILMARK_FILE=" + folder + "/quilmark.nte"};
  const std::string line =
      "quilmark: " + folder + ": No such file or directory (the folder of the message file)\n";
  {
    RunOptions options = Command(dir);
    options.env = env;
    PtyRun run(options);
    EXPECT_EQ(run.WaitExit(), 0);
    ExpectRow(run, 2, kNoMessage, kLightMagenta);
  }
  EXPECT_EQ(RunToTheEnd(Scripted(dir, {"--count"}, std::nullopt, env)).out, "0\n");
  const Ended listed = RunToTheEnd(Scripted(dir, {"--list"}, std::nullopt, env));
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out, "");
  const Ended added = RunToTheEnd(Scripted(dir, {"--add", "x"}, std::nullopt, env));
  EXPECT_EQ(added.status, 2);
  EXPECT_EQ(added.out, "");
  EXPECT_EQ(added.err, line);
  {
    RunOptions options = Command(dir, {"N"});
    options.env = env;
    options.stdout_to_pipe = true;
    options.stderr_to_pipe = true;
    PtyRun run(options);
    EXPECT_EQ(run.WaitExit(), 2);
    EXPECT_FALSE(run.ScreenContains(kBand)) << run.ScreenText();
    EXPECT_EQ(run.Stdout(), ReportLine(2, kSiteStoreCheckFolder));
    EXPECT_EQ(run.Stderr(), line);
  }
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{});
}

// The name of a file, a folder, a printer or an argument in the lines on standard error: its
// control codes as their code page 437 glyphs, C1 controls and bytes that are not UTF-8 as U+FFFD,
// so that no escape sequence in a name (a window's title, a cleared screen) reaches the terminal;
// its other characters as they are.
TEST(Names, ShowNoControlCodeOnStandardErrorOrTheTerminal) {
  const std::string title = "\x1b]0;pwned\x07";
  const std::string shown_title = "\u2190]0;pwned\u2022";
  const std::string missing = ": No such file or directory (the folder of the message file)";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string env;   // NAME=value; {dir} stands for the run's folder
    std::string link;  // the target of the link quilmark.nte; empty: the file holds kMessage
    int status;
    std::string line;  // without its line end; {dir} as in env
  } cases[] = {
      {"a missing folder",
       {"--add", "x"},
       "QUILMARK_FILE={dir}/a" + title + "b\x1b[2J/quilmark.nte",
       "",
       2,
       "quilmark: {dir}/a" + shown_title + "b\u2190[2J" + missing},
      {"a link to a missing folder",
       {"--add", "x"},
       "",
       "x" + title + "y/m.nte",
       2,
       "quilmark: x" + shown_title + "y" + missing},
      {"a link to a missing folder, before the form",
       {"N"},
       "",
       "x" + title + "y/m.nte",
       2,
       "quilmark: x" + shown_title + "y" + missing},
      {"C1 controls, DEL and bytes that are not UTF-8",
       {"--add", "x"},
       "QUILMARK_FILE={dir}/\xc2\x9b"
       "2J\x7f\xff\xc3 \u00e9\u65e5/m.nte",
       "",
       2,
       "quilmark: {dir}/\uFFFD2J\u2302\uFFFD\uFFFD \u00e9\u65e5" + missing},
      {"a printer device",
       {"P"},
       "QUILMARK_PRINTER=/no-such-folder/" + title + "p",
       "",
       152,
       "quilmark: printer /no-such-folder/" + shown_title + "p: No such file or directory"},
      {"a printer command",
       {"P"},
       "QUILMARK_PRINTER=|exit 3 #" + title,
       "",
       160,
       "quilmark: printer |exit 3 #" + shown_title + ": exit status 3"},
      {"an unknown option",
       {"--x" + title + "\x1b[2J"},
       "",
       "",
       64,
       "quilmark: unknown option '--x" + shown_title + "\u2190[2J' (see quilmark --help)"},
  };
  const auto in_dir = [](std::string text, const TempDir& dir) {
    const std::size_t at = text.find("{dir}");
    if (at != std::string::npos) text.replace(at, 5, dir.Path());
    return text;
  };
  for (const Case& c : cases) {
    for (const bool on_terminal : {false, true}) {
      const std::string name = std::string(c.name) + (on_terminal ? ", on the terminal" : "");
      TempDir dir;
      if (c.link.empty()) {
        dir.Write(kName, kMessage);
      } else {
        ASSERT_EQ(symlink(c.link.c_str(), dir.File(kName).c_str()), 0) << name;
      }
      RunOptions options = Command(dir, c.args);
      if (!c.env.empty()) options.env = {in_dir(c.env, dir)};
      options.stderr_to_pipe = !on_terminal;
      PtyRun run(options);
      EXPECT_EQ(run.WaitExit(), c.status) << name;
      const std::string line = in_dir(c.line, dir);
      if (on_terminal) {
        // Written after the terminal was given back, the line ends in CR LF there.
        EXPECT_NE(run.Output().find(line + "\r\n"), std::string::npos)
            << name << testing::PrintToString(run.Output());
      } else {
        EXPECT_EQ(run.Stderr(), line + "\n") << name;
      }
      // Nothing that the runs send to the terminal holds those bytes of their own.
      for (const char* raw : {"\x1b]", "\x1b[2J", "\x07", "\x7f", "\xc2\x9b", "\xff"}) {
        EXPECT_EQ(run.Output().find(raw), std::string::npos)
            << name << " " << testing::PrintToString(raw) << testing::PrintToString(run.Output());
      }
    }
  }
}

}  // namespace
