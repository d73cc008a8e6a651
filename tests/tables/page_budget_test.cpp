// The page budget shared by every table and memo cache of a run: a run that
// keeps several files open on a budget far smaller than their data writes
// the same bytes as one that holds everything in memory, and never holds
// more pages than the budget allows.
#include "tables/table_fixture.h"

using namespace qbtest;
using qb::Value;

namespace {

class PageBudgetTest : public TableTest {
 protected:
  // Two tables (one with memos) open at once, filled in turns, rewritten by
  // two replacement passes, partly deleted and packed, then closed. Each
  // table holds well over a megabyte of records.
  void scenario() {
    create("one", {{"nr", 'C', 8, 0}, {"n", 'N', 7, 0}, {"text", 'C', 400, 0}});
    qb::DBSELECTAREA(rt, Value("2"));
    create("two", {{"nr", 'C', 8, 0}, {"ab", 'M', 10, 0}, {"text", 'C', 300, 0}});
    for (int64_t i = 1; i <= 6000; ++i) {
      std::string nr = qbtest::numbered("n", i);
      qb::DBSELECTAREA(rt, Value("1"));
      qb::DBAPPEND(rt);
      qb::putFieldByName(rt, "NR", Value(nr));
      qb::putFieldByName(rt, "N", Value(i));
      qb::putFieldByName(rt, "TEXT", Value(std::string(size_t(i % 400), char('a' + i % 26))));
      qb::DBSELECTAREA(rt, Value("2"));
      qb::DBAPPEND(rt);
      qb::putFieldByName(rt, "NR", Value(nr));
      qb::putFieldByName(rt, "AB", Value(std::string(size_t(i % 1500), char('A' + i % 26))));
      qb::putFieldByName(rt, "TEXT", Value(nr + std::string(200, '.')));
    }
    for (const char* area : {"1", "2"}) {
      qb::DBSELECTAREA(rt, Value(area));
      qb::DBEVAL(rt, [&] {
        Value v;
        qb::getFieldByName(rt, std::string_view("NR"), v);
        qb::putFieldByName(rt, "TEXT", Value(v.text() + "|replaced"));
      });
    }
    qb::DBSELECTAREA(rt, Value("2"));
    qb::DBEVAL(rt, [&] {
      if (qb::RECNO(rt) % 3 == 0) qb::DBDELETE(rt);
      if (qb::RECNO(rt) % 5 == 0) qb::putFieldByName(rt, "AB", Value(std::string("again")));
    });
    qb::__DBPACK(rt);
    qb::DBSELECTAREA(rt, Value("1"));
    qb::DBEVAL(rt, [&] { qb::putFieldByName(rt, "N", Value(qb::RECNO(rt) * 2)); });
    qb::DBCLOSEALL(rt);
  }
};

TEST_F(PageBudgetTest, SmallBudgetWritesTheSameBytes) {
  scenario();
  EXPECT_TRUE(errors.empty());
  const std::string one = fileBytes("one.dbf"), two = fileBytes("two.dbf"), memo = fileBytes("two.dbt");

  Scratch other;
  InDir in2{other.path()};
  rt.tables.reset();  // a fresh table layer for the second run
  qb::areas(rt).pageBudget()->setCapacity(0);  // the least it allows: 16 pages
  scenario();
  EXPECT_TRUE(errors.empty());
  const qb::PageBudget& b = *qb::areas(rt).pageBudget();
  EXPECT_EQ(b.peakPages(), b.capacityPages());  // the budget was spent, pages were let go
  EXPECT_EQ(b.usedPages(), 0u);                 // closing gives every page back
  EXPECT_TRUE(other.read("one.dbf") == one);
  EXPECT_TRUE(other.read("two.dbf") == two);
  EXPECT_TRUE(other.read("two.dbt") == memo);
}

}  // namespace
