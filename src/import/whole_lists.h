// The keyword and category lists (DE, ID, WC) that `core`'s fields cannot
// hold whole. core keeps the pieces of a list that fit its 254 bytes
// (wholePieces, record_walk.h); the splits give every piece of the list a
// row. Pass 2, which joins each list from its lines, notes every list it
// writes: one longer than core's field is kept here whole, by core row, and
// the splits take it in place of core's field; any other list is split from
// core's field, which holds it as it stands.
//
// One run of the import's stages holds one set (ImportContext,
// import_stages.h), in memory: the lists kept are those of the few records
// whose list is long, each a few hundred bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

class WholeLists {
 public:
  enum Kind { DE, ID, WC, kKinds };

  // Pass 2 wrote a `kind` list into core row `row` from `joined`, the list
  // joined from its lines, into a field of `width` bytes. A list whose text
  // (without trailing blanks) is longer than the width is kept, trimmed;
  // otherwise a list kept earlier for the same row and kind is dropped (a
  // second block of the tag in a record replaces the first). Rows come in
  // the order pass 2 walks core, never decreasing.
  void note(Kind kind, int64_t row, std::string_view joined, size_t width);

  // The whole list of core row `row`, or null when core's field holds it.
  const std::string* find(Kind kind, int64_t row) const;

  // How many lists of the kind are kept.
  size_t size(Kind kind) const { return lists_[kind].size(); }

 private:
  struct Entry {
    int64_t row;
    std::string text;
  };
  std::array<std::vector<Entry>, kKinds> lists_;  // each in row order
};

}  // namespace qb
