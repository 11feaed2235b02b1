#pragma once

// The console's session on the terminal (terminal.cpp), for the console's other files: the
// terminal's descriptors, what the run's environment asks of the output, what the signal handlers
// noted for the output and the line input, and the acting on what they noted.

#include <csignal>

// The terminal as the console holds it: one descriptor, opened by the console, through which it
// is written, set and read. A signal handler may switch it to return at once (WakeKeyRead), so
// that a key read about to block does; a write meanwhile waits for room (base/write_whole.h).
struct TerminalSession {
  // The terminal's descriptor; -1 while the console is closed.
  int fd = -1;
  // With TERM=dumb no escape sequence is ever sent: the form and the menu refuse to run.
  bool dumb = false;
  // With NO_COLOR set and not empty, or TERM=dumb, no attribute is ever sent.
  bool colorless = false;
};
extern TerminalSession terminal;

// Noted by the signal handler of SIGWINCH: a resize of the terminal, which the line input acts on
// while it waits for a key. The break key's flag is base/breaks.h's.
extern volatile std::sig_atomic_t resize_requested;

// The terminal as the plain-words line after a failure names it.
inline constexpr char kTerminalSubject[] = "terminal";

// From the first full screen on, while the console is open: a resize of the terminal is noted
// (resize_requested), so that the line input draws the screen again. Nothing else that the console
// shows changes with the size once it is written.
void WatchResizes();

// Begins a console statement: whether it may go ahead. Not while a failure is pending; never
// without a terminal, for which it leaves code 6 (invalid handle) pending.
bool BeginConsoleStatement();
