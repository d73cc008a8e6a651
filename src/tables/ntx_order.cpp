/*
 * Keeps an order's entries sorted in two parallel vectors, the key arena and the record numbers.
 * build sorts either the distinct keys only, placing records group by group, or every entry, using
 * an 8-byte prefix for a fast first comparison. Lookups are binary searches (lowerBound,
 * upperBound), with galloping to find a group's end. insert and move keep the key order and clear
 * groupsByRecord_ once a record lands after an equal key with a higher record number. After that,
 * seekRecord and positionOf scan a group instead of binary-searching it.
 */
#include "tables/ntx_order.h"

#include <algorithm>
#include <cstring>

namespace qb::ntx {

namespace {

struct Item {
  uint64_t prefix;  // the first 8 key bytes as a big-endian number
  uint32_t idx;     // record index
};

uint64_t prefixOf(const char* key, size_t L) {
  const size_t head = L < 8 ? L : 8;
  uint64_t p = 0;
  for (size_t j = 0; j < head; ++j) p = (p << 8) | uint8_t(key[j]);
  // The shift left-aligns short keys with zero bytes after them, so comparing prefixes gives the
  // same result as a memcmp of the first min(L, 8) bytes: for L = 3, key bytes b0 b1 b2 end up in
  // the top three bytes.
  return p << (8 * (8 - head));
}

// Sorts by key bytes, equal keys by record index: a stable sort.
void sortItems(std::vector<Item>& items, const char* base, size_t L) {
  // Only the bytes after the first 8 need a memcmp, and only when the prefixes tie. The final
  // tie-break on index is what makes std::sort, which is not stable, give a stable order.
  const size_t head = L < 8 ? L : 8, tail = L - head;
  std::sort(items.begin(), items.end(), [base, L, head, tail](const Item& a, const Item& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    if (tail) {
      int c = std::memcmp(base + a.idx * L + head, base + b.idx * L + head, tail);
      if (c != 0) return c < 0;
    }
    return a.idx < b.idx;
  });
}

uint64_t hashKey(const char* k, size_t L) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ L;
  size_t i = 0;
  // The key is read 8 bytes at a time through memcpy, so no alignment is needed; the remaining
  // bytes are mixed in one at a time.
  for (; i + 8 <= L; i += 8) {
    uint64_t v;
    std::memcpy(&v, k + i, 8);
    h = (h ^ v) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  }
  for (; i < L; ++i) h = (h ^ uint8_t(k[i])) * 0x94D049BB133111EBull;
  return h ^ (h >> 29);
}

// Numbers the distinct keys in order of first appearance: groupOf[i] is the
// group of key i, first[g] the first key of group g. Gives up (false) once
// there are more than `limit` groups.
bool groupEqualKeys(const char* base, size_t n, size_t L, size_t limit, std::vector<uint32_t>& groupOf,
                    std::vector<uint32_t>& first) {
  size_t cap = 16;
  while (cap < 2 * limit) cap *= 2;
  std::vector<uint32_t> slots(cap, 0);  // group + 1, 0 when free
  std::vector<uint64_t> hashes;
  groupOf.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const char* k = base + i * L;
    uint64_t h = hashKey(k, L);
    size_t s = size_t(h) & (cap - 1);
    for (;; s = (s + 1) & (cap - 1)) {
      uint32_t g = slots[s];
      if (g == 0) {
        // A new group beyond the limit stops the grouping; the caller then sorts every entry
        // instead.
        if (first.size() == limit) return false;
        first.push_back(uint32_t(i));
        hashes.push_back(h);
        // The slot stores the group number plus 1, so 0 can mark a free slot.
        slots[s] = uint32_t(first.size());
        groupOf[i] = uint32_t(first.size() - 1);
        break;
      }
      // The stored hash rejects most non-matching keys before the byte comparison.
      if (hashes[g - 1] == h && std::memcmp(base + size_t(first[g - 1]) * L, k, L) == 0) {
        groupOf[i] = g - 1;
        break;
      }
    }
  }
  return true;
}

}  // namespace

KeyOrder::KeyOrder(int keyLength) : L_(keyLength) {}

void KeyOrder::build(std::vector<char> keys) {
  const size_t L = size_t(L_);
  const size_t n = keys.size() / L;
  const char* base = keys.data();
  std::vector<char> sorted(n * L);
  std::vector<uint32_t> recs(n);

  // Tables repeat their keys a lot (authors, categories, record keys): then
  // only the distinct keys are sorted and the records placed group by group.
  std::vector<uint32_t> groupOf, first;
  // Grouping is used only when there are at most n/4 distinct keys: for n = 100, at most 25, or an
  // average of 4 records per key.
  if (n >= 64 && groupEqualKeys(base, n, L, n / 4, groupOf, first)) {
    const size_t groups = first.size();
    std::vector<Item> items(groups);
    for (size_t g = 0; g < groups; ++g) items[g] = {prefixOf(base + size_t(first[g]) * L, L), first[g]};
    sortItems(items, base, L);
    // This is a counting sort: next[g] starts as group g's first output position, and each group
    // gets count[g] copies of its key.
    std::vector<uint32_t> count(groups, 0), next(groups);
    for (size_t i = 0; i < n; ++i) ++count[groupOf[i]];
    size_t at = 0;
    for (const Item& it : items) {
      uint32_t g = groupOf[it.idx];
      next[g] = uint32_t(at);
      const char* k = base + size_t(it.idx) * L;
      for (uint32_t c = 0; c < count[g]; ++c, ++at) std::memcpy(sorted.data() + at * L, k, L);
    }
    // Records are visited in index order, so within each group the record numbers come out
    // ascending and 1-based.
    for (size_t i = 0; i < n; ++i) recs[next[groupOf[i]]++] = uint32_t(i + 1);
  } else {
    std::vector<Item> items(n);
    for (size_t i = 0; i < n; ++i) items[i] = {prefixOf(base + i * L, L), uint32_t(i)};
    sortItems(items, base, L);
    for (size_t i = 0; i < n; ++i) {
      std::memcpy(sorted.data() + i * L, base + size_t(items[i].idx) * L, L);
      recs[i] = items[i].idx + 1;
    }
  }
  keys_ = std::move(sorted);
  recs_ = std::move(recs);
  groupsByRecord_ = true;
}

size_t KeyOrder::lowerBound(const char* key, size_t len) const {
  // A length of 0 matches every entry, so the search starts at 0.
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
    // Using <= moves past equal keys, giving the first entry that is greater.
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
  // The match is checked only over the sought length, so a shorter text finds the first key it is
  // a prefix of.
  r.found = std::memcmp(keyAt(pos), sought.data(), len) == 0;
  return r;
}

size_t KeyOrder::groupEnd(const char* key, size_t from) const {
  // Galloping: groups are mostly short, and a long one costs its logarithm.
  const size_t L = size_t(L_), n = recs_.size();
  auto equal = [&](size_t i) { return std::memcmp(keyAt(i), key, L) == 0; };
  size_t last = from, step = 1;  // `last` is equal
  // For a group spanning 10..14 with from = 10, the probes are 11, 12 and 14, which are equal,
  // then 18, which is not; the binary search over [15, 18] ends at 15.
  while (from + step < n && equal(from + step)) {
    last = from + step;
    step *= 2;
  }
  size_t lo = last + 1, hi = std::min(from + step, n);  // the end is in [lo, hi]
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (equal(mid)) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

size_t KeyOrder::seekRecord(const char* key, uint32_t rec, size_t from) const {
  const size_t L = size_t(L_);
  size_t lo;
  // `from` is used only while groups ascend by record: since recs_[from] <= rec, every earlier
  // entry in the group is below rec, so the search can start at `from`.
  if (groupsByRecord_ && from < recs_.size() && recs_[from] <= rec && std::memcmp(keyAt(from), key, L) == 0) {
    lo = from;
  } else {
    lo = lowerBound(key, L);
    if (lo == recs_.size() || std::memcmp(keyAt(lo), key, L) != 0) return npos;
  }
  const size_t hi = groupEnd(key, lo);
  if (groupsByRecord_) {
    auto first = recs_.begin() + std::ptrdiff_t(lo), last = recs_.begin() + std::ptrdiff_t(hi);
    // lower_bound gives the first record number that is at least `rec` within the group's range.
    auto it = std::lower_bound(first, last, rec);
    return it != last ? size_t(it - recs_.begin()) : npos;
  }
  for (size_t i = lo; i < hi; ++i)
    if (recs_[i] >= rec) return i;
  return npos;
}

size_t KeyOrder::positionOf(uint32_t rec, const char* key) const {
  size_t lo = lowerBound(key, size_t(L_));
  size_t hi = upperBound(key);
  if (groupsByRecord_) {
    auto first = recs_.begin() + std::ptrdiff_t(lo), last = recs_.begin() + std::ptrdiff_t(hi);
    auto it = std::lower_bound(first, last, rec);
    // Unlike seekRecord, an exact record match is required.
    return it != last && *it == rec ? size_t(it - recs_.begin()) : npos;
  }
  for (size_t i = lo; i < hi; ++i)
    if (recs_[i] == rec) return i;
  return npos;
}

size_t KeyOrder::insert(uint32_t rec, const char* key) {
  const size_t L = size_t(L_);
  size_t pos = upperBound(key);
  // A record number lower than the equal key before it breaks the ascending order within the
  // group, so the binary searches stop being valid.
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
