#pragma once

// Writes the UTF-8 form of code page 437 byte `code` as the DOS screen shows it into out (1 to 3
// bytes) and returns its length. Byte 0 shows as a blank, 1..31 and 127 as their glyphs.
int EncodeCp437Glyph(unsigned char code, char out[3]);

// The code page 437 byte (127..255) whose glyph is Unicode code point cp, or -1 when code page
// 437 has none in that range: U+2302 gives 127, the house. The glyphs of 0..126 are never found:
// a typed U+263A does not become the control code 1.
int FindCp437Code(char32_t cp);
