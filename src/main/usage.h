#pragma once

// Answers an argument that is exactly --help or -h (the usage text) or --version or -V (the
// release line) on standard output, before anything else is opened, and ends the process with
// status 0; the first such argument counts. Returns at once when there is none.
void AnswerInfoOption(int argc, char** argv);
