#include "main/signals.h"

#include <cerrno>
#include <csignal>

#include "base/system.h"
#include "console/console.h"
#include "main/run.h"

namespace {

volatile std::sig_atomic_t stop_requested = 0;

// The signals that end the run with 255. SIGINT and SIGQUIT that the terminal raised for the break
// keys are the break itself; sent from outside, these two end the run as SIGTERM does.
constexpr int kStopSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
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

// The signals of kStopSignals as a set.
SignalSet BreakSignalSet() {
  SignalSet set = 0;
  for (int signal : kStopSignals) set |= SignalBit(signal);
  return set;
}

void NoteStop(int signal, siginfo_t* info, void* /*context*/) {
  const int saved_errno = errno;
  if ((signal == SIGINT || signal == SIGQUIT) && IsRaisedByTheTerminal(info)) {
    NoteBreakKey();
  } else {
    stop_requested = 1;
    WakeKeyRead();
  }
  errno = saved_errno;
}

}  // namespace

void InstallRunHandlers() {
  // Zero-initialised: an empty mask and no SA_RESTART, so that a wait for a key wakes at once.
  struct sigaction action = {};
  action.sa_sigaction = NoteStop;
  action.sa_flags = SA_SIGINFO;
  for (int signal : kStopSignals) sigaction(signal, &action, nullptr);
  action.sa_handler = SIG_IGN;
  action.sa_flags = 0;
  for (int signal : kIgnoredSignals) sigaction(signal, &action, nullptr);
}

bool IsStopRequested() {
  return stop_requested != 0;
}

void ActOnStopRequest() {
  if (stop_requested != 0) EndRun(kBreakStatus);
}

void HoldBreakSignals() {
  SysSigprocmask(SIG_BLOCK, BreakSignalSet(), nullptr);
}

void ReleaseBreakSignals() {
  SysSigprocmask(SIG_UNBLOCK, BreakSignalSet(), nullptr);
}
