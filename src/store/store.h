#pragma once

#include <cstdint>
#include <string_view>

#include "base/text.h"
#include "base/widths.h"

// The name of the message file, resolved against the current directory at every operation.
inline constexpr char kMessageFileName[] = "quilmark.nte";

// The first three lines of the message file, each at most kShownLineWidth characters.
extern Text MessageLines[kMessageLineCount];

// Reads the first three lines of the message file into MessageLines. False when the file cannot
// be opened (absent); MessageLines then keep what they held.
bool ReadMessage();
// The message file's length in bytes (at most the largest signed 32-bit number).
std::int32_t MessageFileSize();
// Removes the message that ReadMessage read from the front of the file; later messages stay, in
// order. When nothing follows it, the file is left with 0 bytes; when the file is gone, nothing is
// created. All or nothing: a failure is reported with the file as it was.
void ClearMessage();
// Adds three lines, each ended by CR LF, at the end of the message file's data, creating the file
// when absent. All or nothing: a failure is reported with the file as it was (absent if it was).
void AppendMessage(std::string_view line1, std::string_view line2, std::string_view line3);
