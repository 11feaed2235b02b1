#pragma once

// The message store: the message file and its four operations.
//
// What a change of the file promises. A store (AppendMessage) or a delete (ClearMessage) completes,
// or it reports its failure with the file as it was (absent if it was absent), also when the disk
// fails or fills up; a run killed at any moment leaves the file as it was or as the change leaves
// it. This holds without limit for the changes made by a new file beside the message file (a first
// store, a delete that keeps later messages, a store whose message is shorter than the Ctrl-Z and
// the bytes after it that it replaces), by one write (every other store) and by one cut (the delete
// of the only message).
//
// Where no new file can be made (a file with a second hard link, a directory the run cannot
// write, an owner, mode, ACL or user extended attribute that it cannot give, a set-group-ID bit
// that the system drops, a full disk), the delete that keeps later messages and the store over the
// longer Ctrl-Z tail change the file in place: a write, then a cut. There a failure is undone, but
// a kill between the write and the cut is not:
// - The delete moves the later messages to the front, a block of kStoreBlockSize bytes at a time,
//   then cuts the file after them. A failure puts back what the move overwrote when the later
//   messages fit in one block; in a longer move it leaves the file partly moved. A kill after the
//   last write, before the cut, leaves the file at its old length: the later messages, then the
//   file's last bytes as they were, as many as the deleted message took. So the end of the file
//   comes twice; with one later message as long as the deleted one, the file holds that message
//   twice. A kill between two blocks of a longer move leaves the blocks moved so far at the front
//   and the file's old bytes after them.
// - The store writes the message over the Ctrl-Z, then cuts the file after it. A kill between the
//   two leaves the message stored and, after it, the bytes of the old tail that it did not
//   overwrite: with the Ctrl-Z gone, they read as lines after the message, up to a Ctrl-Z among
//   them.
// Neither is synced before its cut: a crash of the system in the middle can leave the file half
// changed in other ways.
//
// A program that changes the file without taking its lock (an editor, a shell's >>) is met where
// it can be seen: a store or delete that finds the file cut or grown since it measured it (a read
// that comes back short or long, another length or change time just before the rename) measures it
// again and starts over, so that the message lands right after the data and nothing added is lost.
// Every read ends where the data ends, at a read that returns 0, whatever the size measured says:
// a file whose size is not the length of its data (a file of the kernel's, as in /proc and /sys,
// or of a FUSE file system) is counted and listed as its data is, and a store or delete that finds
// it changed again with the same measure refuses it with code 5, the file as it was.
//
// A break (a break key, or SIGINT, SIGQUIT, SIGTERM or SIGHUP) is looked for between the blocks of
// what a change reads or copies, and once more at its last clean point, just before it commits:
// before its new file is named and renamed over the file, before the cut, before the append's
// write and before the move in place. A break that arrives up to that point, during the new file's
// sync too, ends the run with status 255, the file as it was and no new file left, whether the new
// file had a name or none. A break that arrives after it is held back and never acted on: the
// change goes on to its commit point, and the run ends with the change's own status (0 when it has
// committed, the failure code when it fails), without "^C" and with the keys typed ahead left for
// the shell, so that a caller that takes 255 for "nothing done" and tries again neither deletes
// the next message nor stores the same one twice.

#include <cstdint>
#include <string_view>

#include "base/text.h"
#include "base/widths.h"

// The environment variable that names the message file, and the file's name when it is unset or
// empty.
inline constexpr char kMessageFileVariable[] = "QUILMARK_FILE";
inline constexpr char kDefaultMessageFileName[] = "quilmark.nte";
// The path of the message file: the value of QUILMARK_FILE, or quilmark.nte. A relative path is
// resolved against the current directory at every operation.
const char* MessageFilePath();

// The first three lines of the message file, each cut to kShownLineWidth columns.
extern Text MessageLines[kMessageLineCount];

// How the message file's lines are read and written. In UTF-8, the host's own: a line is read as
// UTF-8 when it is valid UTF-8 with a character of more than one byte, and as code page 437
// otherwise, so that every file written before reads as it did; new lines are written in UTF-8.
// In code page 437, when the environment variable QUILMARK_ENCODING is cp437 (in either case), for
// a file shared with programs that read nothing else: every line is read, and every new line
// written, in code page 437.
enum class FileEncoding : unsigned char { kUtf8, kCp437 };
FileEncoding MessageFileEncoding();

// The pending messages as the boot display counts them, the one that ReadMessage read first: the
// lines after it are counted in at most kStoreBlockSize bytes; more_follow when the data goes on
// beyond them, so that there are more messages than counted.
struct MessageCount {
  std::uint64_t count;
  bool more_follow;
};

// Reads the first three lines of the message file into MessageLines and measures the file, in one
// open; when pending is given, counts the pending messages into it too (a failure to read for the
// count is passed over, and the count is then 1). False when there is no such file (absent);
// MessageLines then keep what they held. Any other failure to open, measure or read it ends the
// run, and so does a directory, FIFO or device of that name (code 5).
bool ReadMessage(MessageCount* pending = nullptr);
// The message file's length in bytes as the last ReadMessage measured it (at most the largest
// signed 32-bit number).
std::int32_t MessageFileSize();
// Removes the message that ReadMessage read from the front of the file; later messages stay, in
// order. When nothing follows it, the file is left with 0 bytes; when the file is gone, nothing is
// created. All or nothing as stated above: a failure is reported with the file as it was, apart
// from a long move in place.
void ClearMessage();
// Adds three lines, each cut to kStoredLineWidth columns and kTextCapacity bytes and ended by
// CR LF, at the end of the message file's data, in the file's encoding (in code page 437, a
// character that it lacks is written as '?'), creating the file when absent. All or nothing as
// stated above: a failure is reported with the file as it was (absent if it was).
void AppendMessage(std::string_view line1, std::string_view line2, std::string_view line3);

// Ends the run as AppendMessage would fail when the message file cannot be written: it may not be
// opened for reading and writing, or, when there is none, its folder is missing or may not be
// written. For the entry form, before anything is typed; nothing is changed or locked.
void CheckMessageFileWritable();
// Whether the message file surely holds no message and the login run would show none without a
// failure: there is no file, nor a folder for it, or it is a regular file of 0 bytes that can be
// opened for reading. Whatever else is found, a failure to look included, is left to ReadMessage
// and MessageFileSize.
bool HasNoMessage();

// The messages that the message file holds, counted as the boot display and the delete walk the
// file: three lines a message, a last message of one or two lines counts, and a file of more than
// 0 bytes holds at least one. 0 when there is no file, nor a folder for it. A failure to open or
// read the file ends the run.
std::uint64_t CountMessages();
// Hands every pending message to put, oldest first, as UTF-8 text: each whole line followed by
// LF (a last message with the lines it has), and an empty line between two messages; a file of
// more than 0 bytes whose data holds no line (a Ctrl-Z alone) as one message of three empty lines,
// as the boot display shows it. Control characters are handed on as their code page 437 glyphs and
// the characters that the screen shows as U+FFFD as U+FFFD, so that no control byte of the file
// reaches the output. Nothing when there is no file, nor a folder for it. A failure to open or
// read the file ends the run: the whole data is read once before anything is handed to put, so
// that a read that fails there ends it with nothing handed on; one that fails only in the second
// reading, as the lines are handed on, ends it after a part.
void ListMessages(void (*put)(std::string_view text));
