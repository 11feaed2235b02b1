#pragma once

// The console's keys and line input (line_input.cpp), for the console's other files.

// Drops the keys typed and not yet taken: those waiting on the terminal, and those decoded.
void DropTypedKeys();
