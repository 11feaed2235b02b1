#pragma once

// Puts the run's handlers for the system's break signals in force (SIGINT, SIGTERM, SIGHUP set the
// flag that IsStopRequested and ActOnStopRequest of main/run.h read; SIGPIPE, SIGXFSZ and SIGTTOU
// are ignored, so that failed writes come back as errors). They stay in force to the end of the
// process: the report lines after the console has closed are written with SIGPIPE and SIGXFSZ
// still ignored.
void InstallRunHandlers();
