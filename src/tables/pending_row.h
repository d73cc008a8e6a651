// A row that counts only once it is whole. PendingRow appends a blank row to
// the table of the current area (DBAPPEND), which the procedure then fills
// field by field; keep() says every value is stored. Until it is settled the
// row is held back at the table's end (DbfTable::markEnd): none of its bytes
// reach the file, however full the page budget, so a process killed
// meanwhile leaves the file as it was. The row is settled when its table
// closes or when the PendingRow goes, whichever comes first. It stays
// (written then as any appended row) only when it was kept and the run is
// not ending: no Quit or cancel under way (as when a table closed before it
// failed), no break signal waiting (looked at right before the row's bytes
// go out; console/cancel.h), and the run not unwinding through the
// PendingRow (Quit, a cancel, an internal error). Otherwise it is taken back, and the table's file is
// byte for byte what it was before the append, header included. So a run
// that stops anywhere after the append (an error box, a cancel, a signal
// that came before the row was written, a kill) leaves no row. (A memo
// stored for it stays in the memo file as dead space, as any replaced memo
// does.)
//
// The row knows its table by the table's own word, not by its address: the
// table tells it when it closes (EndHolder), so a table opened later where
// another was is never taken for it.
//
// For a table opened exclusively and without index orders: orders are not
// told of a take-back, and other openers would see the held row come and
// go. A PendingRow on any other table is a programming error, not something
// the user could answer in an error box: it throws the internal error
// kPendingRowMisuse (the run ends at once with its report).
#pragma once

#include "tables/dbf_table.h"

namespace qb {

class Runtime;

constexpr unsigned long kPendingRowMisuse = 9020;

class PendingRow : private EndHolder {
 public:
  explicit PendingRow(Runtime& rt);
  ~PendingRow();
  PendingRow(const PendingRow&) = delete;
  PendingRow& operator=(const PendingRow&) = delete;

  // Every value of the row is stored: it may be written.
  void keep() { kept_ = true; }

 private:
  void tableClosing(DbfTable& t) override;
  // The row stays, or is taken back; the table is let go either way.
  void settle(bool stays);

  Runtime& rt_;
  DbfTable* table_ = nullptr;  // until it closes or the row is settled
  AppendMark mark_;
  bool kept_ = false;
  int unwinding_ = 0;  // exceptions under way when the row was appended
};

}  // namespace qb
