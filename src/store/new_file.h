#pragma once

// The change of the message file by a new file beside it: made in the directory that the name's
// links lead to, named by a dot, the file's name, a dot and kNewFileNameLetters letters
// (".quilmark.nte.k3xq0d"), synced, then renamed over the name. The rename is the commit point;
// before it, a failure removes the new file and leaves the message file as it was.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

// Stores the message when there is no message file: written whole into a new file beside where
// the name leads, synced and renamed into place, while the directory's lock keeps other first
// stores out. False, with nothing done, when a file has appeared under the name meanwhile. A
// failure leaves nothing behind.
bool StoreAsNewFile(const unsigned char* message, std::size_t length);

// Replaces the locked message file by a new one that holds its bytes from `from` to `to`, then
// the added bytes: made beside the file that the name leads to, synced, given the file's owner and
// mode, and renamed over it. False, with nothing changed and nothing pending, when the new file
// cannot be made or filled there (OpenReplacement). A failure of the disk ends the run with the
// file as it was.
bool ReplaceFile(int fd, const struct stat& status, off_t from, off_t to,
                 const unsigned char* added, std::size_t added_length);

// Ends the run, as StoreAsNewFile would fail, when no new file can be made where the message
// file's name leads: its folder is missing, or may not be written. Nothing is made or locked.
void CheckNewFilePossible();
