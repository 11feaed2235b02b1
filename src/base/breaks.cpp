/*
 * Turns flags set elsewhere into an orderly end of the run at points the code chooses. AwaitReady
 * is the core: it polls in short slices and calls CheckForBreak around them, and WaitForBreak
 * reuses it as a plain timer. Holding the signals works on the process's signal mask and leaves
 * the flags as they are.
 */
#include "base/breaks.h"

#include <algorithm>
#include <ctime>

#include "base/run.h"

volatile std::sig_atomic_t break_key_noted = 0;
volatile std::sig_atomic_t break_signal_noted = 0;

namespace {

void (*signal_actions)() = nullptr;

long long NowMs() {
  constexpr long long kMsPerSecond = 1000;
  constexpr long long kNsPerMs = 1000000;
  timespec now = {};
  SysClockGettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * kMsPerSecond + now.tv_nsec / kNsPerMs;
}

}  // namespace

bool IsBreakWaiting() {
  return break_key_noted != 0 || break_signal_noted != 0;
}

void ActOnBreakSignal() {
  if (break_signal_noted != 0) EndRun(kBreakStatus);
}

void HoldBreakSignals() {
  SysSigprocmask(SIG_BLOCK, BreakSignalSet(), nullptr);
}

void ReleaseBreakSignals() {
  SysSigprocmask(SIG_UNBLOCK, BreakSignalSet(), nullptr);
}

void HandOverSignalActions(void (*act)()) {
  signal_actions = act;
}

void CheckForBreak() {
  // Runs before the flags are tested, so the handed-over function can answer a break key first; a
  // flag still set when it returns ends the run.
  if (signal_actions != nullptr) signal_actions();
  if (IsBreakWaiting()) EndRun(kBreakStatus);
}

bool AwaitReady(int fd, short events, int timeout_ms) {
  const bool limited = timeout_ms != kWaitWithoutLimit;
  const long long deadline = NowMs() + (limited ? timeout_ms : 0);
  for (;;) {
    CheckForBreak();
    // A signal that arrives between the look and the poll is acted on when the slice ends.
    long long slice = kBreakWatchMs;
    // A limit of 120 ms gives slices of about 50, 50 and 20 ms. The lower bound of 0 matters once
    // the deadline has passed, because poll takes a negative timeout as no limit.
    if (limited) slice = std::clamp(deadline - NowMs(), 0LL, slice);
    pollfd ready = {fd, events, 0};
    if (SysPoll(&ready, 1, static_cast<int>(slice)) > 0) {
      CheckForBreak();
      return true;
    }
    if (limited && NowMs() >= deadline) return false;
  }
}

void WaitForBreak(int timeout_ms) {
  // poll passes over a negative descriptor: nothing becomes ready, and the time runs out.
  AwaitReady(-1, 0, timeout_ms);
}
