// Fuzzes the command-line walk: the input, split at its NUL bytes, becomes the program's arguments.
// The first characters the walk finds must be those of the command line built the plain way: the
// arguments joined by blanks, split at every run of characters 0 to 32.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "main/params.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "params_fuzz: %s\n", what);
    __builtin_trap();
  }
}

bool IsSeparator(char c) {
  return static_cast<unsigned char>(c) <= 32;
}

std::string ReferenceFirsts(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& arg : args) {
    if (!line.empty()) line.push_back(' ');
    line.append(arg);
  }
  std::string firsts;
  bool in_param = false;
  for (char c : line) {
    if (!IsSeparator(c) && !in_param) firsts.push_back(c);
    in_param = !IsSeparator(c);
  }
  return firsts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  if (size > 0) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t nul = input.find('\0', start);
      args.emplace_back(input.substr(start, nul == std::string_view::npos ? nul : nul - start));
      if (nul == std::string_view::npos) break;
      start = nul + 1;
    }
  }

  // Each argument in its own allocation, so that AddressSanitizer sees a read past its NUL.
  std::vector<std::vector<char>> storage;
  storage.emplace_back(std::vector<char>{'q', 'm', '\0'});
  for (const std::string& arg : args) {
    std::vector<char> copy(arg.begin(), arg.end());
    copy.push_back('\0');
    storage.push_back(std::move(copy));
  }
  std::vector<char*> argv;
  argv.reserve(storage.size() + 1);
  for (std::vector<char>& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);

  ParamWalk walk = StartParamWalk(static_cast<int>(storage.size()), argv.data());
  std::string firsts;
  unsigned char first = 0;
  while (NextParam(walk, first)) {
    Check(first > 32, "a parameter starts with a separator");
    Check(firsts.size() <= size, "more parameters than input bytes");
    firsts.push_back(static_cast<char>(first));
  }
  Check(!NextParam(walk, first), "the walk goes on after its end");
  Check(firsts == ReferenceFirsts(args), "the parameters differ from the plain split");
  return 0;
}
