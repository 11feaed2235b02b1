// Quilmark: shows the pending message at start-up, and serves the command letters and the options.

#include "console/console.h"
#include "main/commands.h"
#include "main/options.h"
#include "main/run.h"
#include "main/signals.h"
#include "print/print.h"
#include "screens/boot.h"
#include "store/store.h"

int main(int argc, char** argv, char** envp) {
  ProgramEnvironment = envp;
  const bool quiet = TakeOptions(argc, argv);
  const bool names_a_command = NamesACommand(argc, argv);
  // A quiet run at login with no message pending writes nothing and leaves the terminal alone.
  if (quiet && !names_a_command && HasNoMessage()) EndRun(0);
  GuardStandardStreams();
  InstallRunHandlers();
  const bool has_console = OpenConsole(names_a_command);
  ChoosePrinter();
  DispatchCommands(argc, argv);
  // With nobody at a terminal to read it, the message stays pending for the next start.
  if (!has_console) EndRun(0);
  ShowBanner();
  ShowPendingMessage();
  EndRun(0);
}
