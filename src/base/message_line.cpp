#include "base/message_line.h"

#include "base/code_points.h"
#include "base/cp437.h"
#include "base/text.h"
#include "base/unicode.h"
#include "base/widths.h"

namespace {

bool IsControlCode(char32_t cp) {
  return cp < kFirstPrintable || cp == kDeleteCharacter ||
         (cp >= kFirstC1Control && cp <= kLastC1Control);
}

// Whether the character that cp makes, or ends when it joins the line's last character, composes
// to one of code page 437. No more than two code points compose to one, so a last character that
// with cp would hold more never does.
bool ComposesToCp437(std::string_view line, char32_t cp, bool joins) {
  char character[2 * kUtf8CharacterCapacity];
  std::size_t length = 0;
  if (joins) {
    std::string_view last = line;
    last.remove_prefix(FindLastCharacter(line));
    if (last.size() > kUtf8CharacterCapacity) return false;
    CopyBytes(character, last.data(), last.size());
    length = last.size();
  }
  length += EncodeUtf8Character(cp, character + length);
  return ComposeCp437Byte({character, length}) != kNoCp437Byte;
}

}  // namespace

NextCodePoint CheckNextCodePoint(std::string_view line, char32_t cp, LineRepertoire repertoire) {
  const int columns = CharacterColumns(cp);
  const bool joins = columns == kZeroWidthColumns && !line.empty();
  NextCodePoint next = {LineFault::kNone, columns, joins};
  if (IsControlCode(cp)) {
    next.fault = LineFault::kControlCharacter;
  } else if (cp == kLineSeparator || cp == kParagraphSeparator) {
    next.fault = LineFault::kSeparator;
  } else if (IsRefusedCharacter(cp)) {
    next.fault = LineFault::kRefusedCharacter;
  } else if (columns == kZeroWidthColumns && line.empty() && !IsDirectionMark(cp)) {
    next.fault = LineFault::kNothingToJoin;
  } else if (repertoire == LineRepertoire::kCp437 && !ComposesToCp437(line, cp, joins)) {
    next.fault = LineFault::kNotInCp437;
  }
  return next;
}

LineFault CheckLineSize(std::size_t columns, std::size_t bytes) {
  if (columns > kStoredLineWidth) return LineFault::kTooWide;
  return bytes > kStoredLineBytes ? LineFault::kTooLong : LineFault::kNone;
}

std::size_t CutToStoredLine(std::string_view text) {
  return CutText(text, kStoredLineWidth, kStoredLineBytes);
}
