#pragma once

// The paths beside the message file that a new file needs: the message file's name followed
// through its symbolic links to the file they lead to, the directory that holds it, the hidden
// names beside it (a dot, the file's name, a dot and kNewFileNameLetters letters:
// ".quilmark.nte.k3xq0d"; of a name too long for that, its first bytes), and the links and renames
// that give a new file its names.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string_view>

#include "base/sites.h"
#include "base/widths.h"

// A path of the file system, NUL-terminated.
struct Path {
  char chars[kPathCapacity] = {};
  std::size_t length = 0;

  // Cuts the path to its first `keep` characters, then adds text; false when it does not fit. The
  // copy stops early at a NUL, which no path holds: so it stays a loop rather than a call of the C
  // library's memcpy, which the program does not otherwise import.
  bool Put(std::size_t keep, std::string_view text) {
    if (keep + text.size() >= sizeof chars) return false;
    length = keep;
    for (std::size_t i = 0; i < text.size() && text[i] != '\0'; ++i) chars[length++] = text[i];
    chars[length] = '\0';
    return true;
  }
  // The length of the directory part, up to and including the last slash (0 when there is none).
  std::size_t DirectoryLength() const {
    std::size_t n = length;
    while (n > 0 && chars[n - 1] != '/') --n;
    return n;
  }
};

// Follows the symbolic links from the message file's name to what they lead to. Returns 0 with
// path naming it and status describing it, or the error that ended the way: ENOENT with path
// naming the missing end of a dangling link.
int ResolveMessagePath(Path& path, struct stat& status);

// The directory that holds the file target names, as a path: "." when target names none, and
// without its last slash unless it is the root.
std::string_view DirectoryOf(const Path& target);
// Opens the directory that holds the file target names; -1 with the error in err.
int OpenDirectoryOf(const Path& target, int& err);
// Ends the run at site for a failed open of the directory that is to hold the file target names.
// A missing directory is named itself, so that the line says which folder to make.
[[noreturn]] void FailDirectory(const Path& target, int err, Site site);
// Makes the rename that ended a change durable; its failure changes nothing that happened.
void SyncDirectoryOf(const Path& target);

// Creates a new, empty file with the given mode under a hidden name beside the file that target
// names. Returns its descriptor with name naming it, or -1 with the error in err and name empty.
int CreateBeside(const Path& target, mode_t mode, Path& name, int& err);
// Gives the open file fd, made without a name, a hidden name beside the file that target names
// (LinkDescriptor). 0 with name naming it, or the error with name empty.
int LinkBeside(int fd, const Path& target, Path& name);
// Gives the open file fd, made without a name, the name that name holds, through the link to its
// descriptor in /proc: 0, or the system error (EEXIST when something has that name already,
// ENOENT where /proc is not there to name it through).
int LinkDescriptor(int fd, const Path& name);
// Renames what from names over target; 0 or the system error.
int RenameOver(const Path& from, const Path& target);

// Ends the run, as a first store would fail, when no new file can be made where the message
// file's name leads: its folder is missing, or may not be written. Nothing is made or locked.
void CheckNewFilePossible();
