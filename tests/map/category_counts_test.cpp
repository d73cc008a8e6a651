#include "map/category_counts.h"

#include <string>
#include <vector>

#include "console/default_error.h"
#include "console/settings.h"
#include "support/copy_faults.h"
#include "support/stage_fixture.h"

namespace {

using qbtest::Cell;
using qbtest::kWcFields;
using std::string;
using std::vector;

class CategoryCounts : public qbtest::StageTest {
 protected:
  // `wc` with one row per (record key, category), in the import's
  // structure unless `fields` says otherwise.
  void writeWc(const vector<std::pair<string, string>>& rows, const vector<qbtest::DbfField>& fields = kWcFields) {
    vector<vector<Cell>> cells;
    for (const auto& [nr, wc] : rows) cells.push_back({nr, wc, 1});
    qbtest::writeDbf(dir.file("wc.dbf"), fields, cells);
  }
  void run() { qb::categoryCounts(rt, p()); }
  bool counted() { return qb::categoryCounts(rt, p()); }
};

vector<std::pair<string, string>> manyCategories() {
  vector<std::pair<string, string>> rows;
  for (int i = 0; i < 300; ++i) rows.push_back({qbtest::numbered("n", i), qbtest::numbered("Category ", 1000 + i)});
  return rows;
}

TEST_F(CategoryCounts, OneRowPerCategoryWithItsCountAndTheCountFile) {
  writeWc({{"n1", "Zoology"},
           {"n1", "Ecology"},
           {"n2", "Ecology"},
           {"n3", "ECOLOGY"},
           {"n3", "Zoology"},
           {"n4", ""},
           {"n4", "Ecology"},
           {"n5", "Zoology"}});
  run();
  EXPECT_TRUE(errors.empty()) << errors.size();

  // The exit state: `wc` under index1 at its end, console output off.
  EXPECT_EQ(aliasIn(1), "WC");
  EXPECT_TRUE(qb::EOF_(rt));
  EXPECT_FALSE(rt.settings.console());
  EXPECT_FALSE(rt.settings.alternate());
  EXPECT_FALSE(rt.output.alternate.open());
  EXPECT_TRUE(dir.exists("index1.ntx"));

  // The rows kept are each category's first, in record order, with the
  // key of the first record that carries it; letter case matters.
  qb::DBCLOSEALL(rt);
  qbtest::DbfFile wc = table("wc");
  vector<string> rows;
  for (size_t r = 0; r < wc.records.size(); ++r) {
    EXPECT_FALSE(wc.records[r].deleted);
    rows.push_back(wc.text(r, "NR") + "|" + wc.text(r, "WC") + "|" + wc.raw(r, "WCNR"));
  }
  EXPECT_EQ(rows, (vector<string>{"n1|Zoology|     3", "n1|Ecology|     3", "n3|ECOLOGY|     1", "n4||     1"}));

  // In index order: the blank category first, upper case before lower.
  const string expected = "\r\n\r\n\t1\r\nECOLOGY\t1\r\nEcology\t3\r\nZoology\t3\x1a";
  EXPECT_EQ(qbtest::hex(file("analyze.txt")), qbtest::hex(expected));
  EXPECT_EQ(file("temp.txt"), expected);
}

TEST_F(CategoryCounts, AnEmptySetWritesOnlyTheEmptyLine) {
  writeWc({});
  run();
  EXPECT_EQ(file("analyze.txt"), "\r\n\x1a");
  EXPECT_EQ(file("temp.txt"), "\r\n\x1a");
}

// Categories with one paper each whose lines (CR LF, name, TAB, "1") fill
// the count file so that byte 512 is the last of a line: `more` adds lines.
vector<std::pair<string, string>> blockFill(int more) {
  // 2 bytes of the first line end, then lines of name length + 4 bytes:
  // ten of 50 and one of 9 make 509, so the file's byte 512 is the 0x1A,
  // or with more lines the CR of the next line end.
  vector<std::pair<string, string>> rows;
  for (int i = 0; i < 10; ++i) rows.push_back({"n1", qbtest::numbered("C", i).append(44, 'x')});
  rows.push_back({"n1", "D0000"});
  for (int i = 0; i < more; ++i) rows.push_back({"n1", qbtest::numbered("E", i)});
  return rows;
}

TEST_F(CategoryCounts, AFileOfOneBlockIsCopiedUnchanged) {
  writeWc(blockFill(0));
  run();
  string a = file("analyze.txt");
  ASSERT_EQ(a.size(), 512u);
  EXPECT_EQ(a[511], '\x1a');
  EXPECT_EQ(file("temp.txt"), a);
}

TEST_F(CategoryCounts, ALineEndSplitByTheBlockEdgeGainsACarriageReturn) {
  writeWc(blockFill(3));
  run();
  string a = file("analyze.txt");
  ASSERT_GT(a.size(), 520u);
  ASSERT_EQ(a.substr(511, 2), "\r\n");
  string expected = a.substr(0, 512) + "\r" + a.substr(512);
  EXPECT_EQ(qbtest::hex(file("temp.txt")), qbtest::hex(expected));
}

TEST_F(CategoryCounts, LongFilesAreCopiedBlockByBlock) {
  writeWc(manyCategories());
  run();
  string a = file("analyze.txt"), t = file("temp.txt");
  ASSERT_GT(a.size(), 5000u);
  EXPECT_EQ(t, qbtest::countFileCopy(a));
}

// The copy that the portfolio reads the counts back from: every failure is
// reported; Retry gives the whole copy, Default ends the stage (false) and
// fails the run with the error's report, the run ending at the box (Quit,
// the input's end, a break signal) unwinds; none of them leaves a short
// "temp.txt" to be read.
TEST_F(CategoryCounts, AFailedCopyIsReportedAndNeverLeavesAShortCopy) {
  for (const qbtest::CopyFault& c : qbtest::copyFaults("analyze.txt", "temp.txt", 1, 1, 100)) {
    for (qbtest::AtBox how : qbtest::kAtBox) {
      SCOPED_TRACE(c.name + ", " + qbtest::nameOf(how));
      qb::DBCLOSEALL(rt);
      rt.quitRequested = false;
      rt.errorLevel = 0;
      qbtest::BoxConsole* con = qbtest::useBoxConsole(rt);
      auto faulty = std::make_shared<qbtest::FaultyFiles>();
      rt.fileSystem = faulty;
      writeWc(manyCategories());
      dir.write("temp.txt", qbtest::kOlderCopy);
      faulty->fail(c.fault);
      errors.clear();
      rt.errorHandler = [&](qb::Runtime& r, qb::ErrorRecord& e) -> qb::Value {
        errors.push_back(e);
        return qbtest::answerAtBox(r, *con, e, how);
      };
      qbtest::expectEnd(qbtest::unlessUnwound([&] { return counted(); }), how, rt, *con, c);
      qbtest::expectCopyError(errors, c);
      EXPECT_EQ(rt.files.openCount(), 0u);
      qbtest::expectTarget(dir, "temp.txt", c, how == qbtest::AtBox::Retry, qbtest::countFileCopy(file("analyze.txt")));
    }
  }
}

TEST_F(CategoryCounts, CountsBeyondFourDigitsAreStoredAndWritten) {
  const vector<std::pair<string, int>> groups = {{"Alpha", 9999}, {"Beta", 10000}, {"Gamma", 1}, {"Zeta", 100000}};
  vector<std::pair<string, string>> rows;
  for (int i = 0; i < 100000; ++i)
    for (const auto& [name, n] : groups)
      if (i < n) rows.push_back({qbtest::numbered("n", i + 1), name});
  writeWc(rows);
  run();
  EXPECT_TRUE(errors.empty()) << errorCodes()[0];

  qb::DBCLOSEALL(rt);
  qbtest::DbfFile wc = table("wc");
  vector<string> stored;
  for (size_t r = 0; r < wc.records.size(); ++r) stored.push_back(wc.text(r, "WC") + "|" + wc.raw(r, "WCNR"));
  EXPECT_EQ(stored, (vector<string>{"Alpha|  9999", "Beta| 10000", "Gamma|     1", "Zeta|100000"}));
  const string expected = "\r\n\r\nAlpha\t9999\r\nBeta\t10000\r\nGamma\t1\r\nZeta\t100000\x1a";
  EXPECT_EQ(qbtest::hex(file("analyze.txt")), qbtest::hex(expected));
  EXPECT_EQ(file("temp.txt"), expected);
}

// A count wider than the table's WCNR (here a `wc` whose WCNR has four
// digits, as `au`'s position field) is the field's data width error.
TEST_F(CategoryCounts, ACountAboveTheFieldWidthIsADataWidthError) {
  vector<std::pair<string, string>> rows(10000, {"n1", "Ecology"});
  writeWc(rows, {{"NR", 'C', 8, 0}, {"WC", 'C', 60, 0}, {"WCNR", 'N', 4, 0}});
  answers = "Q";
  EXPECT_THROW(run(), qb::Unwind);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].subsystem, "DBFNTX");
  EXPECT_EQ(errors[0].subCode, 1021);
  EXPECT_EQ(errors[0].description, "Data width error");
}

TEST_F(CategoryCounts, AMissingCategoryTableIsAnOpenError) {
  answers = "D";
  EXPECT_THROW(run(), qb::Unwind);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].subsystem + "/" + std::to_string(errors[0].subCode), "DBFNTX/1001");
  EXPECT_EQ(errors[0].description, "Open error");
  EXPECT_EQ(errors[0].fileName, "wc.dbf");
  EXPECT_EQ(errors[0].osCode, 2);
  // After Default the index creation finds the area empty: Quit only.
  EXPECT_EQ(errors[1].description, "Workarea not in use");
  EXPECT_FALSE(errors[1].canDefault);
  EXPECT_FALSE(dir.exists("analyze.txt"));
}

}  // namespace
