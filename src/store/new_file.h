#pragma once

// The change of the message file by a new file beside it: made in the directory that the name's
// links lead to, without a name where the file system allows it, synced, then put under the name:
// a first store's linked there, a replacement's named with a hidden name of its own (paths.h) and
// renamed over the file. The link or the rename is the commit point; before it, a failure removes
// the new file and leaves the message file as it was. Its last clean point comes after the new
// file's sync, just before the new file is named or renamed: a break that has arrived is acted on
// there, the new file removed, and one that arrives later is held back (store.h).

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

// Stores the message when there is no message file: written whole into a new file beside where
// the name leads, synced and linked (or renamed) into place, while the directory's lock keeps
// other first stores out. False, with nothing done, when a file has appeared under the name
// meanwhile. A failure leaves nothing behind.
bool StoreAsNewFile(const unsigned char* message, std::size_t length);

// How a replacement of the message file ended.
enum class Replacement {
  kDone,     // the new file is in place
  kRefused,  // no new file can be made or filled there: nothing changed, nothing pending
  kChanged,  // a program that takes no lock changed the file meanwhile: nothing changed
};

// Replaces the locked message file, as status measured it, by a new one that holds its bytes from
// `from` to `to`, then the added bytes. The new file is made beside the file that the name leads
// to, without a name where the file system allows it, so that however the run ends before the
// rename nothing is left of it; it gets the file's owner, ACL, user extended attributes and mode
// (attributes.h); it holds the file's data only, its holes staying holes, and is written a block
// at a time, with a look for the break between blocks; it is synced, named and renamed over the
// file. A failure of the disk ends the run with the file as it was.
Replacement ReplaceFile(int fd, const struct stat& status, off_t from, off_t to,
                        const unsigned char* added, std::size_t added_length);
