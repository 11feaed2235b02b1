#include "main/params.h"

namespace {

// The last code that separates parameters: the space; every control code below it separates too.
constexpr unsigned char kLastSeparator = ' ';

bool IsSeparator(char c) {
  return static_cast<unsigned char>(c) <= kLastSeparator;
}

}  // namespace

ParamWalk StartParamWalk(int argc, char** argv) {
  return ParamWalk{argc, argv, 1, argc > 1 ? argv[1] : nullptr};
}

bool NextParam(ParamWalk& walk, unsigned char& first) {
  while (walk.index < walk.count) {
    while (*walk.at != '\0' && IsSeparator(*walk.at)) ++walk.at;
    if (*walk.at == '\0') {
      // The end of an argument separates like a blank.
      ++walk.index;
      walk.at = walk.index < walk.count ? walk.values[walk.index] : nullptr;
      continue;
    }
    first = static_cast<unsigned char>(*walk.at);
    while (*walk.at != '\0' && !IsSeparator(*walk.at)) ++walk.at;
    return true;
  }
  return false;
}
