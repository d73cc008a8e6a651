// A page cache over one open file, used by the table and memo files.
//
// Contract: read() and write() see the file as if every write had gone to
// disk at once; the bytes reach the file only at flush() (or when the cache
// is full), written in ascending order and coalesced into few large writes.
// Reads run ahead on sequential access. The logical size (size()) includes
// what is not flushed yet; a write past the end leaves a gap that reads as
// zero bytes. In direct mode (a file shared with other openers) every write
// is flushed at once and clean pages are dropped before every read.
//
// The cache never reports through the error handler: a failed system call
// makes the operation return false (or -1) and leaves its kind and
// operating-system code in failure(). After a failed write-back the pending
// bytes are dropped, so one failure is reported once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace qb {

struct IoFailure {
  bool write = false;  // the failure happened writing (else reading)
  int osCode = 0;
};

class CachedFile {
 public:
  static constexpr int64_t kPage = 16384;

  explicit CachedFile(size_t capacityBytes = size_t(8) << 20);
  ~CachedFile();
  CachedFile(const CachedFile&) = delete;
  CachedFile& operator=(const CachedFile&) = delete;

  // Starts caching `fd` (whose current size is taken as the logical size).
  void attach(int fd, bool direct);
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
  // Cuts (or extends) the file to `newSize` at once.
  bool truncate(int64_t newSize);
  // Writes every pending byte to the file.
  bool flush();
  bool dirty() const { return dirtyPages_ > 0; }

  const IoFailure& failure() const { return failure_; }
  // System calls made to write (for tests and the benchmark).
  uint64_t writeCalls() const { return writeCalls_; }

 private:
  struct Page {
    int64_t index = 0;
    uint32_t len = 0;  // valid bytes
    uint32_t dlo = 0, dhi = 0;  // dirty range
    uint64_t stamp = 0;
    std::unique_ptr<uint8_t[]> data;
    bool isDirty() const { return dhi > dlo; }
  };

  Page* page(int64_t index);
  Page* newPage(int64_t index);
  bool loadRun(int64_t index, int64_t count);
  bool makeRoom();
  void markDirty(Page* p, uint32_t lo, uint32_t hi);
  void dropClean();
  void release(std::unique_ptr<Page> p);

  int fd_ = -1;
  bool direct_ = false;
  int64_t size_ = 0;
  size_t maxPages_;
  std::unordered_map<int64_t, std::unique_ptr<Page>> pages_;
  std::vector<std::unique_ptr<uint8_t[]>> spare_;
  Page* last_ = nullptr;
  uint64_t clock_ = 0;
  int64_t lastMiss_ = -2;
  int64_t ahead_ = 1;
  size_t dirtyPages_ = 0;
  IoFailure failure_;
  uint64_t writeCalls_ = 0;
};

}  // namespace qb
