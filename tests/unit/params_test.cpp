/*
 * Runs the parameter walk over argument lists built in memory and joins the first byte of each
 * parameter it finds into one string, so an empty result means that there were none.
 */
#include "main/params.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The first characters of the parameters that the walk finds in the given arguments.
std::string FirstCharacters(std::vector<std::string> args) {
  std::vector<char*> argv;
  std::string program = "quilmark";
  argv.push_back(program.data());
  // The pointers lead into the strings of args, which must not be changed or resized until the
  // walk is done.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The count takes in the program's name but not the closing null pointer.
  ParamWalk walk = StartParamWalk(static_cast<int>(argv.size() - 1), argv.data());
  std::string firsts;
  unsigned char first;
  while (NextParam(walk, first)) firsts.push_back(static_cast<char>(first));
  return firsts;
}

TEST(ParamWalk, SplitsAtEveryRunOfControlCharactersAndBlanks) {
  struct Case {
    std::vector<std::string> args;
    std::string firsts;
  } cases[] = {
      {{}, ""},
      {{""}, ""},
      {{"N"}, "N"},
      {{"new", "Setup"}, "nS"},
      {{"a\tb"}, "ab"},
      {{"  x  ", "", "\x01y\x1f"}, "xy"},
      {{"\"N\"", "/?", "-v"}, "\"/-"},
      {{"ab cd\n ef"}, "ace"},
      {{"\x7fz", "\xc3\xa9"}, "\x7f\xc3"},
      {{"\x20\x21"}, "!"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FirstCharacters(c.args), c.firsts) << "args: " << testing::PrintToString(c.args);
  }
}

}  // namespace
