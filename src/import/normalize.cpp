#include "import/normalize.h"

#include <algorithm>
#include <cstring>

#include "console/file_access.h"
#include "console/runtime.h"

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
  constexpr int64_t kReadSize = int64_t(1) << 20;
  constexpr size_t kWriteSize = size_t(1) << 20;
  FileCopy copy(rt, from, to);
  if (!copy.open()) return false;
  std::string buf(size_t(kReadSize), '\0');
  std::string pending;
  pending.reserve(kWriteSize + 3 * size_t(kReadSize));
  ExportNormalizer nz;
  for (;;) {
    int64_t got = copy.read(buf, kReadSize);
    if (got < 0) return false;
    nz.feed(std::string_view(buf.data(), size_t(got)), pending);
    for (int64_t b = got / int64_t(ExportNormalizer::BlockSize); b > 0; --b) rt.tick();
    if (got < kReadSize) break;
    if (pending.size() >= kWriteSize) {
      if (!copy.write(pending)) return false;
      pending.clear();
    }
  }
  nz.finish(pending);
  return copy.write(pending) && copy.close();
}

}  // namespace qb
