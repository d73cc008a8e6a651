// An error answered "Default" at its box lets the run go on without what
// failed, but the run has not done its work: when it ends, standard error
// lists each such error on a line of its own (the box's own text), and a run
// that reaches its end after one exits 1. In batch form the letters typed
// ahead for the run's name answer the boxes: the "d" of "second" is Default.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "support/dbf_file.h"
#include "support/test_support.h"

using qbtest::copyExamples;
using qbtest::RunResult;
using qbtest::Scratch;
using std::string;

namespace {

// The example export cut after its first `records` records: another set,
// whose map differs from the whole example's.
string firstRecords(const string& exportText, int records) {
  size_t at = 0;
  for (int n = 0; n < records; ++n) at = exportText.find("\nER\n", at) + 4;
  return exportText.substr(0, at);
}

std::vector<string> rowNames(const Scratch& dir) {
  std::vector<string> names;
  qbtest::DbfFile results = qbtest::readDbf(dir.file("div_wc19.dbf"));
  for (size_t r = 0; r < results.records.size(); ++r) names.push_back(results.text(r, "NAME"));
  return names;
}

// The values of the results table's last row.
std::vector<string> lastRowValues(const Scratch& dir) {
  static const std::vector<string> valueFields = {"RAO",  "TRUE", "DIV",     "DIV_STAR", "GINI", "SIMPSON", "SHANNON",
                                                  "HMAX", "VARIETY", "DISP", "H_HMAX", "NTOT", "NSUB"};
  qbtest::DbfFile t = qbtest::readDbf(dir.file("div_wc19.dbf"));
  std::vector<string> values;
  for (const string& f : valueFields) values.push_back(t.raw(t.records.size() - 1, f));
  return values;
}

// A new export in the folder of an earlier run whose "vos2.txt" is
// read-only: its create error takes the "d" of the name as Default, the run
// goes on to its end (the rest of the name names its row), "vos2.txt" keeps
// the earlier set's map while the other map file takes the new set's, and
// standard error says what was passed over.
TEST(PassedOver, AMapFileThatCannotBeCreatedFailsTheRunThatGoesOn) {
  Scratch dir;
  earlierRun(dir);
  dir.write("data.txt", firstRecords(dir.read("data.txt"), 100));
  const std::map<string, string> before = qbtest::folderFiles(dir);
  ASSERT_EQ(::chmod(dir.file("vos2.txt").c_str(), 0444), 0);

  RunResult r = qbtest::runProgram(dir.path(), "xxsecond dataset\r");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "\r\nError TERM/2013  Create error: vos2.txt (DOS Error 5)");
  EXPECT_TRUE(dir.read("vos2.txt") == before.at("vos2.txt"));
  EXPECT_FALSE(dir.read("vos.txt") == before.at("vos.txt")) << "the run did not go on to the map";
  EXPECT_EQ(rowNames(dir), (std::vector<string>{"first", " dataset"}));
}

// Every output of the run that its row does not read and that cannot be
// created, answered Default: one line on standard error, exit code 1, the
// file as the earlier run left it, and the run's row stored.
TEST(PassedOver, EachOutputThatCannotBeCreatedIsListed) {
  Scratch earlier;
  earlierRun(earlier);
  const struct Case {
    const char* file;
    const char* line;
  } cases[] = {
      {"vos.txt", "Error TERM/2013  Create error: vos.txt (DOS Error 5)"},
      {"batch.txt", "Error TERM/2013  Create error: batch.txt (DOS Error 5)"},
      {"wc10.vec", "Error TERM/2013  Create error: wc10.vec (DOS Error 5)"},
      {"wc19.vec", "Error TERM/2013  Create error: wc19.vec (DOS Error 5)"},
      {"wc19.cls", "Error TERM/2013  Create error: wc19.cls (DOS Error 5)"},
      {"vos5.txt", "Error TERM/2013  Create error: vos5.txt (DOS Error 5)"},
      {"vos18.txt", "Error TERM/2013  Create error: vos18.txt (DOS Error 5)"},
      {"vos18a.txt", "Error TERM/2013  Create error: vos18a.txt (DOS Error 5)"},
      {"au.ntx", "Error DBFNTX/1006  Create error: au.ntx (DOS Error 5)"},
      {"au9.ntx", "Error DBFNTX/1006  Create error: au9.ntx (DOS Error 5)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Scratch dir;
    qbtest::copyFolder(earlier, dir);
    const string old = dir.read(c.file);
    ASSERT_EQ(::chmod(dir.file(c.file).c_str(), 0444), 0);
    RunResult r = qbtest::runProgram(dir.path(), "xxdsecond\r");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "\r\n" + string(c.line));
    EXPECT_TRUE(dir.read(c.file) == old);
    EXPECT_EQ(rowNames(dir), (std::vector<string>{"first", "second"}));
  }
}

// A new export in the folder of an earlier run, where a file that a step of
// the row's values writes cannot be made: Default lets the run go on to its
// end, but values computed without that step are no results. The row is
// not stored (the results table byte for byte as it was), standard error
// says so and why, then lists the error passed over; exit code 1. (Without
// the index of the count order the Gini coefficient came out below 0; with
// analyze.txt passed over, the new run stored the earlier run's counts
// under its own name.)
TEST(PassedOver, AStepTheRowIsComputedFromLeavesNoRow) {
  Scratch earlier;
  earlierRun(earlier);
  earlier.write("data.txt", firstRecords(earlier.read("data.txt"), 100));
  const struct Case {
    const char* file;
    const char* keys;  // Default at the box: before the name prompt, or after it
    const char* line;
  } cases[] = {
      {"i2.ntx", "xxbad\rd", "Error DBFNTX/1006  Create error: i2.ntx (DOS Error 5)"},
      {"analyze.txt", "xxdbad\r", "Error TERM/2013  Create error: analyze.txt (DOS Error 5)"},
      {"index1.ntx", "xxdbad\r", "Error DBFNTX/1006  Create error: index1.ntx (DOS Error 5)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Scratch dir;
    qbtest::copyFolder(earlier, dir);
    const string results = dir.read("div_wc19.dbf");
    ASSERT_EQ(::chmod(dir.file(c.file).c_str(), 0444), 0);
    RunResult r = qbtest::runProgram(dir.path(), c.keys);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "\r\nNo row was added to div_wc19.dbf: a step its values are computed from failed: " +
                         string(c.line) + "\r\n" + c.line);
    EXPECT_TRUE(dir.read("div_wc19.dbf") == results) << "the results table changed";
  }
}

// Every file a run writes, made read-only and, in turn, a folder, with
// Default answered at every box (and the rest of the keys at the name
// prompt): whatever the run makes of it, it never stores a row that a run
// of the same export without the fault would not store. The results table
// either stays byte for byte as it was, or gains one row whose values are
// those of the run without the fault.
TEST(PassedOver, NoFileThatCannotBeWrittenGivesAWrongRow) {
  Scratch earlier;
  earlierRun(earlier);
  earlier.write("data.txt", firstRecords(earlier.read("data.txt"), 100));
  const string results = earlier.read("div_wc19.dbf");
  std::vector<string> sound;
  {
    Scratch clean;
    qbtest::copyFolder(earlier, clean);
    RunResult r = qbtest::runProgram(clean.path(), "xxclean\r");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    sound = lastRowValues(clean);
  }

  const string keys = "xx" + string(30, 'd') + "\r" + string(30, 'd');
  for (const auto& [file, bytes] : qbtest::folderFiles(earlier)) {
    if (file == "data.txt" || file == "cosmap.dbf" || file == "cosine.dbf" || file == "div_wc19.dbf") continue;
    for (bool folder : {false, true}) {
      SCOPED_TRACE(file + (folder ? " as a folder" : " read-only"));
      Scratch dir;
      qbtest::copyFolder(earlier, dir);
      if (folder) {
        ASSERT_EQ(::unlink(dir.file(file).c_str()), 0);
        ASSERT_EQ(::mkdir(dir.file(file).c_str(), 0755), 0);
      } else {
        ASSERT_EQ(::chmod(dir.file(file).c_str(), 0444), 0);
      }
      RunResult r = qbtest::runProgram(dir.path(), keys);
      EXPECT_EQ(r.exitCode, 1) << r.err;
      const string after = dir.read("div_wc19.dbf");
      if (after == results) continue;
      ASSERT_EQ(after.size(), results.size() + 196) << r.err;
      EXPECT_EQ(lastRowValues(dir), sound) << r.err;
    }
  }
}

// A record with 10,000 authors: the au row of the last one takes a position
// past AUNR's four digits, the data width error. The author tables are no
// input of the results row: Default there fails the run (exit 1, the error
// listed) but stores its row, with the values the set gives.
TEST(PassedOver, AnAuthorPositionPastItsFieldLeavesTheRowStanding) {
  Scratch earlier;
  earlierRun(earlier);
  const string first = firstRecords(earlier.read("data.txt"), 100);
  auto withAuthors = [&](int authors) {
    string record = "PT J\nAU Author, A0\n";
    for (int i = 1; i < authors; ++i) record += "   Author, A" + std::to_string(i) + "\n";
    return first + record + "TI Many authors\nWC Ecology; Physics, Particles & Fields\nPY 2021\nER\n";
  };
  Scratch sound;
  qbtest::copyFolder(earlier, sound);
  sound.write("data.txt", withAuthors(1));
  RunResult clean = qbtest::runProgram(sound.path(), "xxsound\r");
  ASSERT_EQ(clean.exitCode, 0) << clean.err;

  Scratch dir;
  qbtest::copyFolder(earlier, dir);
  dir.write("data.txt", withAuthors(10000));
  RunResult r = qbtest::runProgram(dir.path(), "xxdsecond\r");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "\r\nError DBFNTX/1021  Data width error: AUNR");
  EXPECT_EQ(qbtest::readDbf(dir.file("au.dbf")).records.size(), qbtest::readDbf(sound.file("au.dbf")).records.size() + 9999);
  EXPECT_EQ(rowNames(dir), (std::vector<string>{"first", "second"}));
  EXPECT_EQ(lastRowValues(dir), lastRowValues(sound));
}

// A base map whose NUMBER is too narrow for the set's counts: each count
// past its one digit is the data width error, and Default leaves "*" where
// the count belongs. The indicators computed from that portfolio are no
// results: the row is not stored, and standard error says why.
TEST(PassedOver, ACountTooWideForTheBaseMapLeavesNoRow) {
  Scratch dir;
  earlierRun(dir);
  qbtest::DbfFile base = qbtest::readDbf(dir.file("cosmap.dbf"));
  const int number = base.index("NUMBER");
  ASSERT_GE(number, 0);
  base.fields[size_t(number)].length = 1;
  std::vector<std::vector<qbtest::Cell>> rows;
  for (const qbtest::DbfRecord& rec : base.records) {
    std::vector<qbtest::Cell> row(rec.values.begin(), rec.values.end());
    row[size_t(number)] = "0";
    rows.push_back(row);
  }
  qbtest::writeDbf(dir.file("cosmap.dbf"), base.fields, rows);
  const string results = dir.read("div_wc19.dbf");

  RunResult r = qbtest::runProgram(dir.path(), "xx" + string(40, 'd') + "\r");
  EXPECT_EQ(r.exitCode, 1);
  const string widthError = "Error DBFNTX/1021  Data width error: NUMBER";
  const string head =
      "\r\nNo row was added to div_wc19.dbf: a step its values are computed from failed: " + widthError + "\r\n" + widthError;
  EXPECT_EQ(r.err.substr(0, head.size()), head) << r.err;
  EXPECT_TRUE(dir.read("div_wc19.dbf") == results) << "the results table changed";
  qbtest::DbfFile wc19 = qbtest::readDbf(dir.file("wc19.dbf"));
  size_t stars = 0;
  for (size_t i = 0; i < wc19.records.size(); ++i) stars += wc19.raw(i, "NUMBER") == "*";
  EXPECT_GT(stars, 0u) << "no count was too wide";
}

// Default at a missing base map: the next operation fails on the empty work
// area, whose box offers only Quit (the input has ended: Quit). Its report is
// followed by the error passed over, its cause. No row is stored.
TEST(PassedOver, TheCauseOfALaterErrorIsListed) {
  Scratch dir;
  earlierRun(dir);
  ASSERT_EQ(::unlink(dir.file("cosmap.dbf").c_str()), 0);
  const string results = dir.read("div_wc19.dbf");
  RunResult r = qbtest::runProgram(dir.path(), "xxd");
  EXPECT_EQ(r.exitCode, 1);
  const string head = "\r\nError DBCMD/2001  Workarea not in use: DBGOTOP\r\nCalled from DBGOTOP(0)  \r\nCalled from MAIN(";
  const string tail = ")  \r\nError DBFNTX/1001  Open error: cosmap.dbf (DOS Error 2)";
  EXPECT_EQ(r.err.substr(0, head.size()), head) << r.err;
  ASSERT_GE(r.err.size(), tail.size());
  EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
  EXPECT_TRUE(dir.read("div_wc19.dbf") == results);
}

}  // namespace
