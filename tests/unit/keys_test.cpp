#include "console/keys.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using Codes = std::vector<int>;
// One case's input: bursts of bytes, each followed by a pause of more than kEscapeWaitMs.
using Bursts = std::vector<std::string>;
// The same input as the terminal's reads: each burst cut into chunks.
using Reads = std::vector<std::vector<std::string>>;

// PC scan codes, each following a 0.
constexpr int kUp = 72;
constexpr int kDown = 80;
constexpr int kLeft = 75;
constexpr int kRight = 77;
constexpr int kHome = 71;
constexpr int kEnd = 79;
constexpr int kPageUp = 73;
constexpr int kPageDown = 81;
constexpr int kInsert = 82;
constexpr int kDelete = 83;
constexpr int kF1 = 59;
constexpr int kF5 = 63;
constexpr int kF6 = 64;
constexpr int kF10 = 68;
constexpr int kF11 = 133;
constexpr int kF12 = 134;
constexpr int kAltO = 24;
constexpr int kAltP = 25;
constexpr int kAltX = 45;
// The marks around a paste.
constexpr int kPasteStart = 0xFE;
constexpr int kPasteEnd = 0xFF;
// Ctrl-@, and a key that no PC key stands for.
constexpr int kCtrlAt = 3;
constexpr int kNone = 0;

// Feeds the reads to a fresh decoder as the console does: after each burst the wait passes, so
// ExpireKeyBytes runs when the decoder is waiting. Checks that no call exceeds its output bound.
Codes DecodeReads(const Reads& reads) {
  KeyDecoder decoder;
  Codes codes;
  const auto append = [&](const std::vector<KeyCode>& out, int count, std::size_t limit) {
    EXPECT_GE(count, 0);
    EXPECT_LE(static_cast<std::size_t>(count), limit);
    if (count < 0 || static_cast<std::size_t>(count) > limit) return;
    codes.insert(codes.end(), out.begin(), out.begin() + count);
  };
  for (const std::vector<std::string>& burst : reads) {
    for (const std::string& chunk : burst) {
      const std::vector<unsigned char> bytes(chunk.begin(), chunk.end());
      std::vector<KeyCode> out(2 * bytes.size());
      append(out, DecodeKeyBytes(decoder, bytes.data(), static_cast<int>(bytes.size()), out.data()),
             out.size());
    }
    if (IsKeyDecoderWaiting(decoder)) {
      std::vector<KeyCode> out(2);
      append(out, ExpireKeyBytes(decoder, out.data()), out.size());
    }
    EXPECT_FALSE(IsKeyDecoderWaiting(decoder));
  }
  return codes;
}

// The bursts read in chunks of at most size bytes.
Reads CutIntoChunks(const Bursts& bursts, std::size_t size) {
  Reads reads;
  for (const std::string& burst : bursts) {
    reads.emplace_back();
    for (std::size_t at = 0; at < burst.size(); at += size)
      reads.back().push_back(burst.substr(at, size));
  }
  return reads;
}

struct KeyCase {
  Bursts bursts;
  Codes codes;
};

// Each case decodes the same whole, byte by byte, and cut in two at every point of each burst.
void ExpectDecodesInEveryCut(const std::vector<KeyCase>& cases) {
  for (const KeyCase& c : cases) {
    const std::string input = testing::PrintToString(c.bursts);
    EXPECT_EQ(DecodeReads(CutIntoChunks(c.bursts, std::string::npos)), c.codes) << input;
    EXPECT_EQ(DecodeReads(CutIntoChunks(c.bursts, 1)), c.codes) << input << " byte by byte";
    for (std::size_t i = 0; i < c.bursts.size(); ++i) {
      for (std::size_t at = 1; at < c.bursts[i].size(); ++at) {
        Reads reads = CutIntoChunks(c.bursts, std::string::npos);
        reads[i] = {c.bursts[i].substr(0, at), c.bursts[i].substr(at)};
        EXPECT_EQ(DecodeReads(reads), c.codes) << input << " cut at " << at;
      }
    }
  }
}

TEST(KeyDecoder, PassesPlainKeys) {
  ExpectDecodesInEveryCut({
      {{"aZ~ 9"}, {'a', 'Z', '~', ' ', '9'}},
      {{"\r\n\t"}, {13, 13, 9}},  // LF is Enter too: the terminal turns CR into it (ICRNL)
      {{"\x7f\b"}, {8, 8}},
      {{"\x01\x03\x1a"}, {1, 3, 26}},
      {{"\x1c\x1d\x1e\x1f"}, {28, 29, 30, 31}},
      {{"\0x\0"s}, {0, kCtrlAt, 'x', 0, kCtrlAt}},
  });
}

TEST(KeyDecoder, GivesUtf8CharactersAsTheirCodePoints) {
  // As xterm, VTE, kitty and the Linux console send them in a UTF-8 locale: every character is
  // one key, its code point; the line input decides which it takes.
  ExpectDecodesInEveryCut({
      {{"caf\xc3\xa9 5\xe2\x82\xac"}, {'c', 'a', 'f', 0xE9, ' ', '5', 0x20AC}},  // Café 5€
      {{"\xd0\x9f\xd1\x80\xd0\xb8"}, {0x41F, 0x440, 0x438}},                     // При
      {{"\xe6\x97\xa5\xe6\x9c\xac"}, {0x65E5, 0x672C}},                          // 日本
      {{"\xf0\x9f\x98\x80z"}, {0x1F600, 'z'}},                                   // 😀, four bytes
      {{"e\xcc\x81"}, {'e', 0x301}},                                         // e, combining acute
      {{"\xe2\x96\x93\xe2\x8c\x82\xe2\x98\xba"}, {0x2593, 0x2302, 0x263A}},  // ▓⌂☺
      {{"\xef\xbc\xa1\xf4\x8f\xbf\xbf"}, {0xFF21, 0x10FFFF}},  // fullwidth A, the last one
      // C1 controls and format characters are characters too: the line input refuses them.
      {{"\xc2\x85\xe2\x80\xae\xef\xbb\xbf"}, {0x85, 0x202E, 0xFEFF}},
      // Bytes that start no character, overlong forms, surrogates, code points past U+10FFFF and
      // characters cut short give no key; a byte that cuts one short counts on its own.
      {{"\x80\xbf\xc0\xc1\xf5\xfe\xffz"}, {'z'}},
      {{"\xc0\xaf\xe0\x83\xa9\xf0\x80\x83\xa9z"}, {'z'}},
      {{"\xed\xa0\x80\xed\xbf\xbfz"}, {'z'}},
      {{"\xf4\x90\x80\x80z"}, {'z'}},
      {{"\xc3x\xe2\x96y\xf0\x9f\x98\xc3\xa9"}, {'x', 'y', 0xE9}},
      {{"\xc3", "\xa9"}, {}},          // a pause within a character
      {{"\xe2\x96\x1b[A"}, {0, kUp}},  // a character cut short by a key
  });
}

TEST(KeyDecoder, DecodesExtendedKeysOfRealTerminals) {
  ExpectDecodesInEveryCut({
      // Arrows: normal and application cursor keys, xterm's modifiers, rxvt's modified arrows.
      {{"\x1b[A\x1b[B\x1b[C\x1b[D"}, {0, kUp, 0, kDown, 0, kRight, 0, kLeft}},
      {{"\x1bOA\x1bOB\x1bOC\x1bOD"}, {0, kUp, 0, kDown, 0, kRight, 0, kLeft}},
      {{"\x1b[1;5A\x1b[1;2D\x1b[1;3C"}, {0, kUp, 0, kLeft, 0, kRight}},
      {{"\x1b[a\x1b[b\x1bOc\x1bOd"}, {0, kUp, 0, kDown, 0, kRight, 0, kLeft}},
      // Home and End in each terminal's form.
      {{"\x1b[H\x1bOH\x1b[1~\x1b[7~\x1b[1;5H"}, {0, kHome, 0, kHome, 0, kHome, 0, kHome, 0, kHome}},
      {{"\x1b[F\x1bOF\x1b[4~\x1b[8~"}, {0, kEnd, 0, kEnd, 0, kEnd, 0, kEnd}},
      // The editing keys, plain and with xterm's and rxvt's modifiers.
      {{"\x1b[2~\x1b[3~\x1b[5~\x1b[6~"}, {0, kInsert, 0, kDelete, 0, kPageUp, 0, kPageDown}},
      {{"\x1b[3;5~\x1b[2;2~\x1b[3$\x1b[5^\x1b[6@"},
       {0, kDelete, 0, kInsert, 0, kDelete, 0, kPageUp, 0, kPageDown}},
      // Function keys.
      {{"\x1bOP\x1bOQ\x1bOR\x1bOS"}, {0, kF1, 0, kF1 + 1, 0, kF1 + 2, 0, kF1 + 3}},
      {{"\x1b[1;2P\x1b[1;5S\x1bO2Q"}, {0, kF1, 0, kF1 + 3, 0, kF1 + 1}},
      {{"\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~"},
       {0, kF1, 0, kF1 + 1, 0, kF1 + 2, 0, kF1 + 3, 0, kF5}},
      {{"\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~"},
       {0, kF6, 0, kF6 + 1, 0, kF6 + 2, 0, kF6 + 3, 0, kF10}},
      {{"\x1b[23~\x1b[24~\x1b[15;2~"}, {0, kF11, 0, kF12, 0, kF5}},
      {{"\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E"},
       {0, kF1, 0, kF1 + 1, 0, kF1 + 2, 0, kF1 + 3, 0, kF5}},
  });
}

TEST(KeyDecoder, TellsEscapeFromAltAndSequences) {
  ExpectDecodesInEveryCut({
      {{"\x1b"}, {27}},
      {{"\x1b\x1b"}, {27, 27}},
      {{"\x1b\x1b[A"}, {27, 0, kUp}},
      {{"\x1b", "a"}, {27, 'a'}},
      {{"\x1b", "[A"}, {27, '[', 'A'}},
      {{"\x1bm\x1bQ"}, {0, 50, 0, 16}},
      // ESC and a byte that begins a longer sequence, then a pause: Alt with that byte.
      {{"\x1bO"}, {0, kAltO}},
      {{"\x1bO", "A"}, {0, kAltO, 'A'}},
      {{"\x1bP", "x"}, {0, kAltP, 'x'}},
      {{"\x1bX"}, {0, kAltX}},
      {{"\x1b[", "x"}, {0, kNone, 'x'}},
      {{"\x1b]", "\x1b^", "\x1b_"}, {0, kNone, 0, kNone, 0, kNone}},
      // Cut short by a pause after more bytes: dropped.
      {{"\x1b[1", "~"}, {'~'}},
      {{"\x1b]0;t"}, {}},
      {{"\x1bPab", "x"}, {'x'}},
      {{"\x1bPab\x1b", "x"}, {27, 'x'}},
  });
}

TEST(KeyDecoder, GivesAltWithEachLetterItsScanCode) {
  // The PC scan codes of the letters run along the keyboard's rows.
  for (const auto& [row, first_scan_code] :
       {std::pair{"qwertyuiop", 16}, std::pair{"asdfghjkl", 30}, std::pair{"zxcvbnm", 44}}) {
    Bursts bursts;
    Codes codes;
    int scan_code = first_scan_code;
    for (const char* letter = row; *letter != '\0'; ++letter, ++scan_code) {
      for (char c : {*letter, static_cast<char>(*letter - 'a' + 'A')}) {
        bursts.push_back("\x1b"s + c);
        codes.insert(codes.end(), {0, scan_code});
      }
    }
    EXPECT_EQ(DecodeReads(CutIntoChunks(bursts, std::string::npos)), codes) << row;
  }
}

TEST(KeyDecoder, GivesSequencesOfNoPcKeyScanCodeZero) {
  // Each is one key, whatever its length, and the key after it is kept.
  ExpectDecodesInEveryCut({
      {{"\x1b[Zx"}, {0, kNone, 'x'}},  // Shift-Tab
      // Keypad 5: xterm, the Linux console, rxvt.
      {{"\x1b[E\x1b[G\x1bOux"}, {0, kNone, 0, kNone, 0, kNone, 'x'}},
      // Alt-1, Alt-Enter (CR, and LF as the terminal's ICRNL makes it), Alt-Backspace, Alt-!,
      // Alt-é.
      {{"\x1b"
        "1",
        "\x1b\r", "\x1b\n", "\x1b\x7f", "\x1b!", "\x1b\xc3\xa9x"},
       {0, kNone, 0, kNone, 0, kNone, 0, kNone, 0, kNone, 0, kNone, 'x'}},
      {{"\x1b[27;5;13~\x1b[13;5ux"}, {0, kNone, 0, kNone, 'x'}},  // Ctrl-Enter: xterm, CSI u
      {{"\x1b[99~\x1b[0~\x1b[1;5Xx"}, {0, kNone, 0, kNone, 0, kNone, 'x'}},  // numbers, finals
      {{"\x1b[[Zx"}, {0, kNone, 'x'}},
      {{"\x1b[I\x1b[Ox"}, {0, kNone, 0, kNone, 'x'}},  // focus in and out
      {{"\x1b[M !\"x"}, {0, kNone, 'x'}},              // a mouse report
      {{"\x1b[<0;10;5Mx"}, {0, kNone, 'x'}},           // an SGR mouse report
      // A private marker, an intermediate.
      {{"\x1b[?1;2cx\x1b[2 qy"}, {0, kNone, 'x', 0, kNone, 'y'}},
      // Cut short by a byte that cannot continue it: no key, and that byte counts on its own.
      {{"\x1b[12\x1b[A"}, {0, kUp}},
      {{"\x1b[1\rx"}, {13, 'x'}},
      {{"\x1b[1\nx"}, {13, 'x'}},
      {{"\x1bO\x1b[B"}, {0, kDown}},
  });
}

TEST(KeyDecoder, MarksAPasteAroundItsKeys) {
  ExpectDecodesInEveryCut({
      {{"\x1b[200~hi\r\x1b[201~"}, {0, kPasteStart, 'h', 'i', 13, 0, kPasteEnd}},
      // What comes between the marks is decoded as it always is; the line input decides.
      {{"\x1b[200~\x1b[A\x7f\x03\xc3\xa9\x1b[201~"},
       {0, kPasteStart, 0, kUp, 8, 3, 0xE9, 0, kPasteEnd}},
      {{"\x1b[200~\x1b\x1b[201~"}, {0, kPasteStart, 27, 0, kPasteEnd}},
      {{"\x1b[200~\x1b]0;t\x07\x1b[201~"}, {0, kPasteStart, 0, kPasteEnd}},
      {{"\x1b[201~\x1b[200~"}, {0, kPasteEnd, 0, kPasteStart}},
      // Only those two sequences: not a neighbour, a modifier, rxvt's forms or a private marker.
      {{"\x1b[199~\x1b[202~\x1b[2000~\x1b[20~"}, {0, kNone, 0, kNone, 0, kNone, 0, kF10 - 1}},
      {{"\x1b[200;2~\x1b[201$\x1b[200^\x1b[?200~\x1b[200 ~"},
       {0, kNone, 0, kNone, 0, kNone, 0, kNone, 0, kNone}},
  });
}

TEST(KeyDecoder, DropsStringsWholeUpToTheirEnd) {
  ExpectDecodesInEveryCut({
      {{"\x1bP1$r0m\x1b\\x"}, {'x'}},                     // DCS: a DECRQSS report
      {{"\x1bP1+r544e=787465726d\x1b\\x"}, {'x'}},        // DCS: an XTGETTCAP report
      {{"\x1b]11;rgb:0000/0000/0000\x07x"}, {'x'}},       // OSC ended by BEL
      {{"\x1b]0;title\x1b\\x"}, {'x'}},                   // OSC ended by ESC backslash
      {{"\x1b_Gi=31;OK\x1b\\x"}, {'x'}},                  // APC: a graphics report
      {{"\x1b^note\x1b\\\x1bXtext\x07x"}, {'x'}},         // PM and SOS
      {{"\x1bP\r\x7f\x01\xc3\xa9\x1c[A\x1b\\x"}, {'x'}},  // control bytes and UTF-8 inside
      // An ESC inside a string and no backslash: the string ends, the ESC begins the next key.
      {{"\x1bPab\x1b[A"}, {0, kUp}},
      {{"\x1b]ab\x1bx"}, {0, kAltX}},
      {{"\x1b_ab\x1b\x1bx"}, {27, 0, kAltX}},
  });
}

TEST(KeyDecoder, ConsumesVeryLongSequences) {
  const std::string digits(5000, '9');
  std::string parameters;
  for (int i = 0; i < 3000; ++i) parameters += "1;";
  const struct {
    std::string sequence;
    Codes codes;
  } cases[] = {
      {"\x1b[" + digits + "~", {0, kNone}},  {"\x1b[" + parameters + "q", {0, kNone}},
      {"\x1b[?" + digits + "h", {0, kNone}}, {"\x1b]" + digits + "\x07", {}},
      {"\x1bP" + parameters + "\x1b\\", {}},
  };
  for (const auto& [sequence, key] : cases) {
    const Bursts bursts = {sequence + "x\x1b[" + digits + "A"};
    Codes codes = key;
    codes.insert(codes.end(), {'x', 0, kUp});
    const std::string start = testing::PrintToString(sequence.substr(0, 4));
    for (std::size_t size : {std::string::npos, std::size_t{64}, std::size_t{1}}) {
      EXPECT_EQ(DecodeReads(CutIntoChunks(bursts, size)), codes)
          << start << " in chunks of " << size;
    }
  }
}

TEST(KeyDecoder, WaitsOnlyWhileASequenceIsUnfinished) {
  const struct {
    std::string bytes;
    bool waiting;
  } cases[] = {
      {"a", false},
      {"\x1b", true},
      {"\x1b\x1b", true},
      {"\x1b[", true},
      {"\x1b[1;5", true},
      {"\x1bO", true},
      {"\x1b[[", true},
      {"\x1b[M ", true},
      {"\x1b]0;t", true},
      {"\x1bP", true},
      {"\x1bP1$r0m\x1b", true},
      {"\x1bP1$r0m\x1b\\", false},
      {"\x1b_a\x07", false},
      {"\xe2\x96", true},
      {"\xf0\x9f\x98", true},
      {"\xc3", true},
      {"\x1b[A", false},
      {"\x1bOP", false},
      {"\x1b"
       "a",
       false},
      {"\xc3\xa9", false},
      {"\x1b[M !!", false},
      {"\x1b]0;t\x07", false},
  };
  for (const auto& c : cases) {
    KeyDecoder decoder;
    std::vector<KeyCode> out(2 * c.bytes.size());
    DecodeKeyBytes(decoder, reinterpret_cast<const unsigned char*>(c.bytes.data()),
                   static_cast<int>(c.bytes.size()), out.data());
    EXPECT_EQ(IsKeyDecoderWaiting(decoder), c.waiting) << testing::PrintToString(c.bytes);
    // Only an escape sequence waits for a pause: the rest of a character comes without one.
    EXPECT_EQ(IsEscapeWaiting(decoder), c.waiting && c.bytes[0] == '\x1b')
        << testing::PrintToString(c.bytes);
  }
}

}  // namespace
