#pragma once

// Puts the run's handlers for the system's break signals in force (SIGINT, SIGTERM, SIGHUP set a
// flag; SIGPIPE, SIGXFSZ and SIGTTOU are ignored, so that failed writes come back as errors). They
// stay in force to the end of the process: the report lines after the console has closed are
// written with SIGPIPE and SIGXFSZ still ignored.
void InstallRunHandlers();
// Whether a break signal of the system has arrived.
bool IsStopRequested();
// Ends the run with status 255 when a break signal of the system has arrived.
void ActOnStopRequest();
