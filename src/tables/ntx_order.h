// The in-memory form of an index order: its entries (key bytes, record
// number) in key order. Keys are L bytes each, kept back to back in one
// arena in entry order, so a seek is a binary search over contiguous memory.
//
// Order: unsigned byte comparison of the keys; after a build, equal keys
// stand in ascending record number; a key inserted later stands after every
// key equal to it. Positions are 0-based entry indexes; any insert or move
// shifts the positions after it, so holders of a position find it again
// (positionOf) after a change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace qb::ntx {

class KeyOrder {
 public:
  static constexpr size_t npos = static_cast<size_t>(-1);

  explicit KeyOrder(int keyLength);

  int keyLength() const { return L_; }
  size_t size() const { return recs_.size(); }
  bool empty() const { return recs_.empty(); }
  const char* keyAt(size_t pos) const { return keys_.data() + pos * size_t(L_); }
  std::string_view keyViewAt(size_t pos) const { return {keyAt(pos), size_t(L_)}; }
  uint32_t recordAt(size_t pos) const { return recs_[pos]; }

  // Replaces all entries by the keys of records 1 to n, given back to back in
  // record order (n = keys.size() / L), sorted stably.
  void build(std::vector<char> keys);

  // The first entry whose first c bytes are equal to or greater than the
  // sought bytes, c being the sought length capped at L (a longer text is
  // cut to L); found when those c bytes are equal. A length of 0 matches
  // every entry. A full L-byte key compares over all L bytes.
  struct SeekResult {
    size_t pos = npos;  // npos when every entry is less
    bool found = false;
  };
  SeekResult seek(std::string_view sought) const;

  // The first entry, in key order, whose key equals `key` (L bytes) and whose
  // record number is at least `rec`; npos when there is none. While equal
  // keys stand in ascending record number this is a binary search within
  // the key's group, else a scan of the group. `from`, when it is an entry
  // of the key whose record number is not above `rec` (such as the one a
  // seek of the key has just found), is where the search starts, so the
  // group is not looked for again.
  size_t seekRecord(const char* key, uint32_t rec, size_t from = npos) const;

  // The position of record `rec`'s entry, whose key is `key` (L bytes); npos
  // when there is no such entry.
  size_t positionOf(uint32_t rec, const char* key) const;

  // Adds record `rec` with `key` after all entries with an equal key (an
  // appended record); returns its position.
  size_t insert(uint32_t rec, const char* key);

  // Moves record `rec` from `oldKey` to `newKey` (after all entries equal to
  // the new key). Returns false, changing nothing, when the record has no
  // entry under the old key. Equal keys leave the entry where it is.
  bool move(uint32_t rec, const char* oldKey, const char* newKey);

 private:
  size_t lowerBound(const char* key, size_t len) const;  // first entry >= key over len bytes
  size_t upperBound(const char* key) const;              // first entry > key over L bytes
  size_t groupEnd(const char* key, size_t from) const;   // first entry after `from` (equal to key) not equal

  int L_;
  std::vector<char> keys_;      // size() * L bytes, in entry order
  std::vector<uint32_t> recs_;  // record numbers, in entry order
  // True while every group of equal keys is in ascending record number, so
  // a record's entry is found by binary search within its group.
  bool groupsByRecord_ = true;
};

}  // namespace qb::ntx
