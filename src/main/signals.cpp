#include "main/signals.h"

#include <cerrno>
#include <csignal>

#include "base/breaks.h"
#include "console/console.h"

namespace {

constexpr int kIgnoredSignals[] = {SIGPIPE, SIGXFSZ, SIGTTOU};

// Whether the signal was raised by the terminal for a typed character: the system sends it itself
// (on Linux SI_KERNEL), while kill(2), sigqueue(3) and the like give the sender's code.
bool IsRaisedByTheTerminal(const siginfo_t* info) {
#ifdef SI_KERNEL
  return info->si_code == SI_KERNEL;
#else
  return info->si_code != SI_USER && info->si_code != SI_QUEUE;
#endif
}

void NoteBreakSignal(int signal, siginfo_t* info, void* /*context*/) {
  const int saved_errno = errno;
  if ((signal == SIGINT || signal == SIGQUIT) && IsRaisedByTheTerminal(info)) {
    NoteBreakKey();
  } else {
    break_signal_noted = 1;
    WakeKeyRead();
  }
  errno = saved_errno;
}

}  // namespace

bool InstallRunHandlers() {
  // Zero-initialised: an empty mask and no SA_RESTART, so that a wait for a key wakes at once.
  struct sigaction action = {};
  action.sa_sigaction = NoteBreakSignal;
  action.sa_flags = SA_SIGINFO;
  // Each handler is put in force by the call that gives the action found, and an action found
  // ignored is put back. The break signals are held back meanwhile: one that arrives in between is
  // dropped when its action is put back to ignored, and noted by the handler otherwise.
  SignalSet mask = 0;
  SysSigprocmask(SIG_BLOCK, BreakSignalSet(), &mask);
  bool interrupt_ignored = false;
  for (int signal : kBreakSignals) {
    struct sigaction found = {};
    sigaction(signal, &action, &found);
    const bool ignored = (found.sa_flags & SA_SIGINFO) == 0 && found.sa_handler == SIG_IGN;
    if (ignored) sigaction(signal, &found, nullptr);
    if (signal == SIGINT) interrupt_ignored = ignored;
  }
  SysSigprocmask(SIG_SETMASK, mask, nullptr);
  action.sa_handler = SIG_IGN;
  action.sa_flags = 0;
  for (int signal : kIgnoredSignals) sigaction(signal, &action, nullptr);
  return interrupt_ignored;
}
