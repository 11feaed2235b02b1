#include "main/options.h"

#include <cstdint>
#include <string_view>

#include "base/decimal.h"
#include "base/run.h"
#include "base/text.h"
#include "main/add.h"
#include "main/usage.h"
#include "store/store.h"

namespace {

enum class Option : unsigned char { kAdd, kList, kCount, kQuiet, kHelp, kVersion };

struct OptionName {
  std::string_view name;
  Option option;
};

constexpr OptionName kOptionNames[] = {
    {"--add", Option::kAdd},     {"--list", Option::kList},       {"--count", Option::kCount},
    {"--quiet", Option::kQuiet}, {"-q", Option::kQuiet},          {"--help", Option::kHelp},
    {"-h", Option::kHelp},       {"--version", Option::kVersion}, {"-V", Option::kVersion},
};

// Whether the argument is an option: '-' and a letter, or two '-'.
bool IsOption(const char* arg) {
  if (arg[0] != '-') return false;
  const unsigned char second = UpcaseLetter(static_cast<unsigned char>(arg[1]));
  return arg[1] == '-' || (second >= 'A' && second <= 'Z');
}

// Finds the option that arg names exactly; false for an unknown one.
bool FindOption(const char* arg, Option& option) {
  for (const OptionName& known : kOptionNames) {
    if (IsString(arg, known.name)) {
      option = known.option;
      return true;
    }
  }
  return false;
}

// --list and --count: standard output belongs to the caller, so a failure of the message file
// writes only its plain words. The standard streams are not guarded: a closed standard output is
// the write error that it is, and the message file, opened only for reading, takes no write meant
// for a stream whose number it took.
[[noreturn]] void AnswerList() {
  LeaveReportLineOut();
  ListMessages(PutOnStandardOutput);
  EndRun(0);
}

[[noreturn]] void AnswerCount() {
  LeaveReportLineOut();
  char line[kDecimalCapacity + 1];
  std::size_t length = FormatDecimal(line, CountMessages());
  line[length++] = '\n';
  PutOnStandardOutput({line, length});
  EndRun(0);
}

// Answers an option that answers (--help, --version, --list or --count) and ends the run.
[[noreturn]] void Answer(Option option) {
  if (option == Option::kHelp) AnswerHelp();
  if (option == Option::kVersion) AnswerVersion();
  if (option == Option::kList) AnswerList();
  AnswerCount();
}

}  // namespace

bool TakeOptions(int argc, char** argv) {
  if (argc > 1 && IsString(argv[1], "--add")) StoreGivenMessage(argc - 2, argv + 2);
  bool quiet = false;
  bool answered = false;
  Option answer = Option::kHelp;
  for (int i = 1; i < argc; ++i) {
    if (!IsOption(argv[i])) continue;
    Option option;
    if (!FindOption(argv[i], option)) {
      EndWithUsageError({"unknown option '", ViewOfString(argv[i]), "' (see quilmark --help)"});
    }
    if (option == Option::kAdd) {
      EndWithUsageError({"--add must be the first argument (see quilmark --help)"});
    }
    if (option == Option::kQuiet) {
      quiet = true;
    } else if (!answered) {
      answered = true;
      answer = option;
    }
  }
  if (answered) Answer(answer);
  return quiet;
}
