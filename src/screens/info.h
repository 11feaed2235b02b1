#pragma once

// The help screen, below what the screen shows. Ends the run.
[[noreturn]] void ShowHelp();
// The version screen, below what the screen shows. Ends the run.
[[noreturn]] void ShowVersion();
