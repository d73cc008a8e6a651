// The file layer under all file access of the program: every file the
// program opens goes through the run's FileSystem object (below), so a test
// can make any open, read or write fail. Its POSIX implementation
// (posix_files.h, for this layer only) gives opening with an access mode
// and a share mode (exclusive use is an flock taken before any truncation,
// so a second open of a file in use fails with the sharing code 32, also
// inside one process), close-on-exec, 64-bit offsets, short reads and
// writes looped, only plain files opened or erased (never directories, and
// never a pipe or device, which is not even opened: opening a pipe waits),
// a file without write permission for its owner treated as read-only even
// for root, and errno mapped to the operating-system codes the program
// reports: 2 not found, 3 path not found, 4 too many open files, 5 access
// denied, 6 invalid handle, 8 out of memory, 32 sharing violation, 39 disk
// full, 80 file exists, 29 write fault, 30 read fault, 87 invalid parameter,
// 206 name too long (anything else: 31 general failure).
//
// Share modes map onto the two flock levels: Exclusive takes the exclusive
// lock, DenyWrite and DenyNone a shared one. So an exclusive open fails while
// anyone holds the file, and any open fails while someone holds it
// exclusively; two shared holders do not exclude each other.
//
// Names: "c:\dir\file" (drive letter in any case, "\" or "/" separators)
// maps onto the drive root directory given at start-up (default "/mnt/c").
// Its components match existing entries in any letter case, as on the drive
// it stands for (an exact match wins); "." and ".." are resolved and never
// climb above the drive root. Any other name is used as it is.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace qb::plat {

// Append: writing only, and every write lands at the end of the file as it is
// at that moment, whatever offset it names (O_APPEND; on Linux a positional
// write honours it too), so writers that append to one file at once never
// overwrite one another.
enum class Access { Read, ReadWrite, Write, Append };
enum class Share { Exclusive, DenyWrite, DenyNone };
// OpenExisting: only a file that is there. CreateOrTruncate: an empty file
// at the name; a name that is a symbolic link, or a file with other hard
// links, gets a new file of its own (the file it shared is not written, not
// even when a link is put at the name meanwhile: the new file is made only
// where none stands and never through a link). OpenOrCreate: the file there,
// made when missing. (A file made only where none stands is made whole
// first: FileSystem::createHidden and publish.)
enum class Disposition { OpenExisting, CreateOrTruncate, OpenOrCreate };

namespace os {
constexpr int NotFound = 2, PathNotFound = 3, TooManyOpen = 4, AccessDenied = 5, InvalidHandle = 6,
              NoMemory = 8, Sharing = 32, DiskFull = 39, Exists = 80, WriteFault = 29,
              ReadFault = 30, General = 31, InvalidParameter = 87, NameTooLong = 206;
}

// Maps errno to the operating-system code above (EIO as a write fault).
int osCodeFromErrno(int e);
// The same for a failed transfer: EIO is a read fault when reading.
int ioCodeFromErrno(int e, bool writing);
// The same for a failure on `path`: a missing name whose directory is missing
// too is "path not found" (3) rather than "not found" (2).
int osCodeForPath(int e, const std::string& path);

// Whether `name` is a drive path "c:\..." (drive letter c in any case).
bool isDrivePath(std::string_view name);
// Maps a drive path onto the host file system; other names unchanged.
std::string hostPath(std::string_view name, std::string_view driveRoot);

// The name a chain of symbolic links at `path` ends in (the path itself when
// it is no link); a link's relative target counts from the link's folder.
std::string linkEnd(const std::string& path);

bool isRegularFile(const std::string& path);
// Whether anything stands at `path` (through links: a symbolic link to a
// missing file is nothing; a name that cannot be looked at counts as taken).
bool somethingAt(const std::string& path);
// The size of the plain file at `path` (through links); -1 when none is there.
int64_t plainFileSize(const std::string& path);
bool isDirectory(const std::string& path);

// Whether the name holds a "*" or "?".
bool hasWildcard(std::string_view name);
// Matches a name against a pattern ("*" any run of bytes, "?" one byte;
// "*.*" matches every name); ASCII letters compare in any case when
// `foldCase`.
bool matchPattern(std::string_view pattern, std::string_view name, bool foldCase);
// Whether a plain, visible file matches `name`, whose last component may hold
// wildcards. Hidden entries (names beginning with ".") and anything but a
// plain file (directories, devices, pipes, sockets) never match. On a drive
// path the last component matches in any letter case.
bool plainFileExists(std::string_view name, std::string_view driveRoot);

// What one look at a file tells (fstat of a descriptor, lstat of a name).
struct FileFacts {
  bool regular = false;   // a plain file
  bool link = false;      // a symbolic link (a name looked at; never followed)
  bool writable = false;  // the owner's write bit
  int64_t size = 0;
  uint64_t dev = 0, ino = 0;
  bool sameAs(const FileFacts& o) const { return dev == o.dev && ino == o.ino; }
};

// The file system under every file the program opens: tables, memo and
// index files, the byte-level files, the alternate and print files, the text
// import and the normalization. One object per run (Runtime::fileSystem).
// Its virtual methods are one system call each (commit and syncFolder
// aside: open, sync, close; open: a look, the open, its checks and its
// lock), so that tests can hand the run an object of their own that makes
// chosen calls fail; a file keeps the object it was opened through until it
// is closed. Failures give -1 or false with `osCode` set, or, for the
// primitives that the composite operations below are made of, with `err`
// set to the errno itself (those tell a refusal of the file system from any
// other failure).
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // openFile; a disposition other than OpenExisting is a create.
  virtual int open(const std::string& path, Access access, Share share, Disposition disp, int& osCode);
  virtual void close(int fd);
  // One positional transfer of the buffers (a single call, repeated only
  // when interrupted): the bytes moved, fewer at the end of the file or
  // when the disk fills, or -1.
  virtual int64_t readv(int fd, const iovec* iov, int count, int64_t offset, int& osCode);
  virtual int64_t writev(int fd, const iovec* iov, int count, int64_t offset, int& osCode);
  virtual bool truncate(int fd, int64_t size, int& osCode);
  // Commits the data of the plain file at `path` to disk. It takes no lock,
  // so a file that someone holds, even exclusively, is committed all the
  // same; a missing file gives 2 or 3.
  virtual bool commit(const std::string& path, int& osCode);
  // Takes every write permission away from the open file (mode 0444): later
  // opens for writing, erasing and creating over it are refused.
  virtual bool makeReadOnly(int fd, int& osCode);
  virtual int64_t size(int fd);
  // Whether the file open as `fd` is the one at `path` (any name of it: a
  // link counts as the file it links).
  virtual bool sameFile(int fd, const std::string& path);
  // Deletes a temporary file made by createTemp or createHidden.
  virtual bool remove(const std::string& path, int& osCode);
  // Deletes a plain file that no one holds; false with `osCode` otherwise
  // (a directory: 5, a file in use: 32, a read-only file: 5, a missing file:
  // 2 or 3). Exactly the named file: no extension is added.
  virtual bool erase(const std::string& path, int& osCode);
  // Takes the open file's share lock, without waiting: 32 while someone
  // holds it against that share.
  virtual bool lock(int fd, Share share, int& osCode);

  // ---- primitives of createTemp, createHidden and publish (errno in `err`)
  // A new file without a name, for reading and writing, in the folder of
  // `target` (O_TMPFILE).
  virtual int createNameless(const std::string& target, int& err);
  // A new file for reading and writing at `path`, only where nothing stands
  // (not even a symbolic link).
  virtual int createExclusive(const std::string& path, int& err);
  // Opens the plain file at `path` for reading and writing, never through a
  // symbolic link and never waiting (a pipe is not waited for); no lock.
  virtual int openNoFollow(const std::string& path, int& err);
  // Gives the file `from` (a name; empty: the nameless file open as `fd`)
  // the further name `to`, where nothing stands.
  virtual bool link(int fd, const std::string& from, const std::string& to, int& err);
  // Moves the name `from` to `to`, only where nothing stands there.
  virtual bool renameNoReplace(const std::string& from, const std::string& to, int& err);
  // Moves the name `from` to `to`, over what stands there.
  virtual bool rename(const std::string& from, const std::string& to, int& err);
  // What the open file is now (its size under a lock held, say).
  virtual bool statFd(int fd, FileFacts& facts, int& err);
  // What stands at `path`, the name itself (a symbolic link is not followed).
  virtual bool statName(const std::string& path, FileFacts& facts, int& err);
  // Commits the open file's data to disk.
  virtual bool sync(int fd, int& err);
  // Commits the entries of the folder at `folder` (the names it holds) to
  // disk: an open of the folder for reading, its sync and the close.
  virtual bool syncFolder(const std::string& folder, int& err);
  // Makes the descriptor `onto` refer to the open file of `from` (its lock
  // with it), close-on-exec; `from` stays open.
  virtual bool moveDescriptor(int from, int onto, int& err);

  // ---- composite operations, made of the calls above -------------------
  // Creates a new file for reading and writing from `path`, a name ending
  // in "XXXXXX" that is completed in place with six letters or digits (by
  // takeUniqueName, posix_files.h: the one generator of such names, also
  // behind the hidden names below and the command's copy).
  int createTemp(std::string& path, int& osCode);

  // A file made whole before any name shows it. createHidden makes a new,
  // empty file for reading and writing in the folder where `path` ends
  // (through symbolic links, the folder of the file the last link names):
  // a file without a name where the system allows it (`temp` empty), else
  // one under a hidden name beside it, ".<name>.XXXXXX" (`temp` receives
  // it). Nobody else can open it; lock() takes its share lock like any
  // open. The caller writes it whole, and small (a new table's header: the
  // last way below reads it whole into memory), and syncs it; then
  // publish() puts it at `path`, only where no file stands (through a
  // symbolic link to a missing file: at the file the link names). The ways
  // are tried in this order, each answering done, refused (the next way is
  // tried), a file stands (the empty-file rule below), changed (the name no
  // longer refers to the file locked there: looked at again, below) or
  // failed:
  //   1. a hard link to it (a nameless file by its descriptor), the hidden
  //      name then removed;
  //   2. where links are refused (EPERM, EOPNOTSUPP, ENOSYS, EINVAL, as
  //      vfat, exFAT and many network shares answer): its hidden name moved
  //      to `path` by a rename that replaces nothing (a nameless file has
  //      no name to move: refused);
  //   3. where that is refused too: a file created at `path` only where
  //      none stands, locked exclusively, its size looked at under the
  //      lock (0, or another writer filled it: that file stays), the whole
  //      content written in one write and synced; `fd` then refers to that
  //      file (with its lock), and the hidden file goes.
  // An empty plain file at `path` that nobody holds counts as none: it is
  // opened, locked, its size looked at again under the lock (a writer that
  // filled it meanwhile held that lock, so its file stays), and replaced,
  // by a rename over it (a nameless file gets a hidden name for that) or,
  // where renames are refused or there is no name to move, by the content
  // written into it under the lock (`fd` then refers to it). Where any
  // other file stands publish fails with 80 "file exists".
  //
  // After every lock taken on a file at `path` (the one made there in the
  // last way, an empty one to replace), that file is used only while the
  // name still refers to it (the same device and inode): another maker may
  // have put its own file there meanwhile, and then everything starts
  // again from the look at the name, so the file is never written where no
  // name shows it.
  //
  // Once the file has taken its name (a link, a rename, or the file made at
  // `path`), the folder that holds the name is synced, so that a power cut
  // after a publish that succeeded cannot take the name away. A folder the
  // file system does not sync (EINVAL and the other refusals above, as some
  // network file systems answer) or that may not be read (EACCES) is left
  // as it is. A failed folder sync is a write error (its errno's code: 29
  // for EIO): the publish fails with the whole file at its name (`fd`
  // refers to it), and publishing the same file again, as the caller's
  // Retry does, only syncs the folder again.
  //
  // A published file has no temporary name left (`temp` is cleared). A
  // file not published is dropped by closing it and removing `temp` when
  // there is one; a failure leaves at `path` nothing, or the empty file
  // found there, never a part of the file (after a failed folder sync: the
  // whole file).
  // A process killed at any moment leaves at `path` nothing, an empty file
  // (the one it found, or, in the last way, the one it made), or the whole
  // file, never a part of it; and possibly the hidden file beside it (also
  // with a nameless file, while an empty file is being replaced). Both
  // count as nothing for the next maker.
  int createHidden(const std::string& path, std::string& temp, int& osCode);
  bool publish(int fd, std::string& temp, const std::string& path, int& osCode);

  // Transfers looped over readv/writev: short only at the end of the file
  // (reading) or on a failure, which sets `osCode` (a write that moves
  // nothing is a full disk).
  int64_t readAt(int fd, void* buf, int64_t n, int64_t offset, int& osCode);
  int64_t writeAt(int fd, const void* buf, int64_t n, int64_t offset, int& osCode);

 private:
  // What one step of publish() came to: the file put at its name; this way
  // refused by the file system (the next one is tried); a file stands at
  // the name; the name changed under a lock taken (looked at again); or a
  // failure, `osCode` set.
  enum class Placed { Done, Refused, Exists, Changed, Failed };
  // The ways of publish(), in the order they are tried.
  Placed placeByLink(int fd, std::string& temp, const std::string& target, int& osCode);
  Placed placeByRename(int fd, std::string& temp, const std::string& target, int& osCode);
  Placed placeByCopy(int fd, std::string& temp, const std::string& target, int& osCode);
  // A file stands at `target`: an empty one nobody holds is replaced.
  Placed replaceEmpty(int fd, std::string& temp, const std::string& target, int& osCode);
  Placed replaceHeld(int fd, int old, std::string& temp, const std::string& target, int& osCode);
  // The content of `fd` written into `into` in one write and synced; then
  // `fd` refers to that file (its lock with it) and the hidden name goes.
  bool takeOver(int fd, int into, std::string& temp, int& osCode);
  // The folder of a name just given synced (or one that cannot be: true);
  // false with `osCode` for a failed sync.
  bool folderSynced(const std::string& target, int& osCode);
};

}  // namespace qb::plat
