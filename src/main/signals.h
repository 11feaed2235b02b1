#pragma once

// Puts the run's handlers for the break signals (base/breaks.h) in force: SIGINT, SIGQUIT, SIGTERM
// and SIGHUP note a break signal of the system, except SIGINT and SIGQUIT raised by the terminal
// for the break keys (Ctrl-C, Ctrl-\), which are noted for the console as a break key
// (console/console.h). SIGPIPE, SIGXFSZ and SIGTTOU are ignored, so that failed writes come back
// as errors and a write from the background is never stopped; the console takes SIGTTOU over while
// it is open. They stay in force to the end of the process: the report lines after the console has
// closed are written with these three still ignored. A break signal found ignored stays ignored:
// a shell without job control starts a command in the background (`quilmark N &`) with SIGINT and
// SIGQUIT ignored, so that the keys typed for its own foreground do not reach it, and a caller that
// ignores SIGHUP (nohup) or SIGTERM means the same. Returns whether SIGINT was found ignored: the
// run was started in the background by a shell without job control.
bool InstallRunHandlers();
