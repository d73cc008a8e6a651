// A results table changed by another program so that its header's record
// length no longer follows its fields: the run that would add its row stops
// at the corruption error, and the table keeps every byte, whether the box
// is answered with Quit or with Default at each change.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

using qbtest::RunResult;
using qbtest::Scratch;

namespace {

void copyExamples(const Scratch& dir) {
  for (const char* f : {"data.txt", "cosmap.dbf", "cosine.dbf"})
    dir.write(f, qbtest::readFile(std::string(QB_SOURCE_DIR) + "/examples/" + f));
}

TEST(ResultsTable, AHeaderThatNoLongerFitsItsFieldsIsNeverWritten) {
  struct Change {
    const char* what;
    size_t at;  // the second descriptor is RAO, N 8 6
    char to;
    int exitCode;  // after Default at every change
  } changes[] = {
      {"the length of RAO", 32 + 32 + 16, 9, 0},
      // RAO read as text of 1544 bytes: the table reads as empty, and the
      // result line that formats RAO as a number ends in its argument error.
      {"the type letter of RAO", 32 + 32 + 11, 'C', 1},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    Scratch dir;
    copyExamples(dir);
    RunResult first = qbtest::runProgram(dir.path(), "xx\n");
    ASSERT_EQ(first.exitCode, 0) << first.err;
    std::string table = dir.read("div_wc19.dbf");
    ASSERT_EQ(table.size(), 482u + 196 + 1);
    table[c.at] = c.to;
    dir.write("div_wc19.dbf", table);

    RunResult quit = qbtest::runProgram(dir.path(), "xx\nq");
    EXPECT_EQ(quit.exitCode, 1);
    const std::string report = "\r\nError DBFNTX/1012  Corruption detected: div_wc19.dbf\r\nCalled from DBAPPEND(0)  \r\n";
    EXPECT_EQ(quit.err.substr(0, report.size()), report);
    EXPECT_EQ(dir.read("div_wc19.dbf"), table);

    // Default at the append and at every field the run stores afterwards.
    RunResult defaults = qbtest::runProgram(dir.path(), "xx\n" + std::string(40, 'd') + "qqq");
    EXPECT_EQ(defaults.exitCode, c.exitCode) << defaults.err;
    if (c.exitCode == 0) {
      EXPECT_EQ(defaults.err, "");
    }
    EXPECT_EQ(dir.read("div_wc19.dbf"), table);
  }
}

}  // namespace
