// The waits of the store and the printer that watch for the break meanwhile: they poll in slices of
// kBreakWatchMs and act on what the signal handlers noted between the slices, without ever reading
// the terminal.

#include <algorithm>
#include <ctime>

#include "base/system.h"
#include "console/console.h"
#include "console/terminal.h"
#include "main/run.h"

namespace {

long long NowMs() {
  constexpr long long kMsPerSecond = 1000;
  constexpr long long kNsPerMs = 1000000;
  timespec now = {};
  SysClockGettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * kMsPerSecond + now.tv_nsec / kNsPerMs;
}

}  // namespace

bool AwaitReady(int fd, short events, int timeout_ms) {
  const bool limited = timeout_ms != kWaitWithoutLimit;
  const long long deadline = NowMs() + (limited ? timeout_ms : 0);
  for (;;) {
    ActOnSignals();
    // A signal that arrives between the look and the poll is acted on when the slice ends.
    long long slice = kBreakWatchMs;
    if (limited) slice = std::clamp(deadline - NowMs(), 0LL, slice);
    pollfd ready = {fd, events, 0};
    if (SysPoll(&ready, 1, static_cast<int>(slice)) > 0) {
      ActOnSignals();
      return true;
    }
    if (limited && NowMs() >= deadline) return false;
  }
}

void WaitForBreak(int timeout_ms) {
  // poll passes over a negative descriptor: nothing becomes ready, and the time runs out.
  AwaitReady(-1, 0, timeout_ms);
}

void CheckForBreak() {
  ActOnSignals();
}

bool IsBreakWaiting() {
  return break_requested != 0 || IsStopRequested();
}
