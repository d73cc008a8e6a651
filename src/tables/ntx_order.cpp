#include "tables/ntx_order.h"

#include <algorithm>
#include <cstring>

namespace qb::ntx {

KeyOrder::KeyOrder(int keyLength) : L_(keyLength) {}

void KeyOrder::build(std::vector<char> keys) {
  const size_t L = size_t(L_);
  const size_t n = keys.size() / L;
  const char* base = keys.data();

  // Sort (first 8 key bytes as a big-endian number, record index) items;
  // the index as the last tie-break makes the sort stable by construction.
  struct Item {
    uint64_t prefix;
    uint32_t idx;
  };
  std::vector<Item> items(n);
  const size_t head = L < 8 ? L : 8;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char* k = reinterpret_cast<const unsigned char*>(base + i * L);
    uint64_t p = 0;
    for (size_t j = 0; j < head; ++j) p = (p << 8) | k[j];
    p <<= 8 * (8 - head);
    items[i] = {p, uint32_t(i)};
  }
  const size_t tail = L - head;
  std::sort(items.begin(), items.end(), [base, L, head, tail](const Item& a, const Item& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    if (tail) {
      int c = std::memcmp(base + a.idx * L + head, base + b.idx * L + head, tail);
      if (c != 0) return c < 0;
    }
    return a.idx < b.idx;
  });

  std::vector<char> sorted(n * L);
  std::vector<uint32_t> recs(n);
  for (size_t i = 0; i < n; ++i) {
    std::memcpy(sorted.data() + i * L, base + size_t(items[i].idx) * L, L);
    recs[i] = items[i].idx + 1;
  }
  keys_ = std::move(sorted);
  recs_ = std::move(recs);
  groupsByRecord_ = true;
}

size_t KeyOrder::lowerBound(const char* key, size_t len) const {
  if (len == 0) return 0;
  const size_t L = size_t(L_);
  const char* base = keys_.data();
  size_t lo = 0, count = recs_.size();
  while (count > 0) {
    size_t half = count / 2;
    if (std::memcmp(base + (lo + half) * L, key, len) < 0) {
      lo += half + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  return lo;
}

size_t KeyOrder::upperBound(const char* key) const {
  const size_t L = size_t(L_);
  const char* base = keys_.data();
  size_t lo = 0, count = recs_.size();
  while (count > 0) {
    size_t half = count / 2;
    if (std::memcmp(base + (lo + half) * L, key, L) <= 0) {
      lo += half + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  return lo;
}

KeyOrder::SeekResult KeyOrder::seek(std::string_view sought) const {
  size_t len = std::min(sought.size(), size_t(L_));
  SeekResult r;
  size_t pos = lowerBound(sought.data(), len);
  if (pos == recs_.size()) return r;
  r.pos = pos;
  r.found = std::memcmp(keyAt(pos), sought.data(), len) == 0;
  return r;
}

size_t KeyOrder::positionOf(uint32_t rec, const char* key) const {
  size_t lo = lowerBound(key, size_t(L_));
  size_t hi = upperBound(key);
  if (groupsByRecord_) {
    auto first = recs_.begin() + std::ptrdiff_t(lo), last = recs_.begin() + std::ptrdiff_t(hi);
    auto it = std::lower_bound(first, last, rec);
    return it != last && *it == rec ? size_t(it - recs_.begin()) : npos;
  }
  for (size_t i = lo; i < hi; ++i)
    if (recs_[i] == rec) return i;
  return npos;
}

size_t KeyOrder::insert(uint32_t rec, const char* key) {
  const size_t L = size_t(L_);
  size_t pos = upperBound(key);
  if (pos > 0 && recs_[pos - 1] > rec && std::memcmp(keyAt(pos - 1), key, L) == 0) groupsByRecord_ = false;
  keys_.insert(keys_.begin() + std::ptrdiff_t(pos * L), key, key + L);
  recs_.insert(recs_.begin() + std::ptrdiff_t(pos), rec);
  return pos;
}

bool KeyOrder::move(uint32_t rec, const char* oldKey, const char* newKey) {
  const size_t L = size_t(L_);
  size_t p = positionOf(rec, oldKey);
  if (p == npos) return false;
  if (std::memcmp(oldKey, newKey, L) == 0) return true;
  // One shift of the entries between the old place and the new one.
  size_t q = upperBound(newKey);
  char* k = keys_.data();
  size_t at;
  if (q > p) {
    at = q - 1;
    std::memmove(k + p * L, k + (p + 1) * L, (at - p) * L);
    std::memmove(recs_.data() + p, recs_.data() + p + 1, (at - p) * sizeof(uint32_t));
  } else {
    at = q;
    std::memmove(k + (q + 1) * L, k + q * L, (p - q) * L);
    std::memmove(recs_.data() + q + 1, recs_.data() + q, (p - q) * sizeof(uint32_t));
  }
  std::memcpy(k + at * L, newKey, L);
  recs_[at] = rec;
  if (at > 0 && recs_[at - 1] > rec && std::memcmp(keyAt(at - 1), newKey, L) == 0) groupsByRecord_ = false;
  return true;
}

}  // namespace qb::ntx
