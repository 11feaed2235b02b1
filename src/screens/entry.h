#pragma once

// The full-screen form on which a new message of three lines is typed, previewed and, on the
// answer Y, stored. Ends the run.
[[noreturn]] void EnterNewMessage();
