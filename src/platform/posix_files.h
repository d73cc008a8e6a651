// The POSIX calls under the file system object of files.h, for the platform
// layer's own use (FileSystem, the command's copy), and the names of the
// temporary files both make. Every other layer opens, reads and writes
// files only through the run's FileSystem, so that tests can make any of
// those calls fail.
#pragma once

#include <cstdint>
#include <functional>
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

// The one generator of temporary names (FileSystem::createTemp, the hidden
// names of publish, the command's copy): `templ`, a name ending in
// "XXXXXX", completed with six letters or digits that differ from process
// to process, moment to moment and attempt to attempt; each completion goes
// to `take`, which answers 0 when the name is its now, EEXIST when
// something stands there (the next completion is tried, 100 in all), or
// any other errno (given up). Returns 0 with `name` set to the name taken,
// else the last answer (EINVAL for a template that does not end in
// "XXXXXX"), `name` unchanged.
int takeUniqueName(const std::string& templ, std::string& name,
                   const std::function<int(const std::string& candidate)>& take);
// The template of a hidden name beside `target`, in its folder:
// ".<name>.XXXXXX".
std::string hiddenTemplate(const std::string& target);

}  // namespace qb::plat
