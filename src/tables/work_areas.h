// Work areas: numbered slots 1..65534, each holding at most one open table
// with its alias, cursor flags (BOF, EOF, FOUND), its open index orders and
// the last locate condition; the registry of areas with the current one; and
// the record operations the procedures call by name. Every operation acts on
// the current area. The registry is the runtime's table layer
// (Runtime::tables), created on first use by areas(rt). Files written with
// HardCommit on are committed to disk once each, at the end of the run, also
// when another process holds them by then; a file erased since is skipped. A
// commit that fails raises DBFNTX/1011 "Write error" with the file's name and
// the operating-system code (Quit only: the data may not be on disk).
//
// State after each operation (RECNO / EOF / BOF / FOUND):
//   open, DBGOTOP, __DBPACK   first record (top) / empty / empty / false
//   DBGOTO(n), 1<=n<=count    n / false / false / false
//   DBGOTO(other n)           count+1 / true / true / false
//   DBSKIP forward            next, or count+1 with EOF (BOF false)
//   DBSKIP backward           previous, or the top with BOF (EOF false)
//   DBAPPEND                  the new record / false / false / false
//   DBDELETE, field store     unchanged
//   __DBLOCATE hit            the match / false / false / true
//   __DBLOCATE miss, DBEVAL   count+1 / true / false (true if empty) / false
//   empty area                0 / true / true / false
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "console/runtime.h"
#include "console/text.h"
#include "tables/dbf_table.h"

namespace qb {

// An open index order of an area, as the area sees it (implemented by the
// index layer). Record numbers are 1-based; 0 means "none".
class AreaOrder {
 public:
  virtual ~AreaOrder() = default;
  // Closes the order's file (everything is already written).
  virtual void close(Runtime& rt) = 0;
  // Builds the order again from every record of the table (after packing).
  virtual void rebuild(Runtime& rt) = 0;
  // Record of the first entry in key order; 0 when the order is empty.
  virtual uint32_t first(Runtime& rt) = 0;
  // Moves n entries (n != 0) from the entry of record `recno` (0: from the
  // end-of-file position, where a backward move starts at the last entry).
  // Returns the record reached, 0 past the last entry; a backward move that
  // would pass the first entry returns the first one and sets `passedTop`.
  virtual uint32_t skip(Runtime& rt, uint32_t recno, int64_t n, bool& passedTop) = 0;
  // Key maintenance: before the first change of a clean record buffer, and
  // after a changed or appended record was written back.
  virtual void recordChanging(Runtime& rt, uint32_t recno) = 0;
  virtual void recordWritten(Runtime& rt, uint32_t recno, bool appended) = 0;
};

class WorkArea : public RecordObserver {
 public:
  explicit WorkArea(uint16_t n) : number(n) {}

  const uint16_t number;
  std::unique_ptr<DbfTable> table;
  std::string alias;  // upper case; empty when none
  bool bof = true;
  bool eof = true;
  bool found = false;
  std::vector<std::unique_ptr<AreaOrder>> orders;
  AreaOrder* controlling = nullptr;
  std::function<bool()> locate;

  bool used() const { return table != nullptr; }
  void recordChanging(Runtime& rt, uint32_t recno) override;
  void recordWritten(Runtime& rt, uint32_t recno, bool appended) override;
};

class WorkAreas : public TableLayer {
 public:
  static constexpr uint32_t kMaxArea = 65534;

  explicit WorkAreas(Runtime& rt);
  // Tables still open (a run ended by an internal error) are closed quietly,
  // and files not committed yet are committed without a report.
  ~WorkAreas() override;

  WorkArea& current() { return area(current_); }
  uint16_t currentNumber() const { return current_; }
  WorkArea& area(uint16_t n);
  void select(uint16_t n) { current_ = n; }
  uint16_t lowestFree();
  WorkArea* findAlias(std::string_view alias);
  // The in-use rule of every table and memo file open: an open that failed
  // with `osCode` may fail quietly (Default) unless the file is in use
  // (code 32) by another process, which is so when no table of these areas
  // holds it as its data or memo file (under any of its names). In use
  // elsewhere, the open can only be tried again or the run given up:
  // failing quietly would let the run go on without the rows it was to
  // write there.
  bool openMayFailQuietly(int osCode, const std::string& hostPath) const;

  // Puts an open table into area `a` under `alias` (nullopt: the file's base
  // name; "": no alias) and goes to the top. On an alias error the table is
  // closed and false returned.
  bool install(WorkArea& a, std::unique_ptr<DbfTable> t, const std::optional<std::string>& alias);
  // Closes the area's table (pending record and header written, orders
  // closed, alias released); the area is empty afterwards even when closing
  // raised an error.
  void closeArea(WorkArea& a);

  // DBCLOSEALL: every area in ascending order, then area 1 current.
  void closeAll() override;
  // The end of the run: closeAll, then the commits (failures reported).
  void finish() override;
  bool readField(Symbol name, Value& out) override;
  char fieldType(Symbol name) override;

  // A file to commit to disk at the end of the run: its name as the program
  // knows it (for the error message) and its path.
  void commitLater(const std::string& name, const std::string& hostPath);

  // The page budget that the caches of all open table and memo files share.
  static constexpr size_t kPageBudgetBytes = size_t(512) << 20;
  const std::shared_ptr<PageBudget>& pageBudget() const { return pages_; }

 private:
  Runtime& rt_;
  std::shared_ptr<PageBudget> pages_ = std::make_shared<PageBudget>(kPageBudgetBytes);
  std::vector<std::unique_ptr<WorkArea>> areas_;
  uint16_t current_ = 1;
  std::unordered_map<std::string, uint16_t> aliases_;
  std::vector<std::pair<std::string, std::string>> commits_;  // path, name

  // Commits the files noted so far; with `report` a failure is raised.
  void commitNoted(bool report);
};

WorkAreas& areas(Runtime& rt);
void commitLater(Runtime& rt, const std::string& name, const std::string& hostPath);

// Moves of an area that holds a table, without a call level of their own
// (for services built on them: DBEVAL, seek, transfer ...).
void goTop(Runtime& rt, WorkArea& a);
void goRecord(Runtime& rt, WorkArea& a, int64_t n);
void skipRecords(Runtime& rt, WorkArea& a, int64_t n);

// The operations, on the current area.
void DBSELECTAREA(Runtime& rt, const Value& area);
// Opens `name` as `options` say, and only they (see TableOptions): shared
// or exclusive (shared absent: shared only when Exclusive is off),
// read-only or writable, what a file with fewer or more rows than its header
// counts is, how its text is cut. A header that misdescribes the file, and
// a file that holds fewer rows than its header counts, are damaged (the open
// fails with the corruption error), the latter unless `options` keep its
// whole rows.
bool DBUSEAREA(Runtime& rt, bool newArea, const std::string& name,
               const std::optional<std::string>& alias = {}, const TableOptions& options = {});
void DBCLOSEALL(Runtime& rt);
bool DBAPPEND(Runtime& rt);
void DBDELETE(Runtime& rt);
void __DBPACK(Runtime& rt);
void DBGOTOP(Runtime& rt);
void DBGOTO(Runtime& rt, const Value& n);  // Nil: no argument
void DBSKIP(Runtime& rt, int64_t n = 1);
// EOF() (the name EOF is taken by the C library's macro).
bool EOF_(Runtime& rt);
bool BOF(Runtime& rt);
bool FOUND(Runtime& rt);
int64_t RECNO(Runtime& rt);
int64_t RECCOUNT(Runtime& rt);
std::string FIELDNAME(Runtime& rt, int64_t n);
// Runs `block` on every record (where `cond`, when given, holds), in the
// current order from the top, deleted records included.
void DBEVAL(Runtime& rt, const std::function<void()>& block, const std::function<bool()>& cond = {});
void __DBLOCATE(Runtime& rt, const std::function<bool()>& cond);

// Field replacement: BASE/1003 (Retry) when the current area has no table
// or no such field; nothing is stored on the blank record after the last.
void putFieldByName(Runtime& rt, Symbol name, const Value& v);
void putFieldByName(Runtime& rt, std::string_view name, const Value& v);
// The current record's field; false (no error) when there is none.
bool getFieldByName(Runtime& rt, Symbol name, Value& out);
bool getFieldByName(Runtime& rt, std::string_view name, Value& out);

}  // namespace qb
