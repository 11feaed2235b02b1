#include "base/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

TEST(Decimal, GivesEveryDigitWithLeadingZerosUpToTheMinimum) {
  struct Case {
    std::uint64_t value;
    std::size_t min_digits;
    const char* digits;
  } cases[] = {
      {0, 1, "0"},
      {7, 1, "7"},
      {9999, 1, "9999"},
      // Screen positions and colours: no digit is dropped above four of them.
      {10000, 1, "10000"},
      {65535, 1, "65535"},
      {4294967295U, 1, "4294967295"},
      // Counts of messages, which no 32-bit number bounds.
      {4294967296U, 1, "4294967296"},
      {18446744073709551615U, 1, "18446744073709551615"},
      // The report's code: three digits, with leading zeros.
      {0, 3, "000"},
      {5, 3, "005"},
      {103, 3, "103"},
      {255, 3, "255"},
      // The minimum is no maximum.
      {1234, 3, "1234"},
      // Zeros up to every digit that the largest number has, and no further.
      {42, kDecimalCapacity, "00000000000000000042"},
      {42, kDecimalCapacity + 5, "00000000000000000042"},
  };
  for (const Case& c : cases) {
    char out[kDecimalCapacity + 1];
    std::memset(out, '#', sizeof out);
    const std::size_t n = FormatDecimal(out, c.value, c.min_digits);
    EXPECT_EQ(std::string(out, n), c.digits) << c.value << " in " << c.min_digits;
    EXPECT_EQ(out[kDecimalCapacity], '#') << "written past its room";
  }
}

}  // namespace
