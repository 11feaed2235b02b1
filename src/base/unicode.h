#pragma once

// Unicode in the program's texts. Every text holds UTF-8; the control codes 0..31 and DEL stay the
// single bytes that they are, and the console shows them as their code page 437 glyphs. The
// columns that each character takes, the characters shown as U+FFFD and the compositions of code
// page 437 come from tables that the build makes from utf8proc's data (gen/make_unicode_tables).
//
// UTF-8 is taken as RFC 3629 defines it, nothing else: no overlong form, no surrogate (U+D800 to
// U+DFFF), nothing above U+10FFFF.
//
// A message file line is read as UTF-8 when its bytes are valid UTF-8 and hold at least one
// character of more than one byte; otherwise each byte is a code page 437 character. Either way
// the C1 controls (U+0080 to U+009F), the line and paragraph separators (U+2028, U+2029) and every
// format character (general category Cf) that IsKeptFormatCharacter (base/code_points.h) does not
// keep show as U+FFFD: the embeddings, overrides and isolates, U+FEFF and U+E0001 among them. They
// are replaced when the line is read, so the screen and the printout get the same. The kept ones
// (the zero-width space, non-joiner and joiner, the word joiner, the direction marks LRM, RLM and
// ALM, the tag characters, the soft hyphen) are characters of their text.
//
// Columns, as the terminals draw them (xterm, VTE, tmux, glibc's wcwidth, libvterm): none for a
// nonspacing or enclosing mark (general categories Mn and Me), a kept format character but the
// soft hyphen, and a Hangul jamo vowel or final (U+1160 to U+11FF, U+D7B0 to U+D7FF), each of which
// belongs to the character before it; two for a character whose East Asian Width is Wide or
// Fullwidth (emoji shown as emoji among them) and for an unassigned code point of the ideographic
// planes U+20000 to U+3FFFD; one for every other character, the spacing marks (Mc) and the soft
// hyphen among them, and for U+FFFD.
//
// A character, as a reader sees it and as every cut, erase and copy takes it, is an extended
// grapheme cluster of UAX #29, found by utf8proc's break data (gen/make_unicode_tables): a base
// with its marks, spacing marks included, and the joiners, variation selectors and tags after it;
// a Hangul syllable of jamo; a pair of regional indicators (a flag); an emoji sequence joined by
// the zero-width joiner; a prepended mark with what follows it; from Unicode 15.1 on (utf8proc
// 2.9), the consonants of an Indic conjunct joined by a virama. A control code, shown as its
// glyph, is a character of its own (CR and LF too), and so are the zero-width space, the word
// joiner, the direction marks and the soft hyphen. A cut never parts a character and never halves
// a wide one. A character
// takes the columns of its code points together, as the terminals that count by wcwidth draw it
// (xterm, VTE, libvterm): a family joined by the joiner takes two columns a person, a flag two, a
// thumb with its skin tone four. A terminal that draws a joined sequence narrower (tmux draws it
// in two cells) shows the text in fewer columns than the program counts, never in more.

#include <cstddef>
#include <string_view>

#include "base/code_points.h"
#include "base/cp437.h"
#include "base/text.h"
#include "base/widths.h"

// One character decoded from the start of UTF-8 bytes: its code point and the bytes that it takes.
// length is 0 when the bytes are empty or do not start with a whole, well-formed character.
struct Utf8Character {
  char32_t code_point = 0;
  std::size_t length = 0;
};
Utf8Character DecodeUtf8Character(std::string_view bytes);

// A UTF-8 decoder fed one byte at a time, which keeps its state between the calls: for bytes that
// arrive one a read, as a terminal's keys do. Utf8Decoder{} is between characters.
struct Utf8Decoder {
  // Where the bytes so far leave the automaton of CheckUtf8Bytes, and the code point's bits so far.
  unsigned char state = 0;
  char32_t code_point = 0;
};
// What one byte did to a Utf8Decoder.
enum class Utf8Step : unsigned char {
  kCharacter,  // it ended a character (an ASCII byte is one): its code point is code_point
  kMore,       // it began or continued a character that needs more bytes
  kInvalid,    // it can start or continue no character here: what it began is dropped, and the
               // decoder is between characters again (the byte may start a character of its own)
};
Utf8Step StepUtf8(Utf8Decoder& decoder, unsigned char byte);
// Whether the decoder is between characters.
bool IsBetweenCharacters(const Utf8Decoder& decoder);

// Writes the UTF-8 form of cp to out (1 to kUtf8CharacterCapacity bytes) and returns its length;
// 0, with nothing written, for a surrogate or a code point above U+10FFFF.
std::size_t EncodeUtf8Character(char32_t cp, char* out);

// Whether the bytes of a line, fed to CheckUtf8Bytes in pieces as they are read, are valid UTF-8
// and hold a character of more than one byte. Utf8LineCheck{} has seen no byte. Once a byte is
// found invalid, the rest of the line is not looked at.
struct Utf8LineCheck {
  // Where the bytes so far leave the UTF-8 decoder: between characters, inside one, or past a
  // byte that makes them invalid.
  unsigned char state = 0;
  // Whether a byte so far was not ASCII.
  bool multibyte = false;
};
// Takes the next count bytes of the line. Runs of ASCII are passed many bytes at a time.
void CheckUtf8Bytes(Utf8LineCheck& check, const unsigned char* bytes, std::size_t count);

// How a message file line is read.
enum class LineEncoding : unsigned char { kCp437, kUtf8 };
// The encoding of a line whose every byte CheckUtf8Bytes has taken: UTF-8 when the bytes are
// valid UTF-8 with a character of more than one byte (a character cut off by the line's end is
// not valid), code page 437 otherwise.
LineEncoding FindLineEncoding(const Utf8LineCheck& check);

// The columns that code point cp takes on the screen: kWideColumns, kNarrowColumns or
// kZeroWidthColumns. A control code 0..31 or DEL takes one, as its glyph; so does a code point
// shown as U+FFFD.
int CharacterColumns(char32_t cp);

// Whether code point cp is shown as U+FFFD: a C1 control, a line or paragraph separator, a format
// character not kept, a surrogate, or no code point at all (above U+10FFFF).
bool IsShownAsReplacement(char32_t cp);

// How many bytes from the start of text are characters shown as they are written: printable ASCII,
// and whole, well-formed characters beyond it that are not shown as U+FFFD. It stops at the first
// control code, character shown as U+FFFD, or byte that starts no whole character.
std::size_t CountShownAsWritten(std::string_view text);

// Whether a typed character is refused (by the entry form, and by a message given on the command
// line): a control code, a surrogate, or a character shown as U+FFFD.
bool IsRefusedCharacter(char32_t cp);

// The code point at the start of text (not empty), without the code points after it, as the
// screen shows it: the bytes that it takes (at least one), its columns, and whether U+FFFD
// shows in its place (a code point shown as U+FFFD, or a byte that starts no well-formed UTF-8
// character, which then takes that one byte).
struct ShownCharacter {
  std::size_t length;
  int columns;
  bool replaced;
};
ShownCharacter ReadShownCharacter(std::string_view text);

// The longest start of text, at most `columns` characters and `bytes` bytes, made of characters
// that take one column each and show as themselves: printable ASCII and the narrow characters
// beyond it, but no control code, no character shown as U+FFFD, no zero-width and no wide
// character. Such a run can go to the screen as it is. Its bytes, and its columns (one a
// character).
struct PlainRun {
  std::size_t length;
  std::size_t columns;
};
PlainRun MeasurePlainRun(std::string_view text, std::size_t columns, std::size_t bytes);

// The bytes of the character at the start of text, read from there; 0 for an empty text. Marks at
// the start of text, with nothing before them, are a character of their own. A byte that starts
// no well-formed UTF-8 character (a text holds none) counts as U+FFFD, one column.
std::size_t NextCharacterLength(std::string_view text);

// Where the last character of text begins: what Backspace removes. 0 for an empty text.
std::size_t FindLastCharacter(std::string_view text);

// Where the character of text that holds the byte at `at` ends: the first place after `at`
// where a character begins, or the end of text (text.size() when `at` lies past it).
std::size_t FindCharacterEnd(std::string_view text, std::size_t at);

// The rule of where a character begins, taken a code point at a time, as keys arrive: the state
// after the code points so far. CharacterBreaks{} is between two characters, as at a text's start.
struct CharacterBreaks {
  unsigned char state = 0;
};
// Takes code point cp after those that breaks took: whether a character begins at it.
bool BeginsCharacter(CharacterBreaks& breaks, char32_t cp);
// The state after every code point of text.
CharacterBreaks ReadBreaks(std::string_view text);

// Whether code point cp, put after text, would belong to the last character of text rather than
// begin one: a mark after its base, the second regional indicator of a flag, an emoji after a
// joiner that follows one. False for an empty text.
bool ContinuesLastCharacter(std::string_view text, char32_t cp);

// The columns that text takes on the screen.
std::size_t TextColumns(std::string_view text);

// Makes the text of a message file line from the line's bytes (up to its line end, or the first
// kLineSourceCapacity of them) read in the given encoding: in code page 437 each byte 128..255
// becomes its glyph, and the control codes 0..31 and DEL stay as they are; a character shown as
// U+FFFD becomes U+FFFD (and so does, in UTF-8, a byte that starts no well-formed character). The
// text is cut to at most `columns` columns and kTextCapacity bytes, as CutText cuts.
void ConvertLineBytes(std::string_view bytes, LineEncoding encoding, std::size_t columns,
                      Text& text);

// The code page 437 byte of one character (as NextCharacterLength reads it), once composed to
// NFC: e and U+0301 give é, 0x82, and a code point canonically equivalent to a code page 437
// character gives its byte (U+212B, the angstrom sign, gives Å). kNoCp437Byte when code page 437
// lacks the composed character, or when it does not compose to a single character. A control code
// alone is itself; with code points after it, it has none.
int ComposeCp437Byte(std::string_view character);

// Writes text to out in code page 437, composed as ComposeCp437Byte composes: one byte for each
// character, and one kCp437Unknown for a character that code page 437 lacks. out holds text.size()
// bytes, which is always enough; returns how many were written.
std::size_t ConvertTextToCp437(std::string_view text, char* out);

// What ConvertTextToCp437 writes for a character that code page 437 lacks.
inline constexpr char kCp437Unknown = '?';
