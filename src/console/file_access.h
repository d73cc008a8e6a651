// Byte-level file access and command running: FOPEN, FCREATE, FREAD, FWRITE,
// FCLOSE, FERASE, FILE and __RUN. None of them raises an error for a file
// that is missing, in use or cannot be written: each reports only through its
// result (-1 handles, 0 counts, false). Names are used unchanged (no
// extension added, no case change; drive paths "c:\..." map through the
// drive root); FILE alone applies the Default and Path settings and the "*"
// and "?" patterns.
//
// A handle is the file's descriptor, valid only while the run's FileHandles
// table holds it, so a stray number never reaches another open file of the
// process. Each open file keeps its own position and a 64 KiB block buffer,
// so reading or writing in small pieces costs no system call per piece.
// Buffered bytes are written before a read, a cut, a close and any command
// that __RUN starts; a buffered write that fails shows in the next FWRITE
// (0 written) and in FCLOSE (false, the file is closed all the same).
//
// FileCopy is the block copy the procedures make with these operations, with
// every failure reported instead (see there).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

namespace plat {
class FileSystem;
}
class Runtime;

// The run's open byte-level files (Runtime::files). Closes what is still open
// when destroyed.
class FileHandles {
 public:
  struct File;
  FileHandles();
  ~FileHandles();
  FileHandles(const FileHandles&) = delete;
  FileHandles& operator=(const FileHandles&) = delete;

  // Takes a descriptor opened through `fs`; the handle is the descriptor.
  int add(std::shared_ptr<plat::FileSystem> fs, int fd, bool writable);
  File* find(int handle);
  // Writes what is buffered and closes; false for an unknown handle or when
  // buffered bytes could not be written.
  bool close(int handle);
  // Writes every file's buffered bytes.
  void flushAll();
  size_t openCount() const { return files_.size(); }

 private:
  std::vector<std::unique_ptr<File>> files_;
};

// Opens an existing file for reading (others may read and write it); -1 when
// missing or held exclusively by someone else. `mode`: access in the low two
// bits (0 read, 1 write, 2 read and write), sharing in bits 4-6 (16 exclusive,
// 32 deny write, 48 deny read, 64 deny none; 0 is deny none).
int FOPEN(Runtime& rt, const std::string& name, int mode = 0);
// Creates or truncates a file, open for reading and writing without sharing;
// -1 when it is read-only or in use. Attribute 1 makes the new file read-only
// (for later opens; the handle may still write).
int FCREATE(Runtime& rt, const std::string& name, int attribute = 0);
// Reads up to `count` bytes into the start of `buffer` (whose length stays
// as it is; bytes beyond the count read keep their content). Never writes
// past the buffer's end. Returns the count read; 0 at end of file, for a
// handle that is not open, or for a count beyond the buffer's length + 1.
int64_t FREAD(Runtime& rt, int handle, std::string& buffer, int64_t count);
// Writes the first `count` bytes of `text` (all of it when absent or larger);
// a count of 0 or an empty text cuts the file at the current position. A
// negative count writes nothing and cuts nothing.
int64_t FWRITE(Runtime& rt, int handle, std::string_view text, std::optional<int64_t> count = {});
bool FCLOSE(Runtime& rt, int handle);
// 0 when the file was deleted, -1 otherwise (missing, in use, read-only, a
// directory, or a name with a wildcard).
int FERASE(Runtime& rt, const std::string& name);
// Whether a plain, visible file matching the name (with "*" and "?") exists.
bool FILE(Runtime& rt, const std::string& name);
// A copy of one file into another made block by block, as the procedures
// make it with the operations above (source opened, target erased and
// created, blocks read and written in the caller's loop, both closed), but
// with every failure raised: a source that cannot be opened or read, a
// target that cannot be created or written. The errors are SDF 1001 "Open
// error", 1010 "Read error" (source), 1004 "Create error", 1011 "Write
// error" (target), with the file's name and the operating-system code, and
// offer Retry, which repeats the failed step where it failed, and Default,
// which gives the copy up: the target is then cut to empty, both files are
// closed, and this call and every later one report false (-1 for a read),
// so that the caller ends its work. A copy given up fails the run (its caller
// ends the import or the run): the error's report, as "Quit" would have
// written it at the box, goes to standard error and the exit code becomes 1
// (reportGivenUp, default_error.h). A copy destroyed before it completed (the
// run unwinds: "Quit" or the input ending at its error box, a cancel, a break
// signal) ends the same way, quietly: what is buffered is dropped and the
// target cut to empty (removed when it cannot be cut). So a copy never leaves
// a short target behind; a source that could not be opened leaves the target
// untouched.
class FileCopy {
 public:
  FileCopy(Runtime& rt, std::string source, std::string target);
  ~FileCopy();
  FileCopy(const FileCopy&) = delete;
  FileCopy& operator=(const FileCopy&) = delete;

  // Opens the source for reading (others may read and write it meanwhile),
  // then erases and creates the target. A source given up leaves the target
  // untouched.
  bool open();
  // Reads up to `count` bytes (at most the buffer's length) into the start
  // of `buffer`, whose other bytes stay as they are; fewer only at the end
  // of the source.
  int64_t read(std::string& buffer, int64_t count);
  // Writes the first `count` bytes of `text` (all of it when absent or
  // larger); a count of 0 writes nothing.
  bool write(std::string_view text, std::optional<int64_t> count = {});
  // Writes what is buffered and closes both files; true completes the copy.
  bool close();
  bool givenUp() const { return givenUp_; }

 private:
  // Raises the error of a failed step; false (after giving up) on Default.
  bool report(int subCode, int genCode, const std::string& file, int osCode);
  // Closes both files, the target emptied, and fails the run with `report`.
  void giveUp(const std::string& report);
  // Drops what is buffered, cuts the target to empty (or removes it) and
  // closes both files.
  void discard();

  Runtime& rt_;
  std::string source_, target_;
  int in_ = -1, out_ = -1;
  bool givenUp_ = false;
};

// Runs a command line through the command interpreter and waits for it, with
// the terminal handed back meanwhile; not run when the terminal cannot be
// handed back.
void __RUN(Runtime& rt, const std::string& command);

}  // namespace qb
