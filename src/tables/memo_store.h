// The memo file (".dbt") of a table with memo fields: 512-byte blocks, a
// header block holding the next free block, memos stored by appending.
// Owned by its DbfTable, opened and closed with it; errors go to the handler
// with the subsystem DBFNTX and the memo file's name.
//
// Contract: a store appends the text and two 0x1A bytes at the next free
// block and advances it; nothing is ever reused before packing. While the
// file is held exclusively the next free block is kept in memory (it is read
// from the header once) and the bytes go through a page cache (pages from
// the run's budget) that is written out at close; the file then holds
// exactly what the stores wrote. The header's next free block goes to disk
// last, after the blocks it covers (at close, and at the end of packing).
//
// Bytes that could not be written (a failed write-back, here or when the
// budget let the pages go) are remembered as lost: later stores go past
// them, whole() tells whether a memo reached the file in full, and the
// header then gets the block after the file's end on disk, never one past
// it. Each failure is reported once: by the store that met it, else at
// close.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tables/file_cache.h"

namespace qb {

class Runtime;

class MemoStore {
 public:
  static constexpr int64_t kBlock = 512;

  // The data file's name with ".dbt" in place of its extension.
  static std::string memoFileName(const std::string& dataFileName);
  // The block number kept in a record's memo field: true with the block (0
  // for no memo) when the field holds a valid reference.
  static bool parseBlockField(const uint8_t* field, size_t len, uint32_t& block);
  // Right-aligned decimal digits, blank-padded; all blanks for block 0.
  static void formatBlockField(uint32_t block, uint8_t* field, size_t len);

  // Creates (or truncates) the memo file with a fresh header. Create errors
  // offer Retry only; when the header cannot be written the file is removed
  // and the write error raised (null, if that returns).
  static std::unique_ptr<MemoStore> create(Runtime& rt, const std::string& dataFileName);
  // Opens an existing memo file, held as its table's file is (shared, or
  // read-only beside other readers, or exclusively); null when the open
  // failed (after Default).
  // A file in use by another process offers Retry alone (the work areas'
  // in-use rule); in use by this run, Default too (the handler then fails
  // the open quietly).
  static std::unique_ptr<MemoStore> open(Runtime& rt, const std::string& dataFileName, bool shared,
                                         bool readOnly);
  ~MemoStore();  // closes quietly when still open
  MemoStore(const MemoStore&) = delete;
  MemoStore& operator=(const MemoStore&) = delete;

  const std::string& fileName() const { return fileName_; }
  // Whether this memo file is the one at `hostPath` (under any name).
  bool isFile(const std::string& hostPath) const { return fd_ >= 0 && fs_->sameFile(fd_, hostPath); }

  // The text at `block`, up to its first 0x1A (or the end of the file).
  std::string read(Runtime& rt, uint32_t block);
  // Stores `text`; `block` receives the block for the field (0 for the empty
  // text, which writes nothing). False when the store failed (Default).
  bool store(Runtime& rt, std::string_view text, uint32_t& block);
  // Writes pending bytes and closes; true when the file was written.
  bool close(Runtime& rt);

  // Writes the pending blocks, not yet the next free block (a failure is
  // reported at close); false when some could not be written.
  bool writeBlocks();
  // Some bytes stored since the file was opened may not be on disk.
  bool lostBlocks() const { return !lost_.empty(); }
  // The memo at `block` (its text and end mark) lies in bytes that reached
  // the file; true for block 0. Reads nothing while nothing was lost.
  bool whole(uint32_t block);
  // The cache of the blocks, for a file whose bytes must go out after them.
  CachedFile& blocks() { return file_; }

  // Packing, around the data file's pass over its live records: a fresh
  // temporary memo file receives the live memos in record order, then
  // replaces the content of the memo file. beginPack is false (and packing
  // goes on without the memo part) when the temporary file cannot be made.
  bool beginPack(Runtime& rt);
  uint32_t packCopy(Runtime& rt, uint32_t block);
  void endPack(Runtime& rt);

 private:
  explicit MemoStore(std::shared_ptr<PageBudget> pages) : file_(std::move(pages)) {}
  static std::string header(uint32_t nextFree);
  bool textLength(Runtime& rt, uint32_t block, std::string* text, int64_t& len);
  // Writes the pending blocks, then the next free block; false on failure.
  bool flushAll();
  // Takes the bytes a failed write-back lost into lost_.
  void noteLoss();
  void quietClose();
  void dropTemp();

  std::string fileName_;
  std::string hostName_;
  std::shared_ptr<plat::FileSystem> fs_;
  int fd_ = -1;
  bool shared_ = false;
  bool readOnly_ = false;
  bool wrote_ = false;
  bool nextKnown_ = false;
  bool nextDirty_ = false;  // nextFree_ is not in the file yet
  uint32_t nextFree_ = 1;
  CachedFile file_;  // pages from the run's budget
  // Byte ranges [from, to) that may not be on disk; no store lands in them
  // again (nextFree_ is at least pastLost_).
  std::vector<std::pair<int64_t, int64_t>> lost_;
  uint32_t pastLost_ = 0;
  bool unreported_ = false;  // a failure of the blocks waits for close
  IoFailure failed_;

  // Packing state.
  std::string tempName_;
  int tempFd_ = -1;
  std::unique_ptr<CachedFile> temp_;
};

}  // namespace qb
