#pragma once

// Reading the message file's lines from its start, as ReadMessage shows them.

#include <cstddef>
#include <cstdint>

#include "base/text.h"
#include "store/byte_hash.h"
#include "store/store.h"

// The message file as it is read: a block at a time into block_buffer, the bytes passed counted
// and hashed, so that a delete can find them again.
struct ByteSource {
  int fd;
  std::size_t at;          // the next byte in block_buffer
  std::size_t length;      // the bytes that block_buffer holds
  bool ended;              // the end of the file has been met, or a read has failed
  bool full_block;         // the last read filled the buffer: more is likely to follow
  std::uint64_t consumed;  // the bytes passed
  ByteHash hash;           // their hash
  bool open_line;          // the bytes passed end inside a line, not after a line end
};

// Reads one line up to its line end (CR LF, CR or LF), which is passed over too, and makes its
// text, cut to kShownLineWidth columns: read as UTF-8 when the whole line is valid UTF-8 with a
// character of more than one byte and the file's encoding is UTF-8, as code page 437 otherwise
// (base/unicode.h). Past the end of the data every line is empty. A failed read is left pending,
// and the line ends there.
void ReadMessageLine(ByteSource& source, FileEncoding encoding, Text& line);
