// A row that counts only once it is whole. PendingRow appends a blank row to
// the table of the current area (DBAPPEND), which the procedure then fills
// field by field; keep() says every value is stored. The row is held back
// until the table closes: it is written then only when it was kept and the
// run is not ending (no Quit or cancel under way, as when a table closed
// before it failed); otherwise it is taken back, and the table's file is
// byte for byte what it was before the append, header included. A run that
// unwinds through the PendingRow (Quit, a cancel) takes the row back there,
// kept or not. So a run that stops anywhere after the append (an error box,
// a cancel, a signal) leaves no row.
//
// For an area without index orders (they are not told of a take-back).
#pragma once

#include <cstdint>

namespace qb {

class Runtime;
class DbfTable;

class PendingRow {
 public:
  explicit PendingRow(Runtime& rt);
  ~PendingRow();
  PendingRow(const PendingRow&) = delete;
  PendingRow& operator=(const PendingRow&) = delete;

  // Every value of the row is stored: it may be written.
  void keep();

 private:
  Runtime& rt_;
  uint16_t area_ = 0;
  DbfTable* table_ = nullptr;
  int unwinding_ = 0;  // exceptions under way when the row was appended
};

}  // namespace qb
