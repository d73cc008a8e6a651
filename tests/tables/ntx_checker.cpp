/*
 * Reads an index file's bytes independently and checks its layout. checkNtx parses the 1024-byte
 * header and checks its fields, then a Walker descends depth-first from the root page. The walk
 * checks each page and appends (record, key) entries in tree order. Afterwards checkNtx checks
 * that every page was reached and that the keys never decrease. Only the first failure is kept:
 * fail leaves an existing message untouched, and checkNtx returns as soon as a header rule or the
 * walk fails. Multi-byte numbers are little-endian.
 */
#include "tables/ntx_checker.h"

#include <set>

namespace qbtest {

namespace {

// The bytes are cast to uint8_t first so that values of 0x80 and above are not sign-extended.
unsigned u16(const std::string& b, size_t at) {
  return unsigned(uint8_t(b[at])) | unsigned(uint8_t(b[at + 1])) << 8;
}
uint32_t u32(const std::string& b, size_t at) {
  return uint32_t(u16(b, at)) | uint32_t(u16(b, at + 2)) << 16;
}

struct Walker {
  Walker(const std::string& bytes, NtxContents& contents, int keyLength, int maxKeys)
      : b(bytes), out(contents), L(keyLength), M(maxKeys), item(keyLength + 8), base(2 * maxKeys + 4) {}
  const std::string& b;
  NtxContents& out;
  int L, M, item, base;
  // seen records every page visited. It catches pages reached twice, and its size is compared with
  // the page count once the walk ends.
  std::set<uint32_t> seen;
  // leafDepth stays -1 until the first leaf is met; every later leaf must sit at that depth.
  int leafDepth = -1;

  bool fail(const std::string& why, uint32_t page) {
    if (out.error.empty()) out.error = why + " (page " + std::to_string(page) + ")";
    return false;
  }

  bool walk(uint32_t page, int depth) {
    // Page 0 is the header, so a page must start at a nonzero multiple of 1024 and lie wholly
    // inside the file.
    if (page < 1024 || page % 1024 != 0 || size_t(page) + 1024 > b.size()) return fail("bad page position", page);
    if (!seen.insert(page).second) return fail("page reached twice", page);
    const size_t p = page;
    int n = int(u16(b, p));
    if (n > M) return fail("more than M keys", page);
    // Only the root may hold fewer than M / 2 keys.
    if (page != out.root && n < M / 2) return fail("fewer than M div 2 keys", page);
    std::set<unsigned> slots;
    std::vector<unsigned> table(size_t(M) + 1);
    // All M + 1 entries are checked, not just the first n + 1. Each must be a distinct slot index
    // from 0 to M, so the table is a permutation of the slots.
    for (int i = 0; i <= M; ++i) {
      unsigned off = u16(b, p + 2 + 2 * size_t(i));
      if (off < unsigned(base) || (off - unsigned(base)) % unsigned(item) != 0 ||
          (off - unsigned(base)) / unsigned(item) > unsigned(M))
        return fail("position table entry is no slot", page);
      if (!slots.insert(off).second) return fail("slot listed twice", page);
      table[size_t(i)] = off;
    }
    // The bytes after the last slot must be zero up to the end of the page. Example: L = 170 with
    // M = 4 gives 12 + 5 × 178 = 902.
    for (size_t i = size_t(base) + size_t(M + 1) * size_t(item); i < 1024; ++i)
      if (b[p + i] != 0) return fail("bytes after the slots", page);
    bool leaf = true, inner = true;
    // n keys have n + 1 child pointers; the last slot carries only a child. A page is a leaf when
    // all of them are zero and inner when none are.
    for (int i = 0; i <= n; ++i) {
      if (u32(b, p + table[size_t(i)]) == 0) inner = false;
      else leaf = false;
    }
    if (!leaf && !inner) return fail("page mixes children and leaves", page);
    if (leaf) {
      if (leafDepth < 0) leafDepth = depth;
      else if (leafDepth != depth) return fail("leaves at different depths", page);
    }
    // Child i is walked before key i is emitted, and the last child after all keys. This gives the
    // entries in key order without sorting.
    for (int i = 0; i <= n; ++i) {
      size_t s = p + table[size_t(i)];
      if (inner && !walk(u32(b, s), depth + 1)) return false;
      if (i < n) out.entries.emplace_back(u32(b, s + 4), b.substr(s + 8, size_t(L)));
    }
    return true;
  }
};

}  // namespace

NtxContents checkNtx(const std::string& b) {
  NtxContents out;
  if (b.size() < 2048 || b.size() % 1024 != 0) {
    out.error = "file size " + std::to_string(b.size()) + " is no count of pages";
    return out;
  }
  out.version = int(u16(b, 2));
  out.root = u32(b, 4);
  out.keyLength = int(u16(b, 14));
  out.decimals = int(u16(b, 16));
  out.maxKeys = int(u16(b, 18));
  const int L = out.keyLength;
  // M is the keys per page: 1022 / (L + 10) − 1, made even when above 2. Examples: L = 170 gives 5
  // − 1 = 4, L = 1 gives 91 → 90, and L = 256 gives 2.
  int M = 1022 / (L + 10) - 1;
  if (M > 2 && M % 2 == 1) M -= 1;
  size_t textEnd = 22;
  while (textEnd < 278 && b[textEnd] != 0) ++textEnd;
  out.keyText = b.substr(22, textEnd - 22);
  auto bad = [&](const std::string& why) {
    out.error = "header: " + why;
    return out;
  };
  if (u16(b, 0) != 6) return bad("type flags");
  if (u32(b, 8) != 0) return bad("free page");
  if (L < 1 || L > 256) return bad("key length");
  if (u16(b, 12) != unsigned(L + 8)) return bad("item size");
  if (out.maxKeys != M) return bad("M");
  if (u16(b, 20) != unsigned(M / 2)) return bad("M div 2");
  // Everything from the end of the key text to the end of the header page must be zero.
  for (size_t i = textEnd; i < 1024; ++i)
    if (b[i] != 0) return bad("non-zero byte at " + std::to_string(i));

  Walker w(b, out, L, M);
  // The root is at depth 1, so depth counts levels of pages.
  if (!w.walk(out.root, 1)) return out;
  out.depth = w.leafDepth;
  // Every page but the header must have been reached from the root.
  if (w.seen.size() != b.size() / 1024 - 1) out.error = "pages not reached from the root";
  if (out.entries.empty() && out.root != 1024) out.error = "empty index with its root elsewhere";
  // Equal neighbouring keys pass; only a decrease is an error.
  for (size_t i = 1; i < out.entries.size() && out.error.empty(); ++i)
    if (out.entries[i - 1].second > out.entries[i].second) out.error = "keys out of order at entry " + std::to_string(i);
  return out;
}

}  // namespace qbtest
