// Text import into tables (APPEND FROM ... SDF): every CR LF line of a text
// file becomes one new record of the current table, cut into its fields at
// fixed offsets by their widths (see sdf_lines.h for how lines are cut).
// A line longer than the record is cut at its end as a character field of
// the table cuts a text (DbfTable::fieldText: at a whole UTF-8 character in
// a table of UTF-8 text, else at the byte).
//
// A caller may set fields of each new record from its line as it is appended
// (SdfLineHook), so a derived layout is written once instead of being
// imported and then replaced over every record.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qb {

class Runtime;
class DbfTable;

// The record of the line being appended, as a line hook sees it.
class SdfRow {
 public:
  SdfRow(Runtime& rt, DbfTable& t, uint8_t* record) : rt_(rt), t_(t), record_(record) {}
  // Character field `i` (1-based) := `text`, cut to the field's width as
  // the table cuts it and blank-filled.
  void setText(size_t i, std::string_view text);

 private:
  Runtime& rt_;
  DbfTable& t_;
  uint8_t* record_;  // the record's bytes; null when the record is the table's buffer
};

// Called once per line, after the line's record has been laid out and
// before it is written. `line` is the line's first R bytes (R: the sum of
// the field widths), unpadded.
using SdfLineHook = std::function<void(std::string_view line, SdfRow& row)>;

// With `exportFlag` false: appends the lines of `file` (".txt" added when it
// has no extension). True when the import ran.
bool __DBSDF(Runtime& rt, bool exportFlag, const std::string& file, const SdfLineHook& hook = {});

}  // namespace qb
