// An index order as a work area holds it: the key block, the order's entries
// in memory (ntx::KeyOrder) and its ".ntx" file (ntx::NtxFile).
//
// Contract: the file always mirrors the entries; it is written whole when
// the order is built, rebuilt (version 1) and after a written-back record
// changed the entries (version + 1), and never otherwise. Keys are computed
// by the key block with the order's area selected (restored afterwards),
// under a "(b)" call level. Moves in key order find the current record's
// entry from the last position used, or else by its key (equal keys by
// record number), so a walk costs no key evaluation per step.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tables/index_orders.h"
#include "tables/ntx_file.h"
#include "tables/ntx_order.h"
#include "tables/work_areas.h"

namespace qb {

class IndexOrder final : public AreaOrder {
 public:
  // Takes the created file; build() fills it.
  IndexOrder(WorkArea& area, std::unique_ptr<ntx::NtxFile> file, KeyBlock key, std::string name,
             std::string hostPath);
  ~IndexOrder() override;

  // Keys of every record (1 to RECCOUNT, deleted ones included) in one pass
  // over the table, sorted stably, and the file written with version 1.
  // False when the file could not be written. Leaves the table's buffer on
  // its last record.
  bool build(Runtime& rt);

  const std::string& name() const { return name_; }
  const std::string& hostPath() const { return hostPath_; }
  const ntx::KeyFormat& format() const { return file_->format(); }
  const ntx::KeyOrder& entries() const { return order_; }

  // The record of the first entry whose key begins with `key` (a text over
  // its length, capped at L; a number, date or logical of the order's type
  // over all L bytes); 0 when there is none. A value of another type than
  // the order's (other than text) matches nothing.
  uint32_t seek(const Value& key);
  // The record of the first entry whose whole key equals `key` (a text cut
  // or blank-padded to L; another value encoded as the order's keys) and
  // whose record number is at least `fromRecord`; 0 when there is none.
  uint32_t seekRecord(const Value& key, uint32_t fromRecord);

  void close(Runtime& rt) override;
  void rebuild(Runtime& rt) override;
  uint32_t first(Runtime& rt) override;
  uint32_t skip(Runtime& rt, uint32_t recno, int64_t n, bool& passedTop) override;
  void recordChanging(Runtime& rt, uint32_t recno) override;
  void recordWritten(Runtime& rt, uint32_t recno, bool appended) override;

 private:
  // The key of the table's buffered record, into out (L bytes).
  void keyOfBuffer(Runtime& rt, char* out);
  // The entry of record `recno` (the buffer is moved there when needed).
  size_t positionOf(Runtime& rt, uint32_t recno);

  WorkArea& area_;
  std::unique_ptr<ntx::NtxFile> file_;
  KeyBlock key_;
  std::string name_;
  std::string hostPath_;
  ntx::KeyOrder order_;
  size_t pos_ = ntx::KeyOrder::npos;  // the last entry moved to
  std::string oldKey_;                // key before the first change of oldRec_
  uint32_t oldRec_ = 0;
};

}  // namespace qb
