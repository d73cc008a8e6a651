// The file layer under all file access of the program: opening with an access
// mode and a share mode (exclusive use is an flock taken before any
// truncation, so a second open of a file in use fails with the sharing code
// 32, also inside one process), close-on-exec, 64-bit offsets, short reads
// and writes looped, directories never opened or erased as files, a file
// without write permission for its owner treated as read-only even for root,
// and errno mapped to the operating-system codes the program reports:
// 2 not found, 3 path not found, 4 too many open files, 5 access denied,
// 32 sharing violation, 39 disk full, 80 file exists, 29 write fault,
// 30 read fault (others: 31 general failure).
//
// Names: "c:\dir\file" (drive letter in any case, "\" separators) maps onto
// the drive root directory given at start-up (default "/mnt/c"); any other
// name is used as it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qb::plat {

enum class Access { Read, ReadWrite };
enum class Share { Exclusive, DenyWrite, DenyNone };
enum class Disposition { OpenExisting, CreateOrTruncate, OpenOrCreate };

namespace os {
constexpr int NotFound = 2, PathNotFound = 3, TooManyOpen = 4, AccessDenied = 5, Sharing = 32,
              DiskFull = 39, Exists = 80, WriteFault = 29, ReadFault = 30, General = 31;
}

// Maps errno to the operating-system code above.
int osCodeFromErrno(int e);

// Maps a DOS drive path onto the host file system; other names unchanged.
std::string hostPath(std::string_view name, std::string_view driveRoot);

// Opens a file. Returns a descriptor, or -1 with `osCode` set.
int openFile(const std::string& path, Access access, Share share, Disposition disp, int& osCode);
void closeFile(int fd);

// Looped positional I/O; return the bytes transferred (short only at end of
// file or on error, then `osCode` is set when an error occurred).
int64_t readAt(int fd, void* buf, int64_t n, int64_t offset, int& osCode);
int64_t writeAt(int fd, const void* buf, int64_t n, int64_t offset, int& osCode);
// Looped I/O at the descriptor's current position.
int64_t readSome(int fd, void* buf, int64_t n, int& osCode);
int64_t writeAll(int fd, const void* buf, int64_t n, int& osCode);

int64_t fileSize(int fd);
int64_t seekTo(int fd, int64_t offset);  // from the start; returns the new position or -1
int64_t position(int fd);
bool truncateAt(int fd, int64_t size, int& osCode);
bool commit(int fd);

// Deletes a plain file that no one holds; false with `osCode` otherwise
// (a directory, a file in use, a read-only file, a missing file).
bool eraseFile(const std::string& path, int& osCode);

bool isRegularFile(const std::string& path);
bool isDirectory(const std::string& path);

}  // namespace qb::plat
