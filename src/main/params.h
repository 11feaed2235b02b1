#pragma once

// Walks the parameters of the command line: the program's arguments joined by blanks, split at
// every run of characters with codes 0 to 32.
struct ParamWalk {
  int count;
  char** values;
  int index;
  const char* at;
};

// Starts a walk over argv[1..argc-1].
ParamWalk StartParamWalk(int argc, char** argv);
// Finds the next parameter and gives its first character; false when no parameter is left.
bool NextParam(ParamWalk& walk, unsigned char& first);
