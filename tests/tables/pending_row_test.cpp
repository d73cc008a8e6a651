// A row that counts only once it is whole: taken back when its table closes
// before keep() (or while the run ends), the table's file is byte for byte
// what it was (header date and count included), whether the row's bytes
// were still in the buffer or had already gone out to the cache or the disk.
#include <gtest/gtest.h>

#include <string>

#include "tables/pending_row.h"
#include "tables/table_fixture.h"

using qb::Value;
using qbtest::TableTest;

namespace {

class PendingRowTest : public TableTest {
 protected:
  // A table of `rows` rows with a header dated 2020-01-01, so that a header
  // written again would show.
  std::string oldTable(int rows) {
    std::vector<std::vector<Value>> values;
    for (int r = 0; r < rows; ++r) values.push_back({Value(qbtest::numbered("row ", r + 1)), Value(r)});
    createFilled("res", {{"name", 'C', 20, 0}, {"n", 'N', 6, 0}}, values);
    std::string b = fileBytes("res.dbf");
    b[1] = char(120);
    b[2] = 1;
    b[3] = 1;
    dir.write("res.dbf", b);
    return b;
  }

  // Appends a row in a PendingRow, fills it, lets `between` run, then
  // unwinds before keep() unless `keep`.
  void appendAndLeave(bool keep, const std::function<void()>& between = {}) {
    try {
      qb::PendingRow row(rt);
      qb::putFieldByName(rt, "NAME", Value("new"));
      qb::putFieldByName(rt, "N", Value(99));
      if (between) between();
      if (keep) {
        row.keep();
        return;
      }
      throw qb::Unwind{};
    } catch (const qb::Unwind&) {
    }
  }
};

TEST_F(PendingRowTest, TakenBackWhereverItsBytesWere) {
  struct Case {
    const char* what;
    std::function<void()> between;
  } cases[] = {
      {"still in the buffer", {}},
      {"written to the cache by a move", [&] { qb::DBGOTO(rt, Value(1)); }},
      {"written to the disk, its page let go", [&] {
         A().pageBudget()->setCapacity(qb::CachedFile::kPage);
         qb::DBGOTO(rt, Value(1));
         qb::DBGOTO(rt, Value(qb::RECCOUNT(rt) / 2));
       }},
      {"a second row after it", [&] {
         qb::DBAPPEND(rt);
         qb::putFieldByName(rt, "NAME", Value("another"));
         qb::DBGOTO(rt, Value(1));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    A().pageBudget()->setCapacity(qb::WorkAreas::kPageBudgetBytes);
    const std::string before = oldTable(3000);
    ASSERT_TRUE(use("res"));
    appendAndLeave(false, c.between);
    qb::DBCLOSEALL(rt);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(fileBytes("res.dbf"), before);
  }
}

TEST_F(PendingRowTest, AKeptRowIsWrittenAsAnyAppendedRow) {
  oldTable(3);
  ASSERT_TRUE(use("res"));
  appendAndLeave(true);
  qb::DBCLOSEALL(rt);
  ASSERT_TRUE(use("res"));
  ASSERT_EQ(qb::RECCOUNT(rt), 4);
  qb::DBGOTO(rt, Value(4));
  EXPECT_EQ(field("NAME").text(), "new" + std::string(17, ' '));
  std::string b = fileBytes("res.dbf");
  EXPECT_EQ(b[4], 4) << "the header counts it";
  EXPECT_NE(b[1], char(120)) << "with the date of the write";
}

TEST_F(PendingRowTest, ATableMadeByThisRunHoldsNoRowAfterwards) {
  create("res", {{"name", 'C', 20, 0}});
  const std::string made = fileBytes("res.dbf");
  appendAndLeave(false);
  qb::DBCLOSEALL(rt);
  EXPECT_EQ(fileBytes("res.dbf"), made);
}

// The row is settled when its table closes: written only when kept and the
// run is not ending (a table closed before it failed with Quit).
TEST_F(PendingRowTest, SettledWhenItsTableCloses) {
  struct Case {
    const char* what;
    bool keep;
    bool ending;
    int rows;
  } cases[] = {
      {"closed before keep", false, false, 1},
      {"kept, then closed", true, false, 2},
      {"kept, closed while the run ends", true, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = oldTable(1);
    ASSERT_TRUE(use("res"));
    {
      qb::PendingRow row(rt);
      qb::putFieldByName(rt, "NAME", Value("new"));
      if (c.keep) row.keep();
      rt.quitRequested = c.ending;
      qb::DBCLOSEALL(rt);
      rt.quitRequested = false;
    }
    if (c.rows == 1) {
      EXPECT_EQ(fileBytes("res.dbf"), before);
    }
    ASSERT_TRUE(use("res"));
    EXPECT_EQ(qb::RECCOUNT(rt), c.rows);
    qb::DBCLOSEALL(rt);
  }
}

// A run that unwinds through the row (a cancel after the last value was
// stored, before the table closed) takes it back, kept or not.
TEST_F(PendingRowTest, KeptButUnwoundThroughIsTakenBack) {
  const std::string before = oldTable(2);
  ASSERT_TRUE(use("res"));
  try {
    qb::PendingRow row(rt);
    qb::putFieldByName(rt, "NAME", Value("new"));
    row.keep();
    throw qb::Unwind{};
  } catch (const qb::Unwind&) {
  }
  qb::DBCLOSEALL(rt);
  EXPECT_EQ(fileBytes("res.dbf"), before);
}

}  // namespace
