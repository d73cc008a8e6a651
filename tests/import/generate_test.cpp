// GENERATE: every import table created empty with exactly its structure,
// through the structure table, which is gone afterwards.
#include "import/generate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import/import_fixture.h"
#include "tables/work_areas.h"

namespace {

using qbtest::ImportRun;
using qbtest::TableFile;
using std::string;

// The expected file of one table: fields as "NAME TYPE LENGTH" and the record length from the
// header.
struct Want {
  string table;
  std::vector<string> fields;  // "NAME C 8" ...
  size_t recordLength;
};

const std::vector<Want>& wanted() {
  // Each record length is 1 plus the sum of the field lengths: data is 1+210+3=214 and au is
  // 1+8+80+4=93.
  static const std::vector<Want> w = {
      {"data", {"DATA C 210", "FIELDN C 3"}, 214},
      {"au", {"NR C 8", "AU C 80", "AUNR N 4"}, 93},
      {"af", {"NR C 8", "AU C 80", "AUNR N 4"}, 93},
      {"em", {"NR C 8", "AU C 80", "AUNR N 4"}, 93},
      {"cs", {"NR C 8", "CSNR N 6", "CS C 254", "COUNTRY C 80"}, 349},
      {"cr", {"NR C 8", "CR C 254", "RAU C 254", "RPY N 5", "JOURNALCR C 40", "DOI C 120"}, 682},
      {"core",
       {"NR C 8",      "TI C 254",  "SO C 154",      "SE C 154", "LA C 10",       "DT C 50",  "AB M 10",
        "SN C 15",     "PU C 50",   "TC N 6",        "BP C 10",  "EP C 10",       "PG C 3",   "J9 C 40",
        "PY C 10",     "PD C 10",   "VL C 10",       "IS C 5",   "DOI C 90",      "UT C 30",  "PMID C 10",
        "RP C 254",    "DE C 254",  "NREF N 5",      "WC C 254", "SC C 254",      "ID C 254", "FU C 254",
        "FU_LONG M 10", "FX C 254", "FX_LONG M 10", "Z9 N 6",   "U1 N 6",        "U2 N 6",   "GA C 10",
        "CR C 80"},
       2851},
      {"csau", {"NR C 8", "AFNR N 6", "CSNR N 6"}, 21},
  };
  return w;
}

std::vector<string> fieldsOf(const TableFile& t) {
  std::vector<string> out;
  for (const auto& f : t.fields) {
    out.push_back(f.name + " " + f.type + " " + std::to_string(f.length));
    // No field, numeric ones included, has decimals.
    EXPECT_EQ(f.decimals, 0) << f.name;
  }
  return out;
}

TEST(Generate, CreatesEveryTableEmptyWithItsStructure) {
  ImportRun run;
  // LEFTOVER exists only to show that GENERATE releases named variables; it is checked as gone at
  // the end.
  qb::assignName(run.rt, "LEFTOVER", qb::Value(1));
  qb::GENERATE(run.rt);

  for (const Want& w : wanted()) {
    SCOPED_TRACE(w.table);
    TableFile t = run.table(w.table);
    // core, the only table with memo (M) fields, gets the version byte 0x83; the others get 0x03.
    EXPECT_EQ(t.version, w.table == "core" ? 0x83 : 0x03);
    EXPECT_EQ(fieldsOf(t), w.fields);
    EXPECT_EQ(t.recordLength, w.recordLength);
    EXPECT_EQ(t.count, 0u);
  }
  // The memo file holds nothing but its 512-byte header.
  EXPECT_EQ(run.dir.read("core.dbt").size(), 512u) << "a fresh memo file: its header block only";
  EXPECT_FALSE(run.dir.exists("temp.dbf"));
  EXPECT_TRUE(run.errors.empty());

  // Left as the clear-all sequence leaves it.
  qb::WorkAreas& areas = qb::areas(run.rt);
  // Area 1 is current, and none of areas 1 to 9 holds a table.
  EXPECT_EQ(areas.currentNumber(), 1);
  for (uint16_t a = 1; a <= 9; ++a) EXPECT_FALSE(areas.area(a).used()) << "area " << a;
  EXPECT_EQ(run.rt.vars.find(run.rt.sym("LEFTOVER")), nullptr);
}

TEST(Generate, ASecondRunLeavesNoRowsOfTheFirst) {
  ImportRun run;
  // A one-record import fills core and au, and its abstract makes the memo file grow.
  run.run("PT J\nAU Doe, J\nTI A title\nAB An abstract.\nER\n");
  ASSERT_EQ(run.table("core").count, 1u);
  ASSERT_EQ(run.table("au").count, 1u);
  // A stale memo file of core is cut back as well.
  ASSERT_GT(run.dir.read("core.dbt").size(), 512u);
  // A temp.dbf that is not a valid table must not stop GENERATE, and it is gone afterwards.
  run.dir.write("temp.dbf", "not a table");

  qb::GENERATE(run.rt);
  for (const Want& w : wanted()) {
    SCOPED_TRACE(w.table);
    TableFile t = run.table(w.table);
    EXPECT_EQ(t.count, 0u);
    EXPECT_EQ(fieldsOf(t), w.fields);
  }
  EXPECT_EQ(run.dir.read("core.dbt").size(), 512u);
  EXPECT_FALSE(run.dir.exists("temp.dbf"));
}

TEST(Generate, CoreStructureListMatchesTheTable) {
  // The list the program keeps for core is the one the file gets.
  const auto& rows = qb::coreStructure();
  ASSERT_EQ(rows.size(), 36u);
  size_t length = 1;
  // The length starts at 1 and counts each row's width; a width that is not positive counts as 10,
  // the memo length, giving the 2851 of the core header.
  for (const auto& r : rows) length += size_t(r.width > 0 ? r.width : 10);
  EXPECT_EQ(length, 2851u);
}

}  // namespace
