// The POSIX calls under the file system object of files.h, for the platform
// layer's own use (FileSystem, the command's copy). Every other layer opens,
// reads and writes files only through the run's FileSystem, so that tests can
// make any of those calls fail.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files.h"

namespace qb::plat {

// Opens a plain file. Returns a descriptor (close-on-exec), or -1 with
// `osCode` set. CreateOrTruncate empties the file only once the lock is held.
// Anything else at the name (a folder, a pipe, a device) gives 5 without
// being opened.
int openFile(const std::string& path, Access access, Share share, Disposition disp, int& osCode);
void closeFile(int fd);

// Looped I/O at the descriptor's current position; return the bytes
// transferred (short only at end of input or on error, then `osCode` is set
// when an error occurred).
int64_t readSome(int fd, void* buf, int64_t n, int& osCode);
int64_t writeAll(int fd, const void* buf, int64_t n, int& osCode);

int64_t fileSize(int fd);
bool truncateAt(int fd, int64_t size, int& osCode);

// FileSystem::erase.
bool eraseFile(const std::string& path, int& osCode);

}  // namespace qb::plat
