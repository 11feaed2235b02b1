// The message file and the message that the unit and end-to-end tests share.
#ifndef QUILMARK_TESTS_HARNESS_FIXTURES_H_
#define QUILMARK_TESTS_HARNESS_FIXTURES_H_

namespace qmtest {

inline constexpr char kName[] = "quilmark.nte";
// A message of three lines, as the program stores it.
inline constexpr char kMessage[] = "m1\r\nm2\r\nm3\r\n";

}  // namespace qmtest

#endif  // QUILMARK_TESTS_HARNESS_FIXTURES_H_
