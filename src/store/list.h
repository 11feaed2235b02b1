#pragma once

// The message file's lines written whole as UTF-8 text (--list). A line is read in the encoding
// that its bytes give it, as the boot display reads it (base/unicode.h), however long it is: the
// file is taken a block at a time.

#include <string_view>

#include "store/scan.h"

// Hands every line of the message file to put, in order, as UTF-8 text: each whole line followed
// by LF, and an empty line between two messages; three empty lines for a file of more than 0
// bytes whose data holds none. A control character (C0, DEL) becomes its code page 437 glyph and a
// character that the screen shows as U+FFFD becomes U+FFFD, so that no control byte of the file
// is handed on. Nothing when there is no file, nor a folder for it. A failure to open or read the
// file ends the run, with nothing handed on when it fails in a first reading of all the data.
void ListFileMessages(void (*put)(std::string_view text), const ScanSites& sites);
