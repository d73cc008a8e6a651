// Tables written here, read back by independent general-purpose readers
// (python3-dbfread and pgdbf). Each check skips when its reader is missing;
// tools/test installs both.
#include <algorithm>
#include <cstdio>
#include <sstream>
#include <sys/wait.h>

#include "support/faulty_files.h"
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

// A memo table whose memo file filled in the middle (the failed stores
// answered with Default, the close with Quit), as the readers take it: every
// row the header counts, each with the memo it was given or none.
TEST_F(OutsideReadersTest, ReadersTakeATableCutForItsLostMemos) {
  if (!haveDbfread() || !havePgdbf()) GTEST_SKIP() << "python3-dbfread or pgdbf is not installed";
  auto faults = std::make_shared<FaultyFiles>();
  rt.fileSystem = faults;
  A().pageBudget()->setCapacity(0);  // 16 pages: memo pages go out early
  create("cut", {{"nr", 'C', 8, 0}, {"ab", 'M', 10, 0}});
  auto text = [](int r) {
    return "abstract " + std::to_string(r) + " " + std::string(size_t(200 + r * 53 % 700), 'a');
  };
  faults->fail({FaultyFiles::Write, "cut.dbt", 4, ENOSPC, true});
  for (int r = 1; r <= 600; ++r) {
    qb::DBAPPEND(rt);
    qb::putFieldByName(rt, "NR", Value(qbtest::numbered("n", r)));
    qb::putFieldByName(rt, "AB", Value(text(r)));
  }
  try {
    qb::DBCLOSEALL(rt);
  } catch (const qb::Unwind&) {
  }
  rt.quitRequested = false;
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0].fileName, "cut.dbt");
  std::string dbf = fileBytes("cut.dbf");
  ASSERT_GE(dbf.size(), 32u);
  unsigned count = uint8_t(dbf[4]) | unsigned(uint8_t(dbf[5])) << 8;
  EXPECT_GT(count, 0u);
  EXPECT_LT(count, 600u);

  dir.write("read.py", kDbfread);
  std::string out;
  ASSERT_TRUE(run("/usr/bin/python3 read.py cut.dbf 2>&1", out)) << out;
  std::istringstream lines(out);
  std::string line;
  std::getline(lines, line);  // the fields
  unsigned r = 0;
  while (std::getline(lines, line)) {
    ++r;
    std::string nr = qbtest::numbered("n", r);
    std::string want = "live '" + nr + "'|'" + text(int(r)) + "'";
    if (line != want && line != "live '" + nr + "'|''") {
      ADD_FAILURE() << "row " << r << ": " << line.substr(0, 40);
      break;
    }
  }
  EXPECT_EQ(r, count);

  ASSERT_TRUE(run("pgdbf -P -m cut.dbt cut.dbf 2>&1", out)) << out.substr(0, 400);
  size_t from = out.find("FROM STDIN");
  ASSERT_NE(from, std::string::npos) << out.substr(0, 400);
  from = out.find('\n', from) + 1;
  size_t to = out.find("\\.", from);
  ASSERT_NE(to, std::string::npos);
  EXPECT_EQ(size_t(std::count(out.begin() + long(from), out.begin() + long(to), '\n')), count);
}

}  // namespace
