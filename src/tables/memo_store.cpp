// Memo file bytes (integers u32 little-endian, block n at offset 512 * n):
//
//   0    next free block
//   4    block size, written as 512 (read as 512 whatever it says)
//   8    "Brimvar", then 0x00 and zeros up to offset 511
//   512  the memos, each starting at a block boundary
//
// A store writes the text and 0x1A 0x1A at the next free block, which then
// advances by (length + 512) div 512; the file ends after the last bytes
// written. Packing writes each live memo followed by a single 0x1A. A memo
// reads up to its first 0x1A (or the end of the file). The next free block
// is written after the blocks below it; after a loss, it is the block after
// the file's end on disk.
#include "tables/memo_store.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "console/runtime.h"
#include "platform/files.h"
#include "tables/work_areas.h"

namespace qb {

namespace {

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void raise(Runtime& rt, int sub, int genCode, const std::string& file, int os, bool canDefault = false) {
  ErrorRecord e = makeError("DBFNTX", sub, genCode, {}, file, os);
  e.canDefault = canDefault;
  launchError(rt, e);
}

int64_t blocksUp(int64_t size) { return (size + MemoStore::kBlock - 1) / MemoStore::kBlock; }

}  // namespace

std::string MemoStore::memoFileName(const std::string& dataFileName) {
  size_t slash = dataFileName.find_last_of("/\\");
  size_t dot = dataFileName.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
    return dataFileName.substr(0, dot) + ".dbt";
  return dataFileName + ".dbt";
}

bool MemoStore::parseBlockField(const uint8_t* f, size_t len, uint32_t& block) {
  block = 0;
  if (len == 0 || f[0] == 0) return true;
  size_t i = 0;
  while (i < len && (f[i] == ' ' || f[i] == '0')) ++i;
  uint64_t v = 0;
  for (; i < len; ++i) {
    if (f[i] < '0' || f[i] > '9') return false;
    v = v * 10 + uint64_t(f[i] - '0');
    if (v > 0xFFFFFFFFull) return false;
  }
  block = uint32_t(v);
  return true;
}

void MemoStore::formatBlockField(uint32_t block, uint8_t* f, size_t len) {
  std::memset(f, ' ', len);
  if (block == 0) return;
  char digits[16];
  int n = std::snprintf(digits, sizeof digits, "%u", block);
  if (size_t(n) > len) {  // does not fit: keep the low digits (never happens with 10)
    std::memcpy(f, digits + (size_t(n) - len), len);
    return;
  }
  std::memcpy(f + len - size_t(n), digits, size_t(n));
}

std::string MemoStore::header(uint32_t nextFree) {
  std::string h(size_t(kBlock), '\0');
  auto* p = reinterpret_cast<uint8_t*>(h.data());
  put32(p, nextFree);
  put32(p + 4, uint32_t(kBlock));
  std::memcpy(p + 8, "Brimvar", 7);
  return h;
}

std::unique_ptr<MemoStore> MemoStore::create(Runtime& rt, const std::string& dataFileName) {
  std::unique_ptr<MemoStore> m(new MemoStore(areas(rt).pageBudget()));
  m->fileName_ = memoFileName(dataFileName);
  m->hostName_ = plat::hostPath(m->fileName_, rt.driveRoot);
  m->fs_ = rt.fileSystem;
  ErrorRecord e = makeError("DBFNTX", 1005, gen::Create, {}, m->fileName_);
  e.canRetry = true;
  for (;;) {
    m->fd_ = m->fs_->open(m->hostName_, plat::Access::ReadWrite, plat::Share::Exclusive,
                          plat::Disposition::CreateOrTruncate, e.osCode);
    if (m->fd_ >= 0) break;
    launchError(rt, e);  // Retry is the only answer that returns
  }
  m->file_.attach(m->fs_, m->fd_, false);
  // The header is on disk from the start, so that a memo file whose blocks
  // could not be written still says it holds none. Without it there is no
  // memo file: none is left short.
  std::string h = header(1);
  m->wrote_ = true;
  if (!m->file_.write(h.data(), kBlock, 0) || !m->file_.flush()) {
    int os = m->file_.failure().osCode;
    m->file_.detach();
    int ignored = 0;
    m->fs_->remove(m->hostName_, ignored);
    m->fs_->close(m->fd_);
    m->fd_ = -1;
    raise(rt, 1011, gen::Write, m->fileName_, os);
    return nullptr;
  }
  m->nextFree_ = 1;
  m->nextKnown_ = true;
  return m;
}

std::unique_ptr<MemoStore> MemoStore::open(Runtime& rt, const std::string& dataFileName, bool shared,
                                           bool readOnly) {
  std::unique_ptr<MemoStore> m(new MemoStore(areas(rt).pageBudget()));
  m->fileName_ = memoFileName(dataFileName);
  m->hostName_ = plat::hostPath(m->fileName_, rt.driveRoot);
  m->shared_ = shared;
  m->readOnly_ = readOnly;
  m->fs_ = rt.fileSystem;
  ErrorRecord e = makeError("DBFNTX", 1002, gen::Open, {}, m->fileName_);
  e.canRetry = true;
  for (;;) {
    m->fd_ = m->fs_->open(m->hostName_, readOnly ? plat::Access::Read : plat::Access::ReadWrite,
                          shared     ? plat::Share::DenyNone
                          : readOnly ? plat::Share::DenyWrite
                                     : plat::Share::Exclusive,
                          plat::Disposition::OpenExisting, e.osCode);
    if (m->fd_ >= 0) break;
    e.canDefault = areas(rt).openMayFailQuietly(e.osCode, m->hostName_);
    if (launchError(rt, e) == ErrorAnswer::Default) return nullptr;
  }
  m->file_.attach(m->fs_, m->fd_, shared);
  return m;
}

MemoStore::~MemoStore() { quietClose(); }

void MemoStore::dropTemp() {
  if (tempFd_ < 0) return;
  temp_.reset();
  fs_->close(tempFd_);
  int os = 0;
  fs_->remove(tempName_, os);
  tempFd_ = -1;
}

void MemoStore::noteLoss() {
  int64_t from = file_.lostFrom();
  if (from == CachedFile::kNothingLost) return;
  int64_t to = std::max(file_.lostTo(), from + 1);
  file_.forgetLost();
  lost_.emplace_back(from, to);
  pastLost_ = std::max(pastLost_, uint32_t(std::min<int64_t>(blocksUp(to), 0xFFFFFFFFll)));
  if (nextFree_ < pastLost_) {
    nextFree_ = pastLost_;
    nextDirty_ = true;
  }
}

bool MemoStore::writeBlocks() {
  if (fd_ < 0) return true;
  bool ok = file_.flush();
  if (!ok && !unreported_) {
    unreported_ = true;
    failed_ = file_.failure();
  }
  noteLoss();
  return ok;
}

bool MemoStore::flushAll() {
  bool ok = writeBlocks();
  if (!nextDirty_) return ok;
  nextDirty_ = false;
  uint32_t nextFree = nextFree_;
  if (!lost_.empty()) {
    // The block after what is on disk: later stores never cover a memo that
    // a record kept, and the header never points past the file.
    int64_t onDisk = std::max<int64_t>(fs_->size(fd_), kBlock);
    nextFree = uint32_t(std::min<int64_t>(nextFree, blocksUp(onDisk)));
  }
  uint8_t next[4];
  put32(next, nextFree);
  if (file_.write(next, 4, 0) && file_.flush()) return ok;
  if (!unreported_) {
    unreported_ = true;
    failed_ = file_.failure();
  }
  noteLoss();
  return false;
}

bool MemoStore::whole(uint32_t block) {
  if (block == 0 || lost_.empty()) return true;
  const int64_t at = int64_t(block) * kBlock;
  if (at >= file_.size()) return false;
  int64_t limit = INT64_MAX;  // the first lost byte after the memo's start
  for (const auto& [from, to] : lost_) {
    if (at >= from && at < to) return false;
    if (from > at) limit = std::min(limit, from);
  }
  // Its end mark (or the end of the file) comes before that byte.
  char piece[4096];
  for (int64_t off = at; off < limit;) {
    int64_t got = file_.read(piece, std::min<int64_t>(sizeof piece, limit - off), off);
    if (got < 0) return false;
    if (got == 0 || std::memchr(piece, 0x1A, size_t(got))) return true;
    off += got;
  }
  return false;
}

void MemoStore::quietClose() {
  dropTemp();
  if (fd_ < 0) return;
  flushAll();
  file_.detach();
  fs_->close(fd_);
  fd_ = -1;
}

bool MemoStore::close(Runtime& rt) {
  if (fd_ < 0) return false;
  flushAll();
  quietClose();
  if (unreported_) {
    unreported_ = false;
    raise(rt, 1011, gen::Write, fileName_, failed_.osCode);
  }
  return wrote_;
}

// Length of the text at `block` (up to the first 0x1A or the end of the
// file); the text itself too when `text` is given.
bool MemoStore::textLength(Runtime& rt, uint32_t block, std::string* text, int64_t& len) {
  len = 0;
  int64_t off = int64_t(block) * kBlock;
  char piece[4096];
  for (;;) {
    int64_t got = file_.read(piece, sizeof piece, off + len);
    if (got < 0) {
      raise(rt, 1010, gen::Read, fileName_, file_.failure().osCode);
      return false;
    }
    const void* stop = std::memchr(piece, 0x1A, size_t(got));
    int64_t take = stop ? static_cast<const char*>(stop) - piece : got;
    if (text) text->append(piece, size_t(take));
    len += take;
    if (stop || got < int64_t(sizeof piece)) return true;
  }
}

std::string MemoStore::read(Runtime& rt, uint32_t block) {
  std::string text;
  if (block == 0 || fd_ < 0) return text;
  int64_t len = 0;
  if (!textLength(rt, block, &text, len)) return std::string();
  return text;
}

bool MemoStore::store(Runtime& rt, std::string_view text, uint32_t& block) {
  block = 0;
  if (text.empty() || fd_ < 0) return true;
  noteLoss();  // bytes lost since the last store (pages let go for others)
  if (!nextKnown_ || shared_) {
    uint8_t h[kBlock];
    int64_t got = file_.read(h, kBlock, 0);
    if (got < kBlock) {
      raise(rt, 1010, gen::Read, fileName_, got < 0 ? file_.failure().osCode : 0, true);
      return false;
    }
    nextFree_ = std::max(get32(h), pastLost_);
    nextKnown_ = !shared_;
  }
  uint32_t b = nextFree_;
  // A header that points at itself would let the memo overwrite it: start
  // after the end of the file instead.
  if (b == 0) b = uint32_t(std::max<int64_t>(1, blocksUp(file_.size())));
  int64_t at = int64_t(b) * kBlock;
  static const uint8_t kEnd[2] = {0x1A, 0x1A};
  uint64_t advanced = uint64_t(b) + (uint64_t(text.size()) + kBlock) / kBlock;
  uint32_t next = uint32_t(std::min<uint64_t>(advanced, 0xFFFFFFFFull));
  wrote_ = true;
  bool ok = file_.write(text.data(), int64_t(text.size()), at) && file_.write(kEnd, 2, at + int64_t(text.size()));
  if (ok) {
    nextFree_ = next;
    if (shared_) {
      // Others read the header: it follows the text at once (direct writes).
      uint8_t bytes[4];
      put32(bytes, next);
      ok = file_.write(bytes, 4, 0);
    } else {
      nextDirty_ = true;
    }
  }
  if (!ok) {
    IoFailure f = file_.failure();
    noteLoss();
    raise(rt, 1011, gen::Write, fileName_, f.osCode, true);
    return false;
  }
  block = b;
  return true;
}

bool MemoStore::beginPack(Runtime& rt) {
  if (fd_ < 0 || shared_ || readOnly_) return false;
  std::string name = hostName_ + ".XXXXXX";
  int os = 0;
  int fd = fs_->createTemp(name, os);
  if (fd < 0) return false;
  tempName_ = name;
  tempFd_ = fd;
  temp_ = std::make_unique<CachedFile>();
  temp_->attach(fs_, fd, false);
  std::string h = header(1);
  if (!temp_->write(h.data(), kBlock, 0)) raise(rt, 1011, gen::Write, tempName_, temp_->failure().osCode);
  return true;
}

uint32_t MemoStore::packCopy(Runtime& rt, uint32_t block) {
  if (!temp_ || block == 0) return 0;
  std::string text;
  int64_t len = 0;
  if (!textLength(rt, block, &text, len) || len == 0) return 0;
  int64_t n = blocksUp(temp_->size());
  text.push_back('\x1A');
  if (!temp_->write(text.data(), int64_t(text.size()), n * kBlock)) {
    raise(rt, 1011, gen::Write, tempName_, temp_->failure().osCode);
    return 0;
  }
  return uint32_t(n);
}

void MemoStore::endPack(Runtime& rt) {
  if (!temp_) return;
  int64_t size = std::max<int64_t>(temp_->size(), kBlock);
  // The compacted blocks over the memo file's, the file cut after them,
  // then (once they are written) the fresh header with the next free block.
  std::vector<uint8_t> chunk(size_t(1) << 20);
  wrote_ = true;
  bool ok = true;
  for (int64_t off = kBlock; ok && off < size;) {
    int64_t got = temp_->read(chunk.data(), int64_t(chunk.size()), off);
    if (got <= 0) {
      IoFailure f = temp_->failure();
      dropTemp();
      raise(rt, 1010, gen::Read, tempName_, got < 0 ? f.osCode : 0);
      return;
    }
    ok = file_.write(chunk.data(), got, off);
    off += got;
  }
  dropTemp();
  ok = ok && file_.truncate(size) && file_.flush();
  if (ok) {
    nextFree_ = uint32_t(blocksUp(size));
    nextKnown_ = true;
    nextDirty_ = false;
    std::string h = header(nextFree_);
    ok = file_.write(h.data(), kBlock, 0) && file_.flush();
  }
  if (ok) {
    // The file holds the compacted memos and nothing else now.
    lost_.clear();
    pastLost_ = 0;
    file_.forgetLost();
    return;
  }
  IoFailure f = file_.failure();
  noteLoss();
  raise(rt, 1011, gen::Write, fileName_, f.osCode);
}

}  // namespace qb
