// Fuzz target: arbitrary bytes opened as a table with a memo file. The input
// is a 2-byte little-endian length n, then n bytes of the table file, then
// the memo file. The target opens the table, reads every field of every
// record, stores a memo and a few values, packs and closes. Errors are
// answered with Default where allowed, else Quit; none may crash, hang or
// read outside the files.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/runtime.h"
#include "scratch_folder.h"
#include "tables/work_areas.h"

namespace {

void writeFile(const std::string& name, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

void exercise(qb::Runtime& rt, const std::string& name) {
  if (!qb::DBUSEAREA(rt, false, name)) return;
  qb::WorkArea& a = qb::areas(rt).current();
  qb::DbfTable& t = *a.table;
  // Records of a huge declared table are not all visited: the point is the
  // parsing of every kind of field, not the count.
  int64_t n = std::min<int64_t>(qb::RECCOUNT(rt), 2000);
  for (int64_t r = 1; r <= n + 1; ++r) {
    qb::DBGOTO(rt, qb::Value(r));
    t.isDeleted(rt);
    for (size_t i = 1; i <= t.fieldCount(); ++i) t.getValue(rt, i);
  }
  qb::DBGOTOP(rt);
  qb::DBAPPEND(rt);
  for (size_t i = 1; i <= t.fieldCount(); ++i) {
    switch (t.field(i).type) {
      case 'M':
      case 'C': t.putValue(rt, i, qb::Value(std::string(700, 'z'))); break;
      case 'N':
      case 'F': t.putValue(rt, i, qb::Value(int64_t(-12345))); break;
      case 'L': t.putValue(rt, i, qb::Value(true)); break;
      case 'D': t.putValue(rt, i, qb::Value(qb::Date{2026, 2, 3})); break;
    }
  }
  qb::DBGOTO(rt, qb::Value(1));
  qb::DBDELETE(rt);
  qb::__DBPACK(rt);
  qb::DBSKIP(rt, -1);
  for (size_t i = 1; i <= t.fieldCount(); ++i) t.getValue(rt, i);
  qb::DBCLOSEALL(rt);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The files live in a folder of their own; the working directory stays
  // (libFuzzer reads its corpus by relative names).
  const std::string& dir = qbfuzz::scratchFolder("qb-fuzz-dbf");
  size_t n = size >= 2 ? std::min<size_t>(size - 2, size_t(data[0]) | size_t(data[1]) << 8) : 0;
  const uint8_t* table = size >= 2 ? data + 2 : data;
  writeFile(dir + "/f.dbf", table, n);
  writeFile(dir + "/f.dbt", table + n, size >= 2 ? size - 2 - n : 0);
  {
    qb::Runtime rt;
    rt.settings.entry(qb::setting::HardCommit).sw = false;
    rt.errorHandler = [](qb::Runtime& r, qb::ErrorRecord& e) {
      if (!e.canDefault) r.quitRequested = true;
      return qb::Value(false);
    };
    try {
      exercise(rt, dir + "/f");
    } catch (const qb::Unwind&) {
    } catch (const qb::InternalError&) {
    }
  }
  return 0;
}
