#pragma once

// The store's system calls on files: each made again when a signal interrupts it, whole reads and
// writes at an offset, the open and close of the message file, and the two ways a failure goes on:
// noted for the next check (NoteFailure), or the run ended at its check site (FailStore).

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string_view>

#include "base/failure.h"
#include "base/sites.h"
#include "base/widths.h"

// The store's block, shared by the steps that take the file in a block at a time: ReadMessage's
// reader holds the block of the file that it is reading; ClearMessage reads into it the front of
// the file to compare with the shown message, then the bytes that it copies into the new file or
// moves to the front; a new file's making holds in it each extended attribute's value that it
// copies (attributes.cpp), before the copy of the bytes; the walks over the file's lines (scan.h),
// the append's count of the data's lines among them, read the file into it. Each step fills it
// anew and leaves nothing in it that a later step reads, and no two steps run at once.
extern unsigned char block_buffer[kStoreBlockSize];

// The message file as the plain-words line after a failure names it.
std::string_view MessageFileSubject();

// Notes the failure of a system call on the message file; the next check reports it.
void NoteFailure(int err, IoDirection direction);
// Notes the failure of a system call on the message file and ends the run at site.
[[noreturn]] void FailStore(int err, IoDirection direction, Site site);

// Whether two statuses describe the same file.
bool IsSameFile(const struct stat& a, const struct stat& b);
// Whether the file that then described still has the length and the change time that it had: no
// one has written it, cut it or changed its attributes or mode between the two.
bool IsUnchangedSince(const struct stat& now, const struct stat& then);
// The status of the open file; 0 or the system error.
int StatusOf(int fd, struct stat& status);
// The status of what path names (through symbolic links when follow is set); 0 or the error.
int StatusOfPath(const char* path, struct stat& status, bool follow);
// Closes a descriptor whose close can fail without harm.
void CloseQuietly(int fd);

// Opens the message file; only a regular file counts (a directory, FIFO or device of that name is
// refused with code 5, found without blocking). Returns -1 with the failure pending and its system
// error in err.
int OpenMessageFile(int flags, struct stat& status, int& err);
// OpenMessageFile for an operation that takes a missing file for no message: -1 with nothing
// pending when there is no file, nor a folder for it. Any other reason that it cannot be opened or
// measured (a file the user may not read, a loop of links, a directory, too many open files, a
// failing disk) ends the run at site.
int OpenMessageFileIfThere(int flags, struct stat& status, Site site);
// Closes the message file after reading; a failure is left pending.
void CloseMessageFile(int fd);

// Reads up to count bytes at offset with pread, fewer only at the end of the file, and sets got to
// how many; 0 or the system error.
int PreadAll(int fd, unsigned char* bytes, std::size_t count, off_t offset, std::size_t& got);
// PreadAll whose failure ends the run at site; returns how many bytes were read.
std::size_t ReadAt(int fd, unsigned char* bytes, std::size_t count, off_t offset, Site site);
// Reads up to count bytes at offset with one pread, which on a regular file comes back short only
// where the file ends, and returns how many it read; a failure ends the run at site.
std::size_t ReadOnceAt(int fd, unsigned char* bytes, std::size_t count, off_t offset, Site site);
// Writes all count bytes at offset with pwrite, again after a short write; 0 or the system error,
// ENOSPC when the disk takes no more. It makes nothing pending: putting back what a failed change
// overwrote uses it too.
int PwriteAll(int fd, const unsigned char* bytes, std::size_t count, off_t offset);
// Cuts or extends the file to length; 0 or the system error.
int SetLength(int fd, off_t length);
// Hands the file's data to the disk; 0 or the system error. A file system that cannot sync
// (EINVAL) counts as synced.
int SyncData(int fd);
