// Quilmark: shows the pending message at start-up, and serves the command letters and the options.

#include "base/breaks.h"
#include "base/environment.h"
#include "base/run.h"
#include "base/system.h"
#include "console/console.h"
#include "main/commands.h"
#include "main/options.h"
#include "main/signals.h"
#include "print/print.h"
#include "screens/boot.h"
#include "store/store.h"

namespace {

// What every way out of the run gives back, in this order: a printer command still running is
// stopped, then the console closes (acting on a waiting break). True when a break was acted on.
bool GiveBackWhatTheRunHolds() {
  TerminatePrinterCommand();
  return CloseConsole();
}

// Whether standard input is a terminal.
bool ReadsFromATerminal() {
  termios settings;
  return SysTcgetattr(STDIN_FILENO, &settings) == 0;
}

}  // namespace

int main(int argc, char** argv, char** envp) {
  ProgramEnvironment = envp;
  HandOverExitSequence(GiveBackWhatTheRunHolds);
  HandOverSignalActions(ActOnSignals);
  const bool quiet = TakeOptions(argc, argv);
  const bool names_a_command = NamesACommand(argc, argv);
  // A quiet run at login with no message pending writes nothing and leaves the terminal alone.
  if (quiet && !names_a_command && HasNoMessage()) EndRun(0);
  // A shell without job control starts a command in the background (quilmark N &) in its own
  // foreground group, with SIGINT ignored and standard input from /dev/null: such a run leaves the
  // terminal to that shell. A caller in the foreground that only ignores SIGINT keeps the terminal
  // as its input.
  const bool interrupt_ignored = InstallRunHandlers();
  const bool started_in_background = interrupt_ignored && !ReadsFromATerminal();
  const bool has_console = OpenConsole(names_a_command, started_in_background);
  // Guarded by the console's open where it found them open; here when it found no terminal.
  GuardStandardStreams();
  ChoosePrinter();
  DispatchCommands(argc, argv);
  // With nobody at a terminal to read it, the message stays pending for the next start.
  if (!has_console) EndRun(0);
  ShowBanner();
  ShowPendingMessage();
  EndRun(0);
}
