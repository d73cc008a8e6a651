/*
 * Caches a file's contents in fixed-size pages whose total count is bounded by a PageBudget that
 * several CachedFiles can share. Reads and writes go through page(), which either finds a cached
 * page or first lets makeRoom() evict up to a quarter of the budget's pages from the front of its
 * LRU list. It then reads a run of pages whose length doubles on sequential misses. Writes only
 * mark byte ranges dirty; flush(), eviction and direct mode send them out through writeBack() in
 * runs of consecutive pages, after flushing the file in first_. A failed early write-back is kept
 * in evictFailed_ and reported by this file's next flush().
 */
#include "tables/file_cache.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace qb {

namespace {
constexpr int64_t kMaxAhead = 64;  // pages read at once on a sequential run (1 MiB)
// Most iovec entries passed to one readv or writev call.
constexpr int kMaxIov = 512;
}  // namespace

PageBudget::PageBudget(size_t bytes) {
  // Empty circular list: the sentinel points at itself, so link and unlink never test for null.
  lru_.prev = lru_.next = &lru_;
  setCapacity(bytes);
}

void PageBudget::setCapacity(size_t bytes) {
  // Never fewer than 16 pages, however small bytes is.
  maxPages_ = std::max<size_t>(16, bytes / size_t(CachedFile::kPage));
  // Shrinks the spare-buffer pool so spares plus pages in use stay within the new limit; a count
  // already over the limit keeps no spares.
  spare_.resize(std::min(spare_.size(), maxPages_ > used_ ? maxPages_ - used_ : 0));
}

// Appends at the tail, just before the sentinel, so the head (lru_.next), where makeRoom starts
// scanning, is the page linked longest ago.
void PageBudget::link(PageLink* p) {
  p->prev = lru_.prev;
  p->next = &lru_;
  lru_.prev->next = p;
  lru_.prev = p;
}

void PageBudget::unlink(PageLink* p) {
  p->prev->next = p->next;
  p->next->prev = p->prev;
  p->prev = p->next = nullptr;
}

bool PageBudget::makeRoom(CachedFile* requester) {
  // Below the limit nothing is evicted.
  if (used_ < maxPages_) return true;
  // The least recently used quarter of all pages, across the files.
  struct Victim {
    CachedFile* file;
    int64_t index;
  };
  std::vector<Victim> all;
  // E.g. 100 pages in use gives up to 25 victims; 17 in use gives 4.
  size_t drop = std::max<size_t>(1, used_ / 4);
  all.reserve(drop);
  for (PageLink* l = lru_.next; l != &lru_ && all.size() < drop; l = l->next) {
    int64_t index = static_cast<CachedFile::Page*>(l)->index;
    if (!l->file->held(index)) all.push_back({l->file, index});
  }
  // Every scanned page is held, so nothing can be freed; the caller still goes on to allocate.
  if (all.empty()) return true;
  // Groups victims by file, in creation order, then by page index, so each file's writeBack sees
  // consecutive runs.
  std::sort(all.begin(), all.end(), [](const Victim& a, const Victim& b) {
    return a.file != b.file ? a.file->order_ < b.file->order_ : a.index < b.index;
  });
  bool ok = true;
  std::vector<int64_t> indexes;
  for (size_t i = 0; i < all.size();) {
    CachedFile* f = all[i].file;
    indexes.clear();
    for (; i < all.size() && all[i].file == f; ++i) indexes.push_back(all[i].index);
    // Pages are dropped even when their write-back fails; only the requester's failure is
    // returned, and other files keep theirs in evictFailed_.
    if (!f->evict(indexes) && f == requester) {
      ok = false;  // the requester's caller reports it now, not again at flush
      f->evictFailed_ = false;
    }
  }
  return ok;
}

CachedFile::CachedFile(std::shared_ptr<PageBudget> budget) : budget_(std::move(budget)) {
  // Without a shared budget each file gets its own, of 8 MiB.
  if (!budget_) budget_ = std::make_shared<PageBudget>(size_t(8) << 20);
  budget_->files_.push_back(this);
  // Creation order, used by makeRoom to sort eviction writes.
  order_ = budget_->made_++;
}

CachedFile::~CachedFile() {
  dropAll();
  auto& files = budget_->files_;
  files.erase(std::find(files.begin(), files.end(), this));
}

void CachedFile::attach(std::shared_ptr<plat::FileSystem> fs, int fd, bool direct) {
  detach();
  fs_ = std::move(fs);
  fd_ = fd;
  direct_ = direct;
  // A negative size from the file system counts as an empty file.
  size_ = std::max<int64_t>(0, fs_->size(fd));
}

// Discards every page, dirty or not, without writing any back.
void CachedFile::dropAll() {
  for (auto& [idx, p] : pages_) release(std::move(p));
  pages_.clear();
  last_ = nullptr;
  dirtyPages_ = 0;
}

void CachedFile::detach() {
  dropAll();
  // -2 so that no miss, not even at index 0, counts as following it, and the next miss reads a
  // single page.
  lastMiss_ = -2;
  ahead_ = 1;
  evictFailed_ = false;
  forgetLost();
  fd_ = -1;
}

// Gives a page's memory back to the budget (the caller erases the entry).
void CachedFile::release(std::unique_ptr<Page> p) {
  budget_->unlink(p.get());
  --budget_->used_;
  // Keeps the buffer for reuse only while spares plus pages in use stay under maxPages_; otherwise
  // it is freed with the page.
  if (budget_->spare_.size() + budget_->used_ < budget_->maxPages_) budget_->spare_.push_back(std::move(p->data));
}

CachedFile::Page* CachedFile::newPage(int64_t index) {
  auto p = std::make_unique<Page>();
  p->index = index;
  auto& spare = budget_->spare_;
  if (!spare.empty()) {
    p->data = std::move(spare.back());
    spare.pop_back();
  } else {
    p->data.reset(new uint8_t[size_t(kPage)]);
  }
  budget_->taken();
  p->file = this;
  budget_->link(p.get());
  Page* raw = p.get();
  pages_[index] = std::move(p);
  return raw;
}

// Reads `count` uncached pages from `index` on in one call; bytes the file
// does not hold (a gap before the logical end) read as zeros.
bool CachedFile::loadRun(int64_t index, int64_t count) {
  std::vector<Page*> run;
  std::vector<iovec> iov;
  run.reserve(size_t(count));
  iov.reserve(size_t(count));
  for (int64_t i = 0; i < count; ++i) {
    Page* p = newPage(index + i);
    int64_t start = p->index * kPage;
    // Bytes of file data in this page: kPage, except for the page holding size_, which is shorter.
    p->len = uint32_t(std::min<int64_t>(kPage, size_ - start));
    run.push_back(p);
    iov.push_back({p->data.get(), size_t(kPage)});
  }
  // Bytes to read stop at size_: e.g. index 2, count 3 and a size_ of 2.5 pages asks for half a
  // page.
  int64_t want = (index + count) * kPage > size_ ? size_ - index * kPage : count * kPage;
  int64_t got = 0;
  size_t first = 0;
  while (got < want && first < iov.size()) {
    int os = 0;
    int64_t r = fs_->readv(fd_, iov.data() + first, int(std::min<size_t>(iov.size() - first, kMaxIov)),
                           index * kPage + got, os);
    // On a read error every page of the run is released, leaving the cache as it was before the
    // call.
    if (r < 0) {
      failure_ = {false, os};
      for (Page* p : run) {
        auto it = pages_.find(p->index);
        release(std::move(it->second));
        pages_.erase(it);
      }
      return false;
    }
    // End of the data on disk: the rest is zero-filled below.
    if (r == 0) break;
    got += r;
    // Re-aim the vector at the first byte not yet read.
    first = size_t(got / kPage);
    if (first < iov.size()) {
      iov[first].iov_base = run[first]->data.get() + got % kPage;
      iov[first].iov_len = size_t(kPage - got % kPage);
    }
  }
  for (Page* p : run) {
    int64_t start = p->index * kPage;
    // Bytes of this page the reads filled, clamped to 0..len.
    int64_t have = std::clamp<int64_t>(index * kPage + got - start, 0, p->len);
    if (have < p->len) std::memset(p->data.get() + have, 0, size_t(p->len - have));
  }
  return true;
}

bool CachedFile::evict(const std::vector<int64_t>& indexes) {
  std::vector<Page*> dirty;
  for (int64_t i : indexes) {
    Page* p = pages_.at(i).get();
    if (p->isDirty()) dirty.push_back(p);
  }
  // Only dirty pages are written, but every listed page is released afterwards, whatever the
  // result.
  bool ok = writeBack(dirty);
  if (!ok) evictFailed_ = true;
  for (int64_t i : indexes) {
    auto it = pages_.find(i);
    // last_ must not keep pointing at a released page.
    if (last_ == it->second.get()) last_ = nullptr;
    release(std::move(it->second));
    pages_.erase(it);
  }
  return ok;
}

CachedFile::Page* CachedFile::page(int64_t index) {
  if (last_ && last_->index == index) {
    budget_->touch(last_);
    return last_;
  }
  auto it = pages_.find(index);
  if (it != pages_.end()) {
    last_ = it->second.get();
    budget_->touch(last_);
    return last_;
  }
  // Eviction may write dirty pages back; if this file's write fails, the access fails too.
  if (!budget_->makeRoom(this)) return nullptr;
  int64_t start = index * kPage;
  // A page wholly past size_ has no data to read, so it starts empty (len 0) for a write to fill.
  if (start >= size_) {
    Page* p = newPage(index);
    p->len = 0;
    last_ = p;
    return p;
  }
  // A miss right after the previous run doubles the run length up to kMaxAhead; any other miss
  // resets it to 1. E.g. given room and file length, misses at 0, 1, 3 and 7 read 1, 2, 4 and 8
  // pages.
  ahead_ = index == lastMiss_ + 1 ? std::min(ahead_ * 2, kMaxAhead) : 1;
  int64_t count = 1;
  int64_t lastInFile = (size_ - 1) / kPage;
  // Stops at the last page holding file data, at a page already cached, or when hasRoom refuses
  // another page.
  while (count < ahead_ && index + count <= lastInFile && !pages_.count(index + count) &&
         budget_->hasRoom(size_t(count) + 1))
    ++count;
  lastMiss_ = index + count - 1;
  if (!loadRun(index, count)) return nullptr;
  last_ = pages_[index].get();
  return last_;
}

void CachedFile::dropClean() {
  // Clean pages are dropped so later reads fetch from the file; dirty pages stay.
  last_ = nullptr;
  for (auto it = pages_.begin(); it != pages_.end();) {
    if (!it->second->isDirty()) {
      release(std::move(it->second));
      it = pages_.erase(it);
    } else {
      ++it;
    }
  }
}

int64_t CachedFile::read(void* buf, int64_t n, int64_t off) {
  if (fd_ < 0 || off < 0) return 0;
  // In direct mode clean pages are dropped on every read, so data comes from the file again.
  if (direct_) dropClean();
  if (off >= size_) return 0;
  n = std::min(n, size_ - off);
  auto* out = static_cast<uint8_t*>(buf);
  int64_t done = 0;
  while (done < n) {
    int64_t pos = off + done;
    Page* p = page(pos / kPage);
    if (!p) return -1;
    int64_t in = pos % kPage;
    // A page that was the last one when it was cached, with writes further
    // on since: the gap up to the next page reads as zeros.
    int64_t avail = std::min<int64_t>(kPage, size_ - p->index * kPage);
    if (p->len < avail) {
      std::memset(p->data.get() + p->len, 0, size_t(avail - p->len));
      p->len = uint32_t(avail);
    }
    int64_t take = std::min<int64_t>(n - done, int64_t(p->len) - in);
    // Stop if the page holds nothing at this offset.
    if (take <= 0) break;
    std::memcpy(out + done, p->data.get() + in, size_t(take));
    done += take;
  }
  return done;
}

void CachedFile::markDirty(Page* p, uint32_t lo, uint32_t hi) {
  // A clean page takes the new range; a dirty one widens its range to cover both, e.g. [10,20)
  // then [40,50) gives [10,50).
  if (!p->isDirty()) {
    ++dirtyPages_;
    p->dlo = lo;
    p->dhi = hi;
  } else {
    p->dlo = std::min(p->dlo, lo);
    p->dhi = std::max(p->dhi, hi);
  }
}

bool CachedFile::write(const void* buf, int64_t n, int64_t off) {
  if (fd_ < 0 || off < 0) return false;
  auto* in = static_cast<const uint8_t*>(buf);
  int64_t done = 0;
  while (done < n) {
    int64_t pos = off + done;
    Page* p = page(pos / kPage);
    if (!p) return false;
    uint32_t at = uint32_t(pos % kPage);
    uint32_t take = uint32_t(std::min<int64_t>(n - done, kPage - at));
    if (at > p->len) std::memset(p->data.get() + p->len, 0, at - p->len);  // gap
    std::memcpy(p->data.get() + at, in + done, take);
    p->len = std::max(p->len, at + take);
    markDirty(p, at, at + take);
    done += take;
  }
  // The logical size grows with the write before any byte reaches the file.
  size_ = std::max(size_, off + n);
  // Direct mode writes back at once and returns the flush result.
  if (direct_) return flush();
  return true;
}

// Writes back the file in first_, if it has dirty pages, before this file writes anything.
void CachedFile::writeEarlierFileFirst() {
  // Its failure is reported by its own next flush, as an early write-back's.
  if (first_ && first_->dirtyPages_ > 0 && !first_->flush()) first_->evictFailed_ = true;
}

bool CachedFile::writeThrough(const void* buf, int64_t n, int64_t off) {
  if (fd_ < 0 || off < 0) return false;
  // This file's dirty pages go out first, so older cached writes land before this one.
  if (!flush()) return false;
  writeEarlierFileFirst();
  // Cached pages overlapping the range are dropped, so later reads see the new bytes from the
  // file.
  for (int64_t i = off / kPage; i <= (off + n - 1) / kPage; ++i) {
    auto it = pages_.find(i);
    if (it == pages_.end()) continue;
    if (last_ == it->second.get()) last_ = nullptr;
    release(std::move(it->second));
    pages_.erase(it);
  }
  int os = 0;
  int64_t done = fs_->writeAt(fd_, buf, n, off, os);
  ++writeCalls_;
  // Bytes actually written still extend size_.
  size_ = std::max(size_, off + std::max<int64_t>(done, 0));
  if (done != n) {
    failure_ = {true, os};
    // Widens the lost range to cover the bytes not written.
    lostFrom_ = std::min(lostFrom_, off + std::max<int64_t>(done, 0));
    lostTo_ = std::max(lostTo_, off + n);
    return false;
  }
  return true;
}

bool CachedFile::truncate(int64_t newSize) {
  if (fd_ < 0) return false;
  for (auto it = pages_.begin(); it != pages_.end();) {
    Page* p = it->second.get();
    int64_t start = p->index * kPage;
    // Pages starting at or past the new size are discarded, dirty or not.
    if (start >= newSize) {
      if (p->isDirty()) --dirtyPages_;
      if (last_ == p) last_ = nullptr;
      release(std::move(it->second));
      it = pages_.erase(it);
      continue;
    }
    // A page crossing the new end is cut; its dirty range is clipped and, if that leaves it empty,
    // the page counts as clean.
    if (start + p->len > newSize) {
      p->len = uint32_t(newSize - start);
      if (p->isDirty()) {
        p->dhi = std::min(p->dhi, p->len);
        if (p->dhi <= p->dlo) {
          p->dlo = p->dhi = 0;
          --dirtyPages_;
        }
      }
    }
    ++it;
  }
  size_ = newSize;
  int64_t onDisk = fs_->size(fd_);
  int os = 0;
  // The file is cut only when it is longer than newSize or its size is unknown; growing only
  // changes size_.
  if ((onDisk < 0 || onDisk > newSize) && !fs_->truncate(fd_, newSize, os)) {
    failure_ = {true, os};
    return false;
  }
  return true;
}

bool CachedFile::flush() {
  if (evictFailed_) {
    // Pages let go earlier could not be written: report it once, here.
    evictFailed_ = false;
    IoFailure f = failure_;
    // Writes the remaining dirty pages, then restores failure_ so the earlier failure is the one
    // reported.
    flush();
    failure_ = f;
    return false;
  }
  if (dirtyPages_ == 0 || fd_ < 0) return true;
  std::vector<Page*> dirty;
  dirty.reserve(dirtyPages_);
  for (auto& [idx, p] : pages_)
    if (p->isDirty()) dirty.push_back(p.get());
  // Index order lets writeBack join neighboring pages into runs.
  std::sort(dirty.begin(), dirty.end(), [](Page* a, Page* b) { return a->index < b->index; });
  return writeBack(dirty);
}

bool CachedFile::writeBack(const std::vector<Page*>& dirty) {
  if (dirty.empty()) return true;
  writeEarlierFileFirst();
  bool ok = true;
  std::vector<iovec> iov;
  size_t i = 0;
  while (i < dirty.size()) {
    // One run: consecutive pages, each but the last written up to its end.
    size_t j = i;
    iov.clear();
    int64_t at = dirty[i]->index * kPage + dirty[i]->dlo;
    for (;;) {
      Page* p = dirty[j];
      uint32_t from = j == i ? p->dlo : 0;
      // A run continues only into the next index, only past a full page, and only up to kMaxIov
      // entries.
      bool more = j + 1 < dirty.size() && dirty[j + 1]->index == p->index + 1 && p->len == kPage &&
                  iov.size() + 1 < size_t(kMaxIov);
      // Middle pages are written whole and the last only up to dhi; e.g. dirty pages 4 (full, dlo
      // 100) and 5 (dhi 10) make one run from byte 100 of page 4 to byte 10 of page 5.
      uint32_t to = more ? uint32_t(kPage) : p->dhi;
      iov.push_back({p->data.get() + from, size_t(to - from)});
      if (!more) break;
      ++j;
    }
    size_t k = 0;
    while (ok && k < iov.size()) {
      int os = 0;
      int64_t r = fs_->writev(fd_, iov.data() + k, int(iov.size() - k), at, os);
      ++writeCalls_;
      if (r <= 0) {
        // A write that moves nothing without an error code: a full disk.
        failure_ = {true, r < 0 ? os : plat::os::DiskFull};
        lostFrom_ = std::min(lostFrom_, at);
        ok = false;
        break;
      }
      at += r;
      // Skips the entries the write consumed and trims the partly written one.
      while (r > 0 && k < iov.size()) {
        if (size_t(r) >= iov[k].iov_len) {
          r -= int64_t(iov[k].iov_len);
          ++k;
        } else {
          iov[k].iov_base = static_cast<uint8_t*>(iov[k].iov_base) + r;
          iov[k].iov_len -= size_t(r);
          r = 0;
        }
      }
    }
    i = j + 1;
    if (!ok) {
      // This run's rest and the runs after it are dropped with it.
      for (const Page* p : dirty) lostTo_ = std::max(lostTo_, p->index * kPage + p->dhi);
      break;
    }
  }
  // Written, or (after a failure) given up: no page stays dirty.
  for (Page* p : dirty) p->dlo = p->dhi = 0;
  dirtyPages_ -= dirty.size();
  return ok;
}

}  // namespace qb
