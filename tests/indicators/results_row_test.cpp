// The results table gains a row only when every value of it is stored. Each
// failure after the run record's append (the similarity table that cannot
// be opened, read or rewritten, or is cut short; an index file of the
// computation that cannot be written) ends the run at its error box: the
// results table is then byte for byte what it was, and one this run created
// holds no row. Answered with Default instead, the run either ends all the
// same or adds one whole row. A results table another run made meanwhile
// through a shared link is extended, never made again over its rows; a new
// one is whole or not made at all.
#include <unistd.h>

#include <filesystem>

#include "indicators/indicator_fixture.h"
#include "platform/files.h"
#include "support/faulty_files.h"

using namespace indtest;
using qbtest::FaultyFiles;

namespace {

const std::vector<PyField> kResultFields = {
    {"NAME", 'C', 50, 0},    {"RAO", 'N', 8, 6},     {"TRUE", 'N', 12, 6},    {"DIV", 'N', 8, 6},
    {"DIV_STAR", 'N', 15, 3}, {"GINI", 'N', 10, 6},   {"SIMPSON", 'N', 8, 6},  {"SHANNON", 'N', 16, 6},
    {"HMAX", 'N', 16, 6},    {"VARIETY", 'N', 16, 6}, {"DISP", 'N', 8, 6},     {"H_HMAX", 'N', 12, 6},
    {"NTOT", 'N', 8, 0},     {"NSUB", 'N', 8, 0}};

struct Failure {
  const char* what;
  std::function<void(FaultyFiles&, const Scratch&)> arm;
};

const Failure kFailures[] = {
    {"the similarity table cannot be opened",
     [](FaultyFiles& f, const Scratch&) { f.fail({FaultyFiles::Open, "cosine.dbf", 1, EACCES, true}); }},
    {"the similarity table is held by another process",
     [](FaultyFiles& f, const Scratch&) { f.fail({FaultyFiles::Open, "cosine.dbf", 1, EWOULDBLOCK, true}); }},
    {"the similarity table cannot be read",
     [](FaultyFiles& f, const Scratch&) { f.fail({FaultyFiles::Read, "cosine.dbf", 1, EIO, true}); }},
    {"the similarity table's names cannot be rewritten",
     [](FaultyFiles& f, const Scratch&) { f.fail({FaultyFiles::Write, "cosine.dbf", 1, ENOSPC, true}); }},
    {"the similarity table is cut short",
     [](FaultyFiles&, const Scratch& d) {
       std::string b = d.read("cosine.dbf");
       d.write("cosine.dbf", b.substr(0, b.size() - 20));
     }},
    {"the disk fills while i2.ntx is built",
     [](FaultyFiles& f, const Scratch&) { f.fail({FaultyFiles::Write, "i2.ntx", 1, ENOSPC, true}); }},
    {"the disk fills while i1.ntx is built",
     [](FaultyFiles& f, const Scratch&) { f.fail({FaultyFiles::Write, "i1.ntx", 1, ENOSPC, true}); }},
};

// A folder with a portfolio, a similarity table and, when `earlier`, a
// results table of two earlier runs.
void prepare(const Scratch& dir, bool earlier) {
  std::vector<Category> portfolio = {{"ACOUSTICS", 2}, {"AGRONOMY", 5}, {"ALLERGY", 1}};
  ASSERT_TRUE(writePortfolio(dir.path(), portfolio));
  ASSERT_TRUE(writeCosine(dir.path(),
                          symmetric({"AGRONOMY", "ALLERGY", "ACOUSTICS"}, [](size_t, size_t) { return 0.3; })));
  if (!earlier) return;
  ASSERT_TRUE(writeTable(dir.file("div_wc19.dbf"), kResultFields,
                         {{"one", 0.5, 2.0, 0.25, 56.0, 0.1, 0.5, 1.0, 1.0, 0.02, 0.5, 100.0, 224, 5},
                          {"two", 0.1, 1.1, 0.05, 11.2, 0.9, 0.1, 0.3, 4.0, 0.01, 0.4, 7.5, 224, 2}}));
}

// The results table without this run's row: byte for byte the earlier
// table `before`, or, where there was none (`before` empty), a new table
// that holds no row.
void expectNoRow(const Scratch& dir, const std::string& before) {
  if (!before.empty()) {
    EXPECT_EQ(dir.read("div_wc19.dbf"), before);
    return;
  }
  DbfFile d = readDbf(dir.file("div_wc19.dbf"));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.headerCount, 0u);
  EXPECT_TRUE(d.records.empty());
}

TEST(ResultsRow, AFailureAfterTheAppendLeavesTheTableAsItWas) {
  for (bool earlier : {true, false}) {
    for (const Failure& c : kFailures) {
      SCOPED_TRACE(std::string(c.what) + (earlier ? ", two earlier rows" : ", a new results table"));
      Scratch dir;
      prepare(dir, earlier);
      const std::string before = earlier ? dir.read("div_wc19.dbf") : std::string();
      auto fs = std::make_shared<FaultyFiles>();
      c.arm(*fs, dir);
      RunOutcome out = runIndicators(dir.path(), "failed run", fs, true);
      EXPECT_TRUE(out.unwound);
      ASSERT_FALSE(out.errors.empty());
      expectNoRow(dir, before);
    }
  }
}

TEST(ResultsRow, DefaultAtEveryBoxGivesNoRowOrAWholeOne) {
  for (const Failure& c : kFailures) {
    SCOPED_TRACE(c.what);
    Scratch dir;
    prepare(dir, true);
    const std::string before = dir.read("div_wc19.dbf");
    auto fs = std::make_shared<FaultyFiles>();
    c.arm(*fs, dir);
    RunOutcome out = runIndicators(dir.path(), "defaults", fs);
    DbfFile d = readDbf(dir.file("div_wc19.dbf"));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.headerCount, d.records.size());
    if (out.unwound) {
      EXPECT_EQ(dir.read("div_wc19.dbf"), before);
      continue;
    }
    ASSERT_EQ(d.records.size(), 3u);
    EXPECT_EQ(d.trimmed(2, "NAME"), "defaults");
    for (const char* f : {"RAO", "TRUE", "DIV", "DIV_STAR", "GINI", "SIMPSON", "SHANNON", "VARIETY", "NTOT", "NSUB"})
      EXPECT_NE(d.trimmed(2, f), "") << f << " stored";
  }
}

}  // namespace

namespace {

// Another run, in a folder that shares the results table through a link,
// makes the table between this run's test for it and its creation.
class MadeMeanwhile : public qb::plat::FileSystem {
 public:
  explicit MadeMeanwhile(std::string table) : table_(std::move(table)) {}
  // The first call that makes the new table's file.
  int createNameless(const std::string& target, int& err) override {
    if (!made_ && target.size() >= 12 && target.compare(target.size() - 12, 12, "div_wc19.dbf") == 0) {
      made_ = true;
      qbtest::writeFile(target, table_);
    }
    return FileSystem::createNameless(target, err);
  }

 private:
  std::string table_;
  bool made_ = false;
};

TEST(ResultsRow, ATableMadeMeanwhileThroughALinkIsExtendedNotMadeAgain) {
  Scratch dir, shared;
  prepare(dir, false);
  ASSERT_TRUE(writeTable(shared.file("other.dbf"), kResultFields,
                         {{"other folder", 0.5, 2.0, 0.25, 56.0, 0.1, 0.5, 1.0, 1.0, 0.02, 0.5, 100.0, 224, 5}}));
  const std::string theirs = shared.read("other.dbf");
  ASSERT_EQ(::symlink(shared.file("div_wc19.dbf").c_str(), dir.file("div_wc19.dbf").c_str()), 0);
  RunOutcome out = runIndicators(dir.path(), "this folder", std::make_shared<MadeMeanwhile>(theirs), true);
  EXPECT_TRUE(out.errors.empty()) << out.errors[0].description;
  DbfFile d = readDbf(shared.file("div_wc19.dbf"));
  ASSERT_EQ(d.records.size(), 2u);
  EXPECT_EQ(d.headerCount, 2u);
  EXPECT_EQ(d.trimmed(0, "NAME"), "other folder");
  EXPECT_EQ(d.trimmed(1, "NAME"), "this folder");
  EXPECT_EQ(shared.read("div_wc19.dbf").substr(32, theirs.size() - 33), theirs.substr(32, theirs.size() - 33));
}

// The run record is kept only once its last value is stored: a results
// table that closes before (here the handler of a failure in the
// computation closes every table, as the end of a run would, and then
// quits) gets no row.
TEST(ResultsRow, ATableClosedBeforeTheLastValueIsStoredGetsNoRow) {
  for (bool earlier : {true, false}) {
    SCOPED_TRACE(earlier ? "two earlier rows" : "a new results table");
    Scratch dir;
    prepare(dir, earlier);
    const std::string before = earlier ? dir.read("div_wc19.dbf") : std::string();
    auto fs = std::make_shared<FaultyFiles>();
    fs->fail({FaultyFiles::Open, "cosine.dbf", 1, EACCES, true});
    RunOutcome out = runIndicators(dir.path(), "unfinished", fs, false, [](qb::Runtime& r, qb::ErrorRecord&) {
      qb::DBCLOSEALL(r);
      r.quitRequested = true;
      return qb::Value(false);
    });
    EXPECT_TRUE(out.unwound);
    ASSERT_EQ(out.errors.size(), 1u);
    EXPECT_EQ(out.errors[0].fileName, "cosine.dbf");
    expectNoRow(dir, before);
  }
}

// The hidden names in a folder (none may be left).
std::string hiddenIn(const Scratch& dir) {
  std::string names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename().string()[0] == '.') names += e.path().filename().string() + " ";
  return names;
}

// A new results table that cannot be locked is not made: Quit leaves no
// file of it (neither at its name nor under a hidden one), and Retry once
// the lock is there makes it whole and adds the row.
TEST(ResultsRow, ANewResultsTableThatCannotBeLockedIsNotMade) {
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "under a hidden name" : "nameless");
    for (bool retry : {false, true}) {
      SCOPED_TRACE(retry ? "Retry" : "Quit");
      Scratch dir;
      prepare(dir, false);
      auto fs = std::make_shared<FaultyFiles>();
      fs->namedHidden = named;
      fs->fail({FaultyFiles::Lock, "div_wc19.dbf", 1, EWOULDBLOCK, false});
      RunOutcome out = runIndicators(dir.path(), "locked", fs, true, [retry](qb::Runtime& r, qb::ErrorRecord&) {
        if (retry) return qb::Value(true);
        r.quitRequested = true;
        return qb::Value(false);
      });
      ASSERT_EQ(out.errors.size(), 1u);
      EXPECT_EQ(out.errors[0].subsystem + "/" + std::to_string(out.errors[0].subCode), "DBFNTX/1004");
      EXPECT_EQ(out.errors[0].fileName, "div_wc19.dbf");
      EXPECT_EQ(out.errors[0].osCode, 32);
      EXPECT_EQ(hiddenIn(dir), "");
      EXPECT_EQ(out.unwound, !retry);
      if (!retry) {
        EXPECT_FALSE(dir.exists("div_wc19.dbf"));
        continue;
      }
      DbfFile d = readDbf(dir.file("div_wc19.dbf"));
      ASSERT_EQ(d.records.size(), 1u);
      EXPECT_EQ(d.headerCount, 1u);
      EXPECT_EQ(d.trimmed(0, "NAME"), "locked");
      EXPECT_NE(d.trimmed(0, "RAO"), "");
    }
  }
}

}  // namespace
