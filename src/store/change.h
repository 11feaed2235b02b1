#pragma once

// The safe change of the message file. What a change promises is stated in store.h; this is how
// it is kept.
//
// Both changes hold the file's lock (flock) and, once they have it, make sure that the name still
// leads to the locked file (OpenForChange). Each has one commit point: a failure before it leaves
// the file as it was, and what follows it (syncing the directory, closing) cannot take the change
// back, so its failures are not reported. Just before the step that commits, at its last clean
// point, the break signals are held back and the break is looked for a last time
// (EnterCommitInPlace; a new file's own in new_file.cpp removes the new file first when it has a
// name): a break then ends nothing that has begun.
// - The append writes the message in one write at the end of the data and syncs it: the sync is
//   its commit point, and a failure before it cuts the file back and puts back what the message
//   overwrote (AppendInPlace).
// - With no file, the append writes the message into a new file beside where the name leads,
//   without a name where the file system allows it, syncs it and links it under the name (or,
//   with a hidden name, renames it there: its commit point), holding the directory's lock so that
//   two first stores do not both make the file (StoreAsNewFile, in new_file.h).
// - The delete writes the messages that follow the shown one into a new file beside the message
//   file, without a name until it is complete, gives it the file's owner, ACL, user extended
//   attributes and mode, syncs it, names it and renames it over the file (its commit point;
//   ReplaceFile, in new_file.h); when nothing follows, it cuts the file to 0 bytes. The append
//   whose message is shorter than the Ctrl-Z and the bytes after it that it replaces makes its new
//   file the same way, of the data and the message.
// - Where the new file cannot be made, both change the file in place: the delete moves the later
//   messages to the front and cuts the file after them (MoveRestToFront), the append writes its
//   message over the Ctrl-Z and cuts the file after it (AppendInPlace). A failure is undone (for
//   the delete, when the bytes moved fit in one block), but nothing is synced before the cut, and a
//   kill between the write and the cut leaves the file at its old length, with the new bytes in
//   front of old ones: store.h says which.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

#include "base/sites.h"

// The check sites of opening the message file for a change.
struct ChangeSites {
  Site open;
  Site lock;
  Site size;
  Site recheck;
};

// Opens the message file for a change: takes its lock, measures it anew and makes sure that the
// name still leads to it, or opens it again. Returns the descriptor with status describing the
// file, or -1 with nothing pending when there is no file.
int OpenForChange(struct stat& status, const ChangeSites& sites);

// The rounds of a change that starts over when it finds that a program that takes no lock has
// changed the file since it measured it: a read that comes back short or long, another length or
// change time just before the rename.
struct ChangeRounds {
  struct stat last = {};      // the file as the last round that started over measured it
  bool started_over = false;  // whether a round has
};
// Starts a change over after a round that found the file changed, status describing it as that
// round measured it; looks for the break first. When the round before found it changed too, and
// the file as measured is the same, nothing has changed it meanwhile: its size is not the length
// of its data (a file of the kernel's, as in /proc and /sys, or of a FUSE file system), and no
// change of it can be all or nothing. The run then ends at site with code 5, the file as it was.
void StartOver(ChangeRounds& rounds, const struct stat& status, Site site);

// Takes the lock that holds the file (the message file, or the directory for a first store) for a
// change against other runs; it is released when the file is closed. While another run holds it,
// waits, watching for the break, which ends the run with nothing changed. False with the failure
// pending (code 162) when the lock cannot be taken.
bool LockFile(int fd);

// The last clean point of a change that commits by writing or cutting the message file itself: the
// break signals are held back from here on (base/breaks.h), then a break that has arrived is acted
// on, with nothing changed.
void EnterCommitInPlace();

// Moves the bytes from `from` to the end of the file to its front, a block at a time, and cuts the
// file after them, in place. When they fit in one block, a failure puts back what they overwrote;
// a failure in the middle of a longer move leaves the file partly moved and ends the run. store.h
// says what a kill leaves.
void MoveRestToFront(int fd, off_t from, off_t size);

// An append's change in place: the message written over the file from cut, the data end.
struct InPlaceAppend {
  int fd;
  off_t cut;
  off_t size;                        // the file's length before
  const unsigned char* overwritten;  // the file's bytes from cut to size before
};

// Writes the message over the file from change.cut in one write, cuts the file after it when it
// ends before the file did, and syncs: the sync is the commit point. A failure before it undoes
// the change and ends the run. store.h says what a kill between the write and the cut leaves.
void AppendInPlace(const InPlaceAppend& change, const unsigned char* message, std::size_t length);
