#include "print/command_said.h"

#include <gtest/gtest.h>

#include <string>

#include "base/widths.h"

namespace {

using namespace std::string_literals;

// What a failed printer command said, and how it is shown after the plain-words line.
struct Case {
  const char* what;
  std::string said;
  bool cut;
  std::string shown;
};

// n bytes c.
std::string Bytes(std::size_t n, char c = 'x') {
  return std::string(n, c);
}

const std::string kLeftOut(kCommandSaidLeftOut);

TEST(CommandSaid, ShownAsAMessageLineIs) {
  const Case cases[] = {
      {"nothing", "", false, ""},
      {"a line", "lp: printer off line\n", false, "lp: printer off line\n"},
      {"no final line end", "lp: off line", false, "lp: off line\n"},
      {"every line end", "a\r\nb\rc\n\nd", false, "a\nb\nc\n\nd\n"},
      // The control codes as their glyphs: ESC ←, tab ○, BEL •, DEL ⌂; NUL as a blank.
      {"escapes", "\x1b[31mred\x1b[0m\t\a\x7f\0!\n"s, false,
       "\u2190[31mred\u2190[0m\u25CB\u2022\u2302 !\n"},
      // A UTF-8 line keeps its characters but the bidirectional controls, C1 and the other
      // format characters, which show as U+FFFD; the joiner stays.
      {"UTF-8",
       "Caf\xC3\xA9 \xD0\x9F\xE2\x80\xAE\xC2\x85 \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB",
       false, "Café П\uFFFD\uFFFD 👩\u200D💻\n"},
      // A line that is no valid UTF-8 reads as code page 437, each line on its own.
      {"code page 437", "\x82t\xE9\r\nd\xC3\xA9j\xC3\xA0\r\n", false, "\u00E9t\u0398\ndéjà\n"},
      {"cut at the last line end", "one\ntwo\nthr", true, "one\ntwo\n" + kLeftOut},
      {"cut after a CR", "one\r", true, "one\n" + kLeftOut},
      {"cut with no line end", Bytes(kCommandErrorCapacity), true,
       Bytes(kCommandErrorCapacity) + "\n" + kLeftOut},
      {"cut in a character of two bytes", Bytes(kCommandErrorCapacity - 1) + "\xC3", true,
       Bytes(kCommandErrorCapacity - 1) + "\n" + kLeftOut},
      {"cut in a character of four bytes", Bytes(kCommandErrorCapacity - 3) + "\xF0\x9F\x98", true,
       Bytes(kCommandErrorCapacity - 3) + "\n" + kLeftOut},
      {"cut after a whole character", Bytes(kCommandErrorCapacity - 2) + "\xC3\xA9", true,
       Bytes(kCommandErrorCapacity - 2) + "é\n" + kLeftOut},
      // A byte that starts no character is one in code page 437: \u00A0 is 0xFF.
      {"cut at a byte that starts nothing", Bytes(kCommandErrorCapacity - 1) + "\xFF", true,
       Bytes(kCommandErrorCapacity - 1) + "\u00A0\n" + kLeftOut},
      // In code page 437 every byte is a whole character: ├ is 0xC3.
      {"cut in code page 437", "\x82" + Bytes(kCommandErrorCapacity - 2) + "\xC3", true,
       "é" + Bytes(kCommandErrorCapacity - 2) + "\u251C\n" + kLeftOut},
      // The longest text shown, which fills the buffer: every byte a glyph of three bytes (░ is
      // 0xB0), a line end and the line that tells of the cut.
      {"longest", Bytes(kCommandErrorCapacity, '\xB0'), true,
       [] {
         std::string shades;
         for (std::size_t i = 0; i < kCommandErrorCapacity; ++i) shades += "\u2591";
         return shades + "\n" + kLeftOut;
       }()},
  };
  for (const Case& c : cases) {
    ASSERT_LE(c.said.size(), kCommandErrorCapacity) << c.what;
    std::string shown(kCommandSaidShownCapacity, '\0');
    shown.resize(FormatCommandSaid(c.said, c.cut, shown.data()));
    EXPECT_EQ(shown, c.shown) << c.what;
  }
}

}  // namespace
