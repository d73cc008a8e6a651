/*
 * Checks categoryPortfolio, which builds the wc19 portfolio from the base map cosmap.dbf and the
 * count file temp.txt. The count lines are cleaned into the lines table, then split into name and
 * count text in the indexed sc table. Each base-map SC value is looked up there, and the matching
 * counts are summed into NUMBER; wc19a keeps the rows as they were before that look-up. The
 * fixture writes both inputs and runs the stage. It then reads NUMBER back by LABEL after closing
 * every table, since the files are read straight from disk.
 */
#include "map/portfolio.h"

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "support/stage_fixture.h"

namespace {

using qbtest::Cell;
using qbtest::DbfField;
using std::string;
using std::vector;

// Ends with NOTE rather than LABEL, which shows both that LABEL is appended as a new last field
// and that NOTE is copied through.
const vector<DbfField> kMapFields = {{"SC", 'C', 60, 0},     {"X", 'N', 10, 4},      {"Y", 'N', 10, 4},
                                     {"CLUSTER", 'N', 3, 0}, {"NUMBER", 'N', 6, 0}, {"NOTE", 'C', 5, 0}};

class Portfolio : public qbtest::StageTest {
 protected:
  // A base map with the given names (positions and clusters made up from
  // the row number); `deleted` rows are marked deleted.
  void writeMap(const vector<string>& names, const vector<size_t>& deleted = {},
                const vector<DbfField>& fields = kMapFields) {
    vector<vector<Cell>> rows;
    for (size_t i = 0; i < names.size(); ++i)
      rows.push_back({names[i], 0.25 * double(i) - 1, 1.5 - 0.5 * double(i), int(i % 3) + 1, 77, qbtest::numbered("n", long(i))});
    qbtest::writeDbf(dir.file("cosmap.dbf"), fields, rows, deleted);
  }
  // "temp.txt" as the count stage leaves it: an empty line, then a line per
  // (name, count text), CR LF before each, and the closing 0x1A.
  void writeCounts(const vector<std::pair<string, string>>& lines) {
    // The leading CR LF, plus the one before each pair, give the two empty lines that come before
    // the pairs in lines.
    string t = "\r\n";
    for (const auto& [name, count] : lines) t += "\r\n" + name + "\t" + count;
    dir.write("temp.txt", t + "\x1a");
  }
  void run() { qb::categoryPortfolio(rt, p()); }
  // NUMBER of wc19 by LABEL, after the run.
  std::map<string, string> counts() {
    // Closing all areas first makes the stage's writes reach wc19.dbf before the file is read
    // directly.
    qb::DBCLOSEALL(rt);
    qbtest::DbfFile w = table("wc19");
    std::map<string, string> out;
    for (size_t r = 0; r < w.records.size(); ++r) out[w.text(r, "LABEL")] = w.trimmed(r, "NUMBER");
    return out;
  }
};

TEST_F(Portfolio, CountsLandOnTheRowsOfTheirCleanedNames) {
  // The fifth name, PHYSICS, is marked deleted yet still gets its count. The mixed-case
  // Mathematics still matches MATHEMATICS.
  writeMap({"ECOLOGY", "COMPUTER SCIENCE ARTIFICIAL INTELLIGENCE", "ZOOLOGY", "ENGINEERING ELECTRICAL ELECTRONIC",
            "PHYSICS", "Mathematics", "BIOLOGY"},
           {4});
  // Cleaning uppercases, drops commas and ampersands, and squeezes runs of blanks. So the
  // Engineering line becomes ENGINEERING ELECTRICAL ELECTRONIC.
  writeCounts({{"", "6"},
               {"Computer Science", "4"},
               {"Computer Science, Artificial Intelligence", "3"},
               {"Ecology", "5"},
               {"Engineering, Electrical & Electronic", "2"},
               {"MATHEMATICS", "7"},
               {"Physics", "1"},
               {"Unknown  Field", "9"},
               {"Zoology", "12"}});
  run();
  EXPECT_TRUE(errors.empty()) << errorCodes()[0];

  // The exit state: wc19 in natural order at its first record.
  EXPECT_EQ(aliasIn(1), "WC19");
  // lines is in area 2 and sc in area 3, both left at end of file, while area 1 stays current.
  EXPECT_EQ(aliasIn(2), "LINES");
  EXPECT_EQ(aliasIn(3), "SC");
  EXPECT_EQ(qb::areas(rt).currentNumber(), 1);
  EXPECT_EQ(qb::RECNO(rt), 1);
  // No index controls wc19, so its record order is the natural one.
  EXPECT_TRUE(qb::areas(rt).current().controlling == nullptr);
  qb::DBSELECTAREA(rt, qb::Value(2));
  EXPECT_TRUE(qb::EOF_(rt));
  qb::DBSELECTAREA(rt, qb::Value(3));
  EXPECT_TRUE(qb::EOF_(rt));

  // A name counts only where it names the category whole: neither the empty
  // name nor "COMPUTER SCIENCE" reaches a longer name.
  std::map<string, string> expected = {{"ECOLOGY", "5"},
                                       {"COMPUTER SCIENCE ARTIFICIAL INTELLIGENCE", "3"},
                                       {"ZOOLOGY", "12"},
                                       {"ENGINEERING ELECTRICAL ELECTRONIC", "2"},
                                       {"PHYSICS", "1"},
                                       {"Mathematics", "7"},
                                       {"BIOLOGY", "0"}};
  EXPECT_EQ(counts(), expected);

  // wc19: the base map's fields and rows, deletion marks kept, LABEL added.
  qbtest::DbfFile w = table("wc19"), m = table("cosmap");
  // wc19 copies every base-map field with its type, length and decimals, then adds exactly one
  // more.
  ASSERT_EQ(w.fields.size(), m.fields.size() + 1);
  for (size_t i = 0; i < m.fields.size(); ++i) {
    EXPECT_EQ(w.fields[i].name, m.fields[i].name);
    EXPECT_EQ(w.fields[i].type, m.fields[i].type);
    EXPECT_EQ(w.fields[i].length, m.fields[i].length);
    EXPECT_EQ(w.fields[i].decimals, m.fields[i].decimals);
  }
  EXPECT_EQ(w.fields.back().name, "LABEL");
  EXPECT_EQ(w.fields.back().type, 'C');
  EXPECT_EQ(w.fields.back().length, 60);
  ASSERT_EQ(w.records.size(), m.records.size());
  for (size_t r = 0; r < w.records.size(); ++r) {
    EXPECT_EQ(w.records[r].deleted, r == 4);
    for (const char* f : {"SC", "X", "Y", "CLUSTER", "NOTE"}) EXPECT_EQ(w.raw(r, f), m.raw(r, f)) << f;
    // LABEL is filled from SC on every row, deleted ones included.
    EXPECT_EQ(w.text(r, "LABEL"), m.text(r, "SC"));
  }

  // wc19a keeps the portfolio before the look-up.
  qbtest::DbfFile a = table("wc19a");
  ASSERT_EQ(a.records.size(), m.records.size());
  for (size_t r = 0; r < a.records.size(); ++r) {
    // Every NUMBER is 0 here: writeMap's preset 77 is cleared before any count is added.
    EXPECT_EQ(a.trimmed(r, "NUMBER"), "0");
    EXPECT_EQ(a.records[r].deleted, r == 4);
  }

  // lines: the count file's lines cleaned; sc: name and count text.
  qbtest::DbfFile l = table("lines");
  ASSERT_EQ(l.fields.size(), 1u);
  EXPECT_EQ(l.fields[0].name, "LINE");
  EXPECT_EQ(l.fields[0].length, 180);
  vector<string> lines;
  for (size_t r = 0; r < l.records.size(); ++r) lines.push_back(l.text(r, "LINE"));
  // "Unknown  Field" ends as UNKNOWN FIELD with a single blank.
  EXPECT_EQ(lines, (vector<string>{"", "", "\t6", "COMPUTER SCIENCE\t4", "COMPUTER SCIENCE ARTIFICIAL INTELLIGENCE\t3",
                                   "ECOLOGY\t5", "ENGINEERING ELECTRICAL ELECTRONIC\t2", "MATHEMATICS\t7",
                                   "PHYSICS\t1", "UNKNOWN FIELD\t9", "ZOOLOGY\t12"}));
  qbtest::DbfFile sc = table("sc");
  ASSERT_EQ(sc.fields.size(), 2u);
  EXPECT_EQ(sc.fields[0].name, "SC");
  EXPECT_EQ(sc.fields[0].length, 60);
  EXPECT_EQ(sc.fields[1].name, "NUMBER");
  EXPECT_EQ(sc.fields[1].type, 'C');
  EXPECT_EQ(sc.fields[1].length, 9);
  // sc gets one record per line that holds a name and count. The two empty lines give no record,
  // so 11 lines become 9 records.
  ASSERT_EQ(sc.records.size(), 9u);
  EXPECT_EQ(sc.raw(0, "SC"), string(60, ' '));
  // NUMBER is text of width 9, left-aligned and padded with blanks. The empty name gives an
  // all-blank SC.
  EXPECT_EQ(sc.raw(0, "NUMBER"), "6        ");
  EXPECT_EQ(sc.text(8, "SC"), "ZOOLOGY");
  EXPECT_EQ(sc.raw(8, "NUMBER"), "12       ");
  EXPECT_TRUE(dir.exists("sc.ntx"));
}

TEST_F(Portfolio, CountsOfNamesThatCleanToOneCategoryAddUp) {
  writeMap({"ECOLOGY", "ZOOLOGY"});
  // ECOLOGY, Ecology and Eco,logy all clean to ECOLOGY, so 2 + 3 + 4 = 9 lands on one row.
  writeCounts({{"ECOLOGY", "2"}, {"Ecology", "3"}, {"Eco,logy", "4"}, {"Zoology", "1"}});
  run();
  EXPECT_EQ(counts(), (std::map<string, string>{{"ECOLOGY", "9"}, {"ZOOLOGY", "1"}}));
}

TEST_F(Portfolio, ANameLongerThanTheKeyMatchesOnTheKeysWidth) {
  vector<DbfField> narrow = kMapFields;
  // SC narrowed to 10 characters, so cleaned names are matched on their first 10.
  narrow[0].length = 10;
  writeMap({"ABCDEFGHIJ", "ABCDE"}, {}, narrow);
  // ABCDEFGHIJKLM is cut to ABCDEFGHIJ and matches. ABCD is shorter than ABCDE, so ABCDE gets
  // nothing.
  writeCounts({{"abcdefghijklm", "4"}, {"ABCD", "2"}});
  run();
  EXPECT_EQ(counts(), (std::map<string, string>{{"ABCDEFGHIJ", "4"}, {"ABCDE", "0"}}));
}

TEST_F(Portfolio, ACountFollowedByACarriageReturnIsReadWhole) {
  writeMap({"ECOLOGY"});
  // The count text is 37 followed by a lone CR, before the CR LF.
  dir.write("temp.txt", "\r\n\r\nEcology\t37\r\r\n\x1a");
  run();
  qb::DBCLOSEALL(rt);
  // The CR stays in sc's text, yet the count still comes through as 37.
  EXPECT_EQ(table("sc").raw(0, "NUMBER"), "37\r      ");
  EXPECT_EQ(counts(), (std::map<string, string>{{"ECOLOGY", "37"}}));
}

TEST_F(Portfolio, AnEmptySetLeavesEveryCountZero) {
  writeMap({"ECOLOGY", "ZOOLOGY"});
  // Only the opening empty line is present, so sc stays empty and every NUMBER stays 0.
  dir.write("temp.txt", "\r\n\x1a");
  run();
  qb::DBCLOSEALL(rt);
  EXPECT_EQ(table("sc").records.size(), 0u);
  EXPECT_EQ(counts(), (std::map<string, string>{{"ECOLOGY", "0"}, {"ZOOLOGY", "0"}}));
}

TEST_F(Portfolio, ALabelHoldsTheFirstSixtyCharactersOfALongName) {
  vector<DbfField> wide = kMapFields;
  wide[0].length = 80;
  // 63 characters: longer than LABEL's width of 60, but within the widened SC of 80.
  const string name = string(58, 'A') + "BCDEF";
  writeMap({name}, {}, wide);
  writeCounts({});
  run();
  qb::DBCLOSEALL(rt);
  EXPECT_EQ(table("wc19").text(0, "LABEL"), name.substr(0, 60));
}

TEST_F(Portfolio, ACountWiderThanNumberIsADataWidthError) {
  vector<DbfField> narrow = kMapFields;
  // NUMBER narrowed to 2 digits, too few for the count 123.
  narrow[4].length = 2;
  writeMap({"ECOLOGY"}, {}, narrow);
  writeCounts({{"Ecology", "123"}});
  // With Q queued as the reply, the width error ends the run by throwing qb::Unwind.
  answers = "Q";
  EXPECT_THROW(run(), qb::Unwind);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].subsystem, "DBFNTX");
  EXPECT_EQ(errors[0].subCode, 1021);
}

// The base map is only read: one without write permission serves as well.
TEST_F(Portfolio, ABaseMapWithoutWritePermissionIsRead) {
  writeMap({"ECOLOGY", "ZOOLOGY"});
  // Read-only for everyone, so the run has to open it for reading only.
  ASSERT_EQ(::chmod(dir.file("cosmap.dbf").c_str(), 0444), 0);
  const string before = dir.read("cosmap.dbf");
  writeCounts({{"Ecology", "5"}});
  run();
  EXPECT_TRUE(errors.empty()) << errorCodes()[0];
  EXPECT_EQ(counts(), (std::map<string, string>{{"ECOLOGY", "5"}, {"ZOOLOGY", "0"}}));
  // The base map's bytes are unchanged after the run.
  EXPECT_EQ(dir.read("cosmap.dbf"), before);
}

TEST_F(Portfolio, AMissingBaseMapIsAnOpenError) {
  writeCounts({{"Ecology", "1"}});
  answers = "Q";
  EXPECT_THROW(run(), qb::Unwind);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].subsystem, "DBFNTX");
  EXPECT_EQ(errors[0].subCode, 1001);
  EXPECT_EQ(errors[0].fileName, "cosmap.dbf");
  // osCode carries the system error: 2 is ENOENT, no such file.
  EXPECT_EQ(errors[0].osCode, 2);
}

}  // namespace
