#pragma once

// Puts the run's handlers for the system's break signals in force (SIGINT, SIGTERM, SIGHUP set a
// flag; SIGPIPE, SIGXFSZ and SIGTTOU are ignored, so that failed writes come back as errors).
void InstallRunHandlers();
// Gives the system back the handlers that were in force before InstallRunHandlers.
void RemoveRunHandlers();
// Whether a break signal of the system has arrived.
bool IsStopRequested();
// Ends the run with status 255 when a break signal of the system has arrived.
void ActOnStopRequest();
