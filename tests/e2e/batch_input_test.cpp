// Keys on standard input (the batch form): input that ends at a key wait
// fails the run (exit code 1, "Input ended at:
// " and the call levels on standard error, no results row), and no key is
// thrown away, however long the name typed ahead while the import runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <string>

#include "support/dbf_file.h"
#include "support/test_support.h"

using qbtest::copyExamples;
using qbtest::RunResult;
using qbtest::Scratch;
using std::string;

namespace {

// The report with every line number as "(n)": the lines are those of the
// procedures' code, which the report names but this test does not pin.
string withoutLines(const string& report) { return std::regex_replace(report, std::regex(R"(\(\d+\))"), "(n)"); }

TEST(BatchInput, InputEndingAtAKeyWaitFailsTheRun) {
  // An earlier whole run: the results table holds its row.
  Scratch earlier;
  qbtest::earlierRun(earlier);

  const string atName = "\r\nInput ended at: INKEY (n)\r\n__ACCEPT (n)\r\nDIVERS19B (n) in indicators\r\n"
                        "MAIN (n) in driver\r\n";
  const struct Case {
    const char* what;
    const char* keys;
    bool withoutExport;
    string report;
  } cases[] = {
      {"the name without its Enter", "xxmy run", false, atName},
      {"no keys at all", "", false, "\r\nInput ended at: INKEY (n)\r\n__WAIT (n)\r\nMAIN (n) in driver\r\n"},
      {"the keys of the two screens alone", "xx", false, atName},
      // The retry prompt takes the letters one by one (none is "n"), and
      // the Enter, while data.txt stays missing; then the input ends.
      {"no data.txt, letters at the retry prompt", "xxtest\r", true,
       "\r\nInput ended at: INKEY (n)\r\nREADMODAL (n)\r\nISI (n) in import\r\nMAIN (n) in driver\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch dir;
    qbtest::copyFolder(earlier, dir);
    if (c.withoutExport) {
      ASSERT_EQ(::unlink(dir.file("data.txt").c_str()), 0);
    }
    const std::map<string, string> before = qbtest::folderFiles(dir);
    RunResult r = qbtest::runProgram(dir.path(), c.keys);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(withoutLines(r.err), c.report) << r.err;
    EXPECT_TRUE(dir.read("div_wc19.dbf") == before.at("div_wc19.dbf")) << "the results table changed";
    if (c.withoutExport) {
      EXPECT_TRUE(qbtest::folderFiles(dir) == before) << "a file changed";
    }
  }

  // In a first run's folder no results table is made either.
  Scratch fresh;
  copyExamples(fresh);
  RunResult r = qbtest::runProgram(fresh.path(), "xxmy run");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(withoutLines(r.err), atName) << r.err;
  EXPECT_FALSE(fresh.exists("div_wc19.dbf"));
}

// The 200-record example takes long enough that the keyboard polls of its
// import meet the name typed ahead: the first 50 keys wait in the ring, the
// rest, the Enter included, in the input. The row is named with the name's
// first 50 characters, as when the name is typed at the prompt.
TEST(BatchInput, ANameLongerThanTheRingIsNotLost) {
  for (size_t length : {50, 60, 300}) {
    SCOPED_TRACE(length);
    Scratch dir;
    copyExamples(dir);
    string name;
    for (size_t i = 0; i < length; ++i) name += char('A' + i % 26);
    RunResult r = qbtest::runProgram(dir.path(), "xx" + name + "\r");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    qbtest::DbfFile results = qbtest::readDbf(dir.file("div_wc19.dbf"));
    ASSERT_EQ(results.records.size(), 1u);
    EXPECT_EQ(results.raw(0, "NAME"), name.substr(0, 50));
  }
}

}  // namespace
