// The fixed category table wc10 and "wc10.vec", counted from hand-made `wc`
// tables.
#include "import/fixed_categories.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "console/calls.h"
#include "import/import_fixture.h"
#include "support/dbf_file.h"
#include "support/stage_fixture.h"

namespace {

using qbtest::Cell;
using qbtest::DbfField;
using std::string;
using std::vector;

// Fixture for the wc10 stage: writeWc sets up the input wc.dbf, run performs the stage, and the
// static helpers build the expected vector file, NUMBER cell and list position.
class FixedCategories : public qbtest::StageTest {
 protected:
  // `wc` with one row per piece, all of one record.
  void writeWc(const vector<string>& pieces) {
    vector<vector<Cell>> rows;
    // Every row belongs to the one record "n1" and carries its 1-based place among the pieces, so
    // three pieces give the numbers 1, 2 and 3.
    for (size_t i = 0; i < pieces.size(); ++i) rows.push_back({"n1", pieces[i], int(i + 1)});
    qbtest::writeDbf(dir.file("wc.dbf"), qbtest::kWcFields, rows);
  }
  void run() {
    // The Procedure is made before the call so that categoryVector runs inside a procedure named
    // SC09; the call chain checked in the last test depends on that name.
    qb::Procedure sc09(rt, "SC09", "import");
    qb::categoryVector(rt, sc09);
  }
  // The vector file for the given counts (by list position, others 0).
  static string vectorFile(const std::map<size_t, int>& counts) {
    // CR LF comes before each line, the header comes first, and then one count follows for each of
    // the 224 categories in list order; e.g. counts {0: 1} give "\r\n*Vertices 224\r\n1\r\n0…"
    // with the 0x1A byte after the last CR LF.
    string out = "\r\n*Vertices 224";
    for (size_t i = 0; i < 224; ++i) out += "\r\n" + std::to_string(counts.count(i) ? counts.at(i) : 0);
    return out + "\r\n\x1A";
  }
  static string rightAligned(int n) {
    string s = std::to_string(n);
    // Pads to the six-character width of NUMBER, so 2 becomes five blanks followed by "2".
    return string(6 - s.size(), ' ') + s;
  }
  static size_t position(const string& name) {
    auto list = qb::fixedCategoryList();
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i] == name) return i;
    // A name missing from the list fails the test, but the function still returns 0 so the caller
    // can go on.
    ADD_FAILURE() << "not in the list: " << name;
    return 0;
  }
};

// The built-in list must match tools/wc-categories.txt line for line, so the program and the tools
// count into the same positions.
TEST_F(FixedCategories, TheListIsTheOneTheToolsRead) {
  std::ifstream in(string(QB_SOURCE_DIR) + "/tools/wc-categories.txt");
  vector<string> lines;
  for (string line; std::getline(in, line);) lines.push_back(line);
  auto list = qb::fixedCategoryList();
  ASSERT_EQ(list.size(), 224u);
  EXPECT_EQ(vector<string>(list.begin(), list.end()), lines);
  EXPECT_EQ(list.front(), "ACOUSTICS");
  EXPECT_EQ(list.back(), "ZOOLOGY");
  // Distinct and in ascending order when padded to the key's 60 characters,
  // so the index order is the list order.
  for (size_t i = 1; i < list.size(); ++i) {
    // Padding with blanks makes a shorter name sort before a longer one that starts with it:
    // "HISTORY" padded has a blank (0x20) where "HISTORY & PHILOSOPHY OF SCIENCE" has '&' (0x26).
    string a(list[i - 1]), b(list[i]);
    ASSERT_LE(b.size(), 60u);
    a.resize(60, ' ');
    b.resize(60, ' ');
    EXPECT_LT(a, b) << list[i - 1] << " / " << list[i];
  }
}

// A piece counts into the category it names whole, letter case aside.
TEST_F(FixedCategories, EachPieceCountsIntoTheCategoryItNamesWhole) {
  struct Piece {
    string wc;
    const char* into;  // nullptr: counted nowhere
  };
  // Only a piece equal to a whole name, ignoring case, is counted. A prefix, a leading blank, an
  // unknown name, a piece with "|||" in it or two names in one piece count nowhere.
  const vector<Piece> pieces = {
      {"Computer Science, Information Systems", "COMPUTER SCIENCE, INFORMATION SYSTEMS"},
      {"COMPUTER SCIENCE, INFORMATION SYSTEMS", "COMPUTER SCIENCE, INFORMATION SYSTEMS"},
      {"computer science, information systems", "COMPUTER SCIENCE, INFORMATION SYSTEMS"},
      {"History", "HISTORY"},
      {"History & Philosophy of Science", "HISTORY & PHILOSOPHY OF SCIENCE"},
      {"Psychology", "PSYCHOLOGY"},
      {"Psychology, Applied", "PSYCHOLOGY, APPLIED"},
      {"Women's Studies", "WOMEN'S STUDIES"},
      {"Acoustics", "ACOUSTICS"},
      {"Zoology", "ZOOLOGY"},
      // Only the beginning of longer names, or no name at all.
      {"Computer Science", nullptr},
      {"Engineering", nullptr},
      {"Physics", nullptr},
      {"Hist", nullptr},
      {"", nullptr},
      {" Acoustics", nullptr},
      {"Astrology", nullptr},
      {"Artificial Intelli||| gence", nullptr},
      {"Acoustics|||", nullptr},
      {"Acoustics; Zoology", nullptr},
  };
  vector<string> wc;
  std::map<size_t, int> counts;
  for (const Piece& p : pieces) {
    wc.push_back(p.wc);
    // Counts are keyed by list position, and pieces naming the same category add up: the three
    // spellings of COMPUTER SCIENCE, INFORMATION SYSTEMS give it 3.
    if (p.into) ++counts[position(p.into)];
  }
  writeWc(wc);
  run();
  EXPECT_TRUE(errors.empty()) << errorCodes()[0];
  // Afterwards WC10 is open in area 1 and WC in area 2. All tables are closed before the files are
  // read back.
  EXPECT_EQ(aliasIn(1), "WC10");
  EXPECT_EQ(aliasIn(2), "WC");
  qb::DBCLOSEALL(rt);

  qbtest::DbfFile wc10 = table("wc10");
  auto list = qb::fixedCategoryList();
  ASSERT_EQ(wc10.records.size(), 224u);
  for (size_t i = 0; i < 224; ++i) {
    SCOPED_TRACE(list[i]);
    // The SC field holds the category name, trimmed here, in list order.
    EXPECT_EQ(wc10.text(i, "SC"), list[i]);
    // A category nothing counted into keeps NUMBER blank.
    EXPECT_EQ(wc10.raw(i, "NUMBER"), counts.count(i) ? rightAligned(counts[i]) : string(6, ' '));
  }
  EXPECT_EQ(file("wc10.vec"), vectorFile(counts));
  // "Acoustics" is counted once; " Acoustics", "Acoustics|||" and "Acoustics; Zoology" add nothing
  // to it.
  EXPECT_EQ(wc10.raw(position("ACOUSTICS"), "NUMBER"), "     1");
  // The piece split by "|||" does not count into the artificial intelligence category.
  EXPECT_EQ(wc10.raw(position("COMPUTER SCIENCE, ARTIFICIAL INTELLIGENCE"), "NUMBER"), string(6, ' '));
}

// With no wc rows, wc10 still gets all 224 categories, each NUMBER stays blank, and every count in
// the vector file is 0.
TEST_F(FixedCategories, AnEmptyCategoryTableLeavesEveryCountAtZero) {
  writeWc({});
  run();
  EXPECT_TRUE(errors.empty());
  qb::DBCLOSEALL(rt);
  qbtest::DbfFile wc10 = table("wc10");
  ASSERT_EQ(wc10.records.size(), 224u);
  for (size_t i = 0; i < 224; ++i) EXPECT_EQ(wc10.raw(i, "NUMBER"), string(6, ' '));
  EXPECT_EQ(file("wc10.vec"), vectorFile({}));
}

TEST_F(FixedCategories, StructureTableAndTableLayout) {
  // A temp.dbf and a wc10.dbf from before, each with a stale row, are replaced: temp ends with
  // only the two structure rows and wc10 with the new layout.
  qbtest::writeDbf(dir.file("temp.dbf"), qbtest::kWcFields, {{"old", "old", 1}});
  qbtest::writeDbf(dir.file("wc10.dbf"), qbtest::kWcFields, {{"old", "old", 1}});
  writeWc({"Zoology", "Zoology"});
  run();
  EXPECT_TRUE(errors.empty());
  qb::DBCLOSEALL(rt);
  qbtest::DbfFile temp = table("temp");
  ASSERT_EQ(temp.records.size(), 2u);
  // The structure table holds field names and types in lower case, while wc10 itself gets them in
  // upper case.
  EXPECT_EQ(temp.text(0, "FIELD_NAME"), "sc");
  EXPECT_EQ(temp.text(0, "FIELD_TYPE"), "c");
  EXPECT_EQ(temp.trimmed(0, "FIELD_LEN"), "60");
  // FIELD_DEC is left as three blanks, not a zero.
  EXPECT_EQ(temp.raw(0, "FIELD_DEC"), "   ");
  EXPECT_EQ(temp.text(1, "FIELD_NAME"), "number");
  EXPECT_EQ(temp.text(1, "FIELD_TYPE"), "n");
  EXPECT_EQ(temp.trimmed(1, "FIELD_LEN"), "6");
  EXPECT_EQ(temp.raw(1, "FIELD_DEC"), "   ");
  qbtest::DbfFile wc10 = table("wc10");
  ASSERT_EQ(wc10.fields.size(), 2u);
  EXPECT_EQ(wc10.fields[0].name, "SC");
  EXPECT_EQ(wc10.fields[0].type, 'C');
  EXPECT_EQ(wc10.fields[0].length, 60);
  EXPECT_EQ(wc10.fields[1].name, "NUMBER");
  EXPECT_EQ(wc10.fields[1].type, 'N');
  EXPECT_EQ(wc10.fields[1].length, 6);
  EXPECT_EQ(wc10.fields[1].decimals, 0);
  // Position 223 is ZOOLOGY, the last entry, so its two pieces give "     2".
  EXPECT_EQ(wc10.raw(223, "NUMBER"), "     2");
  // The index sc.ntx is created alongside wc10.
  EXPECT_TRUE(dir.exists("sc.ntx"));
}

TEST_F(FixedCategories, AMissingCategoryTableIsAnOpenError) {
  answers = "Q";
  // Without wc.dbf the open fails; the error names wc.dbf with subcode 1001, and the run unwinds.
  EXPECT_THROW(run(), qb::Unwind);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0].subCode, 1001);
  EXPECT_EQ(errors[0].fileName, "wc.dbf");
}

// SC09 runs as a procedure of its own, called by ISI: a "wc10.vec" that
// cannot be created is reported from there, and with Default the import goes
// on without it.
TEST(FixedCategoriesInTheImport, AVectorFileThatCannotBeCreatedIsReportedFromSc09) {
  qbtest::ImportRun run;
  // A directory at the path of wc10.vec keeps the file from being created.
  ASSERT_EQ(::mkdir(run.dir.file("wc10.vec").c_str(), 0755), 0);
  std::vector<string> chain;
  std::vector<qb::ErrorRecord> seen;
  // Records each error together with the procedure chain, read innermost first from PROCNAME until
  // it returns an empty name, and answers false.
  run.rt.errorHandler = [&](qb::Runtime& rt, qb::ErrorRecord& e) -> qb::Value {
    seen.push_back(e);
    for (int n = 0; !qb::PROCNAME(rt, n).empty(); ++n) chain.push_back(qb::PROCNAME(rt, n));
    return qb::Value(false);
  };
  run.run(qbtest::exportLines({"PT J", "WC Zoology", "ER"}));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].subsystem, "TERM");
  EXPECT_EQ(seen[0].subCode, 2013);
  EXPECT_EQ(seen[0].fileName, "wc10.vec");
  // The error is raised in SET, called from SC09, which ISI called.
  EXPECT_EQ(chain, (std::vector<string>{"SET", "SC09", "ISI"}));
  qbtest::TableFile wc10 = run.table("wc10");
  // wc10 is still written with the Zoology count, and the later stages run and write batch.txt.
  EXPECT_EQ(wc10.number(223, "NUMBER"), 1);
  EXPECT_EQ(run.dir.read("batch.txt"), "\r\n|||||n1|\x1A");
}

}  // namespace
