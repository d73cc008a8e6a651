// Record transfer between tables: __DBCOPY (COPY TO: every record of the
// current table into a new table with its fields) and __DBAPP (APPEND FROM:
// every record of another table appended to the current one, fields matched
// by name), deleted records copied as deleted; a raw byte copy when the two
// structures are identical and have no memo fields, else field by field, a
// text cut as the target table cuts it (DbfTable::fieldText). The text
// import appends through the same RecordBatch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qb {

class Runtime;
class DbfTable;

// COPY TO: all records from the top (in the controlling order, if any) into
// a new table `file` with the current table's fields, made with the current
// table's text (TableOptions::text); the source ends at its end-of-file
// position. False when nothing could be transferred.
bool __DBCOPY(Runtime& rt, const std::string& file);
// APPEND FROM: all records of table `file` (opened shared and read-only) in
// record order; the current table ends on the last appended record. False
// when the source could not be opened or shares no field name.
bool __DBAPP(Runtime& rt, const std::string& file);

// Gathers whole records (deletion byte included) for a target table and
// appends them in large runs, so a long transfer costs few writes and no
// work per field. What is gathered reaches the table only at flush() (or
// when the batch is full); a batch dropped unflushed appends nothing more.
class RecordBatch {
 public:
  RecordBatch(Runtime& rt, DbfTable& target, size_t bytes = size_t(1) << 20);
  // Room for the next record (record length bytes).
  uint8_t* next() {
    if (used_ == cap_) flush();
    return buf_.data() + recLen_ * used_++;
  }
  // Room for the next n records, n at most room() (which is never 0);
  // giveBack(n) returns the last n records taken, unused.
  uint8_t* take(size_t n);
  void giveBack(size_t n) { used_ -= n; }
  size_t room();
  // Appends what is gathered; false when the table refused it, after which
  // nothing more is appended (what is gathered is dropped).
  bool flush();
  // Records appended to the table so far.
  uint64_t appended() const { return appended_; }
  bool failed() const { return failed_; }

 private:
  Runtime& rt_;
  DbfTable& t_;
  size_t recLen_;
  size_t cap_;  // records per run
  size_t used_ = 0;
  std::vector<uint8_t> buf_;
  uint64_t appended_ = 0;
  bool failed_ = false;
};

}  // namespace qb
