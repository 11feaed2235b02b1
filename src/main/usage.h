#pragma once

// Writes the usage text (--help) on standard output and ends the run: status 0, or as a failed
// write to standard output ends it (PutOnStandardOutput of base/run.h).
[[noreturn]] void AnswerHelp();
// Writes the release line (--version) the same way.
[[noreturn]] void AnswerVersion();
