#include "main/signals.h"

#include <csignal>

#include "main/run.h"

namespace {

volatile std::sig_atomic_t stop_requested = 0;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kIgnoredSignals[] = {SIGPIPE, SIGXFSZ, SIGTTOU};

void NoteStop(int /*signal*/) {
  stop_requested = 1;
}

}  // namespace

void InstallRunHandlers() {
  // Zero-initialised: an empty mask and no SA_RESTART, so that a wait for a key wakes at once.
  struct sigaction action = {};
  action.sa_handler = NoteStop;
  for (int signal : kStopSignals) sigaction(signal, &action, nullptr);
  action.sa_handler = SIG_IGN;
  for (int signal : kIgnoredSignals) sigaction(signal, &action, nullptr);
}

bool IsStopRequested() {
  return stop_requested != 0;
}

void ActOnStopRequest() {
  if (stop_requested != 0) EndRun(kBreakStatus);
}
