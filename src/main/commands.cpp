#include "main/commands.h"

#include "base/text.h"
#include "main/params.h"
#include "print/print.h"
#include "screens/entry.h"
#include "screens/info.h"
#include "screens/setup.h"

namespace {

struct Command {
  unsigned char letter;
  void (*run)();
};

// The command table, looked up in this order.
constexpr Command kCommands[] = {
    {'N', EnterNewMessage}, {'S', SetupMenu},    {'?', ShowHelp},
    {'V', ShowVersion},     {'P', PrintMessage},
};

// The command that the upper-cased first character of a parameter names, or nullptr.
const Command* FindCommand(unsigned char first) {
  const unsigned char letter = UpcaseLetter(first);
  for (const Command& command : kCommands) {
    if (command.letter == letter) return &command;
  }
  return nullptr;
}

}  // namespace

bool NamesACommand(int argc, char** argv) {
  ParamWalk walk = StartParamWalk(argc, argv);
  unsigned char first;
  while (NextParam(walk, first)) {
    if (FindCommand(first) != nullptr) return true;
  }
  return false;
}

void DispatchCommands(int argc, char** argv) {
  ParamWalk walk = StartParamWalk(argc, argv);
  unsigned char first;
  while (NextParam(walk, first)) {
    if (const Command* command = FindCommand(first)) command->run();
  }
}
