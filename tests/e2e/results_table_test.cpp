// A results table changed by another program so that its header's record
// length no longer follows its fields: the run that would add its row stops
// at the corruption error, and the table keeps every byte, whether the box
// is answered with Quit or with Default at each change (a run that goes on
// past such errors has failed all the same: they are listed on standard
// error and its exit code is 1).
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
    bool reachesItsEnd;   // after Default at every change
    const char* refused;  // the operation the corruption error comes from
  } changes[] = {
      {"the length of RAO", 32 + 32 + 16, 9, true, "DBAPPEND"},
      // RAO read as text of 1544 bytes: the file holds no whole row by the
      // fields, fewer than its header counts, and its open refuses it.
      {"the type letter of RAO", 32 + 32 + 11, 'C', false, "DBUSEAREA"},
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
    const std::string report = "\r\nError DBFNTX/1012  Corruption detected: div_wc19.dbf\r\nCalled from " +
                               std::string(c.refused) + "(0)  \r\n";
    EXPECT_EQ(quit.err.substr(0, report.size()), report);
    EXPECT_EQ(dir.read("div_wc19.dbf"), table);

    // Default at the append and at every field the run stores afterwards.
    RunResult defaults = qbtest::runProgram(dir.path(), "xx\n" + std::string(40, 'd') + "qqq");
    EXPECT_EQ(defaults.exitCode, 1) << defaults.err;
    const std::string passedOver = "\r\nError DBFNTX/1012  Corruption detected: div_wc19.dbf";
    if (c.reachesItsEnd) {
      // Nothing on standard error but the row not added for the first error
      // passed over, then the errors passed over, one line each.
      std::string err = defaults.err;
      const std::string noRow = "\r\nNo row was added to div_wc19.dbf: a step its values are computed from failed: " +
                                passedOver.substr(2);
      ASSERT_EQ(err.rfind(noRow, 0), 0u) << err;
      err.erase(0, noRow.size());
      ASSERT_FALSE(err.empty());
      while (err.rfind(passedOver, 0) == 0) err.erase(0, passedOver.size());
      EXPECT_EQ(err, "") << defaults.err;
    } else {
      EXPECT_NE(defaults.err.find(passedOver), std::string::npos) << defaults.err;
    }
    EXPECT_EQ(dir.read("div_wc19.dbf"), table);
  }
}

// Batch input that ends while an error box waits: nobody can answer it, so
// the run ends as after "Quit": exit code 1 and the error's report on
// standard error, never a cancel that passes for success. Keys typed ahead
// still answer the boxes first, in order, and an error they pass over with
// Default is listed after the report. The end of the input at an ordinary
// key wait fails the run too, with its own report.
TEST(ResultsTable, EndOfInputAtItsErrorBoxQuits) {
  Scratch dir;
  qbtest::earlierRun(dir);
  ASSERT_EQ(::chmod(dir.file("div_wc19.dbf").c_str(), 0444), 0);
  const std::string table = dir.read("div_wc19.dbf");

  struct Case {
    const char* input;
    std::string errStart;
    std::string errEnd;
  } cases[] = {
      // The table cannot be written: its open error, Quit.
      {"xxname\r",
       "\r\nError DBFNTX/1001  Open error: div_wc19.dbf (DOS Error 5)\r\nCalled from DBUSEAREA(0)  \r\n"
       "Called from DIVERS19B(",
       "  "},
      // Retry typed ahead meets the same error again.
      {"xxname\rr", "\r\nError DBFNTX/1001  Open error: div_wc19.dbf (DOS Error 5)\r\nCalled from DBUSEAREA",
       "  "},
      // Default typed ahead: the append on the empty area, whose box has
      // only Quit; the open error passed over comes after its report.
      {"xxname\rd", "\r\nError DBCMD/2001  Workarea not in use: DBAPPEND\r\nCalled from DBAPPEND(0)  ",
       ")  \r\nError DBFNTX/1001  Open error: div_wc19.dbf (DOS Error 5)"},
      // The end at the import's notes, an ordinary key wait.
      {"x", "\r\nInput ended at: INKEY (0)\r\n__WAIT (0)\r\nISI (", " in driver\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    RunResult r = qbtest::runProgram(dir.path(), c.input);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.substr(0, c.errStart.size()), c.errStart) << r.err;
    EXPECT_EQ(r.err.find("Cancelled"), std::string::npos) << r.err;
    ASSERT_GE(r.err.size(), c.errEnd.size());
    EXPECT_EQ(r.err.substr(r.err.size() - c.errEnd.size()), c.errEnd) << r.err;
    EXPECT_EQ(dir.read("div_wc19.dbf"), table);
  }
}

}  // namespace
