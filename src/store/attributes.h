#pragma once

// What the new file of a change takes from the message file it replaces, besides its bytes: the
// access ACL (the system.posix_acl_access attribute), the user extended attributes, and the mode
// with its set-user-ID, set-group-ID and sticky bits. The owner is given first, when the new file
// is made (new_file.cpp): giving a file away clears its set-ID bits.
//
// Of the extended attributes, only the user namespace (user.*) is copied besides the ACL: its
// attributes belong to the file's users, and whoever may change the file may set them. The
// security namespace is the security module's, which labels the new file by its policy as it does
// every file made in that directory (copying a label, or file capabilities, would take a privilege
// that the run does not otherwise need); the trusted namespace belongs to the administrator and to
// file systems that keep their own state there (overlayfs), which a copy would claim for another
// file; the rest of the system namespace is the file system's own (an NFS version 4 ACL), not
// copied either.

#include <sys/stat.h>

// Gives the new file the message file's access ACL and user extended attributes, or takes away an
// ACL that the new file inherited from its directory when the message file has none. Before the
// data is written: whoever may read the new file then is whom the message file's ACL lets read it.
// False when one of them cannot be given: the change is then made in place, which keeps them all.
bool GiveAttributes(int fd, int new_fd);

// Gives the new file the message file's mode, after its data: a write by a user without the right
// to keep them clears the set-ID bits. False when the mode cannot be given, or when the system
// has dropped a bit without a word (the set-group-ID bit of a file whose group the user is not
// in), as the new file's own status then shows: the change is then made in place.
bool GiveMode(const struct stat& status, int new_fd);
