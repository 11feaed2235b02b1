#pragma once

// The setup menu: its one choice N opens the entry form; any other answer returns.
void SetupMenu();
