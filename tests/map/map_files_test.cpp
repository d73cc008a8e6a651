/*
 * Checks mapFiles, which turns the portfolio table open in area 1 into tab-separated map files.
 * vos.txt and vos2.txt each get a header, then one CR LF–prefixed line per record, and end with a
 * 0x1A byte; the companion files are written nearly empty. Before each run the fixture builds
 * wc19.dbf and opens it with the console off. The tests compare the written bytes, the table's
 * position afterwards, the screen, and the error raised when coordinates are missing.
 */
#include "map/map_files.h"

#include <string>
#include <vector>

#include "console/settings.h"
#include "console/variables.h"
#include "support/stage_fixture.h"

namespace {

using qbtest::Cell;
using qbtest::DbfField;
using std::string;
using std::vector;

// Same layout as the portfolio stage's wc19: SC and LABEL as text, X and Y with four decimals, and
// CLUSTER and the NUMBER count as numbers.
const vector<DbfField> kPortfolioFields = {{"SC", 'C', 60, 0},      {"X", 'N', 10, 4},     {"Y", 'N', 10, 4},
                                           {"CLUSTER", 'N', 3, 0}, {"NUMBER", 'N', 6, 0}, {"LABEL", 'C', 60, 0}};
// Written as the first line of both vos.txt and vos2.txt, with no CR LF before it.
const string kHeader = "id\tlabel\tx\ty\tweight\tcluster";

class MapFiles : public qbtest::StageTest {
 protected:
  // Opens `wc19` in area 1 as the portfolio stage leaves it, console off.
  void openPortfolio(const vector<vector<Cell>>& rows, const vector<size_t>& deleted = {}) {
    qbtest::writeDbf(dir.file("wc19.dbf"), kPortfolioFields, rows, deleted);
    qb::SET(rt, qb::setting::Console, qb::Value("off"));
    qb::DBSELECTAREA(rt, qb::Value("1"));
    ASSERT_TRUE(qb::DBUSEAREA(rt, false, "wc19"));
  }
  void run() { qb::mapFiles(rt, p()); }
};

TEST_F(MapFiles, OneLinePerRowWithPositionWeightAndCluster) {
  // The counts cover each weight case. NUMBER 0 gives 0.1, and 3 gives log2 3 = 1.585, printed as
  // 1.58. 9999 gives 13.29, and x and y keep four decimals.
  openPortfolio({{"ECOLOGY", -0.5, 0.25, 1, 0, "ECOLOGY"},
                 {"ZOOLOGY", 1.0, -2.125, 2, 1, "ZOOLOGY"},
                 {"BIOLOGY", 0.0, 0.0, 3, 2, "BIOLOGY"},
                 {"PHYSICS", 12.3456, 1.5, 4, 3, "PHYSICS"},
                 {"OPTICS", -0.0001, 9.0, 5, 10, "OPTICS"},
                 {"   LEADING", 0.1, 0.2, 6, 100, "   LEADING"},
                 {"MANY", 0.3, 0.4, 17, 9999, "MANY"}},
                {4});
  run();
  EXPECT_TRUE(errors.empty());
  // The run leaves wc19 back at its first record, with the alternate setting off.
  EXPECT_EQ(qb::RECNO(rt), 1);
  EXPECT_FALSE(qb::EOF_(rt));
  EXPECT_FALSE(rt.settings.alternate());

  // Columns: record number, label, x, y, weight (log2 of the count, 0.1
  // without papers), cluster. The deleted row 5 has its line too.
  const vector<vector<string>> rows = {{"1", "ECOLOGY", "-0.5000", "0.2500", "0.1", "1"},
                                       {"2", "ZOOLOGY", "1.0000", "-2.1250", "0.00", "2"},
                                       {"3", "BIOLOGY", "0.0000", "0.0000", "1.00", "3"},
                                       {"4", "PHYSICS", "12.3456", "1.5000", "1.58", "4"},
                                       {"5", "OPTICS", "-0.0001", "9.0000", "3.32", "5"},
                                       {"6", "LEADING", "0.1000", "0.2000", "6.64", "6"},
                                       {"7", "MANY", "0.3000", "0.4000", "13.29", "17"}};
  // vos2.txt differs from vos.txt only in the ECOLOGY row, whose cluster column is 0. Leading
  // blanks in LABEL are dropped in both files.
  string vos = kHeader, vos2 = kHeader;
  for (const auto& r : rows) {
    string line = r[0] + "\t" + r[1] + "\t" + r[2] + "\t" + r[3] + "\t" + r[4] + "\t";
    vos += "\r\n" + line + r[5];
    vos2 += "\r\n" + line + (r[1] == "ECOLOGY" ? "0" : r[5]);
  }
  // Both files end with 0x1A straight after the last line, with no CR LF after it.
  EXPECT_EQ(file("vos.txt"), vos + "\x1a");
  EXPECT_EQ(file("vos2.txt"), vos2 + "\x1a");

  // The companion files; "vos18a.txt" stays open until the clear-all.
  EXPECT_EQ(file("wc19.vec"), "\r\n\x1a");
  EXPECT_EQ(file("wc19.cls"), "\r\n\x1a");
  EXPECT_EQ(file("vos5.txt"), "\x1a");
  EXPECT_EQ(file("vos18.txt"), "\x1a");
  EXPECT_EQ(file("vos18a.txt"), "");
  EXPECT_TRUE(rt.output.alternate.open());
  // The clear-all closes the alternate file, and only then is its closing 0x1A written.
  qb::clearAll(rt);
  EXPECT_EQ(file("vos18a.txt"), "\x1a");
}

TEST_F(MapFiles, AnEmptyPortfolioGivesTheHeaderOnly) {
  // With no records, only the header and the end byte are written.
  openPortfolio({});
  run();
  EXPECT_EQ(file("vos.txt"), kHeader + "\x1a");
  EXPECT_EQ(file("vos2.txt"), kHeader + "\x1a");
}

TEST_F(MapFiles, NothingReachesTheScreen) {
  openPortfolio({{"ECOLOGY", 0.5, 0.5, 1, 4, "ECOLOGY"}});
  string before;
  // All 25 screen rows are captured before and after the run, so any write to the screen shows as
  // a difference.
  for (int r = 0; r < 25; ++r) before += rt.screen.rowText(r);
  run();
  string after;
  for (int r = 0; r < 25; ++r) after += rt.screen.rowText(r);
  EXPECT_EQ(after, before);
}

TEST_F(MapFiles, ABaseMapWithoutCoordinatesFailsAtTheFirstRow) {
  // This table has no X or Y field, so reading X on the first record raises BASE/1003.
  qbtest::writeDbf(dir.file("wc19.dbf"), {{"SC", 'C', 60, 0}, {"NUMBER", 'N', 6, 0}, {"LABEL", 'C', 60, 0}},
                   {{"ECOLOGY", 1, "ECOLOGY"}});
  qb::SET(rt, qb::setting::Console, qb::Value("off"));
  ASSERT_TRUE(qb::DBUSEAREA(rt, false, "wc19"));
  // With Q queued as the reply, the error ends the run by throwing qb::Unwind.
  answers = "Q";
  EXPECT_THROW(run(), qb::Unwind);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].subsystem + "/" + std::to_string(errors[0].subCode), "BASE/1003");
  EXPECT_EQ(errors[0].operation, "X");
}

}  // namespace
