// The message file, the message and the text helper that the unit and end-to-end tests share.
#ifndef QUILMARK_TESTS_HARNESS_FIXTURES_H_
#define QUILMARK_TESTS_HARNESS_FIXTURES_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace qmtest {

inline constexpr char kName[] = "quilmark.nte";
// A message of three lines, as the program stores it.
inline constexpr char kMessage[] = "m1\r\nm2\r\nm3\r\n";

// piece, count times over.
inline std::string Repeat(std::string_view piece, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += piece;
  return text;
}

}  // namespace qmtest

#endif  // QUILMARK_TESTS_HARNESS_FIXTURES_H_
