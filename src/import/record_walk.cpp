/*
 * Reads fields of the current row straight from the record's bytes, rejoins lines that
 * normalization broke at block edges, cuts ";" lists without cutting a piece, and walks the
 * records of area 1 in step with core's rows in area 2. A FieldView finds a field's offset and
 * length once; each read then checks that the same table is still open in that area. RecordKeys
 * copies core's NR into VNR at every step.
 */
#include "import/record_walk.h"

#include "console/runtime.h"
#include "console/text.h"
#include "tables/work_areas.h"

namespace qb {

FieldView::FieldView(Runtime& rt, Symbol name) {
  WorkArea& a = areas(rt).current();
  if (!a.used()) return;
  size_t i = a.table->fieldIndex(name);
  // Index 0 means no such field, so the view stays unbound and reads give empty.
  if (!i) return;
  area_ = &a;
  table_ = a.table.get();
  offset_ = a.table->field(i).offset;
  length_ = a.table->field(i).length;
}

std::string_view FieldView::operator()(Runtime& rt) const {
  // If the area now holds another table, the stored offset no longer applies.
  if (!table_ || area_->table.get() != table_) return {};
  return {reinterpret_cast<const char*>(table_->recordBytes(rt)) + offset_, length_};
}

TagTable::TagTable(std::initializer_list<const char*> tags) {
  index_.fill(-1);
  int8_t n = 0;
  for (const char* t : tags) index_[size_t(uint8_t(t[0])) << 8 | uint8_t(t[1])] = n++;
}

bool endsWithBlockMarker(std::string_view text) {
  std::string_view t = trimView(text);
  return t.size() >= 3 && t.substr(t.size() - 3) == "|||";
}

void joinLine(std::string& gathered, std::string_view text) {
  size_t end = trimView(gathered).size();
  if (endsWithBlockMarker(std::string_view(gathered).substr(0, end))) {
    gathered.resize(end - 3);
  } else {
    gathered.resize(end);
    gathered.push_back(' ');
  }
  gathered.append(text);
}

std::string_view wholePieces(std::string_view list, size_t width) {
  std::string_view text = trimView(list);
  if (text.size() <= width) return list.substr(0, width);
  // Width 5: "ab;cd;ef" has ';' at index 5, giving "ab;cd"; "ab;cdx;e" cuts at the last ';' within
  // "ab;cd", giving "ab".
  if (text[width] == ';') return text.substr(0, width);
  size_t semi = text.substr(0, width).rfind(';');
  return semi == std::string_view::npos ? text.substr(0, text.find(';')) : text.substr(0, semi);
}

void readWholeLine(Runtime& rt, const FieldView& fieldn, const FieldView& data, std::string& line) {
  line.assign(data(rt));
  DBSKIP(rt, 1);
  while (endsWithBlockMarker(line)) {
    if (EOF_(rt)) {
      // No line can follow at the table's end, so the marker and the blanks before it are dropped.
      line.resize(trimView(line).size() - 3);
      break;
    }
    if (!isContinuation(fieldn(rt))) break;
    rt.tick();
    joinLine(line, data(rt));
    DBSKIP(rt, 1);
  }
}

bool findFirstRecord(Runtime& rt, const FieldView& fieldn) {
  __DBLOCATE(rt, [&] { return isFirstRecordLine(fieldn(rt)); });
  // Read before the skip: a failed locate leaves the blank end-of-file row, whose tag is not "PT
  // ".
  const bool recordLine = isRecordTag(fieldn(rt));  // blank at the end of the table
  DBSKIP(rt, 1);
  return recordLine;
}

RecordKeys::RecordKeys(Runtime& rt, const FieldView& fieldn) : rt_(rt), VNR_(rt.sym("VNR")), NR_(rt.sym("NR")) {
  findFirstRecord(rt, fieldn);
  DBSELECTAREA(rt, Value("2"));
  take();
  DBSELECTAREA(rt, Value("1"));
}

void RecordKeys::next() {
  DBSELECTAREA(rt_, Value("2"));
  DBSKIP(rt_, 1);
  take();
  DBSELECTAREA(rt_, Value("1"));
  DBSKIP(rt_, 1);
}

// The key of core's current row into VNR.
void RecordKeys::take() {
  key_ = readName(rt_, NR_);
  assignName(rt_, VNR_, key_);
}

}  // namespace qb
