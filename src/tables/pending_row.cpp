#include "tables/pending_row.h"

#include <exception>
#include <utility>

#include "console/cancel.h"
#include "tables/work_areas.h"

namespace qb {

PendingRow::PendingRow(Runtime& rt) : rt_(rt), unwinding_(std::uncaught_exceptions()) {
  WorkArea& a = areas(rt).current();
  if (a.used()) {
    if (!a.orders.empty() || a.table->shared())
      throw InternalError{kPendingRowMisuse, "Held row on a shared or indexed table"};
    mark_ = a.table->markEnd(rt, this);
    table_ = a.table.get();
  }
  try {
    DBAPPEND(rt);
  } catch (...) {
    settle(false);
    throw;
  }
}

PendingRow::~PendingRow() {
  try {
    // The run unwinds through here: its row goes, whatever it holds.
    settle(kept_ && std::uncaught_exceptions() <= unwinding_);
  } catch (...) {
    // Nothing may leave a destructor while the run unwinds.
  }
}

void PendingRow::tableClosing(DbfTable&) {
  // A table closed while the run ends (after another failed) keeps no row.
  settle(kept_ && !rt_.quitRequested);
}

void PendingRow::settle(bool stays) {
  DbfTable* t = std::exchange(table_, nullptr);
  if (!t) return;
  // The last look before the row goes out (console/cancel.h).
  if (stays && breakWaiting(rt_)) stays = false;
  if (stays)
    t->releaseEnd();
  else
    t->restoreEnd(mark_);
}

}  // namespace qb
