// Runs that end by a given-up import are failures: exit code 1 and why on
// standard error, with nothing of an earlier run changed and no results row.
// An export with no record (another export format, or no export at all) is
// given up after its records are looked for; "n" at the retry prompt gives
// up a missing export; Default at a copy's error box gives up the copy. A
// run that reaches its end, and a cancel, still end with exit code 0.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

using qbtest::copyExamples;
using qbtest::earlierRun;
using qbtest::RunResult;
using qbtest::Scratch;
using std::string;

namespace {

// The files of the map and the results that a given-up run must not write.
const std::vector<string> kRunFiles = {"vos.txt", "vos2.txt", "analyze.txt", "wc19.dbf", "div_wc19.dbf"};

// `text` as UTF-16 LE with its byte-order mark (ASCII text only).
string utf16le(const string& text) {
  string out = "\xFF\xFE";
  for (char c : text) out += string{c, '\0'};
  return out;
}

TEST(GivenUpRuns, AnExportWithNoRecordEndsTheRunWithItsReason) {
  const string tabbed = "PT\tAU\tBA\tTI\tSO\tWC\r\nJ\tDoe, J\t\tA title\tA JOURNAL\tEcology\r\n"
                        "J\tRoe, R\t\tAnother title\tB JOURNAL\tOptics\r\n";
  const struct Case {
    const char* name;
    string data;
  } cases[] = {
      {"an empty file", ""},
      {"a tab-delimited export, UTF-8", "\xEF\xBB\xBF" + tabbed},
      {"a tab-delimited export, UTF-8 without a byte-order mark", tabbed},
      {"a tab-delimited export, UTF-16", utf16le(tabbed)},
      {"a BibTeX export",
       "@article{ WOS:000123,\n  author = {Doe, J and Roe, R},\n  title = {A title},\n  journal = {A JOURNAL},\n"
       "  year = {2019},\n}\n"},
      {"a text without \"PT\" and \"ER\" lines", "Papers on the subject:\nDoe, J. A title. A JOURNAL, 2019.\n"},
  };
  const string report = qbtest::noRecordReport();
  // The final screen as the program prints it when its output is no
  // terminal: the three lines at rows 10 to 12, column 1, and nothing else.
  const std::vector<string>& lines = qbtest::kNoRecordLines;
  const string screen = string(10, '\n') + " " + lines[0] + "\n " + lines[1] + "\n " + lines[2] + "\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // A first run in the folder: none of the run's files is written.
      Scratch dir;
      copyExamples(dir, {"cosmap.dbf", "cosine.dbf"});
      dir.write("data.txt", c.data);
      RunResult r = qbtest::runProgram(dir.path(), "xxname\r");
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.err, report);
      EXPECT_EQ(r.out, screen);
      for (const string& f : kRunFiles) EXPECT_FALSE(dir.exists(f)) << f;
    }
    {
      // After an earlier run: its map files and results stay as they were.
      Scratch dir;
      earlierRun(dir);
      const std::map<string, string> before = qbtest::folderFiles(dir);
      dir.write("data.txt", c.data);
      RunResult r = qbtest::runProgram(dir.path(), "xxname\r");
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.err, report);
      EXPECT_EQ(r.out, screen);
      for (const string& f : kRunFiles) EXPECT_TRUE(dir.read(f) == before.at(f)) << f << " changed";
    }
  }
}

// "n" at the retry prompt: the prompt's first line on standard error, and
// not a file made or changed.
TEST(GivenUpRuns, NoAtTheRetryPromptEndsTheRunWithItsReason) {
  Scratch dir;
  earlierRun(dir);
  ASSERT_EQ(::unlink(dir.file("data.txt").c_str()), 0);
  const std::map<string, string> before = qbtest::folderFiles(dir);
  RunResult r = qbtest::runProgram(dir.path(), "xxn");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "\r\nThere is no file data.txt");
  EXPECT_NE(r.out.find(" There is no file data.txt\n"), string::npos) << r.out;
  EXPECT_TRUE(qbtest::folderFiles(dir) == before);
}

// Default at the error box of a copy of the import gives the import up: the
// run fails with the very report that Quit writes at the same box, and
// leaves the earlier run's map files and results as they were. In batch
// form the letters typed ahead for the run's name meet the box first: the
// "d" of "second" answers Default there.
TEST(GivenUpRuns, DefaultAtACopysErrorBoxFailsWithTheReportQuitWrites) {
  const struct Case {
    const char* file;  // made read-only
    const char* message;
  } cases[] = {
      {"data2.txt", "\r\nError SDF/1004  Create error: data2.txt (DOS Error 5)\r\nCalled from ISI("},
      {"abstract.txt", "\r\nError SDF/1004  Create error: abstract.txt (DOS Error 5)\r\nCalled from ISI("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Scratch dir;
    earlierRun(dir);
    const std::map<string, string> before = qbtest::folderFiles(dir);
    ASSERT_EQ(::chmod(dir.file(c.file).c_str(), 0444), 0);

    RunResult quit = qbtest::runProgram(dir.path(), "xxq");
    EXPECT_EQ(quit.exitCode, 1);
    EXPECT_EQ(quit.err.substr(0, string(c.message).size()), c.message) << quit.err;
    EXPECT_EQ(quit.err.substr(quit.err.size() - 2), "  ") << "the report ends after its last caller";
    for (const char* keys : {"xxd", "xxsecond\r"}) {
      SCOPED_TRACE(keys);
      RunResult given = qbtest::runProgram(dir.path(), keys);
      EXPECT_EQ(given.exitCode, 1);
      EXPECT_EQ(given.err, quit.err);
      for (const string& f : kRunFiles) EXPECT_TRUE(dir.read(f) == before.at(f)) << f << " changed";
    }
  }
}

// What is no give-up keeps its exit code 0: a run that reaches its end
// (nothing on standard error) and a cancel (its "Cancelled at:" report).
TEST(GivenUpRuns, AWholeRunAndACancelStillEndWithExitCode0) {
  Scratch dir;
  earlierRun(dir);  // a whole run: exit code 0, nothing on standard error
  RunResult second = qbtest::runProgram(dir.path(), "xxsecond\r");
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(second.err, "");
  // Alt+C at the import's notes.
  RunResult cancel = qbtest::runProgram(dir.path(), "x\x1b" "c");
  EXPECT_EQ(cancel.exitCode, 0);
  EXPECT_EQ(cancel.err.rfind("\r\nCancelled at: ", 0), 0u) << cancel.err;
}

}  // namespace
