#pragma once

// The break: the break keys (Ctrl-C and Ctrl-\, which the console's mode turns into SIGINT and
// SIGQUIT from the terminal) and the break signals of the system (SIGINT and SIGQUIT sent from
// outside, SIGTERM, SIGHUP). The run's signal handlers only note them here; the run ends with
// status 255 at the next look: the console's key reads and output, and the waits below, which the
// store and the printer watch with. Nothing here reads the terminal.

#include <csignal>

#include "base/system.h"

// The signals that end the run with 255, which the run's handlers take (main/signals.h). SIGINT
// and SIGQUIT that the terminal raised are the break keys; sent from outside, they are break
// signals, as SIGTERM and SIGHUP are.
inline constexpr int kBreakSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
// kBreakSignals as a set.
constexpr SignalSet BreakSignalSet() {
  SignalSet set = 0;
  for (int signal : kBreakSignals) set |= SignalBit(signal);
  return set;
}

// Noted by the signal handlers, and by the console for the byte of a break key that it reads: a
// break key, which the console answers ("^C" and a line end) before the run ends, and a break
// signal of the system, which ends the run without a word.
extern volatile std::sig_atomic_t break_key_noted;
extern volatile std::sig_atomic_t break_signal_noted;

// Whether a break is waiting to be acted on, from the flags alone: nothing is acted on, so that a
// caller can clean up before CheckForBreak ends the run.
bool IsBreakWaiting();
// Ends the run with status 255 when a break signal of the system has arrived.
void ActOnBreakSignal();

// The commit of a change to the message file. At the change's last clean point, just before its
// commit (the new file's link and rename, the cut, the append's write, the move in place), the
// store holds the break signals back (HoldBreakSignals) and looks for the break once more: a break
// that has arrived is acted on there, with nothing changed (255). One that arrives later is held,
// never acted on, to the end of the run: the run's status is then the change's own (0 once it has
// committed, or the failure code of a commit that fails), no "^C" is shown and the keys typed ahead
// stay for the shell, so that a caller that retries neither deletes the next message nor stores
// the same one twice. A change that does not commit and goes on another way (its new file cannot
// be named, and it is made in place) lets them in again (ReleaseBreakSignals): a break held
// meanwhile is noted then, and acted on at the next look.
void HoldBreakSignals();
void ReleaseBreakSignals();

// The acting on what the signal handlers noted: the console's (a break key answered, a stop and
// the continue after it), which the program's entry hands over at start. Until then, and for a
// run that has none, a waiting break ends the run with 255.
void HandOverSignalActions(void (*act)());

// Waits up to timeout_ms (kWaitWithoutLimit: no limit) until fd is ready for events (POLLIN or
// POLLOUT; fd -1: the whole time), acting on the signals meanwhile: a break ends the run within
// kBreakWatchMs. True when fd is ready, false when the time has passed.
bool AwaitReady(int fd, short events, int timeout_ms);
// Waits timeout_ms, acting on the signals as AwaitReady does: for a wait that has no descriptor to
// wait on, such as another run's lock on the message file.
void WaitForBreak(int timeout_ms);
// Acts on the signals noted since the last look, without waiting: for long work that waits for
// nothing, between its blocks.
void CheckForBreak();
inline constexpr int kWaitWithoutLimit = -1;
// The longest a wait goes without looking for the break.
inline constexpr int kBreakWatchMs = 50;
