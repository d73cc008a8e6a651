/*
 * Carries out the order commands of a work area: creating an order, seeking in the controlling
 * order, and closing orders. ORDCREATE evaluates the key block on the blank record to fix the
 * key's type and length, creates the index file and builds the new order. Only once the build
 * succeeds does it close the other orders and make the new one controlling. The three seeks share
 * seekIn, which checks the area and the key, asks the controlling IndexOrder for a record number
 * through a callable, and lands on that record or on the blank record with EOF. Every failure is
 * reported through launchError and then the command returns.
 */
#include "tables/index_orders.h"

#include <memory>
#include <utility>

#include "console/calls.h"
#include "console/errors.h"
#include "console/runtime.h"
#include "platform/file_names.h"
#include "platform/files.h"
#include "tables/area_order.h"
#include "tables/ntx_file.h"
#include "tables/work_areas.h"

namespace qb {

namespace {

// The current area when it holds a table; else "Workarea not in use" for `op`.
WorkArea* usedArea(Runtime& rt, const char* op) {
  WorkArea& a = areas(rt).current();
  if (a.used()) return &a;
  ErrorRecord e = makeError("DBCMD", 2001, gen::NoTable, op);
  launchError(rt, e);
  return nullptr;
}

// Offset just past the last '/', '\\' or ':' (for "C:\DATA\CUST.NTX", the offset of "CUST.NTX"); 0
// when there is none.
size_t baseStart(const std::string& name) {
  size_t slash = name.find_last_of("/\\:");
  return slash == std::string::npos ? 0 : slash + 1;
}

// The order's name: the file's base name without extension, upper case
// (a-z only), at most 10 characters.
std::string orderNameOf(const std::string& file) {
  // Example: "c:\data\cust_orders.ntx" gives "cust_orders", then "cust_order" at 10 characters,
  // then "CUST_ORDER".
  std::string base = file.substr(baseStart(file));
  size_t dot = base.find_last_of('.');
  if (dot != std::string::npos) base.resize(dot);
  if (base.size() > 10) base.resize(10);
  for (char& c : base)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return base;
}

void closeOrder(Runtime& rt, WorkArea& a, size_t i) {
  // The order is moved out before the erase, so it is still alive for close(); the controlling
  // pointer is cleared so it never refers to a closed order.
  std::unique_ptr<AreaOrder> o = std::move(a.orders[i]);
  a.orders.erase(a.orders.begin() + std::ptrdiff_t(i));
  if (a.controlling == o.get()) a.controlling = nullptr;
  o->close(rt);
}

void closeOrders(Runtime& rt, WorkArea& a) {
  // The area is emptied before any order closes, so close() runs while the area holds no orders.
  std::vector<std::unique_ptr<AreaOrder>> orders = std::move(a.orders);
  a.orders.clear();
  a.controlling = nullptr;
  for (auto& o : orders) o->close(rt);
}

}  // namespace

void DBCREATEINDEX(Runtime& rt, const std::string& file, const std::string& keyText, const KeyBlock& key) {
  Service s(rt, "DBCREATEINDEX");
  ORDCREATE(rt, file, std::string(), keyText, key);
}

void ORDCREATE(Runtime& rt, const std::string& file, const std::string& orderName, const std::string& keyText,
               const KeyBlock& key) {
  Service s(rt, "ORDCREATE");
  WorkArea* ap = usedArea(rt, "ORDCREATE");
  if (!ap) return;
  WorkArea& a = *ap;
  if ((file.empty() && orderName.empty()) || keyText.empty() || !key) {
    ErrorRecord e = makeError("DBCMD", 1006, gen::Arg, "ORDCREATE");
    launchError(rt, e);
    return;
  }
  DbfTable& t = *a.table;
  t.flushRecord(rt);

  // The key's type and length come from its value on the blank record.
  ntx::KeyFormat format;
  ntx::KeyFormatError bad;
  {
    uint32_t was = t.recordNumber();
    // The record after the last (recordCount + 1; for 50 records, record 51) is the blank record;
    // the previous position is restored after the key is evaluated.
    t.goToRecord(rt, uint64_t(t.recordCount()) + 1);
    Value blank;
    {
      BlockLevel b(rt);
      blank = key();
    }
    t.goToRecord(rt, was);
    bad = ntx::keyFormatFor(blank, format);
  }
  if (bad != ntx::KeyFormatError::None) {
    ErrorRecord e = makeError("DBFNTX", 1026, bad == ntx::KeyFormatError::DataType ? gen::DataType : gen::DataWidth);
    launchError(rt, e);
    return;
  }

  std::string name = file.empty() ? orderName : file;
  // ".ntx" is added only when the default-extension setting is on and the name has no extension.
  if (rt.settings.defExtension() && !plat::hasExtension(name)) name += ".ntx";
  const std::string host = plat::hostPath(name, rt.driveRoot);
  // The area's own order on that file lets go of it first.
  for (size_t i = 0; i < a.orders.size(); ++i) {
    auto* o = dynamic_cast<IndexOrder*>(a.orders[i].get());
    if (o && o->hostPath() == host) {
      closeOrder(rt, a, i);
      break;
    }
  }

  std::unique_ptr<ntx::NtxFile> f = ntx::NtxFile::create(rt, name, keyText, format);
  if (!f) return;  // Default: no order; the others stay and so does the record
  auto order = std::make_unique<IndexOrder>(a, std::move(f), key, orderNameOf(name), host);
  // A failed build drops only the new order: the area's other orders and its position stay.
  if (!order->build(rt)) return;

  // The other orders close only now, after the new order is built, so it becomes the area's only
  // order.
  closeOrders(rt, a);
  a.controlling = order.get();
  a.orders.push_back(std::move(order));
  goTop(rt, a);
}

namespace {

// DBSEEK's checks and landing; `find` gives the record of the entry found in
// the controlling order (0 when none).
template <class Find>
bool seekIn(Runtime& rt, const Value& key, Find find) {
  WorkArea* ap = usedArea(rt, "DBSEEK");
  if (!ap) return false;
  WorkArea& a = *ap;
  if (key.isNil()) {
    ErrorRecord e = makeError("DBCMD", 1001, gen::Arg, "DBSEEK");
    launchError(rt, e);
    return false;
  }
  auto* order = dynamic_cast<IndexOrder*>(a.controlling);
  if (!order) {
    ErrorRecord e = makeError("DBFNTX", 1201, gen::NoOrder);
    e.canDefault = true;
    launchError(rt, e);
    return false;  // position and FOUND() as they were
  }
  DbfTable& t = *a.table;
  t.flushRecord(rt);
  // 0 means no entry matched.
  uint32_t r = find(*order);
  if (r) {
    t.goToRecord(rt, r);
    a.eof = a.bof = false;
    a.found = true;
  } else {
    // Not found: the area lands on the blank record after the last, with EOF set and FOUND()
    // false.
    t.goToRecord(rt, uint64_t(t.recordCount()) + 1);
    a.eof = true;
    a.bof = false;
    a.found = false;
  }
  return a.found;
}

}  // namespace

bool DBSEEK(Runtime& rt, const Value& key) {
  Service s(rt, "DBSEEK");
  return seekIn(rt, key, [&](IndexOrder& o) { return o.seek(key); });
}

bool seekWholeKey(Runtime& rt, const Value& text) {
  Service s(rt, "DBSEEK");
  return seekIn(rt, text, [&](IndexOrder& o) -> uint32_t {
    const size_t length = size_t(o.format().length);
    if (!text.isText() || o.format().type != ntx::KeyType::Character || text.text().size() >= length)
      return o.seek(text);
    // The empty text finds nothing, which gives the state of a failed seek.
    if (text.text().empty()) return 0;
    std::string padded = text.text();
    // Blank-padded to the key length: with length 10, "AB" becomes "AB" followed by 8 blanks.
    padded.resize(length, ' ');
    return o.seek(Value(std::move(padded)));
  });
}

bool seekFromRecord(Runtime& rt, const Value& key, uint32_t fromRecord) {
  Service s(rt, "DBSEEK");
  return seekIn(rt, key, [&](IndexOrder& o) { return o.seekRecord(key, fromRecord); });
}

void ORDLISTCLEAR(Runtime& rt) {
  Service s(rt, "ORDLISTCLEAR");
  WorkArea* a = usedArea(rt, "ORDLISTCLEAR");
  if (!a) return;
  // The record's pending changes are written while the orders are still open.
  a->table->flushRecord(rt);
  closeOrders(rt, *a);
}

}  // namespace qb
