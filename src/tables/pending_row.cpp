#include "tables/pending_row.h"

#include <exception>

#include "tables/work_areas.h"

namespace qb {

PendingRow::PendingRow(Runtime& rt) : rt_(rt), unwinding_(std::uncaught_exceptions()) {
  WorkArea& a = areas(rt).current();
  if (a.used()) {
    area_ = a.number;
    table_ = a.table.get();
    table_->holdAppends(rt);
  }
  DBAPPEND(rt);
}

PendingRow::~PendingRow() {
  // The run unwinds through here: its row goes, whatever it holds.
  if (std::uncaught_exceptions() <= unwinding_ || !table_) return;
  try {
    if (areas(rt_).area(area_).table.get() == table_) table_->takeBackHeld();
  } catch (...) {
    // Nothing may leave a destructor while the run unwinds.
  }
}

void PendingRow::keep() {
  // Only the table that got the row, still open in its area.
  if (table_ && areas(rt_).area(area_).table.get() == table_) table_->keepHeld();
}

}  // namespace qb
