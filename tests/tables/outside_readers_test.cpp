// Tables written here, read back by independent general-purpose readers
// (python3-dbfread and pgdbf). Each check skips when its reader is missing;
// tools/test installs both.
#include <cstdio>
#include <sys/wait.h>

#include "tables/table_fixture.h"

using namespace qbtest;
using qb::Value;

namespace {

// Standard output of a shell command, and whether it exited with 0.
bool run(const std::string& cmd, std::string& out) {
  out.clear();
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return false;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = ::pclose(p);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

bool haveDbfread() {
  std::string out;
  return run("/usr/bin/python3 -c 'import dbfread' 2>/dev/null", out);
}
bool havePgdbf() {
  std::string out;
  return run("command -v pgdbf >/dev/null 2>&1", out);
}

class OutsideReadersTest : public TableTest {
 protected:
  // A table with every kind of field, a long character field (pgdbf knows
  // character fields up to 255 only), memos stored more than once, one
  // deleted row and one row left blank.
  void writeSample(bool pack, int titleLength = 300) {
    create("sample", {{"nr", 'C', 8, 0},
                      {"title", 'C', titleLength, 0},
                      {"count", 'N', 6, 0},
                      {"share", 'N', 8, 3},
                      {"ok", 'L', 1, 0},
                      {"day", 'D', 8, 0},
                      {"ab", 'M', 10, 0}});
    auto row = [&](const char* nr, const std::string& title, int count, double share, bool ok, qb::Date day,
                   const std::string& ab) {
      qb::DBAPPEND(rt);
      qb::putFieldByName(rt, "NR", Value(nr));
      qb::putFieldByName(rt, "TITLE", Value(title));
      qb::putFieldByName(rt, "COUNT", Value(count));
      qb::putFieldByName(rt, "SHARE", Value(qb::Numeric::fraction(share, 3)));
      qb::putFieldByName(rt, "OK", Value(ok));
      qb::putFieldByName(rt, "DAY", Value(day));
      qb::putFieldByName(rt, "AB", Value(ab.substr(0, ab.size() / 2)));
      qb::putFieldByName(rt, "AB", Value(ab));
    };
    row("n1", "A title of " + std::to_string(titleLength) + " chars " + std::string(size_t(titleLength) - 21, 'x'), 12, 0.5, true, {2024, 2, 29}, "first abstract");
    row("n2", "gone", -3, -1.25, false, {1999, 12, 31}, "deleted abstract");
    qb::DBDELETE(rt);
    row("n3", "Caf\x82 \x84", 0, 123.456, false, {2026, 1, 1}, std::string(1500, 'm') + " end");
    qb::DBAPPEND(rt);  // a blank row
    if (pack) qb::__DBPACK(rt);
    qb::DBCLOSEALL(rt);
  }
};

const char* kDbfread = R"PY(
import sys, dbfread
t = dbfread.DBF(sys.argv[1], encoding='cp437', load=True)
print('fields', ','.join('%s:%s:%d:%d' % (f.name, f.type, f.length, f.decimal_count) for f in t.fields))
for kind, recs in (('live', t.records), ('deleted', t.deleted)):
    for r in recs:
        print(kind, '|'.join(repr(v) for v in r.values()))
)PY";

TEST_F(OutsideReadersTest, DbfreadReadsTheSameValues) {
  if (!haveDbfread()) GTEST_SKIP() << "python3-dbfread is not installed";
  for (bool pack : {false, true}) {
    SCOPED_TRACE(pack ? "packed" : "as written");
    writeSample(pack);
    dir.write("read.py", kDbfread);
    std::string out;
    ASSERT_TRUE(run("/usr/bin/python3 read.py sample.dbf 2>&1", out)) << out;
    std::string want =
        "fields NR:C:8:0,TITLE:C:300:0,COUNT:N:6:0,SHARE:N:8:3,OK:L:1:0,DAY:D:8:0,AB:M:10:0\n"
        "live 'n1'|'A title of 300 chars " + std::string(279, 'x') +
        "'|12|0.5|True|datetime.date(2024, 2, 29)|'first abstract'\n"
        "live 'n3'|'Café ä'|0|123.456|False|datetime.date(2026, 1, 1)|'" + std::string(1500, 'm') + " end'\n"
        "live ''|''|None|None|None|None|None\n";
    if (!pack) want += "deleted 'n2'|'gone'|-3|-1.25|False|datetime.date(1999, 12, 31)|'deleted abstract'\n";
    EXPECT_EQ(out, want);
  }
}

TEST_F(OutsideReadersTest, PgdbfReadsTheSameRows) {
  if (!havePgdbf()) GTEST_SKIP() << "pgdbf is not installed";
  writeSample(false, 200);
  std::string out;
  ASSERT_TRUE(run("pgdbf -P -m sample.dbt sample.dbf 2>&1", out)) << out;
  // The COPY block: one tab-separated line per live row.
  size_t from = out.find("FROM STDIN");
  ASSERT_NE(from, std::string::npos) << out;
  from = out.find('\n', from) + 1;
  size_t to = out.find("\\.", from);
  ASSERT_NE(to, std::string::npos) << out;
  std::string rows = out.substr(from, to - from);
  std::string want = "n1\tA title of 200 chars " + std::string(179, 'x') +
                     "\t12\t0.500\tt\t2024-02-29\tfirst abstract\n"
                     "n3\tCaf\x82 \x84\t0\t123.456\tf\t2026-01-01\t" + std::string(1500, 'm') + " end\n"
                     "\t\t\\N\t\\N\tf\t\\N\t\n";  // pgdbf reads a blank logical as false, as we do
  EXPECT_EQ(rows, want);
}

}  // namespace
