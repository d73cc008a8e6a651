#include "tables/transfer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "console/runtime.h"
#include "tables/dbf_table.h"
#include "tables/structure.h"
#include "tables/work_areas.h"

namespace qb {

RecordBatch::RecordBatch(Runtime& rt, DbfTable& target, size_t bytes)
    : rt_(rt), t_(target), recLen_(target.recordLength()) {
  cap_ = std::max<size_t>(1, bytes / recLen_);
  buf_.resize(cap_ * recLen_);
}

size_t RecordBatch::room() {
  if (used_ == cap_) flush();
  return cap_ - used_;
}

uint8_t* RecordBatch::take(size_t n) {
  uint8_t* p = buf_.data() + recLen_ * used_;
  used_ += n;
  return p;
}

bool RecordBatch::flush() {
  size_t n = used_;
  used_ = 0;
  if (failed_) return false;
  if (n == 0) return true;
  if (!t_.appendRecords(rt_, buf_.data(), uint32_t(n))) {
    failed_ = true;
    return false;
  }
  appended_ += n;
  return true;
}

namespace {

using FieldMap = std::vector<std::pair<size_t, size_t>>;  // source field, target field (1-based)

bool hasMemoField(const DbfTable& t) {
  for (const FieldDescriptor& f : t.fields())
    if (f.type == 'M') return true;
  return false;
}

// Same fields at the same positions: name, type letter, length, decimals.
bool sameStructure(const DbfTable& a, const DbfTable& b) {
  if (a.fieldCount() != b.fieldCount()) return false;
  for (size_t i = 1; i <= a.fieldCount(); ++i) {
    const FieldDescriptor &x = a.field(i), &y = b.field(i);
    if (x.name != y.name || x.type != y.type || x.length != y.length || x.decimals != y.decimals) return false;
  }
  return true;
}

// The source's records in order: through the area's controlling order when
// it has one, else by record number.
class SourceCursor {
 public:
  SourceCursor(Runtime& rt, DbfTable& t, WorkArea* area) : rt_(rt), t_(t), area_(area) {}
  bool ordered() const { return area_ && area_->controlling; }
  void first() {
    if (ordered()) {
      goTop(rt_, *area_);
      atEnd_ = area_->eof;
    } else {
      t_.flushRecord(rt_);
      n_ = 1;
      atEnd_ = t_.recordCount() == 0;
      if (!atEnd_) t_.goToRecord(rt_, 1);
    }
  }
  bool atEnd() const { return atEnd_; }
  void skip() {
    if (ordered()) {
      skipRecords(rt_, *area_, 1);
      atEnd_ = area_->eof;
    } else {
      atEnd_ = ++n_ > t_.recordCount();
      if (!atEnd_) t_.goToRecord(rt_, n_);
    }
  }
  // The end-of-file position, as a scan from the top leaves it.
  void park() {
    if (!area_ || ordered()) return;
    uint32_t count = t_.recordCount();
    t_.goToRecord(rt_, uint64_t(count) + 1);
    area_->eof = true;
    area_->bof = count == 0;
    area_->found = false;
  }

 private:
  Runtime& rt_;
  DbfTable& t_;
  WorkArea* area_;
  bool atEnd_ = true;
  uint32_t n_ = 0;
};

// Appends every source record to the target. Raw: the stored bytes as they
// are; otherwise field by field through the value rules of each field. A
// deleted source record gives a deleted target record. False when the
// transfer stopped early.
bool transferRecords(Runtime& rt, SourceCursor& cur, DbfTable& src, DbfTable& dst, const FieldMap& map, bool raw,
                     uint64_t& appended) {
  if (raw) {
    RecordBatch batch(rt, dst);
    const size_t len = src.recordLength();
    if (cur.ordered()) {
      for (cur.first(); !cur.atEnd() && !batch.failed(); cur.skip()) {
        rt.tick();
        std::memcpy(batch.next(), src.recordBytes(rt), len);
      }
    } else {
      src.flushRecord(rt);
      const uint32_t count = src.recordCount();
      for (uint32_t r = 1; r <= count && !batch.failed();) {
        uint32_t k = uint32_t(std::min<size_t>(batch.room(), count - r + 1));
        if (!src.readRecords(rt, r, k, batch.take(k))) {
          batch.giveBack(k);
          batch.flush();
          appended = batch.appended();
          return false;
        }
        for (uint32_t i = 0; i < k; ++i) rt.tick();
        r += k;
      }
    }
    bool ok = batch.flush();
    appended = batch.appended();
    return ok;
  }

  for (cur.first(); !cur.atEnd(); cur.skip()) {
    rt.tick();
    uint32_t before = dst.recordCount();
    dst.appendBlankRecord(rt);
    if (dst.recordCount() == before) return false;
    ++appended;
    try {
      for (const auto& [s, t] : map) dst.putValue(rt, t, src.getValue(rt, s));
      if (src.isDeleted(rt)) dst.setDeleted(rt, true);
    } catch (...) {
      dst.setDeleted(rt, true);  // a record left half-filled is not kept live
      throw;
    }
  }
  return true;
}

bool transfer(Runtime& rt, DbfTable& src, WorkArea* srcArea, DbfTable& dst, const FieldMap& map, bool raw,
              uint64_t& appended) {
  SourceCursor cur(rt, src, srcArea);
  appended = 0;
  bool ok = transferRecords(rt, cur, src, dst, map, raw, appended);
  cur.park();
  return ok;
}

void notInUse(Runtime& rt, const char* op) { raise(rt, makeError("DBCMD", 2001, gen::NoTable, op)); }

}  // namespace

bool __DBCOPY(Runtime& rt, const std::string& file) {
  Service s(rt, "__DBCOPY");
  WorkArea& a = areas(rt).current();
  if (!a.used()) {
    notInUse(rt, "COPY TO");
    return false;
  }
  DbfTable& src = *a.table;
  if (src.fieldCount() == 0) return false;
  // The copy holds what the source holds.
  std::unique_ptr<DbfTable> dst = createFromDefs(rt, file, DBSTRUCT(rt), TableOptions{.text = src.options().text});
  if (!dst) return false;
  FieldMap map;
  for (size_t i = 1; i <= src.fieldCount(); ++i) map.push_back({i, i});
  bool raw = sameStructure(src, *dst) && !hasMemoField(src);
  uint64_t appended = 0;
  bool ok = transfer(rt, src, &a, *dst, map, raw, appended);
  dst->close(rt);
  return ok;
}

bool __DBAPP(Runtime& rt, const std::string& file) {
  Service s(rt, "__DBAPP");
  WorkArea& a = areas(rt).current();
  if (!a.used()) {
    notInUse(rt, "APPEND FROM");
    return false;
  }
  DbfTable& dst = *a.table;
  std::unique_ptr<DbfTable> src = DbfTable::open(rt, file, TableOptions{.shared = true, .readOnly = true});
  if (!src) return false;

  // Each source field to the first target field of its name; a target field
  // keeps its first source.
  FieldMap map;
  std::vector<bool> taken(dst.fieldCount() + 1, false);
  for (size_t i = 1; i <= src->fieldCount(); ++i) {
    size_t t = dst.fieldIndex(src->field(i).sym);
    if (t && !taken[t]) {
      taken[t] = true;
      map.push_back({i, t});
    }
  }
  if (map.empty()) {
    src->close(rt);
    return false;
  }
  bool raw = sameStructure(*src, dst) && !hasMemoField(*src);
  uint64_t appended = 0;
  bool ok = transfer(rt, *src, nullptr, dst, map, raw, appended);
  if (appended) a.eof = a.bof = a.found = false;
  src->close(rt);
  return ok;
}

}  // namespace qb
