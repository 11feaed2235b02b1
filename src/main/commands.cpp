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

}  // namespace

void DispatchCommands(int argc, char** argv) {
  ParamWalk walk = StartParamWalk(argc, argv);
  unsigned char first;
  while (NextParam(walk, first)) {
    const char32_t letter = UpcaseLetter(first);
    for (const Command& command : kCommands) {
      if (command.letter == letter) {
        command.run();
        break;
      }
    }
  }
}
