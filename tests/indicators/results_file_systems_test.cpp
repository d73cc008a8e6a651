// The results table where the file system has no files without a name and
// refuses hard links (vfat, exFAT, many network shares), and where it also
// refuses renames with flags, or any rename over a file: a first run of
// DIVERS19B makes the table whole and stores its row, a second run appends
// its row; the table is the same, byte for byte, as where everything is
// allowed, through a symbolic link too, and in place of an empty file. The
// new table is synced before it is named, and every run commits the table
// after its row is written, before the run is over. Another run that puts
// its table there while this one makes its own never costs either row. A
// folder that refuses its sync, or may not be read, costs nothing either.
// A run's row reaches the disk (one sync of the table) before the header
// that counts it is written, so a power cut never leaves a header counting
// a row the file lacks; where that sync fails, the run stops at the write
// error naming the table, which keeps its rows and header as they were.
#include <filesystem>
#include <initializer_list>

#include "indicators/indicator_fixture.h"
#include "support/faulty_files.h"
#include "support/name_starts.h"

using namespace indtest;
using qbtest::FaultyFiles;
using Op = FaultyFiles::Op;

namespace {

void prepare(const Scratch& dir) {
  ASSERT_TRUE(writePortfolio(dir.path(), {{"ACOUSTICS", 2}, {"AGRONOMY", 5}, {"ALLERGY", 1}}));
  ASSERT_TRUE(writeCosine(dir.path(),
                          symmetric({"AGRONOMY", "ALLERGY", "ACOUSTICS"}, [](size_t, size_t) { return 0.3; })));
}

// The results table of runs with these names, one after the other, where
// everything is allowed.
std::string tableOfRuns(std::initializer_list<const char*> names) {
  Scratch dir;
  prepare(dir);
  for (const char* name : names) {
    RunOutcome out = runIndicators(dir.path(), name, nullptr, true);
    EXPECT_TRUE(out.errors.empty()) << out.errors[0].description;
  }
  EXPECT_EQ(readDbf(dir.file("div_wc19.dbf")).records.size(), names.size());
  return dir.read("div_wc19.dbf");
}

// Sets `start` up at the results table's name in `dir`, a link there
// leading to the table in `out`.
void make(const qbtest::NameStart& start, const Scratch& dir, const Scratch& out) {
  start.make(dir.file("div_wc19.dbf"), out.file("div_wc19.dbf"));
}

TEST(ResultsFileSystems, TwoRunsMakeTheTableAndAppendInEveryWay) {
  const std::string reference = tableOfRuns({"first", "second"});
  for (const qbtest::PublishWay& way : qbtest::publishWays()) {
    for (const qbtest::NameStart& start : qbtest::nameStarts()) {
      SCOPED_TRACE(std::string(start.what) + ", " + way.what);
      Scratch dir, out;
      prepare(dir);
      make(start, dir, out);
      for (const char* name : {"first", "second"}) {
        SCOPED_TRACE(name);
        auto fs = std::make_shared<FaultyFiles>();
        way.set(*fs);
        RunOutcome run = runIndicators(dir.path(), name, fs, true);
        ASSERT_TRUE(run.errors.empty()) << run.errors[0].description;
        EXPECT_FALSE(run.unwound);
        if (name == std::string("first")) {
          const size_t synced = fs->first({Op::Sync}, "div_wc19.dbf");
          EXPECT_LT(synced, fs->log().size()) << "the new table synced";
          EXPECT_LE(synced, fs->first({Op::Link, Op::RenameNoReplace, Op::Rename, Op::MoveDescriptor}, "div_wc19.dbf"))
              << "before it is named";
        }
        const size_t written = fs->last(Op::Write, "div_wc19.dbf");
        ASSERT_LT(written, fs->log().size());
        EXPECT_LT(fs->first({Op::Commit}, "div_wc19.dbf", written), fs->log().size()) << "committed after its row";
      }
      EXPECT_EQ(start.linked ? out.read("div_wc19.dbf") : dir.read("div_wc19.dbf"), reference);
      EXPECT_EQ(std::filesystem::is_symlink(dir.file("div_wc19.dbf")), start.linked);
      EXPECT_EQ(qbtest::hiddenIn(dir.path()) + qbtest::hiddenIn(out.path()), "");
    }
  }
}

// Another run puts its own whole results table, with its row, at the name
// just before any one lock this run takes while it makes the table, as a
// run does that found no table there, or an empty one, a moment earlier.
// This run's table is never made where no name shows it, nor put over the
// other's: the run opens the table that stands and appends its row after
// the other's, exit as usual. Both rows are kept, byte for byte as where
// the two runs came one after the other.
TEST(ResultsFileSystems, ATableAnotherRunPutsThereMeanwhileKeepsBothRows) {
  const std::string theirs = tableOfRuns({"their run"});
  const std::string reference = tableOfRuns({"their run", "this run"});
  for (const qbtest::PublishWay& way : qbtest::publishWays()) {
    for (const qbtest::NameStart& start : qbtest::nameStarts()) {
      SCOPED_TRACE(std::string(start.what) + ", " + way.what);
      int locks = 0;  // taken while this run makes the table, in this way
      {
        Scratch dir, out;
        prepare(dir);
        make(start, dir, out);
        auto fs = std::make_shared<FaultyFiles>();
        way.set(*fs);
        ASSERT_TRUE(runIndicators(dir.path(), "this run", fs, true).errors.empty());
        locks = fs->calls(Op::Lock);
      }
      ASSERT_GT(locks, 0);
      for (int nth = 1; nth <= locks; ++nth) {
        SCOPED_TRACE("their table put there before lock " + std::to_string(nth) + " of " + std::to_string(locks));
        Scratch dir, out;
        prepare(dir);
        make(start, dir, out);
        const Scratch& at = start.linked ? out : dir;
        auto fs = std::make_shared<FaultyFiles>();
        way.set(*fs);
        fs->replaceBeforeLock(nth, at.file("div_wc19.dbf"), theirs);
        RunOutcome run = runIndicators(dir.path(), "this run", fs, true);
        EXPECT_TRUE(fs->replaced());
        EXPECT_TRUE(run.errors.empty()) << run.errors[0].description;
        EXPECT_FALSE(run.unwound);
        EXPECT_EQ(at.read("div_wc19.dbf"), reference);
        EXPECT_EQ(std::filesystem::is_symlink(dir.file("div_wc19.dbf")), start.linked);
        EXPECT_EQ(qbtest::hiddenIn(dir.path()) + qbtest::hiddenIn(out.path()), "");
      }
    }
  }
}

// The folder that holds the new table's name fails its sync: where the file
// system refuses folder syncs (EINVAL, as some network file systems answer)
// or the folder may not be opened for reading (EACCES), the run goes on as
// where the sync works, the same table with its row and no error; any
// other failure (EIO) is the table's create error with code 29, which Quit
// ends, the whole table, without rows, at its name. Where the table is
// written into an empty file found there, it makes no name and no folder is
// synced.
TEST(ResultsFileSystems, AFolderSyncRefusedOrNotReadableCostsNothing) {
  const std::string reference = tableOfRuns({"first"});
  Scratch inputs;
  prepare(inputs);
  for (const qbtest::PublishWay& way : qbtest::publishWays()) {
    for (const qbtest::NameStart& start : qbtest::nameStarts()) {
      for (const qbtest::FolderSyncFailure& c : qbtest::folderSyncFailures()) {
        SCOPED_TRACE(std::string(start.what) + ", " + way.what + ", " + c.what);
        Scratch dir, out;
        qbtest::copyFolder(inputs, dir);
        make(start, dir, out);
        const Scratch& at = start.linked ? out : dir;
        auto fs = std::make_shared<FaultyFiles>();
        way.set(*fs);
        fs->fail({Op::SyncFolder, "", 1, c.err, true});
        RunOutcome run = runIndicators(dir.path(), "first", fs, true);
        const bool named = way.names(start.empty);
        EXPECT_EQ(fs->calls(Op::SyncFolder), named ? 1 : 0);
        if (c.tolerated || !named) {
          EXPECT_TRUE(run.errors.empty()) << run.errors[0].description << " " << run.errors[0].osCode;
          EXPECT_FALSE(run.unwound);
          EXPECT_EQ(at.read("div_wc19.dbf"), reference);
        } else {
          ASSERT_EQ(run.errors.size(), 1u);
          EXPECT_EQ(run.errors[0].subsystem + "/" + std::to_string(run.errors[0].subCode), "DBFNTX/1004");
          EXPECT_EQ(run.errors[0].genCode, qb::gen::Create);
          EXPECT_EQ(run.errors[0].fileName, "div_wc19.dbf");
          EXPECT_EQ(run.errors[0].osCode, 29);
          EXPECT_TRUE(run.unwound);
          EXPECT_EQ(readDbf(at.file("div_wc19.dbf")).records.size(), 0u);
        }
        EXPECT_EQ(std::filesystem::is_symlink(dir.file("div_wc19.dbf")), start.linked);
        EXPECT_EQ(qbtest::hiddenIn(dir.path()) + qbtest::hiddenIn(out.path()), "");
      }
    }
  }
}

TEST(ResultsFileSystems, TheRunsRowIsSyncedBeforeTheHeaderCountsIt) {
  Scratch dir;
  prepare(dir);
  ASSERT_TRUE(runIndicators(dir.path(), "first", nullptr, true).errors.empty());
  auto fs = std::make_shared<FaultyFiles>();
  RunOutcome run = runIndicators(dir.path(), "second", fs, true);
  ASSERT_TRUE(run.errors.empty()) << run.errors[0].description;
  EXPECT_EQ(readDbf(dir.file("div_wc19.dbf")).headerCount, 2u);
  EXPECT_EQ(fs->calls(Op::Sync, "div_wc19.dbf"), 1);
  const size_t synced = fs->first({Op::Sync}, "div_wc19.dbf");
  EXPECT_LT(fs->first({Op::Write}, "div_wc19.dbf"), synced) << "the row written first";
  const size_t header = fs->last(Op::Write, "div_wc19.dbf");
  EXPECT_LT(synced, header) << "the header written after the sync";
  EXPECT_EQ(fs->first({Op::Write}, "div_wc19.dbf", synced + 1), header) << "in one write";
}

TEST(ResultsFileSystems, ASyncOfTheRowThatFailsStopsTheRunAndLeavesTheTableAsItWas) {
  Scratch dir;
  prepare(dir);
  ASSERT_TRUE(runIndicators(dir.path(), "first", nullptr, true).errors.empty());
  const std::string before = dir.read("div_wc19.dbf");
  auto fs = std::make_shared<FaultyFiles>();
  fs->fail({Op::Sync, "div_wc19.dbf", 1, EIO});
  RunOutcome run = runIndicators(dir.path(), "second", fs);
  EXPECT_TRUE(run.unwound);
  ASSERT_EQ(run.errors.size(), 1u);
  const qb::ErrorRecord& e = run.errors[0];
  EXPECT_EQ(e.subsystem + "/" + std::to_string(e.subCode), "DBFNTX/1011");
  EXPECT_EQ(e.fileName, "div_wc19.dbf");
  EXPECT_EQ(e.osCode, 29);
  EXPECT_EQ(dir.read("div_wc19.dbf"), before);
}

}  // namespace
