/*
 * Keeps per kind, in row order, the lists too long for their field: note appends, replaces or
 * drops the latest row's entry, and find locates one by binary search.
 */
#include "import/whole_lists.h"

#include <algorithm>

#include "console/text.h"

namespace qb {

void WholeLists::note(Kind kind, int64_t row, std::string_view joined, size_t width) {
  std::vector<Entry>& list = lists_[kind];
  // Rows never decrease, so only the last entry can already hold this row.
  const bool again = !list.empty() && list.back().row == row;
  std::string_view text = trimView(joined);
  if (text.size() <= width) {
    if (again) list.pop_back();
    return;
  }
  if (again) {
    list.back().text.assign(text);
  } else {
    list.push_back({row, std::string(text)});
  }
}

const std::string* WholeLists::find(Kind kind, int64_t row) const {
  const std::vector<Entry>& list = lists_[kind];
  auto at = std::lower_bound(list.begin(), list.end(), row, [](const Entry& e, int64_t r) { return e.row < r; });
  return at != list.end() && at->row == row ? &at->text : nullptr;
}

}  // namespace qb
