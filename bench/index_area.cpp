// Index orders through the work areas: a table like the import's author
// table (NR C 8, AU C 80) with 1,000,000 records, DBCREATEINDEX over UPPER(AU)
// and over NR, 1,000,000 DBSEEKs, and a walk of the whole table in key order.
//
//   bench_index_area [records] [seeks]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "console/runtime.h"
#include "console/text.h"
#include "tables/dbf_table.h"
#include "tables/index_orders.h"
#include "tables/work_areas.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Author-like names, a few sharing their beginnings, drawn with a skew so
// that popular names repeat.
std::vector<std::string> names(std::mt19937& rng, size_t count) {
  static const char* const family[] = {"Smith", "Mueller", "Wang", "Garcia", "Doe", "Leydesdorff", "Rafols",
                                       "Porter", "Stirling", "Zhang", "Li", "Kim", "Nakamura", "Silva"};
  std::vector<std::string> out;
  for (size_t i = 0; i < count; ++i) {
    std::string s = family[rng() % (sizeof family / sizeof *family)];
    s += ", ";
    for (int c = 0; c < 1 + int(rng() % 3); ++c) s += char('A' + rng() % 26);
    s += std::to_string(rng() % 1000);
    out.push_back(s);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t nRecords = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
  const size_t nSeeks = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1000000;

  std::string dir = (std::filesystem::temp_directory_path() / "qb-bench-area-XXXXXX").string();
  if (!::mkdtemp(dir.data())) return 1;
  std::filesystem::current_path(dir);

  qb::Runtime rt;
  rt.errorHandler = [](qb::Runtime& r, qb::ErrorRecord& e) -> qb::Value {
    std::fprintf(stderr, "error %s/%d %s %s\n", e.subsystem.c_str(), e.subCode, e.description.c_str(),
                 e.fileName.c_str());
    r.quitRequested = true;
    return qb::Value(false);
  };
  std::mt19937 rng(42);
  std::vector<std::string> pool = names(rng, 50000);

  // The table: record keys "n1", "n2" ... with 1 to 5 authors each.
  std::vector<qb::FieldDescriptor> fields(2);
  fields[0].name = "NR", fields[0].type = 'C', fields[0].length = 8;
  fields[1].name = "AU", fields[1].type = 'C', fields[1].length = 80;
  auto t = Clock::now();
  auto table = qb::DbfTable::create(rt, "au", fields);
  if (!table) return 1;
  qb::WorkAreas& A = qb::areas(rt);
  A.install(A.current(), std::move(table), std::nullopt);
  qb::DbfTable& tab = *A.current().table;
  size_t record = 0;
  for (size_t i = 0; i < nRecords; ++i) {
    if (i == 0 || rng() % 3 == 0) ++record;
    double u = std::uniform_real_distribution<double>(0, 1)(rng);
    qb::DBAPPEND(rt);
    tab.putValue(rt, 1, qb::Value(std::string("n").append(std::to_string(record))));
    tab.putValue(rt, 2, qb::Value(pool[size_t(u * u * double(pool.size()))]));
  }
  qb::DBCLOSEALL(rt);
  double fill = secondsSince(t);

  // Fresh open: the table is read from the file by the build pass.
  if (!qb::DBUSEAREA(rt, false, "au")) return 1;
  const qb::Symbol AU = rt.sym("AU"), NR = rt.sym("NR");
  auto field = [&rt](qb::Symbol s) {
    qb::Value v;
    qb::getFieldByName(rt, s, v);
    return v;
  };
  t = Clock::now();
  qb::DBCREATEINDEX(rt, "au9", "upper(au)", [&] { return qb::Value(qb::UPPER(field(AU).text())); });
  double buildAu = secondsSince(t);
  t = Clock::now();
  qb::DBCREATEINDEX(rt, "nr", "nr", [&] { return field(NR); });
  double buildNr = secondsSince(t);

  // Seeks of record keys, one in ten of a key that is not there.
  std::vector<qb::Value> sought(nSeeks);
  for (qb::Value& v : sought) {
    size_t k = 1 + rng() % record;
    v = qb::Value(std::string("n").append(std::to_string(rng() % 10 == 0 ? k + record : k)));
  }
  size_t found = 0;
  t = Clock::now();
  for (const qb::Value& v : sought) found += qb::DBSEEK(rt, v);
  double seeks = secondsSince(t);

  // A walk in key order reading one field per record.
  size_t visited = 0;
  t = Clock::now();
  qb::DBGOTOP(rt);
  while (!qb::EOF_(rt)) {
    visited += field(NR).text().size() > 0;
    qb::DBSKIP(rt, 1);
  }
  double walk = secondsSince(t);
  qb::DBCLOSEALL(rt);

  auto size = [](const char* f) { return (unsigned long long)std::filesystem::file_size(f); };
  std::printf("table: %zu records (%zu record keys), filled in %.3f s; au.dbf %llu bytes\n", nRecords, record, fill,
              size("au.dbf"));
  std::printf("DBCREATEINDEX upper(au), L 80: %.3f s (au9.ntx %llu bytes)\n", buildAu, size("au9.ntx"));
  std::printf("DBCREATEINDEX nr, L 8:         %.3f s (nr.ntx %llu bytes)\n", buildNr, size("nr.ntx"));
  std::printf("DBSEEK: %zu in %.3f s, %.3f us each (%zu found)\n", nSeeks, seeks, seeks * 1e6 / double(nSeeks),
              found);
  std::printf("walk in key order (DBSKIP + field read): %zu records in %.3f s\n", visited, walk);
  std::filesystem::current_path("/");
  std::filesystem::remove_all(dir);
  return 0;
}
