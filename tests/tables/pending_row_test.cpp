// A row that counts only once it is whole: taken back when its table closes
// before keep() (or while the run ends, or with a break signal waiting to
// stop it), the table's file is byte for byte
// what it was (header date and count included), whether the row's bytes
// were still in the buffer or had gone out to the cache; none of them reach
// the file before the row is kept and its table closes, however full the
// page budget, so a process killed meanwhile leaves the file as it was.
#include <gtest/gtest.h>

#include <signal.h>

#include <functional>
#include <memory>
#include <string>

#include "console/errors.h"
#include "support/fake_terminal.h"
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
  // More rows than the smallest page budget holds (16 pages, 256 KiB).
  const int rows = 12000;
  std::string before;
  struct Case {
    const char* what;
    std::function<void()> between;
  } cases[] = {
      {"still in the buffer", {}},
      {"written to the cache by a move", [&] { qb::DBGOTO(rt, Value(1)); }},
      {"the whole table walked with the smallest budget", [&] {
         A().pageBudget()->setCapacity(0);
         ASSERT_GT(int64_t(before.size()), int64_t(A().pageBudget()->capacityPages()) * qb::CachedFile::kPage);
         qb::DBGOTO(rt, Value(1));
         int visits = 0;
         qb::DBEVAL(rt, [&] { visits += field("N").number().asDouble() >= 0; });
         EXPECT_EQ(visits, rows + 1);
         EXPECT_LE(A().pageBudget()->usedPages(), A().pageBudget()->capacityPages() + 1) << "pages were let go";
         EXPECT_EQ(fileBytes("res.dbf"), before) << "the held row is not in the file";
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
    before = oldTable(rows);
    ASSERT_TRUE(use("res"));
    appendAndLeave(false, c.between);
    qb::DBCLOSEALL(rt);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(fileBytes("res.dbf"), before);
  }
}

// Kept, the row reaches the file only when its table closes, however much
// of the table the small budget let go before.
TEST_F(PendingRowTest, AKeptRowReachesTheFileOnlyAtTheClose) {
  const std::string before = oldTable(12000);
  ASSERT_TRUE(use("res"));
  A().pageBudget()->setCapacity(0);
  {
    qb::PendingRow row(rt);
    qb::putFieldByName(rt, "NAME", Value("kept"));
    row.keep();
    qb::DBEVAL(rt, [&] { field("NAME"); });
    EXPECT_EQ(fileBytes("res.dbf"), before);
    qb::DBCLOSEALL(rt);
  }
  const std::string after = fileBytes("res.dbf");
  EXPECT_EQ(after.size(), before.size() + 27);
  EXPECT_EQ(after.substr(after.size() - 28, 5), " kept");
  EXPECT_EQ(qb::DBUSEAREA(rt, false, "res"), true);
  EXPECT_EQ(qb::RECCOUNT(rt), 12001);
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
// run is not ending (a table closed before it failed with Quit) nor being
// stopped by a break signal that came before its bytes went out; that
// signal is left for the run's next look.
TEST_F(PendingRowTest, SettledWhenItsTableCloses) {
  struct Case {
    const char* what;
    bool keep;
    bool ending;
    int rows;
    int signal = 0;  // a break signal waiting at the close
  } cases[] = {
      {"closed before keep", false, false, 1},
      {"kept, then closed", true, false, 2},
      {"kept, closed while the run ends", true, true, 1},
      {"kept, closed with a break signal (SIGTERM) waiting", true, false, 1, SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto term = std::make_unique<qbtest::FakeTerminal>();
    qbtest::FakeTerminal& console = *term;
    rt.device = std::move(term);
    const std::string before = oldTable(1);
    ASSERT_TRUE(use("res"));
    {
      qb::PendingRow row(rt);
      qb::putFieldByName(rt, "NAME", Value("new"));
      if (c.keep) row.keep();
      if (c.signal) console.signalBreak(c.signal);
      rt.quitRequested = c.ending;
      qb::DBCLOSEALL(rt);
      rt.quitRequested = false;
    }
    EXPECT_EQ(console.breakPending(), c.signal != 0) << "the signal is not taken";
    EXPECT_FALSE(rt.cancelled);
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

// The row knows its table, not an address: once its table closed (the row
// taken back), the same table opened again, most likely where the first
// was, is not its own; its rows are no business of the row's.
TEST_F(PendingRowTest, ATableOpenedAgainIsNotItsTable) {
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept afterwards" : "never kept");
    oldTable(2);
    ASSERT_TRUE(use("res"));
    {
      qb::PendingRow row(rt);
      qb::putFieldByName(rt, "NAME", Value("held"));
      qb::DBCLOSEALL(rt);
      ASSERT_TRUE(use("res"));
      qb::DBAPPEND(rt);
      qb::putFieldByName(rt, "NAME", Value("other"));
      if (keep) row.keep();
    }
    qb::DBCLOSEALL(rt);
    ASSERT_TRUE(use("res"));
    ASSERT_EQ(qb::RECCOUNT(rt), 3);
    qb::DBGOTO(rt, Value(3));
    EXPECT_EQ(field("NAME").text().substr(0, 5), "other");
    qb::DBCLOSEALL(rt);
  }
}

// A held row whose append fails, in a frame of its own: whether the failure
// unwound through the row's constructor.
[[gnu::noinline]] bool appendFails(qb::Runtime& rt) {
  try {
    qb::PendingRow row(rt);
    return false;
  } catch (const qb::Unwind&) {
    return true;
  }
}

// Writes over the stack where appendFails' frame was.
[[gnu::noinline]] void reuseTheStack() {
  volatile unsigned char junk[1 << 16];
  for (size_t i = 0; i < sizeof junk; ++i) junk[i] = 0xA5;
}

// An append that fails inside the row's constructor (a table that may not
// be written: read-only, or with a header whose record length differs from
// its fields), answered Quit (the run unwinds through the constructor) or
// Default (the row never came): the table lets go of the row there and
// then, so that its close, long after the row's frame is gone, neither
// calls back into it nor writes anything; the file is byte for byte what
// it was.
TEST_F(PendingRowTest, AnAppendThatFailsLeavesNothingHeld) {
  struct Case {
    const char* what;
    bool readOnly;
    char answer;
    const char* code;
  } cases[] = {
      {"read-only, Quit", true, 'Q', "DBFNTX/1025"},
      {"another record length in the header, Quit", false, 'Q', "DBFNTX/1012"},
      {"another record length in the header, Default", false, 'D', "DBFNTX/1012"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string before = oldTable(2);
    if (!c.readOnly) {
      before[10] = char(before[10] + 1);
      dir.write("res.dbf", before);
    }
    ASSERT_TRUE(use("res", c.readOnly));
    errors.clear();
    answers = std::string(1, c.answer);
    EXPECT_EQ(appendFails(rt), c.answer == 'Q');
    rt.quitRequested = false;
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(qbtest::code(errors[0]), c.code);
    reuseTheStack();
    EXPECT_EQ(qb::RECCOUNT(rt), 2);
    qb::DBCLOSEALL(rt);
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(fileBytes("res.dbf"), before);
  }
}

// An order the area keeps, for the check below.
class NoOrder : public qb::AreaOrder {
 public:
  void close(qb::Runtime&) override {}
  void rebuild(qb::Runtime&) override {}
  uint32_t first(qb::Runtime&) override { return 1; }
  uint32_t skip(qb::Runtime&, uint32_t, int64_t, bool&) override { return 0; }
  void recordChanging(qb::Runtime&, uint32_t) override {}
  void recordWritten(qb::Runtime&, uint32_t, bool) override {}
};

// A row can be held only on a table opened exclusively and without index
// orders; anything else is a programming error that ends the run at once,
// the table untouched.
TEST_F(PendingRowTest, HeldOnlyOnAnExclusiveTableWithoutOrders) {
  struct Case {
    const char* what;
    std::function<void()> open;
  } cases[] = {
      {"opened shared", [&] { ASSERT_TRUE(qb::DBUSEAREA(rt, false, "res", std::nullopt, {.shared = true})); }},
      {"with an index order", [&] {
         ASSERT_TRUE(use("res"));
         A().current().orders.push_back(std::make_unique<NoOrder>());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = oldTable(2);
    c.open();
    try {
      qb::PendingRow row(rt);
      ADD_FAILURE() << "a row held";
    } catch (const qb::InternalError& e) {
      EXPECT_EQ(e.code, qb::kPendingRowMisuse);
    }
    EXPECT_EQ(qb::RECCOUNT(rt), 2);
    qb::DBCLOSEALL(rt);
    EXPECT_EQ(fileBytes("res.dbf"), before);
    EXPECT_TRUE(errors.empty());
  }
}

}  // namespace
