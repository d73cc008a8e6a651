// What every parsing pass of the import shares: direct reads of a field of
// the current row (the passes look at every line of `data`, millions of rows,
// and must not build a value per row), the "has text" test, the tag tests,
// the test that finds the first record, the join that puts a line broken at
// a block edge back together (one piece at a time, or a whole line), and the
// cut of a list field that keeps its pieces whole.
//
// Records: the rows of `data` from a "PT " line up to the next one. Every
// pass finds the first record with the same test, "PT" anywhere in the tag
// (so a stray byte before the first "PT" still starts record 1 in every pass),
// and pairs the k-th record with the k-th row of `core`.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "console/variables.h"

namespace qb {

class Runtime;
class DbfTable;
class WorkArea;

// The bytes of one field of the current record of the table open in a work
// area, found once by name. Blank at the end-of-file position; empty when the
// area no longer holds the table it was bound to, or the table has no such
// field.
class FieldView {
 public:
  FieldView() = default;
  // Binds to field `name` of the table now open in the current area.
  FieldView(Runtime& rt, Symbol name);

  std::string_view operator()(Runtime& rt) const;
  explicit operator bool() const { return table_ != nullptr; }

 private:
  WorkArea* area_ = nullptr;
  DbfTable* table_ = nullptr;
  uint32_t offset_ = 0;
  uint16_t length_ = 0;
};

// A value has text when its first byte is above 0x20 (so, without its
// trailing blanks, it compares greater than a single blank): an empty or
// blank value, and one that begins with a blank or a control byte, have
// none. The import's test for list pieces, abstracts and rows to keep.
inline bool hasText(std::string_view v) { return !v.empty() && static_cast<unsigned char>(v[0]) > 0x20; }

// Tag tests on the three-character tag field.
inline bool tagIs(std::string_view fieldn, std::string_view tag) { return fieldn == tag; }
inline bool isRecordTag(std::string_view fieldn) { return fieldn == "PT "; }
inline bool isContinuation(std::string_view fieldn) { return fieldn == "   "; }
// The first record's line: "PT" $ FIELDN.
inline bool isFirstRecordLine(std::string_view fieldn) { return fieldn.find("PT") != std::string_view::npos; }

// A set of tags ("TI " ...) numbered in the order given, looked up in one step.
class TagTable {
 public:
  TagTable(std::initializer_list<const char*> tags);
  // The tag's number, or -1 when the field is not one of the tags.
  int find(std::string_view fieldn) const {
    if (fieldn.size() != 3 || fieldn[2] != ' ') return -1;
    return index_[size_t(uint8_t(fieldn[0])) << 8 | uint8_t(fieldn[1])];
  }

 private:
  std::array<int8_t, 65536> index_;
};

// Joins the text of a continuation line onto the text gathered so far. A
// line that the normalization broke at a block edge ends with the block
// marker "|||": the marker is dropped and the rest of the line (the
// continuation's text, which follows the marker's three blanks) is appended
// as it stands, so the line reads as it was exported. Otherwise the gathered
// text loses its trailing blanks and gets one blank and the text.
void joinLine(std::string& gathered, std::string_view text);
// A list (author keywords, keywords, categories: pieces separated by ";")
// cut to `width` without cutting a piece, so that core's field never holds a
// cut keyword or category (the splits take a longer list whole, from pass
// 2, and give every piece its row). A list whose text (the value
// without its trailing blanks) fits is cut at the width as any field is. A
// longer one ends with the last piece that fits whole, without the ";"
// after it: when the character after the width is a ";", the first `width`
// characters are whole pieces; otherwise the text up to the last ";" within
// them. A first piece longer than the width is that piece, which the field
// cuts at its width as it cuts any text.
std::string_view wholePieces(std::string_view list, size_t width);
// True when the text, without its trailing blanks, ends with the block
// marker: the line goes on in the continuation line below it.
bool endsWithBlockMarker(std::string_view text);
// With the current area (which holds `data`) on a line: `line` := the
// line's text with every piece that block edges broke off it joined back
// (joinLine, for as long as the text ends with the block marker and a
// continuation line follows), so it reads as the export had it. A marker on
// the table's last line closes the normalization's last block and is
// dropped; one before any other line is the line's own text. Leaves the
// table on the first row after the line.
void readWholeLine(Runtime& rt, const FieldView& fieldn, const FieldView& data, std::string& line);

// In the current area (which holds `data`): locates the first record's line
// from the top and steps past it. At the end of the table when there is none.
// True when the line found is a record line ("PT "), false when there is
// none or its tag only holds "PT" (the header "PT<TAB>AU<TAB>..." of a
// tab-delimited export starts a record all the same).
bool findFirstRecord(Runtime& rt, const FieldView& fieldn);

// The record keys of a walk over `data` (area 1) whose k-th record writes
// with the key of the k-th row of `core` (area 2), as passes 2 to 4 walk:
// the key is ISI's named variable VNR, which the procedures of the walk read.
class RecordKeys {
 public:
  // Finds the first record (findFirstRecord, in area 1) and takes its key
  // from core's first row. Leaves area 1 selected.
  RecordKeys(Runtime& rt, const FieldView& fieldn);
  // On a record's "PT " line: core one row on and its key taken (blank past
  // core's end), data one line on. Leaves area 1 selected.
  void next();
  // The current record's key, as core's NR holds it.
  const Value& key() const { return key_; }

 private:
  void take();
  Runtime& rt_;
  Symbol VNR_, NR_;
  Value key_;
};

}  // namespace qb
