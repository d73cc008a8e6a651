// A page cache over one open file, used by the table and memo files, and the
// page budget that all the caches of a run share.
//
// Contract: read() and write() see the file as if every write had gone to
// disk at once; the bytes reach the file only at flush() (or when the budget
// is full and the page is among the least recently used of all files),
// written in ascending order and coalesced into few large writes. So a
// caller that must put bytes on disk after others (a header that counts
// records) flushes first and writes them afterwards. Bytes past a held
// offset (holdFrom) never go out for the budget: only a flush writes them.
// Reads run ahead on sequential access. The logical size (size()) includes
// what is not flushed yet; a write past the end leaves a gap that reads as
// zero bytes. truncate() never lengthens the file on disk: the pending bytes
// do that when they are written, so a cut made before a failed write-back
// leaves no zero-filled tail behind. In direct mode (a file shared with
// other openers) every write is flushed at once and clean pages are dropped
// before every read. All system calls go through the file system object
// given at attach().
//
// The cache never reports through the error handler: a failed system call
// makes the operation return false (or -1) and leaves its kind and
// operating-system code in failure(). After a failed write-back the pending
// bytes are dropped, so one failure is reported once; lostFrom() then tells
// the lowest offset whose pending bytes did not reach the file (everything
// written below it did).
//
// A file may be ordered after another (writesAfter): before any of its own
// pending bytes go out (flush, a write-back for the budget, writeThrough),
// every pending byte of the other is written. A failure there is the other
// file's, told at its next flush; this file's write goes on.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/files.h"

namespace qb {

struct IoFailure {
  bool write = false;  // the failure happened writing (else reading)
  int osCode = 0;
};

class CachedFile;

// The pages that every cache sharing this budget may hold together. When a
// cache needs a page and the budget is spent, the least recently used
// quarter of all pages is let go: each file writes its dirty ones among them
// in ascending runs, then they are dropped (pages a file holds are passed
// over, so the budget may be overdrawn by them). A file whose pages could
// not be written that way reports it at its next flush. The pages of all
// files are kept in one list from the least to the most recently used, so
// finding the quarter to let go costs no more than letting it go; the memory
// of pages let go is kept for new ones, never more than the budget in all.
class PageBudget {
 public:
  explicit PageBudget(size_t bytes);
  PageBudget(const PageBudget&) = delete;
  PageBudget& operator=(const PageBudget&) = delete;

  void setCapacity(size_t bytes);
  size_t capacityPages() const { return maxPages_; }
  size_t usedPages() const { return used_; }
  // Most pages held at once so far (for tests and the benchmark).
  size_t peakPages() const { return peak_; }

 private:
  friend class CachedFile;
  // Frees pages until one more fits; false when `requester` itself could
  // not write back its share.
  bool makeRoom(CachedFile* requester);
  bool hasRoom(size_t pages) const { return used_ + pages <= maxPages_; }
  void taken() {
    ++used_;
    if (used_ > peak_) peak_ = used_;
  }

  size_t maxPages_;
  size_t used_ = 0;
  size_t peak_ = 0;
  std::vector<CachedFile*> files_;
  uint64_t made_ = 0;  // files made so far: each one's place in the write-back order
  std::vector<std::unique_ptr<uint8_t[]>> spare_;
  // Every page of the files, least recently used first.
  struct PageLink {
    CachedFile* file = nullptr;
    PageLink* prev = nullptr;
    PageLink* next = nullptr;
  };
  PageLink lru_;  // the list's anchor: lru_.next the oldest, lru_.prev the newest
  void link(PageLink* p);    // as the newest
  void unlink(PageLink* p);
  void touch(PageLink* p) {  // used now
    if (lru_.prev != p) {
      unlink(p);
      link(p);
    }
  }
};

class CachedFile {
 public:
  static constexpr int64_t kPage = 16384;

  // Shares `budget`; without one the file gets a small budget of its own.
  explicit CachedFile(std::shared_ptr<PageBudget> budget = nullptr);
  ~CachedFile();
  CachedFile(const CachedFile&) = delete;
  CachedFile& operator=(const CachedFile&) = delete;

  static constexpr int64_t kNothingLost = INT64_MAX;

  // Starts caching `fd`, reached through `fs` (its current size is taken as
  // the logical size).
  void attach(std::shared_ptr<plat::FileSystem> fs, int fd, bool direct);
  // Forgets every page without writing it (the caller flushed, or gives up).
  void detach();
  int fd() const { return fd_; }
  int64_t size() const { return size_; }

  // Reads up to n bytes at `off`; fewer at the logical end. -1 on failure.
  int64_t read(void* buf, int64_t n, int64_t off);
  // Writes n bytes at `off`, growing the logical size. False on failure
  // (only a write-back forced by a full cache, or direct mode, can fail).
  bool write(const void* buf, int64_t n, int64_t off);
  // Writes n bytes at `off` straight to the file (for large runs of new
  // bytes): pending bytes are written first and cached pages in the range
  // are dropped, so reads still see the file as written. False on failure.
  bool writeThrough(const void* buf, int64_t n, int64_t off);
  // Makes `newSize` the logical size at once; the file on disk is cut at
  // once where it is longer, never lengthened here.
  bool truncate(int64_t newSize);
  // Writes every pending byte to the file.
  bool flush();
  // The pages that hold bytes from `offset` on stay in memory, however full
  // the budget is, until releaseHold(); so nothing written there reaches the
  // file unless the caller flushes (rows held back at a table's end).
  void holdFrom(int64_t offset) { holdFrom_ = offset; }
  void releaseHold() { holdFrom_ = kNothingLost; }
  // Makes `first` (null: none) write its pending bytes before any of this
  // file's go out. `first` must outlive the link or be unlinked first.
  void writesAfter(CachedFile* first) { first_ = first; }
  bool dirty() const { return dirtyPages_ > 0; }

  const IoFailure& failure() const { return failure_; }
  // The lowest offset of pending bytes dropped by a failed write-back since
  // the last forgetLost(); kNothingLost when none was.
  int64_t lostFrom() const { return lostFrom_; }
  // The end of the highest pending bytes dropped since then (0 when none).
  int64_t lostTo() const { return lostTo_; }
  void forgetLost() {
    lostFrom_ = kNothingLost;
    lostTo_ = 0;
  }
  // System calls made to write (for tests and the benchmark).
  uint64_t writeCalls() const { return writeCalls_; }

 private:
  struct Page : PageBudget::PageLink {
    int64_t index = 0;
    uint32_t len = 0;  // valid bytes
    uint32_t dlo = 0, dhi = 0;  // dirty range
    std::unique_ptr<uint8_t[]> data;
    bool isDirty() const { return dhi > dlo; }
  };

  friend class PageBudget;

  bool held(int64_t index) const { return (index + 1) * kPage > holdFrom_; }
  Page* page(int64_t index);
  Page* newPage(int64_t index);
  bool loadRun(int64_t index, int64_t count);
  void markDirty(Page* p, uint32_t lo, uint32_t hi);
  void dropClean();
  void release(std::unique_ptr<Page> p);
  void dropAll();
  // Writes the given dirty pages (ascending, distinct) in coalesced runs and
  // marks them clean, also after a failure (then false, failure() set).
  bool writeBack(const std::vector<Page*>& dirty);
  // Writes back and drops the pages `indexes` (ascending); for the budget.
  bool evict(const std::vector<int64_t>& indexes);
  // Writes the pending bytes of the file this one is ordered after
  // (writesAfter), before any of this file's own go out.
  void writeEarlierFileFirst();

  std::shared_ptr<PageBudget> budget_;
  // Pages let go for the budget are written file by file in the order the
  // files were made, never by their addresses: the same run makes the same
  // writes, whatever ran before it in the process.
  uint64_t order_ = 0;
  std::shared_ptr<plat::FileSystem> fs_;
  int fd_ = -1;
  bool direct_ = false;
  int64_t size_ = 0;
  std::unordered_map<int64_t, std::unique_ptr<Page>> pages_;
  Page* last_ = nullptr;
  CachedFile* first_ = nullptr;  // written out before this file's bytes
  bool evictFailed_ = false;  // an eviction could not write this file's pages
  int64_t lastMiss_ = -2;
  int64_t ahead_ = 1;
  size_t dirtyPages_ = 0;
  IoFailure failure_;
  int64_t lostFrom_ = kNothingLost;
  int64_t lostTo_ = 0;
  int64_t holdFrom_ = kNothingLost;  // pages past it are not let go
  uint64_t writeCalls_ = 0;
};

}  // namespace qb
