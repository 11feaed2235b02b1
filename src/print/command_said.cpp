#include "print/command_said.h"

#include <algorithm>

#include "base/cp437.h"
#include "base/unicode.h"

namespace {

bool IsLineEnd(char c) {
  return c == '\r' || c == '\n';
}

// The check of a line's bytes, from which its encoding follows as a message file line's does.
Utf8LineCheck CheckLine(std::string_view line) {
  Utf8LineCheck check;
  CheckUtf8Bytes(check, reinterpret_cast<const unsigned char*>(line.data()), line.size());
  return check;
}

// How much of a cut text that holds no line end is kept: all of it, but a UTF-8 character whose
// last bytes were cut off when the bytes before it are UTF-8 (read as code page 437, every byte is
// a whole character).
std::size_t KeepWholeCharacters(std::string_view said) {
  Utf8Decoder decoder;
  std::size_t character_start = 0;
  for (std::size_t at = 0; at < said.size(); ++at) {
    if (IsBetweenCharacters(decoder)) character_start = at;
    if (StepUtf8(decoder, static_cast<unsigned char>(said[at])) == Utf8Step::kInvalid) {
      return said.size();
    }
  }
  return IsBetweenCharacters(decoder) ? said.size() : character_start;
}

// How much of a cut text is kept: up to its last line end, or its whole characters.
std::size_t KeptLength(std::string_view said) {
  for (std::size_t end = said.size(); end > 0; --end) {
    if (IsLineEnd(said[end - 1])) return end;
  }
  return KeepWholeCharacters(said);
}

// Writes code point cp at out in UTF-8, as the terminal is to show it: a control code as its code
// page 437 glyph, a character that the screen shows as U+FFFD as U+FFFD. Returns where out goes on.
char* ShowCodePoint(char32_t cp, char* out) {
  if (cp < kFirstPrintable || cp == kDeleteCharacter) {
    cp = Cp437CodePoint(static_cast<unsigned char>(cp));
  } else if (IsShownAsReplacement(cp)) {
    cp = kReplacementCharacter;
  }
  return out + EncodeUtf8Character(cp, out);
}

// Writes one line, without its line end, at out. Returns where out goes on.
char* ShowLine(std::string_view line, char* out) {
  if (FindLineEncoding(CheckLine(line)) == LineEncoding::kCp437) {
    // Each byte is the character that the DOS screen shows for it, the control codes' glyphs too.
    for (const char byte : line) {
      out += EncodeUtf8Character(Cp437CodePoint(static_cast<unsigned char>(byte)), out);
    }
    return out;
  }
  // Valid UTF-8: every character decodes.
  while (!line.empty()) {
    const Utf8Character c = DecodeUtf8Character(line);
    out = ShowCodePoint(c.code_point, out);
    line.remove_prefix(std::max<std::size_t>(c.length, 1));
  }
  return out;
}

}  // namespace

std::size_t FormatCommandSaid(std::string_view said, bool cut, char* out) {
  if (cut) said = {said.data(), KeptLength(said)};
  char* const start = out;
  while (!said.empty()) {
    std::size_t end = 0;
    while (end < said.size() && !IsLineEnd(said[end])) ++end;
    out = ShowLine({said.data(), end}, out);
    *out++ = '\n';
    // CR LF is one line end.
    if (end + 1 < said.size() && said[end] == '\r' && said[end + 1] == '\n') ++end;
    said.remove_prefix(std::min(end + 1, said.size()));
  }
  if (cut) {
    for (const char c : kCommandSaidLeftOut) *out++ = c;
  }
  return static_cast<std::size_t>(out - start);
}
