#include "import/normalize.h"

#include <algorithm>
#include <cstring>

#include "console/errors.h"
#include "console/runtime.h"
#include "platform/files.h"

namespace qb {

namespace {

constexpr char CR = '\r';
constexpr char LF = '\n';
constexpr char kMarker[] = "|||\r\n   ";
constexpr size_t kMarkerLen = sizeof kMarker - 1;

// Output of one block: at most 101 bytes, each CR growing to CR CR LF before
// the pairs collapse, plus the marker.
constexpr size_t kBlockOutMax = (ExportNormalizer::BlockSize + 1) * 3 + kMarkerLen;

// Collects the bytes of a block while collapsing each CR CR pair (left to
// right, not overlapping) into one CR.
class CollapsingWriter {
 public:
  explicit CollapsingWriter(char* dst) : dst_(dst) {}
  void put(char c) {
    if (c == CR) {
      if (heldCR_) {
        dst_[len_++] = CR;
        heldCR_ = false;
      } else {
        heldCR_ = true;
      }
      return;
    }
    if (heldCR_) {
      dst_[len_++] = CR;
      heldCR_ = false;
    }
    dst_[len_++] = c;
  }
  size_t end() {
    if (heldCR_) dst_[len_++] = CR;
    heldCR_ = false;
    return len_;
  }

 private:
  char* dst_;
  size_t len_ = 0;
  bool heldCR_ = false;
};

// The length of the byte-order mark that `p` begins with (EF BB BF, FF FE or
// FE FF), 0 when there is none.
size_t markLength(const char* p, size_t n) {
  auto starts = [&](const char* bom, size_t k) { return n >= k && std::memcmp(p, bom, k) == 0; };
  return starts("\xEF\xBB\xBF", 3) ? 3 : (starts("\xFF\xFE", 2) || starts("\xFE\xFF", 2)) ? 2 : 0;
}

bool hasCRLF(const char* a, size_t len) {
  for (const char* p = a; (p = static_cast<const char*>(std::memchr(p, CR, size_t(a + len - p)))) != nullptr; ++p)
    if (p + 1 < a + len && p[1] == LF) return true;
  return false;
}

// Owns a descriptor of the file layer (-1 when the open failed).
class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() { plat::closeFile(fd_); }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

void ExportNormalizer::block(const char* p, size_t n, std::string& out) {
  // The block as read, blank-filled to 100 bytes, behind a carried CR; the
  // first block loses a byte-order mark it begins with.
  size_t mark = firstBlock_ ? markLength(p, n) : 0;
  firstBlock_ = false;
  char a[BlockSize + 1];
  size_t len = 0;
  if (carryCR_) a[len++] = CR;
  std::memcpy(a + len, p + mark, n - mark);
  len += n - mark;
  std::memset(a + len, ' ', BlockSize - n);
  len += BlockSize - n;
  carryCR_ = false;
  if (n == BlockSize && p[BlockSize - 1] == CR) {
    --len;
    carryCR_ = true;
  }

  char o[kBlockOutMax];
  size_t olen = 0;
  bool anyLF = false;
  if (std::memchr(a, CR, len) == nullptr) {
    // No CR: each LF becomes CR LF, nothing else changes.
    for (size_t i = 0; i < len; ++i) {
      if (a[i] == LF) {
        o[olen++] = CR;
        anyLF = true;
      }
      o[olen++] = a[i];
    }
  } else {
    // A CR without any CR LF pair is a line end: CR becomes CR LF. Then every
    // LF becomes CR LF and each CR CR pair one CR.
    bool crIsLineEnd = !hasCRLF(a, len);
    CollapsingWriter w(o);
    for (size_t i = 0; i < len; ++i) {
      char c = a[i];
      if (c == LF || (c == CR && crIsLineEnd)) {
        if (c == CR) w.put(CR);
        w.put(CR);
        w.put(LF);
        anyLF = true;
      } else {
        w.put(c);
      }
    }
    olen = w.end();
  }
  if (!anyLF) {
    std::memcpy(o + olen, kMarker, kMarkerLen);
    olen += kMarkerLen;
  }
  if (n < BlockSize)
    while (olen > 0 && o[olen - 1] == ' ') --olen;
  out.append(o, olen);
}

void ExportNormalizer::take(const char* p, size_t n, std::string& out) {
  if (pendingLen_ > 0) {
    size_t k = std::min(n, BlockSize - pendingLen_);
    std::memcpy(pending_ + pendingLen_, p, k);
    pendingLen_ += k;
    p += k;
    n -= k;
    if (pendingLen_ < BlockSize) return;
    block(pending_, BlockSize, out);
    pendingLen_ = 0;
  }
  for (; n >= BlockSize; p += BlockSize, n -= BlockSize) block(p, BlockSize, out);
  std::memcpy(pending_, p, n);
  pendingLen_ = n;
}

void ExportNormalizer::feed(std::string_view in, std::string& out) { take(in.data(), in.size(), out); }

void ExportNormalizer::finish(std::string& out) {
  block(pending_, pendingLen_, out);
  pendingLen_ = 0;
  carryCR_ = false;
  firstBlock_ = true;
}

std::string normalizeExport(std::string_view in) {
  std::string out;
  out.reserve(in.size() + in.size() / 8 + 128);
  ExportNormalizer nz;
  nz.feed(in, out);
  nz.finish(out);
  return out;
}

bool normalizeExportFile(Runtime& rt, const std::string& from, const std::string& to) {
  constexpr size_t kReadSize = size_t(1) << 20;
  constexpr size_t kWriteSize = size_t(1) << 20;
  int code = 0;
  // Others may go on reading and writing the export meanwhile; one that holds
  // it exclusively makes it read as empty.
  FileHandle in(plat::openFile(plat::hostPath(from, rt.driveRoot), plat::Access::Read, plat::Share::DenyNone,
                               plat::Disposition::OpenExisting, code));

  // The output is made anew. When it cannot be, an older file of that name
  // must not pass for this export's text.
  const std::string outPath = plat::hostPath(to, rt.driveRoot);
  plat::eraseFile(outPath, code);
  ErrorRecord createErr = makeError("SDF", 1004, gen::Create, {}, to);
  createErr.canRetry = createErr.canDefault = true;
  int fd;
  for (;;) {
    fd = plat::openFile(outPath, plat::Access::ReadWrite, plat::Share::Exclusive, plat::Disposition::CreateOrTruncate,
                        createErr.osCode);
    if (fd >= 0) break;
    if (launchError(rt, createErr) == ErrorAnswer::Default) return false;
  }
  FileHandle out(fd);

  std::string buf(kReadSize, '\0');
  std::string pending;
  pending.reserve(kWriteSize + 3 * kReadSize);
  int64_t written = 0;
  // Writes what is pending at the end of what is written; a failed write is
  // retried whole at the same place. False when given up.
  auto flush = [&] {
    if (pending.empty()) return true;
    ErrorRecord e = makeError("SDF", 1011, gen::Write, {}, to);
    e.canRetry = e.canDefault = true;
    while (plat::writeAt(out.fd(), pending.data(), int64_t(pending.size()), written, e.osCode) !=
           int64_t(pending.size())) {
      if (launchError(rt, e) == ErrorAnswer::Default) return false;
    }
    written += int64_t(pending.size());
    pending.clear();
    return true;
  };
  bool whole = true;
  ExportNormalizer nz;
  try {
    if (in.fd() >= 0) {
      for (;;) {
        int64_t got = plat::readSome(in.fd(), buf.data(), int64_t(buf.size()), code);
        if (got <= 0) break;
        nz.feed(std::string_view(buf.data(), size_t(got)), pending);
        for (int64_t b = got / int64_t(ExportNormalizer::BlockSize); b > 0; --b) rt.tick();
        if (pending.size() >= kWriteSize && !(whole = flush())) break;
      }
    }
    if (whole) {
      nz.finish(pending);
      whole = flush();
    }
  } catch (...) {
    // A cancel keeps what was normalized so far, without asking again.
    plat::writeAt(out.fd(), pending.data(), int64_t(pending.size()), written, code);
    throw;
  }
  if (!whole) {
    // A short text must not be imported later as if it were the export.
    plat::truncateAt(out.fd(), 0, code);
    return false;
  }
  return true;
}

}  // namespace qb
