// A base map that already has a field LABEL: the portfolio made from its
// structure plus the label field would name LABEL twice, a table every
// reader takes apart differently. Its creation is refused at the create
// error naming the field and the table; "Quit" there ends the run (exit
// code 1), no table with the name twice is made, the earlier run's work
// table of that name is left as it was, and no results row is added.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/dbf_file.h"
#include "support/test_support.h"

using qbtest::DbfFile;
using qbtest::RunResult;
using qbtest::Scratch;
using std::string;

namespace {

// The example's base map with a field LABEL C 20 after its own fields.
void writeBaseMapWithLabel(const Scratch& dir) {
  const DbfFile base = qbtest::readDbf(string(QB_SOURCE_DIR) + "/examples/cosmap.dbf");
  qbtest::require(base.ok && !base.records.empty(), "the example's base map was not read");
  std::vector<qbtest::DbfField> fields = base.fields;
  fields.push_back({"LABEL", 'C', 20, 0});
  std::vector<std::vector<qbtest::Cell>> rows;
  std::vector<size_t> deleted;
  for (size_t r = 0; r < base.records.size(); ++r) {
    std::vector<qbtest::Cell> row;
    for (const string& v : base.records[r].values) row.emplace_back(v);  // the stored bytes as they are
    row.emplace_back(base.text(r, "SC"));
    rows.push_back(std::move(row));
    if (base.records[r].deleted) deleted.push_back(r);
  }
  qbtest::writeDbf(dir.file("cosmap.dbf"), fields, rows, deleted);
}

TEST(BaseMapFields, ALabelFieldStopsTheRunAtTheCreateError) {
  Scratch earlier;
  qbtest::earlierRun(earlier);
  Scratch dir;
  qbtest::copyFolder(earlier, dir);
  writeBaseMapWithLabel(dir);
  const std::map<string, string> before = qbtest::folderFiles(dir);

  // "q" answers the box; without one, "quit" would be the run's name.
  RunResult r = qbtest::runProgram(dir.path(), "xxquit\r");
  EXPECT_EQ(r.exitCode, 1);
  const string report = "\r\nError DBFNTX/1020  Create error (field LABEL named twice): wc19a.dbf\r\n";
  EXPECT_EQ(r.err.substr(0, report.size()), report) << r.err;

  const std::map<string, string> after = qbtest::folderFiles(dir);
  // Nothing of the refused table: the earlier run's file stands as it was.
  EXPECT_TRUE(after.at("wc19a.dbf") == before.at("wc19a.dbf")) << "wc19a.dbf changed";
  for (const char* f : {"cosmap.dbf", "cosine.dbf", "div_wc19.dbf"})
    EXPECT_TRUE(after.at(f) == before.at(f)) << f << " changed";
  // No table of the folder names a field twice; the portfolio stopped at
  // the copy of the base map, whose one LABEL is the user's.
  for (const auto& [name, bytes] : after) {
    if (name.size() < 4 || name.substr(name.size() - 4) != ".dbf") continue;
    std::set<string> names;
    for (const qbtest::DbfField& f : qbtest::readDbf(dir.file(name)).fields)
      EXPECT_TRUE(names.insert(f.name).second) << name << " names " << f.name << " twice";
  }
  const DbfFile wc19 = qbtest::readDbf(dir.file("wc19.dbf"));
  ASSERT_FALSE(wc19.fields.empty());
  EXPECT_EQ(wc19.fields.back().name, "LABEL");
  EXPECT_EQ(wc19.fields.back().length, 20);
}

}  // namespace
