// Quilmark: shows the pending message at start-up, and serves the command letters.

#include "console/console.h"
#include "main/commands.h"
#include "main/run.h"
#include "main/signals.h"
#include "main/usage.h"
#include "print/print.h"
#include "screens/boot.h"

int main(int argc, char** argv, char** envp) {
  ProgramEnvironment = envp;
  AnswerInfoOption(argc, argv);
  GuardStandardStreams();
  InstallRunHandlers();
  const bool has_console = OpenConsole(NamesACommand(argc, argv));
  ChoosePrinter();
  DispatchCommands(argc, argv);
  // With nobody at a terminal to read it, the message stays pending for the next start.
  if (!has_console) EndRun(0);
  ShowBanner();
  ShowPendingMessage();
  EndRun(0);
}
