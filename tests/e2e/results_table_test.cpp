// A results table changed by another program so that its header's record
// length no longer follows its fields: the run that would add its row stops
// at the corruption error, and the table keeps every byte, whether the box
// is answered with Quit or with Default at each change.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/test_support.h"

using qbtest::RunResult;
using qbtest::copyExamples;
using qbtest::Scratch;

namespace {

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
    qbtest::earlierRun(dir);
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

// Batch input that ends while an error box waits: nobody can answer it, so
// the run ends as after "Quit": exit code 1 and the error's report on
// standard error, never a cancel that passes for success. Keys typed ahead
// still answer the boxes first, in order. The end of the input at an
// ordinary key wait is the console's close, as before: a cancel, exit 0.
TEST(ResultsTable, EndOfInputAtItsErrorBoxQuits) {
  Scratch dir;
  qbtest::earlierRun(dir);
  ASSERT_EQ(::chmod(dir.file("div_wc19.dbf").c_str(), 0444), 0);
  const std::string table = dir.read("div_wc19.dbf");

  struct Case {
    const char* input;
    int exitCode;
    std::string errStart;
  } cases[] = {
      // The table cannot be written: its open error, Quit.
      {"xxname\r", 1,
       "\r\nError DBFNTX/1001  Open error: div_wc19.dbf (DOS Error 5)\r\nCalled from DBUSEAREA(0)  \r\n"
       "Called from DIVERS19B("},
      // Retry typed ahead meets the same error again.
      {"xxname\rr", 1, "\r\nError DBFNTX/1001  Open error: div_wc19.dbf (DOS Error 5)\r\nCalled from DBUSEAREA"},
      // Default typed ahead: the append on the empty area, whose box has
      // only Quit.
      {"xxname\rd", 1, "\r\nError DBCMD/2001  Workarea not in use: DBAPPEND\r\nCalled from DBAPPEND(0)  "},
      // The end at the import's notes, an ordinary key wait.
      {"x", 0, "\r\nCancelled at: INKEY (0)\r\n__WAIT (0)\r\nISI ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    RunResult r = qbtest::runProgram(dir.path(), c.input);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.err.substr(0, c.errStart.size()), c.errStart) << r.err;
    if (c.exitCode == 1) {
      EXPECT_EQ(r.err.find("Cancelled"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.substr(r.err.size() - 2), "  ") << "the report ends after its last caller";
    }
    EXPECT_EQ(dir.read("div_wc19.dbf"), table);
  }
}

}  // namespace
