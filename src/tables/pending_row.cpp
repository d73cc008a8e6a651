#include "tables/pending_row.h"

#include "tables/work_areas.h"

namespace qb {

PendingRow::PendingRow(Runtime& rt) : rt_(rt) {
  WorkArea& a = areas(rt).current();
  if (a.used()) {
    area_ = a.number;
    table_ = a.table.get();
    table_->holdAppends(rt);
  }
  DBAPPEND(rt);
}

void PendingRow::keep() {
  // Only the table that got the row, still open in its area.
  if (table_ && areas(rt_).area(area_).table.get() == table_) table_->keepHeld();
}

}  // namespace qb
