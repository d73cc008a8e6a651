/*
 * Keeps the numbered work areas and carries out the record operations on the current one.
 * areas(rt) creates the registry on the runtime the first time it is asked for. area(n) creates
 * each WorkArea slot when it is first asked for, and aliases_ maps upper-case names to area
 * numbers until closeArea releases them. goTop, goRecord and skipRecords set EOF, BOF and FOUND,
 * and park on record count+1 when they move off the table. The public operations wrap these moves
 * in a Service and raise "not in use" through usedArea. Files noted by commitLater are committed
 * once each by finish or by the destructor; every file is tried before an Unwind is thrown again.
 */
#include "tables/work_areas.h"

#include <algorithm>

#include "console/numeric.h"
#include "platform/files.h"
#include "tables/memo_store.h"

namespace qb {

namespace {

// Raises a DBCMD "no table" error for operation `op`. The sub-code is 2001 unless the caller
// passes another one; __DBLOCATE passes 35.
void notInUse(Runtime& rt, const char* op, int subCode = 2001) {
  ErrorRecord e = makeError("DBCMD", subCode, gen::NoTable, op);
  launchError(rt, e);
}

// The current area when it holds a table; raises "Workarea not in use".
WorkArea* usedArea(Runtime& rt, const char* op, int subCode = 2001) {
  WorkArea& a = areas(rt).current();
  if (a.used()) return &a;
  // When launchError returns (for example on Default), nullptr tells the caller to do nothing.
  notInUse(rt, op, subCode);
  return nullptr;
}

// Upper-cases ASCII letters only and leaves every other byte as it is, e.g. "cust_a1" becomes
// "CUST_A1".
std::string upperName(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return u;
}

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The alias of a file: its base name, upper case, at most 63 characters,
// without trailing blanks.
std::string aliasOf(const std::string& fileName) {
  // Slash, backslash and colon all end a folder part. Example: "data/cust.dbf" gives base
  // "cust.dbf", which becomes "cust" and then "CUST". Only the last extension goes ("a.b.c" keeps
  // "a.b"). The name is cut to 63 characters before the trailing blanks are trimmed.
  size_t slash = fileName.find_last_of("/\\:");
  std::string base = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
  size_t dot = base.find_last_of('.');
  if (dot != std::string::npos) base.resize(dot);
  base = upperName(base.substr(0, 63));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  return base;
}

bool validAlias(const std::string& a) {
  // The first character must be a letter or an underscore, and the rest letters, digits or
  // underscores. "_X9" passes; "1ST", "A-B" and "" fail.
  if (a.empty() || !(isLetter(a[0]) || a[0] == '_')) return false;
  for (char c : a)
    if (!(isLetter(c) || isDigit(c) || c == '_')) return false;
  return true;
}

// The single letters A to K and M are reserved; "L" and any name of two or more characters are
// not. DBSELECTAREA reads A to K as area numbers 1 to 11.
bool reservedAlias(const std::string& a) { return a.size() == 1 && ((a[0] >= 'A' && a[0] <= 'K') || a[0] == 'M'); }

// Goes to the position after the last record: record 11 of a 10-record table, or record 1 of an
// empty one. The count is widened to 64 bits before one is added.
void goPhantom(Runtime& rt, WorkArea& a) { a.table->goToRecord(rt, uint64_t(a.table->recordCount()) + 1); }

}  // namespace

void WorkArea::recordChanging(Runtime& rt, uint32_t recno) {
  // install makes the area the table's observer. These calls pass each key change on to every open
  // order of the area.
  for (auto& o : orders) o->recordChanging(rt, recno);
}

void WorkArea::recordWritten(Runtime& rt, uint32_t recno, bool appended) {
  for (auto& o : orders) o->recordWritten(rt, recno, appended);
}

WorkAreas::WorkAreas(Runtime& rt) : rt_(rt) {}

WorkAreas::~WorkAreas() {
  // Tables still open (a run ended by an internal error) close quietly.
  for (auto& a : areas_)
    if (a) {
      // The orders are dropped without close(), and before the table they index. No error is
      // launched from here.
      a->orders.clear();
      a->table.reset();
    }
  commitNoted(false);
}

void WorkAreas::commitLater(const std::string& name, const std::string& hostPath) {
  // The path is stored first, so commitNoted sorts and removes duplicates by path.
  commits_.emplace_back(hostPath, name);
}

void WorkAreas::commitNoted(bool report) {
  // The list is moved out, and clear() makes the member certainly empty: a moved-from vector is
  // left in an unspecified state. Files noted while this runs go into a fresh list.
  std::vector<std::pair<std::string, std::string>> files = std::move(commits_);
  commits_.clear();
  // Sorting by (path, name) and then keeping the first of each run of equal paths commits each
  // path once. When one path was noted under two names, the name that sorts first is the one
  // reported.
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
              files.end());
  plat::FileSystem& fs = *rt_.fileSystem;
  bool unwinding = false;
  for (const auto& [path, name] : files) {
    int os = 0;
    // By name and without a lock, so that a file another process holds by
    // now is committed too; one erased since it was written (it, or its
    // folder) has nothing left to commit.
    if (fs.commit(path, os) || os == plat::os::NotFound || os == plat::os::PathNotFound || !report) continue;
    ErrorRecord e = makeError("DBFNTX", 1011, gen::Write, {}, name, os);
    // An Unwind from the error handler is only noted here, so the remaining files are still
    // committed. It is thrown again after the loop.
    try {
      launchError(rt_, e);
    } catch (const Unwind&) {
      unwinding = true;  // the other files are still committed
    }
  }
  if (unwinding) throw Unwind{};
}

void WorkAreas::finish() {
  // closeAll may unwind; the commits still run and report their failures before the Unwind is
  // passed on.
  bool unwinding = false;
  try {
    closeAll();
  } catch (const Unwind&) {
    unwinding = true;
  }
  commitNoted(true);
  if (unwinding) throw Unwind{};
}

WorkAreas& areas(Runtime& rt) {
  // Created on the first call. Every later call returns the same registry, cast back to the
  // WorkAreas type made here.
  if (!rt.tables) rt.tables = std::make_unique<WorkAreas>(rt);
  return static_cast<WorkAreas&>(*rt.tables);
}

void commitLater(Runtime& rt, const std::string& name, const std::string& hostPath) {
  areas(rt).commitLater(name, hostPath);
}

WorkArea& WorkAreas::area(uint16_t n) {
  // Grows the slot list on demand. Example: area(5) on an empty list makes six slots, with 0 to 4
  // left null until they are asked for.
  if (n >= areas_.size()) areas_.resize(size_t(n) + 1);
  if (!areas_[n]) areas_[n] = std::make_unique<WorkArea>(n);
  return *areas_[n];
}

bool WorkAreas::openMayFailQuietly(int osCode, const std::string& hostPath) const {
  // Example: a sharing failure on a file that no area of this run holds gives false, so that open
  // may not be let fail quietly.
  if (osCode != plat::os::Sharing) return true;
  for (const auto& a : areas_) {
    if (!a || !a->used()) continue;
    const DbfTable& t = *a->table;
    if (t.isFile(hostPath) || (t.memo() && t.memo()->isFile(hostPath))) return true;
  }
  return false;
}

uint16_t WorkAreas::lowestFree() {
  // A slot counts as free when it lies past the list, has no WorkArea yet, or holds no table. When
  // all 65534 are in use, area 1 is returned.
  for (uint32_t n = 1; n <= kMaxArea; ++n)
    if (n >= areas_.size() || !areas_[n] || !areas_[n]->used()) return uint16_t(n);
  return 1;
}

WorkArea* WorkAreas::findAlias(std::string_view alias) {
  // The lookup is an exact match, so callers pass the alias upper case, as DBSELECTAREA does.
  // install registered the number, so area() finds an existing slot.
  auto it = aliases_.find(std::string(alias));
  return it == aliases_.end() ? nullptr : &area(it->second);
}

bool WorkAreas::install(WorkArea& a, std::unique_ptr<DbfTable> t, const std::optional<std::string>& alias) {
  // An explicit alias is upper-cased here and then cut and trimmed below; aliasOf already does
  // both for the default name.
  std::string name = alias ? upperName(*alias) : aliasOf(t->fileName());
  if (alias) {
    name = name.substr(0, 63);
    while (!name.empty() && name.back() == ' ') name.pop_back();
  }
  // Only an explicit empty alias skips registration. A default name that comes out empty still
  // goes through the checks and fails validAlias.
  if (!alias || !alias->empty()) {
    ErrorRecord e;
    if (!validAlias(name)) e = makeError("DBCMD", 1010, gen::AliasChars, name);
    else if (reservedAlias(name) || aliases_.count(name)) e = makeError("DBCMD", 1011, gen::AliasInUse, name);
    // An empty subsystem means no error was made above.
    if (!e.subsystem.empty()) {
      e.canDefault = true;
      try {
        launchError(rt_, e);
      } catch (...) {
        t->close(rt_);
        throw;
      }
      t->close(rt_);
      return false;
    }
    aliases_[name] = a.number;
  } else {
    name.clear();
  }
  a.alias = name;
  a.table = std::move(t);
  // The table reports record changes to the area from now on, and through it to the orders. goTop
  // then sets the first position and the flags.
  a.table->setObserver(&a);
  a.locate = nullptr;
  goTop(rt_, a);
  return true;
}

void WorkAreas::closeArea(WorkArea& a) {
  if (!a.used()) return;
  std::unique_ptr<DbfTable> t;
  std::vector<std::unique_ptr<AreaOrder>> orders;
  // The guard's destructor runs even when flushing or closing throws, so the area is always left
  // empty. It moves the table and orders into the locals t and orders. Those were declared before
  // the guard, so they are destroyed after it: the orders first, then the table.
  struct Empty {
    WorkAreas& self;
    WorkArea& a;
    std::unique_ptr<DbfTable>& t;
    std::vector<std::unique_ptr<AreaOrder>>& orders;
    ~Empty() {
      if (!a.alias.empty()) self.aliases_.erase(a.alias);
      a.alias.clear();
      if (a.table) t = std::move(a.table);
      if (!a.orders.empty()) orders = std::move(a.orders);
      a.orders.clear();
      a.controlling = nullptr;
      a.locate = nullptr;
      a.bof = a.eof = true;
      a.found = false;
    }
  } empty{*this, a, t, orders};
  // The pending record goes to the orders before they close.
  a.table->flushRecord(rt_);
  // Every order is closed before the table. The table then stops reporting to the area before its
  // own close.
  for (auto& o : a.orders) o->close(rt_);
  a.orders.clear();
  a.controlling = nullptr;
  a.table->setObserver(nullptr);
  a.table->close(rt_);
}

void WorkAreas::closeAll() {
  bool unwinding = false;
  for (auto& a : areas_) {
    if (!a || !a->used()) continue;
    try {
      // An Unwind from one area is noted, and the remaining areas are still closed. Area 1 becomes
      // current before the Unwind is thrown again.
      closeArea(*a);
    } catch (const Unwind&) {
      unwinding = true;  // the others still close; the run ends afterwards
    }
  }
  current_ = 1;
  if (unwinding) throw Unwind{};
}

bool WorkAreas::readField(Symbol name, Value& out) {
  WorkArea& a = current();
  if (!a.used()) return false;
  size_t i = a.table->fieldIndex(name);
  // Field indexes start at 1; 0 means the table has no field of that name.
  if (!i) return false;
  out = a.table->getValue(rt_, i);
  return true;
}

char WorkAreas::fieldType(Symbol name) {
  WorkArea& a = current();
  if (!a.used()) return 0;
  size_t i = a.table->fieldIndex(name);
  if (!i) return 0;
  char t = a.table->field(i).type;
  // Type 'F' fields are reported as 'N'. No table or no such field gives 0.
  return t == 'F' ? 'N' : t;
}

// ---- moves -------------------------------------------------------------

void goTop(Runtime& rt, WorkArea& a) {
  DbfTable& t = *a.table;
  // A pending record is written before the move.
  t.flushRecord(rt);
  a.found = false;
  // With a controlling order, the top is the order's first entry; otherwise it is record 1 when
  // the table has any records. A 0 here means there is no first record.
  uint32_t r = a.controlling ? a.controlling->first(rt) : (t.recordCount() > 0 ? 1 : 0);
  if (r) {
    t.goToRecord(rt, r);
    a.eof = a.bof = false;
  } else {
    goPhantom(rt, a);
    a.eof = a.bof = true;
  }
}

void goRecord(Runtime& rt, WorkArea& a, int64_t n) {
  DbfTable& t = *a.table;
  a.found = false;
  // No flush here: DBGOTO flushes before calling. Example with 10 records: n = 0 or n = 11 parks
  // on record 11 with both EOF and BOF set.
  if (n >= 1 && n <= int64_t(t.recordCount())) {
    t.goToRecord(rt, uint64_t(n));
    a.eof = a.bof = false;
  } else {
    goPhantom(rt, a);
    a.eof = a.bof = true;
  }
}

void skipRecords(Runtime& rt, WorkArea& a, int64_t n) {
  DbfTable& t = *a.table;
  t.flushRecord(rt);
  a.found = false;
  if (n == 0) {
    // A skip of 0 goes to the record it is on, reloading it.
    t.goToRecord(rt, t.recordNumber());
    return;
  }
  // When the table is not positioned, the cursor is on the position after the last record. A
  // forward move from there stays there with EOF set.
  bool atEnd = !t.positioned();
  int64_t count = t.recordCount();
  if (n > 0) {
    a.bof = false;
    uint32_t r = 0;
    if (!atEnd) {
      if (a.controlling) {
        bool top = false;
        r = a.controlling->skip(rt, t.recordNumber(), n, top);
      } else {
        int64_t target = int64_t(t.recordNumber()) + n;
        // Example: 10 records, on record 9, n = 5. The target is 14, which is over 10, so the
        // cursor parks on record 11 with EOF set.
        r = target <= count ? uint32_t(target) : 0;
      }
    }
    if (r) {
      t.goToRecord(rt, r);
      a.eof = false;
    } else {
      goPhantom(rt, a);
      a.eof = true;
    }
    return;
  }
  a.eof = false;
  bool passedTop = false;
  uint32_t r = 0;
  if (a.controlling) {
    r = a.controlling->skip(rt, atEnd ? 0 : t.recordNumber(), n, passedTop);
    if (!r) passedTop = true;  // an empty order
  } else {
    // Without an order, a backward move from the end starts at count+1. Example: 10 records at the
    // end, n = -1, target 10. From record 3 with n = -5 the target is -2, so BOF is set and record
    // 1 is taken. On an empty table the target 1 is over the count of 0, so the cursor parks with
    // BOF set.
    int64_t from = atEnd ? count + 1 : int64_t(t.recordNumber());
    int64_t target = from + n;
    if (target < 1) {
      passedTop = true;
      target = 1;
    }
    r = target <= count ? uint32_t(target) : 0;
  }
  if (r) t.goToRecord(rt, r);
  else goPhantom(rt, a);
  a.bof = passedTop;
}

// ---- operations --------------------------------------------------------

void DBSELECTAREA(Runtime& rt, const Value& v) {
  Service s(rt, "DBSELECTAREA");
  WorkAreas& A = areas(rt);
  // Out-of-range numbers, 0 included, select the lowest free area.
  auto byNumber = [&](int64_t n) { A.select(n >= 1 && n <= WorkAreas::kMaxArea ? uint16_t(n) : A.lowestFree()); };
  if (v.isNumber()) {
    byNumber(truncToInt64(v.number()));
    return;
  }
  // Values that are neither numbers nor text leave the selection as it is.
  if (!v.isText()) return;
  const std::string& text = v.text();
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i < text.size() && isDigit(text[i])) {
    int64_t n = 0;
    while (i < text.size() && isDigit(text[i]) && n <= WorkAreas::kMaxArea) n = n * 10 + (text[i++] - '0');
    byNumber(n);
    return;
  }
  std::string rest = upperName(text.substr(i));
  while (!rest.empty() && rest.back() == ' ') rest.pop_back();
  // A single letter A to K (after blanks are trimmed) selects areas 1 to 11; "c" selects 3.
  if (rest.size() == 1 && rest[0] >= 'A' && rest[0] <= 'K') {
    A.select(uint16_t(rest[0] - 'A' + 1));
    return;
  }
  // The error is built once. Each return from launchError searches the aliases again.
  ErrorRecord e = makeError("BASE", 1002, gen::NoAlias, text);
  e.canRetry = true;
  for (;;) {
    if (WorkArea* a = A.findAlias(rest)) {
      A.select(a->number);
      return;
    }
    launchError(rt, e);  // Retry looks again
  }
}

bool DBUSEAREA(Runtime& rt, bool newArea, const std::string& name, const std::optional<std::string>& alias,
               const TableOptions& options) {
  Service s(rt, "DBUSEAREA");
  WorkAreas& A = areas(rt);
  if (newArea) A.select(A.lowestFree());
  WorkArea& a = A.current();
  // The current area's table is closed before the open is tried. When the open fails, the area
  // stays empty and false is returned.
  A.closeArea(a);
  rt.netErr = false;
  std::unique_ptr<DbfTable> t = DbfTable::open(rt, name, options);
  if (!t) return false;
  return A.install(a, std::move(t), alias);
}

void DBCLOSEALL(Runtime& rt) {
  Service s(rt, "DBCLOSEALL");
  areas(rt).closeAll();
}

bool DBAPPEND(Runtime& rt) {
  Service s(rt, "DBAPPEND");
  WorkArea* a = usedArea(rt, "DBAPPEND");
  if (!a) return false;
  rt.netErr = false;
  // Success is judged by the record count growing. The flags are cleared only then.
  uint32_t before = a->table->recordCount();
  a->table->appendBlankRecord(rt);
  if (a->table->recordCount() == before) return false;
  a->eof = a->bof = a->found = false;
  return true;
}

void DBDELETE(Runtime& rt) {
  Service s(rt, "DBDELETE");
  if (WorkArea* a = usedArea(rt, "DBDELETE")) a->table->setDeleted(rt, true);
}

void __DBPACK(Runtime& rt) {
  Service s(rt, "__DBPACK");
  WorkArea* a = usedArea(rt, "__DBPACK");
  if (!a) return;
  DbfTable& t = *a->table;
  // On a read-only or shared table, packRecords is called only to raise its error. The orders and
  // the position are left alone.
  if (t.readOnly() || t.shared()) {
    t.packRecords(rt);  // raises "Write not allowed" / "Exclusive required"
    return;
  }
  t.packRecords(rt);
  // Packing changes the record numbers, so every order is rebuilt before the move to the top.
  for (auto& o : a->orders) o->rebuild(rt);
  goTop(rt, *a);
}

void DBGOTOP(Runtime& rt) {
  Service s(rt, "DBGOTOP");
  if (WorkArea* a = usedArea(rt, "DBGOTOP")) goTop(rt, *a);
}

void DBGOTO(Runtime& rt, const Value& n) {
  Service s(rt, "DBGOTO");
  WorkArea* a = usedArea(rt, "DBGOTO");
  if (!a) return;
  if (n.isNil()) {
    // A missing argument raises DBCMD/1003; a non-number raises DBFNTX/1020. Neither moves the
    // cursor.
    ErrorRecord e = makeError("DBCMD", 1003, gen::Arg, "DBGOTO");
    launchError(rt, e);
    return;
  }
  if (!n.isNumber()) {
    ErrorRecord e = makeError("DBFNTX", 1020, gen::DataType, "DBGOTO");
    launchError(rt, e);
    return;
  }
  a->table->flushRecord(rt);
  goRecord(rt, *a, truncToInt64(n.number()));
}

void DBSKIP(Runtime& rt, int64_t n) {
  Service s(rt, "DBSKIP");
  if (WorkArea* a = usedArea(rt, "DBSKIP")) skipRecords(rt, *a, n);
}

bool EOF_(Runtime& rt) { return areas(rt).current().eof; }
bool BOF(Runtime& rt) { return areas(rt).current().bof; }
bool FOUND(Runtime& rt) { return areas(rt).current().found; }

int64_t RECNO(Runtime& rt) {
  WorkArea& a = areas(rt).current();
  return a.used() ? int64_t(a.table->recordNumber()) : 0;
}

int64_t RECCOUNT(Runtime& rt) {
  WorkArea& a = areas(rt).current();
  return a.used() ? int64_t(a.table->recordCount()) : 0;
}

std::string FIELDNAME(Runtime& rt, int64_t n) {
  WorkArea& a = areas(rt).current();
  // Only the low 16 bits of n are used: 65537 reads as field 1. Values of 0 or past the field
  // count give "".
  uint64_t i = uint64_t(n) & 0xFFFF;
  if (!a.used() || i == 0 || i > a.table->fieldCount()) return {};
  return a.table->field(size_t(i)).name;
}

void DBEVAL(Runtime& rt, const std::function<void()>& block, const std::function<bool()>& cond) {
  Service s(rt, "DBEVAL");
  WorkArea* a = usedArea(rt, "DBEVAL");
  if (!a) return;
  WorkAreas& A = areas(rt);
  // The table pointer is kept to notice when a block closes the area or puts another table into
  // it. The loop then stops instead of moving on.
  DbfTable* table = a->table.get();
  goTop(rt, *a);
  while (!a->eof) {
    rt.tick();
    bool run = true;
    if (cond) {
      BlockLevel b(rt);
      // The area is selected again before each call, since a block may select another area.
      // BlockLevel scopes the call.
      A.select(a->number);
      run = cond();
    }
    if (a->table.get() != table) break;
    if (run) {
      BlockLevel b(rt);
      A.select(a->number);
      block();
    }
    if (a->table.get() != table) break;  // the block closed the area
    skipRecords(rt, *a, 1);
  }
}

void __DBLOCATE(Runtime& rt, const std::function<bool()>& cond) {
  Service s(rt, "__DBLOCATE");
  // A missing table is reported with sub-code 35 here, not the default 2001.
  WorkArea* a = usedArea(rt, "__DBLOCATE", 35);
  if (!a) return;
  WorkAreas& A = areas(rt);
  DbfTable* table = a->table.get();
  // The condition is kept in the area after the search ends.
  a->locate = cond;
  goTop(rt, *a);
  while (!a->eof) {
    rt.tick();
    bool hit;
    {
      BlockLevel b(rt);
      A.select(a->number);
      hit = cond();
    }
    // When the condition closed the area or changed its table, the search stops without setting
    // FOUND.
    if (a->table.get() != table) return;
    if (hit) {
      a->found = true;
      return;
    }
    skipRecords(rt, *a, 1);
  }
}

void putFieldByName(Runtime& rt, Symbol name, const Value& v) {
  ErrorRecord e;
  for (;;) {
    WorkArea& a = areas(rt).current();
    if (a.used()) {
      if (size_t i = a.table->fieldIndex(name)) {
        a.table->putValue(rt, i, v);
        return;
      }
    }
    // The error is built on the first miss only. Each retry looks the field up again in whichever
    // area is current by then.
    if (e.subsystem.empty()) {
      e = makeError("BASE", 1003, gen::NoVar, rt.symbols.name(name));
      e.canRetry = true;
    }
    launchError(rt, e);  // Retry looks the field up again
  }
}

// The name is turned into a symbol with rt.sym, and the Symbol overload is used.
void putFieldByName(Runtime& rt, std::string_view name, const Value& v) { putFieldByName(rt, rt.sym(name), v); }

bool getFieldByName(Runtime& rt, Symbol name, Value& out) { return areas(rt).readField(name, out); }

bool getFieldByName(Runtime& rt, std::string_view name, Value& out) {
  return getFieldByName(rt, rt.sym(name), out);
}

}  // namespace qb
