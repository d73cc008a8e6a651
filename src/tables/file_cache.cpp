#include "tables/file_cache.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/files.h"

namespace qb {

namespace {
constexpr int64_t kMaxAhead = 64;  // pages read at once on a sequential run (1 MiB)
constexpr int kMaxIov = 512;
}  // namespace

CachedFile::CachedFile(size_t capacityBytes)
    : maxPages_(std::max<size_t>(16, capacityBytes / size_t(kPage))) {}

CachedFile::~CachedFile() = default;

void CachedFile::attach(int fd, bool direct) {
  detach();
  fd_ = fd;
  direct_ = direct;
  size_ = std::max<int64_t>(0, plat::fileSize(fd));
}

void CachedFile::detach() {
  pages_.clear();
  last_ = nullptr;
  dirtyPages_ = 0;
  lastMiss_ = -2;
  ahead_ = 1;
  fd_ = -1;
}

void CachedFile::release(std::unique_ptr<Page> p) {
  if (spare_.size() < 64) spare_.push_back(std::move(p->data));
}

CachedFile::Page* CachedFile::newPage(int64_t index) {
  auto p = std::make_unique<Page>();
  p->index = index;
  if (!spare_.empty()) {
    p->data = std::move(spare_.back());
    spare_.pop_back();
  } else {
    p->data.reset(new uint8_t[size_t(kPage)]);
  }
  p->stamp = ++clock_;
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
    p->len = uint32_t(std::min<int64_t>(kPage, size_ - start));
    run.push_back(p);
    iov.push_back({p->data.get(), size_t(kPage)});
  }
  int64_t want = (index + count) * kPage > size_ ? size_ - index * kPage : count * kPage;
  int64_t got = 0;
  size_t first = 0;
  while (got < want && first < iov.size()) {
    ssize_t r = ::preadv(fd_, iov.data() + first, int(std::min<size_t>(iov.size() - first, kMaxIov)),
                         index * kPage + got);
    if (r < 0) {
      if (errno == EINTR) continue;
      failure_ = {false, plat::osCodeFromErrno(errno)};
      for (Page* p : run) {
        auto it = pages_.find(p->index);
        release(std::move(it->second));
        pages_.erase(it);
      }
      return false;
    }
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
    int64_t have = std::clamp<int64_t>(index * kPage + got - start, 0, p->len);
    if (have < p->len) std::memset(p->data.get() + have, 0, size_t(p->len - have));
  }
  return true;
}

bool CachedFile::makeRoom() {
  if (pages_.size() < maxPages_) return true;
  bool ok = flush();
  // Drop the least recently used quarter.
  std::vector<std::pair<uint64_t, int64_t>> ages;
  ages.reserve(pages_.size());
  for (auto& [idx, p] : pages_) ages.push_back({p->stamp, idx});
  size_t drop = std::max<size_t>(1, ages.size() / 4);
  std::nth_element(ages.begin(), ages.begin() + long(drop - 1), ages.end());
  for (size_t i = 0; i < drop; ++i) {
    auto it = pages_.find(ages[i].second);
    if (it->second->isDirty()) continue;  // only after a failed write-back
    if (last_ == it->second.get()) last_ = nullptr;
    release(std::move(it->second));
    pages_.erase(it);
  }
  return ok;
}

CachedFile::Page* CachedFile::page(int64_t index) {
  if (last_ && last_->index == index) return last_;
  auto it = pages_.find(index);
  if (it != pages_.end()) {
    last_ = it->second.get();
    last_->stamp = ++clock_;
    return last_;
  }
  if (!makeRoom()) return nullptr;
  int64_t start = index * kPage;
  if (start >= size_) {
    Page* p = newPage(index);
    p->len = 0;
    last_ = p;
    return p;
  }
  ahead_ = index == lastMiss_ + 1 ? std::min(ahead_ * 2, kMaxAhead) : 1;
  int64_t count = 1;
  int64_t lastInFile = (size_ - 1) / kPage;
  while (count < ahead_ && index + count <= lastInFile && !pages_.count(index + count) &&
         pages_.size() + size_t(count) < maxPages_)
    ++count;
  lastMiss_ = index + count - 1;
  if (!loadRun(index, count)) return nullptr;
  last_ = pages_[index].get();
  return last_;
}

void CachedFile::dropClean() {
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
    if (take <= 0) break;
    std::memcpy(out + done, p->data.get() + in, size_t(take));
    done += take;
  }
  return done;
}

void CachedFile::markDirty(Page* p, uint32_t lo, uint32_t hi) {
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
  size_ = std::max(size_, off + n);
  if (direct_) return flush();
  return true;
}

bool CachedFile::writeThrough(const void* buf, int64_t n, int64_t off) {
  if (fd_ < 0 || off < 0) return false;
  if (!flush()) return false;
  for (int64_t i = off / kPage; i <= (off + n - 1) / kPage; ++i) {
    auto it = pages_.find(i);
    if (it == pages_.end()) continue;
    if (last_ == it->second.get()) last_ = nullptr;
    release(std::move(it->second));
    pages_.erase(it);
  }
  int os = 0;
  int64_t done = plat::writeAt(fd_, buf, n, off, os);
  ++writeCalls_;
  size_ = std::max(size_, off + std::max<int64_t>(done, 0));
  if (done != n) {
    failure_ = {true, os};
    return false;
  }
  return true;
}

bool CachedFile::truncate(int64_t newSize) {
  if (fd_ < 0) return false;
  for (auto it = pages_.begin(); it != pages_.end();) {
    Page* p = it->second.get();
    int64_t start = p->index * kPage;
    if (start >= newSize) {
      if (p->isDirty()) --dirtyPages_;
      if (last_ == p) last_ = nullptr;
      release(std::move(it->second));
      it = pages_.erase(it);
      continue;
    }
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
  int os = 0;
  if (!plat::truncateAt(fd_, newSize, os)) {
    failure_ = {true, os};
    return false;
  }
  return true;
}

bool CachedFile::flush() {
  if (dirtyPages_ == 0 || fd_ < 0) return true;
  std::vector<Page*> dirty;
  dirty.reserve(dirtyPages_);
  for (auto& [idx, p] : pages_)
    if (p->isDirty()) dirty.push_back(p.get());
  std::sort(dirty.begin(), dirty.end(), [](Page* a, Page* b) { return a->index < b->index; });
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
      bool more = j + 1 < dirty.size() && dirty[j + 1]->index == p->index + 1 && p->len == kPage &&
                  iov.size() + 1 < size_t(kMaxIov);
      uint32_t to = more ? uint32_t(kPage) : p->dhi;
      iov.push_back({p->data.get() + from, size_t(to - from)});
      if (!more) break;
      ++j;
    }
    size_t k = 0;
    while (ok && k < iov.size()) {
      ssize_t r = ::pwritev(fd_, iov.data() + k, int(iov.size() - k), at);
      ++writeCalls_;
      if (r < 0) {
        if (errno == EINTR) continue;
        failure_ = {true, plat::osCodeFromErrno(errno)};
        ok = false;
        break;
      }
      at += r;
      while (r > 0 && k < iov.size()) {
        if (size_t(r) >= iov[k].iov_len) {
          r -= ssize_t(iov[k].iov_len);
          ++k;
        } else {
          iov[k].iov_base = static_cast<uint8_t*>(iov[k].iov_base) + r;
          iov[k].iov_len -= size_t(r);
          r = 0;
        }
      }
    }
    i = j + 1;
    if (!ok) break;
  }
  // Written, or (after a failure) given up: no page stays dirty.
  for (Page* p : dirty) p->dlo = p->dhi = 0;
  dirtyPages_ = 0;
  return ok;
}

}  // namespace qb
