#include "main/signals.h"

#include <csignal>

#include "main/run.h"

namespace {

volatile std::sig_atomic_t stop_requested = 0;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kIgnoredSignals[] = {SIGPIPE, SIGXFSZ, SIGTTOU};

struct sigaction saved_stop[3];
struct sigaction saved_ignored[3];
bool installed = false;

void NoteStop(int /*signal*/) {
  stop_requested = 1;
}

}  // namespace

void InstallRunHandlers() {
  // Zero-initialised: an empty mask and no SA_RESTART, so that a wait for a key wakes at once.
  struct sigaction action = {};
  action.sa_handler = NoteStop;
  for (int i = 0; i < 3; ++i) sigaction(kStopSignals[i], &action, &saved_stop[i]);
  action.sa_handler = SIG_IGN;
  for (int i = 0; i < 3; ++i) sigaction(kIgnoredSignals[i], &action, &saved_ignored[i]);
  installed = true;
}

void RemoveRunHandlers() {
  if (!installed) return;
  installed = false;
  for (int i = 0; i < 3; ++i) sigaction(kStopSignals[i], &saved_stop[i], nullptr);
  for (int i = 0; i < 3; ++i) sigaction(kIgnoredSignals[i], &saved_ignored[i], nullptr);
}

bool IsStopRequested() {
  return stop_requested != 0;
}

void ActOnStopRequest() {
  if (stop_requested != 0) EndRun(255);
}
