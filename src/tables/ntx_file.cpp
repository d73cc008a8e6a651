// Index file format (all numbers little-endian; 1024-byte pages, a page's
// position is its byte offset in the file).
//
// Header page at 0:
//    0  2  type flags: 6
//    2  2  version
//    4  4  root page position
//    8  4  first free page position: 0
//   12  2  item size, L + 8
//   14  2  key length L
//   16  2  key decimals
//   18  2  M, the most keys in a page
//   20  2  M div 2
//   22 256 key text, zero-filled
//  278..   zeros (unique, descending, condition, order name: all unused)
//
// Key page at 1024, 2048, ...:
//    0  2  n, keys in the page
//    2  2(M+1)  positions within the page of the M + 1 item slots, in key
//               order; a new page lists them in storage order
//   2M+4 (M+1)(L+8)  item slots: child page (4; 0 in a leaf), record number
//               (4), key (L). The slot of entry n holds only the rightmost
//               child, the page of the keys above all keys of this page.
//
// Writing: the key pages from 1024 on, the file cut after them, then the
// header page, so that the header reaches the disk after what it points at.
//
// Layout: pages are filled bottom-up from the sorted keys, one current page
// per level; a full page is written when the next key arrives, and that key
// goes up a level with the written page as its child. At the end the current
// pages are written from level 0 up, each the rightmost child of the one
// above; then, walking down the right spine, a rightmost page with fewer than
// M div 2 keys takes keys from its left neighbour through the parent, so that
// every page but the root holds at least M div 2 keys.
#include "tables/ntx_file.h"

#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "console/errors.h"
#include "console/runtime.h"
#include "platform/files.h"

namespace qb::ntx {

namespace {

constexpr int kPage = 1024;
constexpr size_t kFlushBytes = size_t(4) << 20;

void put16(char* p, unsigned v) {
  p[0] = char(v & 0xFF);
  p[1] = char((v >> 8) & 0xFF);
}
void put32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = char((v >> (8 * i)) & 0xFF);
}
unsigned get16(const char* p) { return unsigned(uint8_t(p[0])) | unsigned(uint8_t(p[1])) << 8; }
uint32_t get32(const char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(p[i]);
  return v;
}

struct Geometry {
  int L;     // key length
  int M;     // most keys in a page
  int item;  // slot size, L + 8
  int base;  // offset of the first slot, 2M + 4
  explicit Geometry(int keyLength)
      : L(keyLength), M(pageLimit(keyLength)), item(keyLength + 8), base(2 * M + 4) {}
};

struct Page {
  char b[kPage];

  void reset(const Geometry& g) {
    std::memset(b, 0, kPage);
    for (int i = 0; i <= g.M; ++i) put16(b + 2 + 2 * i, unsigned(g.base + i * g.item));
  }
  int count() const { return int(get16(b)); }
  void setCount(int n) { put16(b, unsigned(n)); }
  int entry(int i) const { return int(get16(b + 2 + 2 * i)); }
  void swapEntries(int i, int j) {
    char t[2] = {b[2 + 2 * i], b[3 + 2 * i]};
    std::memcpy(b + 2 + 2 * i, b + 2 + 2 * j, 2);
    std::memcpy(b + 2 + 2 * j, t, 2);
  }
  char* slot(int i) { return b + entry(i); }
  uint32_t child(int i) const { return get32(b + entry(i)); }
  void setRightmost(uint32_t child) { put32(slot(count()), child); }
  void put(uint32_t child, uint32_t rec, const char* key, int L) {
    char* s = slot(count());
    put32(s, child);
    put32(s + 4, rec);
    std::memcpy(s + 8, key, size_t(L));
    setCount(count() + 1);
  }
};

// Collects pages in a large buffer written with few positional writes from
// `start` on; pages already written can be replaced at their positions.
class Emitter {
 public:
  Emitter(plat::FileSystem& fs, int fd, int64_t start) : fs_(fs), fd_(fd), start_(start) {}

  int64_t next() const { return start_ + int64_t(buf_.size()); }
  bool ok() const { return !failed_; }
  int osCode() const { return osCode_; }

  void append(const char* page) {
    buf_.insert(buf_.end(), page, page + kPage);
    if (buf_.size() >= kFlushBytes) flush();
  }
  void replace(int64_t at, const char* page) {
    if (at >= start_) {
      std::memcpy(buf_.data() + (at - start_), page, kPage);
    } else if (!failed_) {
      writeOut(page, kPage, at);
    }
  }
  void flush() {
    if (!failed_ && !buf_.empty()) writeOut(buf_.data(), int64_t(buf_.size()), start_);
    start_ += int64_t(buf_.size());
    buf_.clear();
  }
  void writeOut(const char* p, int64_t n, int64_t at) {
    if (failed_) return;
    int os = 0;
    if (fs_.writeAt(fd_, p, n, at, os) != n) {
      failed_ = true;
      osCode_ = os ? os : plat::os::WriteFault;
    }
  }
  void fail(int os) {
    failed_ = true;
    osCode_ = os;
  }

 private:
  plat::FileSystem& fs_;
  int fd_;
  std::vector<char> buf_;
  int64_t start_ = 0;
  bool failed_ = false;
  int osCode_ = 0;
};

// The right spine's neighbour pages are the last page written at their
// level; they are kept until the end in case the balancing changes them.
struct Level {
  Page cur;
  Page last;
  int64_t curPos = 0;
  int64_t lastPos = 0;
  bool lastChanged = false;
};

// Moves keys from N into the underfull rightmost page R through P's last key.
void balance(Page& P, Page& N, Page& R, const Geometry& g) {
  int a = N.count(), b = R.count();
  int t = (a + b + 1) / 2, k = a - t;
  if (k < 1) return;
  for (int i = b + k; i >= k; --i) R.swapEntries(i, i - k);
  char* parentKey = P.slot(P.count() - 1);
  char* s = R.slot(k - 1);
  put32(s, N.child(a));
  std::memcpy(s + 4, parentKey + 4, size_t(4 + g.L));
  for (int i = k - 2; i >= 0; --i) {
    --a;
    std::memcpy(R.slot(i), N.slot(a), size_t(g.item));
  }
  R.setCount(b + k);
  --a;
  std::memcpy(parentKey + 4, N.slot(a) + 4, size_t(4 + g.L));
  N.setCount(a);
}

// Lays out the key pages after the header placeholder; returns the root.
int64_t layOut(const KeyOrder& order, const Geometry& g, Emitter& out) {
  if (order.empty()) {
    Page root;
    root.reset(g);
    int64_t pos = out.next();
    out.append(root.b);
    return pos;
  }

  std::vector<Level> levels;
  auto startLevel = [&] {
    levels.emplace_back();
    levels.back().cur.reset(g);
  };
  for (size_t e = 0, n = order.size(); e < n; ++e) {
    const char* key = order.keyAt(e);
    uint32_t rec = order.recordAt(e);
    uint32_t child = 0;
    for (size_t l = 0;; ++l) {
      if (l == levels.size()) startLevel();
      Level& lv = levels[l];
      if (lv.cur.count() < g.M) {
        lv.cur.put(child, rec, key, g.L);
        break;
      }
      lv.cur.setRightmost(child);
      lv.lastPos = out.next();
      out.append(lv.cur.b);
      std::memcpy(lv.last.b, lv.cur.b, kPage);
      lv.cur.reset(g);
      child = uint32_t(lv.lastPos);
    }
  }

  // Final pages get their positions from level 0 up.
  const size_t top = levels.size() - 1;
  levels[0].cur.setRightmost(0);
  int64_t pos = out.next();
  for (size_t l = 0; l <= top; ++l, pos += kPage) {
    levels[l].curPos = pos;
    if (l < top) levels[l + 1].cur.setRightmost(uint32_t(pos));
  }

  auto pageAt = [&](size_t l, uint32_t at) -> Page& {
    Level& lv = levels[l];
    if (at == lv.curPos) return lv.cur;
    if (at == lv.lastPos) {
      lv.lastChanged = true;
      return lv.last;
    }
    throw std::logic_error("index layout: page not on the right spine");
  };
  for (size_t l = top; l > 0; --l) {
    Page& P = levels[l].cur;
    uint32_t r = P.child(P.count());
    if (r == 0) break;
    Page& R = pageAt(l - 1, r);
    if (P.count() > 0 && R.count() < g.M / 2) balance(P, pageAt(l - 1, P.child(P.count() - 1)), R, g);
  }

  for (size_t l = 0; l <= top; ++l) out.append(levels[l].cur.b);
  for (Level& lv : levels)
    if (lv.lastChanged) out.replace(lv.lastPos, lv.last.b);
  return levels[top].curPos;
}

void makeHeader(char* h, const Geometry& g, const KeyFormat& f, const std::string& keyText, uint16_t version,
                int64_t root) {
  std::memset(h, 0, kPage);
  put16(h + 0, 6);
  put16(h + 2, version);
  put32(h + 4, uint32_t(root));
  put32(h + 8, 0);
  put16(h + 12, unsigned(g.item));
  put16(h + 14, unsigned(g.L));
  put16(h + 16, unsigned(f.decimals));
  put16(h + 18, unsigned(g.M));
  put16(h + 20, unsigned(g.M / 2));
  std::memcpy(h + 22, keyText.data(), keyText.size() < 256 ? keyText.size() : 256);
}

}  // namespace

NtxFile::NtxFile(std::shared_ptr<plat::FileSystem> fs, int fd, std::string name, std::string path,
                 std::string keyText, const KeyFormat& format)
    : fs_(std::move(fs)),
      fd_(fd),
      name_(std::move(name)),
      path_(std::move(path)),
      keyText_(std::move(keyText)),
      format_(format) {}

NtxFile::~NtxFile() { fs_->close(fd_); }

std::unique_ptr<NtxFile> NtxFile::create(Runtime& rt, const std::string& name, const std::string& keyText,
                                         const KeyFormat& format) {
  const std::string path = plat::hostPath(name, rt.driveRoot);
  ErrorRecord e = makeError("DBFNTX", 1006, gen::Create, {}, name);
  e.canRetry = true;
  e.canDefault = true;
  for (;;) {
    int os = 0;
    int fd = rt.fileSystem->open(path, plat::Access::ReadWrite, plat::Share::Exclusive,
                                 plat::Disposition::CreateOrTruncate, os);
    if (fd >= 0) return std::unique_ptr<NtxFile>(new NtxFile(rt.fileSystem, fd, name, path, keyText, format));
    e.osCode = os;
    if (launchError(rt, e) == ErrorAnswer::Default) return nullptr;
  }
}

bool NtxFile::writeBuilt(Runtime& rt, const KeyOrder& order) { return write(rt, order, 1); }

bool NtxFile::writeUpdated(Runtime& rt, const KeyOrder& order) {
  return write(rt, order, uint16_t(version_ + 1));
}

void NtxFile::reportCorruption(Runtime& rt) const {
  ErrorRecord e = makeError("DBFNTX", 1012, gen::Corruption, {}, name_);
  launchError(rt, e);
}

bool NtxFile::write(Runtime& rt, const KeyOrder& order, uint16_t version) {
  if (order.keyLength() != format_.length) throw std::logic_error("index write: key length differs");
  version_ = version;
  const Geometry g(format_.length);
  Emitter out(*fs_, fd_, kPage);
  char header[kPage] = {};
  // The old header goes first: while the pages change it points at none.
  if (length_ > 0) out.writeOut(header, kPage, 0);
  int64_t root = layOut(order, g, out);
  out.flush();
  int64_t length = out.next();
  int os = 0;
  if (out.ok() && length_ > length && !fs_->truncate(fd_, length, os)) out.fail(os);
  makeHeader(header, g, format_, keyText_, version, root);
  out.writeOut(header, kPage, 0);
  os = out.osCode();
  bool ok = out.ok();
  if (!ok) {
    // A new file that never got a whole index goes.
    if (length_ == 0) {
      int ignored = 0;
      fs_->remove(path_, ignored);
    }
    ErrorRecord e = makeError("DBFNTX", 1011, gen::Write, {}, name_, os);
    launchError(rt, e);
    return false;
  }
  length_ = length;
  return true;
}

}  // namespace qb::ntx
